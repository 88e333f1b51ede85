#pragma once

#include <expected>
#include <memory>

#include "Platform/Executor/Executor.h"
#include "Platform/Quic/QuicTransport.h"

namespace platform::quic {

class DatagramLoop;

// QUIC over ngtcp2 with GnuTLS, each listener or client on one non-blocking
// UDP socket driven by the executor (with a loop, a socket of that loop: for
// tests, whose both ends then exchange datagrams in this process only).
// Every callback runs on that executor; every call must be made on it.
std::expected<std::shared_ptr<Listener>, QuicError> makeListener(
    executor::Executor& executor, ListenerConfig config, std::shared_ptr<DatagramLoop> loop = nullptr);
std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(
    executor::Executor& executor, ClientConfig config, std::shared_ptr<DatagramLoop> loop = nullptr);

// The same as a Transport.
std::unique_ptr<Transport> makeNgtcpTransport(executor::Executor& executor,
                                              std::shared_ptr<DatagramLoop> loop = nullptr);

}  // namespace platform::quic
