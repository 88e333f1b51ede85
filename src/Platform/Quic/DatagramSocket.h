#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "Platform/Quic/QuicTransport.h"

namespace platform::quic {

// A socket address of either family, with its length.
struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    std::uint16_t port() const;
    bool operator==(const SocketAddress& other) const;

    // A numeric IPv4 or IPv6 address text and a port; nothing is resolved.
    static std::optional<SocketAddress> numeric(const std::string& host, std::uint16_t port);
};

// One received datagram: its bytes in the caller's buffer, who sent it and
// the local address it arrived on.
struct ReceivedDatagram {
    std::size_t length = 0;
    SocketAddress remote;
    SocketAddress local;
};

// One non-blocking datagram socket, as the QUIC transport uses it: a
// descriptor the executor watches, readable while a datagram waits.
class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;

    virtual int fd() const = 0;
    virtual const SocketAddress& localAddress() const = 0;
    // The next datagram, or none when nothing is waiting (or on an error,
    // which a datagram socket can simply skip). One larger than the buffer
    // comes back with length 0, to be skipped.
    virtual std::optional<ReceivedDatagram> receive(std::span<std::uint8_t> buffer) = 0;
    // Sends to remote from local (the address the peer reached); a connected
    // socket sends to its peer whatever remote says. False when the datagram
    // could not be handed on.
    virtual bool send(std::span<const std::uint8_t> bytes, const SocketAddress& remote,
                      const SocketAddress& local) = 0;
};

// Where the QUIC transport's sockets come from: the system's UDP sockets in
// the program (udpSockets), another source in tests.
class DatagramSockets {
public:
    virtual ~DatagramSockets() = default;

    // A socket bound to the address (port 0: any free port).
    virtual std::expected<std::unique_ptr<DatagramSocket>, QuicError> bind(const SocketAddress& address) = 0;
    // A socket that sends to remote, from a local address of its own.
    virtual std::expected<std::unique_ptr<DatagramSocket>, QuicError> connect(const SocketAddress& remote) = 0;
};

}  // namespace platform::quic
