#include <gtest/gtest.h>

#include <poll.h>

#include <array>
#include <optional>
#include <vector>

#include "testing/DatagramLoop/DatagramLoop.h"

namespace datagram_loop {
namespace {

using platform::quic::Bytes;
using platform::quic::DatagramSocket;
using platform::quic::SocketAddress;

bool readable(const DatagramSocket& socket) {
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
    auto listening = loop->bind(*SocketAddress::numeric("::", 0));
    ASSERT_TRUE(listening.has_value());
    EXPECT_EQ((*listening)->localAddress(), at(DatagramLoop::firstPort));
    auto dialing = loop->connect(at(DatagramLoop::firstPort));
    ASSERT_TRUE(dialing.has_value());
    EXPECT_EQ((*dialing)->localAddress(), at(DatagramLoop::firstPort + 1));
    EXPECT_FALSE(readable(**listening));

    std::array<std::uint8_t, 8> buffer{};
    const Bytes first{1, 2, 3};
    const Bytes whole(buffer.size(), 7);
    const Bytes tooLarge(buffer.size() + 1, 9);
    auto& from = **dialing;
    auto& to = **listening;
    ASSERT_TRUE(from.send(first, at(1), from.localAddress())) << "a connected socket sends to its peer";
    ASSERT_TRUE(from.send(whole, at(1), from.localAddress()));
    ASSERT_TRUE(from.send(tooLarge, at(1), from.localAddress()));
    EXPECT_TRUE(readable(to));
    for (const auto& expected : {first, whole, Bytes{}}) {
        const auto received = to.receive(buffer);
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(received->length)),
                  expected);
        EXPECT_EQ(received->remote, from.localAddress());
        EXPECT_EQ(received->local, to.localAddress());
    }
    EXPECT_FALSE(readable(to)) << "nothing waits";
    EXPECT_FALSE(to.receive(buffer).has_value());

    ASSERT_TRUE(to.send(first, from.localAddress(), to.localAddress()));
    EXPECT_TRUE(readable(from));
    ASSERT_TRUE(to.send(first, at(4), to.localAddress())) << "dropped, as UDP drops it";
    ASSERT_TRUE(from.receive(buffer).has_value());
    EXPECT_FALSE(readable(from));

    EXPECT_FALSE(loop->bind(at(DatagramLoop::firstPort)).has_value()) << "held";
    listening = loop->bind(at(DatagramLoop::firstPort + 7));
    ASSERT_TRUE(listening.has_value());
    EXPECT_TRUE(loop->bind(at(DatagramLoop::firstPort)).has_value()) << "given back with its socket";
}

}  // namespace
}  // namespace datagram_loop
