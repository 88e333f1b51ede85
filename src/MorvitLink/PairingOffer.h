#pragma once

#include "Base/Time.h"
#include "MorvitLink/PairingCode.h"
#include "MorvitLink/PairingInvitation.h"
#include "Platform/Crypto/Random.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace morvit_link {

// Whether a pairing proof may be tried now.
class PairingAvailability {
public:
    struct LockedOut {
        base::Duration nanos;  // time left
        bool operator==(const LockedOut&) const = default;
    };
    struct Open {
        bool operator==(const Open&) const = default;
    };
    struct NoOffer {
        bool operator==(const NoOffer&) const = default;
    };
    using Value = std::variant<LockedOut, Open, NoOffer>;

    static PairingAvailability lockedOut(base::Duration left) { return PairingAvailability{LockedOut{left}}; }
    static PairingAvailability open() { return PairingAvailability{Open{}}; }
    static PairingAvailability noOffer() { return PairingAvailability{NoOffer{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    std::string describe() const;
    bool operator==(const PairingAvailability&) const = default;

private:
    explicit PairingAvailability(Value value) : value_(value) {}
    Value value_;
};

// What the user opened on this computer's screen: a code and a QR invitation,
// 120 s of life, five wrong proofs with a growing lock-out after each.
struct PairingOffer {
    static constexpr base::Duration lifetime = base::Duration::seconds(120);
    static constexpr int maxFailures = 5;
    static constexpr std::array<base::Duration, 4> backoff = {
        base::Duration::seconds(1), base::Duration::seconds(2), base::Duration::seconds(4),
        base::Duration::seconds(8)};

    PairingCode code;
    PairingInvitation invitation;
    base::Instant expiresAt;
    int failures = 0;
    base::Instant lockedUntil;  // zero when not locked

    // The secret number is cut to 25 bits; a QR secret of other than 32 bytes is
    // wrongLength(expected: 32, actual: size).
    static LinkResult<PairingOffer> create(const PeerFingerprint& macFingerprint,
                                           std::string_view serviceName, std::uint32_t secretNumber,
                                           ByteView qrSecret, base::Instant now);
    // Draws both secrets from the source; nothing when it fails, so no offer is
    // ever made from zeroed or partial bytes.
    static std::optional<PairingOffer> open(const PeerFingerprint& macFingerprint,
                                            std::string_view serviceName,
                                            platform::crypto::RandomSource& random, base::Instant now);

    bool isExpired(base::Instant now) const { return now >= expiresAt; }
    int attemptsLeft() const { return failures >= maxFailures ? 0 : maxFailures - failures; }
    PairingAvailability availability(base::Instant now) const;
    // A wrong proof: one more failure and the lock for it (1, 2, 4, then 8 s).
    void recordFailure(base::Instant now);

    // Neither secret is shown.
    std::string describe() const;
    bool operator==(const PairingOffer&) const = default;
};

}  // namespace morvit_link
