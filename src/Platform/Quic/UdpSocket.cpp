/*
 * Opens non-blocking UDP sockets, moves datagrams through them, and matches a local address to its
 * network interface. A bound socket asks the kernel for packet info, so each datagram that fits
 * comes back with the address it was sent to, and passing that address to send makes the reply
 * leave from it. A connected socket has one fixed peer and source, so it needs neither step. The
 * address read back after bind or connect is kept for the socket's life and supplies the port in
 * what receive reports. Setup failures come back as error values.
 */
#include "Platform/Quic/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

namespace platform::quic {
namespace {

// 46 shifted left by two is 184, or 0xB8; the two low bits are the ECN field and stay zero.
constexpr int kDscpExpeditedForwarding = 0xB8;  // DSCP 46 in the top six bits

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
// In the return statements below, the text is built before the descriptor's destructor runs.
QuicError systemError(const char* what) {
    return QuicError{std::string(what) + ": " + std::strerror(errno)};
}

// An IPv6 socket gets both options, because a dual-stack one also sends IPv4 packets, which take
// their mark from IP_TOS rather than the IPv6 traffic class.
void markExpedited(int fd, int family) {
    // Best effort: a network that ignores DSCP still carries the traffic.
    const int tos = kDscpExpeditedForwarding;
    if (family == AF_INET6) {
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    }
    ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
}

// Compares only family and address bytes. Ports are left out because interface addresses carry
// none that matter, and families other than IPv4 and IPv6 never match.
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
    // Both ports are in network byte order, so no conversion is needed.
    in->sin_port = six->sin6_port;
    // In ::ffff:a.b.c.d, bytes 10 and 11 are 0xFF and bytes 12 to 15 hold a, b, c and d.
    std::memcpy(&in->sin_addr, &six->sin6_addr.s6_addr[12], 4);
    four.length = sizeof(sockaddr_in);
    return four;
}

// The order of the checks matters: Wi-Fi interfaces usually report the Ethernet type as well, so
// the wireless directory must be looked for before the type file is read. A missing or unreadable
// type file gives other.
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

std::expected<UdpSocket, QuicError> UdpSocket::bind(const SocketAddress& address) {
    const int family = address.storage.ss_family;
    files::UniqueFd fd(::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!fd) {
        return std::unexpected(systemError("socket"));
    }
    const int on = 1;
    const int off = 0;
    // These options go in before bind: Linux refuses to change IPV6_V6ONLY on a bound socket, and
    // packet info must be on before the first datagram can arrive. Their results are ignored, so a
    // refused option does not fail the bind.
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
    // getsockname reads this as the room available and overwrites it with the real length. Asking
    // for port 0 makes the system pick one, and this call is how the chosen port becomes known.
    local.length = sizeof local.storage;
    if (::getsockname(fd.get(), local.get(), &local.length) != 0) {
        return std::unexpected(systemError("getsockname"));
    }
    return UdpSocket(std::move(fd), local, false);
}

// Connecting also makes the kernel choose the local port and source address, so getsockname must
// come after it. Packet info is not requested, since the local address is then already settled.
std::expected<UdpSocket, QuicError> UdpSocket::connect(const SocketAddress& remote) {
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

// Takes one datagram per call. Nothing waiting and a failed read both give nullopt, while an empty
// or oversized datagram gives a value with length 0, so a caller draining the socket can tell it
// from the end of the queue.
std::optional<ReceivedDatagram> UdpSocket::receive(std::span<std::uint8_t> buffer) {
    ReceivedDatagram datagram;
    iovec vector{buffer.data(), buffer.size()};
    // Room for both kinds of packet info, since bind requests both on an IPv6 socket. The
    // alignment lets the buffer be read as cmsghdr records.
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
    // Start from the socket's own address, which has the right family, length and port. The
    // control messages below replace only the IP address, which would otherwise stay the wildcard
    // on a socket bound to "::".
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
            // The socket's family decides the form, so the reported local address always has the
            // same family as local_ and can go back to send unchanged.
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

// On a connected socket both address arguments are ignored. Otherwise remote is the destination
// and local the source; a local of any other family adds no control message and leaves the source
// to the kernel.
bool UdpSocket::send(std::span<const std::uint8_t> bytes, const SocketAddress& remote,
                     const SocketAddress& local) {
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
            // Must be set before CMSG_FIRSTHDR, which returns null when the length cannot hold a
            // header. This total includes trailing padding, while cmsg_len below does not: on
            // 64-bit Linux the 20-byte in6_pktinfo gives 40 here and 36 there.
            message.msg_controllen = CMSG_SPACE(sizeof(in6_pktinfo));
            cmsghdr* header = CMSG_FIRSTHDR(&message);
            header->cmsg_level = IPPROTO_IPV6;
            header->cmsg_type = IPV6_PKTINFO;
            header->cmsg_len = CMSG_LEN(sizeof(in6_pktinfo));
            // The interface index stays zero, so routing still picks the interface and only the
            // source address is fixed.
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
            // When sending, ipi_spec_dst names the source address; ipi_addr, which receive reads,
            // is the destination found in an arriving packet's header.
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

namespace {

// Adapts UdpSocket's by-value results to the interface, which hands out sockets through owning
// base pointers.
class SystemUdpSockets final : public DatagramSockets {
public:
    std::expected<std::unique_ptr<DatagramSocket>, QuicError> bind(const SocketAddress& address) override {
        auto socket = UdpSocket::bind(address);
        // Any failed bind to "::" leads here, whichever step failed, and the second attempt's
        // result, error included, replaces the first. Other addresses are not retried.
        if (!socket && isAnyIpv6(address)) {
            // No IPv6 on this machine: listen on IPv4 alone.
            socket = UdpSocket::bind(*SocketAddress::numeric("0.0.0.0", address.port()));
        }
        return made(std::move(socket));
    }
    std::expected<std::unique_ptr<DatagramSocket>, QuicError> connect(const SocketAddress& remote) override {
        return made(UdpSocket::connect(remote));
    }

private:
    static bool isAnyIpv6(const SocketAddress& address) {
        // Built with the same port, so the comparison turns on the address alone.
        const auto any = SocketAddress::numeric("::", address.port());
        return any && address == *any;
    }
    static std::expected<std::unique_ptr<DatagramSocket>, QuicError> made(std::expected<UdpSocket, QuicError> socket) {
        if (!socket) {
            return std::unexpected(socket.error());
        }
        return std::make_unique<UdpSocket>(std::move(*socket));
    }
};

}  // namespace

std::shared_ptr<DatagramSockets> udpSockets() {
    return std::make_shared<SystemUdpSockets>();
}

// Returns at most one entry. A failed getifaddrs looks the same to the caller as no match.
std::vector<PathInterface> interfacesForLocalAddress(const SocketAddress& local) {
    const SocketAddress plain = unmapped(local);
    std::vector<PathInterface> result;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return result;
    }
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Interfaces without an address are listed with a null ifa_addr, which must be ruled out
        // before the comparison reads it.
        if (entry->ifa_addr == nullptr || !sameAddress(entry->ifa_addr, plain.get())) {
            continue;
        }
        // Copied, because the list owns the original text and is freed before the return.
        const std::string name = entry->ifa_name;
        result.push_back(PathInterface{kindOf(name, entry->ifa_flags), name});
        break;
    }
    ::freeifaddrs(list);
    return result;
}

}  // namespace platform::quic
