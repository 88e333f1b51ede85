/*
 * Computes the hashes, MACs and short code of the allow exchange, and begins that exchange on the
 * iPad. AllowStart draws a 32-byte secret and sends a SHA-256 commitment to it in its request;
 * once the secret is revealed, verify recomputes the commitment and compares. Both fingerprints,
 * the secret, the Mac's nonce, the binding and the name are then joined in one AllowTranscript,
 * whose bytes feed the displayed code and the acceptance MAC.
 */
#include "MorvitLink/AllowExchange.h"

#include "Base/CaseText.h"
#include "MorvitLink/LinkLabels.h"
#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/LinkText.h"

namespace morvit_link {

namespace crypto = platform::crypto;

namespace {
// Shared by the secret, the Mac's nonce, the commitment and the acceptance MAC. The last two have
// the size of a SHA-256 digest, so the secret's length cannot change here on its own.
constexpr std::size_t kSecretLength = 32;
}

crypto::Digest AllowCommitment::make(const PeerFingerprint& iPadFingerprint,
                                     const PeerFingerprint& macFingerprint, ByteView binding,
                                     ByteView secret) {
    // The iPad's fingerprint comes before the Mac's, the reverse of AllowTranscript::make. Both
    // ends have to hash in this order, or verify fails for a correct secret.
    return crypto::sha256({LinkLabels::bytes(LinkLabels::allowCommitment), iPadFingerprint.bytes(),
                           macFingerprint.bytes(), binding, secret});
}

bool AllowCommitment::verify(ByteView commitment, const PeerFingerprint& iPadFingerprint,
                             const PeerFingerprint& macFingerprint, ByteView binding, ByteView secret) {
    if (commitment.size() != kSecretLength || secret.size() != kSecretLength) {
        return false;
    }
    return crypto::constantTimeEqual(commitment, make(iPadFingerprint, macFingerprint, binding, secret));
}

crypto::Digest AllowCommitment::macAcceptance(ByteView transcript, ByteView binding) {
    // The channel binding is the key material, so ends with different bindings get different MACs
    // for the same transcript. verifyAcceptance has to derive its key with the same two labels.
    const crypto::SymmetricKey key(crypto::hkdfSha256(binding, LinkLabels::bytes(LinkLabels::allowSalt),
                                                      LinkLabels::bytes(LinkLabels::allowAcceptance)));
    return crypto::hmacSha256(key.bytes(), transcript);
}

bool AllowCommitment::verifyAcceptance(ByteView mac, ByteView transcript, ByteView binding) {
    if (mac.size() != kSecretLength) {
        return false;
    }
    const crypto::SymmetricKey key(crypto::hkdfSha256(binding, LinkLabels::bytes(LinkLabels::allowSalt),
                                                      LinkLabels::bytes(LinkLabels::allowAcceptance)));
    return crypto::hmacSha256Check(key.bytes(), transcript, mac);
}

AllowCode AllowCode::of(ByteView transcript) {
    const auto digest = crypto::sha256({LinkLabels::bytes(LinkLabels::allowCode), transcript});
    // The first digest byte becomes the highest: 1A 2B 3C 4D gives 0x1A2B3C4D. Widening to 32
    // unsigned bits before the shift keeps a top byte of 0x80 or more out of a signed int's sign
    // bit.
    return AllowCode{(std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                     (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]}};
}

std::string AllowCode::text() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    // Runs from the highest nibble down and keeps leading zeros, so the value 0xF reads 0000-000F.
    for (int nibble = 7; nibble >= 0; --nibble) {
        out += kDigits[(value >> (4 * nibble)) & 0xF];
        if (nibble == 4) {
            out += '-';
        }
    }
    return out;
}

LinkResult<AllowTranscript> AllowTranscript::make(std::uint8_t version, const PeerFingerprint& macFingerprint,
                                                  const PeerFingerprint& iPadFingerprint, ByteView secret,
                                                  ByteView macNonce, ByteView binding,
                                                  std::string_view name) {
    if (secret.size() != kSecretLength || macNonce.size() != kSecretLength) {
        return fail(LinkWireError::invalidField("nonce"));
    }
    if (binding.size() != PairingChannel::bindingLength) {
        return fail(LinkWireError::invalidField("binding"));
    }
    if (name.size() > LinkText::maxBytes) {
        return fail(LinkWireError::invalidField("name"));
    }
    LinkWireWriter writer;
    writer.bytes(LinkLabels::bytes(LinkLabels::allowTranscript));
    writer.uint8(version);
    writer.bytes(macFingerprint.bytes());
    writer.bytes(iPadFingerprint.bytes());
    writer.bytes(secret);
    writer.bytes(macNonce);
    writer.uint8(static_cast<std::uint8_t>(PairingChannel::bindingLength));
    writer.bytes(binding);
    // The name is the part whose length varies, so its length goes in front. The limit checked
    // above lets it fit in one byte.
    writer.uint8(static_cast<std::uint8_t>(name.size()));
    writer.bytes({reinterpret_cast<const std::uint8_t*>(name.data()), name.size()});
    return AllowTranscript{writer.take(), Bytes(binding.begin(), binding.end())};
}

std::optional<AllowStart> AllowStart::make(crypto::RandomSource& random, std::string_view name,
                                           PairingChannel channel) {
    auto nonce = crypto::randomBytes(random, kSecretLength);
    if (!nonce) {
        return std::nullopt;
    }
    return AllowStart{std::move(*nonce), std::string(name), std::move(channel)};
}

crypto::Digest AllowStart::commitment() const {
    // An AllowStart belongs to the iPad, so the channel's local fingerprint fills the iPad's place
    // and the peer's the Mac's.
    return AllowCommitment::make(channel.local, channel.peer, channel.binding, nonce);
}

std::optional<AllowRequest> AllowStart::request(base::ClosedRange<std::uint8_t> ownVersions) const {
    if (ownVersions.upperBound < LinkProtocol::allowVersion || !channel.isBound()) {
        return std::nullopt;
    }
    const auto digest = commitment();
    // With an allow version of 7, own versions 5...8 are offered as 7...8, while 5...6 has already
    // given nothing.
    return AllowRequest::make(
        {std::max(ownVersions.lowerBound, LinkProtocol::allowVersion), ownVersions.upperBound},
        Bytes(digest.begin(), digest.end()), name);
}

std::string AllowStart::describe() const {
    return base::CaseText("AllowStart")
        .printedField("nonce", "<redacted>")
        .field("name", name)
        .printedField("channel", channel.describe())
        .str();
}

}  // namespace morvit_link
