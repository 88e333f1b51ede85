#include "Platform/KeyStore/KeyStore.h"

namespace platform::keystore {

KeyStoreResult<std::optional<std::vector<std::uint8_t>>> KeyStore::load(const ItemName& name) {
    auto stored = read(name);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (!*stored) {
        return std::nullopt;
    }
    return std::move((*stored)->bytes);
}

KeyStoreResult<bool> keysInUseAreMissing(KeyStore& store, std::string_view label) {
    if (!store.notedAsHoldingKeys()) {
        return false;
    }
    auto state = store.inspect();
    if (!state) {
        return std::unexpected(state.error());
    }
    if (state->blocked == KeyStoreState::Block::locked) {
        return std::unexpected(KeyStoreError::needsApproval());
    }
    if (state->blocked) {
        return false;
    }
    return store.notedIdentity(label).has_value() || !state->holdsItems;
}

}  // namespace platform::keystore
