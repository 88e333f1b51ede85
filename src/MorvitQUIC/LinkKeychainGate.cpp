#include "MorvitQUIC/LinkKeychainGate.h"

namespace morvit_quic {

namespace keystore = platform::keystore;

namespace {

LinkKeychainGate::Error changedHands() {
    return LinkIdentityError::keyStore(
        keystore::KeyStoreError::unavailable("another keyring took over while the keys were read"), "open");
}

}  // namespace

LinkKeychainGate::LinkKeychainGate(std::string label, std::string commonName, std::string trustAccount,
                                   std::shared_ptr<keystore::KeyStore> keyStore,
                                   std::shared_ptr<keystore::ListNotes> notes,
                                   platform::crypto::RandomSource& random)
    : label_(std::move(label)),
      commonName_(std::move(commonName)),
      trustAccount_(std::move(trustAccount)),
      keyStore_(std::move(keyStore)),
      notes_(std::move(notes)),
      home_(std::make_shared<IdentityHome>(keyStore_)),
      random_(random) {}

std::shared_ptr<KeyStoreTrustBookStore> LinkKeychainGate::bookOf(const PeerFingerprint& identity) const {
    return std::make_shared<KeyStoreTrustBookStore>(std::string(KeyStoreTrustBookStore::defaultService),
                                                    trustAccount_, home_, identity, notes_);
}

std::shared_ptr<KeyStoreTrustBookStore> LinkKeychainGate::bookReader() const {
    return std::make_shared<KeyStoreTrustBookStore>(std::string(KeyStoreTrustBookStore::defaultService),
                                                    trustAccount_, keyStore_);
}

LinkKeychainGate::Result LinkKeychainGate::failed(Error error) {
    home_->unsettle();
    if (const auto* identity = std::get_if<LinkIdentityError>(&error);
        identity != nullptr && identity->is<LinkIdentityError::NeedsApproval>()) {
        return Outcome::needsApproval(std::get<LinkIdentityError::NeedsApproval>(identity->value()).lockedCopies);
    }
    if (const auto* book = std::get_if<TrustStoreError>(&error);
        book != nullptr && book->is<TrustStoreError::NeedsApproval>()) {
        return Outcome::needsApproval();
    }
    if (const auto* book = std::get_if<TrustStoreError>(&error);
        book != nullptr && book->is<TrustStoreError::LockedCopy>()) {
        return Outcome::needsApproval(book->as<TrustStoreError::LockedCopy>()->collections);
    }
    return std::unexpected(std::move(error));
}

LinkKeychainGate::Result LinkKeychainGate::open(bool passLocked) {
    return open(LinkIdentityStore::Making::unlessLost, LinkIdentityStore::Found::inUse, std::nullopt, passLocked);
}

LinkKeychainGate::Result LinkKeychainGate::useFound(const PeerFingerprint& shown) {
    return open(LinkIdentityStore::Making::never, LinkIdentityStore::Found::ownersWord, shown, false);
}

LinkKeychainGate::Result LinkKeychainGate::open(LinkIdentityStore::Making making,
                                                LinkIdentityStore::Found found,
                                                std::optional<PeerFingerprint> shown, bool passLocked) {
    // Whatever is made here goes to the keyring that answers as the look begins.
    const auto answerer = home_->lookAgain();
    // The book does not depend on the identity: a store that answers slowly
    // is asked for both at once.
    auto book = keystore::callBeside(*keyStore_, [store = bookReader()] { return store->load(); });
    LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::loaded;
    auto identity = LinkIdentityStore::loadOrCreate(*keyStore_, label_, commonName_, random_, &source, making,
                                                    found, shown, passLocked);
    auto loadedBook = book.get();
    if (!identity) {
        return failed(identity.error());
    }
    if (auto signing = LinkIdentityStore::checkSigning(*identity); !signing) {
        return failed(signing.error());
    }
    // A keyring that changed hands while it was read may have answered some
    // reads and not others: the look is not taken as an answer.
    if (keyStore_->answering() != answerer) {
        return failed(changedHands());
    }
    const PeerFingerprint fingerprint = identity->fingerprint();
    if (!loadedBook) {
        if (loadedBook.error().damagedStamp()) {
            // The identity is the one in use, and its damaged book is where
            // Forget all starts the list over.
            home_->settle(answerer, fingerprint);
            return std::unexpected(Error(loadedBook.error()));
        }
        return failed(loadedBook.error());
    }
    home_->settle(answerer, fingerprint);
    // What is noted of a list belongs to the identity it names: the list of
    // another identity than the one noted starts from what the store holds.
    auto authority = TrustAuthority::adopt(bookOf(fingerprint), std::move(*loadedBook), random_, passLocked,
                                           source == LinkIdentityStore::IdentitySource::created
                                               ? TrustListOwner::Source::identityMade
                                               : TrustListOwner::Source::identityFound);
    if (!authority) {
        if (authority.error().is<TrustStoreError::LockedCopy>()) {
            // The owner opens the locked keyring, or goes on without it.
            return failed(authority.error());
        }
        // An older copy of the list: the identity is the one in use, and its
        // list waits for the newer copy to answer again, or for Forget all.
        return std::unexpected(Error(authority.error()));
    }
    // Records noted unsettled, of pairings cut off by an end, are stored
    // without them now; a store that refuses keeps them noted, and they stay
    // out of the list in memory.
    (void)(*authority)->flush();
    return Outcome::ready(
        Outcome::Ready{std::move(*identity), std::move(*authority), source, answerer, std::nullopt});
}

LinkKeychainGate::Result LinkKeychainGate::check(const PeerFingerprint& inUse, TrustAuthority& owner,
                                                 bool passLocked) {
    const auto before = home_->answerer();
    const auto answerer = home_->lookAgain();
    auto book = keystore::callBeside(*keyStore_, [store = bookReader()] { return store->load(); });
    LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::loaded;
    auto identity = LinkIdentityStore::loadOrCreate(*keyStore_, label_, commonName_, random_, &source,
                                                    LinkIdentityStore::Making::never,
                                                    LinkIdentityStore::Found::inUse, std::nullopt, passLocked);
    auto loadedBook = book.get();
    if (!identity) {
        return failed(identity.error());
    }
    if (identity->fingerprint() != inUse) {
        return failed(LinkIdentityError::otherIdentity(keyStore_->backend(), identity->fingerprint()));
    }
    if (auto signing = LinkIdentityStore::checkSigning(*identity); !signing) {
        return failed(signing.error());
    }
    if (keyStore_->answering() != answerer) {
        return failed(changedHands());
    }
    // A damaged list beside the identity in use is the owner's to mend.
    if (!loadedBook && !loadedBook.error().damagedStamp()) {
        return failed(loadedBook.error());
    }
    home_->settle(answerer, inUse);
    // What the keyring holds of the list goes to its owner, which decides
    // what to write there, on what it holds now.
    auto reconciled = owner.reconcile(loadedBook, passLocked);
    if (!reconciled) {
        home_->settle(before, inUse);
        return failed(reconciled.error());
    }
    return Outcome::ready(Outcome::Ready{std::move(*identity), nullptr, source, answerer, *reconciled});
}

LinkKeychainGate::Result LinkKeychainGate::findInUse() {
    const auto answerer = home_->lookAgain();
    LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::loaded;
    auto identity = LinkIdentityStore::loadOrCreate(*keyStore_, label_, commonName_, random_, &source,
                                                    LinkIdentityStore::Making::never,
                                                    LinkIdentityStore::Found::inUse, std::nullopt);
    if (!identity) {
        return failed(identity.error());
    }
    if (keyStore_->answering() != answerer) {
        return failed(changedHands());
    }
    home_->settle(answerer, identity->fingerprint());
    return Outcome::ready(Outcome::Ready{std::move(*identity), nullptr, source, answerer, std::nullopt});
}

void LinkKeychainGate::openAllowingPrompts() {
    (void)keyStore_->requestApproval();
    // Reads only: whether an identity is to be made is open's to decide.
    if (auto key = LinkIdentityStore::findKey(*keyStore_, label_); key && *key) {
        (void)LinkIdentityStore::findIdentity(*keyStore_, label_, **key);
    }
    (void)bookReader()->load();
}

LinkKeychainGate::Result LinkKeychainGate::makeNew(const std::optional<std::string>& expected,
                                                   const std::optional<PeerFingerprint>& inUse,
                                                   bool replacesDamaged) {
    const auto answerer = home_->lookAgain();
    if (!answerer) {
        return failed(LinkIdentityError::keyStore(
            keystore::KeyStoreError::unavailable("no keyring answers on the session bus"), "new key"));
    }
    if (expected && *expected != *answerer) {
        home_->unsettle();
        return Outcome::handsChanged();
    }
    // What the store holds now decides what may be deleted: the identity in
    // use, a key that cannot be read where the owner's word was for it, or
    // nothing.
    auto stored = LinkIdentityStore::storedFingerprint(*keyStore_, label_);
    const bool damaged = !stored && stored.error().is<LinkIdentityError::DamagedItem>();
    if (!stored && !(damaged && replacesDamaged)) {
        return failed(stored.error());
    }
    if (stored && *stored && *stored != inUse) {
        return failed(LinkIdentityError::otherIdentity(keyStore_->backend(), **stored));
    }
    // The list there belongs to the identity about to be deleted, or to
    // none: it starts over first, an empty list stamped above it and every
    // stamp noted, so that no copy of it left anywhere is taken for newer,
    // and no start takes its iPads for the new identity's.
    const auto startedOver = TrustListOwner::startListOver(std::make_shared<KeyStoreTrustBookStore>(
        std::string(KeyStoreTrustBookStore::defaultService), trustAccount_, keyStore_, notes_, inUse));
    if (!startedOver) {
        return failed(startedOver.error());
    }
    if (damaged || *stored) {
        if (auto deleted = LinkIdentityStore::deleteIdentity(*keyStore_, label_); !deleted) {
            return failed(deleted.error());
        }
    }
    LinkIdentityStore::IdentitySource source = LinkIdentityStore::IdentitySource::created;
    auto identity = LinkIdentityStore::loadOrCreate(*keyStore_, label_, commonName_, random_, &source,
                                                    LinkIdentityStore::Making::ownersWord,
                                                    LinkIdentityStore::Found::inUse, std::nullopt);
    if (!identity) {
        return failed(identity.error());
    }
    if (keyStore_->answering() != answerer) {
        return failed(changedHands());
    }
    home_->settle(answerer, identity->fingerprint());
    // The new identity's list is the empty one just stored: its note is
    // made now, not as after a loss.
    auto authority = TrustAuthority::adopt(bookOf(identity->fingerprint()),
                                           StoredBook{TrustBook{}, *startedOver, ListMarks{}, {}}, random_,
                                           true, TrustListOwner::Source::startedOver);
    if (!authority) {
        return failed(authority.error());
    }
    return Outcome::ready(
        Outcome::Ready{std::move(*identity), std::move(*authority), source, answerer, std::nullopt});
}

TrustStoreResult<void> LinkKeychainGate::startListOver() {
    const auto identity = home_->identity();
    if (!identity) {
        return std::unexpected(TrustStoreError::identityReplaced());
    }
    if (auto started = TrustListOwner::startListOver(bookOf(*identity)); !started) {
        return std::unexpected(started.error());
    }
    return {};
}

std::string LinkKeychainGate::describe(const Error& error) {
    return std::visit([](const auto& each) { return each.describe(); }, error);
}

}  // namespace morvit_quic
