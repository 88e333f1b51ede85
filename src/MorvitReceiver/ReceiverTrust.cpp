// Pairing and trust: the link identity from the key store, pairing offers,
// allow questions, cable offers and forgetting iPads.
//
// The key store is another process (a keyring on the session bus) that may
// answer late, or not at all: no call to it is ever made on this queue, which
// is the pen's road. Each one runs on the key store's own queue (keyring()),
// one at a time, and its outcome comes back here.

#include <atomic>
#include <utility>

#include "MorvitLink/LinkText.h"
#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/TabletReceiver.h"

namespace morvit_receiver {

using morvit_quic::LinkKeychainGate;
using platform::keystore::KeyStoreError;

namespace {

// The tries of a start whose keyring answered late: it is asked again after
// each of these, the last one repeated.
constexpr std::array<base::Duration, 5> lateKeyringRetries{
    base::Duration::seconds(1), base::Duration::seconds(2), base::Duration::seconds(5),
    base::Duration::seconds(10), base::Duration::seconds(30)};

// How long a keyring that answers late is waited for before the windows say
// it does not answer (and offer a new key); it is still asked again after.
constexpr base::Duration lateKeyringPatience = base::Duration::seconds(60);

// How long a new key waits for a keyring that does not answer before it goes
// to the key files: longer than a keyring program takes to start again.
constexpr base::Duration keyringRestartGrace = base::Duration::seconds(5);
constexpr base::Duration keyringRestartPoll = base::Duration::milliseconds(250);

// The key store's error behind a failure to open the keys, if any.
const KeyStoreError* storeError(const LinkKeychainGate::Error& error) {
    if (const auto* identity = std::get_if<morvit_quic::LinkIdentityError>(&error)) {
        if (const auto* failed = std::get_if<morvit_quic::LinkIdentityError::KeyStore>(&identity->value())) {
            return &failed->error;
        }
        return nullptr;
    }
    if (const auto* failed =
            std::get_if<morvit_quic::TrustStoreError::KeyStore>(&std::get<morvit_quic::TrustStoreError>(error).value())) {
        return &failed->error;
    }
    return nullptr;
}

// What holds the key back where the failure leaves the identity where it is
// (none is made) and the owner with a way forward: the keyring does not
// answer (a retry may get the key), this process cannot reach it at all, or
// the store of the keys in use answers without them, or with another
// identity. Nothing for a failure that neither trying again nor a new key
// can mend, such as a damaged item.
std::optional<ReceiverStatus::KeychainLock> waitingLock(const LinkKeychainGate::Error& error) {
    using Lock = ReceiverStatus::KeychainLock;
    if (const auto* identity = std::get_if<morvit_quic::LinkIdentityError>(&error)) {
        using E = morvit_quic::LinkIdentityError;
        if (const auto* missing = std::get_if<E::KeysMissing>(&identity->value())) {
            return missing->backend == platform::keystore::KeyStoreBackend::files ? Lock::keyFilesEmpty
                                                                                   : Lock::keyringEmpty;
        }
        if (const auto* other = std::get_if<E::OtherIdentity>(&identity->value())) {
            return other->backend == platform::keystore::KeyStoreBackend::files ? Lock::keyFilesOtherKey
                                                                                 : Lock::keyringOtherKey;
        }
    }
    const KeyStoreError* store = storeError(error);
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

// The identity the store answered with in place of the one in use, shown
// with the question "Use the key found".
std::optional<morvit_link::PeerFingerprint> otherIdentityOf(const LinkKeychainGate::Error& error) {
    const auto* identity = std::get_if<morvit_quic::LinkIdentityError>(&error);
    if (identity == nullptr) {
        return std::nullopt;
    }
    const auto* other = std::get_if<morvit_quic::LinkIdentityError::OtherIdentity>(&identity->value());
    return other != nullptr ? std::optional(other->found) : std::nullopt;
}

// Whether a change of the book failed because of the key store as it is now
// (locked, away, another keyring in its place): worth a look at it.
bool storeRefused(const morvit_quic::TrustStoreError& error) {
    using E = morvit_quic::TrustStoreError;
    if (error.is<E::NeedsApproval>()) {
        return true;
    }
    const auto* failed = std::get_if<E::KeyStore>(&error.value());
    return failed != nullptr && failed->error.is<KeyStoreError::Unavailable>();
}

}  // namespace

// What one look at the key store found, carried back to the receiver's queue.
struct TabletReceiver::KeysLook {
    LinkKeychainGate::Result result = std::unexpected(LinkKeychainGate::Error(morvit_quic::TrustStoreError::needsApproval()));
    // What the store says of itself (never prompts), when the key is held back.
    std::optional<platform::keystore::KeyStoreState> state;
    // Who answers for the store now: the keyring the identity came from, or
    // the one that answered without it; nothing while none answers.
    std::optional<std::string> answerer;
};

platform::executor::Executor& TabletReceiver::keyring() {
    return platform_.keyring != nullptr ? *platform_.keyring : executor_;
}

void TabletReceiver::viaKeyring(std::function<std::function<void(TabletReceiver&)>()> work) {
    ++keyringWork_;
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    platform::executor::Executor& back = executor_;
    keyring().post([weak, &back, work = std::move(work)] {
        // Nothing is asked of the key store for a receiver that is gone.
        if (weak.expired()) {
            return;
        }
        auto then = work();
        back.post([weak, then = std::move(then)] {
            if (auto self = weak.lock()) {
                self->checkQueue();
                --self->keyringWork_;
                if (then) {
                    then(*self);
                }
                self->wakeSteps();
            }
        });
    });
}

std::shared_ptr<LinkKeychainGate> TabletReceiver::keyGate() {
    if (!keyGate_ && platform_.keyStore) {
        keyGate_ = std::make_shared<LinkKeychainGate>(configuration_.keychain.identityLabel,
                                                   "Morvit Mac " + platform_.hostName,
                                                   configuration_.keychain.trustAccount, platform_.keyStore);
    }
    return keyGate_;
}

bool TabletReceiver::keysToOpen() const {
    return (!identity_ || !trust_) && !status_.keychainApproval;
}

bool TabletReceiver::keysHeld() const {
    return status_.keychainApproval.has_value();
}

void TabletReceiver::pairingAtStart() {
    if (!trust_ || pairingOpenedAtStart_) {
        return;
    }
    pairingOpenedAtStart_ = true;
    if (configuration_.shouldOpenPairingAtStart(trust_->records().size())) {
        openPairing();
    }
}

void TabletReceiver::openKeys(ReceiverStatus::KeychainApproval approval, Opening opening, bool prompts,
                              std::function<void(TabletReceiver&)> after) {
    auto gate = keyGate();
    if (!gate) {
        status_.trustProblem = "Link identity unavailable (no key store).";
        log(ReceiverLogLevel::error, "Wi-Fi: " + *status_.trustProblem);
        if (after) {
            after(*this);
        }
        return;
    }
    ++keysLooking_;
    auto store = platform_.keyStore;
    viaKeyring([gate, store, opening = std::move(opening), prompts, approval, after = std::move(after)] {
        auto look = std::make_shared<KeysLook>();
        if (prompts) {
            gate->openAllowingPrompts();
        }
        look->result = opening(*gate);
        const bool ready = look->result && look->result->isReady();
        look->answerer = ready ? gate->home()->answerer() : store->answering();
        if (!ready) {
            // What held the key back, to follow the store from: a store that
            // answered without the keys, or asks for the owner's OK, is asked
            // what it says of itself; one that did not answer is not asked
            // again now. One that answers with another identity says nothing
            // in its state that tells it from the one in use: nothing is kept,
            // and every notice is worth a look.
            const bool said = look->result || (waitingLock(look->result.error()) !=
                                                    ReceiverStatus::KeychainLock::unreachable &&
                                                !otherIdentityOf(look->result.error()));
            if (said && look->answerer) {
                if (auto state = store->inspect()) {
                    look->state = *state;
                }
            }
        }
        return [look, approval, after](TabletReceiver& self) {
            --self.keysLooking_;
            self.keysLooked(approval, *look);
            if (after) {
                after(self);
            }
            if (std::exchange(self.lookPending_, false)) {
                self.keyStoreChanged();
            }
        };
    });
}

void TabletReceiver::keysLooked(ReceiverStatus::KeychainApproval approval, KeysLook& look) {
    keyStoreSeen_ = look.state;
    keysAnswerer_ = look.answerer;
    const bool hadKeys = identity_ && trust_;
    const auto previous = identity_ ? std::optional(identity_->fingerprint()) : std::nullopt;
    auto& result = look.result;
    const bool late = !result && storeError(result.error()) != nullptr &&
                      storeError(result.error())->is<KeyStoreError::Unavailable>() && look.answerer;
    if (!late) {
        // The keyring answered: a start that waited for it goes on.
        lateTries_ = 0;
        lateSince_.reset();
        lateRetry_.cancel();
        if (started_) {
            status_.startWait.reset();
        }
    }
    if (result && result->isReady()) {
        auto& ready = *result->as<LinkKeychainGate::Outcome::Ready>();
        otherFound_.reset();
        const bool heldBefore = keysHeld();
        status_.keychainApproval.reset();
        status_.keychainLock.reset();
        status_.trustProblem.reset();
        if (previous && *previous == ready.identity.fingerprint() && trust_) {
            // The keyring that answers now holds the identity in use: the
            // book in memory is the one stored, and writes go on there.
            if (heldBefore) {
                info("Wi-Fi: your keyring holds this computer's pairing key again; pairing works again.");
            }
        } else {
            identity_ = std::make_shared<const morvit_quic::LinkIdentity>(std::move(ready.identity));
            trust_ = std::move(ready.authority);
            (void)trust_->setAllowListening(allowListening_);
            info("This computer's link fingerprint: " + identity_->fingerprint().shortText());
        }
        if (ready.source == morvit_quic::LinkIdentityStore::IdentitySource::recertified) {
            log(ReceiverLogLevel::warning,
                "Wi-Fi: this computer's pairing key was kept without its certificate (as when Vesk XT ends while "
                "making one); a new certificate was made for the same key, so every iPad stays paired.");
        }
        followKeyStore();
        keysFollow(hadKeys, previous);
        return;
    }
    if (late) {
        // A keyring answers on the bus but did not answer in time, or changed
        // hands while it was read: not at once a reason to hold the key back.
        // A start waits for it and asks again by itself; a running program
        // goes on with the identity it has and looks again later. Only once
        // it has kept everything waiting a long while do the windows say it
        // does not answer, offering a new key; it is still asked again.
        const base::Instant at = now();
        if (!lateSince_) {
            lateSince_ = at;
        }
        const std::string why = LinkKeychainGate::describe(result.error());
        if (at - *lateSince_ >= lateKeyringPatience) {
            const bool told = keysHeld() && status_.keychainLock == ReceiverStatus::KeychainLock::unreachable;
            status_.keychainApproval = approval;
            status_.keychainLock = ReceiverStatus::KeychainLock::unreachable;
            status_.trustProblem = "Link identity unavailable (" + why + ").";
            status_.startWait.reset();
            if (!told) {
                log(ReceiverLogLevel::error, "Wi-Fi: " + *status_.trustProblem);
            }
        }
        askAgainLater(why);
        followKeyStore();
        keysFollow(hadKeys, previous);
        return;
    }
    const auto lock = result ? std::optional(ReceiverStatus::KeychainLock::locked) : waitingLock(result.error());
    if (!lock) {
        // Neither trying again nor a new key mends this (a damaged item): the
        // identity and the authority stay as they were.
        const auto* store = std::get_if<morvit_quic::TrustStoreError>(&result.error());
        if (store && std::holds_alternative<morvit_quic::TrustStoreError::Unreadable>(store->value())) {
            status_.trustProblem = "The trusted-iPad list is damaged. Choose Forget all iPads to start again.";
        } else {
            status_.trustProblem = "Link identity unavailable (" + LinkKeychainGate::describe(result.error()) + ").";
        }
        log(ReceiverLogLevel::error, "Wi-Fi: " + *status_.trustProblem);
        status_.keychainApproval.reset();
        status_.keychainLock.reset();
        followKeyStore();
        keysFollow(hadKeys, previous);
        return;
    }
    // Held back: the identity stays what it is (none is made, here or
    // elsewhere), nothing is written until the store answers with it again,
    // and the owner may allow access, try again, use the key found or make a
    // new key. A running program keeps serving the iPads it trusts.
    const bool heldBefore = keysHeld() && status_.keychainLock == lock;
    status_.keychainApproval = approval;
    status_.keychainLock = *lock;
    if (result) {
        const bool noKeyring =
            look.state && look.state->blocked == platform::keystore::KeyStoreState::Block::noCollection;
        status_.keychainLock =
            noKeyring ? ReceiverStatus::KeychainLock::noKeyring : ReceiverStatus::KeychainLock::locked;
        status_.trustProblem.reset();
        if (!heldBefore) {
            log(ReceiverLogLevel::warning,
                noKeyring ? "Wi-Fi: the pairing key needs the owner's OK (the keyring has no collection to keep it in)."
                          : "Wi-Fi: the pairing key needs the owner's OK (the keyring is locked).");
        }
    } else {
        otherFound_ = otherIdentityOf(result.error());
        status_.trustProblem = "Link identity unavailable (" + LinkKeychainGate::describe(result.error()) + ").";
        if (!heldBefore) {
            log(ReceiverLogLevel::error, "Wi-Fi: " + *status_.trustProblem);
        }
    }
    followKeyStore();
    keysFollow(hadKeys, previous);
}

void TabletReceiver::keysFollow(bool hadKeys, const std::optional<morvit_link::PeerFingerprint>& previous) {
    const bool hasKeys = identity_ && trust_;
    const bool changed = hasKeys != hadKeys || (hasKeys && previous && *previous != identity_->fingerprint());
    if (!changed) {
        if (running_ && started_ && configuration_.wifi && !server_) {
            startWifi();
        }
        publishStatus();
        return;
    }
    // Another identity, or the first: the Wi-Fi listener starts again with
    // it, and the cable links look at their trust again.
    stopWifi();
    pairingOpenedAtStart_ = false;
    pairingAtStart();
    tickCableLinks();
    if (running_ && started_) {
        switchRoutes();
    }
    publishStatus();
}

void TabletReceiver::askAgainLater(const std::string& why) {
    if (lateRetry_.isActive()) {
        return;
    }
    const base::Duration delay = lateKeyringRetries[std::min(lateTries_, lateKeyringRetries.size() - 1)];
    if (lateTries_ == 0) {
        log(ReceiverLogLevel::warning, "Wi-Fi: your keyring answered late (" + why + "); asking it again.");
    }
    ++lateTries_;
    if (!identity_ && !keysHeld()) {
        // The windows say what the start waits for.
        status_.startWait = ReceiverStatus::StartWait::keyring;
        if (configuration_.wifi) {
            status_.wifi = ReceiverStatus::Transport::starting();
        }
    }
    lateRetry_ = later(delay, [](TabletReceiver& self) { self.lookAgain(); });
}

void TabletReceiver::lookAgain() {
    if (keysLooking_ > 0) {
        lookPending_ = true;
        return;
    }
    const auto approval = status_.keychainApproval.value_or(ReceiverStatus::KeychainApproval::needed);
    if (identity_ && trust_) {
        openKeys(approval, [](LinkKeychainGate& gate) { return gate.lookAgain(); }, false, nullptr);
    } else {
        openKeys(approval, [](LinkKeychainGate& gate) { return gate.open(); }, false, nullptr);
    }
}

void TabletReceiver::followKeyStore() {
    if (keyStoreWatch_ || watchAsked_ || !platform_.keyStore) {
        return;
    }
    watchAsked_ = true;
    // Notices come from the watch's thread, often several for one change; one
    // look is queued here at a time, and it covers every notice before it.
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    platform::executor::Executor& executor = executor_;
    auto queued = std::make_shared<std::atomic<bool>>(false);
    auto store = platform_.keyStore;
    // Watching joins the session bus, which may wait: made off this queue.
    viaKeyring([store, weak, &executor, queued] {
        std::shared_ptr<platform::keystore::KeyStoreWatch> watch = store->watch([weak, &executor, queued] {
            if (queued->exchange(true)) {
                return;
            }
            executor.post([weak, queued] {
                queued->store(false);
                if (auto self = weak.lock()) {
                    self->checkQueue();
                    self->keyStoreChanged();
                    self->wakeSteps();
                }
            });
        });
        return [watch](TabletReceiver& self) { self.keyStoreWatch_ = watch; };
    });
}

void TabletReceiver::keyStoreChanged() {
    if (!platform_.keyStore) {
        return;
    }
    if (keysLooking_ > 0) {
        lookPending_ = true;
        return;
    }
    // Who answers now, and what the store says of itself (never prompts): a
    // look at the keys follows only when either changed since the last one.
    auto store = platform_.keyStore;
    ++keysLooking_;
    viaKeyring([store] {
        auto answerer = store->answering();
        std::optional<platform::keystore::KeyStoreState> state;
        if (answerer) {
            if (auto inspected = store->inspect()) {
                state = *inspected;
            }
        }
        return [answerer, state](TabletReceiver& self) {
            --self.keysLooking_;
            self.awayCheck_.cancel();
            const bool pending = std::exchange(self.lookPending_, false);
            if (!answerer && self.identity_ && !self.keysHeld()) {
                // No keyring answers while the keys are in use: most often one
                // starting again. Writes wait meanwhile (they are held to the
                // keyring that left); the keys are looked at once it is back,
                // or when it has been away longer than a restart.
                if (pending) {
                    self.keyStoreChanged();
                } else {
                    self.awayCheck_ =
                        self.later(keyringRestartGrace, [](TabletReceiver& later) { later.lookAgain(); });
                }
                return;
            }
            // Another keyring answers, or none: the keys are looked at again.
            // While they are held back, any change of what the store says
            // may have mended it; while they are in use, a keyring that is
            // now locked (or lost its collection) holds writes back.
            const bool handsChanged = answerer != self.keysAnswerer_;
            const bool mayMend = self.keysHeld() && state != self.keyStoreSeen_;
            const bool nowBlocked = !self.keysHeld() && state && state->blocked;
            if (pending || handsChanged || mayMend || nowBlocked) {
                self.lookAgain();
            }
        };
    });
}

void TabletReceiver::writeRefused(const morvit_quic::TrustStoreError& error) {
    if (storeRefused(error)) {
        lookAgain();
    }
}

std::optional<std::string> TabletReceiver::heldReason() const {
    if (!keysHeld()) {
        return std::nullopt;
    }
    return status_.trustProblem.value_or(std::string("the pairing key needs the owner's OK"));
}

void TabletReceiver::retryKeychain() {
    if (!status_.keychainApproval) {
        return;
    }
    // One click, one prompt: the prompting pass runs once, then the keys are read.
    const bool running = identity_ && trust_;
    openKeys(ReceiverStatus::KeychainApproval::stillRefused,
             running ? Opening([](LinkKeychainGate& gate) { return gate.lookAgain(); })
                     : Opening([](LinkKeychainGate& gate) { return gate.open(); }),
             true, nullptr);
}

void TabletReceiver::renewPairingKey() {
    if (!status_.keychainApproval) {
        return;
    }
    lateRetry_.cancel();
    if (status_.keychainLock == ReceiverStatus::KeychainLock::noSessionBus && platform_.fallbackKeyStore) {
        // No keyring can ever answer this process: the key files keep the
        // new key, and nothing is asked of the keyring first.
        newKeyInKeyFiles();
        return;
    }
    const auto before = identity_ ? std::optional(identity_->fingerprint()) : std::nullopt;
    openKeys(ReceiverStatus::KeychainApproval::needed, [](LinkKeychainGate& gate) { return gate.reset(); }, false,
             [started = now(), before](TabletReceiver& self) { self.newKeyMade(started, before); });
}

void TabletReceiver::newKeyMade(base::Instant askedAt, std::optional<morvit_link::PeerFingerprint> before) {
    using Lock = ReceiverStatus::KeychainLock;
    if (identity_ && identity_->fingerprint() != before && !status_.keychainApproval) {
        info("Made a new pairing key; every iPad pairs again.");
        return;
    }
    // A keyring that answered late is asked again by itself; one that is
    // held back is what the windows show.
    if (!status_.keychainApproval || !platform_.fallbackKeyStore) {
        return;
    }
    // A keyring that does not answer may be starting again: the new key waits
    // for one longer than that takes before it goes to the key files.
    if (status_.keychainLock == Lock::unreachable && now() - askedAt < keyringRestartGrace) {
        // The owner's word stands: the key is made in the keyring that
        // answers by then, even one that comes back with the key in use.
        renewRetry_ = later(keyringRestartPoll, [askedAt, before](TabletReceiver& self) {
            self.openKeys(ReceiverStatus::KeychainApproval::needed,
                          [](LinkKeychainGate& gate) { return gate.reset(); }, false,
                          [askedAt, before](TabletReceiver& again) { again.newKeyMade(askedAt, before); });
        });
        return;
    }
    newKeyInKeyFiles();
}

void TabletReceiver::newKeyInKeyFiles() {
    // A keyring that is locked, has nowhere to store or cannot be reached
    // cannot take a new key: it goes to the key files, which need no approval,
    // where there are any.
    auto files = platform_.fallbackKeyStore;
    viaKeyring([files] {
        auto state = files->inspect();
        return [state](TabletReceiver& self) {
            if (!state) {
                self.log(ReceiverLogLevel::warning,
                         "Wi-Fi: the keyring cannot keep a new pairing key, and there are no key files to keep it in (" +
                             state.error().describe() + ").");
                return;
            }
            self.log(ReceiverLogLevel::warning,
                     "Wi-Fi: the keyring cannot keep a new pairing key; it is kept in key files instead.");
            self.keyStoreWatch_.reset();
            self.watchAsked_ = false;
            self.platform_.keyStore = std::exchange(self.platform_.fallbackKeyStore, nullptr);
            self.keyGate_.reset();
            self.openKeys(ReceiverStatus::KeychainApproval::needed,
                          [](LinkKeychainGate& gate) { return gate.reset(); }, false, [](TabletReceiver& made) {
                              if (!made.status_.keychainApproval) {
                                  made.status_.keysInKeyFiles = true;
                                  made.info("Made a new pairing key; every iPad pairs again.");
                                  made.publishStatus();
                              }
                          });
        };
    });
}

void TabletReceiver::useFoundPairingKey() {
    using Lock = ReceiverStatus::KeychainLock;
    if (!status_.keychainApproval ||
        (status_.keychainLock != Lock::keyringOtherKey && status_.keychainLock != Lock::keyFilesOtherKey) ||
        !otherFound_) {
        return;
    }
    // The key shown with the question, and no other.
    const morvit_link::PeerFingerprint shown = *otherFound_;
    openKeys(ReceiverStatus::KeychainApproval::needed,
             [shown](LinkKeychainGate& gate) { return gate.useFound(shown); }, false,
             [shown](TabletReceiver& self) {
                 if (self.identity_ && self.identity_->fingerprint() == shown && !self.status_.keychainApproval) {
                     self.info("Using the pairing key found, " + shown.shortText() +
                               "; iPads paired with the key used before pair again.");
                 }
             });
}

void TabletReceiver::openPairing() {
    if (!trust_ || !identity_) {
        return;
    }
    if (const auto held = heldReason()) {
        log(ReceiverLogLevel::warning, "Could not open pairing: " + *held);
        publishStatus();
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
    const std::string name = ReceiverEvent::iPadName(question->label, question->fingerprint);
    if (const auto held = heldReason(); held && allow) {
        // Nothing is written while the keyring does not hold the pairing key:
        // the iPad hears that its record could not be kept.
        server_->refuseAllow(question->fingerprint, morvit_link::AllowResult::storageFailed());
        log(ReceiverLogLevel::warning, "Could not allow " + name + ": " + *held);
        publishStatus();
        return;
    }
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    server_->decideAllow(question->fingerprint, allow, [weak, name](const morvit_link::AllowDecision& decision) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        using D = morvit_link::AllowDecision;
        if (std::holds_alternative<D::Allowed>(decision.value())) {
            self->info("Allowed " + name + " on Wi-Fi.");
        } else if (const auto* refused = std::get_if<D::Refused>(&decision.value())) {
            if (refused->result.is<morvit_link::AllowResult::Declined>()) {
                self->info("Not now for " + name + "; it is not asked about again until Vesk XT restarts.");
            } else {
                self->log(ReceiverLogLevel::warning,
                          "Could not allow " + name + ": " + refused->result.describe() + ".");
                if (refused->result.is<morvit_link::AllowResult::StorageFailed>()) {
                    self->lookAgain();
                }
            }
        }
        self->publishStatus();
    });
    publishStatus();
}

void TabletReceiver::pairOverUsb(const morvit_usb::UsbLinkID& link) {
    if (!trust_) {
        return;
    }
    // Accepting goes by the offered iPad's fingerprint; the link picks which offer.
    auto offer = cables_.pendingOffer(now());
    if (!offer || !(offer->link == link)) {
        publishStatus();
        return;
    }
    const auto fingerprint = offer->announcement.fingerprint();
    const std::string label = offer->announcement.label();
    if (const auto held = heldReason()) {
        log(ReceiverLogLevel::error, "USB pairing failed: " + *held);
        publishStatus();
        return;
    }
    // Pinned where waiting on the key store is allowed; the offer is taken
    // here once the book is stored.
    auto trust = trust_;
    viaKeyring([trust, fingerprint, label] {
        auto pinned = std::make_shared<morvit_quic::TrustStoreResult<morvit_link::WiredPin>>(
            trust->pinWired(fingerprint, label, false));
        return [trust, pinned, fingerprint](TabletReceiver& self) { self.cablePinned(trust, fingerprint, *pinned); };
    });
}

void TabletReceiver::cablePinned(const std::shared_ptr<morvit_quic::TrustAuthority>& trust,
                                 const morvit_link::PeerFingerprint& fingerprint,
                                 const morvit_quic::TrustStoreResult<morvit_link::WiredPin>& pinned) {
    // The offer is taken with the outcome the store gave; nothing is asked of
    // it again here.
    struct Done {
        const morvit_quic::TrustStoreResult<morvit_link::WiredPin>& pinned;
        bool isTrusted(const morvit_link::PeerFingerprint& each) const { return trust->isTrusted(each); }
        morvit_quic::TrustStoreResult<morvit_link::WiredPin> pinWired(const morvit_link::PeerFingerprint&,
                                                                      std::string_view, bool) const {
            return pinned;
        }
        std::shared_ptr<morvit_quic::TrustAuthority> trust;
    } done{pinned, trust};
    const base::Instant at = now();
    auto accepted = cables_.acceptOffer(fingerprint.hex(), at, done);
    if (!pinned) {
        log(ReceiverLogLevel::error, "USB pairing failed: " + pinned.error().describe());
        writeRefused(pinned.error());
    } else if (accepted && *accepted) {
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
    } else if (pinned->is<morvit_link::WiredPin::Pinned>()) {
        // The offer went meanwhile; the iPad is trusted all the same.
        tickCableLinks();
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
    if (const auto held = heldReason()) {
        log(ReceiverLogLevel::error, "Could not forget " + found->label() + ": " + *held);
        publishStatus();
        return;
    }
    auto trust = trust_;
    viaKeyring([trust, record = *found] {
        auto forgot = std::make_shared<morvit_quic::TrustStoreResult<void>>(trust->forget(record.fingerprint()));
        return [forgot, record](TabletReceiver& self) { self.forgotten(record, *forgot); };
    });
}

void TabletReceiver::forgotten(const morvit_link::TrustRecord& record,
                               const morvit_quic::TrustStoreResult<void>& result) {
    if (!result) {
        log(ReceiverLogLevel::error, "Could not forget " + record.label() + ": " + result.error().describe());
        writeRefused(result.error());
        publishStatus();
        return;
    }
    info("Forgot " + record.label() + " " + record.fingerprint().shortText() + ".");
    std::vector<morvit_quic::LinkPeerID> closing;
    for (const auto& [peer, certificate] : wifiPeers_) {
        if (certificate.fingerprint == record.fingerprint()) {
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
    if (const auto held = heldReason()) {
        log(ReceiverLogLevel::error, "Could not forget trusted iPads: " + *held);
        publishStatus();
        return;
    }
    // Without a list and without a key store nothing can be erased: never report that as done.
    if (!trust_ && !platform_.keyStore) {
        forgottenAll(nullptr, "no key store");
        return;
    }
    auto trust = trust_;
    auto gate = keyGate();
    viaKeyring([trust, gate] {
        std::optional<std::string> failure;
        std::shared_ptr<morvit_quic::TrustAuthority> made;
        if (trust) {
            if (auto erased = trust->forgetAll(); !erased) {
                failure = erased.error().describe();
            }
        } else {
            // A damaged list: its item is erased, and an empty list starts over it.
            auto store = gate->store();
            if (auto erased = store->erase(); !erased) {
                failure = erased.error().describe();
            } else if (auto fresh = morvit_quic::TrustAuthority::make(store)) {
                made = *fresh;
            } else {
                failure = fresh.error().describe();
            }
        }
        return [made, failure](TabletReceiver& self) { self.forgottenAll(made, failure); };
    });
}

void TabletReceiver::forgottenAll(std::shared_ptr<morvit_quic::TrustAuthority> made,
                                  std::optional<std::string> failure) {
    if (made) {
        trust_ = std::move(made);
    }
    if (failure) {
        log(ReceiverLogLevel::error, "Could not forget trusted iPads: " + *failure);
        if (trust_) {
            lookAgain();
        }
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
            if (refused->result.is<morvit_link::PairResult::StorageFailed>()) {
                lookAgain();
            }
        }
    }
    publishStatus();
}

void TabletReceiver::notePairingAbandoned(const std::optional<morvit_link::PairingVerdict>& verdict, bool added,
                                          const morvit_quic::PeerCertificate& certificate) {
    const std::string name = ReceiverEvent::iPadName(certificate.label, certificate.fingerprint);
    const bool accepted = verdict && verdict->is<morvit_link::PairingVerdict::Accepted>();
    log(ReceiverLogLevel::warning, name + " stopped waiting before its pairing finished; it is not paired.");
    if (accepted && added && trust_) {
        // Its record was stored as it left: the iPad never heard it was paired.
        auto trust = trust_;
        viaKeyring([trust, fingerprint = certificate.fingerprint] {
            (void)trust->forget(fingerprint);
            return [](TabletReceiver& self) { self.publishStatus(); };
        });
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
