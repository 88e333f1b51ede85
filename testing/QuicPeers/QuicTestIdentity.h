#pragma once

#include "Platform/Quic/QuicTransport.h"

namespace quic_peers {

enum class KeyKind { p256, p384, rsa2048 };

// A throwaway self-signed TLS identity (valid 2026-2036) made with GnuTLS, for
// transport tests and benchmarks; the link's own identity has its own writer.
platform::quic::TlsIdentity makeTestIdentity(KeyKind kind = KeyKind::p256);

}  // namespace quic_peers
