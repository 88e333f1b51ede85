/*
 * Tests the DER form of P-256 private keys from three sides: a round trip through Pkcs8 itself,
 * refusal of damaged input, and reading by two independent implementations, GnuTLS and the openssl
 * tool. Each test generates its own key, so fixed offsets are used only where the encoding has a
 * constant layout.
 */
#include <gnutls/abstract.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "MorvitQUIC/Pkcs8.h"
#include "MorvitQUIC/tests/CommandOutput.h"

namespace morvit_quic {
namespace {

namespace crypto = platform::crypto;
using Bytes = std::vector<std::uint8_t>;

crypto::P256PrivateKey freshKey() {
    return crypto::P256PrivateKey::generate(crypto::systemRandom()).value();
}

TEST(Pkcs8, RoundTripsTheKey) {
    const auto key = freshKey();
    const Bytes der = Pkcs8::encode(key);
    // The length is the same for every key, which lets the next test patch bytes at fixed offsets.
    EXPECT_EQ(der.size(), 138U);
    const auto decoded = Pkcs8::decode(der);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(decoded->publicKey(), key.publicKey());
    const Bytes message{1, 2, 3};
    // Signing with the decoded key and verifying with the original public key shows that the
    // private scalar survived, not just the public point.
    EXPECT_TRUE(crypto::ecdsaVerify(key.publicKey(), message, decoded->sign(message).value()));
}

TEST(Pkcs8, RefusesWhatIsNotAP256Key) {
    const Bytes der = Pkcs8::encode(freshKey());
    EXPECT_FALSE(Pkcs8::decode(Bytes{}).has_value());
    // One byte short and, below, one byte extra: the input must be exactly one complete structure,
    // with no trailing data.
    EXPECT_FALSE(Pkcs8::decode(Bytes(der.begin(), der.end() - 1)).has_value());
    Bytes longer = der;
    longer.push_back(0);
    EXPECT_FALSE(Pkcs8::decode(longer).has_value());
    Bytes otherCurve = der;
    otherCurve[26] = 0x08;  // the last byte of the curve's object identifier
    EXPECT_FALSE(Pkcs8::decode(otherCurve).has_value());
    Bytes zeroScalar = der;
    // Bytes 36 to 67 hold the 32-byte private scalar. Zero is outside the valid range, which
    // starts at 1, although the DER around it is still well formed.
    std::fill(zeroScalar.begin() + 36, zeroScalar.begin() + 68, 0);
    EXPECT_FALSE(Pkcs8::decode(zeroScalar).has_value());
}

TEST(Pkcs8, GnuTlsReadsTheSameKey) {
    const auto key = freshKey();
    const Bytes der = Pkcs8::encode(key);
    gnutls_x509_privkey_t imported = nullptr;
    ASSERT_EQ(gnutls_x509_privkey_init(&imported), 0);
    // The datum borrows der's buffer without copying, and its pointer type is non-const, hence the
    // cast.
    const gnutls_datum_t datum{const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
    ASSERT_EQ(gnutls_x509_privkey_import(imported, &datum, GNUTLS_X509_FMT_DER), 0);
    gnutls_ecc_curve_t curve{};
    gnutls_datum_t x{}, y{}, k{};
    ASSERT_EQ(gnutls_x509_privkey_export_ecc_raw(imported, &curve, &x, &y, &k), 0);
    EXPECT_EQ(curve, GNUTLS_ECC_CURVE_SECP256R1);
    // GnuTLS gives integers without leading zeros, or with one where the top bit is set.
    const auto tail = [](const gnutls_datum_t& value) {
        Bytes bytes(value.data, value.data + value.size);
        if (bytes.size() < 32) {
            bytes.insert(bytes.begin(), 32 - bytes.size(), 0);
        }
        return Bytes(bytes.end() - 32, bytes.end());
    };
    // The X9.63 form is one prefix byte, then X in bytes 1 to 32 and Y in bytes 33 to 64.
    const auto& point = key.publicKey().x963();
    EXPECT_EQ(tail(x), Bytes(point.begin() + 1, point.begin() + 33));
    EXPECT_EQ(tail(y), Bytes(point.begin() + 33, point.end()));
    const auto scalar = key.rawRepresentation();
    EXPECT_EQ(tail(k), Bytes(scalar.begin(), scalar.end()));
    // The export allocated these three buffers for the caller, so deinitialising the key does not
    // release them.
    gnutls_free(x.data);
    gnutls_free(y.data);
    gnutls_free(k.data);
    gnutls_x509_privkey_deinit(imported);
}

TEST(Pkcs8, TheOpensslToolReadsIt) {
    const auto output =
        testing::runOnFile(Pkcs8::encode(freshKey()), "openssl pkey -inform DER -in {} -noout -check");
    EXPECT_EQ(output.status, 0) << output.text;
    // The printed verdict is required besides the zero exit status, so merely parsing the key is
    // not enough to pass.
    EXPECT_NE(output.text.find("Key is valid"), std::string::npos) << output.text;
}

}  // namespace
}  // namespace morvit_quic
