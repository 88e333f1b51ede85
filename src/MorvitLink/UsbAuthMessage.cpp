/*
 * Packs and unpacks the USB authentication messages, and builds the transcript that a proof's
 * signature covers. A message is a short header followed by a body for its kind: a challenge with
 * nonce, fingerprint, agreement key and label, a proof with public key and signature, or a
 * verdict. Decoding checks the header byte by byte, hands the body to the reader for that kind,
 * and accepts the result only if no input is left over. The transcript functions stand apart from
 * the messages and work on raw bytes given by the caller.
 */
#include "MorvitLink/UsbAuthMessage.h"

#include <algorithm>

#include "MorvitLink/LinkText.h"
#include "Platform/Crypto/Crypto.h"

namespace morvit_link {

namespace crypto = platform::crypto;

namespace {

// These values go on the wire as the fourth header byte, so changing one breaks exchange with
// peers that use the old number.
enum Kind : std::uint8_t { challengeKind = 1, proofKind = 2, verdictKind = 3 };

// The view must hold at least N bytes, as copy_n does not check. Callers here pass views the
// reader has already cut to the field's length.
template <std::size_t N>
std::array<std::uint8_t, N> toArray(ByteView bytes) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(bytes.begin(), N, out.begin());
    return out;
}

void append(Bytes& out, ByteView bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

// Four bytes in the order decode tests them; the body starts at offset 4.
void appendHeader(Bytes& out, Kind kind) {
    append(out, UsbAuthMessage::magic);
    out.push_back(UsbAuthMessage::version);
    out.push_back(kind);
}

LinkResult<UsbAuthMessage> decodeChallenge(LinkWireReader& reader) {
    const auto nonce = reader.view(UsbAuthMessage::nonceLength);
    if (!nonce) {
        return fail(nonce.error());
    }
    const auto fingerprintBytes = reader.view(PeerFingerprint::length);
    if (!fingerprintBytes) {
        return fail(fingerprintBytes.error());
    }
    const auto agreementKey = reader.view(UsbAuthMessage::keyLength);
    if (!agreementKey) {
        return fail(agreementKey.error());
    }
    // Parsed only to prove that the bytes form a valid key. The parsed key is dropped and the raw
    // bytes go into the message.
    if (!crypto::P256PublicKey::fromX963(*agreementKey)) {
        return fail(LinkWireError::invalidField("agreement key"));
    }
    const auto labelLength = reader.uint8();
    if (!labelLength) {
        return fail(labelLength.error());
    }
    const auto label = reader.view(*labelLength);
    if (!label) {
        return fail(label.error());
    }
    // Borrows from the input buffer; the label is copied into the message before this function
    // returns.
    const std::string_view labelText(reinterpret_cast<const char*>(label->data()), label->size());
    // An unclean or overlong label is refused rather than repaired, so a decoded label is the text
    // the peer sent.
    if (*labelLength > UsbAuthMessage::maxLabelLength ||
        !LinkText::isClean(labelText, UsbAuthMessage::maxLabelLength)) {
        return fail(LinkWireError::invalidField("label"));
    }
    const auto fingerprint = PeerFingerprint::make(*fingerprintBytes);
    if (!fingerprint) {
        return fail(fingerprint.error());
    }
    return UsbAuthMessage::challenge(toArray<32>(*nonce), *fingerprint, toArray<65>(*agreementKey),
                                     std::string(labelText));
}

LinkResult<UsbAuthMessage> decodeProof(LinkWireReader& reader) {
    const auto publicKey = reader.view(UsbAuthMessage::keyLength);
    if (!publicKey) {
        return fail(publicKey.error());
    }
    // 0x04 is the X9.63 mark of an uncompressed point: one mark byte and two 32-byte coordinates
    // make the 65 bytes. Indexing is fine because the view has the full key length.
    if ((*publicKey)[0] != 0x04) {
        return fail(LinkWireError::invalidField("public key"));
    }
    const auto signatureLength = reader.uint8();
    if (!signatureLength) {
        return fail(signatureLength.error());
    }
    // The range is tested before reading, so a bad length is reported as an invalid signature even
    // when the input is also too short.
    if (*signatureLength < UsbAuthMessage::minSignatureLength ||
        *signatureLength > UsbAuthMessage::maxSignatureLength) {
        return fail(LinkWireError::invalidField("signature"));
    }
    auto signature = reader.bytes(*signatureLength);
    if (!signature) {
        return fail(signature.error());
    }
    return UsbAuthMessage::proof(toArray<65>(*publicKey), std::move(*signature));
}

}  // namespace

UsbAuthMessage UsbAuthMessage::challenge(const UsbAuthNonce& nonce, const PeerFingerprint& fingerprint,
                                         const UsbAuthKey& agreementKey, std::string_view label) {
    return UsbAuthMessage{
        Challenge{nonce, fingerprint, agreementKey, LinkText::clean(label, maxLabelLength)}};
}

UsbAuthMessage UsbAuthMessage::proof(const UsbAuthKey& publicKey, Bytes signature) {
    return UsbAuthMessage{Proof{publicKey, std::move(signature)}};
}

Bytes UsbAuthMessage::encode() const {
    Bytes out;
    out.reserve(maxLength);
    if (const auto* challenge = as<Challenge>()) {
        // The length byte and the text below both come from this one cleaned string, so they
        // agree.
        const std::string label = LinkText::clean(challenge->label, maxLabelLength);
        appendHeader(out, challengeKind);
        append(out, challenge->nonce);
        append(out, challenge->fingerprint.bytes());
        append(out, challenge->agreementKey);
        out.push_back(static_cast<std::uint8_t>(label.size()));
        append(out, ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
    } else if (const auto* proof = as<Proof>()) {
        appendHeader(out, proofKind);
        append(out, proof->publicKey);
        out.push_back(static_cast<std::uint8_t>(proof->signature.size()));
        append(out, proof->signature);
    } else if (const auto* verdict = as<Verdict>()) {
        appendHeader(out, verdictKind);
        out.push_back(std::to_underlying(verdict->verdict));
    }
    return out;
}

// Each header byte is judged as soon as it is present, so short input gets the most exact error. A
// single byte equal to magic[0] gives truncated, while any other single byte gives badMagic.
LinkResult<UsbAuthMessage> UsbAuthMessage::decode(ByteView bytes) {
    if (bytes.size() > maxLength) {
        return fail(LinkWireError::payloadTooLarge(static_cast<std::int64_t>(bytes.size()), maxLength));
    }
    if (bytes.empty()) {
        return fail(LinkWireError::truncated());
    }
    if (bytes[0] != magic[0]) {
        return fail(LinkWireError::badMagic());
    }
    if (bytes.size() < 2) {
        return fail(LinkWireError::truncated());
    }
    if (bytes[1] != magic[1]) {
        return fail(LinkWireError::badMagic());
    }
    if (bytes.size() < 3) {
        return fail(LinkWireError::truncated());
    }
    if (bytes[2] != version) {
        return fail(LinkWireError::unsupportedVersion(bytes[2]));
    }
    if (bytes.size() < 4) {
        return fail(LinkWireError::truncated());
    }
    LinkWireReader reader(bytes, 4);
    // Starts as the unknown-type failure, which the default case leaves in place.
    LinkResult<UsbAuthMessage> message = fail(LinkWireError::unknownType(bytes[3]));
    switch (bytes[3]) {
        case challengeKind:
            message = decodeChallenge(reader);
            break;
        case proofKind:
            message = decodeProof(reader);
            break;
        case verdictKind: {
            const auto raw = reader.uint8();
            if (!raw) {
                return fail(raw.error());
            }
            const auto verdict = base::fromRaw<UsbAuthVerdict>(*raw);
            if (!verdict) {
                return fail(LinkWireError::invalidField("verdict"));
            }
            message = UsbAuthMessage::verdict(*verdict);
            break;
        }
        default:
            break;
    }
    // Comes before the leftover check, so a field error or unknown type is not hidden by a
    // trailing-bytes error.
    if (!message) {
        return message;
    }
    if (!reader.isAtEnd()) {
        return fail(LinkWireError::trailingBytes(static_cast<std::int64_t>(reader.remaining())));
    }
    return message;
}

// Tests only the two magic bytes, not the version or kind, so true does not mean that decode will
// succeed. Input under two bytes gives false.
bool UsbAuthMessage::hasMagic(ByteView bytes) {
    return bytes.size() >= 2 && bytes[0] == magic[0] && bytes[1] == magic[1];
}

namespace UsbAuthTranscript {

// Signer and checker must build identical bytes, so field order and roles matter: prover and
// verifier keep their places whichever side calls. Nonces and keys go in without length bytes, so
// callers must pass them at their fixed sizes.
Bytes bytes(std::uint16_t protocolVersion, UsbAuthRole proverRole, const PeerFingerprint& prover,
            const PeerFingerprint& verifier, ByteView verifierNonce, ByteView proverNonce,
            ByteView proverAgreementKey, ByteView verifierAgreementKey, std::string_view proverLabel) {
    const std::string label = LinkText::clean(proverLabel, UsbAuthMessage::maxLabelLength);
    Bytes out;
    // Besides the two texts, this reserves 3 + 64 + 64 + 130 + 1 = 262 bytes: version and role,
    // two fingerprints, two nonces, two keys and the label length.
    out.reserve(domainLabel.size() + 3 + 2 * 32 + 2 * 32 + 2 * 65 + 1 + label.size());
    append(out, LinkLabels::bytes(domainLabel));
    // Low byte first: version 0x0102 is written as 02, then 01.
    out.push_back(static_cast<std::uint8_t>(protocolVersion));
    out.push_back(static_cast<std::uint8_t>(protocolVersion >> 8));
    out.push_back(std::to_underlying(proverRole));
    append(out, prover.bytes());
    append(out, verifier.bytes());
    append(out, verifierNonce);
    append(out, proverNonce);
    append(out, proverAgreementKey);
    append(out, verifierAgreementKey);
    out.push_back(static_cast<std::uint8_t>(label.size()));
    append(out, ByteView(reinterpret_cast<const std::uint8_t*>(label.data()), label.size()));
    return out;
}

bool verify(ByteView signature, ByteView publicKey, ByteView transcript) {
    // The argument order differs from this function's own. All three are byte views, so a mix-up
    // would still compile.
    return crypto::ecdsaVerify(publicKey, transcript, signature);
}

// The fingerprint is the SHA-256 digest of the whole encoded key, mark byte included. A key of the
// wrong length gives nullopt before any hashing.
std::optional<PeerFingerprint> fingerprint(ByteView publicKey) {
    if (publicKey.size() != UsbAuthMessage::keyLength) {
        return std::nullopt;
    }
    const crypto::Digest digest = crypto::sha256(publicKey);
    auto made = PeerFingerprint::make(digest);
    if (!made) {
        return std::nullopt;
    }
    return *made;
}

}  // namespace UsbAuthTranscript

}  // namespace morvit_link
