/*
 * Makes the offer a computer shows for pairing and keeps its limits on time and guesses. open()
 * draws the random secrets and hands them to create(), which builds the code and the invitation
 * around one fingerprint and starts the clock. From then on the caller asks availability() before
 * trying a proof and calls recordFailure() after a wrong one. Both work on the same failures and
 * lockedUntil, and the caller passes in the time.
 */
#include "MorvitLink/PairingOffer.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

#include <algorithm>

namespace morvit_link {

std::string PairingAvailability::describe() const {
    return std::visit(
        base::Overloaded{
            [](const LockedOut& c) { return base::CaseText("lockedOut").value(c.nanos.count()).str(); },
            [](const Open&) { return std::string("open"); },
            [](const NoOffer&) { return std::string("noOffer"); },
        },
        value_);
}

LinkResult<PairingOffer> PairingOffer::create(const PeerFingerprint& macFingerprint,
                                              std::string_view serviceName, std::uint32_t secretNumber,
                                              ByteView qrSecret, base::Instant now) {
    // The invitation is made first because it can be refused, for instance for a QR secret of the
    // wrong length; its error is passed on unchanged.
    auto invitation = PairingInvitation::make(macFingerprint, qrSecret, serviceName);
    if (!invitation) {
        return fail(invitation.error());
    }
    return PairingOffer{PairingCode::make(secretNumber, macFingerprint), std::move(*invitation),
                        now + lifetime, 0, base::Instant()};
}

std::optional<PairingOffer> PairingOffer::open(const PeerFingerprint& macFingerprint,
                                               std::string_view serviceName,
                                               platform::crypto::RandomSource& random, base::Instant now) {
    const auto number = platform::crypto::randomArray<4>(random);
    if (!number) {
        return std::nullopt;
    }
    const auto qrSecret = platform::crypto::randomArray<PairingInvitation::secretLength>(random);
    if (!qrSecret) {
        return std::nullopt;
    }
    // Big-endian: the bytes 01 02 03 04 give 0x01020304. Each byte is widened before its shift so
    // that the top one cannot overflow a signed int.
    const std::uint32_t secretNumber = (std::uint32_t{(*number)[0]} << 24) |
                                       (std::uint32_t{(*number)[1]} << 16) |
                                       (std::uint32_t{(*number)[2]} << 8) | std::uint32_t{(*number)[3]};
    auto offer = create(macFingerprint, serviceName, secretNumber, *qrSecret, now);
    if (!offer) {
        return std::nullopt;
    }
    return std::move(*offer);
}

PairingAvailability PairingOffer::availability(base::Instant now) const {
    // The end of the offer outranks a lock: an expired or used-up offer is noOffer even while
    // lockedUntil is still ahead. At exactly expiresAt it is over; at exactly lockedUntil it is
    // open again.
    if (now < expiresAt && failures < maxFailures) {
        return now >= lockedUntil ? PairingAvailability::open()
                                  : PairingAvailability::lockedOut(lockedUntil - now);
    }
    return PairingAvailability::noOffer();
}

void PairingOffer::recordFailure(base::Instant now) {
    // The step is read before the count goes up, so the first failure takes backoff[0], 1 s, and
    // the fourth backoff[3], 8 s. The clamp keeps later failures on that last entry.
    const auto step = static_cast<std::size_t>(std::clamp(failures, 0, 3));
    failures += 1;
    lockedUntil = now + backoff[step];
}

std::string PairingOffer::describe() const {
    return base::CaseText("PairingOffer")
        .printedField("code", code.describe())
        .printedField("invitation", invitation.describe())
        .field("expiresAt", expiresAt.nanoseconds())
        .field("failures", failures)
        .field("lockedUntil", lockedUntil.nanoseconds())
        .str();
}

}  // namespace morvit_link
