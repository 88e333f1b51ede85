// The link identity and the trusted list from the key store: the edge of the
// keeper (KeysKeeper), which decides what to look at and when.
//
// The key store is another process (a keyring on the session bus) that may
// answer late, or not at all: no call to it is ever made on this queue, which
// is the pen's road. Each one runs on the key store's own queue (keyring()),
// one at a time, and what it found comes back here to the keeper.

#include <atomic>
#include <utility>

#include "MorvitQUIC/LinkKeychainGate.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/TabletReceiver.h"

namespace morvit_receiver {

using morvit_quic::LinkKeychainGate;
using platform::keystore::KeyStoreError;

namespace {

// Whether a change of the book failed because of the key store as it is now
// (locked, away, another keyring in its place): worth a look at it.
bool storeRefused(const morvit_quic::TrustStoreError& error) {
    using E = morvit_quic::TrustStoreError;
    if (error.is<E::NeedsApproval>() || error.is<E::IdentityReplaced>()) {
        return true;
    }
    // A newer copy of the list stands there: it is looked at, and taken.
    const auto* failed = std::get_if<E::KeyStore>(&error.value());
    return failed != nullptr &&
           (failed->error.is<KeyStoreError::Unavailable>() || failed->error.is<KeyStoreError::NewerCopy>());
}

// Whether the keyring still cannot take a new key (its collection locked, or
// none): a keyring that does not say is taken as the row showed it.
bool stillBlocked(platform::keystore::KeyStore& store) {
    const auto state = store.inspect();
    return !state || state->blocked.has_value();
}

}  // namespace

// What one look at the key store found, carried back to the receiver's
// queue: the finding for the keeper, and the identity and list it brought.
struct TabletReceiver::KeysLook {
    KeysFinding found;
    std::shared_ptr<const morvit_quic::LinkIdentity> identity;
    std::shared_ptr<morvit_quic::TrustAuthority> authority;
    // Set when the key files took the new key: they are the store from now on.
    std::shared_ptr<LinkKeychainGate> filesGate;
    // Set when the owner used the identity found in the keyring beside the
    // key files: the keyring is the store from now on.
    std::shared_ptr<LinkKeychainGate> elsewhereGate;
};

platform::executor::Executor& TabletReceiver::keyring() {
    return platform_.keyring != nullptr ? *platform_.keyring : executor_;
}

void TabletReceiver::viaKeyring(std::function<std::function<void(TabletReceiver&)>()> work) {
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
                if (then) {
                    then(*self);
                }
                self->wakeSteps();
            }
        });
    });
}

void TabletReceiver::viaKeyringTold(std::function<Told()> work) {
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    platform::executor::Executor& back = executor_;
    keyring().post([weak, &back, endLog = platform_.endLog, work = std::move(work)] {
        if (weak.expired()) {
            return;
        }
        auto told = std::make_shared<Told>(work());
        if (weak.expired()) {
            // Gone while the keyring worked: the owner still hears what it did.
            if (endLog) {
                endLog(told->line);
            }
            return;
        }
        back.post([weak, told, endLog] {
            auto self = weak.lock();
            if (!self) {
                if (endLog) {
                    endLog(told->line);
                }
                return;
            }
            self->checkQueue();
            if (told->then) {
                told->then(*self);
            }
            self->wakeSteps();
        });
    });
}

std::shared_ptr<LinkKeychainGate> TabletReceiver::keyGate() {
    if (!keyGate_ && platform_.keyStore) {
        keyGate_ = std::make_shared<LinkKeychainGate>(
            configuration_.keychain.identityLabel, "Morvit Mac " + platform_.hostName,
            configuration_.keychain.trustAccount, platform_.keyStore, platform_.listNotes,
            platform_.randomSource());
    }
    return keyGate_;
}

bool TabletReceiver::keysToOpen() const {
    return (!identity_ || !trust_) && !keeper_.held() && !keeper_.busy();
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

void TabletReceiver::runKeys(const KeysKeeper::Steps& steps) {
    const bool hadKeys = identity_ && trust_;
    const auto previous = identity_ ? std::optional(identity_->fingerprint()) : std::nullopt;
    bool follow = false;
    for (const auto& step : steps) {
        if (const auto* look = std::get_if<KeysKeeper::Look>(&step)) {
            startLook(*look);
        } else if (const auto* check = std::get_if<KeysKeeper::CheckHands>(&step)) {
            checkHands(check->state);
        } else if (std::holds_alternative<KeysKeeper::Watch>(step)) {
            followKeyStore();
        } else if (const auto* arm = std::get_if<KeysKeeper::Arm>(&step)) {
            armKeys(arm->timer, arm->after);
        } else if (const auto* disarm = std::get_if<KeysKeeper::Disarm>(&step)) {
            (disarm->timer == KeysKeeper::Timer::askAgain ? askAgainTask_ : newKeyWaitTask_).cancel();
        } else if (const auto* say = std::get_if<KeysKeeper::Say>(&step)) {
            log(say->level, say->text, say->mayName);
        } else if (std::holds_alternative<KeysKeeper::Adopt>(step)) {
            if (lookTaken_ != nullptr && lookTaken_->identity && lookTaken_->authority) {
                identity_ = lookTaken_->identity;
                trust_ = lookTaken_->authority;
                (void)trust_->setAllowListening(allowListening_);
                hearTrustWarnings();
                status_.refusal.reset();
                for (const auto& cut : trust_->takenOutAtStart()) {
                    log(ReceiverLogLevel::warning, "Wi-Fi: the iPad " + cut.shortText() +
                                                       " was not told it was paired before Vesk XT last "
                                                       "ended; it is not paired, and pairs again.");
                }
                status_.listChangedAtStart.reset();
                if (const auto changed = trust_->changedAtStart()) {
                    log(ReceiverLogLevel::warning, listChangedSinceLine(*changed));
                    if (!changed->empty()) {
                        // The windows say it too: they last said the change may not have been kept.
                        ReceiverStatus::ListChanged told;
                        for (const auto& record : changed->added) {
                            told.nowTrusted.push_back(TrustedDevice::trusted(record));
                        }
                        for (const auto& records : {changed->removed, changed->leftOut}) {
                            for (const auto& record : records) {
                                told.noLongerTrusted.push_back(TrustedDevice::trusted(record));
                            }
                        }
                        status_.listChangedAtStart = std::move(told);
                    }
                }
                if (const auto merged = trust_->mergedAtStart()) {
                    if (auto said = reconciledLine(*merged)) {
                        log(ReceiverLogLevel::warning, *said);
                    }
                }
            }
        } else if (std::holds_alternative<KeysKeeper::EndPairing>(step)) {
            if (trust_ && trust_->offerDisplay(now())) {
                trust_->withdrawOffer();
                // Opened again once the keys are back.
                pairingHeldBack_ = true;
            }
        } else if (std::holds_alternative<KeysKeeper::Flush>(step)) {
            if (auto trust = trust_) {
                viaKeyring([trust] {
                    (void)trust->flush();
                    return std::function<void(TabletReceiver&)>();
                });
            }
            if (status_.refusal && refusalForHold_ && !keeper_.held()) {
                // The keys answer again: what was refused for them may be asked again.
                status_.refusal.reset();
            }
        } else if (std::holds_alternative<KeysKeeper::Follow>(step)) {
            follow = true;
        } else if (std::holds_alternative<KeysKeeper::LookElsewhere>(step)) {
            lookElsewhere();
        } else if (const auto* passed = std::get_if<KeysKeeper::NotePassed>(&step)) {
            notePassed(passed->identity);
        }
    }
    showKeys();
    if (pairingHeldBack_ && !keeper_.held()) {
        // The invitation the hold ended is open again with the same key (with
        // another, the start's rule decides).
        pairingHeldBack_ = false;
        if (trust_ && identity_ && previous == identity_->fingerprint()) {
            openPairing();
        }
    }
    if (follow) {
        keysFollow(hadKeys, previous);
    } else {
        publishStatus();
    }
}

void TabletReceiver::armKeys(KeysKeeper::Timer which, base::Duration after) {
    auto task =
        later(after, [which](TabletReceiver& self) { self.runKeys(self.keeper_.timer(self.now(), which)); });
    (which == KeysKeeper::Timer::askAgain ? askAgainTask_ : newKeyWaitTask_) = std::move(task);
}

void TabletReceiver::showKeys() {
    const auto& view = keeper_.view();
    status_.keychainApproval = view.approval;
    status_.keychainLock = view.lock;
    status_.keychainLockedCopies = view.lockedCopies;
    status_.trustProblem = view.problem;
    status_.keysInKeyFiles = view.keysInKeyFiles;
    status_.keyFoundElsewhere = view.foundElsewhere ? std::optional(view.foundElsewhere->hex()) : std::nullopt;
    const bool waiting =
        view.waitingForKeyring && !identity_ && running_ && (configuration_.wifi || configuration_.usb);
    if (waiting) {
        // The windows say what the start waits for.
        status_.startWait = ReceiverStatus::StartWait::keyring;
        if (configuration_.wifi && !server_) {
            status_.wifi = ReceiverStatus::Transport::starting();
        }
    } else if (status_.startWait == ReceiverStatus::StartWait::keyring && started_) {
        status_.startWait.reset();
    }
}

void TabletReceiver::startLook(const KeysKeeper::Look& look) {
    auto gate = keyGate();
    auto store = platform_.keyStore;
    auto files = platform_.fallbackKeyStore;
    auto elsewhere = platform_.elsewhereKeyStore;
    auto notes = platform_.listNotes;
    const auto inUse = identity_ ? std::optional(identity_->fingerprint()) : std::nullopt;
    // The list's owner itself, not a copy of its list: what the keyring holds
    // is weighed on the keyring's queue against the list in force then,
    // after every change queued before the look.
    auto owner = trust_;
    const auto label = configuration_.keychain.identityLabel;
    const auto commonName = "Morvit Mac " + platform_.hostName;
    const auto account = configuration_.keychain.trustAccount;
    auto* random = &platform_.randomSource();
    viaKeyring([gate, store, files, elsewhere, notes, look, inUse, owner, label, commonName, account, random] {
        auto out = std::make_shared<KeysLook>();
        auto reader = store;
        LinkKeychainGate::Result result =
            std::unexpected(LinkKeychainGate::Error(morvit_quic::TrustStoreError::needsApproval()));
        using Kind = KeysKeeper::Look::Kind;
        const bool passLocked = look.passLocked;
        if (look.kind == Kind::newKeyInFiles && store->answering() != look.expected) {
            // The owner's word was for the keyring that answered then (or for
            // none answering): another answers now, and nothing is made.
            result = LinkKeychainGate::Outcome::handsChanged();
        } else if (look.kind == Kind::newKeyInFiles && look.whileBlocked && !stillBlocked(*store)) {
            // The keyring the owner's word was about could not take a new key
            // then; it can now (unlocked, or given a collection): nothing is
            // made, and the keys are looked at there again.
            out->found.kind = KeysFinding::Kind::unblocked;
            out->found.answerer = store->answering();
            return std::function<void(TabletReceiver&)>(
                [out](TabletReceiver& self) { self.keysLooked(*out); });
        } else if (look.kind == Kind::useElsewhere) {
            // The owner's word for the identity found in the keyring beside
            // the key files: the keyring becomes the store, with that identity.
            out->elsewhereGate = std::make_shared<LinkKeychainGate>(label, commonName, account, elsewhere, notes);
            reader = elsewhere;
            result = out->elsewhereGate->useFound(*look.shown);
        } else if (look.kind == Kind::newKeyInFiles) {
            // The keyring cannot take a new key: the key files keep it, which
            // need no approval, where there are any.
            auto state =
                files ? files->inspect()
                      : platform::keystore::KeyStoreResult<platform::keystore::KeyStoreState>(std::unexpected(
                            KeyStoreError::outOfReach(KeyStoreError::OutOfReach::Lacking::keyFolder,
                                                      "no key files beside the keyring")));
            if (!state) {
                out->found.kind = KeysFinding::Kind::noKeyFiles;
                out->found.why = state.error().describe();
                return std::function<void(TabletReceiver&)>(
                    [out](TabletReceiver& self) { self.keysLooked(*out); });
            }
            out->filesGate =
                std::make_shared<LinkKeychainGate>(label, commonName, account, files, notes, *random);
            reader = files;
            result = out->filesGate->makeNew(std::nullopt, inUse);
        } else {
            if (look.prompts) {
                gate->openAllowingPrompts();
            }
            switch (look.kind) {
                case Kind::open:
                    result = gate->open(passLocked);
                    break;
                case Kind::check:
                    result = owner ? gate->check(*inUse, *owner, passLocked) : gate->open(passLocked);
                    break;
                case Kind::useFound:
                    result = gate->useFound(*look.shown);
                    break;
                case Kind::newKey:
                    result = gate->makeNew(look.expected, inUse, look.replacesDamaged);
                    break;
                case Kind::newKeyInFiles:
                case Kind::useElsewhere:
                    break;
            }
        }
        const auto* ready = result ? result->as<LinkKeychainGate::Outcome::Ready>() : nullptr;
        const auto answerer = ready != nullptr ? ready->answerer : reader->answering();
        std::optional<platform::keystore::KeyStoreState> state;
        if (KeysFinding::asksState(result, answerer.has_value())) {
            if (auto inspected = reader->inspect()) {
                state = *inspected;
            }
        }
        out->found = KeysFinding::of(result, state, answerer);
        out->found.inKeyFiles = reader->backend() == platform::keystore::KeyStoreBackend::files;
        if (auto* taken = result ? result->as<LinkKeychainGate::Outcome::Ready>() : nullptr) {
            out->identity = std::make_shared<const morvit_quic::LinkIdentity>(std::move(taken->identity));
            out->authority = std::move(taken->authority);
        }
        return std::function<void(TabletReceiver&)>([out](TabletReceiver& self) { self.keysLooked(*out); });
    });
}

void TabletReceiver::keysLooked(KeysLook& look) {
    if (look.filesGate && look.found.kind != KeysFinding::Kind::noKeyFiles) {
        log(ReceiverLogLevel::warning,
            "Wi-Fi: the keyring cannot keep a new pairing key; it is kept in key files instead.");
        keyStoreWatch_.reset();
        platform_.keyStore = std::exchange(platform_.fallbackKeyStore, nullptr);
        keyGate_ = look.filesGate;
    }
    if (look.elsewhereGate && look.found.kind == KeysFinding::Kind::ready) {
        // The keyring holds the keys in use from now on; the key files stay
        // beside it, where a new key goes when the keyring cannot keep one.
        keyStoreWatch_.reset();
        elsewhereWatch_.reset();
        platform_.fallbackKeyStore = std::exchange(platform_.keyStore, platform_.elsewhereKeyStore);
        platform_.elsewhereKeyStore = nullptr;
        keyGate_ = look.elsewhereGate;
        followKeyStore();
    }
    lookTaken_ = &look;
    runKeys(keeper_.looked(now(), look.found));
    lookTaken_ = nullptr;
    if (look.found.kind == KeysFinding::Kind::ready && trust_ && !forgetsToCheck_.empty()) {
        // The keyring answered with the list as it holds it now: each Forget
        // it did not answer in time was kept, or not.
        for (const auto& record : std::exchange(forgetsToCheck_, {})) {
            const auto name = ReceiverEvent::iPadName(record.label(), record.fingerprint());
            const bool onRow = status_.refusal && status_.refusal->what == ReceiverStatus::Refusal::What::forget &&
                               status_.refusal->fingerprintHex == record.fingerprint().hex();
            if (!trust_->isTrusted(record.fingerprint())) {
                info("Forgot " + record.label() + " " + record.fingerprint().shortText() +
                     ": your keyring kept the change after all.");
                if (onRow) {
                    status_.refusal.reset();
                }
            } else {
                log(ReceiverLogLevel::warning,
                    name + " was not forgotten: your keyring did not keep the change. Choose Forget again.");
                if (onRow) {
                    status_.refusal->reason = std::string(ReceiverStatus::Refusal::forgetNotKept);
                    status_.refusal->unknown = false;
                }
            }
        }
        publishStatus();
    }
    if (look.found.kind == KeysFinding::Kind::ready && trust_ && std::exchange(forgetAllToCheck_, false)) {
        // The same for a Forget all: the list the keyring holds is empty, or not.
        const bool onRow =
            status_.refusal && status_.refusal->what == ReceiverStatus::Refusal::What::forgetAll;
        if (trust_->records().empty()) {
            info("Forgot every trusted iPad: your keyring kept the change after all.");
            if (onRow) {
                status_.refusal.reset();
            }
        } else {
            log(ReceiverLogLevel::warning,
                "The trusted iPads were not forgotten: your keyring did not keep the change. Choose Remove "
                "all iPads again.");
            if (onRow) {
                status_.refusal->reason = std::string(ReceiverStatus::Refusal::forgetAllNotKept);
                status_.refusal->unknown = false;
            }
        }
        publishStatus();
    }
    if (look.found.reconciled && (look.found.reconciled->kind == morvit_quic::Reconciled::newerList ||
                                  look.found.reconciled->kind == morvit_quic::Reconciled::merged)) {
        // The list in force is another now: iPads it no longer holds lose
        // their links, and the cable links look at their trust again.
        trustChanged();
    }
    if (std::exchange(startLooking_, false)) {
        finishStart();
    }
}

void TabletReceiver::checkHands(bool withState) {
    auto store = platform_.keyStore;
    viaKeyring([store, withState] {
        auto answerer = store->answering();
        std::optional<platform::keystore::KeyStoreState> state;
        if (answerer && withState) {
            if (auto inspected = store->inspect()) {
                state = *inspected;
            }
        }
        return std::function<void(TabletReceiver&)>([answerer, state, withState](TabletReceiver& self) {
            self.runKeys(withState ? self.keeper_.handsSeen(self.now(), answerer, state)
                                   : self.keeper_.answererSeen(self.now(), answerer));
        });
    });
}

void TabletReceiver::hearTrustWarnings() {
    std::weak_ptr<TabletReceiver> weak = weak_from_this();
    platform::executor::Executor& back = executor_;
    // The note is written on a queue of its own once an iPad heard it was
    // paired; where it cannot be, the list's next store keeps it.
    trust_->setNoteQueue(platform_.notes);
    trust_->setFlushWanted([weak, &back] {
        back.post([weak] {
            if (auto self = weak.lock(); self && self->trust_) {
                self->viaKeyring([trust = self->trust_] {
                    (void)trust->flush();
                    return std::function<void(TabletReceiver&)>();
                });
            }
        });
    });
    trust_->setWarnings([weak, &back](std::string text) {
        back.post([weak, text = std::move(text)] {
            if (auto self = weak.lock()) {
                self->log(ReceiverLogLevel::warning, text);
            }
        });
    });
}

void TabletReceiver::keysFollow(bool hadKeys, const std::optional<morvit_link::PeerFingerprint>& previous) {
    const bool hasKeys = identity_ && trust_;
    const bool changed = hasKeys != hadKeys || (hasKeys && previous && *previous != identity_->fingerprint());
    if (!changed) {
        if (running_ && started_ && configuration_.wifi && !server_ && !keeper_.view().waitingForKeyring) {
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

void TabletReceiver::followKeyStore() {
    if (keyStoreWatch_ || !platform_.keyStore) {
        return;
    }
    // Notices come from the watch's thread, often several for one change; one
    // is queued here at a time, and the look it leads to covers every notice
    // before it.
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
        return std::function<void(TabletReceiver&)>([watch](TabletReceiver& self) {
            self.keyStoreWatch_ = watch;
            self.runKeys(self.keeper_.watching(self.now()));
        });
    });
}

void TabletReceiver::keyStoreChanged() {
    if (!platform_.keyStore) {
        return;
    }
    runKeys(keeper_.noticed(now()));
}

void TabletReceiver::writeRefused(const morvit_quic::TrustStoreError& error) {
    if (storeRefused(error)) {
        runKeys(keeper_.writeRefused(now()));
    }
}

void TabletReceiver::lookElsewhere() {
    auto elsewhere = platform_.elsewhereKeyStore;
    if (!elsewhere) {
        return;
    }
    const auto label = configuration_.keychain.identityLabel;
    if (!elsewhereWatch_) {
        // A keyring that takes the name later is looked at when it does.
        std::weak_ptr<TabletReceiver> weak = weak_from_this();
        platform::executor::Executor& back = executor_;
        viaKeyring([elsewhere, weak, &back] {
            std::shared_ptr<platform::keystore::KeyStoreWatch> watch = elsewhere->watch([weak, &back] {
                back.post([weak] {
                    if (auto self = weak.lock()) {
                        self->runKeys(self->keeper_.elsewhereNoticed(self->now()));
                    }
                });
            });
            return std::function<void(TabletReceiver&)>([watch](TabletReceiver& self) {
                if (!self.elsewhereWatch_) {
                    self.elsewhereWatch_ = watch ? watch : std::make_shared<platform::keystore::KeyStoreWatch>();
                }
            });
        });
    }
    auto passedIn = platform_.keyStore;
    viaKeyring([elsewhere, passedIn, label] {
        // Read only: nothing is made, written or noted there. Who answers
        // is asked first: that reaches a keyring that has started since.
        std::optional<morvit_link::PeerFingerprint> found;
        if (elsewhere->answering()) {
            if (auto stored = morvit_quic::LinkIdentityStore::storedFingerprint(*elsewhere, label);
                stored && *stored) {
                found = **stored;
            }
        }
        const auto passed = passedIn ? passedIn->passedIdentity(label) : std::nullopt;
        return std::function<void(TabletReceiver&)>([found, passed](TabletReceiver& self) {
            self.runKeys(self.keeper_.elsewhereSeen(self.now(), found, passed));
        });
    });
}

void TabletReceiver::notePassed(const morvit_link::PeerFingerprint& identity) {
    auto store = platform_.keyStore;
    const auto label = configuration_.keychain.identityLabel;
    viaKeyring([store, label, identity] {
        if (store) {
            store->notePassedIdentity(label, identity.hex());
        }
        return std::function<void(TabletReceiver&)>();
    });
}

void TabletReceiver::useKeyFoundElsewhere() {
    runKeys(keeper_.useElsewhere(now()));
}

void TabletReceiver::keepKeyInUse() {
    runKeys(keeper_.keepKeyInUse(now()));
}

void TabletReceiver::retryKeychain() {
    runKeys(keeper_.retry(now()));
}

void TabletReceiver::renewPairingKey(std::optional<ReceiverStatus::KeychainLock> answered) {
    runKeys(keeper_.newKey(now(), answered));
}

void TabletReceiver::useFoundPairingKey() {
    runKeys(keeper_.useFound(now()));
}

void TabletReceiver::goOnWithoutLockedCopy() {
    runKeys(keeper_.goOn(now()));
}

}  // namespace morvit_receiver
