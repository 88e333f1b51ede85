/*
 * Keeps items in a map keyed by service and account, so a name has at most one copy. Each call
 * holds the mutex throughout, which makes the stamp check and the replacement in write one step to
 * other threads.
 */
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"

namespace key_store_doubles {

KeyStoreResult<std::optional<StoredItem>> MemoryKeyStore::read(const ItemName& name) {
    const std::lock_guard lock(mutex_);
    const auto found = items_.find({name.service, name.account});
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

KeyStoreResult<void> MemoryKeyStore::write(const ItemName& name, std::span<const std::uint8_t> bytes,
                                           std::optional<std::uint64_t> stamp,
                                           const std::optional<platform::keystore::ItemMarks>& marks) {
    const std::lock_guard lock(mutex_);
    // Makes an empty entry for a new name; having no stamp, it passes the check below and is
    // filled.
    auto& item = items_[{name.service, name.account}];
    // A stamped copy is never written over by one stamped lower or the same.
    if (stamp && item.stamp && *item.stamp >= *stamp) {
        return std::unexpected(KeyStoreError::newerCopy(*item.stamp));
    }
    // An unstamped write replaces even a stamped copy and drops its marks; the next stamped write
    // is then accepted whatever its stamp.
    item = StoredItem{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), stamp,
                      stamp ? marks : std::nullopt, {}};
    return {};
}

KeyStoreResult<void> MemoryKeyStore::erase(const ItemName& name) {
    const std::lock_guard lock(mutex_);
    items_.erase({name.service, name.account});
    return {};
}

KeyStoreResult<KeyStoreState> MemoryKeyStore::inspect() {
    const std::lock_guard lock(mutex_);
    return KeyStoreState{.blocked = std::nullopt, .holdsItems = !items_.empty()};
}

std::size_t MemoryKeyStore::count() const {
    const std::lock_guard lock(mutex_);
    return items_.size();
}

}  // namespace key_store_doubles
