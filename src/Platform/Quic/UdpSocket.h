#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Files/UniqueFd.h"
#include "Platform/Quic/DatagramSocket.h"

namespace platform::quic {

// A non-blocking UDP socket that reports the local address of each datagram
// (so replies leave from the address the peer talked to) and marks its
// traffic DSCP EF, the class for interactive voice.
class UdpSocket final : public DatagramSocket {
public:
    // Binds to the address; "::" takes IPv4 too where the system allows.
    static std::expected<UdpSocket, QuicError> bind(const SocketAddress& address);
    // An unbound socket of the address's family, connected to it.
    static std::expected<UdpSocket, QuicError> connect(const SocketAddress& remote);

    int fd() const override { return fd_.get(); }
    const SocketAddress& localAddress() const override { return local_; }

    std::optional<ReceivedDatagram> receive(std::span<std::uint8_t> buffer) override;
    // False when the datagram could not be handed to the system.
    bool send(std::span<const std::uint8_t> bytes, const SocketAddress& remote, const SocketAddress& local) override;

private:
    UdpSocket(files::UniqueFd fd, SocketAddress local, bool connected)
        : fd_(std::move(fd)), local_(local), connected_(connected) {}

    files::UniqueFd fd_;
    SocketAddress local_;
    bool connected_ = false;
};

// The system's UDP sockets, as the QUIC transport takes them. A listener
// asked for "::" where the system has no IPv6 listens on IPv4 alone.
std::shared_ptr<DatagramSockets> udpSockets();

// The interface that owns a local address, with its kind (wireless from
// sysfs, Ethernet, loopback); empty when none matches.
std::vector<PathInterface> interfacesForLocalAddress(const SocketAddress& local);

}  // namespace platform::quic
