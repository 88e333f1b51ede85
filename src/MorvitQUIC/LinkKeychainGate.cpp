#include "MorvitQUIC/LinkKeychainGate.h"

#include <future>

namespace morvit_quic {

namespace keystore = platform::keystore;

LinkKeychainGate::LinkKeychainGate(std::string label, std::string commonName, std::string trustAccount,
                                   std::shared_ptr<keystore::KeyStore> keyStore,
                                   platform::crypto::RandomSource& random)
    : label_(std::move(label)),
      commonName_(std::move(commonName)),
      trustAccount_(std::move(trustAccount)),
      keyStore_(std::move(keyStore)),
      home_(std::make_shared<IdentityHome>(keyStore_)),
      random_(random) {}

std::shared_ptr<KeyStoreTrustBookStore> LinkKeychainGate::store() const {
    return std::make_shared<KeyStoreTrustBookStore>(std::string(KeyStoreTrustBookStore::defaultService),
                                                    trustAccount_, keyStore_);
}

LinkKeychainGate::Result LinkKeychainGate::open() {
    return open(LinkIdentityStore::Making::unlessLost, LinkIdentityStore::Found::inUse, std::nullopt);
}

LinkKeychainGate::Result LinkKeychainGate::lookAgain() {
    return open(LinkIdentityStore::Making::never, LinkIdentityStore::Found::inUse, std::nullopt);
}

LinkKeychainGate::Result LinkKeychainGate::useFound(const PeerFingerprint& shown) {
    return open(LinkIdentityStore::Making::never, LinkIdentityStore::Found::ownersWord, shown);
}

LinkKeychainGate::Result LinkKeychainGate::open(LinkIdentityStore::Making making, LinkIdentityStore::Found found,
                                                std::optional<PeerFingerprint> shown) {
    // Whatever is made here goes to the keyring that answers as the look begins.
    const auto answerer = home_->lookAgain();
    const auto failed = [this](auto error) -> Result {
        home_->unsettle();
        return std::unexpected(Error(std::move(error)));
    };
    const auto approval = [this]() -> Result {
        home_->unsettle();
        return Outcome::needsApproval();
    };
    // The book does not depend on the identity: a store that answers slowly
    // is asked for both at once.
    auto book = std::async(std::launch::async, [store = store()] { return store->load(); });
    LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::loaded;
    auto identity = LinkIdentityStore::loadOrCreate(*keyStore_, label_, commonName_, random_, &source, making,
                                                    found, shown);
    auto loadedBook = book.get();
    if (!identity) {
        if (identity.error().is<LinkIdentityError::NeedsApproval>()) {
            return approval();
        }
        return failed(identity.error());
    }
    if (auto signing = LinkIdentityStore::checkSigning(*identity); !signing) {
        if (signing.error().is<LinkIdentityError::NeedsApproval>()) {
            return approval();
        }
        return failed(signing.error());
    }
    if (!loadedBook) {
        if (loadedBook.error().is<TrustStoreError::NeedsApproval>()) {
            return approval();
        }
        return failed(loadedBook.error());
    }
    // A keyring that changed hands while it was read may have answered some
    // reads and not others: the look is not taken as an answer.
    if (keyStore_->answering() != answerer) {
        return failed(LinkIdentityError::keyStore(
            keystore::KeyStoreError::unavailable("another keyring took over while the keys were read"), "open"));
    }
    home_->settle(answerer, identity->fingerprint());
    auto bookStore = std::make_shared<KeyStoreTrustBookStore>(std::string(KeyStoreTrustBookStore::defaultService),
                                                              trustAccount_, home_, identity->fingerprint());
    return Outcome::ready(std::move(*identity),
                          TrustAuthority::withBook(std::move(bookStore), std::move(*loadedBook), random_), source);
}

void LinkKeychainGate::openAllowingPrompts() {
    (void)keyStore_->requestApproval();
    // Reads only: whether an identity is to be made is open's to decide.
    if (auto key = LinkIdentityStore::findKey(*keyStore_, label_); key && *key) {
        (void)LinkIdentityStore::findIdentity(*keyStore_, label_, **key);
    }
    (void)store()->load();
}

LinkKeychainGate::Result LinkKeychainGate::reset() {
    (void)home_->lookAgain();
    if (auto deleted = LinkIdentityStore::deleteIdentity(*keyStore_, label_); !deleted) {
        home_->unsettle();
        if (deleted.error().is<LinkIdentityError::NeedsApproval>()) {
            return Outcome::needsApproval();
        }
        return std::unexpected(deleted.error());
    }
    if (auto erased = store()->erase(); !erased) {
        home_->unsettle();
        if (erased.error().is<TrustStoreError::NeedsApproval>()) {
            return Outcome::needsApproval();
        }
        return std::unexpected(erased.error());
    }
    return open(LinkIdentityStore::Making::ownersWord, LinkIdentityStore::Found::inUse, std::nullopt);
}

std::string LinkKeychainGate::describe(const Error& error) {
    return std::visit([](const auto& each) { return each.describe(); }, error);
}

}  // namespace morvit_quic
