/*
 * Writes a P-256 private key as fixed-layout PKCS#8 DER and reads one back through libcrypto.
 * Encoding joins constant header bytes with the scalar and the public point, while decoding
 * accepts what the library can parse and then narrows it step by step to a P-256 key. Each refusal
 * carries its own reason, and every libcrypto object is held by a deleter so that early returns
 * free it.
 */
#include "MorvitQUIC/Pkcs8.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <string.h>

#include <array>
#include <memory>

namespace morvit_quic::Pkcs8 {

namespace crypto = platform::crypto;

namespace {

// SEQUENCE { INTEGER 0, SEQUENCE { id-ecPublicKey, prime256v1 }, OCTET STRING {
//   SEQUENCE { INTEGER 1, OCTET STRING scalar, [1] { BIT STRING point } } } }
constexpr std::array<std::uint8_t, 36> prefix{
    0x30, 0x81, 0x87, 0x02, 0x01, 0x00, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86,
    0x48, 0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D,
    0x03, 0x01, 0x07, 0x04, 0x6D, 0x30, 0x6B, 0x02, 0x01, 0x01, 0x04, 0x20,
};
constexpr std::array<std::uint8_t, 5> pointPrefix{0xA1, 0x44, 0x03, 0x42, 0x00};

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct InfoDeleter {
    void operator()(PKCS8_PRIV_KEY_INFO* info) const { PKCS8_PRIV_KEY_INFO_free(info); }
};
// Clears the number before freeing it, because it holds the private scalar.
struct BnDeleter {
    void operator()(BIGNUM* number) const { BN_clear_free(number); }
};

// libcrypto queues its errors per thread; clearing on every return keeps a failed decode from
// showing up in a later, unrelated call.
struct ErrorQueueGuard {
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

}  // namespace

std::vector<std::uint8_t> encode(const crypto::P256PrivateKey& key) {
    std::vector<std::uint8_t> der(prefix.begin(), prefix.end());
    // 36 + 32 + 5 + 65 = 138 bytes. The header bytes are constant, so the scalar and the point
    // must have exactly these sizes.
    der.reserve(prefix.size() + 32 + pointPrefix.size() + 65);
    const auto scalar = key.rawRepresentation();
    der.insert(der.end(), scalar.begin(), scalar.end());
    der.insert(der.end(), pointPrefix.begin(), pointPrefix.end());
    const auto& point = key.publicKey().x963();
    der.insert(der.end(), point.begin(), point.end());
    return der;
}

std::expected<crypto::P256PrivateKey, std::string> decode(std::span<const std::uint8_t> der) {
    const ErrorQueueGuard clearErrors;
    const unsigned char* cursor = der.data();
    const std::unique_ptr<PKCS8_PRIV_KEY_INFO, InfoDeleter> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    if (!info) {
        return std::unexpected("not a PKCS#8 private key");
    }
    // The parser moves cursor past what it consumed, so anything short of the end means trailing
    // bytes, which are refused.
    if (cursor != der.data() + der.size()) {
        return std::unexpected("bytes follow the PKCS#8 private key");
    }
    const std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKCS82PKEY(info.get()));
    if (!key || !EVP_PKEY_is_a(key.get(), "EC")) {
        return std::unexpected("not an elliptic-curve private key");
    }
    std::array<char, 32> group{};
    std::size_t groupLength = 0;
    if (EVP_PKEY_get_utf8_string_param(key.get(), OSSL_PKEY_PARAM_GROUP_NAME, group.data(), group.size(),
                                       &groupLength) != 1 ||
        std::string(group.data(), groupLength) != "prime256v1") {
        return std::unexpected("not a P-256 key");
    }
    // Starts as null so that libcrypto allocates the number; the caller then owns it.
    BIGNUM* rawScalar = nullptr;
    if (EVP_PKEY_get_bn_param(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, &rawScalar) != 1) {
        return std::unexpected("the key holds no private scalar");
    }
    const std::unique_ptr<BIGNUM, BnDeleter> scalar(rawScalar);
    std::array<std::uint8_t, crypto::P256PrivateKey::kSize> bytes{};
    // Pads with leading zeros to the full 32 bytes, so a scalar with a small value keeps its fixed
    // width. A larger one gives -1.
    if (BN_bn2binpad(scalar.get(), bytes.data(), static_cast<int>(bytes.size())) < 0) {
        return std::unexpected("the private scalar is too large");
    }
    auto made = crypto::P256PrivateKey::fromRaw(bytes);
    // Wiped before the result is checked, so the stack copy is cleared on success and failure
    // alike.
    explicit_bzero(bytes.data(), bytes.size());
    if (!made) {
        return std::unexpected("the private scalar is not a P-256 key: " + crypto::describe(made.error()));
    }
    return std::move(*made);
}

}  // namespace morvit_quic::Pkcs8
