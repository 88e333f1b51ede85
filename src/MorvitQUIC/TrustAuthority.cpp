#include "MorvitQUIC/TrustAuthority.h"

#include <algorithm>

namespace morvit_quic {

using morvit_link::AllowDecision;
using morvit_link::AllowResult;
using morvit_link::PairingVerdict;
using morvit_link::PairResult;
using morvit_link::WiredPin;

std::string PairingOfferError::describe() const {
    if (const auto* wire = std::get_if<Wire>(&value_)) {
        return "the pairing offer could not be made: " + wire->error.describe();
    }
    return "the secure random source failed; no pairing offer was made";
}

TrustAuthority::TrustAuthority(TrustBook book, std::shared_ptr<TrustBookStore> store,
                               platform::crypto::RandomSource& random)
    : gate_(std::move(book)), store_(std::move(store)), random_(random) {}

TrustStoreResult<std::shared_ptr<TrustAuthority>> TrustAuthority::make(
    std::shared_ptr<TrustBookStore> store, platform::crypto::RandomSource& random) {
    auto found = store->load();
    if (!found) {
        return std::unexpected(found.error());
    }
    return adopt(std::move(store), std::move(*found), random);
}

namespace {

// Whether the book holds a record of the iPad, confirmed or not.
bool holds(const TrustBook& book, const PeerFingerprint& fingerprint) {
    return std::ranges::any_of(book.records(), [&](const morvit_link::TrustRecord& each) {
        return each.fingerprint() == fingerprint;
    });
}

// The book without the records noted unsettled: what may be trusted of it.
TrustBook without(TrustBook book, const std::vector<PeerFingerprint>& unsettled) {
    for (const auto& fingerprint : unsettled) {
        (void)book.remove(fingerprint);
    }
    return book;
}

}  // namespace

TrustStoreResult<std::shared_ptr<TrustAuthority>> TrustAuthority::adopt(std::shared_ptr<TrustBookStore> store,
                                                                       StoredBook found,
                                                                       platform::crypto::RandomSource& random) {
    const BookNote noted = store->note();
    // A copy stamped lower than the list stored last is an older copy (a
    // restored keyring, another daemon on an old folder): taking it would
    // lose what was stored since, and writing it would bury the newer one.
    if (noted.stamp && found.stamp < *noted.stamp) {
        return std::unexpected(TrustStoreError::olderCopy(found.stamp, *noted.stamp));
    }
    // A record noted unsettled was stored for an iPad that may never have
    // heard it was paired (the program ended first): it is out of the book
    // before anything is trusted, and its store follows at the next flush.
    TrustBook loaded = std::move(found.book).value_or(TrustBook{});
    std::vector<PeerFingerprint> takenOut;
    for (const auto& fingerprint : noted.unsettled) {
        if (loaded.remove(fingerprint)) {
            takenOut.push_back(fingerprint);
        }
    }
    auto authority =
        std::shared_ptr<TrustAuthority>(new TrustAuthority(std::move(loaded), std::move(store), random));
    {
        const std::lock_guard writing(authority->writeMutex_);
        authority->lastTried_ = found.stamp;
        const std::lock_guard noting(authority->noteMutex_);
        authority->stamp_ = found.stamp;
        // Those the stored book does not hold are settled at once.
        authority->unsettled_ = takenOut;
        authority->noteBehind_ = takenOut != noted.unsettled || noted.stamp != found.stamp;
    }
    {
        const std::lock_guard lock(authority->mutex_);
        authority->takenOutAtStart_ = std::move(takenOut);
    }
    (void)authority->writeNote();
    return authority;
}

TrustStoreResult<std::shared_ptr<TrustAuthority>> TrustAuthority::makeErasing(
    std::shared_ptr<TrustBookStore> store, platform::crypto::RandomSource& random) {
    if (auto erased = store->erase(); !erased) {
        return std::unexpected(erased.error());
    }
    return make(std::move(store), random);
}

bool TrustAuthority::isTrusted(const PeerFingerprint& fingerprint) const {
    const std::lock_guard lock(mutex_);
    return gate_.book().record(fingerprint) != nullptr;
}

std::vector<morvit_link::TrustRecord> TrustAuthority::records() const {
    const std::lock_guard lock(mutex_);
    return gate_.book().records();
}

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
    return gate_.allowIntent() && now < gate_.allowIntent()->expiresAt;
}

std::expected<PairingOfferDisplay, PairingOfferError> TrustAuthority::openPairingOffer(
    const PeerFingerprint& macFingerprint, std::string_view serviceName, base::Instant now) {
    // The secrets are drawn outside the lock; only the gate is touched under it.
    const auto number = LinkRandom::uint32(random_);
    const auto secret = LinkRandom::bytes(random_, 32);
    if (!number || !secret) {
        return std::unexpected(PairingOfferError::randomFailed());
    }
    auto offer = morvit_link::PairingOffer::create(macFingerprint, serviceName, *number, *secret, now);
    if (!offer) {
        return std::unexpected(PairingOfferError::wire(offer.error()));
    }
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

TrustStoreResult<void> TrustAuthority::storeBook(const TrustBook& book) {
    std::uint64_t stamp = 0;
    {
        const std::lock_guard noting(noteMutex_);
        stamp = std::max(stamp_, lastTried_) + 1;
    }
    lastTried_ = stamp;
    if (auto saved = store_->save(book, stamp); !saved) {
        return saved;
    }
    const std::lock_guard noting(noteMutex_);
    stamp_ = stamp;
    noteBehind_ = true;
    return {};
}

BookNote TrustAuthority::noteNow() const {
    return BookNote{stamp_, unsettled_};
}

template <class Change>
TrustStoreResult<void> TrustAuthority::changeBook(Change change, const PeerFingerprint* unsettling,
                                                  bool* added) {
    TrustBook changed;
    bool adds = false;
    {
        const std::lock_guard lock(mutex_);
        const TrustBook before = gate_.book();
        if (!change(gate_) || gate_.book() == before) {
            return {};
        }
        // Readers keep the book stored last until the new one is stored.
        changed = gate_.book();
        gate_.replaceRecords(before);
        adds = unsettling != nullptr && before.record(*unsettling) == nullptr &&
               changed.record(*unsettling) != nullptr;
    }
    // Noted before the store is asked: a program that ends while the store
    // works leaves the note for the next start. A record that cannot be
    // noted so is not stored at all.
    if (adds) {
        bool newly = false;
        {
            const std::lock_guard noting(noteMutex_);
            if (std::ranges::find(unsettled_, *unsettling) == unsettled_.end()) {
                unsettled_.push_back(*unsettling);
                noteBehind_ = true;
                newly = true;
            }
        }
        if (newly) {
            if (auto noted = writeNote(); !noted) {
                const std::lock_guard noting(noteMutex_);
                std::erase(unsettled_, *unsettling);
                return std::unexpected(TrustStoreError::noteFailed(noted.error()));
            }
        }
    }
    // A store that fails may have taken the book all the same (a keyring that
    // did not answer in time): a record it adds stays noted unsettled, out of
    // the list in use, until a store without it is confirmed.
    if (auto saved = storeBook(changed); !saved) {
        return saved;
    }
    {
        const std::lock_guard lock(mutex_);
        gate_.replaceRecords(changed);
    }
    stored(changed);
    if (added != nullptr) {
        *added = adds;
    }
    return {};
}

void TrustAuthority::claimFor(const PeerFingerprint& fingerprint, bool added, BookChange* change) {
    claims_[fingerprint] = ++lastClaim_;
    // A record still unsettled from an earlier change is this one's to
    // settle or undo now: its iPad is the one that hears this answer.
    if (change != nullptr && (added || std::ranges::find(unsettled_, fingerprint) != unsettled_.end())) {
        change->claim = lastClaim_;
    }
}

void TrustAuthority::stored(const TrustBook& book) {
    {
        const std::lock_guard noting(noteMutex_);
        std::erase_if(unsettled_, [&](const PeerFingerprint& each) { return !holds(book, each); });
    }
    keepNote();
}

void TrustAuthority::keepNote() {
    if (auto noted = writeNote(); !noted) {
        warn("Could not note beside the keys which iPads heard they are paired (" + noted.error() +
             "); should Vesk XT end before the note is written, iPads paired since may have to pair again "
             "at the next start.");
    }
}

void TrustAuthority::setWarnings(std::function<void(std::string)> warn) {
    const std::lock_guard noting(noteMutex_);
    warn_ = std::move(warn);
}

void TrustAuthority::warn(const std::string& text) {
    std::function<void(std::string)> told;
    {
        const std::lock_guard noting(noteMutex_);
        told = warn_;
    }
    if (told) {
        told(text);
    }
}

std::expected<void, std::string> TrustAuthority::writeNote() {
    const std::lock_guard writing(noteFileMutex_);
    BookNote note;
    {
        const std::lock_guard noting(noteMutex_);
        if (!noteBehind_) {
            return {};
        }
        note = noteNow();
    }
    auto written = store_->writeNote(note);
    const std::lock_guard noting(noteMutex_);
    // Written as it stood: behind still when something changed meanwhile.
    if (written && noteNow() == note) {
        noteBehind_ = false;
    }
    return written;
}

std::uint64_t TrustAuthority::stamp() const {
    const std::lock_guard noting(noteMutex_);
    return stamp_;
}

std::vector<PeerFingerprint> TrustAuthority::unsettled() const {
    const std::lock_guard noting(noteMutex_);
    return unsettled_;
}

PairingVerdict TrustAuthority::verifyPairing(const PeerFingerprint& fingerprint, std::string_view label,
                                             morvit_link::PairingMethod method,
                                             morvit_link::ByteView transcript, morvit_link::ByteView proof,
                                             base::Instant now, BookChange* change) {
    const std::lock_guard writing(writeMutex_);
    std::optional<PairingVerdict> verdict;
    bool added = false;
    const auto saved = changeBook(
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
        const std::lock_guard noting(noteMutex_);
        claimFor(fingerprint, added, change);
    }
    return std::move(*verdict);
}

std::optional<std::uint64_t> TrustAuthority::setAllowListening(bool on) {
    const std::lock_guard lock(mutex_);
    return gate_.setAllowListening(on);
}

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

std::optional<std::uint64_t> TrustAuthority::expireAllow(base::Instant now) {
    const std::lock_guard lock(mutex_);
    return gate_.expireAllow(now);
}

AllowDecision TrustAuthority::decideAllow(const PeerFingerprint& fingerprint, bool allowed, base::Instant now,
                                          BookChange* change) {
    const std::lock_guard writing(writeMutex_);
    std::optional<AllowDecision> decision;
    bool added = false;
    const auto saved = changeBook(
        [&](morvit_link::TrustGate& gate) {
            decision = gate.decideAllow(fingerprint, allowed, now);
            return decision->as<AllowDecision::Allowed>() != nullptr;
        },
        &fingerprint, &added);
    if (!saved) {
        if (change != nullptr) {
            change->storeError = saved.error();
        }
        return AllowDecision::refused(decision->as<AllowDecision::Allowed>()->token,
                                      AllowResult::storageFailed());
    }
    if (decision->as<AllowDecision::Allowed>() != nullptr) {
        const std::lock_guard noting(noteMutex_);
        claimFor(fingerprint, added, change);
    }
    return std::move(*decision);
}

TrustStoreResult<WiredPin> TrustAuthority::pinWired(const PeerFingerprint& fingerprint,
                                                    std::string_view label, bool refuseNameClash) {
    const std::lock_guard writing(writeMutex_);
    std::optional<WiredPin> pin;
    // Noted unsettled while it is stored: a store that fails may have taken
    // it all the same, and the iPad hears that its pairing failed.
    if (auto saved = changeBook(
            [&](morvit_link::TrustGate& gate) {
                pin = gate.pinWired(fingerprint, label, refuseNameClash);
                return *pin == WiredPin::pinned();
            },
            &fingerprint);
        !saved) {
        return std::unexpected(saved.error());
    }
    if (pin->is<WiredPin::Pinned>() || pin->is<WiredPin::AlreadyTrusted>()) {
        // The owner's pin takes over any pairing of the same iPad still
        // waiting for its answer: its record stands.
        {
            const std::lock_guard noting(noteMutex_);
            claims_.erase(fingerprint);
            if (std::erase(unsettled_, fingerprint) > 0) {
                noteBehind_ = true;
            }
        }
        if (auto noted = writeNote(); !noted) {
            warn("Could not note beside the keys that the cable pairing of " + fingerprint.shortText() +
                 " is kept (" + noted.error() + "); should Vesk XT end before the note is written, that "
                 "iPad pairs again at the next start.");
        }
    }
    return std::move(*pin);
}

TrustStoreResult<void> TrustAuthority::forget(const PeerFingerprint& fingerprint) {
    const std::lock_guard writing(writeMutex_);
    {
        const std::lock_guard noting(noteMutex_);
        claims_.erase(fingerprint);
    }
    return changeBook([&](morvit_link::TrustGate& gate) { return gate.forget(fingerprint); });
}

TrustStoreResult<void> TrustAuthority::forgetAll() {
    const std::lock_guard writing(writeMutex_);
    // The empty book is stored first, with the readers' lock released; only
    // then does the book empty and the offer, ticket and intent go.
    if (auto saved = storeBook(TrustBook{}); !saved) {
        return saved;
    }
    {
        const std::lock_guard noting(noteMutex_);
        claims_.clear();
        unsettled_.clear();
    }
    {
        const std::lock_guard lock(mutex_);
        gate_.forgetAll();
    }
    keepNote();
    return {};
}

TrustStoreResult<void> TrustAuthority::undo(const PeerFingerprint& fingerprint, std::uint64_t claim) {
    const std::lock_guard writing(writeMutex_);
    {
        const std::lock_guard noting(noteMutex_);
        const auto claimed = claims_.find(fingerprint);
        if (claimed == claims_.end() || claimed->second != claim) {
            // A later pairing, allow, pin or forget of the same iPad decided,
            // or the iPad was told.
            return {};
        }
        claims_.erase(claimed);
    }
    TrustBook left;
    {
        // Out of the book in memory at once: the iPad was not told it is
        // paired, so it is not trusted, whatever the store says.
        const std::lock_guard lock(mutex_);
        (void)gate_.forget(fingerprint);
        left = gate_.book();
    }
    // A store that refuses it keeps the record noted unsettled (noted when it
    // was added), and flush stores the book without it later.
    if (auto saved = storeBook(left); !saved) {
        return saved;
    }
    stored(left);
    return {};
}

bool TrustAuthority::settle(const PeerFingerprint& fingerprint, std::uint64_t claim) {
    const std::lock_guard noting(noteMutex_);
    const auto claimed = claims_.find(fingerprint);
    if (claimed == claims_.end() || claimed->second != claim) {
        return false;
    }
    claims_.erase(claimed);
    if (std::erase(unsettled_, fingerprint) > 0) {
        noteBehind_ = true;
    }
    return noteBehind_;
}

TrustStoreResult<void> TrustAuthority::flush() {
    const std::lock_guard writing(writeMutex_);
    keepNote();
    const TrustBook current = book();
    bool outOfList = false;
    {
        const std::lock_guard noting(noteMutex_);
        outOfList = std::ranges::any_of(unsettled_,
                                        [&](const PeerFingerprint& each) { return !holds(current, each); });
    }
    if (!outOfList) {
        return {};
    }
    if (auto saved = storeBook(current); !saved) {
        return saved;
    }
    stored(current);
    return {};
}

TrustStoreResult<Reconciled> TrustAuthority::reconcile(const TrustStoreResult<StoredBook>& found) {
    const std::lock_guard writing(writeMutex_);
    const TrustBook current = book();
    std::uint64_t mine = 0;
    std::vector<PeerFingerprint> unsettled;
    {
        const std::lock_guard noting(noteMutex_);
        mine = stamp_;
        unsettled = unsettled_;
    }
    Reconciled seen = Reconciled::same;
    if (!found) {
        const auto damaged = found.error().damagedStamp();
        if (!damaged) {
            return std::unexpected(found.error());
        }
        // A damaged copy is mended with the list in use, stored above it.
        lastTried_ = std::max(lastTried_, *damaged);
        seen = Reconciled::damaged;
    } else if (found->stamp > mine) {
        // Stored after the list in force (by another run, or by a write this
        // run was told had failed): it is the list in force now, less the
        // records whose iPad never heard it was paired.
        TrustBook taken = without(found->book.value_or(TrustBook{}), unsettled);
        {
            const std::lock_guard lock(mutex_);
            gate_.replaceRecords(taken);
        }
        lastTried_ = std::max(lastTried_, found->stamp);
        {
            const std::lock_guard noting(noteMutex_);
            stamp_ = found->stamp;
            noteBehind_ = true;
        }
        if (taken != found->book.value_or(TrustBook{})) {
            if (auto saved = storeBook(taken); !saved) {
                return std::unexpected(saved.error());
            }
        }
        stored(taken);
        return Reconciled::newerList;
    } else {
        // No list is an empty one never stored: the same as an empty list in
        // force that was never stored either.
        const TrustBook held = found->book.value_or(TrustBook{});
        if (found->stamp == mine && without(held, unsettled) == current) {
            if (held == current) {
                return Reconciled::same;
            }
            // Only records left out of the list in memory: stored without them.
        } else if (!found->book) {
            seen = Reconciled::noList;
        } else if (found->stamp < mine) {
            seen = Reconciled::olderCopy;
        } else {
            seen = Reconciled::otherList;
        }
    }
    // The list in force goes there, above every stamp tried before: over an
    // older, missing, damaged or other copy, or without records left out of
    // it in memory only.
    if (auto saved = storeBook(current); !saved) {
        return std::unexpected(saved.error());
    }
    stored(current);
    return seen;
}

std::vector<PeerFingerprint> TrustAuthority::takenOutAtStart() const {
    const std::lock_guard lock(mutex_);
    return takenOutAtStart_;
}

TrustBook TrustAuthority::book() const {
    const std::lock_guard lock(mutex_);
    return gate_.book();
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
    const std::lock_guard writing(writeMutex_);
    std::optional<morvit_link::PairingTicket> savedTicket;
    std::optional<morvit_link::PairingCompletion> completion;
    const auto stored = changeBook([&](morvit_link::TrustGate& gate) {
        savedTicket = gate.ticket();
        completion = gate.completePairing(macFingerprint, transcript, confirmation, now);
        return completion->is<morvit_link::PairingCompletion::Paired>();
    });
    if (!stored) {
        const std::lock_guard lock(mutex_);
        if (savedTicket) {
            gate_.setTicket(std::move(*savedTicket));
        }
        return morvit_link::PairingCompletion::storageFailed();
    }
    return std::move(*completion);
}

morvit_link::PairingCompletion TrustAuthority::completeAllow(
    const PeerFingerprint& macFingerprint, std::string_view label, morvit_link::ByteView transcript,
    morvit_link::ByteView binding, morvit_link::ByteView confirmation, base::Instant now) {
    const std::lock_guard writing(writeMutex_);
    std::optional<morvit_link::AllowIntent> savedIntent;
    std::optional<morvit_link::PairingCompletion> completion;
    const auto stored = changeBook([&](morvit_link::TrustGate& gate) {
        savedIntent = gate.allowIntent();
        completion = gate.completeAllow(macFingerprint, label, transcript, binding, confirmation, now);
        return completion->is<morvit_link::PairingCompletion::Paired>();
    });
    if (!stored) {
        const std::lock_guard lock(mutex_);
        if (savedIntent) {
            gate_.setAllowIntent(savedIntent->expiresAt);
        }
        return morvit_link::PairingCompletion::storageFailed();
    }
    return std::move(*completion);
}

void TrustAuthority::setAllowIntent(base::Instant now) {
    const std::lock_guard lock(mutex_);
    gate_.setAllowIntent(morvit_link::AllowIntent::make(now).expiresAt);
}

void TrustAuthority::clearAllowIntent() {
    const std::lock_guard lock(mutex_);
    gate_.clearAllowIntent();
}

}  // namespace morvit_quic
