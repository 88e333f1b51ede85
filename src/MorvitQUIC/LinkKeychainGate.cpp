#include "MorvitQUIC/LinkKeychainGate.h"

#include <future>

namespace morvit_quic {

LinkKeychainGate::LinkKeychainGate(std::string label, std::string commonName, std::string trustAccount,
                                   std::shared_ptr<platform::keystore::KeyStore> keyStore,
                                   platform::crypto::RandomSource& random)
    : label_(std::move(label)),
      commonName_(std::move(commonName)),
      keyStore_(std::move(keyStore)),
      store_(std::make_shared<KeyStoreTrustBookStore>(std::string(KeyStoreTrustBookStore::defaultService),
                                                      std::move(trustAccount), keyStore_)),
      random_(random) {}

LinkKeychainGate::Result LinkKeychainGate::open() {
    return open(LinkIdentityStore::Making::unlessLost, LinkIdentityStore::Found::inUse);
}

LinkKeychainGate::Result LinkKeychainGate::useFound() {
    return open(LinkIdentityStore::Making::unlessLost, LinkIdentityStore::Found::ownersWord);
}

LinkKeychainGate::Result LinkKeychainGate::open(LinkIdentityStore::Making making,
                                                LinkIdentityStore::Found found) {
    // The book does not depend on the identity: a store that answers slowly
    // is asked for both at once.
    auto book = std::async(std::launch::async, [store = store_] { return store->load(); });
    LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::loaded;
    auto identity =
        LinkIdentityStore::loadOrCreate(*keyStore_, label_, commonName_, random_, &source, making, found);
    auto loadedBook = book.get();
    if (!identity) {
        if (identity.error().is<LinkIdentityError::NeedsApproval>()) {
            return Outcome::needsApproval();
        }
        return std::unexpected(identity.error());
    }
    if (auto signing = LinkIdentityStore::checkSigning(*identity); !signing) {
        if (signing.error().is<LinkIdentityError::NeedsApproval>()) {
            return Outcome::needsApproval();
        }
        return std::unexpected(signing.error());
    }
    if (!loadedBook) {
        if (loadedBook.error().is<TrustStoreError::NeedsApproval>()) {
            return Outcome::needsApproval();
        }
        return std::unexpected(loadedBook.error());
    }
    return Outcome::ready(std::move(*identity),
                          TrustAuthority::withBook(store_, std::move(*loadedBook), random_), source);
}

void LinkKeychainGate::openAllowingPrompts() {
    (void)keyStore_->requestApproval();
    // Reads only: whether an identity is to be made is open's to decide.
    if (auto key = LinkIdentityStore::findKey(*keyStore_, label_); key && *key) {
        (void)LinkIdentityStore::findIdentity(*keyStore_, label_, **key);
    }
    (void)store_->load();
}

LinkKeychainGate::Result LinkKeychainGate::reset() {
    if (auto deleted = LinkIdentityStore::deleteIdentity(*keyStore_, label_); !deleted) {
        if (deleted.error().is<LinkIdentityError::NeedsApproval>()) {
            return Outcome::needsApproval();
        }
        return std::unexpected(deleted.error());
    }
    if (auto erased = store_->erase(); !erased) {
        if (erased.error().is<TrustStoreError::NeedsApproval>()) {
            return Outcome::needsApproval();
        }
        return std::unexpected(erased.error());
    }
    return open(LinkIdentityStore::Making::ownersWord, LinkIdentityStore::Found::inUse);
}

std::string LinkKeychainGate::describe(const Error& error) {
    return std::visit([](const auto& each) { return each.describe(); }, error);
}

}  // namespace morvit_quic
