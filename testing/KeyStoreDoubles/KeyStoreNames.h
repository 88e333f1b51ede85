#pragma once

#include "Platform/KeyStore/KeyStore.h"

namespace key_store_doubles {

// The key store's names as the doubles and their tests use them.
using platform::keystore::ItemName;
using platform::keystore::KeyStore;
using platform::keystore::KeyStoreBackend;
using platform::keystore::KeyStoreError;
using platform::keystore::KeyStoreResult;
using platform::keystore::KeyStoreState;
using platform::keystore::KeyStoreWatch;
using platform::keystore::StoredItem;

}  // namespace key_store_doubles
