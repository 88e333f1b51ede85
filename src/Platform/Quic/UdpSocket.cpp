#include "Platform/Quic/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>

namespace platform::quic {
namespace {

constexpr int kDscpExpeditedForwarding = 0xB8;  // DSCP 46 in the top six bits

QuicError systemError(const char* what) {
    return QuicError{std::string(what) + ": " + std::strerror(errno)};
}

void markExpedited(int fd, int family) {
    // Best effort: a network that ignores DSCP still carries the traffic.
    const int tos = kDscpExpeditedForwarding;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    }
    ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

bool sameAddress(const sockaddr* a, const sockaddr* b) {
    if (a->sa_family != b->sa_family) {
        return false;
    }
    if (a->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(b)->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(b)->sin6_addr, sizeof(in6_addr)) == 0;
    }
    return false;
}

// An IPv4-mapped IPv6 address as plain IPv4, so it matches what getifaddrs lists.
SocketAddress unmapped(const SocketAddress& address) {
    if (address.storage.ss_family != AF_INET6) {
        return address;
    }
    const auto* six = reinterpret_cast<const sockaddr_in6*>(&address.storage);
    if (!IN6_IS_ADDR_V4MAPPED(&six->sin6_addr)) {
        return address;
    }
    SocketAddress four;
    auto* in = reinterpret_cast<sockaddr_in*>(&four.storage);
    in->sin_family = AF_INET;
    in->sin_port = six->sin6_port;
    std::memcpy(&in->sin_addr, &six->sin6_addr.s6_addr[12], 4);
    four.length = sizeof(sockaddr_in);
    return four;
}

PathInterface::Kind kindOf(const std::string& name, unsigned flags) {
    if (flags & IFF_LOOPBACK) {
        return PathInterface::Kind::loopback;
    }
    struct stat info {};
    if (::stat(("/sys/class/net/" + name + "/wireless").c_str(), &info) == 0) {
        return PathInterface::Kind::wifi;
    }
    std::ifstream typeFile("/sys/class/net/" + name + "/type");
    int type = -1;
    if (typeFile >> type && type == ARPHRD_ETHER) {
        return PathInterface::Kind::wiredEthernet;
    }
    return PathInterface::Kind::other;
}

}  // namespace

std::uint16_t SocketAddress::port() const {
    if (storage.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
    }
    if (storage.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
    }
    return 0;
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    return length == other.length && std::memcmp(&storage, &other.storage, length) == 0;
}

std::optional<SocketAddress> SocketAddress::numeric(const std::string& host, std::uint16_t port) {
    SocketAddress address;
    auto* four = reinterpret_cast<sockaddr_in*>(&address.storage);
    if (::inet_pton(AF_INET, host.c_str(), &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(port);
        address.length = sizeof(sockaddr_in);
        return address;
    }
    address = SocketAddress{};
    auto* six = reinterpret_cast<sockaddr_in6*>(&address.storage);
    if (::inet_pton(AF_INET6, host.c_str(), &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(port);
        address.length = sizeof(sockaddr_in6);
        return address;
    }
    return std::nullopt;
}

std::expected<std::shared_ptr<DatagramLoop::Port>, QuicError> DatagramLoop::open(std::uint16_t wanted) {
    const std::lock_guard lock(mutex_);
    const auto free = [&](std::uint16_t number) {
        const auto found = ports_.find(number);
        return found == ports_.end() || found->second.expired();
    };
    std::uint16_t number = wanted;
    if (number == 0) {
        while (!free(next_)) {
            ++next_;
        }
        number = next_++;
    } else if (!free(number)) {
        return std::unexpected(QuicError{"bind: address already in use"});
    }
    auto port = std::make_shared<Port>();
    port->number = number;
    port->readable.reset(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC | EFD_SEMAPHORE));
    if (!port->readable) {
        return std::unexpected(systemError("eventfd"));
    }
    ports_.insert_or_assign(number, port);
    return port;
}

void DatagramLoop::deliver(std::uint16_t to, std::span<const std::uint8_t> bytes, const SocketAddress& from) {
    std::shared_ptr<Port> port;
    {
        const std::lock_guard lock(mutex_);
        const auto found = ports_.find(to);
        if (found != ports_.end()) {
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

std::expected<UdpSocket, QuicError> UdpSocket::onLoop(std::shared_ptr<DatagramLoop> loop, std::uint16_t port,
                                                      std::optional<SocketAddress> remote) {
    auto opened = loop->open(port);
    if (!opened) {
        return std::unexpected(opened.error());
    }
    auto local = *SocketAddress::numeric("127.0.0.1", (*opened)->number);
    UdpSocket socket(files::UniqueFd(::dup((*opened)->readable.get())), local, remote.has_value());
    if (!socket.fd_) {
        return std::unexpected(systemError("dup"));
    }
    socket.loop_ = std::move(loop);
    socket.port_ = std::move(*opened);
    socket.remote_ = remote;
    return socket;
}

std::expected<UdpSocket, QuicError> UdpSocket::bind(const SocketAddress& address,
                                                    std::shared_ptr<DatagramLoop> loop) {
    if (loop) {
        return onLoop(std::move(loop), address.port(), std::nullopt);
    }
    const int family = address.storage.ss_family;
    files::UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(systemError("socket"));
    }
    const int on = 1;
    const int off = 0;
    if (family == AF_INET6) {
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_RECVPKTINFO, &on, sizeof on);
    }
    ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    markExpedited(fd.get(), family);
    if (::bind(fd.get(), address.get(), address.length) != 0) {
        return std::unexpected(systemError("bind"));
    }
    SocketAddress local;
    local.length = sizeof local.storage;
    if (::getsockname(fd.get(), local.get(), &local.length) != 0) {
        return std::unexpected(systemError("getsockname"));
    }
    return UdpSocket(std::move(fd), local, false);
}

std::expected<UdpSocket, QuicError> UdpSocket::connect(const SocketAddress& remote,
                                                       std::shared_ptr<DatagramLoop> loop) {
    if (loop) {
        return onLoop(std::move(loop), 0, remote);
    }
    const int family = remote.storage.ss_family;
    files::UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(systemError("socket"));
    }
    markExpedited(fd.get(), family);
    // connect() on a datagram socket only fixes the peer; it never waits.
    if (::connect(fd.get(), remote.get(), remote.length) != 0) {
        return std::unexpected(systemError("connect"));
    }
    SocketAddress local;
    local.length = sizeof local.storage;
    if (::getsockname(fd.get(), local.get(), &local.length) != 0) {
        return std::unexpected(systemError("getsockname"));
    }
    return UdpSocket(std::move(fd), local, true);
}

std::optional<ReceivedDatagram> UdpSocket::receive(std::span<std::uint8_t> buffer) {
    ReceivedDatagram datagram;
    if (port_) {
        const std::lock_guard lock(port_->mutex);
        if (port_->waiting.empty()) {
            return std::nullopt;
        }
        auto [bytes, from] = std::move(port_->waiting.front());
        port_->waiting.pop_front();
        std::uint64_t one = 0;
        (void)!::read(port_->readable.get(), &one, sizeof one);
        datagram.remote = from;
        datagram.local = local_;
        // Larger than the buffer: skipped, as a truncated one from the system is.
        datagram.length = bytes.size() <= buffer.size() ? bytes.size() : 0;
        std::copy_n(bytes.begin(), datagram.length, buffer.begin());
        return datagram;
    }
    iovec vector{buffer.data(), buffer.size()};
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo)) + CMSG_SPACE(sizeof(in_pktinfo))];
    msghdr message{};
    message.msg_name = &datagram.remote.storage;
    message.msg_namelen = sizeof datagram.remote.storage;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(fd_.get(), &message, 0);
    if (received < 0) {
        return std::nullopt;
    }
    if (message.msg_flags & MSG_TRUNC) {
        // Larger than any QUIC packet we accept: skip it, read the next one.
        datagram.length = 0;
        return datagram;
    }
    datagram.length = static_cast<std::size_t>(received);
    datagram.remote.length = message.msg_namelen;
    datagram.local = local_;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            auto* six = reinterpret_cast<sockaddr_in6*>(&datagram.local.storage);
            six->sin6_addr = info.ipi6_addr;
        } else if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
            in_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            if (local_.storage.ss_family == AF_INET) {
                reinterpret_cast<sockaddr_in*>(&datagram.local.storage)->sin_addr = info.ipi_addr;
            } else {
                // IPv4 on a dual-stack socket: the mapped form ::ffff:a.b.c.d.
                auto& six = reinterpret_cast<sockaddr_in6*>(&datagram.local.storage)->sin6_addr;
                std::memset(&six, 0, sizeof six);
                six.s6_addr[10] = 0xFF;
                six.s6_addr[11] = 0xFF;
                std::memcpy(&six.s6_addr[12], &info.ipi_addr, 4);
            }
        }
    }
    return datagram;
}

bool UdpSocket::send(std::span<const std::uint8_t> bytes, const SocketAddress& remote,
                     const SocketAddress& local) {
    if (loop_) {
        loop_->deliver((remote_ ? *remote_ : remote).port(), bytes, local_);
        return true;
    }
    iovec vector{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
    alignas(cmsghdr) std::uint8_t control[CMSG_SPACE(sizeof(in6_pktinfo))]{};
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    if (!connected_) {
        message.msg_name = const_cast<sockaddr*>(remote.get());
        message.msg_namelen = remote.length;
        // Reply from the address the peer reached, which matters when the
        // socket listens on every address of a machine with several.
        if (local.storage.ss_family == AF_INET6) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IPV6;
            header->cmsg_type = IPV6_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
            in6_pktinfo info{};
            info.ipi6_addr = reinterpret_cast<const sockaddr_in6*>(&local.storage)->sin6_addr;
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        } else if (local.storage.ss_family == AF_INET) {
            message.msg_control = control;
            message.msg_controllen = CMSG_SPACE(sizeof(in_pktinfo));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IP;
            header->cmsg_type = IP_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
            in_pktinfo info{};
            info.ipi_spec_dst = reinterpret_cast<const sockaddr_in*>(&local.storage)->sin_addr;
            std::memcpy(CMSG_DATA(header), &info, sizeof info);
        }
    }
    for (;;) {
        const ssize_t sent = ::sendmsg(fd_.get(), &message, MSG_NOSIGNAL);
        if (sent >= 0) {
            return true;
        }
        if (errno != EINTR) {
            // A full socket buffer drops the packet; QUIC's loss recovery
            // sends again what mattered.
            return false;
        }
    }
}

std::vector<PathInterface> interfacesForLocalAddress(const SocketAddress& local) {
    const SocketAddress plain = unmapped(local);
    std::vector<PathInterface> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return result;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || !sameAddress(entry->ifa_addr, plain.get())) {
            continue;
        }
        const std::string name = entry->ifa_name;
        result.push_back(PathInterface{kindOf(name, entry->ifa_flags), name});
        break;
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace platform::quic
