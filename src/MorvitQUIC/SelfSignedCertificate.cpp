/*
 * Writes an X.509 certificate as DER bytes, working from the innermost values outwards because
 * each length stands before its content. tbsCertificate gives the bytes to be signed, the caller
 * signs them, and certificate joins those same bytes to the signature. No signing or checking of
 * signatures happens here. Dates, version and algorithms are constants and no state is kept, so
 * the output depends on the arguments alone.
 */
#include "MorvitQUIC/SelfSignedCertificate.h"

#include <array>

#include "MorvitLink/LinkText.h"

namespace morvit_quic::SelfSignedCertificate {

using morvit_link::fail;
using morvit_link::LinkWireError;

namespace {

// Constants, not static vectors: a receiver's queue may make a certificate
// while the process ends.
// SEQUENCE { ecdsa-with-SHA256 }, without parameters.
constexpr std::array<std::uint8_t, 12> signatureAlgorithmBytes{0x30, 0x0A, 0x06, 0x08, 0x2A, 0x86,
                                                               0x48, 0xCE, 0x3D, 0x04, 0x03, 0x02};
// SEQUENCE { id-ecPublicKey, prime256v1 } and the BIT STRING header of a 65-byte key.
constexpr std::array<std::uint8_t, 24> publicKeyInfoHead{0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE,
                                                         0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                         0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// Used both inside the TBS and beside the signature; X.509 requires the two to be equal.
Bytes signatureAlgorithm() {
    return Bytes(signatureAlgorithmBytes.begin(), signatureAlgorithmBytes.end());
}
// These are UTCTime values with two-digit years, where 50 to 99 mean 19xx, so 2049 is the last
// year this form can express.
constexpr std::string_view notBefore = "260101000000Z";
constexpr std::string_view notAfter = "491231235959Z";

Bytes text(std::string_view value) {
    return Bytes(value.begin(), value.end());
}

// The span points into the initializer list, which lives until the call ends; derWrap copies the
// bytes out before that.
Bytes wrap(std::uint8_t tag, std::initializer_list<Bytes> parts) {
    return derWrap(tag, std::span<const Bytes>(parts.begin(), parts.size()));
}

// Name ::= SEQUENCE { SET { SEQUENCE { commonName, UTF8String } } }
Bytes name(const std::string& commonName) {
    const Bytes commonNameOid{0x06, 0x03, 0x55, 0x04, 0x03};
    // For "ab" the string takes 4 bytes and the OID 5, so the three headers carry lengths 9, 11
    // and 13 and the whole name is 15 bytes.
    return wrap(0x30, {wrap(0x31, {wrap(0x30, {commonNameOid, wrap(0x0C, {text(commonName)})})})});
}

}  // namespace

Bytes derLength(std::size_t n) {
    if (n <= 127) {
        return {static_cast<std::uint8_t>(n)};
    }
    Bytes digits;
    // The lowest byte comes off first and each later one goes in front. For 300 (0x012C) the
    // digits become 2C, then 01 2C, and the count byte makes 82 01 2C.
    for (std::size_t rest = n; rest != 0; rest >>= 8) {
        digits.insert(digits.begin(), static_cast<std::uint8_t>(rest & 0xFF));
    }
    digits.insert(digits.begin(), static_cast<std::uint8_t>(0x80 | digits.size()));
    return digits;
}

Bytes derWrap(std::uint8_t tag, std::span<const Bytes> parts) {
    std::size_t total = 0;
    for (const Bytes& part : parts) {
        total += part.size();
    }
    Bytes out{tag};
    const Bytes length = derLength(total);
    out.insert(out.end(), length.begin(), length.end());
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

Bytes derInteger(ByteView bytes) {
    std::size_t first = 0;
    while (first < bytes.size() && bytes[first] == 0) {
        ++first;
    }
    Bytes value(bytes.begin() + static_cast<std::ptrdiff_t>(first), bytes.end());
    // An INTEGER is signed, so a first byte of 0x80 or more would read as negative. Bytes 00 8F
    // become 02 02 00 8F, while empty or all-zero input becomes 02 01 00.
    if (value.empty()) {
        value.push_back(0);
    } else if (value.front() >= 0x80) {
        value.insert(value.begin(), 0);
    }
    return wrap(0x02, {value});
}

morvit_link::LinkResult<Bytes> tbsCertificate(ByteView serial, std::string_view commonName,
                                              ByteView publicKey) {
    // The BIT STRING header in publicKeyInfoHead has its length fixed for 65 key bytes, so a key
    // of another size would make the DER wrong.
    if (publicKey.size() != 65 || publicKey[0] != 0x04) {
        return fail(LinkWireError::invalidField("publicKey"));
    }
    if (serial.empty() || serial.size() > 20) {
        return fail(LinkWireError::invalidField("serial"));
    }
    const std::string cleaned = morvit_link::LinkText::clean(commonName, morvit_link::LinkText::maxBytes);
    // Tested after cleaning, so a name made up only of characters that cleaning removes is refused
    // too.
    if (cleaned.empty()) {
        return fail(LinkWireError::invalidField("commonName"));
    }
    // The version is counted from zero, so the value 2 means version 3.
    const Bytes version{0xA0, 0x03, 0x02, 0x01, 0x02};
    const Bytes validity = wrap(0x30, {wrap(0x17, {text(notBefore)}), wrap(0x17, {text(notAfter)})});
    Bytes keyInfo(publicKeyInfoHead.begin(), publicKeyInfoHead.end());
    keyInfo.insert(keyInfo.end(), publicKey.begin(), publicKey.end());
    // X.509 fixes this order: version, serial, algorithm, issuer, validity, subject, key. The name
    // stands twice because issuer and subject are the same.
    return wrap(0x30, {version, derInteger(serial), signatureAlgorithm(), name(cleaned), validity,
                       name(cleaned), wrap(0x30, {keyInfo})});
}

morvit_link::LinkResult<Bytes> certificate(ByteView tbs, ByteView signature) {
    if (signature.empty() || signature.size() > 80) {
        return fail(LinkWireError::invalidField("signature"));
    }
    // A BIT STRING begins with the number of unused bits in its last byte, which is 0 for whole
    // bytes.
    Bytes bits{0x00};
    bits.insert(bits.end(), signature.begin(), signature.end());
    // The TBS goes in unchanged because the signature covers exactly those bytes; the caller must
    // pass the ones it signed.
    return wrap(0x30, {Bytes(tbs.begin(), tbs.end()), signatureAlgorithm(), wrap(0x03, {bits})});
}

}  // namespace morvit_quic::SelfSignedCertificate
