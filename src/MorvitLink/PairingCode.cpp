/*
 * Creates, prints and reads the typed pairing code. make derives the check from the secret and the
 * fingerprint, text packs both into 50 bits and writes them five at a time, and parse reverses
 * that. parse tests only characters and length, so a caller must still call matches with the
 * fingerprint to learn whether the code belongs to that computer.
 */
#include "MorvitLink/PairingCode.h"

#include "MorvitLink/LinkLabels.h"
#include "Platform/Crypto/Crypto.h"
#include "Platform/Unicode/Unicode.h"

namespace morvit_link {

namespace crypto = platform::crypto;
namespace unicode = platform::unicode;

std::uint32_t PairingCode::checkFor(std::uint32_t secret, const PeerFingerprint& macFingerprint) {
    // fromParts drops all but the low 25 bits, so the check depends on exactly the bytes that
    // secretBytes gives for the finished code.
    const auto material = fromParts(secret, 0).secretBytes();
    const auto key = crypto::hkdfSha256(material, LinkLabels::bytes(LinkLabels::pairingSalt),
                                        LinkLabels::bytes(LinkLabels::pairingCheck));
    const auto mac = crypto::hmacSha256(key, macFingerprint.bytes());
    const std::uint32_t head = (std::uint32_t{mac[0]} << 24) | (std::uint32_t{mac[1]} << 16) |
                               (std::uint32_t{mac[2]} << 8) | std::uint32_t{mac[3]};
    // Keeps the top 25 of the 32 bits, so the result fits the mask: MAC bytes 80 00 00 00 (hex)
    // give 0x1000000.
    return head >> 7;
}

PairingCode PairingCode::make(std::uint32_t secret, const PeerFingerprint& macFingerprint) {
    // The private constructor does not mask, so the secret is cut here before it is stored.
    const std::uint32_t low = secret & mask;
    return PairingCode(low, checkFor(low, macFingerprint));
}

bool PairingCode::matches(const PeerFingerprint& macFingerprint) const {
    return check_ == checkFor(secret_, macFingerprint);
}

std::array<std::uint8_t, 4> PairingCode::secretBytes() const {
    return {static_cast<std::uint8_t>(secret_ >> 24), static_cast<std::uint8_t>(secret_ >> 16),
            static_cast<std::uint8_t>(secret_ >> 8), static_cast<std::uint8_t>(secret_)};
}

std::string PairingCode::text() const {
    // The secret is widened before the shift, as 25 + 25 bits would overflow 32.
    const std::uint64_t value = (std::uint64_t{secret_} << 25) | check_;
    std::string out;
    for (int digit = 0; digit < 10; ++digit) {
        if (digit == 5) {
            out += '-';
        }
        // The shift runs from 45 down to 0. Digits 0 to 4 end at bit 25, the secret's lowest, so
        // secret 1 with check 0 prints as 00001-00000.
        const auto shift = 45 - 5 * digit;
        out += alphabet[(value >> shift) & 0x1F];
    }
    return out;
}

LinkResult<PairingCode> PairingCode::parse(std::string_view text) {
    // Only ASCII letters are upper-cased: no letter outside ASCII can become a
    // code character, so the others are refused as they stand.
    const auto scalars = unicode::decodeUtf8(text);
    if (!scalars) {
        return fail(LinkWireError::invalidField("code character"));
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (char32_t scalar : *scalars) {
        if (scalar >= U'a' && scalar <= U'z') {
            scalar -= U'a' - U'A';
        }
        // Separators are skipped wherever they stand and do not count as digits. U+2212 is named
        // separately because Unicode classes it as a math symbol, not as dash punctuation.
        if (unicode::isWhitespace(scalar) || scalar == U'\u2212' ||
            unicode::generalCategory(scalar) == unicode::GeneralCategory::dashPunctuation) {
            continue;
        }
        if (scalar == U'O') {
            scalar = U'0';
        } else if (scalar == U'I' || scalar == U'L') {
            scalar = U'1';
        }
        // The range test must come before the cast: U+0141 cut to eight bits would pass for the
        // letter A.
        const auto position =
            scalar < 0x80 ? alphabet.find(static_cast<char>(scalar)) : std::string_view::npos;
        if (position == std::string_view::npos) {
            return fail(LinkWireError::invalidField("code character"));
        }
        // An eleventh digit fails before it is shifted in, so the value never exceeds 50 bits.
        if (++digits > length) {
            return fail(LinkWireError::invalidField("code length"));
        }
        value = (value << 5) | position;
    }
    if (digits < length) {
        return fail(LinkWireError::invalidField("code length"));
    }
    return fromParts(static_cast<std::uint32_t>(value >> 25), static_cast<std::uint32_t>(value & mask));
}

}  // namespace morvit_link
