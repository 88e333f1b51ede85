/*
 * Acts as a keyring service in memory, filled from a KeyringFolder at construction and writing
 * each changed collection back to it. Tests can lock collections, refuse approval, let a call time
 * out or hold a write back to land later. Public calls take mutex_ and count themselves where they
 * are operations; the helpers copiesOf(), writeHeld(), eraseHeld() and approveHeld() expect it to
 * be held already. Changes go through change(), which decides whether the work is done, whether
 * watches hear of it and what the caller is told.
 */
#include "testing/KeyStoreDoubles/KeyringDaemon.h"

#include <algorithm>
#include <utility>

#include "Platform/KeyStore/SecretServiceKeyStore.h"

namespace key_store_doubles {

using platform::keystore::ItemCopy;

KeyringDaemon::KeyringDaemon(std::shared_ptr<KeyringFolder> folder, std::string name)
    : folder_(std::move(folder)), name_(std::move(name)) {
    const KeyringFolder::Contents read = folder_->contents();
    for (const auto& [collection, onDisk] : read.collections) {
        // A collection whose password was not given starts locked and also hides the stamps of its
        // items until it is unlocked. One whose password was given starts open with its stamps
        // shown.
        const bool locked = !onDisk.passwordGiven;
        collections_.emplace(collection, Collection{onDisk.items, locked, locked});
    }
    default_ = read.defaultCollection;
}

std::string KeyringDaemon::locate(const ItemName& name) const {
    return "keyring item " + name.service + " (" + name.account + ") of " + name_;
}

// Counts the call and uses up a pending time-out, so that one timeOutNext() affects one call. The
// caller must hold mutex_.
std::optional<bool> KeyringDaemon::enter(Operation operation) {
    ++calls_[static_cast<std::size_t>(operation)];
    return std::exchange(timeOut_, std::nullopt);
}

namespace {

KeyStoreError late() {
    return KeyStoreError::unavailable(std::string(platform::keystore::SecretServiceKeyStore::notInTime));
}

bool named(const KeyringFolder::Item& item, const ItemName& name) {
    return item.name == name;
}

}  // namespace

// Fills two lists in step: the entry at an index of shown describes the copy that where locates at
// the same index. The positions hold while mutex_ is kept and no items change.
KeyringDaemon::Copies KeyringDaemon::copiesOf(const ItemName& name) const {
    Copies copies;
    for (const auto& [collection, held] : collections_) {
        for (std::size_t at = 0; at < held.items.size(); ++at) {
            const KeyringFolder::Item& item = held.items[at];
            if (!named(item, name)) {
                continue;
            }
            copies.where.push_back(Copy{collection, at});
            ItemCopy copy{.locked = held.locked, .modified = held.hidesStamps ? 0 : item.modified};
            // An item with stamp 7 in a collection that hides stamps is listed as hidden with
            // value 0 and modified 0, so the rules that choose a copy know that a stamp exists but
            // not which. An item without a stamp keeps the default.
            if (item.stamp) {
                copy.stamp = held.hidesStamps ? ItemCopy::Stamp::hidden : ItemCopy::Stamp::shown;
                copy.value = held.hidesStamps ? 0 : *item.stamp;
            }
            copies.shown.push_back(copy);
        }
    }
    return copies;
}

KeyStoreResult<std::optional<StoredItem>> KeyringDaemon::read(const ItemName& name) {
    const std::lock_guard lock(mutex_);
    // Tests whether a time-out is pending, not its value: a read changes nothing, so applied or
    // not makes no difference.
    if (enter(Operation::read)) {
        return std::unexpected(late());
    }
    const Copies copies = copiesOf(name);
    // The choice among the copies, and the refusal to choose, is made by copyToRead(); an empty
    // result means there is nothing to read.
    const auto taken = platform::keystore::copyToRead(copies.shown);
    if (!taken) {
        return std::unexpected(taken.error());
    }
    if (!*taken) {
        return std::nullopt;
    }
    const Copy& copy = copies.where[(*taken)->taken];
    const KeyringFolder::Item& item = collections_.at(copy.collection).items[copy.at];
    // Marks are passed on with a stamp and dropped without one, as they are when an item is
    // written.
    StoredItem stored{item.bytes, item.stamp, item.stamp ? item.marks : std::nullopt, {}};
    for (const std::size_t at : (*taken)->lockedNewer) {
        const std::string& collection = copies.where[at].collection;
        // Two newer copies in the same locked collection name it once.
        if (std::ranges::find(stored.lockedNewer, collection) == stored.lockedNewer.end()) {
            stored.lockedNewer.push_back(collection);
        }
    }
    return stored;
}

// Runs work under the mutex and shapes the answer by the pending time-out. With none, the caller
// gets the result of the work. With false, the work is not done and the caller hears that the
// answer was late. With true, the work is done and announced, and the caller still hears that it
// was late.
template <class Work>
KeyStoreResult<void> KeyringDaemon::change(Operation operation, bool writes, Work work) {
    std::unique_lock lock(mutex_);
    ++calls_[static_cast<std::size_t>(operation)];
    // A write held to another daemon never reaches this one.
    if (writes && heldTo_ && *heldTo_ != name_) {
        // Returns before the time-out is taken, so a pending one waits for the next call. The
        // refused call has been counted.
        return std::unexpected(
            KeyStoreError::unavailable("another keyring than the one writes are held to answers"));
    }
    const auto timedOut = std::exchange(timeOut_, std::nullopt);
    if (timedOut && !*timedOut) {
        return std::unexpected(late());
    }
    KeyStoreResult<void> result = work();
    // Released before announce(), so that a watch which calls back into this object does not wait
    // for a mutex its own thread holds.
    lock.unlock();
    // Watches hear what was done, whether or not the caller heard the answer.
    if (result) {
        announce();
    }
    if (timedOut) {
        return std::unexpected(late());
    }
    return result;
}

KeyStoreResult<void> KeyringDaemon::write(const ItemName& name, std::span<const std::uint8_t> bytes,
                                          std::optional<std::uint64_t> stamp,
                                          const std::optional<platform::keystore::ItemMarks>& marks) {
    {
        // This scope ends before change() below, which takes the mutex itself.
        std::unique_lock lock(mutex_);
        // The request to hold is used up here, even if the write is then refused.
        if (std::exchange(holdNext_, false)) {
            ++calls_[static_cast<std::size_t>(Operation::write)];
            if (heldTo_ && *heldTo_ != name_) {
                return std::unexpected(
                    KeyStoreError::unavailable("another keyring than the one writes are held to answers"));
            }
            // Checked as asked; done later.
            if (auto refused = platform::keystore::refusalOfWrite(copiesOf(name).shown, stamp)) {
                return std::unexpected(std::move(*refused));
            }
            // The bytes are copied because the span belongs to the caller and the write lands
            // after this call has returned.
            held_.push_back(
                HeldWrite{name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), stamp, stamp ? marks : std::nullopt});
            return std::unexpected(late());
        }
    }
    return change(Operation::write, true, [&] { return writeHeld(name, bytes, stamp, marks); });
}

void KeyringDaemon::holdNextWrite() {
    const std::lock_guard lock(mutex_);
    holdNext_ = true;
}

// True as well when there is no default collection, or when the default names one that does not
// exist.
bool KeyringDaemon::cannotKeepItems() const {
    const std::lock_guard lock(mutex_);
    const auto into = default_ ? collections_.find(*default_) : collections_.end();
    return into == collections_.end() || into->second.locked;
}

bool KeyringDaemon::isLocked(const std::string& collection) const {
    const std::lock_guard lock(mutex_);
    const auto found = collections_.find(collection);
    return found != collections_.end() && found->second.locked;
}

// Drops a time-out or hold that no call has used yet. Writes already held stay until landHeld().
void KeyringDaemon::calm() {
    const std::lock_guard lock(mutex_);
    timeOut_.reset();
    holdNext_ = false;
}

std::size_t KeyringDaemon::held() const {
    const std::lock_guard lock(mutex_);
    return held_.size();
}

// Applies the held writes in the order they were asked for and returns how many were stored.
// Refusal was decided when they were asked for and is not checked again, so a late write can land
// after a newer one.
std::size_t KeyringDaemon::landHeld() {
    std::size_t landed = 0;
    {
        const std::lock_guard lock(mutex_);
        const auto into = default_ ? collections_.find(*default_) : collections_.end();
        // The list is emptied first: a write that cannot land now is dropped, not kept for another
        // call.
        for (auto& write : std::exchange(held_, {})) {
            // A collection locked or gone by then takes nothing.
            if (into == collections_.end() || into->second.locked) {
                continue;
            }
            auto& items = into->second.items;
            // Replaces a copy with the same name and the same stamp. If stamp 6 was stored while
            // the write with stamp 5 was held, both copies are there afterwards.
            std::erase_if(items, [&](const KeyringFolder::Item& item) {
                return named(item, write.name) && item.stamp == write.stamp;
            });
            items.push_back(KeyringFolder::Item{std::move(write.name), std::move(write.bytes), write.stamp,
                                                KeyringFolder::tick(), write.marks});
            folder_->writeItems(into->first, items);
            ++landed;
        }
    }
    // One notice for all that landed, given after the mutex is released.
    if (landed > 0) {
        announce();
    }
    return landed;
}

KeyStoreResult<void> KeyringDaemon::writeHeld(const ItemName& name, std::span<const std::uint8_t> bytes,
                                              std::optional<std::uint64_t> stamp,
                                              const std::optional<platform::keystore::ItemMarks>& marks) {
    // Comes before any change, so a refused write leaves every collection as it was.
    if (auto refused = platform::keystore::refusalOfWrite(copiesOf(name).shown, stamp)) {
        return std::unexpected(std::move(*refused));
    }
    const auto into = default_ ? collections_.find(*default_) : collections_.end();
    if (into == collections_.end() || into->second.locked) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    // A write without a stamp replaces the first copy of that name in this collection in place and
    // leaves copies in other collections alone. A stamped write looks through all collections.
    auto& items = into->second.items;
    KeyringFolder::Item stored{name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), stamp,
                               KeyringFolder::tick(), stamp ? marks : std::nullopt};
    if (stamp) {
        // No older copy is replaced (its attributes differ); the open ones
        // whose stamp shows, in every collection, are removed once the new
        // one is stored. A locked one stays.
        for (auto& [collection, held] : collections_) {
            if (held.locked || held.hidesStamps) {
                continue;
            }
            // The collection that takes the new item is not written here, since it is written once
            // below with the new item in it.
            if (std::erase_if(held.items, [&](const KeyringFolder::Item& item) { return named(item, name); }) > 0 &&
                collection != into->first) {
                folder_->writeItems(collection, held.items);
            }
        }
        items.push_back(std::move(stored));
    } else if (const auto found = std::ranges::find_if(
                   items, [&](const KeyringFolder::Item& item) { return named(item, name); });
               found != items.end()) {
        *found = std::move(stored);
    } else {
        items.push_back(std::move(stored));
    }
    folder_->writeItems(into->first, items);
    return {};
}

KeyStoreResult<void> KeyringDaemon::erase(const ItemName& name) {
    return change(Operation::erase, true, [&] { return eraseHeld(name); });
}

KeyStoreResult<void> KeyringDaemon::eraseHeld(const ItemName& name) {
    // A locked item cannot be removed without the owner: nothing is removed then.
    if (std::ranges::any_of(copiesOf(name).shown, [](const ItemCopy& copy) { return copy.locked; })) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    // Writes back the collections that lost an item. Finding no item of that name is a success
    // too.
    for (auto& [collection, held] : collections_) {
        if (std::erase_if(held.items, [&](const KeyringFolder::Item& item) { return named(item, name); }) >
            0) {
            folder_->writeItems(collection, held.items);
        }
    }
    return {};
}

KeyStoreResult<void> KeyringDaemon::requestApproval() {
    return change(Operation::requestApproval, false, [&] { return approveHeld(); });
}

KeyStoreResult<void> KeyringDaemon::approveHeld() {
    // Comes first, so after dismissPrompts() the request is refused even when nothing is locked.
    if (ending_) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    // The collection new items go into, and every collection that holds a
    // locked item.
    std::vector<Collection*> toUnlock;
    for (auto& [collection, held] : collections_) {
        // An empty locked collection that is not the default stays locked.
        if (held.locked && ((default_ && collection == *default_) || !held.items.empty())) {
            toUnlock.push_back(&held);
        }
    }
    if (toUnlock.empty()) {
        // With nothing to unlock, the answer is a success as long as there is a default collection
        // for new items.
        if (!default_ || !collections_.contains(*default_)) {
            return std::unexpected(
                KeyStoreError::unavailable("the Secret Service has no default collection"));
        }
        return {};
    }
    if (!approves_) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    // All are unlocked together or, when refused above, none. The folder is not told, so the
    // change lives in this object.
    for (Collection* held : toUnlock) {
        held->locked = false;
        held->hidesStamps = false;
    }
    return {};
}

KeyStoreResult<KeyStoreState> KeyringDaemon::inspect() {
    const std::lock_guard lock(mutex_);
    if (enter(Operation::inspect)) {
        return std::unexpected(late());
    }
    // blocked speaks of the default collection and the counts of all. With an open default of 2
    // items and a locked collection of 3, blocked is not set, holdsItems is true and lockedItems
    // is 3.
    KeyStoreState state;
    const auto into = default_ ? collections_.find(*default_) : collections_.end();
    if (into == collections_.end()) {
        state.blocked = KeyStoreState::Block::noCollection;
    } else if (into->second.locked) {
        state.blocked = KeyStoreState::Block::locked;
    }
    for (const auto& [collection, held] : collections_) {
        state.holdsItems = state.holdsItems || !held.items.empty();
        if (held.locked) {
            state.lockedItems += held.items.size();
        }
    }
    return state;
}

std::unique_ptr<KeyStoreWatch> KeyringDaemon::watch(std::function<void()> changed) {
    return notices_.watch(std::move(changed));
}

void KeyringDaemon::announce() {
    notices_.announce();
}

// Makes write() and erase() fail while the given name is not this daemon's; an empty value lifts
// it. Reads, inspection and approval go on.
void KeyringDaemon::holdWritesTo(std::optional<std::string> answerer) {
    const std::lock_guard lock(mutex_);
    heldTo_ = std::move(answerer);
}

void KeyringDaemon::dismissPrompts() {
    const std::lock_guard lock(mutex_);
    ending_ = true;
}

// Leaves hidesStamps as it is: a collection that was open and is locked here still shows its
// stamps, unlike one locked from the start. An unknown or already locked collection gives no
// notice.
void KeyringDaemon::lock(const std::string& collection) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = collections_.find(collection);
        if (found == collections_.end() || found->second.locked) {
            return;
        }
        found->second.locked = true;
    }
    announce();
}

void KeyringDaemon::unlock(const std::string& collection) {
    {
        const std::lock_guard lock(mutex_);
        const auto found = collections_.find(collection);
        if (found == collections_.end() || !found->second.locked) {
            return;
        }
        found->second.locked = false;
        found->second.hidesStamps = false;
    }
    announce();
}

// The name need not belong to an existing collection; writes are then refused as needing approval.
// No notice is given.
void KeyringDaemon::makeDefault(std::optional<std::string> collection) {
    const std::lock_guard lock(mutex_);
    default_ = collection;
    folder_->writeDefault(std::move(collection));
}

void KeyringDaemon::setApprovalAnswer(bool approves) {
    const std::lock_guard lock(mutex_);
    approves_ = approves;
}

// For a write, erase or approval, true means done but answered late, and false means not done at
// all.
void KeyringDaemon::timeOutNext(bool applied) {
    const std::lock_guard lock(mutex_);
    timeOut_ = applied;
}

std::size_t KeyringDaemon::calls(Operation operation) const {
    const std::lock_guard lock(mutex_);
    return calls_[static_cast<std::size_t>(operation)];
}

// Returns copies, with the items of locked collections included, so a test can look at them
// without holding the mutex.
std::map<std::string, std::vector<KeyringFolder::Item>> KeyringDaemon::holding() const {
    const std::lock_guard lock(mutex_);
    std::map<std::string, std::vector<KeyringFolder::Item>> held;
    for (const auto& [collection, each] : collections_) {
        held.emplace(collection, each.items);
    }
    return held;
}

}  // namespace key_store_doubles
