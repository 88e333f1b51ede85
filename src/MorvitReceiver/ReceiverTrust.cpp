// Pairing and trust: the link identity from the key store, pairing offers,
// allow questions, cable offers and forgetting iPads.

#include <atomic>
#include <utility>

#include "MorvitLink/LinkText.h"
#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/TabletReceiver.h"

namespace morvit_receiver {

using morvit_quic::LinkKeychainGate;

bool TabletReceiver::keysToOpen() const {
    return (!identity_ || !trust_) && !status_.keychainApproval;
}

void TabletReceiver::pairingAtStart() {
    if (keysToOpen()) {
        openKeychain(
            ReceiverStatus::KeychainApproval::needed, [](LinkKeychainGate& gate) { return gate.open(); },
            false);
    }
    if (!trust_ || pairingOpenedAtStart_) {
        return;
    }
    pairingOpenedAtStart_ = true;
    if (configuration_.shouldOpenPairingAtStart(trust_->records().size())) {
        openPairing();
    }
}

namespace {

// What holds the key back where the failure leaves the identity where it is
// (none is made) and the owner with a way forward: the keyring does not
// answer (a retry may get the key), this process cannot reach it at all, or
// the store of the keys in use answers without them, or with another
// identity. Nothing for a failure that neither trying again nor a new key
// can mend, such as a damaged item.
std::optional<ReceiverStatus::KeychainLock> waitingLock(const LinkKeychainGate::Error& error) {
    using platform::keystore::KeyStoreError;
    using Lock = ReceiverStatus::KeychainLock;
    const KeyStoreError* store = nullptr;
    if (const auto* identity = std::get_if<morvit_quic::LinkIdentityError>(&error)) {
        using E = morvit_quic::LinkIdentityError;
        const bool files = [&] {
            if (const auto* missing = std::get_if<E::KeysMissing>(&identity->value())) {
                return missing->backend == platform::keystore::KeyStoreBackend::files;
            }
            const auto* other = std::get_if<E::OtherIdentity>(&identity->value());
            return other != nullptr && other->backend == platform::keystore::KeyStoreBackend::files;
        }();
        if (identity->is<E::KeysMissing>()) {
            return files ? Lock::keyFilesEmpty : Lock::keyringEmpty;
        }
        if (identity->is<E::OtherIdentity>()) {
            return files ? Lock::keyFilesOtherKey : Lock::keyringOtherKey;
        }
        if (const auto* failed = std::get_if<E::KeyStore>(&identity->value())) {
            store = &failed->error;
        }
    } else if (const auto* failed = std::get_if<morvit_quic::TrustStoreError::KeyStore>(
                   &std::get<morvit_quic::TrustStoreError>(error).value())) {
        store = &failed->error;
    }
    if (store == nullptr) {
        return std::nullopt;
    }
    if (store->is<KeyStoreError::Unavailable>()) {
        return Lock::unreachable;
    }
    if (store->is<KeyStoreError::OutOfReach>()) {
        switch (store->as<KeyStoreError::OutOfReach>().lacking) {
            case KeyStoreError::OutOfReach::Lacking::sessionBus:
                return Lock::noSessionBus;
            case KeyStoreError::OutOfReach::Lacking::keyFolder:
                return Lock::noStore;
            case KeyStoreError::OutOfReach::Lacking::keyFolderAndKeyring:
                return Lock::noStoreKeyringAway;
        }
    }
    return std::nullopt;
}

}  // namespace

void TabletReceiver::openKeychain(ReceiverStatus::KeychainApproval approval, const Opening& opening,
                                  bool prompts) {
    if (!platform_.keyStore) {
        status_.trustProblem = "Link identity unavailable (no key store).";
        log(ReceiverLogLevel::error, "Wi-Fi: " + *status_.trustProblem);
        return;
    }
    LinkKeychainGate gate(configuration_.keychain.identityLabel, "Morvit Mac " + platform_.hostName,
                          configuration_.keychain.trustAccount, platform_.keyStore);
    if (prompts) {
        gate.openAllowingPrompts();
    }
    auto result = opening(gate);
    if (!result) {
        const auto* store = std::get_if<morvit_quic::TrustStoreError>(&result.error());
        if (store && std::holds_alternative<morvit_quic::TrustStoreError::Unreadable>(store->value())) {
            status_.trustProblem =
                "The trusted-iPad list is damaged. Choose Forget all iPads to start again.";
        } else {
            status_.trustProblem =
                "Link identity unavailable (" + LinkKeychainGate::describe(result.error()) + ").";
        }
        log(ReceiverLogLevel::error, "Wi-Fi: " + *status_.trustProblem);
        if (const auto lock = waitingLock(result.error())) {
            // The identity stays what it is (none is made, here or
            // elsewhere), and the owner may try again or make a new key, as
            // for a locked keyring. The state of a store that did not answer
            // is not asked for again now: that would hold the queue a second
            // time. One that answered without the keys is followed from what
            // it says now.
            status_.keychainApproval = approval;
            status_.keychainLock = *lock;
            // One that answers with another identity says nothing in its
            // state that tells it from the one in use: every notice is worth
            // a look.
            std::optional<platform::keystore::KeyStoreState> seen;
            if (*lock == ReceiverStatus::KeychainLock::keyringEmpty ||
                *lock == ReceiverStatus::KeychainLock::keyFilesEmpty) {
                if (const auto state = platform_.keyStore->inspect()) {
                    seen = *state;
                }
            }
            followKeyStore(seen);
            return;
        }
        status_.keychainApproval.reset();
        status_.keychainLock.reset();
        followKeyStore(std::nullopt);
        return;
    }
    if (auto* ready = std::get_if<LinkKeychainGate::Outcome::Ready>(&result->value())) {
        identity_ = std::make_shared<const morvit_quic::LinkIdentity>(std::move(ready->identity));
        trust_ = std::move(ready->authority);
        (void)trust_->setAllowListening(allowListening_);
        status_.keychainApproval.reset();
        status_.keychainLock.reset();
        status_.trustProblem.reset();
        followKeyStore(std::nullopt);
        info("This computer's link fingerprint: " + identity_->fingerprint().shortText());
        using Source = morvit_quic::LinkIdentityStore::IdentitySource;
        if (ready->source == Source::replaced) {
            log(ReceiverLogLevel::warning,
                "Wi-Fi: this computer's link identity was replaced (its stored certificate named another "
                "key); every iPad must pair again.");
        } else if (ready->source == Source::unfinished) {
            log(ReceiverLogLevel::warning,
                "Wi-Fi: the link identity found was unfinished (its key was stored without its certificate, "
                "as "
                "when Vesk XT ends while making one); a new one was made in its place.");
        }
        return;
    }
    identity_.reset();
    trust_.reset();
    status_.keychainApproval = approval;
    // Say what holds the key back; a store that cannot tell counts as locked.
    const auto state = platform_.keyStore->inspect();
    const bool noKeyring =
        state && state->blocked == platform::keystore::KeyStoreState::Block::noCollection;
    status_.keychainLock =
        noKeyring ? ReceiverStatus::KeychainLock::noKeyring : ReceiverStatus::KeychainLock::locked;
    status_.trustProblem.reset();
    followKeyStore(state ? std::optional(*state) : std::nullopt);
    log(ReceiverLogLevel::warning, noKeyring ? "Wi-Fi: the pairing key needs the owner's OK (the keyring has no "
                                               "collection to keep it in)."
                                             : "Wi-Fi: the pairing key needs the owner's OK (the keyring is locked).");
}

void TabletReceiver::followKeyStore(std::optional<platform::keystore::KeyStoreState> seen) {
    keyStoreSeen_ = seen;
    if (!status_.keychainApproval) {
        keyStoreWatch_.reset();
        return;
    }
    if (keyStoreWatch_) {
        return;
    }
    // Notices come from the watch's thread, often several for one change; one
    // look is queued here at a time, and it covers every notice before it.
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    platform::executor::Executor& executor = executor_;
    auto queued = std::make_shared<std::atomic<bool>>(false);
    keyStoreWatch_ = platform_.keyStore->watch([weak, &executor, queued] {
        if (queued->exchange(true)) {
            return;
        }
        executor.post([weak, queued] {
            queued->store(false);
            if (auto self = weak.lock()) {
                self->checkQueue();
                self->keyStoreChanged();
            }
        });
    });
}

void TabletReceiver::keyStoreChanged() {
    if (!status_.keychainApproval || !platform_.keyStore) {
        return;
    }
    // Never prompts. A store that says what it said when the key was held
    // back has not changed in a way that could help.
    const auto state = platform_.keyStore->inspect();
    const std::optional<platform::keystore::KeyStoreState> now = state ? std::optional(*state) : std::nullopt;
    if (now == keyStoreSeen_) {
        return;
    }
    openKeychain(
        *status_.keychainApproval, [](LinkKeychainGate& gate) { return gate.open(); }, false);
    keychainReopened();
}

void TabletReceiver::keychainReopened() {
    stopWifi();
    pairingOpenedAtStart_ = false;
    pairingAtStart();
    tickCableLinks();
    if (running_) {
        switchRoutes();
    }
    publishStatus();
}

void TabletReceiver::retryKeychain() {
    if (!status_.keychainApproval) {
        return;
    }
    openKeychain(
        ReceiverStatus::KeychainApproval::stillRefused, [](LinkKeychainGate& gate) { return gate.open(); },
        true);
    keychainReopened();
}

void TabletReceiver::renewPairingKey() {
    if (!status_.keychainApproval) {
        return;
    }
    const auto renew = [](LinkKeychainGate& gate) { return gate.reset(); };
    openKeychain(ReceiverStatus::KeychainApproval::needed, renew, false);
    // A keyring that is locked, has nowhere to store or cannot be reached
    // cannot take a new key either: the new key goes to the key files, which
    // need no approval, where there are any.
    if (status_.keychainApproval && platform_.fallbackKeyStore) {
        if (const auto files = platform_.fallbackKeyStore->inspect(); !files) {
            const std::string nowhere =
                "Wi-Fi: the keyring cannot keep a new pairing key, and there are no key files to keep it in";
            log(ReceiverLogLevel::warning, nowhere + " (" + files.error().describe() + ").");
        } else {
            log(ReceiverLogLevel::warning,
                "Wi-Fi: the keyring cannot keep a new pairing key; it is kept in key files instead.");
            keyStoreWatch_.reset();
            platform_.keyStore = std::exchange(platform_.fallbackKeyStore, nullptr);
            openKeychain(ReceiverStatus::KeychainApproval::needed, renew, false);
        }
    }
    // Only a key that is ready counts as new; a failure was reported by openKeychain.
    if (identity_ && trust_ && !status_.keychainApproval) {
        info("Made a new pairing key; every iPad pairs again.");
    }
    keychainReopened();
}

void TabletReceiver::useFoundPairingKey() {
    using Lock = ReceiverStatus::KeychainLock;
    if (!status_.keychainApproval ||
        (status_.keychainLock != Lock::keyringOtherKey && status_.keychainLock != Lock::keyFilesOtherKey)) {
        return;
    }
    openKeychain(
        ReceiverStatus::KeychainApproval::needed, [](LinkKeychainGate& gate) { return gate.useFound(); },
        false);
    if (identity_ && trust_ && !status_.keychainApproval) {
        info("Using the pairing key found, " + identity_->fingerprint().shortText() +
             "; iPads paired with the key used before pair again.");
    }
    keychainReopened();
}

void TabletReceiver::openPairing() {
    if (!trust_ || !identity_) {
        return;
    }
    auto offer = trust_->openPairingOffer(identity_->fingerprint(), configuration_.serviceName, now());
    if (offer) {
        info(
            "Ready to pair for 2 minutes. On the iPad, scan the QR code or type the code this computer "
            "shows.");
    } else {
        log(ReceiverLogLevel::error, "Could not open pairing: " + offer.error().describe());
    }
    publishStatus();
}

void TabletReceiver::closePairing() {
    if (trust_) {
        trust_->withdrawOffer();
    }
    publishStatus();
}

void TabletReceiver::setAllowListening(bool on) {
    if (on == allowListening_) {
        return;
    }
    allowListening_ = on;
    if (server_) {
        server_->setAllowListening(on);
    } else if (trust_) {
        (void)trust_->setAllowListening(on);
    }
    publishStatus();
}

void TabletReceiver::answerWifiAllow(const std::string& fingerprintHex, const std::string& code, bool allow) {
    if (!server_ || !trust_) {
        publishStatus();
        return;
    }
    auto question = trust_->pendingAllow(now());
    if (!question || !question->code) {
        publishStatus();
        return;
    }
    const std::string hex = question->fingerprint.hex();
    if (hex.empty() || hex != fingerprintHex || question->code->text() != code) {
        publishStatus();
        return;
    }
    const auto decision = server_->decideAllow(question->fingerprint, allow);
    const std::string name = ReceiverEvent::iPadName(question->label, question->fingerprint);
    using D = morvit_link::AllowDecision;
    if (std::holds_alternative<D::Allowed>(decision.value())) {
        info("Allowed " + name + " on Wi-Fi.");
    } else if (const auto* refused = std::get_if<D::Refused>(&decision.value())) {
        if (refused->result.is<morvit_link::AllowResult::Declined>()) {
            info("Not now for " + name + "; it is not asked about again until Vesk XT restarts.");
        } else {
            log(ReceiverLogLevel::warning,
                "Could not allow " + name + ": " + refused->result.describe() + ".");
        }
    }
    publishStatus();
}

void TabletReceiver::pairOverUsb(const morvit_usb::UsbLinkID& link) {
    if (!trust_) {
        return;
    }
    const base::Instant at = now();
    // Accepting goes by the offered iPad's fingerprint; the link picks which offer.
    auto offer = cables_.pendingOffer(at);
    if (!offer || !(offer->link == link)) {
        publishStatus();
        return;
    }
    auto accepted = cables_.acceptOffer(offer->announcement.fingerprint().hex(), at, *trust_);
    if (!accepted) {
        log(ReceiverLogLevel::error, "USB pairing failed: " + accepted.error().describe());
    } else if (*accepted) {
        const auto& value = **accepted;
        using P = morvit_link::WiredPin;
        if (value.pin.is<P::Pinned>() || value.pin.is<P::AlreadyTrusted>()) {
            info("Paired over USB: " + ReceiverEvent::iPadName(value.label, value.fingerprint) +
                 " may now use the cable and Wi-Fi.");
            tickCableLinks();
        } else if (value.pin.is<P::BookFull>()) {
            log(ReceiverLogLevel::warning,
                "Could not pair \"" + value.label + "\": 8 iPads are trusted. Forget one first.");
        }
    }
    publishStatus();
}

void TabletReceiver::declineCableOffer(const morvit_usb::UsbLinkID& link) {
    const base::Instant at = now();
    if (auto offer = cables_.pendingOffer(at); offer && offer->link == link) {
        (void)cables_.declineOffer(offer->announcement.fingerprint().hex(), at);
    }
    publishStatus();
}

void TabletReceiver::pairOverUsb(const std::string& fingerprintHex) {
    auto offer = cables_.pendingOffer(now());
    if (!offer || offer->announcement.fingerprint().hex() != fingerprintHex) {
        publishStatus();
        return;
    }
    pairOverUsb(offer->link);
}

void TabletReceiver::declineCableOffer(const std::string& fingerprintHex) {
    auto offer = cables_.pendingOffer(now());
    if (!offer || offer->announcement.fingerprint().hex() != fingerprintHex) {
        publishStatus();
        return;
    }
    declineCableOffer(offer->link);
}

void TabletReceiver::forgetTrusted(const std::string& fingerprintHex) {
    if (!trust_) {
        return;
    }
    std::optional<morvit_link::TrustRecord> found;
    for (const auto& record : trust_->records()) {
        if (record.fingerprint().hex() == fingerprintHex) {
            found = record;
            break;
        }
    }
    if (!found) {
        return;
    }
    auto result = trust_->forget(found->fingerprint());
    if (!result) {
        log(ReceiverLogLevel::error, "Could not forget " + found->label() + ": " + result.error().describe());
        publishStatus();
        return;
    }
    info("Forgot " + found->label() + " " + found->fingerprint().shortText() + ".");
    std::vector<morvit_quic::LinkPeerID> closing;
    for (const auto& [peer, certificate] : wifiPeers_) {
        if (certificate.fingerprint == found->fingerprint()) {
            closing.push_back(peer);
        }
    }
    for (const auto peer : closing) {
        if (server_) {
            server_->disconnect(peer, morvit_link::ControlRecord::GoodbyeReason::shutdown);
        }
    }
    tickCableLinks();
    publishStatus();
}

void TabletReceiver::forgetAllTrusted() {
    morvit_quic::TrustStoreResult<void> result;
    // Without a list and without a key store nothing can be erased: never report that as done.
    std::optional<std::string> failure;
    if (trust_) {
        result = trust_->forgetAll();
    } else if (!platform_.keyStore) {
        failure = "no key store";
    } else {
        auto store = std::make_shared<morvit_quic::KeyStoreTrustBookStore>(
            std::string(morvit_quic::KeyStoreTrustBookStore::defaultService),
            configuration_.keychain.trustAccount, platform_.keyStore);
        result = store->erase();
        if (result) {
            if (auto made = morvit_quic::TrustAuthority::make(store)) {
                trust_ = *made;
            } else {
                result = std::unexpected(made.error());
            }
        }
    }
    if (!result) {
        failure = result.error().describe();
    }
    if (failure) {
        log(ReceiverLogLevel::error, "Could not forget trusted iPads: " + *failure);
    } else {
        status_.trustProblem.reset();
        info("Forgot every trusted iPad.");
    }
    stopWifi();
    pairingOpenedAtStart_ = false;
    pairingAtStart();
    tickCableLinks();
    if (running_) {
        switchRoutes();
    }
    publishStatus();
}

void TabletReceiver::noteTrustDecision(const std::optional<morvit_link::TrustDecision>& decision,
                                       const std::optional<morvit_quic::PeerCertificate>& certificate) {
    const std::string name = certificate
                                 ? ReceiverEvent::iPadName(certificate->label, certificate->fingerprint)
                                 : std::string("an iPad without a usable certificate");
    if (decision) {
        using T = morvit_link::TrustDecision;
        if (std::holds_alternative<T::Pairing>(decision->value())) {
            info(name + " is connecting to pair.");
        } else if (const auto* rejected = std::get_if<T::Rejected>(&decision->value())) {
            if (rejected->rejection.is<morvit_link::TrustRejection::UnknownPeer>()) {
                log(ReceiverLogLevel::warning,
                    "Refused " + name +
                        ": not paired. Choose Pair an iPad on this computer, then pair with its code.");
            } else {
                log(ReceiverLogLevel::warning, "Refused " + name + ": " + rejected->rejection.describe());
            }
        }
    }
    publishStatus();
}

void TabletReceiver::notePairingVerdict(const morvit_link::PairingVerdict& verdict,
                                        const morvit_quic::PeerCertificate& certificate) {
    const std::string name = ReceiverEvent::iPadName(certificate.label, certificate.fingerprint);
    using V = morvit_link::PairingVerdict;
    if (const auto* accepted = std::get_if<V::Accepted>(&verdict.value())) {
        const bool qr = accepted->record.origin() == morvit_link::TrustOrigin::qr;
        info("Paired with " + name + (qr ? " using the QR code." : " using the code."));
    } else if (const auto* refused = std::get_if<V::Refused>(&verdict.value())) {
        if (const auto* wrong = refused->result.as<morvit_link::PairResult::WrongCode>()) {
            const int left = wrong->attemptsLeft;
            log(ReceiverLogLevel::warning, "Wrong pairing code from " + name + " (" + std::to_string(left) +
                                               " " + (left == 1 ? "try" : "tries") + " left).");
        } else {
            log(ReceiverLogLevel::warning,
                "Pairing refused for " + name + ": " + refused->result.describe() + ".");
        }
    }
    publishStatus();
}

void TabletReceiver::noteAllowQuestion(const std::string& label,
                                       const morvit_link::PeerFingerprint& fingerprint) {
    info("\"" + morvit_link::LinkText::clean(label, 64) + "\" " + fingerprint.shortText() +
         " asks to be allowed on Wi-Fi.");
    publishStatus();
}

}  // namespace morvit_receiver
