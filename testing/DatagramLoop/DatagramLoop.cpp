/*
 * Carries datagrams between the sockets of one process through queues in memory, with an eventfd
 * for each port so that a socket can be polled. bind and connect both end in open, which claims a
 * port number in the loop's map and gives the new socket shared ownership of the port. The map
 * holds a weak reference, so a port is free again once its socket is gone. deliver finds the
 * target under the loop's lock, lets that go and then queues under the port's own lock, so the two
 * are never held together.
 */
#include "testing/DatagramLoop/DatagramLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <utility>

#include "Platform/Files/UniqueFd.h"

namespace datagram_loop {

using platform::quic::Bytes;
using platform::quic::QuicError;
using platform::quic::ReceivedDatagram;
using platform::quic::SocketAddress;

// The datagrams waiting for one socket, and the descriptor that is readable
// while any do.
struct DatagramLoop::Port {
    std::uint16_t number = 0;
    // Counts the datagrams in waiting. With EFD_SEMAPHORE a read takes one off: after three sends
    // and one receive the count is two and the descriptor is still readable.
    platform::files::UniqueFd readable;
    std::mutex mutex;
    std::deque<std::pair<Bytes, SocketAddress>> waiting;
};

// A socket of the loop: its port is held for as long as it lives.
class LoopSocket final : public platform::quic::DatagramSocket {
public:
    LoopSocket(std::shared_ptr<DatagramLoop> loop, std::shared_ptr<DatagramLoop::Port> port,
               platform::files::UniqueFd fd, std::optional<SocketAddress> remote)
        : loop_(std::move(loop)),
          port_(std::move(port)),
          fd_(std::move(fd)),
          local_(*SocketAddress::numeric("127.0.0.1", port_->number)),
          remote_(remote) {}

    int fd() const override { return fd_.get(); }
    const SocketAddress& localAddress() const override { return local_; }

    std::optional<ReceivedDatagram> receive(std::span<std::uint8_t> buffer) override {
        const std::lock_guard lock(port_->mutex);
        if (port_->waiting.empty()) {
            return std::nullopt;
        }
        auto [bytes, from] = std::move(port_->waiting.front());
        port_->waiting.pop_front();
        // Done under the lock that guards the queue, so the count and the queue length change
        // together and the descriptor goes quiet with the last datagram.
        std::uint64_t one = 0;
        (void)!::read(port_->readable.get(), &one, sizeof one);
        ReceivedDatagram datagram;
        datagram.remote = from;
        datagram.local = local_;
        // Larger than the buffer: skipped, as a truncated one from the system is.
        datagram.length = bytes.size() <= buffer.size() ? bytes.size() : 0;
        std::copy_n(bytes.begin(), datagram.length, buffer.begin());
        return datagram;
    }

    bool send(std::span<const std::uint8_t> bytes, const SocketAddress& remote, const SocketAddress&) override {
        // A connected socket sends to its peer whatever address it is given. The port alone picks
        // the target; the host part plays no role.
        loop_->deliver((remote_ ? *remote_ : remote).port(), bytes, local_);
        return true;
    }

private:
    std::shared_ptr<DatagramLoop> loop_;
    // Declared before local_, which the constructor builds from this port's number.
    std::shared_ptr<DatagramLoop::Port> port_;
    // A duplicate that shares the counter of port_->readable, so the write in deliver makes this
    // one readable too.
    platform::files::UniqueFd fd_;
    SocketAddress local_;
    std::optional<SocketAddress> remote_;
};

std::expected<std::unique_ptr<platform::quic::DatagramSocket>, QuicError> DatagramLoop::bind(
    const SocketAddress& address) {
    return open(address.port(), std::nullopt);
}

std::expected<std::unique_ptr<platform::quic::DatagramSocket>, QuicError> DatagramLoop::connect(
    const SocketAddress& remote) {
    return open(0, remote);
}

std::expected<std::unique_ptr<platform::quic::DatagramSocket>, QuicError> DatagramLoop::open(
    std::uint16_t wanted, std::optional<SocketAddress> remote) {
    const auto systemError = [](const char* what) {
        return QuicError{std::string(what) + ": " + std::strerror(errno)};
    };
    auto port = std::make_shared<Port>();
    port->readable.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC | EFD_SEMAPHORE));
    if (!port->readable) {
        return std::unexpected(systemError("eventfd"));
    }
    // The executor watches a descriptor of the socket's own.
    platform::files::UniqueFd fd(::dup(port->readable.get()));
    if (!fd) {
        return std::unexpected(systemError("dup"));
    }
    {
        const std::lock_guard lock(mutex_);
        const auto free = [&](std::uint16_t number) {
            const auto found = ports_.find(number);
            // An entry whose socket is gone stays in the map but counts as free; insert_or_assign
            // below overwrites it.
            return found == ports_.end() || found->second.expired();
        };
        std::uint16_t number = wanted;
        if (number == 0) {
            // next_ is left one past the number given out, so a port given back is not the next
            // one chosen. If 50000 was asked for and is still held, the first automatic port is
            // 50001.
            while (!free(next_)) {
                ++next_;
            }
            number = next_++;
        } else if (!free(number)) {
            return std::unexpected(QuicError{"bind: address already in use"});
        }
        port->number = number;
        ports_.insert_or_assign(number, port);
    }
    return std::make_unique<LoopSocket>(shared_from_this(), std::move(port), std::move(fd), remote);
}

void DatagramLoop::deliver(std::uint16_t to, std::span<const std::uint8_t> bytes, const SocketAddress& from) {
    std::shared_ptr<Port> port;
    {
        const std::lock_guard lock(mutex_);
        const auto found = ports_.find(to);
        if (found != ports_.end()) {
            // Holding the port from here on keeps its queue and eventfd alive even if its socket
            // is destroyed on another thread before the bytes are queued.
            port = found->second.lock();
        }
    }
    if (!port) {
        return;
    }
    const std::lock_guard lock(port->mutex);
    port->waiting.emplace_back(Bytes(bytes.begin(), bytes.end()), from);
    const std::uint64_t one = 1;
    (void)!::write(port->readable.get(), &one, sizeof one);
}

}  // namespace datagram_loop
