#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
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

// Datagrams between sockets of this process only, for tests that play both
// ends of a link and must replay an exchange the same way on every machine
// (the system's loopback may hold a datagram back while the machine is busy).
// Each datagram is in the queue of the socket it is sent to by the time send
// returns, in the order sent, and none is lost; one sent to a port that no
// socket of the loop holds is dropped. Every socket of a loop has the address
// 127.0.0.1 and a port of its own, the first free one counting from
// firstPort unless one is asked for; its descriptor is readable while
// datagrams wait, so an executor watches it as it watches a real socket.
// Callable from any thread.
class DatagramLoop : public std::enable_shared_from_this<DatagramLoop> {
public:
    static constexpr std::uint16_t firstPort = 50000;

    static std::shared_ptr<DatagramLoop> make() { return std::shared_ptr<DatagramLoop>(new DatagramLoop()); }
    DatagramLoop(const DatagramLoop&) = delete;
    DatagramLoop& operator=(const DatagramLoop&) = delete;

private:
    friend class UdpSocket;
    // One socket's place on the loop: the datagrams waiting for it, and the
    // descriptor that is readable while any do.
    struct Port {
        std::uint16_t number = 0;
        files::UniqueFd readable;
        std::mutex mutex;
        std::deque<std::pair<Bytes, SocketAddress>> waiting;
    };

    DatagramLoop() = default;
    // A port of the loop for a new socket: wanted when free (0: the next free one).
    std::expected<std::shared_ptr<Port>, QuicError> open(std::uint16_t wanted);
    // Queues bytes for the socket holding port to, as sent from from.
    void deliver(std::uint16_t to, std::span<const std::uint8_t> bytes, const SocketAddress& from);

    std::mutex mutex_;
    std::map<std::uint16_t, std::weak_ptr<Port>> ports_;
    std::uint16_t next_ = firstPort;
};

// A non-blocking UDP socket that reports the local address of each datagram
// (so replies leave from the address the peer talked to) and marks its
// traffic DSCP EF, the class for interactive voice.
class UdpSocket {
public:
    // Binds to the address; "::" takes IPv4 too where the system allows.
    // With a loop, a socket of that loop on the address's port instead.
    static std::expected<UdpSocket, QuicError> bind(const SocketAddress& address,
                                                    std::shared_ptr<DatagramLoop> loop = nullptr);
    // An unbound socket of the address's family, connected to it; with a
    // loop, a socket of that loop that sends to the address's port.
    static std::expected<UdpSocket, QuicError> connect(const SocketAddress& remote,
                                                       std::shared_ptr<DatagramLoop> loop = nullptr);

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
    static std::expected<UdpSocket, QuicError> onLoop(std::shared_ptr<DatagramLoop> loop, std::uint16_t port,
                                                      std::optional<SocketAddress> remote);

    files::UniqueFd fd_;
    SocketAddress local_;
    bool connected_ = false;
    // On a loop: the loop, its place there, and the address it is connected to.
    std::shared_ptr<DatagramLoop> loop_;
    std::shared_ptr<DatagramLoop::Port> port_;
    std::optional<SocketAddress> remote_;
};

// The interface that owns a local address, with its kind (wireless from
// sysfs, Ethernet, loopback); empty when none matches.
std::vector<PathInterface> interfacesForLocalAddress(const SocketAddress& local);

}  // namespace platform::quic
