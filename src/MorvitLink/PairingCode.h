#pragma once

#include "MorvitLink/LinkWireError.h"
#include "MorvitLink/PeerFingerprint.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvit_link {

// The ten-character pairing code a person types: a 25-bit secret and a 25-bit
// check derived from the computer's fingerprint, so the iPad can tell whether
// it reached the computer that shows the code and typing mistakes are caught.
class PairingCode {
public:
    static constexpr std::size_t length = 10;
    static constexpr std::string_view alphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
    static constexpr std::uint32_t mask = (1u << 25) - 1;

    static std::uint32_t checkFor(std::uint32_t secret, const PeerFingerprint& macFingerprint);
    // Keeps the secret's low 25 bits.
    static PairingCode make(std::uint32_t secret, const PeerFingerprint& macFingerprint);
    // Any 25-bit pair; the check is not tested here (see matches).
    static PairingCode fromParts(std::uint32_t secret, std::uint32_t check) {
        return PairingCode(secret & mask, check & mask);
    }

    std::uint32_t secret() const { return secret_; }
    std::uint32_t check() const { return check_; }
    bool matches(const PeerFingerprint& macFingerprint) const;
    // The secret as 4 bytes, most significant first: the key material of the code method.
    std::array<std::uint8_t, 4> secretBytes() const;

    // "XXXXX-XXXXX": the first group carries the secret, the second the check.
    std::string text() const;
    // Upper-cases, skips white space, dashes and U+2212, reads O as 0 and I, L as 1.
    static LinkResult<PairingCode> parse(std::string_view text);

    std::string describe() const { return "PairingCode(<redacted>)"; }
    bool operator==(const PairingCode&) const = default;

private:
    PairingCode(std::uint32_t secret, std::uint32_t check) : secret_(secret), check_(check) {}
    std::uint32_t secret_;
    std::uint32_t check_;
};

}  // namespace morvit_link
