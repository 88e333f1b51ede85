/*
 * Sorts a connecting peer into trusted, pairing or rejected, and carries a pairing through to a
 * confirmed record in the book. The offer, ticket and allow intent are temporary permissions that
 * end at their expiresAt, so the caller passes in the current time. A completed code or QR pairing
 * uses up its offer or ticket, while a full book leaves them in place. The const checks only look;
 * decide, liveOffer and the pairing steps can also count failures or drop state.
 */
#include "MorvitLink/TrustGate.h"

#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/LinkText.h"
#include "MorvitLink/PairingKey.h"

namespace morvit_link {

namespace {

TrustOrigin originOf(PairingMethod method) {
    return method == PairingMethod::qr ? TrustOrigin::qr : TrustOrigin::code;
}

// The QR invitation and the typed code hold separate secrets, so the key must come from the one
// the peer says it used. A proof made with the other secret fails.
PairingKey keyOf(const PairingOffer& offer, PairingMethod method) {
    if (method == PairingMethod::qr) {
        return PairingKey::derive(method, offer.invitation.secret());
    }
    return PairingKey::derive(method, offer.code.secretBytes());
}

}  // namespace

// The expiry instant itself is already too late, because the comparison is strict.
bool TrustGate::isOfferLive(base::Instant now) const {
    return offer_ && now < offer_->expiresAt && offer_->failures < PairingOffer::maxFailures;
}

// Live means strictly before expiry and below maxMismatches; decide drops the ticket when the
// count reaches that limit.
bool TrustGate::isTicketLive(base::Instant now) const {
    return ticket_ && now < ticket_->expiresAt && ticket_->mismatches <= PairingTicket::maxMismatches - 1;
}

bool TrustGate::ticketNames(const PeerFingerprint& macFingerprint, base::Instant now) const {
    return isTicketLive(now) && ticket_->source.matches(macFingerprint);
}

// Empty only when there is no ticket. Callers dereference the result unchecked because they call
// ticketNames first, which is false without a ticket. A source that is not an invitation must hold
// a PairingCode, or std::get throws.
std::optional<PairingKey> TrustGate::ticketKey() const {
    if (!ticket_) {
        return std::nullopt;
    }
    if (const auto* invitation = std::get_if<PairingInvitation>(&ticket_->source.value())) {
        return PairingKey::derive(PairingMethod::qr, invitation->secret());
    }
    return PairingKey::derive(PairingMethod::code,
                              std::get<PairingCode>(ticket_->source.value()).secretBytes());
}

// Unlike isOfferLive, this clears a dead offer as it looks. The caller gets a copy, so changes to
// it do not reach the gate.
std::optional<PairingOffer> TrustGate::liveOffer(base::Instant now) {
    if (!offer_) {
        return std::nullopt;
    }
    if (!isOfferLive(now)) {
        offer_.reset();
        return std::nullopt;
    }
    return offer_;
}

// The order of the tests matters. A peer named by the live ticket goes to pairing even if the book
// already trusts it, so the ticket can be completed. A trusted peer is accepted before mismatches
// are counted, and so never uses up the ticket.
TrustDecision TrustGate::decide(const PeerFingerprint& fingerprint, std::optional<std::string_view> label,
                                base::Instant now) {
    if (ticketNames(fingerprint, now)) {
        return TrustDecision::pairing(fingerprint);
    }
    if (const auto* record = book_.record(fingerprint)) {
        return TrustDecision::trusted(*record);
    }
    if (isTicketLive(now)) {
        // Counted per call, so asking twice about one connection costs two mismatches. At the
        // limit the ticket goes, and later calls fall through to the tests below.
        ticket_->mismatches += 1;
        if (ticket_->mismatches >= PairingTicket::maxMismatches) {
            ticket_.reset();
        }
        return TrustDecision::rejected(TrustRejection::codeMismatch());
    }
    if (label) {
        // Stored labels were cleaned when their records were made, so the incoming one is cleaned
        // before comparing. A known name with an unknown fingerprint is refused here, before an
        // open offer or intent could admit it.
        const std::string cleaned = LinkText::clean(*label);
        for (const auto& record : book_.records()) {
            if (record.label() == cleaned) {
                return TrustDecision::rejected(TrustRejection::identityChanged(record.fingerprint()));
            }
        }
    }
    if (isOfferLive(now) || allow_.listening()) {
        return TrustDecision::pairing(fingerprint);
    }
    // Needs a label, so a call that passes none cannot be admitted through the allow intent.
    if (label && allowIntent_ && now < allowIntent_->expiresAt) {
        return TrustDecision::pairing(fingerprint);
    }
    return TrustDecision::rejected(TrustRejection::unknownPeer());
}

bool TrustGate::mayPair(const PeerFingerprint& fingerprint, base::Instant now) const {
    return ticketNames(fingerprint, now) || allow_.listening() || isOfferLive(now) ||
           (allowIntent_ && now < allowIntent_->expiresAt);
}

bool TrustGate::isOpenToNewcomers(base::Instant now) const {
    return allow_.listening() || isOfferLive(now);
}

// Reports on the offer without removing it, even when it has expired.
PairingAvailability TrustGate::pairingAvailability(base::Instant now) const {
    if (!offer_) {
        return PairingAvailability::noOffer();
    }
    return offer_->availability(now);
}

PairingVerdict TrustGate::verifyPairing(const PeerFingerprint& fingerprint, std::string_view label,
                                        PairingMethod method, ByteView transcript, ByteView proof,
                                        base::Instant now) {
    if (!offer_) {
        return PairingVerdict::refused(PairResult::noOffer());
    }
    if (!isOfferLive(now)) {
        offer_.reset();
        return PairingVerdict::refused(PairResult::noOffer());
    }
    // Tested before the proof, so during a lockout even a correct proof is refused, and no failure
    // is counted.
    if (now < offer_->lockedUntil) {
        return PairingVerdict::refused(PairResult::lockedOut(waitSeconds(offer_->lockedUntil - now)));
    }
    const PairingKey key = keyOf(*offer_, method);
    if (key.isValidProof(proof, transcript)) {
        // A peer already confirmed keeps its record, with the old label and origin. Otherwise a
        // confirmed record is added, replacing an unconfirmed one for the same fingerprint. Either
        // way the lookup below finds a record.
        if (book_.record(fingerprint) == nullptr &&
            !book_.upsert(TrustRecord(fingerprint, originOf(method), label, false))) {
            return PairingVerdict::refused(PairResult::bookFull());
        }
        // An offer pairs one peer. The key is a local value, so the confirmation can still be
        // computed after the reset.
        offer_.reset();
        const auto confirmation = key.confirmation(transcript);
        return PairingVerdict::accepted(Bytes(confirmation.begin(), confirmation.end()),
                                        *book_.record(fingerprint));
    }
    const int before = offer_->failures;
    offer_->recordFailure(now);
    // Worked out from the count before this failure. With a limit of 5, the first wrong proof has
    // before = 0 and leaves 4 attempts; the fifth has before = 4, leaves 0 and removes the offer.
    const int attemptsLeft = PairingOffer::maxFailures - 1 - before;
    if (attemptsLeft < 1) {
        offer_.reset();
        return PairingVerdict::refused(PairResult::wrongCode(0));
    }
    return PairingVerdict::refused(PairResult::wrongCode(static_cast<std::uint8_t>(attemptsLeft)));
}

std::optional<platform::crypto::Digest> TrustGate::pairingProof(ByteView transcript,
                                                                const PeerFingerprint& macFingerprint,
                                                                base::Instant now) const {
    if (!ticketNames(macFingerprint, now)) {
        return std::nullopt;
    }
    return ticketKey()->proof(transcript);
}

PairingCompletion TrustGate::completePairing(const PeerFingerprint& macFingerprint, ByteView transcript,
                                             ByteView confirmation, base::Instant now) {
    if (!ticketNames(macFingerprint, now)) {
        return PairingCompletion::noTicket();
    }
    const auto key = ticketKey();
    // A bad confirmation leaves the ticket as it was, without counting a mismatch.
    if (!key->isValidConfirmation(confirmation, transcript)) {
        return PairingCompletion::badConfirmation();
    }
    // Built before the ticket is reset, since the name and origin are read from it.
    const TrustRecord record(macFingerprint, ticket_->source.isQR() ? TrustOrigin::qr : TrustOrigin::code,
                             ticket_->macName, false);
    if (!book_.upsert(record)) {
        return PairingCompletion::bookFull();
    }
    ticket_.reset();
    return PairingCompletion::paired(record);
}

std::optional<AllowResult> TrustGate::claimAllow(std::uint64_t token, const PeerFingerprint& fingerprint,
                                                 std::string_view label, base::Instant now) {
    // Checked before the desk sees the claim, so no question is raised whose answer could not be
    // stored. A fingerprint already in a full book still passes, because its record would be
    // replaced.
    if (!book_.hasRoom(fingerprint)) {
        return AllowResult::bookFull();
    }
    return allow_.claim(token, fingerprint, label, isOpenToNewcomers(now), now);
}

AllowDecision TrustGate::decideAllow(const PeerFingerprint& fingerprint, bool allowed, base::Instant now) {
    const auto question = allow_.decide(fingerprint, allowed, now);
    if (!question) {
        return AllowDecision::noQuestion();
    }
    // Declining leaves the book alone, even if this fingerprint is already trusted.
    if (!allowed) {
        return AllowDecision::refused(question->token, AllowResult::declined());
    }
    // Keeps the existing record, so allowing a trusted peer again does not change how it was first
    // recorded.
    if (const auto* existing = book_.record(fingerprint)) {
        return AllowDecision::allowed(question->token, *existing);
    }
    const TrustRecord record(fingerprint, TrustOrigin::allow, question->label, false);
    if (!book_.upsert(record)) {
        return AllowDecision::refused(question->token, AllowResult::bookFull());
    }
    return AllowDecision::allowed(question->token, record);
}

PairingCompletion TrustGate::completeAllow(const PeerFingerprint& macFingerprint, std::string_view label,
                                           ByteView transcript, ByteView binding, ByteView confirmation,
                                           base::Instant now) {
    if (!allowIntent_ || now >= allowIntent_->expiresAt) {
        return PairingCompletion::noTicket();
    }
    // The confirmation is checked against both transcript and binding before the book is touched;
    // a failure leaves the intent open until it expires.
    if (!AllowCommitment::verifyAcceptance(confirmation, transcript, binding)) {
        return PairingCompletion::badConfirmation();
    }
    if (book_.record(macFingerprint) == nullptr &&
        !book_.upsert(TrustRecord(macFingerprint, TrustOrigin::allow, label, false))) {
        return PairingCompletion::bookFull();
    }
    allowIntent_.reset();
    return PairingCompletion::paired(*book_.record(macFingerprint));
}

WiredPin TrustGate::pinWired(const PeerFingerprint& fingerprint, std::string_view label,
                             bool refuseNameClash) {
    // The outcome is worked out on the unchanged book, and only Pinned leads to a write. A name
    // clash or an already trusted peer is returned as it is.
    auto outcome = book_.wiredPinOutcome(fingerprint, label, refuseNameClash);
    if (!outcome.is<WiredPin::Pinned>()) {
        return outcome;
    }
    return book_.upsert(TrustRecord(fingerprint, TrustOrigin::wired, label, false)) ? WiredPin::pinned()
                                                                                    : WiredPin::bookFull();
}

void TrustGate::forgetAll() {
    book_ = TrustBook();
    offer_.reset();
    ticket_.reset();
    allowIntent_.reset();
}

}  // namespace morvit_link
