#include "MorvitReceiver/KeysKeeper.h"

#include <algorithm>
#include <utility>

#include "MorvitReceiver/ReceiverEvent.h"

namespace morvit_receiver {

using morvit_quic::LinkKeychainGate;
using platform::keystore::KeyStoreError;
using Lock = ReceiverStatus::KeychainLock;
using Approval = ReceiverStatus::KeychainApproval;

namespace {

// The key store's error behind a failure to open the keys, if any.
const KeyStoreError* storeError(const LinkKeychainGate::Error& error) {
    if (const auto* identity = std::get_if<morvit_quic::LinkIdentityError>(&error)) {
        if (const auto* failed = std::get_if<morvit_quic::LinkIdentityError::KeyStore>(&identity->value())) {
            return &failed->error;
        }
        return nullptr;
    }
    if (const auto* failed = std::get_if<morvit_quic::TrustStoreError::KeyStore>(
            &std::get<morvit_quic::TrustStoreError>(error).value())) {
        return &failed->error;
    }
    return nullptr;
}

// What holds the key back where the failure leaves the identity where it is
// (none is made) and the owner with a way forward: the keyring does not
// answer (a retry may get the key), this process cannot reach it at all, or
// the store of the keys in use answers without them, with another identity,
// or with a key that cannot be read (a new key replaces it on the owner's
// word only). Nothing for a failure that neither trying again nor a new key
// can mend.
std::optional<Lock> waitingLock(const LinkKeychainGate::Error& error) {
    if (const auto* identity = std::get_if<morvit_quic::LinkIdentityError>(&error)) {
        using E = morvit_quic::LinkIdentityError;
        if (const auto* damaged = std::get_if<E::DamagedItem>(&identity->value())) {
            return damaged->backend == platform::keystore::KeyStoreBackend::files ? Lock::keyFilesKeyDamaged
                                                                                  : Lock::keyringKeyDamaged;
        }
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

// The identity the store answered with in place of the one in use.
std::optional<morvit_link::PeerFingerprint> otherIdentityOf(const LinkKeychainGate::Error& error) {
    const auto* identity = std::get_if<morvit_quic::LinkIdentityError>(&error);
    if (identity == nullptr) {
        return std::nullopt;
    }
    const auto* other = std::get_if<morvit_quic::LinkIdentityError::OtherIdentity>(&identity->value());
    return other != nullptr ? std::optional(other->found) : std::nullopt;
}

std::string quotedNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + ("\"" + names[i] + "\"");
    }
    return text;
}

bool isLocked(Lock lock) {
    return lock == Lock::locked || lock == Lock::noKeyring;
}

// The iPads of records, by name: "\"Sketch iPad\" 0712-…, \"Studio\" 8B34-…".
std::string namesOf(const std::vector<morvit_link::TrustRecord>& records) {
    std::string names;
    for (std::size_t i = 0; i < records.size(); ++i) {
        names += (i == 0 ? "" : ", ") + ReceiverEvent::iPadName(records[i].label(), records[i].fingerprint());
    }
    return names;
}

// What changed in the list in use, by name, as a sentence's end ("" when nothing).
std::string changedText(const morvit_quic::ListChanges& changes, std::string_view addedWord,
                        std::string_view removedWord) {
    std::string text;
    if (!changes.added.empty()) {
        text += "; " + std::string(addedWord) + ": " + namesOf(changes.added);
    }
    if (!changes.removed.empty()) {
        text += "; " + std::string(removedWord) + ": " + namesOf(changes.removed);
    }
    if (!changes.leftOut.empty()) {
        text += "; left out, as the list holds 8 iPads at most: " + namesOf(changes.leftOut);
    }
    return text;
}

}  // namespace

std::string listChangedSinceLine(const morvit_quic::ListChanges& changes) {
    if (changes.empty()) {
        return "Wi-Fi: the keyring holds a newer list of trusted iPads than the one Vesk XT kept last (a change "
               "it was not told had been kept); it is the list in use, and the same iPads are trusted.";
    }
    return "Wi-Fi: the keyring holds a newer list of trusted iPads than the one Vesk XT kept last (a change it "
           "was not told had been kept); it is the list in use" +
           changedText(changes, "now trusted", "no longer trusted") + ".";
}

std::optional<std::string> reconciledLine(const morvit_quic::Reconciliation& reconciliation) {
    using R = morvit_quic::Reconciled;
    switch (reconciliation.kind) {
        case R::same:
            return std::nullopt;
        case R::olderCopy:
            return "Wi-Fi: the keyring that answers now held an older copy of the list of trusted iPads "
                   "beside this computer's pairing key; the list in use was written over it.";
        case R::noList:
            return "Wi-Fi: the keyring that answers now held no list of trusted iPads beside this computer's "
                   "pairing key; the list in use was written there.";
        case R::damaged:
            return "Wi-Fi: the keyring that answers now held a damaged list of trusted iPads beside this "
                   "computer's pairing key; the list in use was written over it.";
        case R::merged:
            return "Wi-Fi: the keyring that answers now held another list of trusted iPads, stored apart from "
                   "the one in use (while the note beside the keys was lost, or in another copy of the "
                   "keyring), so neither could be taken for the newer; the two were merged, keeping every iPad "
                   "added in either and leaving out every iPad forgotten in either" +
                   changedText(reconciliation.changes, "kept from it", "left out, as forgotten in it") + ".";
        case R::newerList:
            return "Wi-Fi: the keyring that answers now holds a newer list of trusted iPads than the one in "
                   "use (stored since by another run, or kept by the keyring after it did not answer in "
                   "time); it is the list in use now" +
                   changedText(reconciliation.changes, "now trusted", "no longer trusted") + ".";
    }
    return std::nullopt;
}

KeysFinding KeysFinding::of(const LinkKeychainGate::Result& result,
                            std::optional<platform::keystore::KeyStoreState> state,
                            std::optional<std::string> answerer) {
    KeysFinding found;
    found.state = state;
    found.answerer = std::move(answerer);
    if (result) {
        if (const auto* ready = result->as<LinkKeychainGate::Outcome::Ready>()) {
            found.kind = Kind::ready;
            found.identity = ready->identity.fingerprint();
            found.answerer = ready->answerer;
            found.source = ready->source;
            found.reconciled = ready->reconciled;
        } else if (result->as<LinkKeychainGate::Outcome::HandsChanged>() != nullptr) {
            found.kind = Kind::handsChanged;
        } else {
            found.kind = Kind::held;
            found.lock = state && state->blocked == platform::keystore::KeyStoreState::Block::noCollection
                             ? Lock::noKeyring
                             : Lock::locked;
            found.lockedCopies = result->as<LinkKeychainGate::Outcome::NeedsApproval>()->lockedCopies;
        }
        return found;
    }
    const std::string why = LinkKeychainGate::describe(result.error());
    const KeyStoreError* store = storeError(result.error());
    if (store != nullptr && store->is<KeyStoreError::Unavailable>() && found.answerer) {
        found.kind = Kind::late;
        found.why = why;
        return found;
    }
    if (const auto lock = waitingLock(result.error())) {
        found.kind = Kind::held;
        found.lock = lock;
        found.otherFound = otherIdentityOf(result.error());
        if (lock == Lock::keyFilesKeyDamaged || lock == Lock::keyringKeyDamaged) {
            // Where the key is and what is wrong with it are for the log.
            found.why = std::string(damagedKey);
            found.detail = why;
        } else {
            found.why = "Link identity unavailable (" + why + ").";
        }
        return found;
    }
    found.kind = Kind::failed;
    const auto* list = std::get_if<morvit_quic::TrustStoreError>(&result.error());
    const bool damaged = list != nullptr && list->damagedStamp().has_value();
    if (damaged) {
        // The identity is whole; only the list is not. Its place and what is
        // wrong with it are for the log.
        found.why = std::string(damagedList);
        found.detail = "the list of trusted iPads is damaged: " + why;
    } else if (list != nullptr && list->is<morvit_quic::TrustStoreError::OlderCopy>()) {
        found.why = std::string(olderList);
        found.detail = why;
    } else if ((list != nullptr && list->is<morvit_quic::TrustStoreError::NoteFailed>()) ||
               (store != nullptr && store->is<KeyStoreError::WriteFailed>())) {
        found.local = true;
        found.why = "Link identity unavailable (" + why + "); Vesk XT tries again by itself.";
    } else {
        found.why = "Link identity unavailable (" + why + ").";
    }
    return found;
}

bool KeysFinding::asksState(const LinkKeychainGate::Result& result, bool answered) {
    if (!answered || (result && result->isReady())) {
        return false;
    }
    // One that did not answer is not asked again now; one that answers with
    // another identity says nothing in its state that tells it from the one
    // in use.
    return result || (waitingLock(result.error()) != Lock::unreachable && !otherIdentityOf(result.error()));
}

std::optional<std::string> KeysKeeper::heldReason() const {
    if (!held()) {
        return std::nullopt;
    }
    return view_.problem.value_or(std::string("the pairing key needs the owner's OK"));
}

KeysKeeper::Look KeysKeeper::nextLook() const {
    return Look::of(inUse_ ? Look::Kind::check : Look::Kind::open);
}

void KeysKeeper::look(Steps& steps, Look next) {
    busy_ = true;
    looking_ = next;
    again_ = false;
    steps.emplace_back(std::move(next));
}

KeysKeeper::Steps KeysKeeper::start(base::Instant now) {
    (void)now;
    Steps steps;
    view_.waitingForKeyring = true;
    // A look under way is the start's look.
    if (!busy_) {
        look(steps, nextLook());
    }
    return steps;
}

void KeysKeeper::askAgainLater(Steps& steps, const std::string& why) {
    if (askArmed_) {
        return;
    }
    if (lateTries_ == 0 && !why.empty()) {
        steps.emplace_back(Say{ReceiverLogLevel::warning,
                               "Wi-Fi: your keyring answered late (" + why + "); asking it again."});
    }
    const base::Duration delay = askAgainLadder[std::min(lateTries_, askAgainLadder.size() - 1)];
    ++lateTries_;
    askArmed_ = true;
    steps.emplace_back(Arm{Timer::askAgain, delay});
}

void KeysKeeper::stopAskingAgain(Steps& steps) {
    lateTries_ = 0;
    lateSince_.reset();
    if (askArmed_) {
        askArmed_ = false;
        steps.emplace_back(Disarm{Timer::askAgain});
    }
}

void KeysKeeper::dropNewKeyWait(Steps& steps, const std::string& why) {
    if (!newKeyWaiting_) {
        return;
    }
    newKeyWaiting_ = false;
    steps.emplace_back(Disarm{Timer::newKeyWait});
    steps.emplace_back(Say{ReceiverLogLevel::info, "No new pairing key was made: " + why});
}

void KeysKeeper::hold(Steps& steps, const KeysFinding& found) {
    const Lock lock = *found.lock;
    const bool told = held() && view_.lock == lock && (otherFound_ == found.otherFound) &&
                      view_.lockedCopies == found.lockedCopies;
    view_.approval = prompted_ ? Approval::stillRefused : Approval::needed;
    view_.lock = lock;
    view_.lockedCopies = found.lockedCopies;
    otherFound_ = found.otherFound;
    heldAnswerer_ = found.answerer;
    if (isLocked(lock)) {
        view_.problem.reset();
        if (!told) {
            std::string why = "the keyring is locked";
            if (!found.lockedCopies.empty()) {
                // The one that is locked, by name: the login keyring may be open.
                why = found.lockedCopies.size() == 1 ? "the keyring \"" + found.lockedCopies.front() + "\" is locked"
                                                     : "the keyrings " + quotedNames(found.lockedCopies) + " are locked";
                why += " and may hold newer keys of this computer's, or a newer list of trusted iPads, than the "
                       "open one";
            } else if (lock == Lock::noKeyring) {
                why = "the keyring has no collection to keep it in";
            }
            steps.emplace_back(Say{ReceiverLogLevel::warning, "Wi-Fi: the pairing key needs the owner's OK (" + why + ")."});
        }
    } else {
        view_.problem = found.why;
        if (!told) {
            steps.emplace_back(Say{ReceiverLogLevel::error, "Wi-Fi: " + found.why});
            if (!found.detail.empty()) {
                // Where the key is and what is wrong with it: no iPad is named.
                steps.emplace_back(Say{ReceiverLogLevel::error, "Wi-Fi: " + found.detail + ".", false});
            }
        }
    }
    // Nothing could keep a pairing now: the invitation ends with the hold.
    steps.emplace_back(EndPairing{});
}

KeysKeeper::Steps KeysKeeper::looked(base::Instant now, const KeysFinding& found) {
    Steps steps;
    const Look asked = looking_.value_or(nextLook());
    busy_ = false;
    looking_.reset();
    lastAnswerer_ = found.answerer;
    seen_ = found.state;
    if (found.state) {
        counted_ = found.state;
    }
    if (!watchAsked_) {
        // Followed from the first look on, whatever it found.
        watchAsked_ = true;
        steps.emplace_back(Watch{});
    }
    switch (found.kind) {
        case KeysFinding::Kind::ready: {
            stopAskingAgain(steps);
            view_.waitingForKeyring = false;
            const bool heldBefore = held();
            view_.approval.reset();
            view_.lock.reset();
            view_.problem.reset();
            view_.lockedCopies.clear();
            otherFound_.reset();
            prompted_ = false;
            const bool made = asked.kind == Look::Kind::newKey || asked.kind == Look::Kind::newKeyInFiles;
            const bool fromElsewhere = asked.kind == Look::Kind::useElsewhere;
            if (!made) {
                dropNewKeyWait(steps, "your keyring answers again with this computer's pairing key.");
            }
            if (inUse_ == found.identity && !made && asked.kind != Look::Kind::useFound && !fromElsewhere) {
                // The keyring that answers holds the identity in use: writes
                // go on there.
                if (heldBefore) {
                    steps.emplace_back(Say{ReceiverLogLevel::info,
                                           "Wi-Fi: your keyring holds this computer's "
                                           "pairing key again; pairing works again."});
                }
                if (found.reconciled) {
                    if (auto said = reconciledLine(*found.reconciled)) {
                        steps.emplace_back(Say{ReceiverLogLevel::warning, *said});
                    }
                }
            } else {
                inUse_ = found.identity;
                steps.emplace_back(Adopt{});
                steps.emplace_back(Say{ReceiverLogLevel::info,
                                       "This computer's link fingerprint: " + found.identity->shortText()});
                if (made) {
                    if (asked.kind == Look::Kind::newKeyInFiles) {
                        view_.keysInKeyFiles = true;
                    }
                    steps.emplace_back(
                        Say{ReceiverLogLevel::info, "Made a new pairing key; every iPad pairs again."});
                } else if (asked.kind == Look::Kind::useFound) {
                    steps.emplace_back(Say{ReceiverLogLevel::info,
                                           "Using the pairing key found, " + found.identity->shortText() +
                                               "; iPads paired with the key used before pair again."});
                } else if (fromElsewhere) {
                    steps.emplace_back(Say{ReceiverLogLevel::info,
                                           "Using the pairing key found in your keyring, " +
                                               found.identity->shortText() +
                                               "; iPads paired with it work again, and those paired with the "
                                               "key used before pair again."});
                    view_.keysInKeyFiles = false;
                }
            }
            if (found.inKeyFiles && keyringExpected_) {
                // Kept in the key files because no keyring could keep them:
                // said after a start as well as after the new key.
                view_.keysInKeyFiles = true;
            }
            if (found.source == morvit_quic::LinkIdentityStore::IdentitySource::recertified) {
                steps.emplace_back(
                    Say{ReceiverLogLevel::warning,
                        "Wi-Fi: this computer's pairing key was kept without a certificate of its own "
                        "(as when Vesk XT ends while making one, or its certificate is damaged); a new "
                        "certificate was made for the same key, so every iPad stays paired."});
            }
            steps.emplace_back(Flush{});
            steps.emplace_back(Follow{});
            // Kept in the key files on a session with a bus: the keyring may
            // hold the identity the iPads know, made before the key files
            // took the keys; it is looked at, never written.
            inKeyFiles_ = found.inKeyFiles;
            if (fromElsewhere || !found.inKeyFiles) {
                view_.foundElsewhere.reset();
            }
            if (found.inKeyFiles && looksElsewhere_) {
                steps.emplace_back(LookElsewhere{});
            }
            break;
        }
        case KeysFinding::Kind::late: {
            // A keyring answers on the bus but did not answer in time: not at
            // once a reason to hold the key back. A start waits for it and
            // asks again by itself; a running program goes on with the
            // identity it has. Only once it has kept everything waiting a
            // long while do the windows say it does not answer, offering a
            // new key; it is still asked again.
            if (found.answerer) {
                // A keyring owns the name, late as it is: what it holds is
                // looked at before anything is made anywhere.
                dropNewKeyWait(steps, "a keyring answers again, though late; the windows say what it holds.");
            }
            if (!lateSince_) {
                lateSince_ = now;
            }
            if (now - *lateSince_ >= latePatience) {
                KeysFinding away = found;
                away.lock = Lock::unreachable;
                away.why = "Link identity unavailable (" + found.why + ").";
                hold(steps, away);
                view_.waitingForKeyring = false;
            } else if (!inUse_ && !held()) {
                view_.waitingForKeyring = true;
            }
            askAgainLater(steps, found.why);
            steps.emplace_back(Follow{});
            break;
        }
        case KeysFinding::Kind::held: {
            view_.waitingForKeyring = false;
            if (*found.lock != Lock::unreachable) {
                stopAskingAgain(steps);
                dropNewKeyWait(steps, "a keyring answers again; the windows say what it holds.");
            }
            hold(steps, found);
            if (*found.lock == Lock::unreachable) {
                // Asked again by itself, beside the notices of a keyring that
                // takes the name.
                askAgainLater(steps, {});
            }
            steps.emplace_back(Follow{});
            break;
        }
        case KeysFinding::Kind::failed:
            if (found.local) {
                // Mended on this computer (space made, a folder made
                // writable), which no notice tells: asked again by itself.
                lateSince_.reset();
                askAgainLater(steps, {});
            } else {
                stopAskingAgain(steps);
            }
            view_.waitingForKeyring = false;
            dropNewKeyWait(steps, "the keys could not be read (" + found.why + ")");
            if (view_.problem != found.why || held()) {
                steps.emplace_back(Say{ReceiverLogLevel::error, "Wi-Fi: " + found.why});
                if (!found.detail.empty()) {
                    steps.emplace_back(Say{ReceiverLogLevel::error, "Wi-Fi: " + found.detail + "."});
                }
            }
            view_.problem = found.why;
            view_.approval.reset();
            view_.lock.reset();
            view_.lockedCopies.clear();
            otherFound_.reset();
            steps.emplace_back(Follow{});
            break;
        case KeysFinding::Kind::handsChanged:
            steps.emplace_back(
                Say{ReceiverLogLevel::info,
                    "No new pairing key was made: another keyring answers now; the windows say "
                    "what it holds."});
            again_ = true;
            break;
        case KeysFinding::Kind::unblocked:
            steps.emplace_back(
                Say{ReceiverLogLevel::info,
                    "No new pairing key was made: the keyring can keep the keys now; the windows say "
                    "what it holds."});
            again_ = true;
            break;
        case KeysFinding::Kind::noKeyFiles:
            steps.emplace_back(
                Say{ReceiverLogLevel::warning,
                    "Wi-Fi: the keyring cannot keep a new pairing key, and there are no key files "
                    "to keep it in (" +
                        found.why + ")."});
            steps.emplace_back(Follow{});
            break;
    }
    after(now, steps);
    return steps;
}

void KeysKeeper::after(base::Instant now, Steps& steps) {
    if (busy_) {
        return;
    }
    if (auto queued = std::exchange(queued_, std::nullopt); queued && queued->shown == otherFound_) {
        auto more = owner(now, queued->owner, queued->answered, queued->about);
        steps.insert(steps.end(), more.begin(), more.end());
        if (busy_) {
            return;
        }
    }
    if (again_) {
        busy_ = true;
        again_ = false;
        steps.emplace_back(CheckHands{});
    }
}

KeysKeeper::Steps KeysKeeper::handsSeen(base::Instant now, const std::optional<std::string>& answerer,
                                        const std::optional<platform::keystore::KeyStoreState>& state) {
    Steps steps;
    busy_ = false;
    // Another keyring answers, or none: the keys are looked at again. While
    // they are held back, any change of what the store says may have mended
    // it; while they are in use, a keyring that is now locked (or lost its
    // collection) holds writes back.
    const bool handsChanged = answerer != lastAnswerer_;
    const bool mayMend = held() && state != seen_;
    const bool nowBlocked = !held() && state && state->blocked;
    // A collection that holds items of ours was unlocked: what it holds may
    // be newer than the list in use, and is looked at before anything is
    // written.
    const bool unlocked = state && counted_ && state->lockedItems < counted_->lockedItems;
    if (state) {
        counted_ = state;
    }
    if (handsChanged || mayMend || nowBlocked || unlocked || again_) {
        look(steps, nextLook());
        return steps;
    }
    after(now, steps);
    return steps;
}

KeysKeeper::Steps KeysKeeper::askWhoAnswers(bool state) {
    Steps steps;
    if (busy_) {
        again_ = true;
        return steps;
    }
    busy_ = true;
    steps.emplace_back(CheckHands{state});
    return steps;
}

KeysKeeper::Steps KeysKeeper::noticed(base::Instant now) {
    (void)now;
    return askWhoAnswers(true);
}

KeysKeeper::Steps KeysKeeper::watching(base::Instant now) {
    (void)now;
    // A keyring that took the name between the first look and the watch's
    // subscription told nobody: one more look at who answers (the bus says;
    // the keyring itself is not asked).
    return askWhoAnswers(false);
}

KeysKeeper::Steps KeysKeeper::answererSeen(base::Instant now, const std::optional<std::string>& answerer) {
    Steps steps;
    busy_ = false;
    if (answerer != lastAnswerer_ || again_) {
        look(steps, nextLook());
        return steps;
    }
    after(now, steps);
    return steps;
}

KeysKeeper::Steps KeysKeeper::writeRefused(base::Instant now) {
    (void)now;
    Steps steps;
    if (busy_) {
        again_ = true;
        return steps;
    }
    look(steps, nextLook());
    return steps;
}

KeysKeeper::Steps KeysKeeper::timer(base::Instant now, Timer which) {
    Steps steps;
    if (which == Timer::askAgain) {
        askArmed_ = false;
        if (busy_) {
            again_ = true;
            return steps;
        }
        look(steps, nextLook());
        return steps;
    }
    if (!newKeyWaiting_) {
        return steps;
    }
    newKeyWaiting_ = false;
    if (view_.lock != Lock::unreachable) {
        // The question the click answered is no longer the one shown.
        steps.emplace_back(Disarm{Timer::newKeyWait});
        steps.emplace_back(Say{ReceiverLogLevel::info,
                               "No new pairing key was made: the keys are no longer held back by a keyring "
                               "that does not answer; the windows say what holds them now."});
        return steps;
    }
    if (busy_) {
        // A look under way may find a keyring: its finding comes first.
        newKeyWaiting_ = true;
        steps.emplace_back(Arm{Timer::newKeyWait, base::Duration::milliseconds(250)});
        return steps;
    }
    (void)now;
    look(steps, Look::of(Look::Kind::newKeyInFiles));
    return steps;
}

KeysKeeper::Steps KeysKeeper::retry(base::Instant now) {
    return owner(now, Owner::retry, std::nullopt);
}

KeysKeeper::Steps KeysKeeper::newKey(base::Instant now,
                                     std::optional<ReceiverStatus::KeychainLock> answered) {
    return owner(now, Owner::newKey, answered);
}

KeysKeeper::Steps KeysKeeper::useFound(base::Instant now) {
    return owner(now, Owner::useFound, std::nullopt);
}

KeysKeeper::Steps KeysKeeper::goOn(base::Instant now) {
    return owner(now, Owner::goOn, std::nullopt);
}

KeysKeeper::Steps KeysKeeper::elsewhereSeen(base::Instant now,
                                            const std::optional<morvit_link::PeerFingerprint>& found,
                                            const std::optional<std::string>& passedHex) {
    (void)now;
    Steps steps;
    const bool offered = inKeyFiles_ && found && found != inUse_ && (!passedHex || *passedHex != found->hex());
    if (!offered) {
        view_.foundElsewhere.reset();
        return steps;
    }
    view_.foundElsewhere = found;
    if (toldElsewhere_ != found) {
        toldElsewhere_ = found;
        steps.emplace_back(Say{ReceiverLogLevel::warning,
                               "Wi-Fi: your keyring holds another pairing key of this computer's, " +
                                   found->shortText() + ", which iPads paired before may know; the key in use" +
                                   (inUse_ ? ", " + inUse_->shortText() + "," : std::string()) +
                                   " is kept in Vesk XT's own key files, made while no keyring answered. Use "
                                   "the key found to keep those iPads, or keep this one."});
    }
    return steps;
}

KeysKeeper::Steps KeysKeeper::elsewhereNoticed(base::Instant now) {
    (void)now;
    Steps steps;
    if (inKeyFiles_ && looksElsewhere_) {
        steps.emplace_back(LookElsewhere{});
    }
    return steps;
}

KeysKeeper::Steps KeysKeeper::useElsewhere(base::Instant now) {
    (void)now;
    Steps steps;
    if (!view_.foundElsewhere || busy_ || held()) {
        return steps;
    }
    Look next = Look::of(Look::Kind::useElsewhere);
    next.shown = view_.foundElsewhere;
    look(steps, next);
    return steps;
}

KeysKeeper::Steps KeysKeeper::keepKeyInUse(base::Instant now) {
    (void)now;
    Steps steps;
    if (!view_.foundElsewhere) {
        return steps;
    }
    steps.emplace_back(NotePassed{*view_.foundElsewhere});
    steps.emplace_back(Say{ReceiverLogLevel::info, "Keeping the pairing key in use; the key found in your keyring, " +
                                                       view_.foundElsewhere->shortText() + ", is not offered again."});
    view_.foundElsewhere.reset();
    return steps;
}

KeysKeeper::Steps KeysKeeper::owner(base::Instant now, Owner which,
                                    std::optional<ReceiverStatus::KeychainLock> answered,
                                    std::optional<std::optional<std::string>> about) {
    (void)now;
    Steps steps;
    if (!held()) {
        return steps;
    }
    // A word for a question no longer shown is not taken for the one shown now.
    if (answered && answered != view_.lock) {
        return steps;
    }
    // Nor a new key for a row that offers none (a click it could not take).
    if (which == Owner::newKey && !ReceiverStatus::offersNewKey(*view_.lock, view_.lockedCopies)) {
        steps.emplace_back(Say{ReceiverLogLevel::info,
                               "No new pairing key was made: the question shown does not offer one."});
        return steps;
    }
    if (busy_) {
        queued_ = Queued{which, answered.value_or(*view_.lock), otherFound_, heldAnswerer_};
        return steps;
    }
    // The keyring the word was about: the one shown when it was given.
    const std::optional<std::string> keyring = about.value_or(heldAnswerer_);
    switch (which) {
        case Owner::retry:
            // One click, one prompt: the prompting pass runs once, then the keys are read.
            prompted_ = true;
            stopAskingAgain(steps);
            look(steps, Look::of(nextLook().kind, true));
            break;
        case Owner::goOn:
            // Only where locked copies of the list are what holds it back.
            if (!view_.lockedCopies.empty()) {
                stopAskingAgain(steps);
                Look next = nextLook();
                next.passLocked = true;
                look(steps, next);
            }
            break;
        case Owner::useFound:
            if ((view_.lock == Lock::keyringOtherKey || view_.lock == Lock::keyFilesOtherKey) &&
                otherFound_) {
                // The key shown with the question, and no other.
                look(steps, Look::usingFound(*otherFound_));
            }
            break;
        case Owner::newKey:
            switch (*view_.lock) {
                case Lock::keyringEmpty:
                case Lock::keyFilesEmpty:
                    // In the store that answered without the keys when the
                    // owner was asked, while it still does; nothing is deleted
                    // there but the identity in use.
                    look(steps, Look::newKeyFor(keyring));
                    break;
                case Lock::keyringKeyDamaged:
                case Lock::keyFilesKeyDamaged:
                    // The same, and the key that cannot be read goes with the
                    // identity in use: the owner's word was for it.
                    look(steps, Look::newKeyFor(keyring, true));
                    break;
                case Lock::unreachable:
                    // A keyring starting again is waited for: what it holds
                    // is looked at when it answers, and the new key goes to
                    // the key files, as the row says, only if none answers.
                    if (hasKeyFiles_ && !newKeyWaiting_) {
                        newKeyWaiting_ = true;
                        steps.emplace_back(Arm{Timer::newKeyWait, restartGrace});
                    }
                    break;
                case Lock::locked:
                case Lock::noKeyring:
                case Lock::noSessionBus:
                    // The keyring cannot take it: the key files keep it, as
                    // the row says; with none beside it, the keyring is the
                    // only place, and takes it only once it may.
                    look(steps, hasKeyFiles_
                                    ? Look::newKeyInFilesFor(keyring, *view_.lock != Lock::noSessionBus)
                                    : Look::newKeyFor(keyring));
                    break;
                case Lock::noStore:
                case Lock::noStoreKeyringAway:
                case Lock::keyringOtherKey:
                case Lock::keyFilesOtherKey:
                    // No new key is offered there (refused above).
                    break;
            }
            break;
    }
    return steps;
}

}  // namespace morvit_receiver
