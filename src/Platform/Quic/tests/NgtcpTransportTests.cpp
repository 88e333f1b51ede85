#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTesting.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "testing/DatagramLoop/DatagramLoop.h"
#include "testing/QuicPeers/QuicTestIdentity.h"

namespace platform::quic {
namespace {

using quic_peers::makeTestIdentity;

constexpr base::Duration kMs = base::Duration::milliseconds(1);

QuicOptions linkOptions() {
    QuicOptions options;
    options.alpn = {"morvit/1"};
    return options;
}

// Accepts exactly one leaf certificate and records every one it was shown.
struct Pin {
    Bytes expected;
    std::vector<std::optional<Bytes>> seen;

    PeerVerifier verifier() {
        return [this](const std::optional<Bytes>& leaf) {
            seen.push_back(leaf);
            return leaf.has_value() && *leaf == expected;
        };
    }
};

struct ServerSide {
    std::vector<std::shared_ptr<ConnectionGroup>> groups;
    std::vector<std::pair<ConnectionState, std::optional<QuicError>>> states;
    std::vector<std::shared_ptr<Stream>> streams;
    std::string received;
    bool streamEnded = false;
    std::vector<Bytes> datagrams;
    // How many stream bytes had arrived when each datagram did.
    std::vector<std::size_t> streamBytesAtDatagram;
    std::shared_ptr<DatagramFlow> flow;

    void readStream(const std::shared_ptr<Stream>& stream) {
        stream->receive(
            1, 260,
            [this, stream](std::optional<Bytes> content, bool complete, std::optional<QuicError> error) {
                if (content) {
                    received.append(content->begin(), content->end());
                }
                if (complete) {
                    streamEnded = true;
                    return;
                }
                if (!error) {
                    readStream(stream);
                }
            });
    }
    void readDatagrams() {
        flow->receiveMessage([this](std::optional<Bytes> content, std::optional<QuicError> error) {
            if (content) {
                datagrams.push_back(*content);
                streamBytesAtDatagram.push_back(received.size());
            }
            if (!error) {
                readDatagrams();
            }
        });
    }
};

class QuicLoopback : public ::testing::Test {
protected:
    QuicLoopback()
        : server_(base::Instant::fromNanoseconds(1'000'000'000)),
          client_(base::Instant::fromNanoseconds(1'000'000'000)) {}

    // A listener on loopback whose new groups go to onGroup.
    std::shared_ptr<Listener> listenWith(std::function<void(std::shared_ptr<ConnectionGroup>)> onGroup,
                                         std::size_t maxConnections = 4) {
        ListenerConfig config;
        config.quic = linkOptions();
        config.tls.identity = serverIdentity_;
        config.tls.verify = clientPin_.verifier();
        config.bindAddress = "127.0.0.1";
        config.maxConnections = maxConnections;
        auto listener = makeListener(server_, config, loop_);
        EXPECT_TRUE(listener.has_value());
        (*listener)->setNewGroupHandler(std::move(onGroup));
        (*listener)->start();
        return *listener;
    }

    std::shared_ptr<Listener> listen(std::size_t maxConnections = 4) {
        return listenWith(
            [this](std::shared_ptr<ConnectionGroup> group) {
                side_.groups.push_back(group);
                ConnectionGroup* raw = group.get();
                group->setStateHandler([this, raw](ConnectionState state, std::optional<QuicError> error) {
                    side_.states.emplace_back(state, error);
                    if (state == ConnectionState::ready && !side_.flow) {
                        side_.flow = raw->openDatagramFlow();
                        side_.flow->start();
                        side_.readDatagrams();
                    }
                });
                group->setNewStreamHandler([this](std::shared_ptr<Stream> stream) {
                    side_.streams.push_back(stream);
                    side_.readStream(stream);
                });
                group->start();
            },
            maxConnections);
    }

    std::shared_ptr<ConnectionGroup> dial(std::uint16_t port, std::optional<TlsIdentity> identity,
                                          executor::Executor* on = nullptr) {
        ClientConfig config;
        config.quic = linkOptions();
        config.tls.identity = std::move(identity);
        config.tls.verify = serverPin_.verifier();
        config.host = "127.0.0.1";
        config.port = port;
        auto group = makeClient(on != nullptr ? *on : client_, config, loop_);
        EXPECT_TRUE(group.has_value());
        return *group;
    }

    // A client with this test's identity, once its handshake is confirmed;
    // null when it never is.
    std::shared_ptr<ConnectionGroup> dialReady(std::uint16_t port) {
        auto client = dial(port, clientIdentity_);
        auto ready = std::make_shared<bool>(false);
        client->setStateHandler([ready](ConnectionState state, std::optional<QuicError>) {
            *ready = state == ConnectionState::ready;
        });
        client->start();
        return pump([&] { return *ready; }) ? client : nullptr;
    }

    // Drives both sides in 1 ms steps of virtual time until done() or the
    // step limit.
    bool pump(const std::function<bool()>& done, int steps = 2'000) {
        for (int i = 0; i < steps; ++i) {
            client_.runUntilIdle();
            server_.runUntilIdle();
            client_.runUntilIdle();
            if (done()) {
                return true;
            }
            client_.advanceBy(kMs);
            server_.advanceBy(kMs);
        }
        return done();
    }

    executor::ManualExecutor server_;
    executor::ManualExecutor client_;
    TlsIdentity serverIdentity_ = makeTestIdentity();
    TlsIdentity clientIdentity_ = makeTestIdentity();
    Pin clientPin_{clientIdentity_.certificateDer, {}};
    Pin serverPin_{serverIdentity_.certificateDer, {}};
    ServerSide side_;
    // Set: both sides' sockets are on this loop, not the system's.
    std::shared_ptr<datagram_loop::DatagramLoop> loop_;
};

TEST_F(QuicLoopback, MutualHandshakeStreamsDatagramsAndExporter) {
    auto listener = listen();
    ASSERT_TRUE(listener->port().has_value());
    auto client = dial(*listener->port(), clientIdentity_);
    std::vector<ConnectionState> clientStates;
    client->setStateHandler(
        [&](ConnectionState state, std::optional<QuicError>) { clientStates.push_back(state); });
    client->start();
    ASSERT_TRUE(pump([&] { return !clientStates.empty() && !side_.states.empty(); }));
    EXPECT_EQ(clientStates.front(), ConnectionState::ready);
    ASSERT_EQ(side_.states.front().first, ConnectionState::ready);

    auto group = side_.groups.front();
    EXPECT_EQ(group->peerCertificate(), clientIdentity_.certificateDer);
    EXPECT_EQ(client->peerCertificate(), serverIdentity_.certificateDer);
    EXPECT_EQ(group->negotiatedTlsVersion(), 0x0304);
    EXPECT_FALSE(group->earlyDataAccepted());
    const Bytes serverBinding = group->exporterSecret("EXPORTER-link-binding-1", 32);
    EXPECT_EQ(serverBinding.size(), 32u);
    EXPECT_EQ(serverBinding, client->exporterSecret("EXPORTER-link-binding-1", 32));
    EXPECT_NE(serverBinding, client->exporterSecret("EXPORTER-link-binding-2", 32));

    // A control stream from the client, read in 1...260 byte pieces.
    auto stream = client->openStream();
    stream->start();
    int completions = 0;
    stream->send(Bytes{'h', 'e', 'l', 'l', 'o'}, ContentContext{"morvit.control", 0, 0.5}, false,
                 [&](std::optional<QuicError> error) { completions += error ? 100 : 1; });
    Bytes big(1000, 'x');
    stream->send(big, ContentContext{"morvit.control", 0, 0.5}, true,
                 [&](std::optional<QuicError> error) { completions += error ? 100 : 1; });
    ASSERT_TRUE(pump([&] { return side_.streamEnded; }));
    EXPECT_EQ(completions, 2);
    EXPECT_EQ(side_.received, "hello" + std::string(1000, 'x'));
    EXPECT_EQ(side_.streams.size(), 1u);

    // Pen datagrams arrive whole and, on loopback, all of them in order.
    auto flow = client->openDatagramFlow();
    ASSERT_NE(flow, nullptr);
    flow->start();
    for (std::uint8_t i = 0; i < 20; ++i) {
        flow->send(Bytes(48, i), ContentContext{"morvit.pen", 40, 1.0}, nullptr);
    }
    ASSERT_TRUE(pump([&] { return side_.datagrams.size() == 20; }));
    for (std::uint8_t i = 0; i < 20; ++i) {
        EXPECT_EQ(side_.datagrams[i], Bytes(48, i));
    }

    // Bytes from the server back to the client on a stream the server opens.
    auto back = group->openStream();
    back->start();
    std::string clientReceived;
    bool clientSawStream = false;
    client->setNewStreamHandler([&](std::shared_ptr<Stream> inbound) {
        clientSawStream = true;
        inbound->receive(1, 64, [&, inbound](std::optional<Bytes> content, bool, std::optional<QuicError>) {
            if (content) {
                clientReceived.assign(content->begin(), content->end());
            }
        });
    });
    back->send(Bytes{'o', 'k'}, ContentContext{"morvit.control", 0, 0.5}, false, nullptr);
    ASSERT_TRUE(pump([&] { return clientReceived == "ok"; }));
    EXPECT_TRUE(clientSawStream);

    const TransferReport report = client->transferReport();
    EXPECT_GT(report.sentBytes, 1000u);
    EXPECT_GT(report.smoothedRtt, 0.0);
    const auto interfaces = group->pathInterfaces();
    ASSERT_EQ(interfaces.size(), 1u);
    EXPECT_EQ(interfaces.front().kind, PathInterface::Kind::loopback);

    client->cancel();
    ASSERT_TRUE(pump([&] { return side_.states.size() >= 2; }));
    EXPECT_EQ(side_.states.back().first, ConnectionState::failed);
    ASSERT_TRUE(side_.states.back().second.has_value());
    EXPECT_NE(side_.states.back().second->description.find("closed by peer"), std::string::npos);
    EXPECT_EQ(clientStates.back(), ConnectionState::cancelled);
    listener->cancel();
}

// On a datagram loop, what one side sends is waiting at the other before the
// send returns: the handshake and a stream's bytes take the same drives of
// virtual time on every run, and ports are the loop's own, in order.
TEST_F(QuicLoopback, OnADatagramLoopEveryDatagramIsThereWhenTheSendReturns) {
    loop_ = datagram_loop::DatagramLoop::make();
    std::vector<int> drives;
    for (int run = 0; run < 2; ++run) {
        side_ = ServerSide{};
        auto listener = listen();
        ASSERT_EQ(listener->port(), datagram_loop::DatagramLoop::firstPort + 2 * run);
        auto client = dial(*listener->port(), clientIdentity_);
        bool ready = false;
        client->setStateHandler([&](ConnectionState state, std::optional<QuicError>) {
            ready = ready || state == ConnectionState::ready;
        });
        client->start();
        int rounds = 0;
        while (!(ready && !side_.states.empty()) && rounds < 2'000) {
            client_.runUntilIdle();
            server_.runUntilIdle();
            client_.advanceBy(kMs);
            server_.advanceBy(kMs);
            ++rounds;
        }
        ASSERT_TRUE(ready);
        auto stream = client->openStream();
        stream->start();
        stream->send(Bytes{'l', 'o', 'o', 'p'}, ContentContext{}, true, nullptr);
        client_.runUntilIdle();
        server_.runUntilIdle();
        EXPECT_EQ(side_.received, "loop");
        drives.push_back(rounds);
        // A port the loop holds is not given twice.
        ListenerConfig taken;
        taken.quic = linkOptions();
        taken.tls.identity = serverIdentity_;
        taken.tls.verify = clientPin_.verifier();
        taken.port = *listener->port();
        EXPECT_FALSE(makeListener(server_, taken, loop_).has_value());
        client->cancel();
        listener->cancel();
        client_.runUntilIdle();
        server_.runUntilIdle();
    }
    EXPECT_EQ(drives[0], drives[1]);
}

TEST_F(QuicLoopback, UnknownClientCertificateFailsTheHandshakeAtBothEnds) {
    auto listener = listen();
    const TlsIdentity stranger = makeTestIdentity();
    auto client = dial(*listener->port(), stranger);
    std::vector<std::pair<ConnectionState, std::optional<QuicError>>> clientStates;
    client->setStateHandler([&](ConnectionState state, std::optional<QuicError> error) {
        clientStates.emplace_back(state, error);
    });
    client->start();
    ASSERT_TRUE(pump([&] { return !clientStates.empty(); }));
    EXPECT_EQ(clientStates.front().first, ConnectionState::failed);
    // The listener's owner only ever hears of handshakes that completed.
    EXPECT_TRUE(side_.groups.empty());
    EXPECT_EQ(testing::connectionCount(*listener), 0u);
    ASSERT_EQ(clientPin_.seen.size(), 1u);
    EXPECT_EQ(clientPin_.seen.front(), stranger.certificateDer);
    listener->cancel();
}

TEST_F(QuicLoopback, WrongAlpnFailsTheHandshake) {
    auto listener = listen();
    ClientConfig config;
    config.quic = linkOptions();
    config.quic.alpn = {"morvit/2"};
    config.tls.identity = clientIdentity_;
    config.tls.verify = serverPin_.verifier();
    config.host = "127.0.0.1";
    config.port = *listener->port();
    auto client = makeClient(client_, config);
    ASSERT_TRUE(client.has_value());
    std::optional<ConnectionState> state;
    (*client)->setStateHandler([&](ConnectionState s, std::optional<QuicError>) { state = s; });
    (*client)->start();
    ASSERT_TRUE(pump([&] { return state.has_value(); }));
    EXPECT_EQ(*state, ConnectionState::failed);
    EXPECT_TRUE(clientPin_.seen.empty());
    listener->cancel();
}

TEST_F(QuicLoopback, AFifthConnectionIsRefusedBeforeAnyStateIsMade) {
    auto listener = listen(4);
    std::vector<std::shared_ptr<ConnectionGroup>> clients;
    std::vector<std::optional<ConnectionState>> states(5);
    for (std::size_t i = 0; i < 5; ++i) {
        clients.push_back(dial(*listener->port(), clientIdentity_));
        clients.back()->setStateHandler(
            [&states, i](ConnectionState state, std::optional<QuicError>) { states[i] = state; });
        clients.back()->start();
        ASSERT_TRUE(pump([&] { return states[i].has_value(); }));
    }
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(states[i], ConnectionState::ready) << i;
    }
    EXPECT_EQ(states[4], ConnectionState::failed);
    EXPECT_EQ(side_.groups.size(), 4u);

    // Closing one frees a place for the next.
    clients[0]->cancel();
    ASSERT_TRUE(pump([&] { return side_.states.size() >= 5; }));
    clients.push_back(dial(*listener->port(), clientIdentity_));
    std::optional<ConnectionState> sixth;
    clients.back()->setStateHandler([&](ConnectionState state, std::optional<QuicError>) { sixth = state; });
    clients.back()->start();
    ASSERT_TRUE(pump([&] { return sixth.has_value(); }));
    EXPECT_EQ(sixth, ConnectionState::ready);
    EXPECT_EQ(side_.groups.size(), 5u);
    for (auto& client : clients) {
        client->cancel();
    }
    pump([] { return false; }, 5);
    listener->cancel();
}

TEST_F(QuicLoopback, AVanishedPeerIsClosedByTheIdleTimeout) {
    auto listener = listen();
    auto client = dial(*listener->port(), clientIdentity_);
    bool clientReady = false;
    client->setStateHandler([&](ConnectionState state, std::optional<QuicError>) {
        clientReady = state == ConnectionState::ready;
    });
    client->start();
    ASSERT_TRUE(pump([&] { return clientReady && !side_.states.empty(); }));

    // The client's side never runs again: only the server's clock moves.
    for (int i = 0; i < 120 && side_.states.size() < 2; ++i) {
        server_.advanceBy(kMs * 100);
        server_.runUntilIdle();
    }
    ASSERT_EQ(side_.states.size(), 2u);
    EXPECT_EQ(side_.states.back().first, ConnectionState::failed);
    EXPECT_EQ(side_.states.back().second, QuicError{"idle timeout"});
    client->cancel();
    listener->cancel();
}

// An owner that refuses a group the moment it arrives (its server is gone,
// or it is full) cancels it; the client hears the close at once.
TEST_F(QuicLoopback, AGroupCancelledOnArrivalFailsTheClientCleanly) {
    auto listener = listenWith([this](std::shared_ptr<ConnectionGroup> group) {
        side_.groups.push_back(group);
        group->cancel();
    });
    auto client = dial(*listener->port(), clientIdentity_);
    std::optional<ConnectionState> clientState;
    client->setStateHandler([&](ConnectionState state, std::optional<QuicError>) { clientState = state; });
    client->start();
    ASSERT_TRUE(pump([&] { return clientState.has_value(); }, 20'000));
    EXPECT_EQ(*clientState, ConnectionState::failed);
    EXPECT_EQ(side_.groups.size(), 1u);
    EXPECT_EQ(clientPin_.seen.size(), 1u);
    listener->cancel();
}

// An Initial the engine cannot decrypt (anyone may send one of full size)
// makes no group, so the owner never counts it as a peer.
TEST_F(QuicLoopback, AnInitialThatDoesNotDecryptMakesNoGroup) {
    auto listener = listenWith([this](std::shared_ptr<ConnectionGroup> group) {
        side_.groups.push_back(group);
        group->start();
    });
    Bytes initial(1200, 0x5a);
    const Bytes header{0xc0, 0, 0, 0,  1,  8,  1,  2,  3,  4,  5, 6,    7,
                       8,    8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0x44, 0x9b};
    std::copy(header.begin(), header.end(), initial.begin());
    EXPECT_EQ(testing::feedListener(*listener, initial), 0u);
    EXPECT_TRUE(side_.groups.empty());
    listener->cancel();
}

// More than the stream's 1 MiB and the connection's 4 MiB windows: the
// transfer only finishes when the reader's consumption returns the credit.
TEST_F(QuicLoopback, FlowCreditReturnsAsTheReaderConsumes) {
    auto listener = listen();
    auto client = dialReady(*listener->port());
    ASSERT_NE(client, nullptr);

    constexpr std::size_t total = 5 * 1024 * 1024;
    auto stream = client->openStream();
    stream->start();
    stream->send(Bytes(total, 'p'), ContentContext{"morvit.control", 0, 0.5}, true, nullptr);
    ASSERT_TRUE(pump([&] { return side_.streamEnded; }, 20'000));
    EXPECT_EQ(side_.received.size(), total);
    client->cancel();
    pump([&] { return side_.states.size() >= 2; });
    listener->cancel();
}

// Bytes that wait for a reader (a gap in the stream just filled, or a
// reader that came late) are handed over one read at a time; a reader that
// posts its next read from inside its handler is not called back from
// inside that call, so the stack does not grow with the amount waiting.
TEST_F(QuicLoopback, WaitingBytesReachAReaderWithoutNesting) {
    std::shared_ptr<Stream> waiting;
    auto listener = listenWith([&](std::shared_ptr<ConnectionGroup> group) {
        side_.groups.push_back(group);
        group->setNewStreamHandler([&](std::shared_ptr<Stream> stream) { waiting = stream; });
        group->start();
    });
    auto client = dial(*listener->port(), clientIdentity_);
    client->start();
    auto stream = client->openStream();
    stream->start();
    constexpr std::size_t total = 64 * 1024;
    stream->send(Bytes(total, 'w'), ContentContext{"morvit.control", 0, 0.5}, true, nullptr);
    ASSERT_TRUE(pump([&] { return waiting != nullptr; }));
    pump([] { return false; }, 200);

    std::size_t received = 0;
    int depth = 0;
    int deepest = 0;
    bool ended = false;
    std::function<void()> read = [&] {
        waiting->receive(1, 260, [&](std::optional<Bytes> content, bool complete, std::optional<QuicError>) {
            ++depth;
            deepest = std::max(deepest, depth);
            received += content ? content->size() : 0;
            ended = complete;
            if (!complete) {
                read();
            }
            --depth;
        });
    };
    read();
    ASSERT_TRUE(pump([&] { return ended; }));
    EXPECT_EQ(received, total);
    EXPECT_LE(deepest, 2);
    client->cancel();
    pump([] { return false; }, 5);
    listener->cancel();
}

// The same for datagrams that arrived before anyone received them.
TEST_F(QuicLoopback, WaitingDatagramsReachAReaderWithoutNesting) {
    auto listener = listenWith([&](std::shared_ptr<ConnectionGroup> group) {
        side_.groups.push_back(group);
        group->start();
    });
    auto client = dialReady(*listener->port());
    ASSERT_NE(client, nullptr);
    auto flow = client->openDatagramFlow();
    flow->start();
    constexpr int count = 100;
    for (int i = 0; i < count; ++i) {
        flow->send(Bytes(48, 1), ContentContext{"morvit.pen", 40, 1.0}, nullptr);
    }
    pump([] { return false; }, 50);

    auto inbound = side_.groups.front()->openDatagramFlow();
    inbound->start();
    int received = 0;
    int depth = 0;
    int deepest = 0;
    std::function<void()> read = [&] {
        inbound->receiveMessage([&](std::optional<Bytes> content, std::optional<QuicError> error) {
            ++depth;
            deepest = std::max(deepest, depth);
            received += content ? 1 : 0;
            if (!error) {
                read();
            }
            --depth;
        });
    };
    read();
    EXPECT_EQ(received, count);
    EXPECT_LE(deepest, 2);
    client->cancel();
    pump([] { return false; }, 5);
    listener->cancel();
}

// Clients that send an Initial and never answer (from forty ports, as a
// flood from forged addresses would look) hold state only up to a small
// bound: beyond it they get a stateless Retry they never answer. A real
// client answers the Retry and gets in at once; the silent ones are dropped
// at the handshake time-out.
TEST_F(QuicLoopback, FortySilentHandshakesDoNotKeepARealClientOut) {
    auto listener = listen();
    executor::ManualExecutor silent(base::Instant::fromNanoseconds(1'000'000'000));
    std::vector<std::shared_ptr<ConnectionGroup>> silentClients;
    for (int i = 0; i < 40; ++i) {
        silentClients.push_back(dial(*listener->port(), clientIdentity_, &silent));
        silentClients.back()->start();  // its first Initial goes out; it never runs again
    }
    server_.runUntilIdle();
    const std::size_t held = testing::connectionCount(*listener);
    EXPECT_GT(held, 0u);
    EXPECT_LE(held, 4u);

    auto client = dialReady(*listener->port());
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(side_.groups.size(), 1u);
    EXPECT_LE(testing::connectionCount(*listener), held + 1);

    for (int i = 0; i < 60; ++i) {
        server_.advanceBy(kMs * 100);
        server_.runUntilIdle();
    }
    EXPECT_EQ(testing::connectionCount(*listener), 1u);
    EXPECT_EQ(side_.groups.size(), 1u);
    for (auto& group : silentClients) {
        group->cancel();
    }
    client->cancel();
    pump([] { return false; }, 5);
    listener->cancel();
}

// A connection its owner lets linger takes no place: with room for one, a
// second client gets in while the first still drains.
TEST_F(QuicLoopback, AReleasedPlaceTakesTheNextClient) {
    auto listener = listen(1);
    auto first = dialReady(*listener->port());
    ASSERT_NE(first, nullptr);
    side_.groups.front()->releasePlace();
    auto second = dialReady(*listener->port());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(side_.groups.size(), 2u);
    first->cancel();
    second->cancel();
    pump([] { return false; }, 5);
    listener->cancel();
}

// A client that shows no certificate is judged like any other: the
// verifier hears of it (with no certificate) and refuses it.
TEST_F(QuicLoopback, AClientWithoutACertificateReachesTheVerifier) {
    auto listener = listen();
    auto client = dial(*listener->port(), std::nullopt);
    std::optional<ConnectionState> state;
    client->setStateHandler([&](ConnectionState s, std::optional<QuicError>) { state = s; });
    client->start();
    ASSERT_TRUE(pump([&] { return state.has_value(); }));
    EXPECT_EQ(*state, ConnectionState::failed);
    ASSERT_EQ(clientPin_.seen.size(), 1u);
    EXPECT_FALSE(clientPin_.seen.front().has_value());
    EXPECT_TRUE(side_.groups.empty());
    listener->cancel();
}

// The server's CONNECTION_CLOSE is lost; the client's next packet is
// answered with the close again, so it ends at once instead of waiting out
// its idle time-out (ten seconds).
TEST_F(QuicLoopback, ALostCloseIsRepeatedToALatePacket) {
    auto listener = listen();
    auto client = dial(*listener->port(), clientIdentity_);
    std::vector<std::pair<ConnectionState, std::optional<QuicError>>> clientStates;
    client->setStateHandler([&](ConnectionState state, std::optional<QuicError> error) {
        clientStates.emplace_back(state, error);
    });
    client->start();
    ASSERT_TRUE(pump([&] { return !clientStates.empty() && !side_.states.empty(); }));
    auto stream = client->openStream();
    stream->start();
    stream->send(Bytes{'a'}, ContentContext{"morvit.control", 0, 0.5}, false, nullptr);
    ASSERT_TRUE(pump([&] { return side_.received == "a"; }));

    testing::loseOutgoing(*listener, true);
    side_.groups.front()->cancel();
    testing::loseOutgoing(*listener, false);
    stream->send(Bytes{'b'}, ContentContext{"morvit.control", 0, 0.5}, false, nullptr);
    ASSERT_TRUE(pump([&] { return clientStates.size() >= 2; }, 1'000));
    EXPECT_EQ(clientStates.back().first, ConnectionState::failed);
    ASSERT_TRUE(clientStates.back().second.has_value());
    EXPECT_NE(clientStates.back().second->description.find("closed by peer"), std::string::npos);
    listener->cancel();
}

// A datagram still unsent when its expiry comes (the pen's 40 ms) is dropped
// and says so; one without expiry waits as long as it takes.
TEST_F(QuicLoopback, DatagramsPastTheirExpiryAreDroppedUnsent) {
    auto listener = listen();
    auto client = dial(*listener->port(), clientIdentity_);
    client->start();
    auto flow = client->openDatagramFlow();
    flow->start();
    std::vector<std::string> outcomes;
    const auto note = [&](std::string name) {
        return [&outcomes, name](std::optional<QuicError> error) {
            outcomes.push_back(name + ":" + (error ? error->description : "sent"));
        };
    };
    // The handshake cannot finish while the server does not run.
    flow->send(Bytes(48, 1), ContentContext{"morvit.pen", 40, 1.0}, note("pen"));
    flow->send(Bytes(48, 2), ContentContext{"morvit.pen", 0, 1.0}, note("lasting"));
    client_.advanceBy(kMs * 39);
    flow->send(Bytes(48, 3), ContentContext{"morvit.pen", 40, 1.0}, note("later"));
    EXPECT_TRUE(outcomes.empty());
    client_.advanceBy(kMs);
    flow->send(Bytes(48, 4), ContentContext{"morvit.pen", 40, 1.0}, note("last"));
    EXPECT_EQ(outcomes, std::vector<std::string>{"pen:expired"});

    ASSERT_TRUE(pump([&] { return side_.datagrams.size() >= 3; }));
    EXPECT_EQ(side_.datagrams, (std::vector<Bytes>{Bytes(48, 2), Bytes(48, 3), Bytes(48, 4)}));

    // One that can never fit a packet is refused, not left waiting.
    flow->send(Bytes(1300, 5), ContentContext{"morvit.pen", 40, 1.0}, note("huge"));
    ASSERT_TRUE(pump([&] { return outcomes.size() >= 5; }));
    EXPECT_EQ(outcomes.back(), "huge:datagram too large");
    // And nothing goes out on a flow once cancelled.
    flow->cancel();
    flow->send(Bytes(48, 6), ContentContext{"morvit.pen", 40, 1.0}, note("after"));
    EXPECT_EQ(outcomes.back(), "after:datagram flow closed");
    client->cancel();
    pump([] { return false; }, 5);
    listener->cancel();
}

// With control bytes still waiting behind the congestion window, a pen
// datagram (higher priority) goes out ahead of them rather than after.
TEST_F(QuicLoopback, PenDatagramsOvertakeWaitingControlBytes) {
    auto listener = listen();
    auto client = dialReady(*listener->port());
    ASSERT_NE(client, nullptr);
    auto flow = client->openDatagramFlow();
    flow->start();
    auto stream = client->openStream();
    stream->start();
    constexpr std::size_t total = 512 * 1024;
    stream->send(Bytes(total, 'c'), ContentContext{"morvit.control", 0, 0.5}, false, nullptr);
    flow->send(Bytes(48, 9), ContentContext{"morvit.pen", 0, 1.0}, nullptr);
    ASSERT_TRUE(pump([&] { return side_.received.size() == total && !side_.datagrams.empty(); }, 20'000));
    ASSERT_EQ(side_.streamBytesAtDatagram.size(), 1u);
    EXPECT_LT(side_.streamBytesAtDatagram.front(), total / 2);
    client->cancel();
    pump([] { return false; }, 5);
    listener->cancel();
}

// Besides the ids of its first packets, a connection routes on every id it
// issues once the handshake is done (a client may switch to any of them),
// and none of them routes once it has closed.
TEST_F(QuicLoopback, IdsIssuedAfterTheHandshakeRouteToTheirConnection) {
    auto listener = listen();
    auto client = dialReady(*listener->port());
    ASSERT_NE(client, nullptr);
    pump([] { return false; }, 20);
    EXPECT_GT(testing::routedIds(*listener), 2u);
    client->cancel();
    ASSERT_TRUE(pump([&] { return side_.states.size() >= 2; }));
    EXPECT_EQ(testing::routedIds(*listener), 0u);
    listener->cancel();
}

// A handshake that completes after its listener stopped is closed at once:
// nobody is left to take the connection.
TEST_F(QuicLoopback, AHandshakeThatOutlivesItsListenerIsClosed) {
    auto listener = listen();
    auto client = dial(*listener->port(), clientIdentity_);
    std::vector<ConnectionState> clientStates;
    client->setStateHandler([&](ConnectionState state, std::optional<QuicError>) { clientStates.push_back(state); });
    client->start();
    server_.runUntilIdle();  // the server has the client's first flight
    ASSERT_EQ(testing::connectionCount(*listener), 1u);
    listener->cancel();
    ASSERT_TRUE(pump([&] { return !clientStates.empty() && clientStates.back() == ConnectionState::failed; }));
    EXPECT_TRUE(side_.groups.empty());
    EXPECT_EQ(testing::connectionCount(*listener), 0u);
}

// With room for one, two handshakes may both be under way; the first to
// complete takes the place and the second is refused when it completes.
TEST_F(QuicLoopback, ThePlaceCapHoldsWhenHandshakesComplete) {
    auto listener = listen(1);
    std::vector<std::shared_ptr<ConnectionGroup>> clients;
    std::vector<std::optional<ConnectionState>> states(2);
    std::vector<std::string> errors(2);
    for (std::size_t i = 0; i < 2; ++i) {
        clients.push_back(dial(*listener->port(), clientIdentity_));
        clients.back()->setStateHandler(
            [&states, &errors, i](ConnectionState state, std::optional<QuicError> error) {
                states[i] = state;
                errors[i] = error ? error->description : "";
            });
        clients.back()->start();
    }
    ASSERT_TRUE(pump([&] { return states[0].has_value() && states[1].has_value(); }));
    EXPECT_EQ(std::count(states.begin(), states.end(), ConnectionState::ready), 1);
    EXPECT_EQ(std::count(states.begin(), states.end(), ConnectionState::failed), 1);
    // Refused with CONNECTION_REFUSED (transport error 2).
    const std::string& refused = states[0] == ConnectionState::failed ? errors[0] : errors[1];
    EXPECT_NE(refused.find("(error 2"), std::string::npos) << refused;
    EXPECT_EQ(side_.groups.size(), 1u);
    for (auto& client : clients) {
        client->cancel();
    }
    pump([] { return false; }, 5);
    listener->cancel();
}

// Sending nothing on a stream (not its end either) completes at once.
TEST_F(QuicLoopback, AnEmptySendCompletesAtOnce) {
    auto listener = listen();
    auto client = dialReady(*listener->port());
    ASSERT_NE(client, nullptr);
    auto stream = client->openStream();
    stream->start();
    std::optional<std::optional<QuicError>> outcome;
    stream->send(Bytes{}, ContentContext{"morvit.control", 0, 0.5}, false,
                 [&](std::optional<QuicError> error) { outcome = error; });
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->has_value());

    // Datagrams offered once the connection has closed fail at once.
    auto flow = client->openDatagramFlow();
    flow->start();
    client->cancel();
    std::optional<QuicError> late;
    flow->send(Bytes(48, 1), ContentContext{"morvit.pen", 40, 1.0}, [&](std::optional<QuicError> error) { late = error; });
    EXPECT_EQ(late, QuicError{"connection closed"});
    pump([] { return false; }, 5);
    listener->cancel();
}

// A long-header packet of a version this side does not speak gets a
// Version Negotiation packet that offers QUIC version 1 and echoes the ids.
TEST_F(QuicLoopback, AnUnknownVersionIsAnsweredWithVersionOne) {
    auto listener = listen();
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(*listener->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Bytes packet(1200, 0);
    const Bytes header{0xc0, 0x1a, 0x2a, 0x3a, 0x4a, 8, 1, 2, 3, 4, 5, 6, 7, 8, 8, 11, 12, 13, 14, 15, 16, 17, 18};
    std::copy(header.begin(), header.end(), packet.begin());
    ASSERT_EQ(::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
              static_cast<ssize_t>(packet.size()));
    Bytes answer(1500);
    ssize_t got = -1;
    for (int i = 0; i < 100 && got < 0; ++i) {
        server_.runUntilIdle();
        got = ::recv(fd, answer.data(), answer.size(), MSG_DONTWAIT);
    }
    ::close(fd);
    // Header, both ids and exactly one version.
    ASSERT_EQ(got, 7 + 8 + 8 + 4);
    answer.resize(static_cast<std::size_t>(got));
    EXPECT_NE(answer[0] & 0x80, 0);
    EXPECT_EQ(Bytes(answer.begin() + 1, answer.begin() + 5), (Bytes{0, 0, 0, 0}));
    // Its destination is our source id and its source our destination id.
    EXPECT_EQ(Bytes(answer.begin() + 5, answer.begin() + 14), (Bytes{8, 11, 12, 13, 14, 15, 16, 17, 18}));
    EXPECT_EQ(Bytes(answer.begin() + 14, answer.begin() + 23), (Bytes{8, 1, 2, 3, 4, 5, 6, 7, 8}));
    bool offersOne = false;
    for (std::size_t at = 23; at + 4 <= answer.size(); at += 4) {
        offersOne = offersOne || Bytes(answer.begin() + static_cast<std::ptrdiff_t>(at),
                                       answer.begin() + static_cast<std::ptrdiff_t>(at + 4)) ==
                                     Bytes{0, 0, 0, 1};
    }
    EXPECT_TRUE(offersOne);
    EXPECT_TRUE(side_.groups.empty());
    listener->cancel();
}

}  // namespace
}  // namespace platform::quic
