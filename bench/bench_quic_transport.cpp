#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "testing/QuicPeers/QuicTestIdentity.h"

// links: PlatformQuic testing_quic_peers

namespace {

using namespace platform;
using quic::Bytes;

// A listener and a client on loopback, each on its own virtual-time executor,
// pumped by hand: the figures are the CPU cost of both ends plus the kernel's
// loopback, with no timer ever waited on.
struct Pair {
    executor::ManualExecutor serverExecutor;
    executor::ManualExecutor clientExecutor;
    quic::TlsIdentity serverIdentity = quic_peers::makeTestIdentity();
    quic::TlsIdentity clientIdentity = quic_peers::makeTestIdentity();
    std::shared_ptr<quic::Listener> listener;
    std::shared_ptr<quic::ConnectionGroup> serverGroup;
    std::shared_ptr<quic::DatagramFlow> serverFlow;
    std::size_t datagramsIn = 0;

    Pair() {
        quic::ListenerConfig config;
        config.quic.alpn = {"morvit/1"};
        config.tls.identity = serverIdentity;
        config.tls.verify = [this](const std::optional<Bytes>& leaf) {
            return leaf == clientIdentity.certificateDer;
        };
        config.bindAddress = "127.0.0.1";
        listener = *quic::makeListener(serverExecutor, config);
        listener->setNewGroupHandler([this](std::shared_ptr<quic::ConnectionGroup> group) {
            serverGroup = group;
            group->setStateHandler([this](quic::ConnectionState state, std::optional<quic::QuicError>) {
                if (state == quic::ConnectionState::ready) {
                    serverFlow = serverGroup->openDatagramFlow();
                    serverFlow->start();
                    receive();
                }
            });
            group->start();
        });
        listener->start();
    }

    void receive() {
        serverFlow->receiveMessage(
            [this](std::optional<Bytes> content, std::optional<quic::QuicError> error) {
                if (content) {
                    ++datagramsIn;
                }
                if (!error) {
                    receive();
                }
            });
    }

    std::shared_ptr<quic::ConnectionGroup> dial(bool& ready) {
        quic::ClientConfig config;
        config.quic.alpn = {"morvit/1"};
        config.tls.identity = clientIdentity;
        config.tls.verify = [this](const std::optional<Bytes>& leaf) {
            return leaf == serverIdentity.certificateDer;
        };
        config.host = "127.0.0.1";
        config.port = *listener->port();
        auto client = *quic::makeClient(clientExecutor, config);
        client->setStateHandler([&ready](quic::ConnectionState state, std::optional<quic::QuicError>) {
            ready = state == quic::ConnectionState::ready;
        });
        client->start();
        return client;
    }

    void pump() {
        clientExecutor.runUntilIdle();
        serverExecutor.runUntilIdle();
        clientExecutor.runUntilIdle();
    }
    void step() {
        pump();
        clientExecutor.advanceBy(base::Duration::milliseconds(1));
        serverExecutor.advanceBy(base::Duration::milliseconds(1));
    }
};

// Client start to both ends ready, with certificates on both sides.
void BM_QuicMutualHandshake(benchmark::State& state) {
    Pair pair;
    for (auto _ : state) {
        bool ready = false;
        auto client = pair.dial(ready);
        while (!ready || pair.serverFlow == nullptr) {
            pair.step();
        }
        state.PauseTiming();
        client->cancel();
        pair.serverGroup->cancel();
        pair.serverFlow = nullptr;
        pair.pump();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_QuicMutualHandshake)->Unit(benchmark::kMicrosecond);

// One 48-byte datagram from the client's send to the server's receive
// handler: the floor any pen road over Wi-Fi is measured against.
void BM_QuicDatagramOneWay(benchmark::State& state) {
    Pair pair;
    bool ready = false;
    auto client = pair.dial(ready);
    while (!ready || pair.serverFlow == nullptr) {
        pair.step();
    }
    auto flow = client->openDatagramFlow();
    flow->start();
    const quic::ContentContext pen{"morvit.pen", 40, 1.0};
    for (auto _ : state) {
        const std::size_t before = pair.datagramsIn;
        flow->send(Bytes(48, 0x5A), pen, nullptr);
        while (pair.datagramsIn == before) {
            pair.serverExecutor.runUntilIdle();
        }
        state.PauseTiming();
        // Acknowledgements flow back outside the measured time.
        pair.clientExecutor.advanceBy(base::Duration::milliseconds(4));
        pair.serverExecutor.advanceBy(base::Duration::milliseconds(4));
        pair.pump();
        state.ResumeTiming();
    }
    client->cancel();
    pair.pump();
}
BENCHMARK(BM_QuicDatagramOneWay)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
