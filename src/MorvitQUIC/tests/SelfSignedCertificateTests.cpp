/*
 * Checks a hand-written DER encoder for self-signed P-256 certificates, working up from the small
 * length and integer helpers to a complete certificate. The middle tests pin the to-be-signed
 * bytes, the growth of the length field and the order in which bad fields are refused, using
 * filler keys. The last test follows the real order of calls: generate a key, build the
 * to-be-signed part, sign it, wrap both, then let the openssl command line read and verify the
 * result.
 */
#include <gtest/gtest.h>

#include "MorvitQUIC/SelfSignedCertificate.h"
#include "MorvitQUIC/tests/CommandOutput.h"
#include "Platform/Crypto/Crypto.h"

namespace morvit_quic {
namespace {

namespace crypto = platform::crypto;
namespace der = SelfSignedCertificate;
using morvit_link::LinkWireError;

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(SelfSignedCertificate, DerHelpers) {
    // Lengths up to 127 take one byte. From 128 on, the first byte is 0x80 plus the count of
    // big-endian length bytes that follow, so 256 becomes 82 01 00.
    EXPECT_EQ(der::derLength(0), Bytes{0x00});
    EXPECT_EQ(der::derLength(127), Bytes{0x7F});
    EXPECT_EQ(der::derLength(128), (Bytes{0x81, 0x80}));
    EXPECT_EQ(der::derLength(255), (Bytes{0x81, 0xFF}));
    EXPECT_EQ(der::derLength(256), (Bytes{0x82, 0x01, 0x00}));
    EXPECT_EQ(der::derLength(0x10000), (Bytes{0x83, 0x01, 0x00, 0x00}));

    // Empty and all-zero input both encode as a single zero byte, since a DER integer needs at
    // least one content byte.
    EXPECT_EQ(der::derInteger(Bytes{}), (Bytes{0x02, 0x01, 0x00}));
    EXPECT_EQ(der::derInteger(Bytes{0, 0}), (Bytes{0x02, 0x01, 0x00}));
    EXPECT_EQ(der::derInteger(Bytes{0, 0, 5}), (Bytes{0x02, 0x01, 0x05}));
    EXPECT_EQ(der::derInteger(Bytes{0x7F, 1}), (Bytes{0x02, 0x02, 0x7F, 0x01}));
    // DER integers are signed, so a set top bit needs a 00 in front to stay positive. In the next
    // case the leading zero is the required one and must survive stripping.
    EXPECT_EQ(der::derInteger(Bytes{0x80}), (Bytes{0x02, 0x02, 0x00, 0x80}));
    EXPECT_EQ(der::derInteger(Bytes{0, 0xFF}), (Bytes{0x02, 0x02, 0x00, 0xFF}));

    const std::vector<Bytes> parts{{1, 2}, {}, {3}};
    EXPECT_EQ(der::derWrap(0x30, parts), (Bytes{0x30, 0x03, 1, 2, 3}));
}

TEST(SelfSignedCertificate, WritesTheTbsByteForByte) {
    // Filler bytes are enough here: 65 bytes starting with 0x04 are accepted, so no key pair is
    // needed and the output stays fixed.
    Bytes key(65, 0xAB);
    key[0] = 0x04;
    const Bytes serial{0x01, 0x02, 0x03};
    const auto tbs = der::tbsCertificate(serial, "Mac\tA", key);
    ASSERT_TRUE(tbs.has_value()) << tbs.error().describe();
    // The name is cleaned of the tab: "MacA", N = 4.
    const Bytes name =
        concat({{0x30, 15, 0x31, 13, 0x30, 11, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, 4}, ascii("MacA")});
    // The same name is written twice, as issuer and as subject, which makes the certificate
    // self-signed. Nested lengths must agree: 0x59 is 89, the 21 bytes of the algorithm block plus
    // 68 for the bit string, whose own 0x42 counts one unused-bits byte and the 65 key bytes.
    const Bytes content = concat({
        {0xA0, 0x03, 0x02, 0x01, 0x02},
        {0x02, 0x03, 0x01, 0x02, 0x03},
        {0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02},
        name,
        concat({{0x30, 0x1E, 0x17, 0x0D}, ascii("260101000000Z"), {0x17, 0x0D}, ascii("491231235959Z")}),
        name,
        concat({{0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
                 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00},
                key}),
    });
    // The content is 179 bytes here, so one length byte after 0x81 is right only while it stays
    // within 128 to 255. The cast avoids a narrowing error in the braces.
    EXPECT_EQ(*tbs, concat({{0x30, 0x81, static_cast<std::uint8_t>(content.size())}, content}));
}

TEST(SelfSignedCertificate, LengthFieldGrowsWithLongNames) {
    Bytes key(65, 1);
    key[0] = 0x04;
    const Bytes serial(16, 0x11);
    // With a 16-byte serial the TBS content is 184 + 2N bytes.
    const auto of = [&](std::size_t n) {
        return der::tbsCertificate(serial, std::string(n, 'a'), key).value();
    };
    // 35 and 36 straddle the boundary: 184 + 70 = 254 still fits one length byte, while 184 + 72 =
    // 256 needs two and makes the header four bytes long.
    const Bytes short35 = of(35);
    const Bytes long36 = of(36);
    EXPECT_EQ(Bytes(short35.begin(), short35.begin() + 3), (Bytes{0x30, 0x81, 184 + 70}));
    EXPECT_EQ(Bytes(long36.begin(), long36.begin() + 4), (Bytes{0x30, 0x82, 0x01, 0x00}));
    EXPECT_EQ(of(64).size(), 4 + 184 + 128U) << "64 bytes stay whole";
    EXPECT_EQ(of(70), of(64)) << "longer names are cut to 64 bytes";
}

TEST(SelfSignedCertificate, RefusesBadFieldsInOrder) {
    Bytes key(65, 1);
    key[0] = 0x04;
    Bytes badKey = key;
    badKey[0] = 0x02;
    const Bytes serial{1};
    // Several rows break more than one field on purpose, to fix the order of checks: public key,
    // then serial, then common name. The first row has all three wrong and must report the key.
    const std::vector<std::tuple<Bytes, std::string, Bytes, std::string>> cases{
        {Bytes{}, "", Bytes(64, 4), "publicKey"},
        {serial, "name", badKey, "publicKey"},
        {Bytes{}, "", key, "serial"},
        {Bytes(21, 1), "name", key, "serial"},
        {serial, "\x01\x02", key, "commonName"},
        {serial, "", key, "commonName"},
    };
    for (const auto& [caseSerial, name, caseKey, field] : cases) {
        EXPECT_EQ(der::tbsCertificate(caseSerial, name, caseKey).error(), LinkWireError::invalidField(field))
            << field;
    }
    // Accepting sides of the limits: a 20-byte serial passes where 21 failed, and below an 80-byte
    // signature passes where 0 and 81 fail.
    EXPECT_TRUE(der::tbsCertificate(Bytes(20, 1), "n", key).has_value());
    const Bytes tbs = der::tbsCertificate(serial, "n", key).value();
    EXPECT_EQ(der::certificate(tbs, Bytes{}).error(), LinkWireError::invalidField("signature"));
    EXPECT_EQ(der::certificate(tbs, Bytes(81, 1)).error(), LinkWireError::invalidField("signature"));
    EXPECT_TRUE(der::certificate(tbs, Bytes(80, 1)).has_value());
}

TEST(SelfSignedCertificate, OpensslReadsTheCertificateAndItVerifiesUnderItsOwnKey) {
    const auto key = crypto::P256PrivateKey::generate(crypto::systemRandom()).value();
    Bytes serial(16, 0x5A);
    // 0x7F is the largest first byte that needs no 00 prefix, so the serial printed by openssl is
    // exactly these 16 bytes.
    serial[0] = 0x7F;
    const Bytes tbs = der::tbsCertificate(serial, "Vesk XT Mac \"studio\"", key.publicKey().x963()).value();
    const Bytes signature = key.sign(tbs).value();
    const Bytes certificate = der::certificate(tbs, signature).value();

    EXPECT_EQ(crypto::certificatePublicKey(certificate).value(), key.publicKey());
    EXPECT_TRUE(crypto::ecdsaVerify(key.publicKey(), tbs, signature));

    const auto text = testing::runOnFile(certificate, "openssl x509 -inform DER -in {} -text -noout");
    ASSERT_EQ(text.status, 0) << text.text;
    // These are matched verbatim against openssl's text, including the padded day in "Jan  1" and
    // the backslash it puts before each quote in the name.
    for (const char* expected :
         {"Version: 3 (0x2)", "Signature Algorithm: ecdsa-with-SHA256",
          "Issuer: CN = Vesk XT Mac \\\"studio\\\"", "Not Before: Jan  1 00:00:00 2026 GMT",
          "Not After : Dec 31 23:59:59 2049 GMT", "ASN1 OID: prime256v1",
          "7f:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a:5a"}) {
        EXPECT_NE(text.text.find(expected), std::string::npos) << expected << "\n" << text.text;
    }
    EXPECT_EQ(text.text.find("X509v3"), std::string::npos) << "no extensions";

    // openssl checks the self-signature too.
    const auto verified = testing::runOnFile(
        certificate,
        "openssl x509 -inform DER -in {} -out {}.pem && openssl verify -check_ss_sig -partial_chain "
        "-trusted {}.pem {}.pem; status=$?; rm -f {}.pem; exit $status");
    // The shell saves the status before deleting the PEM copy, so this reflects the conversion and
    // verification, not the rm. The certificate serves as its own trust anchor.
    EXPECT_EQ(verified.status, 0) << verified.text;
}

}  // namespace
}  // namespace morvit_quic
