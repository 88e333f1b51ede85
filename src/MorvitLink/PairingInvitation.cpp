/*
 * Converts a pairing invitation to QR text and back. make checks and cleans the parts, qrText
 * writes them as one binary payload and encodes it behind the prefix, and parse undoes both steps
 * in the same field order. parse repairs nothing: it returns an error at the first field that
 * breaks a rule, so an invitation exists only once the whole text has passed.
 */
#include "MorvitLink/PairingInvitation.h"

#include "MorvitLink/LinkText.h"

#include <array>
#include <optional>

namespace morvit_link {
namespace {

// A character's position is its 6-bit value, and valueOf must stay the exact inverse.
constexpr char kBase64Url[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encodeBase64Url(ByteView bytes) {
    std::string out;
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n =
            (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kBase64Url[(n >> 18) & 63];
        out += kBase64Url[(n >> 12) & 63];
        out += kBase64Url[(n >> 6) & 63];
        out += kBase64Url[n & 63];
    }
    // One or two bytes can remain. They are padded with zero bits to 12 or 18 bits and give two or
    // three characters, without "=" signs: the single byte 1 becomes "AQ".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
        out += kBase64Url[(n >> 18) & 63];
        out += kBase64Url[(n >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out += kBase64Url[(n >> 18) & 63];
        out += kBase64Url[(n >> 12) & 63];
        out += kBase64Url[(n >> 6) & 63];
    }
    return out;
}

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    // Everything else is refused, including "+", "/" and "=" of ordinary Base64.
    return -1;
}

// Unpadded URL-safe Base64; a length that leaves one character over names no bytes.
std::optional<Bytes> decodeBase64Url(std::string_view text) {
    if (text.size() % 4 == 1) {
        return std::nullopt;
    }
    Bytes out;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        const int value = valueOf(c);
        if (value < 0) {
            return std::nullopt;
        }
        // Each character adds six bits, and a byte leaves as soon as eight are waiting. For "AQ"
        // the values 0 and 16 make 12 bits; the upper eight give the byte 1 and four bits stay
        // behind.
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(accumulator >> bits));
            // Clears the bits already written, so the accumulator holds at most 12 bits however
            // long the text is.
            accumulator &= (1u << bits) - 1;
        }
    }
    return out;
}

}  // namespace

LinkResult<PairingInvitation> PairingInvitation::make(const PeerFingerprint& macFingerprint, ByteView secret,
                                                      std::string_view serviceName) {
    if (secret.size() != secretLength) {
        return fail(LinkWireError::wrongLength(static_cast<std::int64_t>(secretLength),
                                               static_cast<std::int64_t>(secret.size())));
    }
    return PairingInvitation(macFingerprint, Bytes(secret.begin(), secret.end()),
                             LinkText::clean(serviceName));
}

// The text carries the secret in readable form, so logs should use describe instead.
std::string PairingInvitation::qrText() const {
    LinkWireWriter writer;
    writer.uint8(version);
    writer.bytes(macFingerprint_.bytes());
    writer.bytes(secret_);
    // One byte is enough for the length because make and parse both limit the name to far fewer
    // than 256 bytes.
    writer.uint8(static_cast<std::uint8_t>(serviceName_.size()));
    writer.bytes({reinterpret_cast<const std::uint8_t*>(serviceName_.data()), serviceName_.size()});
    return std::string(prefix) + encodeBase64Url(writer.data());
}

LinkResult<PairingInvitation> PairingInvitation::parse(std::string_view text) {
    // The size is tested first, so oversized text is refused before any of it is scanned or
    // decoded.
    if (text.size() > maxTextBytes) {
        return fail(LinkWireError::payloadTooLarge(static_cast<std::int64_t>(text.size()),
                                                   static_cast<std::int64_t>(maxTextBytes)));
    }
    if (!text.starts_with(prefix)) {
        return fail(LinkWireError::badMagic());
    }
    const auto encoded = text.substr(prefix.size());
    for (const char c : encoded) {
        if (valueOf(c) < 0) {
            return fail(LinkWireError::invalidField("invitation encoding"));
        }
    }
    // All characters are known to be valid by now, so decoding can fail only on an impossible
    // length.
    const auto payload = decodeBase64Url(encoded);
    if (!payload) {
        return fail(LinkWireError::invalidField("invitation encoding"));
    }
    LinkWireReader reader(*payload);
    const auto payloadVersion = reader.uint8();
    if (!payloadVersion) {
        return fail(payloadVersion.error());
    }
    // The version is judged before the other fields are read, so a payload with a different layout
    // is reported as unsupported and not as damaged.
    if (*payloadVersion != version) {
        return fail(LinkWireError::unsupportedVersion(*payloadVersion));
    }
    const auto fingerprint = reader.view(PeerFingerprint::length);
    if (!fingerprint) {
        return fail(fingerprint.error());
    }
    auto secret = reader.bytes(secretLength);
    if (!secret) {
        return fail(secret.error());
    }
    const auto nameLength = reader.uint8();
    if (!nameLength) {
        return fail(nameLength.error());
    }
    const auto nameBytes = reader.view(*nameLength);
    if (!nameBytes) {
        return fail(nameBytes.error());
    }
    std::string name(nameBytes->begin(), nameBytes->end());
    // make cleans a name, but here an unclean or overlong one is an error, so the name kept is
    // byte for byte the one in the text.
    if (*nameLength > LinkText::maxBytes || !LinkText::isClean(name)) {
        return fail(LinkWireError::invalidField("label"));
    }
    // The name must end the payload exactly. This test precedes the one for an empty name, so a
    // zero length followed by extra bytes is reported as trailing bytes.
    if (!reader.isAtEnd()) {
        return fail(LinkWireError::trailingBytes(static_cast<std::int64_t>(reader.remaining())));
    }
    if (name.empty()) {
        return fail(LinkWireError::invalidField("invitation name"));
    }
    // The fingerprint result is dereferenced without a test, which relies on PeerFingerprint::make
    // accepting the PeerFingerprint::length bytes read above.
    return PairingInvitation(*PeerFingerprint::make(*fingerprint), std::move(*secret), std::move(name));
}

std::string PairingInvitation::describe() const {
    return "PairingInvitation(" + serviceName_ + ", " + macFingerprint_.shortText() + ", <redacted>)";
}

}  // namespace morvit_link
