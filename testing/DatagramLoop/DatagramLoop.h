#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "Platform/Quic/DatagramSocket.h"

namespace datagram_loop {

// A TEST FIXTURE ONLY: datagrams between sockets of this process only, for
// tests that play both ends of a link over the QUIC transport and must replay
// an exchange the same way on every machine (the system's loopback may hold
// a datagram back while the machine is busy). The transport takes it in place
// of the system's UDP sockets.
//
// Each datagram is in the queue of the socket it is sent to by the time send
// returns, in the order sent, and none is lost; one sent to a port that no
// socket of the loop holds is dropped. Every socket of a loop has the address
// 127.0.0.1 and a port of its own, the first free one counting from
// firstPort unless one is asked for; its descriptor is readable while
// datagrams wait, so an executor watches it as it watches a real socket.
// Callable from any thread.
class DatagramLoop final : public platform::quic::DatagramSockets,
                           public std::enable_shared_from_this<DatagramLoop> {
public:
    static constexpr std::uint16_t firstPort = 50000;

    static std::shared_ptr<DatagramLoop> make() { return std::shared_ptr<DatagramLoop>(new DatagramLoop()); }
    DatagramLoop(const DatagramLoop&) = delete;
    DatagramLoop& operator=(const DatagramLoop&) = delete;

    // A socket of the loop on the address's port (0: the next free one);
    // "address already in use" while another socket holds it.
    std::expected<std::unique_ptr<platform::quic::DatagramSocket>, platform::quic::QuicError> bind(
        const platform::quic::SocketAddress& address) override;
    // A socket of the loop on a port of its own that sends to the address's port.
    std::expected<std::unique_ptr<platform::quic::DatagramSocket>, platform::quic::QuicError> connect(
        const platform::quic::SocketAddress& remote) override;

    // One socket's place on the loop; its socket's own.
    struct Port;

private:
    DatagramLoop() = default;
    // A socket of the loop on port, connected to remote when it is given.
    std::expected<std::unique_ptr<platform::quic::DatagramSocket>, platform::quic::QuicError> open(
        std::uint16_t wanted, std::optional<platform::quic::SocketAddress> remote);

    friend class LoopSocket;
    // Queues bytes for the socket holding port to, as sent from from.
    void deliver(std::uint16_t to, std::span<const std::uint8_t> bytes, const platform::quic::SocketAddress& from);

    std::mutex mutex_;
    std::map<std::uint16_t, std::weak_ptr<Port>> ports_;
    std::uint16_t next_ = firstPort;
};

}  // namespace datagram_loop
