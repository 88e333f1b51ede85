/*
 * Puts one trust gate, with its book, offer, ticket and allow state, behind a mutex and joins it
 * to the owner that stores the book. Calls that need only the gate take the mutex and forward.
 * Pairing, pinning and forgetting one peer take the owner's turn first and then go through
 * changeBook, which stores the new book with the mutex released before readers see it. An accepted
 * pairing also gets a claim, which settle or undo names later. Objects come from make or adopt,
 * which set the owner that the storing calls depend on.
 */
#include "MorvitQUIC/TrustAuthority.h"

#include <algorithm>

namespace morvit_quic {

using morvit_link::AllowDecision;
using morvit_link::AllowResult;
using morvit_link::PairingVerdict;
using morvit_link::PairResult;
using morvit_link::WiredPin;

std::string PairingOfferError::describe() const {
    // Whatever is not a Wire falls through to the random-source text, so a new kind of error needs
    // its own branch here.
    if (const auto* wire = std::get_if<Wire>(&value_)) {
        return "the pairing offer could not be made: " + wire->error.describe();
    }
    return "the secure random source failed; no pairing offer was made";
}

// Leaves the object half made: the book is empty and owner_ is not set until adopt has finished.
TrustAuthority::TrustAuthority(platform::crypto::RandomSource& random) : gate_(TrustBook{}), random_(random) {}

TrustStoreResult<std::shared_ptr<TrustAuthority>> TrustAuthority::make(
    std::shared_ptr<TrustBookStore> store, platform::crypto::RandomSource& random) {
    auto found = store->load();
    // A load that fails ends here with its error, so an unreadable book is never taken for an
    // empty one.
    if (!found) {
        return std::unexpected(found.error());
    }
    return adopt(std::move(store), std::move(*found), random);
}

TrustStoreResult<std::shared_ptr<TrustAuthority>> TrustAuthority::adopt(
    std::shared_ptr<TrustBookStore> store, StoredBook found, platform::crypto::RandomSource& random,
    bool passLocked, TrustListOwner::Source source) {
    auto authority = std::shared_ptr<TrustAuthority>(new TrustAuthority(random));
    // The owner is given the authority before owner_ is set, so nothing that runs inside start may
    // call a method that goes through owner_.
    auto started = TrustListOwner::start(std::move(store), std::move(found), *authority, passLocked, source);
    if (!started) {
        return std::unexpected(started.error());
    }
    authority->owner_ = std::move(started->first);
    // The mutex is taken only after start has returned. The book put in the gate is the one start
    // gives back as in force, which need not equal the one found in the store.
    const std::lock_guard lock(authority->mutex_);
    authority->gate_.replaceRecords(started->second.inForce);
    authority->takenOutAtStart_ = std::move(started->second.takenOut);
    authority->changedAtStart_ = std::move(started->second.changedSince);
    authority->mergedAtStart_ = std::move(started->second.merged);
    return authority;
}

// Returns a copy made while the mutex is held, so the caller can read it at leisure but will not
// see later changes.
TrustBook TrustAuthority::book() const {
    const std::lock_guard lock(mutex_);
    return gate_.book();
}

// Takes the mutex itself, so the caller must not hold it. changeBook calls this only after its
// locked block has ended.
void TrustAuthority::putInForce(const TrustBook& book) {
    const std::lock_guard lock(mutex_);
    gate_.replaceRecords(book);
}

// Being trusted means having a record in the book in force. A peer whose pairing is still being
// stored therefore does not count yet.
bool TrustAuthority::isTrusted(const PeerFingerprint& fingerprint) const {
    const std::lock_guard lock(mutex_);
    return gate_.book().record(fingerprint) != nullptr;
}

std::vector<morvit_link::TrustRecord> TrustAuthority::records() const {
    const std::lock_guard lock(mutex_);
    return gate_.book().records();
}

// Failures past the limit show as 0 attempts left rather than as a negative number.
PairingOfferDisplay TrustAuthority::displayOf(const morvit_link::PairingOffer& offer) {
    return PairingOfferDisplay{offer.code.text(), offer.invitation.qrText(), offer.expiresAt,
                               std::max(0, morvit_link::PairingOffer::maxFailures - offer.failures)};
}

std::optional<PairingOfferDisplay> TrustAuthority::offerDisplay(base::Instant now) {
    const std::lock_guard lock(mutex_);
    const auto offer = gate_.liveOffer(now);
    if (!offer) {
        return std::nullopt;
    }
    return displayOf(*offer);
}

std::optional<morvit_link::AllowDesk::Prompt> TrustAuthority::pendingAllow(base::Instant now) const {
    const std::lock_guard lock(mutex_);
    return gate_.pendingAllow(now);
}

morvit_link::PairingAvailability TrustAuthority::pairingAvailability(base::Instant now) const {
    const std::lock_guard lock(mutex_);
    return gate_.pairingAvailability(now);
}

bool TrustAuthority::mayPair(const PeerFingerprint& fingerprint, base::Instant now) const {
    const std::lock_guard lock(mutex_);
    return gate_.mayPair(fingerprint, now);
}

bool TrustAuthority::isOpenToNewcomers(base::Instant now) const {
    const std::lock_guard lock(mutex_);
    return gate_.isOpenToNewcomers(now);
}

morvit_link::TrustDecision TrustAuthority::decide(const PeerFingerprint& fingerprint,
                                                  std::optional<std::string_view> label, base::Instant now) {
    const std::lock_guard lock(mutex_);
    return gate_.decide(fingerprint, label, now);
}

WiredPin TrustAuthority::wiredPinOutcome(const PeerFingerprint& fingerprint, std::string_view label,
                                         bool refuseNameClash) const {
    const std::lock_guard lock(mutex_);
    return gate_.book().wiredPinOutcome(fingerprint, label, refuseNameClash);
}

bool TrustAuthority::hasLiveAllowIntent(base::Instant now) const {
    const std::lock_guard lock(mutex_);
    // The gate can still hold an intent whose time is over, so the expiry is compared here. The
    // end is exclusive: at exactly expiresAt the intent is no longer live.
    return gate_.allowIntent() && now < gate_.allowIntent()->expiresAt;
}

std::expected<PairingOfferDisplay, PairingOfferError> TrustAuthority::openPairingOffer(
    const PeerFingerprint& macFingerprint, std::string_view serviceName, base::Instant now) {
    // The secrets are drawn outside the lock; only the gate is touched under it.
    const auto number = LinkRandom::uint32(random_);
    const auto secret = LinkRandom::bytes(random_, 32);
    // Both draws must succeed. Each failure in this method returns before the gate is touched, so
    // an offer that is already open stays as it was.
    if (!number || !secret) {
        return std::unexpected(PairingOfferError::randomFailed());
    }
    auto offer = morvit_link::PairingOffer::create(macFingerprint, serviceName, *number, *secret, now);
    if (!offer) {
        return std::unexpected(PairingOfferError::wire(offer.error()));
    }
    // The display has to be made before the offer is moved into the gate below.
    const PairingOfferDisplay display = displayOf(*offer);
    const std::lock_guard lock(mutex_);
    gate_.setOffer(std::move(*offer));
    return display;
}

void TrustAuthority::withdrawOffer() {
    const std::lock_guard lock(mutex_);
    gate_.takeOffer();
}

void TrustAuthority::setOffer(morvit_link::PairingOffer offer) {
    const std::lock_guard lock(mutex_);
    gate_.setOffer(std::move(offer));
}

// Runs a change on the live gate and makes its book visible only once stored. The change returns
// true when its book is to be stored; false, or a book equal to the old one, ends in success with
// nothing stored. The caller's turn must cover the whole call, because the last step puts in a
// complete book and would overwrite a change made in between. Only the book is put back on
// failure: what the change did to the offer, ticket or intent stays, and the caller must restore
// it where that matters.
template <class Change>
TrustStoreResult<void> TrustAuthority::changeBook(const TrustListOwner::Turn& turn, Change change,
                                                  const PeerFingerprint* unsettling, bool* added) {
    TrustBook before;
    TrustBook changed;
    {
        const std::lock_guard lock(mutex_);
        before = gate_.book();
        // A change that returns false must have left the book alone, since this path neither
        // stores the book nor puts the old one back.
        if (!change(gate_) || gate_.book() == before) {
            return {};
        }
        // Readers keep the book stored last until the new one is stored.
        changed = gate_.book();
        gate_.replaceRecords(before);
    }
    // The mutex is free during the store, so readers are not held up by it. When it fails the gate
    // already has the old book, and there is nothing to undo here.
    if (auto saved = owner_->store(turn, before, changed, unsettling, added); !saved) {
        return saved;
    }
    putInForce(changed);
    return {};
}

// Lets the gate judge the proof, stores the new record and then makes a claim on it, all within
// one turn. A refusal passes through changeBook as a success with nothing stored and is returned
// as it is. If the store fails, the accepted verdict is replaced by a storage refusal and the
// error goes into change, which may be null.
PairingVerdict TrustAuthority::verifyPairing(const PeerFingerprint& fingerprint, std::string_view label,
                                             morvit_link::PairingMethod method,
                                             morvit_link::ByteView transcript, morvit_link::ByteView proof,
                                             base::Instant now, BookChange* change) {
    const auto turn = owner_->turn();
    // changeBook runs the change before any of its returns, so the verdict is set by the time it
    // comes back.
    std::optional<PairingVerdict> verdict;
    bool added = false;
    const auto saved = changeBook(
        turn,
        [&](morvit_link::TrustGate& gate) {
            verdict = gate.verifyPairing(fingerprint, label, method, transcript, proof, now);
            return verdict->is<PairingVerdict::Accepted>();
        },
        &fingerprint, &added);
    if (!saved) {
        if (change != nullptr) {
            change->storeError = saved.error();
        }
        return PairingVerdict::refused(PairResult::storageFailed());
    }
    if (verdict->is<PairingVerdict::Accepted>()) {
        // A claim is made even when the book did not change, as when the same record was already
        // there. The added flag then stays false, which tells the owner that this pairing brought
        // no new record.
        const auto claim = owner_->claim(turn, fingerprint, added);
        if (change != nullptr) {
            change->claim = claim;
        }
    }
    return std::move(*verdict);
}

// Works like verifyPairing, but for the user's answer to an allow prompt. A denial changes no book
// through the store and gets no claim; the gate's decision is returned unchanged.
AllowDecision TrustAuthority::decideAllow(const PeerFingerprint& fingerprint, bool allowed, base::Instant now,
                                          BookChange* change) {
    const auto turn = owner_->turn();
    std::optional<AllowDecision> decision;
    bool added = false;
    const auto saved = changeBook(
        turn,
        [&](morvit_link::TrustGate& gate) {
            decision = gate.decideAllow(fingerprint, allowed, now);
            return decision->as<AllowDecision::Allowed>() != nullptr;
        },
        &fingerprint, &added);
    if (!saved) {
        if (change != nullptr) {
            change->storeError = saved.error();
        }
        // The store is reached only after the change returned true, which means the decision is
        // Allowed. The token can therefore be read without a null test, and the refusal carries
        // the same token as the request it answers.
        return AllowDecision::refused(decision->as<AllowDecision::Allowed>()->token,
                                      AllowResult::storageFailed());
    }
    if (decision->as<AllowDecision::Allowed>() != nullptr) {
        const auto claim = owner_->claim(turn, fingerprint, added);
        if (change != nullptr) {
            change->claim = claim;
        }
    }
    return std::move(*decision);
}

TrustStoreResult<WiredPin> TrustAuthority::pinWired(const PeerFingerprint& fingerprint,
                                                    std::string_view label, bool refuseNameClash) {
    const auto turn = owner_->turn();
    std::optional<WiredPin> pin;
    // Noted unsettled while it is stored: a store that fails may have taken
    // it all the same, and the iPad hears that its pairing failed.
    if (auto saved = changeBook(
            turn,
            [&](morvit_link::TrustGate& gate) {
                pin = gate.pinWired(fingerprint, label, refuseNameClash);
                // Only a new pin is stored. An iPad that is already trusted, or a refused name,
                // returns false here and leaves the stored book as it is.
                return *pin == WiredPin::pinned();
            },
            &fingerprint);
        !saved) {
        return std::unexpected(saved.error());
    }
    if (pin->is<WiredPin::Pinned>() || pin->is<WiredPin::AlreadyTrusted>()) {
        // The owner's pin takes over any pairing of the same iPad still
        // waiting for its answer: its record stands.
        owner_->dropClaims(turn, fingerprint, true);
    }
    // Outcomes other than a stored pin are also returned as values; the error side of the result
    // is kept for a failed store.
    return std::move(*pin);
}

TrustStoreResult<void> TrustAuthority::forget(const PeerFingerprint& fingerprint) {
    const auto turn = owner_->turn();
    // Claims are dropped before the record goes and stay dropped even if the store then fails. The
    // flag is false here, unlike in pinWired, because the record is not meant to stand.
    owner_->dropClaims(turn, fingerprint, false);
    return changeBook(turn, [&](morvit_link::TrustGate& gate) { return gate.forget(fingerprint); });
}

// Does not use changeBook, which would skip the store when the book in force is already empty. If
// startOver fails, the gate keeps its book, offer, ticket and intent.
TrustStoreResult<void> TrustAuthority::forgetAll() {
    const auto turn = owner_->turn();
    // The empty book is stored first, with the readers' lock released; only
    // then does the book empty and the offer, ticket and intent go.
    if (auto saved = owner_->startOver(turn); !saved) {
        return saved;
    }
    const std::lock_guard lock(mutex_);
    gate_.forgetAll();
    return {};
}

// Takes neither a turn nor the mutex here. The mutex must stay free on calls into the owner,
// because putInForce takes it when a book is handed back.
TrustStoreResult<void> TrustAuthority::undo(const PeerFingerprint& fingerprint, std::uint64_t claim) {
    return owner_->undo(fingerprint, claim);
}

bool TrustAuthority::settle(const PeerFingerprint& fingerprint, std::uint64_t claim) {
    return owner_->settle(fingerprint, claim);
}

std::expected<void, std::string> TrustAuthority::writeNote() {
    return owner_->writeNote();
}

void TrustAuthority::keepNote() {
    owner_->keepNote();
}

TrustStoreResult<void> TrustAuthority::flush() {
    return owner_->flush();
}

// A failed read is passed on as it is, so the owner, not this method, decides what an error in
// found means.
TrustStoreResult<Reconciliation> TrustAuthority::reconcile(const TrustStoreResult<StoredBook>& found,
                                                          bool passLocked) {
    return owner_->reconcile(found, passLocked);
}

std::uint64_t TrustAuthority::stamp() const {
    return owner_->stamp();
}

std::vector<PeerFingerprint> TrustAuthority::unsettled() const {
    return owner_->unsettled();
}

void TrustAuthority::setWarnings(std::function<void(std::string)> warn) {
    owner_->setWarnings(std::move(warn));
}

// The queue is handed on as a plain pointer and no ownership is taken here, so the caller has to
// keep it alive while it is in use.
void TrustAuthority::setNoteQueue(platform::executor::Executor* queue) {
    owner_->setNoteQueue(queue);
}

void TrustAuthority::setFlushWanted(std::function<void()> wanted) {
    owner_->setFlushWanted(std::move(wanted));
}

// This and the next two answer from values that adopt filled in. No method here changes them
// afterwards, so they describe the start and not the present state.
std::vector<PeerFingerprint> TrustAuthority::takenOutAtStart() const {
    const std::lock_guard lock(mutex_);
    return takenOutAtStart_;
}

std::optional<ListChanges> TrustAuthority::changedAtStart() const {
    const std::lock_guard lock(mutex_);
    return changedAtStart_;
}

std::optional<Reconciliation> TrustAuthority::mergedAtStart() const {
    const std::lock_guard lock(mutex_);
    return mergedAtStart_;
}

std::optional<std::uint64_t> TrustAuthority::setAllowListening(bool on) {
    const std::lock_guard lock(mutex_);
    return gate_.setAllowListening(on);
}

// The gate tests and records the claim under one hold of the mutex, so two connections that ask at
// the same moment are handled one after the other.
std::optional<AllowResult> TrustAuthority::claimAllow(std::uint64_t token, const PeerFingerprint& fingerprint,
                                                      std::string_view label, base::Instant now) {
    const std::lock_guard lock(mutex_);
    return gate_.claimAllow(token, fingerprint, label, now);
}

bool TrustAuthority::attachAllowCode(std::uint64_t token, morvit_link::AllowCode code, base::Instant now) {
    const std::lock_guard lock(mutex_);
    return gate_.attachAllowCode(token, code, now);
}

void TrustAuthority::withdrawAllow(std::uint64_t token, base::Instant now) {
    const std::lock_guard lock(mutex_);
    gate_.withdrawAllow(token, now);
}

// No timer is set here; the caller has to call this with the current time for an overdue request
// to be noticed and reported.
std::optional<std::uint64_t> TrustAuthority::expireAllow(base::Instant now) {
    const std::lock_guard lock(mutex_);
    return gate_.expireAllow(now);
}

std::optional<morvit_link::PairingTicket> TrustAuthority::ticket() const {
    const std::lock_guard lock(mutex_);
    return gate_.ticket();
}

void TrustAuthority::setTicket(morvit_link::PairingTicket ticket) {
    const std::lock_guard lock(mutex_);
    gate_.setTicket(std::move(ticket));
}

void TrustAuthority::clearTicket() {
    const std::lock_guard lock(mutex_);
    gate_.takeTicket();
}

// Leaves the ticket in the gate, because completePairing still needs it when the other side's
// confirmation arrives.
std::optional<platform::crypto::Digest> TrustAuthority::pairingProof(morvit_link::ByteView transcript,
                                                                     const PeerFingerprint& macFingerprint,
                                                                     base::Instant now) const {
    const std::lock_guard lock(mutex_);
    return gate_.pairingProof(transcript, macFingerprint, now);
}

morvit_link::PairingCompletion TrustAuthority::completePairing(const PeerFingerprint& macFingerprint,
                                                               morvit_link::ByteView transcript,
                                                               morvit_link::ByteView confirmation,
                                                               base::Instant now) {
    const auto turn = owner_->turn();
    std::optional<morvit_link::PairingTicket> savedTicket;
    std::optional<morvit_link::PairingCompletion> completion;
    const auto stored = changeBook(turn, [&](morvit_link::TrustGate& gate) {
        // Copied before the gate runs, since completing the pairing may use the ticket up and
        // changeBook restores only the book.
        savedTicket = gate.ticket();
        completion = gate.completePairing(macFingerprint, transcript, confirmation, now);
        // For any other outcome nothing is stored, and whatever the gate did to the ticket stands.
        return completion->is<morvit_link::PairingCompletion::Paired>();
    });
    if (!stored) {
        const std::lock_guard lock(mutex_);
        // Putting the ticket back lets the pairing be tried again after a failed store. The mutex
        // can be taken here because changeBook has released it.
        if (savedTicket) {
            gate_.setTicket(std::move(*savedTicket));
        }
        return morvit_link::PairingCompletion::storageFailed();
    }
    return std::move(*completion);
}

// Follows the same course as completePairing, with the allow intent in place of the ticket: copy
// it, let the gate check the confirmation, store, and restore on failure.
morvit_link::PairingCompletion TrustAuthority::completeAllow(
    const PeerFingerprint& macFingerprint, std::string_view label, morvit_link::ByteView transcript,
    morvit_link::ByteView binding, morvit_link::ByteView confirmation, base::Instant now) {
    const auto turn = owner_->turn();
    std::optional<morvit_link::AllowIntent> savedIntent;
    std::optional<morvit_link::PairingCompletion> completion;
    const auto stored = changeBook(turn, [&](morvit_link::TrustGate& gate) {
        savedIntent = gate.allowIntent();
        completion = gate.completeAllow(macFingerprint, label, transcript, binding, confirmation, now);
        return completion->is<morvit_link::PairingCompletion::Paired>();
    });
    if (!stored) {
        const std::lock_guard lock(mutex_);
        if (savedIntent) {
            // The old expiry is put back, not a new one, so a failed store does not lengthen the
            // intent. If 20 s were left and the store took 5 s to fail, 15 s remain.
            gate_.setAllowIntent(savedIntent->expiresAt);
        }
        return morvit_link::PairingCompletion::storageFailed();
    }
    return std::move(*completion);
}

void TrustAuthority::setAllowIntent(base::Instant now) {
    const std::lock_guard lock(mutex_);
    // Only the expiry that make works out from now reaches the gate, which is why completeAllow
    // can restore an intent from expiresAt alone.
    gate_.setAllowIntent(morvit_link::AllowIntent::make(now).expiresAt);
}

void TrustAuthority::clearAllowIntent() {
    const std::lock_guard lock(mutex_);
    gate_.clearAllowIntent();
}

}  // namespace morvit_quic
