#include "Platform/KeyStore/KeyStore.h"

namespace platform::keystore {

KeyStoreResult<bool> keysInUseAreMissing(KeyStore& store) {
    if (!store.notedAsHoldingKeys()) {
        return false;
    }
    auto state = store.inspect();
    if (!state) {
        return std::unexpected(state.error());
    }
    return !state->blocked;
}

}  // namespace platform::keystore
