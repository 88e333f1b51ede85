/*
 * Holds the primitives to fixed answers in hex, then feeds them shortened, extended and altered
 * input and expects the matching error or false. The helpers turn vectors into bytes and results
 * back into text, so a mismatch prints readably. ScriptedRandom supplies known or failing bytes
 * where key generation has to be predictable, while the system source is used to see that separate
 * draws differ. The last test runs its body in child processes, because what it checks happens
 * inside exit().
 */
#include "Platform/Crypto/Crypto.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace platform::crypto {
namespace {

// Takes two digits per byte. The bound i + 1 < size covers empty text and leaves out a single
// digit at the end, so "010" gives the one byte 0x01.
Bytes hex(std::string_view text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// Writes the high half of each byte first, in lower case: 0xba becomes "ba". Expected strings have
// to be lower case as well, since they are compared as text.
std::string toHex(ByteView bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const auto byte : bytes) {
        out += kDigits[byte >> 4];
        out += kDigits[byte & 0x0F];
    }
    return out;
}

Bytes repeated(std::uint8_t byte, std::size_t count) {
    // Parentheses choose the count-and-value constructor; braces would mean a list of two
    // elements.
    return Bytes(count, byte);
}

TEST(Sha256, KnownAnswersAndPartsEqualConcatenation) {
    EXPECT_EQ(toHex(sha256(bytesOf("abc"))),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(toHex(sha256(bytesOf(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    // Neither the split nor the empty part in the middle may leave a trace in the digest.
    EXPECT_EQ(sha256({bytesOf("a"), bytesOf(""), bytesOf("bc")}), sha256(bytesOf("abc")));
}

// RFC 4231 test cases 1-4, 6 and 7 (case 5 truncates the output, which no caller does).
TEST(HmacSha256, Rfc4231) {
    struct Case {
        Bytes key;
        Bytes data;
        const char* mac;
    };
    // Copies the characters into owned bytes, so the text and repeated-byte cases share one
    // struct.
    const auto text = [](std::string_view s) { return Bytes(s.begin(), s.end()); };
    const std::vector<Case> cases = {
        {repeated(0x0b, 20), text("Hi There"),
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {text("Jefe"), text("what do ya want for nothing?"),
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {repeated(0xaa, 20), repeated(0xdd, 50),
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), repeated(0xcd, 50),
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {repeated(0xaa, 131), text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {repeated(0xaa, 131),
         text("This is a test using a larger than block-size key and a larger than block-size data. The key "
              "needs to be hashed before being used by the HMAC algorithm."),
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    // The 131-byte keys are longer than SHA-256's 64-byte block, so they take the path where HMAC
    // hashes the key first. Passing each result back to hmacSha256Check ties the check to the same
    // answers.
    for (const auto& c : cases) {
        const auto mac = hmacSha256(c.key, c.data);
        EXPECT_EQ(toHex(mac), c.mac);
        EXPECT_TRUE(hmacSha256Check(c.key, c.data, mac));
    }
}

TEST(HmacSha256, CheckRefusesWrongCodesAndLengths) {
    const auto key = repeated(0x0b, 32);
    const auto mac = hmacSha256(key, bytesOf("message"));
    auto flipped = Bytes(mac.begin(), mac.end());
    // Changes just the lowest bit of the last byte, which a comparison that stopped early would
    // miss.
    flipped[31] ^= 0x01;
    EXPECT_FALSE(hmacSha256Check(key, bytesOf("message"), flipped));
    EXPECT_FALSE(hmacSha256Check(key, bytesOf("other"), mac));
    // These 16 bytes agree with the real code, so only the length test can refuse them.
    EXPECT_FALSE(hmacSha256Check(key, bytesOf("message"), ByteView(mac).first(16)));
    EXPECT_FALSE(hmacSha256Check(key, bytesOf("message"), {}));
    auto longer = Bytes(mac.begin(), mac.end());
    // The first 32 bytes are still right here, so this shows that extra bytes are not ignored.
    longer.push_back(0);
    EXPECT_FALSE(hmacSha256Check(key, bytesOf("message"), longer));
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
    EXPECT_TRUE(constantTimeEqual(bytesOf("abc"), bytesOf("abc")));
    // Both views have size zero and a null pointer, so the answer has to come before any bytes are
    // compared.
    EXPECT_TRUE(constantTimeEqual({}, {}));
    EXPECT_FALSE(constantTimeEqual(bytesOf("abc"), bytesOf("abd")));
    // One text is the start of the other: equal as far as the shorter goes, so the length decides.
    EXPECT_FALSE(constantTimeEqual(bytesOf("abc"), bytesOf("ab")));
}

// RFC 5869 test cases 1-3 (SHA-256).
TEST(Hkdf, Rfc5869) {
    // prk is the expected result of the extract step, so a failure shows which of the two steps
    // went wrong.
    struct Case {
        Bytes ikm;
        Bytes salt;
        Bytes info;
        std::size_t length;
        const char* prk;
        const char* okm;
    };
    // Three runs of 80 consecutive byte values: 0x00 to 0x4f, 0x60 to 0xaf and 0xb0 to 0xff. The
    // loops count in int because an 8-bit counter could never reach the last bound, 0x100.
    Bytes ikm2, salt2, info2;
    for (int i = 0x00; i < 0x50; ++i)
        ikm2.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0x60; i < 0xb0; ++i)
        salt2.push_back(static_cast<std::uint8_t>(i));
    for (int i = 0xb0; i < 0x100; ++i)
        info2.push_back(static_cast<std::uint8_t>(i));
    const std::vector<Case> cases = {
        {repeated(0x0b, 22), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         "077709362c2e32df0ddc3f0dc47bba6390b6c73bb50f9c3122ec844ad7c2b3e5",
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {ikm2, salt2, info2, 82, "06a6b88c5853361a06104c9ceb35b45cef760014904671014a193f40c15fc244",
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3"
         "275600"
         "c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {repeated(0x0b, 22),
         {},
         {},
         42,
         "19ef24a32c717b167f33a91d6f648bdf96596776afdb6377ac434c1c293ccb04",
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        const auto prk = hkdfExtract(c.salt, c.ikm);
        EXPECT_EQ(toHex(prk), c.prk);
        // A length of 42 needs two blocks (32 + 10) and 82 needs three (32 + 32 + 18), so both the
        // chaining of blocks and the cut in the last one are covered.
        const auto okm = hkdfExpand(prk, c.info, c.length);
        ASSERT_TRUE(okm);
        EXPECT_EQ(toHex(*okm), c.okm);
        const auto key = hkdfSha256(c.ikm, c.salt, c.info);
        // The requested length only decides where the output is cut, so the fixed 32-byte form
        // must equal the first 64 hex digits of the longer one.
        EXPECT_EQ(toHex(key), std::string(c.okm).substr(0, 64));
    }
    // The two sides of the limit: 8161 bytes would need a 256th block, 8160 fill the 255th
    // exactly.
    EXPECT_FALSE(hkdfExpand(hkdfExtract({}, {}), {}, 255 * 32 + 1));
    EXPECT_EQ(hkdfExpand(hkdfExtract({}, {}), {}, 255 * 32)->size(), 255u * 32u);
}

// RFC 6979 A.2.5: the P-256 key and the SHA-256 signature of "sample".
constexpr std::string_view kRfc6979Scalar =
    "c9afa9d845ba75166b5c215767b1d6934e50c3db36e89b127b8a622b120f6721";
// The public key of the scalar above, as 0x04, X and Y: 65 bytes, so 130 hex digits.
constexpr std::string_view kRfc6979Public =
    "0460fed4ba255a9d31c961eb74c6356d68c049b8923b61fa6ce669622e60f29fb67903fe1008b8bc99a41ae9e95628bc64f2f1b2"
    "0c2d7e9f5"
    "177a3c294d4462299";
// In DER: 30 46 opens a sequence of 70 bytes holding two integers, each 02 21 and 33 bytes. Both
// start with 00 because their top bit is set and they would otherwise read as negative. That makes
// 72 bytes, the longest a P-256 signature gets.
constexpr std::string_view kRfc6979Signature =
    "3046022100efd48b2aacb6a8fd1140dd9cd45e81d69d2c877b56aaf991c34d0ea84eaf3716022100f7cb1c942d657c41d436c7a1"
    "b6e29f"
    "65f3e900dbb9aff4064dc4ab2f843acda8";

TEST(Ecdsa, VerifiesKnownVectorAndRefusesAlteredOnes) {
    const auto key = P256PublicKey::fromX963(hex(kRfc6979Public));
    ASSERT_TRUE(key);
    const auto signature = hex(kRfc6979Signature);
    EXPECT_TRUE(ecdsaVerify(*key, bytesOf("sample"), signature));
    EXPECT_TRUE(ecdsaVerify(hex(kRfc6979Public), bytesOf("sample"), signature));
    EXPECT_FALSE(ecdsaVerify(*key, bytesOf("samplf"), signature));

    auto altered = signature;
    // Byte 10 lies inside the first integer, so the signature still parses as DER and has to fail
    // in the arithmetic.
    altered[10] ^= 0x01;
    EXPECT_FALSE(ecdsaVerify(*key, bytesOf("sample"), altered));
    // Not DER at all, truncated, trailing bytes, empty: false, never a crash.
    EXPECT_FALSE(ecdsaVerify(*key, bytesOf("sample"), bytesOf("not a signature")));
    // The header still announces 70 bytes, but only 69 follow.
    EXPECT_FALSE(ecdsaVerify(*key, bytesOf("sample"), ByteView(signature).first(signature.size() - 1)));
    auto trailing = signature;
    // Both integers are unchanged here, so only strict parsing refuses it. Otherwise one signature
    // would have many accepted encodings.
    trailing.push_back(0);
    EXPECT_FALSE(ecdsaVerify(*key, bytesOf("sample"), trailing));
    EXPECT_FALSE(ecdsaVerify(*key, bytesOf("sample"), {}));
    // A key that does not parse gives false.
    EXPECT_FALSE(ecdsaVerify(ByteView(hex(kRfc6979Public)).first(64), bytesOf("sample"), signature));
}

TEST(P256, PrivateKeyGivesItsPublicKeyAndSignsVerifiably) {
    const auto key = P256PrivateKey::fromRaw(hex(kRfc6979Scalar));
    ASSERT_TRUE(key);
    // fromRaw is given the scalar alone, so this pins the public key it computes.
    EXPECT_EQ(toHex(key->publicKey().x963()), kRfc6979Public);
    // sign draws a fresh nonce each time, so its output cannot be compared with the fixed
    // signature and is checked by verifying it.
    const auto signature = key->sign(bytesOf("message"));
    ASSERT_TRUE(signature);
    EXPECT_TRUE(ecdsaVerify(key->publicKey(), bytesOf("message"), *signature));
    EXPECT_FALSE(ecdsaVerify(key->publicKey(), bytesOf("massage"), *signature));
}

TEST(P256, PublicKeyImportRefusesAnythingButUncompressedPointsOnTheCurve) {
    const auto good = hex(kRfc6979Public);
    // Without its last byte the input still has the right prefix, so the length test is what
    // refuses it.
    EXPECT_EQ(P256PublicKey::fromX963(ByteView(good).first(64)).error(), CryptoError::invalidLength);
    auto longer = good;
    longer.push_back(0);
    EXPECT_EQ(P256PublicKey::fromX963(longer).error(), CryptoError::invalidLength);
    // The compressed form of a valid point, 33 bytes, and a 65-byte string with a compressed prefix.
    Bytes compressed(good.begin(), good.begin() + 33);
    // The prefix carries the parity of Y. This Y ends in 0x99, which is odd, so the compressed
    // prefix is 0x03.
    compressed[0] = (good[64] & 1) ? 0x03 : 0x02;
    EXPECT_EQ(P256PublicKey::fromX963(compressed).error(), CryptoError::invalidLength);
    // The hybrid form of the same point (0x06 or 0x07 after the parity of Y),
    // which libcrypto itself would take.
    auto hybrid = good;
    // With the same odd Y this gives 0x07. The length is 65 and the point is good, so only the
    // prefix test in fromX963 stands in the way.
    hybrid[0] = static_cast<std::uint8_t>(0x06 | (good[64] & 1));
    EXPECT_EQ(P256PublicKey::fromX963(hybrid).error(), CryptoError::invalidPoint);
    auto offCurve = good;
    // For a given X at most two values of Y are on the curve, and the changed one is neither, so
    // the curve check has to catch it.
    offCurve[64] ^= 0x01;
    EXPECT_EQ(P256PublicKey::fromX963(offCurve).error(), CryptoError::invalidPoint);
    // The point (0, 0) has the right form, but it does not satisfy the curve equation, whose
    // constant term is not zero.
    Bytes zeros(65, 0);
    zeros[0] = 0x04;
    EXPECT_EQ(P256PublicKey::fromX963(zeros).error(), CryptoError::invalidPoint);
    EXPECT_EQ(P256PublicKey::fromX963({}).error(), CryptoError::invalidLength);
}

TEST(P256, PrivateScalarMustBeInRange) {
    // Zero lies just below the allowed range, and 32 bytes of 0xff lie above the group order.
    EXPECT_EQ(P256PrivateKey::fromRaw(Bytes(32, 0)).error(), CryptoError::invalidScalar);
    EXPECT_EQ(P256PrivateKey::fromRaw(Bytes(32, 0xff)).error(), CryptoError::invalidScalar);
    // The group order itself.
    EXPECT_EQ(P256PrivateKey::fromRaw(hex("fff946e849d7b07fff0d1b54ae134330890625699d7d7f707184a1fde79dedb5"))
                  .error(),
              CryptoError::invalidScalar);
    // One less than the order, ending in 50 instead of 51, is the largest scalar allowed and must
    // be accepted.
    EXPECT_TRUE(
        P256PrivateKey::fromRaw(hex("fffc9843814c3ec2278c49a915af7fe65a4fe82eca3ee9876bc1045180b029f2")));
    // The length is tested before the range, so a short input is reported as invalidLength
    // whatever its value.
    EXPECT_EQ(P256PrivateKey::fromRaw(Bytes(31, 1)).error(), CryptoError::invalidLength);
}

TEST(P256, KeyAgreementMatchesIndependentComputation) {
    // Both repeated-byte scalars start far below the leading 0xff of the group order, so they are
    // in range.
    const auto a = P256PrivateKey::fromRaw(Bytes(32, 0x11));
    const auto b = P256PrivateKey::fromRaw(Bytes(32, 0x22));
    ASSERT_TRUE(a && b);
    // Pins one public key first, so that a mismatch in the secret below can be told apart from a
    // wrong key.
    EXPECT_EQ(
        toHex(b->publicKey().x963()),
        "04d65a93977caa3d1b081852ff57a79e465f1660577304baead505dd3a48589cf350185e895372df6221ea3a137557e473f"
        "ddb6755f05bd507c3c533fce9c91285");
    const auto ab = a->sharedSecret(b->publicKey());
    const auto ba = b->sharedSecret(a->publicKey());
    ASSERT_TRUE(ab && ba);
    // Agreement between the two sides would also hold if both made the same mistake; the fixed
    // value rules that out.
    EXPECT_EQ(toHex(ab->bytes()), "ccfc261f58193c98ca4ad4a53bbac6f0ee29bc4d48438090446908622ca79af6");
    EXPECT_TRUE(*ab == *ba);
}

TEST(P256, GenerationTakesItsScalarFromTheSourceAndFailsClosed) {
    ScriptedRandom scripted;
    scripted.script(Bytes(32, 0x11));
    const auto key = P256PrivateKey::generate(scripted);
    ASSERT_TRUE(key);
    // The script holds exactly one scalar, so an equal public key shows that generate used those
    // 32 bytes unchanged and in order.
    EXPECT_EQ(key->publicKey(), P256PrivateKey::fromRaw(Bytes(32, 0x11))->publicKey());

    // A draw at or above the order is drawn again.
    ScriptedRandom redraw;
    // The first fill takes these 32 bytes, which fromRaw refuses as invalidScalar; the second fill
    // then takes the 0x22 bytes.
    redraw.script(Bytes(32, 0xff));
    redraw.script(Bytes(32, 0x22));
    const auto second = P256PrivateKey::generate(redraw);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->publicKey(), P256PrivateKey::fromRaw(Bytes(32, 0x22))->publicKey());

    ScriptedRandom failing;
    // A failing source has to end generation at once with its own error, with no further draw and
    // no key.
    failing.setFailing(true);
    EXPECT_EQ(P256PrivateKey::generate(failing).error(), CryptoError::randomFailed);

    auto fresh = P256PrivateKey::generate(systemRandom());
    auto other = P256PrivateKey::generate(systemRandom());
    ASSERT_TRUE(fresh && other);
    // Two keys from the system source must differ. The public halves are compared, so no secret is
    // printed if this fails.
    EXPECT_NE(fresh->publicKey(), other->publicKey());
}

// The published AES-GCM test vectors, cases 13, 14 and 16 (AES-256).
TEST(AesGcm, KnownAnswers) {
    // sealed is the ciphertext followed by the 16-byte tag. With an empty plaintext only the tag
    // is left, 32 hex digits, as in the first case. The last case has associated data and a text
    // that does not end on a 16-byte block.
    struct Case {
        const char* key;
        const char* nonce;
        const char* plaintext;
        const char* aad;
        const char* sealed;
    };
    const std::vector<Case> cases = {
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
         "", "530f8afbc74536b9a963b4f1c4cb738b"},
        {"0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000",
         "00000000000000000000000000000000", "",
         "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
        {"feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
         "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16"
         "aedf5a"
         "a0de657ba637b39",
         "feedfacedeadbeeffeedfacedeadbeefabaddad2",
         "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f"
         "61e639"
         "3ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
    };
    for (const auto& c : cases) {
        const auto key = SymmetricKey::make(hex(c.key));
        ASSERT_TRUE(key);
        // The vectors from hex() are temporaries that live until the call returns, which is as
        // long as the views on them are needed.
        const auto sealed = aesGcmSeal(*key, hex(c.nonce), hex(c.plaintext), hex(c.aad));
        ASSERT_TRUE(sealed);
        EXPECT_EQ(toHex(*sealed), c.sealed);
        const auto opened = aesGcmOpen(*key, hex(c.nonce), *sealed, hex(c.aad));
        // Tests that there is a value, not that it has bytes: the first case opens to an empty
        // vector, which is a success.
        ASSERT_TRUE(opened);
        EXPECT_EQ(toHex(*opened), c.plaintext);
    }
}

TEST(AesGcm, OpenRefusesTamperingAndBadLengths) {
    const auto key = SymmetricKey::make(Bytes(32, 7));
    const auto nonce = Bytes(12, 1);
    const auto sealed = aesGcmSeal(*key, nonce, bytesOf("frame"), bytesOf("header"));
    ASSERT_TRUE(sealed);
    // The sealed frame is 5 + 16 = 21 bytes, so the loop changes each ciphertext byte (0 to 4) and
    // each tag byte (5 to 20) in turn. All must give the same error, with no hint of which part
    // was wrong.
    for (std::size_t i = 0; i < sealed->size(); ++i) {
        auto tampered = *sealed;
        tampered[i] ^= 0x80;
        EXPECT_EQ(aesGcmOpen(*key, nonce, tampered, bytesOf("header")).error(),
                  CryptoError::authenticationFailed);
    }
    // The sealed bytes are untouched here; the tag also covers the associated data and depends on
    // the nonce, so changing either must be refused.
    EXPECT_EQ(aesGcmOpen(*key, nonce, *sealed, bytesOf("headex")).error(), CryptoError::authenticationFailed);
    EXPECT_EQ(aesGcmOpen(*key, Bytes(12, 2), *sealed, bytesOf("header")).error(),
              CryptoError::authenticationFailed);
    // One byte less than a tag cannot be a sealed box, so this is a length error and not a failed
    // authentication.
    EXPECT_EQ(aesGcmOpen(*key, nonce, ByteView(*sealed).first(15), {}).error(), CryptoError::invalidLength);
    EXPECT_EQ(aesGcmOpen(*key, Bytes(11, 1), *sealed, {}).error(), CryptoError::invalidLength);
    // GCM itself allows nonces of other lengths; this interface takes 12 bytes only, for sealing
    // as for opening.
    EXPECT_EQ(aesGcmSeal(*key, Bytes(16, 1), bytesOf("x"), {}).error(), CryptoError::invalidLength);
    EXPECT_FALSE(SymmetricKey::make(Bytes(31, 0)));
}

// A self-signed P-256 certificate made with the openssl command line.
constexpr std::string_view kCertificate =
    "3082017430820119a0030201020214751a963ae3537aa02289513569e46fd756680514300a06082a8648ce3d040302300f310d30"
    "0b060355"
    "04030c0474657374301e170d3236313231323136353831375a170d3336313230393136353831375a300f310d300b06035504030c"
    "04746573"
    "743059301306072a8648ce3d020106082a8648ce3d0301070342000478f7d8a80fb1547939f03c640fc29869cd9dfc00b48a5e96"
    "08ab8206"
    "cd39592fc3ab464f87012d7ae9e73c8c66d59e567095d5d575198c2fe06ae120b6b5a8f8a3533051301d0603551d0e04160414cb"
    "353549cd"
    "e88f64d4357fcbd685660844b3ceb9301f0603551d23041830168014cb353549cde88f64d4357fcbd685660844b3ceb9300f0603"
    "551d1301"
    "01ff040530030101ff300a06082a8648ce3d0403020349003046022100c20b1d18481382eddc37492ea5b88d39a1ec032ff91627"
    "49ea13b3"
    "bf981049b0022100bc8ebf87f3ae1703fb62c717994d663db2b51d091643b34bd2f80b4d974960fd";

TEST(Certificate, GivesItsP256PublicKey) {
    const auto key = certificatePublicKey(hex(kCertificate));
    ASSERT_TRUE(key);
    // The same bytes stand in the certificate after 03 42 00: a bit string of 66 bytes, one for
    // the count of unused bits and 65 for the point.
    EXPECT_EQ(
        toHex(key->x963()),
        "0478f7d8a80fb1547939f03c640fc29869cd9dfc00b48a5e9608ab8206cd39592fc3ab464f87012d7ae9e73c8c66d59e5670"
        "95d5d575198c2fe06ae120b6b5a8f8");
    auto der = hex(kCertificate);
    EXPECT_EQ(certificatePublicKey(ByteView(der).first(der.size() - 1)).error(),
              CryptoError::invalidCertificate);
    // The certificate itself still parses, so the refusal comes from the check that the parser
    // stopped exactly at the end of the input.
    der.push_back(0);
    EXPECT_EQ(certificatePublicKey(der).error(), CryptoError::invalidCertificate);
    EXPECT_EQ(certificatePublicKey(bytesOf("garbage")).error(), CryptoError::invalidCertificate);
    EXPECT_EQ(certificatePublicKey({}).error(), CryptoError::invalidCertificate);
}

TEST(Random, SourcesFailClosedAndScriptsRunInOrder) {
    ScriptedRandom scripted;
    scripted.script(hex("0102"));
    const auto first = randomArray<3>(scripted);
    ASSERT_TRUE(first);
    // The script gives 01 and 02; the third byte comes from the counter, which starts at 1.
    EXPECT_EQ(toHex(*first), "010201");
    // The limit applies to the total number of fills, and randomArray above was the first. So the
    // second fill passes, the third is refused, and the refused one is counted too.
    scripted.failAfter(2);
    EXPECT_TRUE(randomBytes(scripted, 4));
    EXPECT_FALSE(randomBytes(scripted, 4));
    EXPECT_EQ(scripted.fills(), 3u);

    const auto a = randomBytes(systemRandom(), 32);
    const auto b = randomBytes(systemRandom(), 32);
    ASSERT_TRUE(a && b);
    EXPECT_NE(*a, *b);
    // Asking for no bytes is a success with an empty vector, to be told apart from the empty
    // optional of a failure.
    EXPECT_TRUE(randomBytes(systemRandom(), 0));
}

TEST(Secrets, DescribeThemselvesRedacted) {
    const auto key = P256PrivateKey::fromRaw(Bytes(32, 0x11));
    // The text is fixed, so a key that ends up in a log line shows none of its bytes.
    EXPECT_EQ(key->describe(), "<redacted>");
    EXPECT_EQ(SymmetricKey::make(Bytes(32, 0x11))->describe(), "<redacted>");
    EXPECT_EQ(describe(CryptoError::randomFailed), "randomFailed");
}

// A thread still at work while the process ends (the receiver's queue) may
// use the library after exit() has run the handlers registered after its own
// start: libcrypto, started for the process, keeps working there. Also in a
// program whose main() never starts it itself (the test programs, tablet-probe):
// the library was started so before main().
TEST(CryptoDeathTest, TheLibraryStillWorksWhileTheProcessEnds) {
    // In this style the child runs the test program afresh, so the start before main() happens
    // again there. A plain fork would inherit a libcrypto that earlier tests had already used.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs once with the explicit start and once relying on the start before main()
    // alone; both have to end the same way.
    for (const bool startsItself : {true, false}) {
        SCOPED_TRACE(startsItself ? "main() starts libcrypto" : "main() does not start libcrypto");
        // exit() runs handlers in reverse order of registration. The handler is registered before
        // the body's own calls, so a clean-up that those calls registered would run ahead of it,
        // and the hash would then meet freed state. The handler ends the process with 0 itself, so
        // the status 1 passed to exit() is seen only if it never got that far, and 2 means that
        // libcrypto did not start.
        EXPECT_EXIT(
            {
                std::atexit([] {
                    std::fprintf(stderr, "sha256 while ending: %s\n",
                                 toHex(sha256(bytesOf("abc"))).substr(0, 8).c_str());
                    std::_Exit(0);
                });
                if (startsItself && !initialiseForProcess()) {
                    std::_Exit(2);
                }
                (void)sha256(bytesOf("warm"));
                std::exit(1);
            },
            ::testing::ExitedWithCode(0), "sha256 while ending: ba7816bf");
    }
}

}  // namespace
}  // namespace platform::crypto
