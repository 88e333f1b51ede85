/*
 * Pins down the bytes of the USB authentication protocol: its messages, the transcript that gets
 * signed, and the session keys both ends derive. Messages are encoded, damaged in chosen ways and
 * decoded again, and the error must match the first check that fails. The transcript is compared
 * with one assembled by hand. Key derivation is run from both ends with mirrored inputs, so a
 * mix-up of roles or of argument order shows up as unequal keys.
 */
#include <gtest/gtest.h>

#include "MorvitLink/tests/UsbAuthFixture.h"

namespace morvit_link {
namespace {

using namespace morvit_link::testing;

// Each instance makes new keys. The fingerprint and the agreement key come from two unrelated
// pairs, which is enough here because decoding a challenge does not compare them.
struct Example {
    UsbAuthNonce nonce = nonceFilled(0x11);
    PeerFingerprint fingerprint = fingerprintOf(newKey().publicKey());
    UsbAuthKey agreementKey = newKey().publicKey().x963();
};

Bytes challengeBytes(const Example& e, std::string_view label) {
    return UsbAuthMessage::challenge(e.nonce, e.fingerprint, e.agreementKey, label).encode();
}

// The signature is filler, as decoding checks only its length. The prefix 0x04 marks an
// uncompressed X9.63 point, and passing another value gives a proof whose key must be refused.
Bytes proofBytes(std::size_t signatureLength, std::uint8_t keyPrefix = 0x04) {
    UsbAuthKey key = newKey().publicKey().x963();
    key[0] = keyPrefix;
    return UsbAuthMessage::proof(key, Bytes(signatureLength, 0x30)).encode();
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(UsbAuthMessage, RoundTripsEveryKind) {
    const Example e;
    // The proofs use 8 and 72 bytes, the shortest and longest signatures accepted, and the second
    // challenge has an empty label.
    const std::vector<UsbAuthMessage> messages{
        UsbAuthMessage::challenge(e.nonce, e.fingerprint, e.agreementKey, "Anna's iPad"),
        UsbAuthMessage::challenge(e.nonce, e.fingerprint, e.agreementKey, ""),
        UsbAuthMessage::proof(e.agreementKey, Bytes(8, 1)),
        UsbAuthMessage::proof(e.agreementKey, Bytes(72, 2)),
        UsbAuthMessage::verdict(UsbAuthVerdict::accepted),
        UsbAuthMessage::verdict(UsbAuthVerdict::pairingRequired),
    };
    for (const auto& message : messages) {
        const Bytes bytes = message.encode();
        EXPECT_TRUE(UsbAuthMessage::hasMagic(bytes));
        const auto decoded = UsbAuthMessage::decode(bytes);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
        EXPECT_EQ(*decoded, message);
    }
    const Bytes verdict = UsbAuthMessage::verdict(UsbAuthVerdict::pairingRequired).encode();
    // Two bytes of magic, then version 2, type 3 and the value 1 for pairingRequired.
    EXPECT_EQ(verdict, (Bytes{0x51, 0x55, 2, 3, 1}));
    const Bytes challenge = challengeBytes(e, "ab");
    // The head takes 4 bytes, the nonce 32, the fingerprint 32, the agreement key 65 and the label
    // length 1, so the label starts at 134 and two letters make 136. It follows that the
    // fingerprint fills bytes 36 to 67 and the label length is byte 133.
    ASSERT_EQ(challenge.size(), 136U);
    EXPECT_EQ(Bytes(challenge.begin(), challenge.begin() + 4), (Bytes{0x51, 0x55, 2, 1}));
    EXPECT_EQ(challenge[133], 2);
    EXPECT_EQ(Bytes(challenge.begin() + 36, challenge.begin() + 68),
              Bytes(e.fingerprint.bytes().begin(), e.fingerprint.bytes().end()));
}

TEST(UsbAuthMessage, CleansTheLabelItSends) {
    const Example e;
    // Cleaning has to come before cutting. Without the tab the text is 7 + 70 = 77 bytes and is
    // cut to 64, which leaves 57 of the x's. Cutting first would keep the tab among the 64 and end
    // with only 63.
    const auto decoded = UsbAuthMessage::decode(challengeBytes(e, "iPad\tPro" + std::string(70, 'x')));
    ASSERT_TRUE(decoded.has_value());
    const auto& label = decoded->as<UsbAuthMessage::Challenge>()->label;
    EXPECT_EQ(label, "iPadPro" + std::string(57, 'x'));
    EXPECT_EQ(challengeBytes(e, std::string(64, 'a')).size(), UsbAuthMessage::maxLength);
}

TEST(UsbAuthMessage, DecodeChecksInOrder) {
    const Example e;
    const Bytes challenge = challengeBytes(e, "");  // 134 bytes, label length at 133
    const Bytes challengeHead(challenge.begin(), challenge.begin() + 133);
    Bytes offCurve = challenge;
    // The agreement key starts at byte 68 with its prefix and X fills 69 to 100, so this changes
    // the last bit of X. Length and prefix stay right, and only the curve check can refuse it.
    offCurve[100] ^= 0x01;
    // The label claims 65 bytes but only 10 follow. At 144 bytes the message passes the size
    // limit, and the missing bytes are what gets reported.
    Bytes tenOfSixtyFive = challengeHead;
    tenOfSixtyFive.push_back(65);
    tenOfSixtyFive.insert(tenOfSixtyFive.end(), 10, 'a');
    Bytes sixtyFiveOfSixtyFive = challengeHead;
    sixtyFiveOfSixtyFive.push_back(65);
    sixtyFiveOfSixtyFive.insert(sixtyFiveOfSixtyFive.end(), 65, 'a');
    Bytes controlLabel = challengeHead;
    controlLabel.insert(controlLabel.end(), {3, 'a', 0x07, 'b'});
    Bytes notUtf8 = challengeHead;
    // 0xC3 opens a two-byte UTF-8 sequence, and 0x28 cannot continue it.
    notUtf8.insert(notUtf8.end(), {2, 0xC3, 0x28});
    const Bytes verdict = UsbAuthMessage::verdict(UsbAuthVerdict::accepted).encode();
    const Bytes longProof = proofBytes(72);

    // Most rows add a little to the one before, so they show the order of the checks: size, magic,
    // version, type, then the fields. The first row also has a wrong second magic byte, yet the
    // size is reported. The proof cut at 69 bytes ends right after its 4-byte head and 65-byte
    // key.
    const std::vector<std::pair<Bytes, LinkWireError>> cases{
        {Bytes(199, 0x51), LinkWireError::payloadTooLarge(199, 198)},
        {{}, LinkWireError::truncated()},
        {{0x50}, LinkWireError::badMagic()},
        {{0x51}, LinkWireError::truncated()},
        {{0x51, 0x54}, LinkWireError::badMagic()},
        {{0x51, 0x55}, LinkWireError::truncated()},
        {{0x51, 0x55, 1}, LinkWireError::unsupportedVersion(1)},
        {{0x51, 0x55, 2}, LinkWireError::truncated()},
        {{0x51, 0x55, 2, 4}, LinkWireError::unknownType(4)},
        {{0x51, 0x55, 2, 0}, LinkWireError::unknownType(0)},
        {{0x51, 0x55, 2, 1}, LinkWireError::truncated()},
        {Bytes(challenge.begin(), challenge.begin() + 100), LinkWireError::truncated()},
        {offCurve, LinkWireError::invalidField("agreement key")},
        {challengeHead, LinkWireError::truncated()},
        {tenOfSixtyFive, LinkWireError::truncated()},
        // 134 + 65 bytes is over the size limit, which is checked first.
        {sixtyFiveOfSixtyFive, LinkWireError::payloadTooLarge(199, 198)},
        {controlLabel, LinkWireError::invalidField("label")},
        {notUtf8, LinkWireError::invalidField("label")},
        {concat(challenge, {0}), LinkWireError::trailingBytes(1)},
        {proofBytes(8, 0x02), LinkWireError::invalidField("public key")},
        {proofBytes(7), LinkWireError::invalidField("signature")},
        {proofBytes(73), LinkWireError::invalidField("signature")},
        {Bytes(longProof.begin(), longProof.end() - 1), LinkWireError::truncated()},
        {Bytes(longProof.begin(), longProof.begin() + 69), LinkWireError::truncated()},
        {{0x51, 0x55, 2, 3}, LinkWireError::truncated()},
        {{0x51, 0x55, 2, 3, 2}, LinkWireError::invalidField("verdict")},
        {concat(verdict, {0}), LinkWireError::trailingBytes(1)},
    };
    for (const auto& [bytes, expected] : cases) {
        const auto decoded = UsbAuthMessage::decode(bytes);
        ASSERT_FALSE(decoded.has_value()) << bytes.size() << " bytes, expected " << expected.describe();
        EXPECT_EQ(decoded.error(), expected) << bytes.size() << " bytes: " << decoded.error().describe();
    }
    // The limits themselves are valid lengths, against 7 and 73 in the table.
    EXPECT_TRUE(UsbAuthMessage::decode(proofBytes(8)).has_value());
    EXPECT_TRUE(UsbAuthMessage::decode(proofBytes(72)).has_value());
}

TEST(UsbAuthMessage, EveryTruncationIsRefused) {
    const Example e;
    for (const Bytes& whole : {challengeBytes(e, "label"), proofBytes(70),
                               UsbAuthMessage::verdict(UsbAuthVerdict::accepted).encode()}) {
        // The full length is left out, so every proper prefix must fail, starting with the empty
        // one. A message cut off in transit can therefore not pass for a shorter valid one.
        for (std::size_t length = 0; length < whole.size(); ++length) {
            EXPECT_FALSE(UsbAuthMessage::decode(ByteView(whole).first(length)).has_value()) << length;
        }
    }
}

TEST(UsbAuthMessage, HasMagicNeedsBothBytes) {
    EXPECT_FALSE(UsbAuthMessage::hasMagic(Bytes{}));
    EXPECT_FALSE(UsbAuthMessage::hasMagic(Bytes{0x51}));
    EXPECT_FALSE(UsbAuthMessage::hasMagic(Bytes{0x55, 0x51}));
    EXPECT_TRUE(UsbAuthMessage::hasMagic(Bytes{0x51, 0x55}));
}

TEST(UsbAuthTranscript, LaysOutEveryFieldInOrder) {
    const auto prover = fingerprintOf(newKey().publicKey());
    const auto verifier = fingerprintOf(newKey().publicKey());
    const UsbAuthKey proverKey = newKey().publicKey().x963();
    const UsbAuthKey verifierKey = newKey().publicKey().x963();
    const Bytes transcript =
        UsbAuthTranscript::bytes(0x0102, UsbAuthRole::mac, prover, verifier, nonceFilled(0xAA),
                                 nonceFilled(0xBB), proverKey, verifierKey, "Mac\nmini");
    Bytes expected(UsbAuthTranscript::domainLabel.begin(), UsbAuthTranscript::domainLabel.end());
    // The number 0x0102 is written low byte first, and 2 stands for the Mac role. Using two
    // different bytes makes a swapped order visible.
    expected.insert(expected.end(), {0x02, 0x01, 2});
    expected.insert(expected.end(), prover.bytes().begin(), prover.bytes().end());
    expected.insert(expected.end(), verifier.bytes().begin(), verifier.bytes().end());
    expected.insert(expected.end(), 32, 0xAA);
    expected.insert(expected.end(), 32, 0xBB);
    expected.insert(expected.end(), proverKey.begin(), proverKey.end());
    expected.insert(expected.end(), verifierKey.begin(), verifierKey.end());
    // The newline is removed before the length is taken, so the prefix is 7, not 8.
    expected.insert(expected.end(), {7, 'M', 'a', 'c', 'm', 'i', 'n', 'i'});
    EXPECT_EQ(transcript, expected);
    EXPECT_EQ(UsbAuthTranscript::domainLabel.size(), 13U);
}

TEST(UsbAuthTranscript, VerifyFoldsEveryFailureIntoFalse) {
    const auto key = newKey();
    const Bytes message{1, 2, 3};
    const Bytes signature = key.sign(message).value();
    EXPECT_TRUE(UsbAuthTranscript::verify(signature, key.publicKey().x963(), message));
    EXPECT_FALSE(UsbAuthTranscript::verify(signature, key.publicKey().x963(), Bytes{1, 2, 4}));
    EXPECT_FALSE(UsbAuthTranscript::verify(signature, newKey().publicKey().x963(), message));
    // The failures from here on are malformed input rather than a wrong signature: filler as
    // signature, a key of the right length and prefix with filler coordinates, and a key one byte
    // short. Each must come back as false, so callers have one result to handle.
    EXPECT_FALSE(UsbAuthTranscript::verify(Bytes(8, 0x30), key.publicKey().x963(), message));
    EXPECT_FALSE(UsbAuthTranscript::verify(signature, Bytes(65, 0x04), message));
    EXPECT_FALSE(UsbAuthTranscript::verify(signature, Bytes(64, 0x04), message));

    EXPECT_EQ(UsbAuthTranscript::fingerprint(Bytes(64, 1)), std::nullopt);
    EXPECT_EQ(UsbAuthTranscript::fingerprint(Bytes(66, 1)), std::nullopt);
    // A fingerprint is the SHA-256 of the 65-byte encoded public key, prefix included, which is
    // why other lengths give nullopt.
    const auto digest = platform::crypto::sha256(key.publicKey().x963());
    EXPECT_EQ(UsbAuthTranscript::fingerprint(key.publicKey().x963())->bytes()[0], digest[0]);
}

TEST(UsbPeerAuthKeys, BothSidesDeriveMirroredKeys) {
    const auto macAgreement = newKey();
    const auto padAgreement = newKey();
    const auto macPrint = fingerprintOf(newKey().publicKey());
    const auto padPrint = fingerprintOf(newKey().publicKey());
    const auto macNonce = nonceFilled(1);
    const auto padNonce = nonceFilled(2);
    // Each end passes its own nonce and fingerprint before the peer's, so the two calls list them
    // in opposite order. The parameters are the Mac's inputs, which the loop below varies one at a
    // time.
    const auto derive = [&](const UsbAuthNonce& mNonce, const PeerFingerprint& mPrint) {
        return std::pair(
            UsbPeerAuth::deriveKeys(UsbAuthRole::mac, macAgreement, padAgreement.publicKey().x963(), mNonce,
                                    padNonce, mPrint, padPrint),
            UsbPeerAuth::deriveKeys(UsbAuthRole::iPad, padAgreement, macAgreement.publicKey().x963(),
                                    padNonce, mNonce, padPrint, mPrint));
    };
    const auto [mac, pad] = derive(macNonce, macPrint);
    ASSERT_TRUE(mac && pad);
    EXPECT_EQ(mac->sendKey(), pad->receiveKey());
    EXPECT_EQ(mac->receiveKey(), pad->sendKey());
    EXPECT_EQ(mac->videoKey(), pad->videoKey());
    // The two directions use different keys, and the video key differs from the sending key.
    EXPECT_FALSE(mac->sendKey() == mac->receiveKey());
    EXPECT_FALSE(*mac->videoKey() == mac->sendKey());
    EXPECT_EQ(mac->sent(), 0U);
    EXPECT_EQ(mac->received(), 0U);

    // Changing just the Mac's nonce, or just its fingerprint, must change all three keys while the
    // two ends still agree. This ties the keys to one exchange and one pair of identities, even
    // when the agreement keys are reused.
    for (const auto& [otherMac, otherPad] :
         {derive(nonceFilled(9), macPrint), derive(macNonce, fingerprintOf(newKey().publicKey()))}) {
        EXPECT_FALSE(otherMac->sendKey() == mac->sendKey());
        EXPECT_FALSE(otherMac->receiveKey() == mac->receiveKey());
        EXPECT_FALSE(*otherMac->videoKey() == *mac->videoKey());
        EXPECT_EQ(otherMac->sendKey(), otherPad->receiveKey());
    }

    UsbAuthKey offCurve = padAgreement.publicKey().x963();
    // Byte 64 is the last of Y, so X stays valid but the point leaves the curve. The derivation
    // must then give nothing at all.
    offCurve[64] ^= 1;
    EXPECT_EQ(UsbPeerAuth::deriveKeys(UsbAuthRole::mac, macAgreement, offCurve, macNonce, padNonce, macPrint,
                                      padPrint),
              std::nullopt);
}

}  // namespace
}  // namespace morvit_link
