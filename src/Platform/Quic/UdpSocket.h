#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "Platform/Files/UniqueFd.h"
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

// A non-blocking UDP socket that reports the local address of each datagram
// (so replies leave from the address the peer talked to) and marks its
// traffic DSCP EF, the class for interactive voice.
class UdpSocket {
public:
    // Binds to the address; "::" takes IPv4 too where the system allows.
    static std::expected<UdpSocket, QuicError> bind(const SocketAddress& address);
    // An unbound socket of the address's family, connected to it.
    static std::expected<UdpSocket, QuicError> connect(const SocketAddress& remote);

    int fd() const { return fd_.get(); }
    const SocketAddress& localAddress() const { return local_; }

    // The next datagram, or none when nothing is waiting (or on an error,
    // which a datagram socket can simply skip).
    std::optional<ReceivedDatagram> receive(std::span<std::uint8_t> buffer);
    // False when the datagram could not be handed to the system.
    bool send(std::span<const std::uint8_t> bytes, const SocketAddress& remote, const SocketAddress& local);

private:
    UdpSocket(files::UniqueFd fd, SocketAddress local, bool connected)
        : fd_(std::move(fd)), local_(local), connected_(connected) {}

    files::UniqueFd fd_;
    SocketAddress local_;
    bool connected_ = false;
};

// The interface that owns a local address, with its kind (wireless from
// sysfs, Ethernet, loopback); empty when none matches.
std::vector<PathInterface> interfacesForLocalAddress(const SocketAddress& local);

}  // namespace platform::quic
