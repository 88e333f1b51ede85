#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <optional>
#include <vector>

#include "Platform/Quic/UdpSocket.h"

namespace platform::quic {
namespace {

bool readable(const UdpSocket& socket) {
    pollfd watched{socket.fd(), POLLIN, 0};
    return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLIN) != 0;
}

SocketAddress at(std::uint16_t port) {
    return *SocketAddress::numeric("127.0.0.1", port);
}

// Each datagram is at the socket it is sent to when its send returns, whole,
// in the order sent, from the sender's own port; the descriptor is readable
// exactly while one waits. One larger than the reader's buffer is skipped,
// one sent to a port nobody holds is dropped, and a port is given once at a
// time.
TEST(DatagramLoop, EachDatagramIsThereWhenItsSendReturnsWholeAndInOrder) {
    const auto loop = DatagramLoop::make();
    auto listening = UdpSocket::bind(*SocketAddress::numeric("::", 0), loop);
    ASSERT_TRUE(listening.has_value());
    EXPECT_EQ(listening->localAddress(), at(DatagramLoop::firstPort));
    auto dialing = UdpSocket::connect(at(DatagramLoop::firstPort), loop);
    ASSERT_TRUE(dialing.has_value());
    EXPECT_EQ(dialing->localAddress(), at(DatagramLoop::firstPort + 1));
    EXPECT_FALSE(readable(*listening));

    std::array<std::uint8_t, 8> buffer{};
    const Bytes first{1, 2, 3};
    const Bytes whole(buffer.size(), 7);
    const Bytes tooLarge(buffer.size() + 1, 9);
    ASSERT_TRUE(dialing->send(first, at(1), dialing->localAddress()))
        << "a connected socket sends to its peer";
    ASSERT_TRUE(dialing->send(whole, at(1), dialing->localAddress()));
    ASSERT_TRUE(dialing->send(tooLarge, at(1), dialing->localAddress()));
    EXPECT_TRUE(readable(*listening));
    for (const auto& expected : {first, whole, Bytes{}}) {
        const auto received = listening->receive(buffer);
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received->length)),
                  expected);
        EXPECT_EQ(received->remote, dialing->localAddress());
        EXPECT_EQ(received->local, listening->localAddress());
    }
    EXPECT_FALSE(readable(*listening)) << "nothing waits";
    EXPECT_FALSE(listening->receive(buffer).has_value());

    ASSERT_TRUE(listening->send(first, dialing->localAddress(), listening->localAddress()));
    EXPECT_TRUE(readable(*dialing));
    ASSERT_TRUE(listening->send(first, at(4), listening->localAddress())) << "dropped, as UDP drops it";
    ASSERT_TRUE(dialing->receive(buffer).has_value());
    EXPECT_FALSE(readable(*dialing));

    EXPECT_FALSE(UdpSocket::bind(at(DatagramLoop::firstPort), loop).has_value()) << "held";
    listening = UdpSocket::bind(at(DatagramLoop::firstPort + 7), loop);
    ASSERT_TRUE(listening.has_value());
    EXPECT_TRUE(UdpSocket::bind(at(DatagramLoop::firstPort), loop).has_value())
        << "given back with its socket";
}

}  // namespace
}  // namespace platform::quic
