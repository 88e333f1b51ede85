#pragma once

#include "Platform/Crypto/Random.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The cryptographic primitives the link stands on, backed by OpenSSL 3
// libcrypto. No OpenSSL type appears here: keys are held as their standard byte
// forms and turned into library handles only inside one call.
namespace platform::crypto {

using ByteView = std::span<const std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;
using Digest = std::array<std::uint8_t, 32>;

inline ByteView bytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// libcrypto is started for the life of the process, without its own
// exit-time clean-up: that frees the library's state while the process ends,
// and a thread still at work then (the receiver's queue, say) would use it
// after it was freed. Every program that links this library starts it so
// before main() runs (Crypto.cpp); this says whether that worked, trying once
// more if not. False when libcrypto cannot start.
bool initialiseForProcess();

enum class CryptoError : std::uint8_t {
    invalidLength,         // an input of a length the operation does not take
    invalidPoint,          // not an uncompressed point of P-256
    invalidScalar,         // a private key of zero or not below the group order
    randomFailed,          // the random source failed; nothing was made
    authenticationFailed,  // a sealed box whose tag does not match
    invalidCertificate,    // not a DER X.509 certificate, or not a P-256 key in it
    backendFailed,         // libcrypto refused an operation it should not refuse
};
std::string describe(CryptoError error);

// SHA-256 of one byte string, or of several fed in order.
Digest sha256(ByteView data);
Digest sha256(std::initializer_list<ByteView> parts);

// HMAC-SHA256 of message under key.
Digest hmacSha256(ByteView key, ByteView message);
// Compares code with the expected HMAC in constant time; false for any other length.
bool hmacSha256Check(ByteView key, ByteView message, ByteView code);

// Constant-time equality of two byte strings (length is not secret).
bool constantTimeEqual(ByteView a, ByteView b);

// HKDF-SHA256 (RFC 5869).
Digest hkdfExtract(ByteView salt, ByteView inputKeyMaterial);
// Gives no value for a length above 255 * 32.
std::optional<Bytes> hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length);
// Extract then expand to the 32 bytes every use here takes.
Digest hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info);

// A 32-byte symmetric key. Its bytes are wiped when it goes away and it never
// describes its contents.
class SymmetricKey {
public:
    static constexpr std::size_t kSize = 32;
    static std::optional<SymmetricKey> make(ByteView raw);
    explicit SymmetricKey(const Digest& raw) : raw_(raw) {}
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey& operator=(const SymmetricKey&) = default;
    ~SymmetricKey();

    ByteView bytes() const { return raw_; }
    std::string describe() const { return "<redacted>"; }
    // Constant time.
    bool operator==(const SymmetricKey& other) const { return constantTimeEqual(raw_, other.raw_); }

private:
    Digest raw_;
};

// A P-256 public key, held in X9.63 uncompressed form (0x04, X, Y).
class P256PublicKey {
public:
    static constexpr std::size_t kSize = 65;
    // Exactly 65 bytes beginning 0x04 that name a point on the curve.
    static std::expected<P256PublicKey, CryptoError> fromX963(ByteView bytes);

    const std::array<std::uint8_t, kSize>& x963() const { return raw_; }
    bool operator==(const P256PublicKey&) const = default;

private:
    explicit P256PublicKey(const std::array<std::uint8_t, kSize>& raw) : raw_(raw) {}
    std::array<std::uint8_t, kSize> raw_;
};

// A P-256 private key for key agreement and signing, held as its 32-byte
// big-endian scalar. The scalar is wiped when the key goes away and never described.
class P256PrivateKey {
public:
    static constexpr std::size_t kSize = 32;
    // A fresh key from the source; fails closed when the source fails.
    static std::expected<P256PrivateKey, CryptoError> generate(RandomSource& random);
    // A stored scalar, 1 ... n-1.
    static std::expected<P256PrivateKey, CryptoError> fromRaw(ByteView scalar);
    P256PrivateKey(const P256PrivateKey&) = default;
    P256PrivateKey& operator=(const P256PrivateKey&) = default;
    ~P256PrivateKey();

    const P256PublicKey& publicKey() const { return publicKey_; }
    ByteView rawRepresentation() const { return scalar_; }
    std::string describe() const { return "<redacted>"; }

    // ECDH: the 32-byte X coordinate of the shared point.
    std::expected<SymmetricKey, CryptoError> sharedSecret(const P256PublicKey& peer) const;
    // ECDSA over SHA-256(message), DER (X9.62) encoded.
    std::expected<Bytes, CryptoError> sign(ByteView message) const;

private:
    P256PrivateKey(const std::array<std::uint8_t, kSize>& scalar, const P256PublicKey& publicKey)
        : scalar_(scalar), publicKey_(publicKey) {}
    std::array<std::uint8_t, kSize> scalar_;
    P256PublicKey publicKey_;
};

// Checks a DER ECDSA signature over SHA-256(message); every parse failure gives false.
bool ecdsaVerify(const P256PublicKey& key, ByteView message, ByteView derSignature);
// The same with the key given as bytes (false when they are no X9.63 P-256 key).
bool ecdsaVerify(ByteView x963Key, ByteView message, ByteView derSignature);

// AES-256-GCM with a 12-byte nonce and a 16-byte tag. seal gives the
// ciphertext followed by the tag; open checks the tag before giving anything.
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
std::expected<Bytes, CryptoError> aesGcmSeal(const SymmetricKey& key, ByteView nonce, ByteView plaintext,
                                             ByteView associatedData);
std::expected<Bytes, CryptoError> aesGcmOpen(const SymmetricKey& key, ByteView nonce,
                                             ByteView ciphertextAndTag, ByteView associatedData);

// The P-256 public key of a DER X.509 certificate.
std::expected<P256PublicKey, CryptoError> certificatePublicKey(ByteView der);

}  // namespace platform::crypto
