#include <gtest/gtest.h>

#include "Platform/Quic/MemoryTransport.h"

namespace platform::quic {
namespace {

// The double stands in for the network in the link server's tests; these
// check the two behaviours those tests lean on: a refused TLS check never
// hands a group over, and a receive is answered once.
TEST(MemoryTransport, OnlyVerifiedClientsReachTheOwnerAndReceivesAnswerOnce) {
    MemoryTransport transport;
    ListenerConfig config;
    const Bytes good{1, 2, 3};
    config.tls.verify = [&](const std::optional<Bytes>& leaf) { return leaf == good; };
    auto made = transport.makeListener(config);
    ASSERT_TRUE(made.has_value());
    auto& listener = *transport.listeners.front();
    std::vector<std::shared_ptr<ConnectionGroup>> groups;
    listener.setNewGroupHandler([&](std::shared_ptr<ConnectionGroup> group) { groups.push_back(group); });

    listener.arrive(Bytes{9});
    listener.arrive(std::nullopt);
    EXPECT_TRUE(groups.empty());
    auto admitted = listener.arrive(good);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups.front()->peerCertificate(), good);

    std::vector<std::shared_ptr<Stream>> streams;
    admitted->setNewStreamHandler([&](std::shared_ptr<Stream> stream) { streams.push_back(stream); });
    auto stream = admitted->peerOpensStream();
    ASSERT_EQ(streams.size(), 1u);
    int answers = 0;
    stream->receive(1, 260, [&](std::optional<Bytes> content, bool, std::optional<QuicError>) {
        answers += content ? static_cast<int>(content->size()) : 0;
    });
    EXPECT_EQ(stream->lastReceiveRange, (std::pair<std::size_t, std::size_t>{1, 260}));
    EXPECT_TRUE(stream->deliver(Bytes{7, 7}));
    EXPECT_FALSE(stream->deliver(Bytes{7}));
    EXPECT_EQ(answers, 2);
}

}  // namespace
}  // namespace platform::quic
