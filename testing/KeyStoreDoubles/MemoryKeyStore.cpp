#include "testing/KeyStoreDoubles/MemoryKeyStore.h"

namespace key_store_doubles {

KeyStoreResult<std::optional<std::vector<std::uint8_t>>> MemoryKeyStore::load(const ItemName& name) {
    const std::lock_guard lock(mutex_);
    const auto found = items_.find({name.service, name.account});
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

KeyStoreResult<void> MemoryKeyStore::save(const ItemName& name, std::span<const std::uint8_t> bytes) {
    const std::lock_guard lock(mutex_);
    items_[{name.service, name.account}] = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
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

}  // namespace key_store_doubles
