/*
 * Wraps libcrypto's hashing, HMAC, HKDF, P-256, AES-256-GCM and X.509 calls behind plain byte
 * types. Keys are stored as byte arrays; an operation builds its library handles from them, and
 * the unique_ptr aliases free those handles on return. Public points, whether given by a caller,
 * computed from a scalar or read from a certificate, pass through P256PublicKey::fromX963, so
 * later steps rely on its checks. Lengths are tested before libcrypto sees the data, and refusals
 * come back as an error value, an empty optional or false; sha256 and hmacSha256 have no such
 * channel and abort. The state shared between calls is the flag recording the start before main().
 */
#include "Platform/Crypto/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>

namespace platform::crypto {
namespace {

// Makes a deleter type out of a libcrypto free function. It holds no state, and unique_ptr calls
// it for non-null handles only, so a failed allocation needs no special care on the way out.
template <auto Free>
struct Deleter {
    template <typename T>
    void operator()(T* handle) const {
        Free(handle);
    }
};
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using GroupPtr = std::unique_ptr<EC_GROUP, Deleter<EC_GROUP_free>>;
using PointPtr = std::unique_ptr<EC_POINT, Deleter<EC_POINT_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using SecretBnPtr = std::unique_ptr<BIGNUM, Deleter<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, Deleter<BN_CTX_free>>;
using ParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, Deleter<OSSL_PARAM_BLD_free>>;
using ParamPtr = std::unique_ptr<OSSL_PARAM, Deleter<OSSL_PARAM_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;

// Used both to build keys and to match the group name read from a certificate, so it has to be the
// exact name libcrypto reports for the curve.
constexpr char kCurveName[] = "prime256v1";
// This byte is never read as input: dataOf hands it out only for a view whose size is zero.
constexpr std::uint8_t kNoBytes[1] = {0};

// libcrypto takes a pointer even for empty input; hand it a valid one.
const unsigned char* dataOf(ByteView bytes) {
    return bytes.empty() ? kNoBytes : bytes.data();
}

// Failures leave entries on libcrypto's per-thread error queue; drop them so one
// refused input cannot colour a later, unrelated call.
struct ErrorQueueGuard {
    // The functions below declare the guard ahead of their handles, so it is destroyed after them
    // and also drops anything their release leaves behind. It empties the thread's whole queue;
    // code that wants the details of a failure has to read them before the guard goes.
    ~ErrorQueueGuard() { ERR_clear_error(); }
};

// Null when libcrypto cannot make the group; callers test for that before they use it.
GroupPtr p256Group() {
    return GroupPtr(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
}

// Accepts 1 to n-1, with n the group order. Zero would give the point at infinity as public key,
// and a value from n upwards would be a second encoding of a smaller one: n+1 gives the same
// public key as 1. The order is borrowed from the group and must not be freed.
bool isCanonicalScalar(const EC_GROUP* group, const BIGNUM* scalar) {
    const BIGNUM* order = EC_GROUP_get0_order(group);
    return order != nullptr && !BN_is_zero(scalar) && !BN_is_negative(scalar) && BN_cmp(scalar, order) < 0;
}

// Builds a library key from byte forms: a key pair when privateScalar is given, a public key when
// it is null. publicX963 has to be a non-empty encoded point, which holds because callers pass
// P256PublicKey::x963(). A null result means failure, and each caller turns it into its own error.
PkeyPtr makePkey(ByteView publicX963, const BIGNUM* privateScalar) {
    ParamBldPtr builder(OSSL_PARAM_BLD_new());
    // The builder keeps pointers to what is pushed until OSSL_PARAM_BLD_to_param copies it, so the
    // point and the scalar must outlive that call. The length 0 after the curve name makes the
    // builder measure the string itself.
    if (!builder ||
        OSSL_PARAM_BLD_push_utf8_string(builder.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurveName, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicX963.data(),
                                         publicX963.size()) != 1) {
        return nullptr;
    }
    if (privateScalar != nullptr &&
        OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateScalar) != 1) {
        return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1) {
        return nullptr;
    }
    // Has to start as null: EVP_PKEY_fromdata then allocates a new key, which the returned PkeyPtr
    // takes over.
    EVP_PKEY* raw = nullptr;
    // The selection has to agree with the parameters pushed above. Asking for the public part
    // alone would leave the scalar out, and the key could then neither sign nor derive.
    const int selection = privateScalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx.get(), &raw, selection, params.get()) != 1) {
        return nullptr;
    }
    return PkeyPtr(raw);
}

}  // namespace

namespace {

// Whether libcrypto started for the process before main(), without its exit-time clean-up.
bool startedBeforeMain = false;

// Runs before every constructor of ordinary priority in the program, so before
// anything else in it can start libcrypto: the first start decides whether the
// library frees its state at exit(), and a later one cannot undo that.
[[gnu::constructor(101)]] void startForProcess() {
    // Priorities up to 100 are reserved for the implementation, so the 101 in the attribute is the
    // earliest a program may take.
    startedBeforeMain = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

}  // namespace

// Named in the link of every program that uses this library (CMakeLists.txt),
// so that this file, and with it the start above, is always linked in.
extern "C" const int vesk_crypto_starts_before_main = 1;

bool initialiseForProcess() {
    return startedBeforeMain || OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

std::string describe(CryptoError error) {
    // Without a default case a compiler can warn when a new CryptoError is left out here. The
    // return after the switch covers a value that is no enumerator.
    switch (error) {
        case CryptoError::invalidLength:
            return "invalidLength";
        case CryptoError::invalidPoint:
            return "invalidPoint";
        case CryptoError::invalidScalar:
            return "invalidScalar";
        case CryptoError::randomFailed:
            return "randomFailed";
        case CryptoError::authenticationFailed:
            return "authenticationFailed";
        case CryptoError::invalidCertificate:
            return "invalidCertificate";
        case CryptoError::backendFailed:
            return "backendFailed";
    }
    return "unknown";
}

Digest sha256(ByteView data) {
    // The braces make a one-element list, for which overload resolution prefers the
    // initializer_list version, so this does not call itself.
    return sha256({data});
}

// Feeds the parts into one context, so the result is the digest of their concatenation, with no
// mark where one part ends: {"a", "", "bc"} and {"abc"} give the same value. A caller to whom the
// split matters has to encode the lengths as well.
Digest sha256(std::initializer_list<ByteView> parts) {
    Digest out{};
    MdCtxPtr ctx(EVP_MD_CTX_new());
    // Once ok is false, the && chains below skip the remaining libcrypto calls, so a null context
    // is never handed on.
    bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
    for (const auto part : parts) {
        ok = ok && EVP_DigestUpdate(ctx.get(), dataOf(part), part.size()) == 1;
    }
    unsigned int length = 0;
    ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1 && length == out.size();
    if (!ok) {
        // SHA-256 has no input it refuses; failing here means libcrypto is broken.
        std::abort();
    }
    return out;
}

Digest hmacSha256(ByteView key, ByteView message) {
    Digest out{};
    unsigned int length = 0;
    // HMAC takes the key length as an int. The size test stands first so that the cast is reached
    // only when the length fits; the message length is a size_t and needs no such limit.
    if (key.size() > INT_MAX ||
        HMAC(EVP_sha256(), dataOf(key), static_cast<int>(key.size()), dataOf(message), message.size(),
             out.data(), &length) == nullptr ||
        length != out.size()) {
        std::abort();
    }
    return out;
}

bool hmacSha256Check(ByteView key, ByteView message, ByteView code) {
    // A shortened code is refused even when its bytes are right: the first 16 bytes of a correct
    // code end here, before any HMAC is computed.
    if (code.size() != Digest{}.size()) {
        return false;
    }
    const Digest expected = hmacSha256(key, message);
    return constantTimeEqual(expected, code);
}

// Returning early on unequal sizes shows the length through timing, but not where the contents
// differ. Two empty views count as equal and are settled before CRYPTO_memcmp, since their data()
// may be null.
bool constantTimeEqual(ByteView a, ByteView b) {
    if (a.size() != b.size()) {
        return false;
    }
    return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The salt serves as the HMAC key and the key material as the message. Note the argument order:
// hkdfSha256 takes the key material first, and as both are ByteViews the compiler cannot catch a
// swap.
Digest hkdfExtract(ByteView salt, ByteView inputKeyMaterial) {
    // RFC 5869 2.2: an absent salt is HashLen zero bytes.
    if (salt.empty()) {
        const Digest zeros{};
        return hmacSha256(zeros, inputKeyMaterial);
    }
    return hmacSha256(salt, inputKeyMaterial);
}

// Builds the output from 32-byte blocks, each the HMAC of the previous block, info and a one-byte
// counter, and cuts the last one to fit. A length of 42 takes two rounds, 32 bytes from the first
// and 10 from the second. A length of 0 gives an empty vector, not a refusal.
std::optional<Bytes> hkdfExpand(ByteView pseudoRandomKey, ByteView info, std::size_t length) {
    constexpr std::size_t kHashLength = 32;
    // 255 blocks, 8160 bytes, is as far as a one-byte counter reaches. At exactly that length the
    // counter wraps to 0 after the last round, but the loop condition has already ended.
    if (length > 255 * kHashLength) {
        return std::nullopt;
    }
    Bytes out;
    // With the room reserved, the inserts below do not reallocate, so no earlier copies of the
    // output are left in freed memory.
    out.reserve(length);
    Bytes block;
    Digest previous{};
    for (std::uint8_t counter = 1; out.size() < length; ++counter) {
        block.clear();
        // The first block has no predecessor, so round 1 covers only info and the counter.
        if (counter > 1) {
            block.insert(block.end(), previous.begin(), previous.end());
        }
        block.insert(block.end(), info.begin(), info.end());
        block.push_back(counter);
        previous = hmacSha256(pseudoRandomKey, block);
        const std::size_t take = std::min(kHashLength, length - out.size());
        out.insert(out.end(), previous.begin(), previous.begin() + static_cast<std::ptrdiff_t>(take));
    }
    // previous still holds the whole last block, including bytes cut from the output (22 of them
    // for a length of 42), and block holds the one before it. block is empty only when the loop
    // never ran.
    OPENSSL_cleanse(previous.data(), previous.size());
    if (!block.empty()) {
        OPENSSL_cleanse(block.data(), block.size());
    }
    return out;
}

// The fixed 32 bytes are far below hkdfExpand's limit, so okm always has a value and is used
// without a test. The intermediate key and the expanded vector are wiped; the returned Digest is a
// plain array, so wiping it is up to the caller.
Digest hkdfSha256(ByteView inputKeyMaterial, ByteView salt, ByteView info) {
    Digest prk = hkdfExtract(salt, inputKeyMaterial);
    auto okm = hkdfExpand(prk, info, 32);
    OPENSSL_cleanse(prk.data(), prk.size());
    Digest out{};
    std::copy(okm->begin(), okm->end(), out.begin());
    OPENSSL_cleanse(okm->data(), okm->size());
    return out;
}

// The way in for bytes whose length is not fixed by their type. The key takes its own copy, so the
// local array is wiped before returning.
std::optional<SymmetricKey> SymmetricKey::make(ByteView raw) {
    if (raw.size() != kSize) {
        return std::nullopt;
    }
    Digest bytes{};
    std::copy(raw.begin(), raw.end(), bytes.begin());
    SymmetricKey key(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    return key;
}

// Copies are allowed, and each wipes its own bytes here. As the class declares no move, moving a
// key copies it too. OPENSSL_cleanse is used because a compiler may drop a memset on memory that
// is about to die.
SymmetricKey::~SymmetricKey() {
    OPENSSL_cleanse(raw_.data(), raw_.size());
}

std::expected<P256PublicKey, CryptoError> P256PublicKey::fromX963(ByteView bytes) {
    // Only the uncompressed form is taken; other lengths and prefixes never reach libcrypto.
    if (bytes.size() != kSize) {
        return std::unexpected(CryptoError::invalidLength);
    }
    // libcrypto would also take the 65-byte hybrid form with prefix 0x06 or 0x07. That would give
    // one point several encodings, and operator== compares the bytes.
    if (bytes[0] != 0x04) {
        return std::unexpected(CryptoError::invalidPoint);
    }
    ErrorQueueGuard guard;
    GroupPtr group = p256Group();
    // A missing group leaves point null too, so the test of point below covers both.
    PointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
    BnCtxPtr bnCtx(BN_CTX_new());
    if (!point || !bnCtx) {
        return std::unexpected(CryptoError::backendFailed);
    }
    // The decoding step already refuses coordinates outside the field or off the curve; the two
    // tests after it spell out the rule the class keeps. P-256 has cofactor 1, so a point on the
    // curve other than infinity is in the right group.
    if (EC_POINT_oct2point(group.get(), point.get(), bytes.data(), bytes.size(), bnCtx.get()) != 1 ||
        EC_POINT_is_at_infinity(group.get(), point.get()) == 1 ||
        EC_POINT_is_on_curve(group.get(), point.get(), bnCtx.get()) != 1) {
        return std::unexpected(CryptoError::invalidPoint);
    }
    std::array<std::uint8_t, kSize> raw{};
    std::copy(bytes.begin(), bytes.end(), raw.begin());
    return P256PublicKey(raw);
}

// Computes the public key from the scalar instead of taking one from the caller, so the two halves
// of a key cannot disagree.
std::expected<P256PrivateKey, CryptoError> P256PrivateKey::fromRaw(ByteView scalar) {
    if (scalar.size() != kSize) {
        return std::unexpected(CryptoError::invalidLength);
    }
    ErrorQueueGuard guard;
    GroupPtr group = p256Group();
    // The size is known to be 32 here, so the cast to int cannot lose anything. SecretBnPtr clears
    // the number when it is freed.
    SecretBnPtr d(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), nullptr));
    PointPtr point(group ? EC_POINT_new(group.get()) : nullptr);
    BnCtxPtr bnCtx(BN_CTX_new());
    if (!group || !d || !point || !bnCtx) {
        return std::unexpected(CryptoError::backendFailed);
    }
    if (!isCanonicalScalar(group.get(), d.get())) {
        return std::unexpected(CryptoError::invalidScalar);
    }
    std::array<std::uint8_t, P256PublicKey::kSize> publicBytes{};
    // Multiplies the generator by d; the two null arguments mean that no second point is added.
    // EC_POINT_point2oct returns the number of bytes written, 0 on failure, hence the comparison
    // with 65.
    if (EC_POINT_mul(group.get(), point.get(), d.get(), nullptr, nullptr, bnCtx.get()) != 1 ||
        EC_POINT_point2oct(group.get(), point.get(), POINT_CONVERSION_UNCOMPRESSED, publicBytes.data(),
                           publicBytes.size(), bnCtx.get()) != publicBytes.size()) {
        return std::unexpected(CryptoError::backendFailed);
    }
    // The constructor of P256PublicKey is private, so the computed point takes the same import as
    // any other. A refusal would be the library's failure and not the caller's, so it is reported
    // as backendFailed.
    auto publicKey = P256PublicKey::fromX963(publicBytes);
    if (!publicKey) {
        return std::unexpected(CryptoError::backendFailed);
    }
    std::array<std::uint8_t, kSize> raw{};
    std::copy(scalar.begin(), scalar.end(), raw.begin());
    P256PrivateKey key(raw, *publicKey);
    OPENSSL_cleanse(raw.data(), raw.size());
    return key;
}

std::expected<P256PrivateKey, CryptoError> P256PrivateKey::generate(RandomSource& random) {
    // Rejection sampling: a 32-byte string is at or above the order with a
    // chance of about 2^-32, so a few draws always suffice for a working source.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::array<std::uint8_t, kSize> scalar{};
        // A failed fill may have written part of the array, so it is wiped on this path as well.
        if (!random.fill(scalar)) {
            OPENSSL_cleanse(scalar.data(), scalar.size());
            return std::unexpected(CryptoError::randomFailed);
        }
        auto key = fromRaw(scalar);
        OPENSSL_cleanse(scalar.data(), scalar.size());
        // Only invalidScalar leads to another draw. New random bytes would not cure any other
        // error, so that one is returned at once, as is a good key.
        if (key || key.error() != CryptoError::invalidScalar) {
            return key;
        }
    }
    // Eight refused draws in a row point to the source, for example one that gives nothing but
    // 0xff bytes, so this counts as its failure.
    return std::unexpected(CryptoError::randomFailed);
}

// Each copy of a key wipes its own scalar; the public half is no secret and is left as it is.
P256PrivateKey::~P256PrivateKey() {
    OPENSSL_cleanse(scalar_.data(), scalar_.size());
}

namespace {

// Rebuilds the library's form of the key pair for one operation; null on failure.
PkeyPtr privatePkey(ByteView scalar, const P256PublicKey& publicKey) {
    // A number from BN_secure_new makes the parameter builder put the scalar in its secure block,
    // which is cleared when the parameters are freed.
    SecretBnPtr d(BN_secure_new());
    if (!d || BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), d.get()) == nullptr) {
        return nullptr;
    }
    return makePkey(publicKey.x963(), d.get());
}

}  // namespace

std::expected<SymmetricKey, CryptoError> P256PrivateKey::sharedSecret(const P256PublicKey& peer) const {
    ErrorQueueGuard guard;
    PkeyPtr own = privatePkey(scalar_, publicKey_);
    // A P256PublicKey can only come out of fromX963, so the peer's point was checked before it
    // gets here.
    PkeyPtr other = makePkey(peer.x963(), nullptr);
    if (!own || !other) {
        return std::unexpected(CryptoError::backendFailed);
    }
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, own.get(), nullptr));
    Digest secret{};
    // Goes in as the room in secret and comes back as the bytes written. The X coordinate is
    // padded with leading zeros to the field size, so anything but 32 is a failure.
    std::size_t length = secret.size();
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), secret.data(), &length) != 1 || length != secret.size()) {
        return std::unexpected(CryptoError::backendFailed);
    }
    SymmetricKey key(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    return key;
}

std::expected<Bytes, CryptoError> P256PrivateKey::sign(ByteView message) const {
    ErrorQueueGuard guard;
    PkeyPtr own = privatePkey(scalar_, publicKey_);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!own || !ctx ||
        EVP_DigestSignInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, own.get(), nullptr) != 1) {
        return std::unexpected(CryptoError::backendFailed);
    }
    // The first call, with a null buffer, only asks for the largest possible size and does not
    // take in the message, so the same context can then sign.
    std::size_t length = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &length, dataOf(message), message.size()) != 1) {
        return std::unexpected(CryptoError::backendFailed);
    }
    // For P-256 that size is 72 bytes: two integers of up to 33 bytes, 2 bytes of header for each
    // and 2 for the sequence around them.
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, dataOf(message), message.size()) != 1) {
        // The nonce comes from libcrypto's own generator; its failure refuses the signature.
        return std::unexpected(CryptoError::randomFailed);
    }
    // DER integers drop leading zeros, so a signature is often shorter than the buffer. Left in
    // place, the spare bytes would be trailing data, which ecdsaVerify refuses.
    signature.resize(length);
    return signature;
}

bool ecdsaVerify(const P256PublicKey& key, ByteView message, ByteView derSignature) {
    if (derSignature.empty()) {
        return false;
    }
    ErrorQueueGuard guard;
    PkeyPtr pkey = makePkey(key.x963(), nullptr);
    MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx ||
        EVP_DigestVerifyInit_ex(ctx.get(), nullptr, "SHA256", nullptr, nullptr, pkey.get(), nullptr) != 1) {
        return false;
    }
    // The call gives 1 for a match, 0 for a mismatch and possibly a negative value for an error
    // such as bad DER. Used as a truth value, that negative would count as success, hence the
    // comparison with 1.
    return EVP_DigestVerify(ctx.get(), derSignature.data(), derSignature.size(), dataOf(message),
                            message.size()) == 1;
}

bool ecdsaVerify(ByteView x963Key, ByteView message, ByteView derSignature) {
    const auto key = P256PublicKey::fromX963(x963Key);
    return key && ecdsaVerify(*key, message, derSignature);
}

// The caller must never use a nonce twice with the same key: a repeat reveals how the two
// plaintexts differ and makes forged tags possible. No record of used nonces is kept here.
std::expected<Bytes, CryptoError> aesGcmSeal(const SymmetricKey& key, ByteView nonce, ByteView plaintext,
                                             ByteView associatedData) {
    // The update calls take int lengths. Leaving room for the tag keeps the sealed result within
    // INT_MAX, which is also the most aesGcmOpen takes.
    if (nonce.size() != kGcmNonceSize || plaintext.size() > INT_MAX - kGcmTagSize ||
        associatedData.size() > INT_MAX) {
        return std::unexpected(CryptoError::invalidLength);
    }
    ErrorQueueGuard guard;
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Bytes out(plaintext.size() + kGcmTagSize);
    int length = 0;
    int finalLength = 0;
    // The order matters: key and nonce, then associated data (marked by the null output), then
    // plaintext, then final, and only then the tag. 12 bytes is GCM's default nonce length, so
    // none is set. GCM's final step writes no bytes, so the tag can go right after the text: 5
    // bytes of text put it at offset 5 of 21.
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()) != 1 ||
        (!associatedData.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &length, associatedData.data(),
                                                      static_cast<int>(associatedData.size())) != 1) ||
        (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &length, plaintext.data(),
                                                 static_cast<int>(plaintext.size())) != 1) ||
        EVP_EncryptFinal_ex(ctx.get(), out.data() + plaintext.size(), &finalLength) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                            out.data() + plaintext.size()) != 1) {
        return std::unexpected(CryptoError::backendFailed);
    }
    return out;
}

std::expected<Bytes, CryptoError> aesGcmOpen(const SymmetricKey& key, ByteView nonce,
                                             ByteView ciphertextAndTag, ByteView associatedData) {
    if (nonce.size() != kGcmNonceSize || ciphertextAndTag.size() < kGcmTagSize ||
        ciphertextAndTag.size() > INT_MAX || associatedData.size() > INT_MAX) {
        return std::unexpected(CryptoError::invalidLength);
    }
    ErrorQueueGuard guard;
    // Sealing 5 bytes gives 21, so here 5 are text and the tag starts at offset 5. An input of
    // exactly 16 bytes is a sealed empty text.
    const std::size_t textSize = ciphertextAndTag.size() - kGcmTagSize;
    std::array<std::uint8_t, kGcmTagSize> tag{};
    std::copy(ciphertextAndTag.begin() + static_cast<std::ptrdiff_t>(textSize), ciphertextAndTag.end(),
              tag.begin());
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    Bytes out(textSize + 1);  // never empty, so data() is always a valid pointer
    int length = 0;
    int finalLength = 0;
    // The text is decrypted into out before the tag has been compared, so out must not leave this
    // function until the final step below succeeds.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.bytes().data(), nonce.data()) != 1 ||
        (!associatedData.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &length, associatedData.data(),
                                                      static_cast<int>(associatedData.size())) != 1) ||
        (textSize > 0 && EVP_DecryptUpdate(ctx.get(), out.data(), &length, ciphertextAndTag.data(),
                                           static_cast<int>(textSize)) != 1) ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), tag.data()) !=
            1) {
        return std::unexpected(CryptoError::backendFailed);
    }
    // This is where the tag is compared. A wrong key, nonce, associated data, ciphertext or tag
    // all end here with the same error, and the unverified text is wiped.
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + textSize, &finalLength) != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return std::unexpected(CryptoError::authenticationFailed);
    }
    out.resize(textSize);
    return out;
}

// Only takes the key out. Signature, issuer and validity dates are not checked, so a result says
// nothing about whether the certificate should be believed.
std::expected<P256PublicKey, CryptoError> certificatePublicKey(ByteView der) {
    if (der.empty() || der.size() > LONG_MAX) {
        return std::unexpected(CryptoError::invalidCertificate);
    }
    ErrorQueueGuard guard;
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // d2i_X509 moves cursor past what it parsed. Stopping short of the end means bytes follow the
    // certificate, and those are refused.
    if (!certificate || cursor != der.data() + der.size()) {
        return std::unexpected(CryptoError::invalidCertificate);
    }
    // Borrowed from the certificate, so it gets no PkeyPtr and must not be used once the
    // certificate is freed.
    EVP_PKEY* pkey = X509_get0_pubkey(certificate.get());
    char groupName[32] = {};
    std::size_t nameLength = 0;
    // The curve is matched by name because others, such as secp256k1, have 32-byte coordinates
    // too. A name that does not fit the buffer makes the call fail and is refused the same way.
    if (pkey == nullptr || EVP_PKEY_is_a(pkey, "EC") != 1 ||
        EVP_PKEY_get_utf8_string_param(pkey, OSSL_PKEY_PARAM_GROUP_NAME, groupName, sizeof groupName,
                                       &nameLength) != 1 ||
        std::string_view(groupName, nameLength) != kCurveName) {
        return std::unexpected(CryptoError::invalidCertificate);
    }
    BIGNUM* x = nullptr;
    BIGNUM* y = nullptr;
    // Reading the coordinates, not the encoded point, gives the uncompressed form even when the
    // certificate stores a compressed one.
    const bool gotCoordinates = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_X, &x) == 1 &&
                                EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_EC_PUB_Y, &y) == 1;
    // Ownership is taken before the result is tested, so x is freed even when reading y failed.
    BnPtr ownX(x);
    BnPtr ownY(y);
    std::array<std::uint8_t, P256PublicKey::kSize> raw{};
    raw[0] = 0x04;
    // X fills bytes 1 to 32 and Y bytes 33 to 64. The padding keeps a coordinate with leading zero
    // bytes at full width; otherwise it would sit shifted in its field.
    if (!gotCoordinates || BN_bn2binpad(x, raw.data() + 1, 32) != 32 ||
        BN_bn2binpad(y, raw.data() + 33, 32) != 32) {
        return std::unexpected(CryptoError::invalidCertificate);
    }
    auto key = P256PublicKey::fromX963(raw);
    if (!key) {
        return std::unexpected(CryptoError::invalidCertificate);
    }
    return key;
}

}  // namespace platform::crypto
