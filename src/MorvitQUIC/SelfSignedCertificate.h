#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "MorvitLink/LinkWireError.h"
#include "MorvitLink/LinkWireReader.h"

namespace morvit_quic {

using morvit_link::Bytes;
using morvit_link::ByteView;

// The DER writer of the link identity's self-signed certificate: X.509
// version 3, ecdsa-with-SHA256, one commonName as issuer and subject, valid
// from 2026-01-01 00:00:00 to 2049-12-31 23:59:59 UTC, a P-256 key, and no
// extensions. Written byte for byte, so both ends of the link see the same
// certificate for the same inputs.
namespace SelfSignedCertificate {

// One byte for n up to 127; else 0x80 | k and the k big-endian bytes of n.
Bytes derLength(std::size_t n);
// The tag, the length of the parts together, then the parts in order.
Bytes derWrap(std::uint8_t tag, std::span<const Bytes> parts);
// An INTEGER of unsigned big-endian bytes: leading zeros dropped (0 stays one
// byte), and 0x00 put before a first byte of 0x80 or more.
Bytes derInteger(ByteView bytes);

// The TBSCertificate; invalidField "publicKey" (not 65 bytes beginning 0x04),
// "serial" (not 1...20 bytes) or "commonName" (cleans to nothing), checked in
// that order. The name is cleaned to 64 bytes of UTF-8.
morvit_link::LinkResult<Bytes> tbsCertificate(ByteView serial, std::string_view commonName,
                                              ByteView publicKey);
// The Certificate: the TBS, the algorithm again and the signature as a BIT
// STRING; invalidField "signature" when it is not 1...80 bytes.
morvit_link::LinkResult<Bytes> certificate(ByteView tbs, ByteView signature);

}  // namespace SelfSignedCertificate

}  // namespace morvit_quic
