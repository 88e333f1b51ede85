#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace dirida_zurudidor_core {

// The short code both screens show when an untrusted iPad on the cable offers
// to pair: the first 8 bytes of SHA-256(label, this computer's fingerprint, the
// iPad's fingerprint) as "ABCD-0123-4567-89EF".
struct PairingShortCode {
    PairingShortCode() = delete;

    // 20 bytes that keep this hash apart from every other use of the fingerprints;
    // the iPad app uses the same text.
    static std::span<const std::uint8_t> label();

    // Exactly 64 hexadecimal digits (either case) as 32 bytes.
    static std::optional<std::array<std::uint8_t, 32>> bytes(std::string_view hex);
    // This computer's fingerprint first, the iPad's second; none unless both are 32 bytes.
    static std::optional<std::string> code(std::span<const std::uint8_t> ours,
                                           std::span<const std::uint8_t> iPad);
    static std::optional<std::string> code(std::string_view oursHex, std::string_view iPadHex);
};

}  // namespace dirida_zurudidor_core
