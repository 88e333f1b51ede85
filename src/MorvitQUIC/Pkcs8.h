#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "Platform/Crypto/Crypto.h"

namespace morvit_quic {

// The link identity's private key as PKCS#8 DER (RFC 5208 PrivateKeyInfo
// holding an RFC 5915 ECPrivateKey), the form both libcrypto (cable proofs)
// and GnuTLS (the QUIC server's TLS identity) read.
namespace Pkcs8 {

// The 138-byte PrivateKeyInfo of a P-256 key: id-ecPublicKey with the
// prime256v1 parameters, the 32-byte scalar and the public point.
std::vector<std::uint8_t> encode(const platform::crypto::P256PrivateKey& key);

// Reads any unencrypted PKCS#8 P-256 key; the reason when the bytes are not one.
std::expected<platform::crypto::P256PrivateKey, std::string> decode(std::span<const std::uint8_t> der);

}  // namespace Pkcs8

}  // namespace morvit_quic
