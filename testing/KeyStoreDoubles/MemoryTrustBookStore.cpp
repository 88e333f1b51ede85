/*
 * Keeps a book with its stamp and marks, and beside them a note with its own reserved stamp;
 * saving the book leaves the note alone, and writing the note leaves the book alone. One mutex
 * guards it all. A save takes it twice and runs the test's step in between, so the new book is
 * weighed against whatever the step stored.
 */
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"

#include <algorithm>
#include <cerrno>
#include <utility>

namespace key_store_doubles {

using morvit_quic::TrustStoreError;
namespace keystore = platform::keystore;

MemoryTrustBookStore::MemoryTrustBookStore(std::optional<TrustBook> book, bool failSaves)
    : book_(std::move(book)), failSaves_(failSaves) {}

TrustStoreResult<morvit_quic::StoredBook> MemoryTrustBookStore::load() {
    const std::lock_guard lock(mutex_);
    return morvit_quic::StoredBook{book_, stamp_, marks_, {}};
}

void MemoryTrustBookStore::beforeNextSave(std::function<void()> step) {
    const std::lock_guard lock(mutex_);
    beforeSave_ = std::move(step);
}

TrustStoreResult<void> MemoryTrustBookStore::save(const TrustBook& book, std::uint64_t stamp,
                                                  const morvit_quic::ListMarks& marks) {
    std::function<void()> step;
    {
        const std::lock_guard lock(mutex_);
        // Taken out under the lock, so it runs once even when this save then fails.
        step = std::exchange(beforeSave_, nullptr);
    }
    if (step) {
        // Runs without mutex_, since the step may call this store, and put would wait for a lock
        // its own thread held.
        step();
    }
    const std::lock_guard lock(mutex_);
    // Counted before the checks, so failed and refused saves count too.
    ++saves_;
    if (failSaves_) {
        return std::unexpected(
            TrustStoreError::keyStore(keystore::KeyStoreError::writeFailed("memory", "write", EIO)));
    }
    // With a book at stamp 5, a save at 5 is refused and one at 6 stored; with no book, stamp_ is
    // not weighed.
    if (book_ && stamp_ >= stamp) {
        return std::unexpected(TrustStoreError::keyStore(keystore::KeyStoreError::newerCopy(stamp_)));
    }
    book_ = book;
    stamp_ = stamp;
    marks_ = marks;
    return {};
}

void MemoryTrustBookStore::setFailSaves(bool failSaves) {
    const std::lock_guard lock(mutex_);
    failSaves_ = failSaves;
}

std::optional<TrustBook> MemoryTrustBookStore::stored() const {
    const std::lock_guard lock(mutex_);
    return book_;
}

std::size_t MemoryTrustBookStore::saves() const {
    const std::lock_guard lock(mutex_);
    return saves_;
}

morvit_quic::BookNote MemoryTrustBookStore::note() {
    const std::lock_guard lock(mutex_);
    return note_;
}

std::expected<void, std::string> MemoryTrustBookStore::writeNote(const morvit_quic::BookNote& note) {
    const std::lock_guard lock(mutex_);
    if (failNotes_) {
        return std::unexpected(std::string("no space left on device"));
    }
    // A stamp reserved is never given back.
    const std::uint64_t reserved = std::max(note_.reserved, note.reserved);
    note_ = note;
    // With 7 reserved before, a note with reserved 5 and stamp 9 leaves 9; without a stamp it
    // leaves 7.
    note_.reserved = std::max(reserved, note.stamp.value_or(0));
    return {};
}

platform::keystore::Reservation MemoryTrustBookStore::reserve(std::uint64_t atLeast) {
    const std::lock_guard lock(mutex_);
    // One above the highest: reserved 7, noted stamp 9 and atLeast 4 give 10.
    const std::uint64_t stamp = std::max({note_.reserved, note_.stamp.value_or(0), atLeast}) + 1;
    if (failNotes_) {
        // The stamp is returned with the error but not recorded, so the same call repeated gives
        // it again.
        return {stamp, std::string("no space left on device")};
    }
    note_.reserved = stamp;
    if (!note_.stamp) {
        note_.stamp = 0;
    }
    return {stamp, std::nullopt};
}

std::vector<morvit_link::PeerFingerprint> MemoryTrustBookStore::unsettled() const {
    const std::lock_guard lock(mutex_);
    return note_.unsettled;
}

void MemoryTrustBookStore::setNote(morvit_quic::BookNote note) {
    const std::lock_guard lock(mutex_);
    // Taken as given: unlike writeNote, this can lower reserved.
    note_ = std::move(note);
}

void MemoryTrustBookStore::setFailNotes(bool failNotes) {
    const std::lock_guard lock(mutex_);
    failNotes_ = failNotes;
}

std::uint64_t MemoryTrustBookStore::stamp() const {
    const std::lock_guard lock(mutex_);
    return stamp_;
}

void MemoryTrustBookStore::put(std::optional<TrustBook> book, std::uint64_t stamp,
                               std::optional<morvit_quic::ListMarks> marks) {
    const std::lock_guard lock(mutex_);
    // No stamp check and no count in saves_, so an older book, or none, can be put in place.
    book_ = std::move(book);
    stamp_ = stamp;
    marks_ = std::move(marks);
}

std::optional<morvit_quic::ListMarks> MemoryTrustBookStore::marks() const {
    const std::lock_guard lock(mutex_);
    return marks_;
}

}  // namespace key_store_doubles
