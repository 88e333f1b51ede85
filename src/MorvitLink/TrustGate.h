#pragma once

#include "Base/Time.h"
#include "MorvitLink/AllowDesk.h"
#include "MorvitLink/PairingKey.h"
#include "MorvitLink/PairingOffer.h"
#include "MorvitLink/PairingTicket.h"
#include "MorvitLink/PairingVerdict.h"
#include "MorvitLink/TrustBook.h"
#include "MorvitLink/TrustDecision.h"
#include "Platform/Crypto/Crypto.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <string_view>

namespace morvit_link {

// Answers every trust question of one side of the Wi-Fi link. The computer uses
// the book, the pairing offer and the allow desk; the iPad the book, the
// pairing ticket and the allow intent. A plain value: its owner serialises the
// calls and saves the book after each change.
class TrustGate {
public:
    explicit TrustGate(TrustBook book = {}) : book_(std::move(book)) {}

    const TrustBook& book() const { return book_; }
    const std::optional<PairingOffer>& offer() const { return offer_; }
    const std::optional<PairingTicket>& ticket() const { return ticket_; }
    const AllowDesk& allow() const { return allow_; }
    const std::optional<AllowIntent>& allowIntent() const { return allowIntent_; }

    void setOffer(PairingOffer offer) { offer_ = std::move(offer); }
    std::optional<PairingOffer> takeOffer() { return std::exchange(offer_, std::nullopt); }
    void setTicket(PairingTicket ticket) { ticket_ = std::move(ticket); }
    std::optional<PairingTicket> takeTicket() { return std::exchange(ticket_, std::nullopt); }
    void replaceRecords(TrustBook book) { book_ = std::move(book); }
    // The offer while it is before its expiry with fewer than 5 failures; an
    // offer that fails either test is removed.
    std::optional<PairingOffer> liveOffer(base::Instant now);

    // Deciding about a connecting peer (label: the iPad side passes the
    // computer's; the computer's TLS check passes none). May count a ticket mismatch.
    TrustDecision decide(const PeerFingerprint& fingerprint, std::optional<std::string_view> label,
                         base::Instant now);
    bool mayPair(const PeerFingerprint& fingerprint, base::Instant now) const;
    bool isOpenToNewcomers(base::Instant now) const;

    // Pairing, computer side.
    PairingAvailability pairingAvailability(base::Instant now) const;
    PairingVerdict verifyPairing(const PeerFingerprint& fingerprint, std::string_view label,
                                 PairingMethod method, ByteView transcript, ByteView proof,
                                 base::Instant now);
    // Pairing, iPad side.
    std::optional<platform::crypto::Digest> pairingProof(ByteView transcript,
                                                         const PeerFingerprint& macFingerprint,
                                                         base::Instant now) const;
    PairingCompletion completePairing(const PeerFingerprint& macFingerprint, ByteView transcript,
                                      ByteView confirmation, base::Instant now);

    // Allow on Wi-Fi, computer side.
    std::optional<std::uint64_t> setAllowListening(bool on) { return allow_.setListening(on); }
    std::optional<AllowResult> claimAllow(std::uint64_t token, const PeerFingerprint& fingerprint,
                                          std::string_view label, base::Instant now);
    bool attachAllowCode(std::uint64_t token, AllowCode code, base::Instant now) {
        return allow_.attachCode(token, code, now);
    }
    std::optional<AllowDesk::Prompt> pendingAllow(base::Instant now) const {
        return allow_.visiblePrompt(now);
    }
    AllowDecision decideAllow(const PeerFingerprint& fingerprint, bool allowed, base::Instant now);
    void withdrawAllow(std::uint64_t token, base::Instant now) { allow_.withdraw(token, now); }
    std::optional<std::uint64_t> expireAllow(base::Instant now) { return allow_.expire(now); }
    // Allow on Wi-Fi, iPad side.
    void setAllowIntent(base::Instant expiresAt) { allowIntent_ = AllowIntent{expiresAt}; }
    void clearAllowIntent() { allowIntent_.reset(); }
    PairingCompletion completeAllow(const PeerFingerprint& macFingerprint, std::string_view label,
                                    ByteView transcript, ByteView binding, ByteView confirmation,
                                    base::Instant now);

    // Cable pinning and forgetting.
    WiredPin pinWired(const PeerFingerprint& fingerprint, std::string_view label, bool refuseNameClash);
    bool forget(const PeerFingerprint& fingerprint) { return book_.remove(fingerprint); }
    // Empties the book and drops the offer, ticket and intent; the allow desk stays.
    void forgetAll();

private:
    bool isOfferLive(base::Instant now) const;
    bool isTicketLive(base::Instant now) const;
    bool ticketNames(const PeerFingerprint& macFingerprint, base::Instant now) const;
    std::optional<PairingKey> ticketKey() const;

    TrustBook book_;
    std::optional<PairingOffer> offer_;
    std::optional<PairingTicket> ticket_;
    AllowDesk allow_;
    std::optional<AllowIntent> allowIntent_;
};

}  // namespace morvit_link
