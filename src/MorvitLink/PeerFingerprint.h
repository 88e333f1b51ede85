#pragma once

#include "MorvitLink/LinkWireReader.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::crypto {
class P256PublicKey;
}

namespace morvit_link {

// The identity of a peer on either link: the SHA-256 of its P-256 public key
// in the 65-byte uncompressed X9.63 form (not of a certificate).
class PeerFingerprint {
public:
    static constexpr std::size_t length = 32;

    // Exactly 32 bytes; any other count is wrongLength(expected: 32, actual: count).
    static LinkResult<PeerFingerprint> make(ByteView bytes);
    static PeerFingerprint of(const platform::crypto::P256PublicKey& key);
    explicit PeerFingerprint(const std::array<std::uint8_t, length>& bytes) : bytes_(bytes) {}

    ByteView bytes() const { return bytes_; }
    const std::array<std::uint8_t, length>& array() const { return bytes_; }

    // 64 uppercase hexadecimal digits.
    std::string hex() const;
    // The fingerprint hex() wrote (either case); nothing for any other text.
    static std::optional<PeerFingerprint> fromHex(std::string_view text);
    // The first 8 bytes as four dash-joined groups of four uppercase digits: 1A2B-3C4D-5E6F-7081.
    std::string shortText() const;
    std::string describe() const { return shortText(); }

    auto operator<=>(const PeerFingerprint&) const = default;

private:
    std::array<std::uint8_t, length> bytes_;
};

}  // namespace morvit_link

template <>
struct std::hash<morvit_link::PeerFingerprint> {
    std::size_t operator()(const morvit_link::PeerFingerprint& fingerprint) const noexcept {
        // The bytes are a SHA-256 digest: any eight of them are already well mixed.
        std::size_t value = 0;
        for (std::size_t i = 0; i < sizeof value; ++i) {
            value = (value << 8) | fingerprint.array()[i];
        }
        return value;
    }
};
