#pragma once

#include "Base/ClosedRange.h"
#include "Base/Time.h"
#include "MorvitLink/AllowRecords.h"
#include "MorvitLink/LinkWireReader.h"
#include "MorvitLink/PairingTranscript.h"
#include "MorvitLink/PeerFingerprint.h"
#include "Platform/Crypto/Crypto.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvit_link {

// The commitment the iPad sends before it reveals its secret, and the MAC with
// which the computer accepts it.
namespace AllowCommitment {

// SHA-256 over the commitment label, the iPad's and the computer's
// fingerprints, the channel binding and the iPad's secret.
platform::crypto::Digest make(const PeerFingerprint& iPadFingerprint, const PeerFingerprint& macFingerprint,
                              ByteView binding, ByteView secret);
// False when the commitment or the secret is not 32 bytes; otherwise a
// constant-time comparison with make().
bool verify(ByteView commitment, const PeerFingerprint& iPadFingerprint,
            const PeerFingerprint& macFingerprint, ByteView binding, ByteView secret);
// HMAC-SHA256 of the transcript under a key derived from the binding.
platform::crypto::Digest macAcceptance(ByteView transcript, ByteView binding);
// False when the MAC is not 32 bytes or does not check.
bool verifyAcceptance(ByteView mac, ByteView transcript, ByteView binding);

}  // namespace AllowCommitment

// The short code both screens show: the first 4 bytes of a digest of the transcript.
struct AllowCode {
    std::uint32_t value = 0;

    static AllowCode of(ByteView transcript);
    // Eight uppercase hexadecimal digits in two dash-joined groups: 1A2B-3C4D.
    std::string text() const;
    std::string describe() const { return text(); }
    auto operator<=>(const AllowCode&) const = default;
};

// What the allow code and the acceptance MAC are computed over.
struct AllowTranscript {
    Bytes bytes;
    Bytes binding;

    // The secret or nonce not 32 bytes: invalidField("nonce"); then the binding
    // not 32 bytes: invalidField("binding"); then a name above 64 bytes: invalidField("name").
    static LinkResult<AllowTranscript> make(std::uint8_t version, const PeerFingerprint& macFingerprint,
                                            const PeerFingerprint& iPadFingerprint, ByteView secret,
                                            ByteView macNonce, ByteView binding, std::string_view name);

    std::string describe() const { return "AllowTranscript(<redacted>)"; }
    bool operator==(const AllowTranscript&) const = default;
};

// The iPad's request in progress: its secret, its name and the channel.
struct AllowStart {
    Bytes nonce;  // 32 bytes, committed to in the request and revealed later
    std::string name;
    PairingChannel channel;

    // Draws the secret; nothing when the source fails.
    static std::optional<AllowStart> make(platform::crypto::RandomSource& random, std::string_view name,
                                          PairingChannel channel);
    platform::crypto::Digest commitment() const;
    // The request for the iPad's own versions: max(lower, 7) to upper; nothing
    // when the upper bound is below 7 or the channel is not bound.
    std::optional<AllowRequest> request(base::ClosedRange<std::uint8_t> ownVersions) const;

    std::string describe() const;
    bool operator==(const AllowStart&) const = default;
};

// On the iPad: its user asked to be allowed, for 180 s.
struct AllowIntent {
    static constexpr base::Duration lifetime = base::Duration::seconds(180);
    base::Instant expiresAt;

    static AllowIntent make(base::Instant now) { return AllowIntent{now + lifetime}; }
    bool operator==(const AllowIntent&) const = default;
};

}  // namespace morvit_link
