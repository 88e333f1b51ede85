/*
 * Measures what the link server adds to a pen datagram over a bare QUIC connection, and what a
 * full mutual handshake with that server costs. Client and server share one process but sit on
 * separate hand-pumped executors, so a benchmark must run the receiving side itself before
 * anything arrives. Virtual time moves in equal steps on both sides, while the pen samples are
 * read from the real steady clock. The pen benchmark waits on the delegate's counter, and the
 * handshake benchmark on the server's completed count together with the client's ready flag.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/PenDatagram.h"
#include "MorvitQUIC/QuicLinkClient.h"
#include "MorvitQUIC/QuicLinkServer.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "QuicBench.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"
#include "testing/QuicPeers/QuicTestIdentity.h"

// links: MorvitQUIC PlatformQuic PlatformKeyStore testing_quic_peers testing_key_store_doubles testing_trust_book_doubles
// testing_trust_book_doubles

namespace {

using namespace platform;
using morvit_quic::Bytes;
using Clock = std::chrono::steady_clock;

const base::Duration kMs = base::Duration::milliseconds(1);

// Keeps the listener on the loopback address.
class LoopbackTransport final : public quic::Transport {
public:
    explicit LoopbackTransport(executor::Executor& executor) : inner_(quic::makeNgtcpTransport(executor)) {}
    std::expected<std::shared_ptr<quic::Listener>, quic::QuicError> makeListener(
        quic::ListenerConfig config) override {
        config.bindAddress = "127.0.0.1";
        return inner_->makeListener(std::move(config));
    }
    std::expected<std::shared_ptr<quic::ConnectionGroup>, quic::QuicError> makeClient(
        quic::ClientConfig config) override {
        return inner_->makeClient(std::move(config));
    }

private:
    std::unique_ptr<quic::Transport> inner_;
};

struct CountingDelegate final : morvit_quic::QuicLinkServerDelegate {
    std::size_t pens = 0;
    std::size_t admitted = 0;
    bool shouldAdmit(morvit_quic::QuicLinkServer&, morvit_quic::LinkPeerID,
                     const morvit_quic::PeerCertificate&) override {
        // Each peer the server asks about is admitted, so no run waits on a decision.
        ++admitted;
        return true;
    }
    void didReceivePenTimed(morvit_quic::QuicLinkServer&, morvit_quic::ByteView, morvit_quic::LinkPeerID,
                            base::Instant, const std::optional<morvit_link::PenSampleTiming>&) override {
        ++pens;
    }
    void didReceiveCommand(morvit_quic::QuicLinkServer&, morvit_quic::ByteView, morvit_quic::LinkPeerID,
                           base::Instant) override {}
    void didClose(morvit_quic::QuicLinkServer&, morvit_quic::LinkPeerID,
                  const morvit_link::LinkCloseReason& reason, const morvit_link::LinkMetrics&) override {
        (void)reason;
    }
};

// The link server with a trusted iPad identity, both on loopback, each end on
// its own virtual-time executor pumped by hand.
struct LinkPair {
    // Both clocks start at one second and step moves them equally, so a client timestamp means the
    // same moment on the server.
    executor::ManualExecutor serverExecutor{base::Instant::fromNanoseconds(1'000'000'000)};
    executor::ManualExecutor clientExecutor{base::Instant::fromNanoseconds(1'000'000'000)};
    // Built from serverExecutor, so it must stay declared after it; the reverse order of
    // destruction then drops the transport first.
    LoopbackTransport transport{serverExecutor};
    key_store_doubles::MemoryKeyStore keys;
    std::shared_ptr<morvit_quic::LinkIdentity> mac;
    std::shared_ptr<morvit_quic::LinkIdentity> pad;
    std::shared_ptr<morvit_quic::TrustAuthority> trust;
    std::shared_ptr<CountingDelegate> delegate = std::make_shared<CountingDelegate>();
    // Declared after the executor and transport it was made with, so this reference is released
    // while both still exist.
    std::shared_ptr<morvit_quic::QuicLinkServer> server;

    LinkPair() {
        mac = identity("mac");
        pad = identity("pad");
        // The trust book starts in memory, and the pad's fingerprint is pinned before the server
        // starts, so the first dial already comes from a known peer.
        trust =
            *morvit_quic::TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
        (void)trust->pinWired(pad->fingerprint(), "iPad", false);
        server = morvit_quic::QuicLinkServer::make(serverExecutor, transport, nullptr, {}, mac, trust,
                                                   std::nullopt, 0, false);
        server->setDelegate(delegate);
        // invokeSync returns once the lambda has run, so dial can ask for the port as soon as the
        // constructor is done.
        serverExecutor.invokeSync([&] { (void)server->start(nullptr); });
    }
    std::shared_ptr<morvit_quic::LinkIdentity> identity(const char* label) {
        auto made = morvit_quic::LinkIdentityStore::create(keys, label, label, crypto::systemRandom());
        return std::make_shared<morvit_quic::LinkIdentity>(std::move(*made));
    }
    // Connects with plain QUIC under the pad's identity, without a QuicLinkClient. The state
    // handler keeps a reference to ready, so that variable must outlive any state change,
    // including those that follow a cancel.
    std::shared_ptr<quic::ConnectionGroup> dial(bool& ready) {
        quic::ClientConfig config;
        config.quic = morvit_quic::linkQuicOptions();
        // This certificate has to be the pad's, since its fingerprint is the one pinned in the
        // constructor.
        config.tls.identity = quic::TlsIdentity{pad->privateKeyPkcs8(), pad->certificate()};
        config.tls.verify = [](const std::optional<Bytes>&) { return true; };
        config.host = "127.0.0.1";
        std::uint16_t port = 0;
        serverExecutor.invokeSync([&] { port = *server->port(); });
        config.port = port;
        // Made on clientExecutor and not through the transport member, which is tied to the
        // server's executor.
        auto client = *quic::makeClient(clientExecutor, config);
        client->setStateHandler([&ready](quic::ConnectionState state, std::optional<quic::QuicError>) {
            // Follows the current state, so it turns false again when the connection leaves ready.
            ready = state == quic::ConnectionState::ready;
        });
        client->start();
        return client;
    }
    // The client sends, the server takes that in and answers, and the second client run picks up
    // the answer.
    void pump() {
        clientExecutor.runUntilIdle();
        serverExecutor.runUntilIdle();
        clientExecutor.runUntilIdle();
    }
    void step() {
        pump();
        clientExecutor.advanceBy(kMs);
        serverExecutor.advanceBy(kMs);
    }
};

// Takes a copy because sorting would otherwise reorder the caller's samples. An empty list gives
// 0, which also keeps size() - 1 from wrapping.
double percentile(std::vector<double> values, double fraction) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    // Truncates to a real sample without interpolating: with 2000 values, 0.99 * 1999 = 1979.01
    // picks index 1979.
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[index];
}

Bytes penDatagram(std::uint64_t sequence, base::Instant sentAt) {
    Bytes state(36, 0x11);
    // Keep this state equal to penState in the benchmark below, or the two roads no longer carry
    // the same content.
    state[8] = 1;
    return morvit_link::PenDatagram::make(sequence, sentAt.nanoseconds(), state, std::nullopt)->encode();
}

// One pen datagram from the iPad's client (its session and lanes) through ngtcp2, the link server's
// session and freshness test to the delegate, alternating with the same
// 56 bytes on a bare connection's datagram flow in the same run. The counters
// give both medians and 99th percentiles and the ratio at p99 (goal: at most
// 1.3).
void BM_PenThroughServerBesideBareOneWay(benchmark::State& state) {
    LinkPair link;
    // The client needs a trust book of its own holding the server's fingerprint, because trust is
    // checked in both directions.
    auto padTrust =
        *morvit_quic::TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());
    (void)padTrust->pinWired(link.mac->fingerprint(), "Mac", false);
    auto padTransport = quic::makeNgtcpTransport(link.clientExecutor);
    auto client = morvit_quic::QuicLinkClient::make(link.clientExecutor, *padTransport, link.pad, padTrust);
    std::uint16_t port = 0;
    link.serverExecutor.invokeSync([&] { port = *link.server->port(); });
    client->connect({"127.0.0.1", port}, "Mac", false, false, std::nullopt);
    // Allows up to 3000 steps of 1 ms, three seconds of virtual time, and stops as soon as the
    // link is up.
    for (int i = 0; i < 3000 && !client->isEstablished(); ++i) {
        link.step();
    }
    if (!client->isEstablished()) {
        state.SkipWithError("the link was not established");
        return;
    }
    Bytes penState(36, 0x11);
    penState[8] = 1;

    // A bare listener and client with no link on top, under the link's options: the floor.
    quic_bench::BarePair bare(morvit_quic::linkQuicOptions());
    auto bareClient = bare.connect();
    auto bareFlow = bareClient->openDatagramFlow();
    bareFlow->start();

    // Using the link's own pen context on the bare flow leaves the layers above QUIC as the
    // difference.
    const auto pen = morvit_quic::quicPenContentContext();
    std::vector<double> serverTimes;
    std::vector<double> bareTimes;
    std::uint64_t sequence = 1;
    for (auto _ : state) {
        // Encoded before either measurement starts, so the bare time excludes it, while the work
        // inside sendPen counts towards the server time.
        const Bytes datagram = penDatagram(sequence++, link.clientExecutor.now());
        // Which road goes first alternates, so the machine's noise falls on both alike.
        const auto throughServer = [&] {
            const std::size_t pensBefore = link.delegate->pens;
            const auto start = Clock::now();
            // Only the server's executor runs during the wait, so delivery relies on sendPen
            // handing the datagram over without a client pump.
            client->sendPen(penState);
            for (int spins = 0; link.delegate->pens == pensBefore; ++spins) {
                link.serverExecutor.runUntilIdle();
                // Gives up after a million turns with -1, a value no elapsed steady-clock time can
                // take.
                if (spins > 1'000'000) {
                    return -1.0;
                }
            }
            return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        };
        const auto bareOneWay = [&] {
            const std::size_t bareBefore = bare.datagramsIn;
            const auto start = Clock::now();
            bareFlow->send(datagram, pen, nullptr);
            while (bare.datagramsIn == bareBefore) {
                bare.serverExecutor.runUntilIdle();
            }
            return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        };
        double serverTime = 0;
        double bareTime = 0;
        // The sequence was already raised above, so the first sample sees 2 and goes through the
        // server first, the second sees 3 and starts with the bare road.
        if (sequence % 2 == 0) {
            serverTime = throughServer();
            bareTime = bareOneWay();
        } else {
            bareTime = bareOneWay();
            serverTime = throughServer();
        }
        // Leaves before either time is stored, so both lists keep the same length.
        if (serverTime < 0) {
            state.SkipWithError("a pen datagram was not delivered");
            return;
        }
        serverTimes.push_back(serverTime);
        bareTimes.push_back(bareTime);

        state.PauseTiming();
        // Acknowledgements and the 8 ms pen cadence pass outside the measured time.
        for (int i = 0; i < 8; ++i) {
            link.step();
            bare.step();
        }
        state.ResumeTiming();
    }
    // The sequence starts at 1, so after 2000 samples it is 2001 and 2000 pens pass; 1999 would
    // give 2000 < 2001 and report an error.
    if (link.delegate->pens + 1 < sequence) {
        state.SkipWithError("pen datagrams were not delivered");
    }
    state.counters["server_p50_us"] = percentile(serverTimes, 0.50);
    state.counters["server_p99_us"] = percentile(serverTimes, 0.99);
    state.counters["bare_p50_us"] = percentile(bareTimes, 0.50);
    state.counters["bare_p99_us"] = percentile(bareTimes, 0.99);
    const double bareP99 = percentile(bareTimes, 0.99);
    state.counters["p99_ratio"] = bareP99 > 0 ? percentile(serverTimes, 0.99) / bareP99 : 0;
    client->close(morvit_link::ControlRecord::GoodbyeReason::userDisconnect);
    bareClient->cancel();
    link.pump();
    bare.pump();
}
// The fixed count keeps the 99th percentile meaningful: 20 of the 2000 samples lie above index
// 1979.
BENCHMARK(BM_PenThroughServerBesideBareOneWay)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// A dial to the link server until both ends are ready: TLS 1.3 with both
// certificates, the server's trust check at the handshake and at ready, and
// its datagram flow opened.
void BM_LinkServerMutualHandshake(benchmark::State& state) {
    // One server serves all iterations, so creating keys and starting the listener stay outside
    // the timed loop.
    LinkPair link;
    for (auto _ : state) {
        bool ready = false;
        int completed = 0;
        // The count runs on across iterations, so each dial compares against the value read just
        // before it.
        link.serverExecutor.invokeSync([&] { completed = link.server->handshakesCompleted(); });
        auto client = link.dial(ready);
        int now = completed;
        // Either end can finish first, so both the client's flag and a changed server count are
        // required.
        while (!ready || now == completed) {
            link.step();
            link.serverExecutor.invokeSync([&] { now = link.server->handshakesCompleted(); });
        }
        state.PauseTiming();
        client->cancel();
        // Gives the cancelled connection 300 ms of virtual time to wind down untimed, before the
        // next dial and while ready still exists.
        for (int i = 0; i < 300; ++i) {
            link.step();
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_LinkServerMutualHandshake)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
