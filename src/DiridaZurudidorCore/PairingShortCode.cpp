/*
 * Derives the pairing code two screens can compare by hashing a fixed label and both fingerprints.
 * The hexadecimal overload of code() parses each text through bytes() and hands the results to the
 * byte overload, which hashes and formats them.
 */
#include "DiridaZurudidorCore/PairingShortCode.h"

#include "Base/Hex.h"
#include "Platform/Crypto/Crypto.h"

namespace dirida_zurudidor_core {

std::span<const std::uint8_t> PairingShortCode::label() {
    static constexpr std::string_view text = "VeskXT-pair-short-v1";
    static_assert(text.size() == 20);
    return platform::crypto::bytesOf(text);
}

std::optional<std::array<std::uint8_t, 32>> PairingShortCode::bytes(std::string_view hex) {
    return base::hexBytes<32>(hex);
}

std::optional<std::string> PairingShortCode::code(std::span<const std::uint8_t> ours,
                                                  std::span<const std::uint8_t> iPad) {
    // With both lengths fixed, the joined hash input can be split in only one way.
    if (ours.size() != 32 || iPad.size() != 32) {
        return std::nullopt;
    }
    // The order is part of the result: swapping the two fingerprints gives another code.
    const platform::crypto::Digest digest = platform::crypto::sha256({label(), ours, iPad});
    static constexpr std::string_view digits = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < 8; ++i) {
        // A dash goes before bytes 2, 4 and 6, which makes four groups of four digits.
        if (i > 0 && i % 2 == 0) {
            text.push_back('-');
        }
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0x0F]);
    }
    return text;
}

std::optional<std::string> PairingShortCode::code(std::string_view oursHex, std::string_view iPadHex) {
    const auto ours = bytes(oursHex);
    const auto iPad = bytes(iPadHex);
    if (!ours || !iPad) {
        return std::nullopt;
    }
    return code(*ours, *iPad);
}

}  // namespace dirida_zurudidor_core
