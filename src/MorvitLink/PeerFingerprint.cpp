/*
 * Makes peer identities from raw bytes, a public key or hexadecimal text, and writes them back as
 * text. hex() is the full form that fromHex() reads again, while shortText() is a shortened form
 * for people; both build on appendByte().
 */
#include "MorvitLink/PeerFingerprint.h"

#include "Base/Hex.h"

#include "Platform/Crypto/Crypto.h"

namespace morvit_link {
namespace {
constexpr char kDigits[] = "0123456789ABCDEF";

// High half first, so 0x1A becomes "1A".
void appendByte(std::string& out, std::uint8_t byte) {
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0x0F];
}
}  // namespace

LinkResult<PeerFingerprint> PeerFingerprint::make(ByteView bytes) {
    // The check must come before the copy below, which writes as many bytes as it is given into a
    // 32-byte array.
    if (bytes.size() != length) {
        return fail(LinkWireError::wrongLength(static_cast<std::int64_t>(length),
                                               static_cast<std::int64_t>(bytes.size())));
    }
    std::array<std::uint8_t, length> raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return PeerFingerprint(raw);
}

PeerFingerprint PeerFingerprint::of(const platform::crypto::P256PublicKey& key) {
    return PeerFingerprint(platform::crypto::sha256(key.x963()));
}

std::string PeerFingerprint::hex() const {
    std::string out;
    out.reserve(2 * length);
    for (const auto byte : bytes_) {
        appendByte(out, byte);
    }
    return out;
}

std::optional<PeerFingerprint> PeerFingerprint::fromHex(std::string_view text) {
    if (auto bytes = base::hexBytes<length>(text)) {
        return PeerFingerprint(*bytes);
    }
    return std::nullopt;
}

std::string PeerFingerprint::shortText() const {
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        // A dash goes before bytes 2, 4 and 6, giving 16 digits and 3 dashes. With 24 of the 32
        // bytes left out, equal short texts do not prove equal fingerprints.
        if (i > 0 && i % 2 == 0) {
            out += '-';
        }
        appendByte(out, bytes_[i]);
    }
    return out;
}

}  // namespace morvit_link
