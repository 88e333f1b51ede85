/*
 * Holds all collections and the default's name in one value under one mutex, so a snapshot or a
 * restore is always of the whole. Writing to a collection that is missing creates it. The clock
 * stands apart, shared by every folder of the process.
 */
#include "testing/KeyStoreDoubles/KeyringFolder.h"

#include <atomic>
#include <utility>

namespace key_store_doubles {

KeyringFolder::KeyringFolder()
    : KeyringFolder(Contents{.collections = {{"login", Collection{}}}, .defaultCollection = "login"}) {}

KeyringFolder::KeyringFolder(Contents contents) : contents_(std::move(contents)) {}

KeyringFolder::Contents KeyringFolder::contents() const {
    const std::lock_guard lock(mutex_);
    return contents_;
}

void KeyringFolder::restore(Contents contents) {
    const std::lock_guard lock(mutex_);
    contents_ = std::move(contents);
}

void KeyringFolder::addCollection(const std::string& name, bool passwordGiven) {
    const std::lock_guard lock(mutex_);
    contents_.collections[name].passwordGiven = passwordGiven;
}

void KeyringFolder::put(const std::string& collection, const ItemName& name, std::vector<std::uint8_t> bytes,
                        std::optional<std::uint64_t> stamp, std::optional<platform::keystore::ItemMarks> marks) {
    const std::lock_guard lock(mutex_);
    // Appends without looking for an earlier copy, so putting the same name twice leaves two
    // items.
    contents_.collections[collection].items.push_back(Item{name, std::move(bytes), stamp, tick(), std::move(marks)});
}

void KeyringFolder::setDefault(std::optional<std::string> collection) {
    // Takes no lock here: writeDefault locks the same mutex, which is not recursive.
    writeDefault(std::move(collection));
}

void KeyringFolder::writeItems(const std::string& collection, const std::vector<Item>& items) {
    const std::lock_guard lock(mutex_);
    // Leaves passwordGiven alone; a collection made here starts with it true.
    contents_.collections[collection].items = items;
}

void KeyringFolder::writeDefault(std::optional<std::string> collection) {
    const std::lock_guard lock(mutex_);
    contents_.defaultCollection = std::move(collection);
}

namespace {

constexpr std::uint64_t clockStart = 1000;
std::atomic<std::uint64_t> machineClock = clockStart;

}  // namespace

std::uint64_t KeyringFolder::tick() {
    // Atomic because folders with separate mutexes share it; the first tick after a restart gives
    // 1001.
    return ++machineClock;
}

void KeyringFolder::restartClock() {
    machineClock = clockStart;
}

}  // namespace key_store_doubles
