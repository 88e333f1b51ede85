#pragma once

#include <expected>
#include <memory>

#include "Platform/Executor/Executor.h"
#include "Platform/Quic/DatagramSocket.h"
#include "Platform/Quic/QuicTransport.h"

namespace platform::quic {

// QUIC over ngtcp2 with GnuTLS, each listener or client on one non-blocking
// datagram socket driven by the executor: the system's UDP sockets unless
// sockets gives others (a test's, whose both ends then exchange datagrams in
// the test's process). Every callback runs on that executor; every call must
// be made on it.
std::expected<std::shared_ptr<Listener>, QuicError> makeListener(
    executor::Executor& executor, ListenerConfig config, std::shared_ptr<DatagramSockets> sockets = nullptr);
std::expected<std::shared_ptr<ConnectionGroup>, QuicError> makeClient(
    executor::Executor& executor, ClientConfig config, std::shared_ptr<DatagramSockets> sockets = nullptr);

// The same as a Transport.
std::unique_ptr<Transport> makeNgtcpTransport(executor::Executor& executor,
                                              std::shared_ptr<DatagramSockets> sockets = nullptr);

}  // namespace platform::quic
