#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "Platform/Executor/Executor.h"
#include "Platform/Quic/QuicTransport.h"

namespace platform::quic {

// QUIC over ngtcp2 with GnuTLS, on one non-blocking UDP socket driven by an
// executor. Every callback runs on that executor; every call must be made on
// it.
struct ListenerConfig {
    QuicOptions quic;
    TlsOptions tls;
    // 0 lets the system choose.
    std::uint16_t port = 0;
    // Connections beyond this are refused with CONNECTION_REFUSED before any
    // state is made for them.
    std::size_t maxConnections = 4;
    // "::" takes IPv6 and IPv4 (mapped) on one socket; a numeric address binds
    // to that address only.
    std::string bindAddress = "::";
};

struct ClientConfig {
    QuicOptions quic;
    TlsOptions tls;
    // A numeric IPv4 or IPv6 address: nothing here resolves names, so nothing
    // blocks the executor.
    std::string host;
    std::uint16_t port = 0;
};

std::expected<std::shared_ptr<Listener>, QuicError> makeListener(executor::Executor& executor,
                                                                 ListenerConfig config);

// A connection group that dials when started; it reports ready once the
// handshake is confirmed (the server has judged this side's certificate).
std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(executor::Executor& executor,
                                                                      ClientConfig config);

}  // namespace platform::quic
