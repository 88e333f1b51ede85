#include <gtest/gtest.h>

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "Platform/Quic/UdpSocket.h"

namespace platform::quic {
namespace udp_socket_tests {
namespace {

// The system's sockets listen on "::" for both families where the machine
// has IPv6, and on IPv4 alone where it has not; any other address gets a
// socket on that address, or none.
TEST(UdpSockets, AListenerOnEveryAddressTakesIpv6WhereTheMachineHasIt) {
    const auto any = *SocketAddress::numeric("::", 0);
    const bool ipv6 = UdpSocket::bind(any).has_value();
    const auto listening = udpSockets()->bind(any);
    ASSERT_TRUE(listening.has_value()) << listening.error().description;
    EXPECT_EQ((*listening)->localAddress().storage.ss_family, ipv6 ? AF_INET6 : AF_INET);
    EXPECT_NE((*listening)->localAddress().port(), 0);

    const auto four = udpSockets()->bind(*SocketAddress::numeric("127.0.0.1", 0));
    ASSERT_TRUE(four.has_value());
    EXPECT_EQ((*four)->localAddress().storage.ss_family, AF_INET);
    const auto taken = udpSockets()->bind((*four)->localAddress());
    EXPECT_FALSE(taken.has_value()) << "a port held is not given again";
    EXPECT_FALSE(udpSockets()->bind(*SocketAddress::numeric("192.0.2.1", 0)).has_value())
        << "an address this machine does not have: no other is bound in its place";
}

// An address is the one a datagram came from only where family, address and
// port are all the same: a peer on another address or port of the same
// family is another path. A name is not an address: nothing is resolved.
TEST(UdpSockets, AnAddressEqualsOnlyTheSameFamilyAddressAndPort) {
    struct Case {
        const char* host;
        std::uint16_t port;
        bool same;
    };
    const auto base = *SocketAddress::numeric("127.0.0.1", 4000);
    for (const Case c : {Case{"127.0.0.1", 4000, true}, Case{"127.0.0.2", 4000, false}, Case{"127.0.0.1", 4001, false},
                         Case{"::1", 4000, false}, Case{"::ffff:127.0.0.1", 4000, false}}) {
        SCOPED_TRACE(std::string(c.host) + " port " + std::to_string(c.port));
        const auto other = SocketAddress::numeric(c.host, c.port);
        ASSERT_TRUE(other.has_value());
        EXPECT_EQ(*other == base, c.same);
        EXPECT_EQ(other->port(), c.port);
    }
    EXPECT_NE(*SocketAddress::numeric("::1", 4000), *SocketAddress::numeric("::2", 4000));
    EXPECT_FALSE(SocketAddress::numeric("localhost", 4000).has_value());
}

}  // namespace
}  // namespace udp_socket_tests
}  // namespace platform::quic
