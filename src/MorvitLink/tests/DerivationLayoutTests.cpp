// Each key derivation, MAC, digest and transcript of pairing, allowing and
// cable authentication, recomputed here straight from the primitives in the
// documented order. Both ends of the link run the same code, so a field in
// the wrong place or a salt swapped with an info would still agree with
// itself; only an independent recomputation shows it to an iPad built apart.

#include <gtest/gtest.h>

#include "MorvitLink/AllowExchange.h"
#include "MorvitLink/LinkLabels.h"
#include "MorvitLink/PairingCode.h"
#include "MorvitLink/PairingKey.h"
#include "MorvitLink/PairingTranscript.h"
#include "MorvitLink/tests/LinkTestBytes.h"
#include "MorvitLink/tests/UsbAuthFixture.h"

namespace morvit_link {
namespace derivation_layout_tests {
namespace {

namespace crypto = platform::crypto;
using namespace testing_bytes;
using testing::fingerprintOf;
using testing::newKey;

Bytes label(std::string_view value) {
    return text(value);
}

Bytes bytesOf(const crypto::Digest& digest) {
    return Bytes(digest.begin(), digest.end());
}

// The argument order is material, salt, info. The tests below rely on it when they give the shared
// label as salt and the distinguishing one as info.
Bytes hkdf(const Bytes& material, const Bytes& salt, const Bytes& info) {
    return bytesOf(crypto::hkdfSha256(material, salt, info));
}

Bytes hmac(const Bytes& key, const Bytes& message) {
    return bytesOf(crypto::hmacSha256(key, message));
}

// Each byte is widened to 32 unsigned bits before the shift, because a plain byte would be
// promoted to a signed int and 0x80 shifted by 24 would not fit. The bytes 01 02 03 04 give
// 0x01020304. At least four bytes are required.
std::uint32_t bigEndian32(const Bytes& bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// The two fingerprints differ, so exchanging the Mac's with the iPad's changes every result they
// enter. The varied bytes of this one would also show a change of order inside the fingerprint.
const PeerFingerprint macPrint =
    *PeerFingerprint::make(hex("1A2B3C4D5E6F708192A3B4C5D6E7F8091A2B3C4D5E6F708192A3B4C5D6E7F809"));
const PeerFingerprint padPrint = *PeerFingerprint::make(repeated(0x5A, 32));

TEST(DerivationLayout, PairingCheckIsTheTopOfAnHmacOverTheFingerprint) {
    // The smallest nonzero secret, one in between and the largest that fits in 25 bits.
    for (const std::uint32_t secret : {0x0000001U, 0x1234567U, 0x1FFFFFFU}) {
        // The secret enters as four bytes, highest first: 0x1234567 becomes 01 23 45 67.
        const Bytes material{static_cast<std::uint8_t>(secret >> 24), static_cast<std::uint8_t>(secret >> 16),
                             static_cast<std::uint8_t>(secret >> 8), static_cast<std::uint8_t>(secret)};
        const Bytes key = hkdf(material, label(LinkLabels::pairingSalt), label(LinkLabels::pairingCheck));
        const Bytes mac = hmac(key, Bytes(macPrint.bytes().begin(), macPrint.bytes().end()));
        // Shifting the first 32 bits of the MAC right by 7 leaves its top 25 bits, the same width
        // as the secret.
        EXPECT_EQ(PairingCode::checkFor(secret, macPrint), bigEndian32(mac) >> 7) << secret;
        // The mask sets the seven bits above the secret. The check must come out unchanged, so
        // make has to drop them before deriving.
        EXPECT_EQ(PairingCode::make(secret | 0xFE000000U, macPrint).check(), bigEndian32(mac) >> 7)
            << "only the low 25 bits of the secret count";
    }
}

TEST(DerivationLayout, PairingProofAndConfirmationKeysShareTheSaltAndDifferByInfo) {
    const Bytes material = repeated(0x42, 32);
    const Bytes transcript = text("any transcript bytes");
    const auto key = PairingKey::derive(PairingMethod::qr, material);
    // Proof and confirmation cover the same transcript here, and only the info label keeps their
    // keys apart. With one key for both, a received proof could be sent back as the confirmation.
    const Bytes proofKey = hkdf(material, label(LinkLabels::pairingSalt), label(LinkLabels::pairingProof));
    const Bytes confirmKey =
        hkdf(material, label(LinkLabels::pairingSalt), label(LinkLabels::pairingConfirmation));
    EXPECT_EQ(bytesOf(key.proof(transcript)), hmac(proofKey, transcript));
    EXPECT_EQ(bytesOf(key.confirmation(transcript)), hmac(confirmKey, transcript));
}

TEST(DerivationLayout, PairingTranscriptFieldsInOrder) {
    const Bytes padNonce = repeated(3, 32);
    const Bytes macNonce = repeated(4, 32);
    const Bytes binding = repeated(9, 32);
    const auto transcript =
        PairingTranscript::make(7, PairingMethod::code, macPrint, padPrint, padNonce, macNonce, binding);
    ASSERT_TRUE(transcript);
    // The two bytes after the label are the 7 passed first and 1 for the code method. The order of
    // roles changes within the transcript: the Mac's fingerprint precedes the iPad's, but the
    // iPad's nonce precedes the Mac's. The binding comes last, after one byte with its length, 32.
    const Bytes expected = join({label(LinkLabels::pairingTranscript), Bytes{7, 1},
                                 Bytes(macPrint.bytes().begin(), macPrint.bytes().end()),
                                 Bytes(padPrint.bytes().begin(), padPrint.bytes().end()), padNonce, macNonce,
                                 Bytes{32}, binding});
    EXPECT_EQ(transcript->bytes, expected);
}

TEST(DerivationLayout, AllowCommitmentTranscriptCodeAndAcceptance) {
    const Bytes secret = repeated(0x31, 32);
    const Bytes macNonce = repeated(0x32, 32);
    const Bytes binding = repeated(0x33, 32);
    const Bytes mac(macPrint.bytes().begin(), macPrint.bytes().end());
    const Bytes pad(padPrint.bytes().begin(), padPrint.bytes().end());

    // The iPad's fingerprint comes first here, and the binding has no length byte, unlike in the
    // transcript below.
    EXPECT_EQ(bytesOf(AllowCommitment::make(padPrint, macPrint, binding, secret)),
              bytesOf(crypto::sha256(join({label(LinkLabels::allowCommitment), pad, mac, binding, secret}))));

    const auto transcript = AllowTranscript::make(7, macPrint, padPrint, secret, macNonce, binding, "Anna");
    ASSERT_TRUE(transcript);
    // Binding and name each follow a byte with their length, 32 and 4 for "Anna", so bytes cannot
    // move from one to the other and leave the transcript the same. The secret and the nonce are
    // written without one.
    const Bytes expected = join({label(LinkLabels::allowTranscript), Bytes{7}, mac, pad, secret, macNonce,
                                 Bytes{32}, binding, Bytes{4}, text("Anna")});
    EXPECT_EQ(transcript->bytes, expected);
    EXPECT_EQ(transcript->binding, binding);

    // The code is taken from a hash over its own label and the whole transcript. All 32 leading
    // bits are kept, with no shift as in the pairing check.
    const Bytes digest = bytesOf(crypto::sha256(join({label(LinkLabels::allowCode), expected})));
    EXPECT_EQ(AllowCode::of(expected).value, bigEndian32(digest));

    // The binding is the key material and the transcript the message, so the acceptance depends on
    // the binding twice: through the key and through its copy in the transcript.
    const Bytes acceptanceKey =
        hkdf(binding, label(LinkLabels::allowSalt), label(LinkLabels::allowAcceptance));
    EXPECT_EQ(bytesOf(AllowCommitment::macAcceptance(expected, binding)), hmac(acceptanceKey, expected));
}

TEST(DerivationLayout, CableKeysOrderNoncesAndFingerprintsByRole) {
    const auto macAgreement = newKey();
    const auto padAgreement = newKey();
    const Bytes macNonce = repeated(0x01, 32);
    const Bytes padNonce = repeated(0x02, 32);
    // The Mac's nonce and fingerprint are passed first, while the derivation puts the iPad's
    // first. This call is where a mix-up between the two orders would show.
    const auto seal = UsbPeerAuth::deriveKeys(UsbAuthRole::mac, macAgreement, padAgreement.publicKey().x963(),
                                              macNonce, padNonce, macPrint, padPrint);
    ASSERT_TRUE(seal);

    // Key agreement gives both ends the same secret, so the Mac's private key with the iPad's
    // public key is enough to recompute it.
    const auto shared = macAgreement.sharedSecret(padAgreement.publicKey());
    ASSERT_TRUE(shared);
    const Bytes secret(shared->bytes().begin(), shared->bytes().end());
    // The order is fixed by role and not by who is calling; if each end put its own nonce first,
    // their keys would differ.
    const Bytes salt = join({padNonce, macNonce});
    const Bytes identities = join({Bytes(padPrint.bytes().begin(), padPrint.bytes().end()),
                                   Bytes(macPrint.bytes().begin(), macPrint.bytes().end())});
    const auto keyOf = [](const crypto::SymmetricKey& key) {
        return Bytes(key.bytes().begin(), key.bytes().end());
    };
    // The two trailing bytes name the direction as (sender, receiver): iPad 1, Mac 2.
    EXPECT_EQ(keyOf(seal->sendKey()),
              hkdf(secret, salt, join({label(LinkLabels::cableFrameKey), identities, Bytes{2, 1}})));
    EXPECT_EQ(keyOf(seal->receiveKey()),
              hkdf(secret, salt, join({label(LinkLabels::cableFrameKey), identities, Bytes{1, 2}})));
    // The video key has its own label and no direction bytes, so there is a single one for the
    // cable and not one for each direction.
    ASSERT_TRUE(seal->videoKey());
    EXPECT_EQ(keyOf(*seal->videoKey()),
              hkdf(secret, salt, join({label(LinkLabels::cableVideoKey), identities})));
}

}  // namespace
}  // namespace derivation_layout_tests
}  // namespace morvit_link
