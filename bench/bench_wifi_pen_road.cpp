#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "DuroroDavedCore/SpikePacket.h"
#include "MorvitQUIC/LinkIdentity.h"
#include "MorvitQUIC/QuicLinkClient.h"
#include "MorvitQUIC/TrustAuthority.h"
#include "MorvitQUIC/TrustBookStore.h"
#include "MorvitReceiver/TabletReceiver.h"
#include "Platform/Dnssd/ServiceAdvertiser.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "QuicBench.h"
#include "ReceiverStandIns.h"
#include "testing/KeyStoreDoubles/MemoryKeyStore.h"
#include "testing/KeyStoreDoubles/MemoryTrustBookStore.h"
#include "testing/QuicPeers/QuicTestIdentity.h"
#include "testing/RecordingSink/RecordingSink.h"

// links: MorvitReceiver MorvitQUIC PlatformQuic PlatformKeyStore PlatformDnssd
// links: testing_recording_sink testing_quic_peers testing_key_store_doubles testing_trust_book_doubles

// The whole Wi-Fi pen road, from the iPad's pen send to the event posted on
// this side, beside the bare QUIC datagram one-way time over the same stack.
// Both ends run on virtual-time executors pumped by hand over the kernel's
// loopback, so the figures are the CPU and kernel cost of each road, without
// waiting on any timer. Each benchmark reports p50 and p99 of its samples.

namespace {

using namespace platform;
using morvit_link::Bytes;
using Clock = std::chrono::steady_clock;

void reportPercentiles(benchmark::State& state, std::vector<double>& samples) {
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&](double q) {
        return samples[std::min(samples.size() - 1,
                                static_cast<std::size_t>(q * static_cast<double>(samples.size())))];
    };
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// The cheapest way to carry the same bytes: one datagram from a client's send
// to the server's receive handler, nothing interpreted.
void BM_BareQuicDatagramOneWay(benchmark::State& state) {
    quic_bench::BarePair pair(quic_bench::alpnOnly());
    auto client = pair.connect();
    auto flow = client->openDatagramFlow();
    flow->start();
    const quic::ContentContext pen{"morvit.pen", 40, 1.0};
    // Room for every sample up front, on both sides, so no growth lands in a timed sample.
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    for (auto _ : state) {
        const std::size_t before = pair.datagramsIn;
        const auto start = Clock::now();
        flow->send(Bytes(56, 0x5A), pen, nullptr);
        pair.clientExecutor.runUntilIdle();
        while (pair.datagramsIn == before) {
            pair.serverExecutor.runUntilIdle();
        }
        samples.push_back(micros(Clock::now() - start));
        state.PauseTiming();
        pair.clientExecutor.advanceBy(base::Duration::milliseconds(4));
        pair.serverExecutor.advanceBy(base::Duration::milliseconds(4));
        pair.clientExecutor.runUntilIdle();
        pair.serverExecutor.runUntilIdle();
        state.ResumeTiming();
    }
    reportPercentiles(state, samples);
    client->cancel();
    pair.clientExecutor.runUntilIdle();
}
BENCHMARK(BM_BareQuicDatagramOneWay)->Unit(benchmark::kMicrosecond)->Iterations(3000);

using receiver_stand_ins::FixedDisplays;
using receiver_stand_ins::NothingHeld;
using receiver_stand_ins::Off;

// The simulated iPad's pen send (the QUIC link client) through the receiver's
// server, admission, central handler and receiver core to the posted event,
// with smoothing off (the lowest-delay road).
void BM_WifiPenRoadToPostedEvent(benchmark::State& state) {
    executor::ManualExecutor macExecutor;
    executor::ManualExecutor padExecutor;
    recording_sink::RecordingSink sink;
    FixedDisplays displays;
    Off scrolling;
    NothingHeld held;
    dnssd::ManualAdvertiser advertiser;
    auto macTransport = quic::makeNgtcpTransport(macExecutor);
    auto padTransport = quic::makeNgtcpTransport(padExecutor);
    auto padKeys = std::make_shared<key_store_doubles::MemoryKeyStore>();
    auto padIdentity = std::make_shared<morvit_quic::LinkIdentity>(
        *morvit_quic::LinkIdentityStore::create(*padKeys, "pad", "Drawing iPad", crypto::systemRandom()));
    auto padTrust =
        *morvit_quic::TrustAuthority::make(std::make_shared<key_store_doubles::MemoryTrustBookStore>());

    morvit_receiver::ReceiverPlatform platform{macExecutor,
                                               sink,
                                               displays,
                                               scrolling,
                                               held,
                                               {},
                                               nullptr,
                                               std::make_shared<key_store_doubles::MemoryKeyStore>(),
                                               macTransport.get(),
                                               &advertiser,
                                               {},
                                               std::nullopt,
                                               "bench",
                                               0,
                                               {}};
    morvit_receiver::ReceiverConfiguration config("Studio", true, false, false, "Morvit", {},
                                                  morvit_receiver::MacLinkKeychain::companion(), false);
    config.wifiPlayout = false;
    config.opensPairingWhenEmpty = false;
    std::shared_ptr<morvit_receiver::TabletReceiver> receiver;
    std::uint16_t port = 0;
    macExecutor.invokeSync([&] {
        receiver = *morvit_receiver::TabletReceiver::make(
            config, platform, [] { return true; },
            [] { return duroro_daved_core::SystemSuspension::Observed{}; }, nullptr);
        receiver->start();
    });
    // The keys are opened on the key store's queue, here the receiver's own.
    macExecutor.runUntilIdle();
    macExecutor.invokeSync([&] {
        (void)receiver->trust()->pinWired(padIdentity->fingerprint(), "Drawing iPad", false);
        (void)padTrust->pinWired(receiver->identity()->fingerprint(), "Studio", false);
        port = receiver->server()->port().value_or(0);
    });
    std::shared_ptr<morvit_quic::QuicLinkClient> client;
    padExecutor.invokeSync([&] {
        client = morvit_quic::QuicLinkClient::make(padExecutor, *padTransport, padIdentity, padTrust);
        client->connect({"127.0.0.1", port}, "Studio", false, false, std::nullopt);
    });
    const auto pump = [&] {
        padExecutor.runUntilIdle();
        macExecutor.runUntilIdle();
    };
    bool established = false;
    for (int i = 0; i < 5000 && !established; ++i) {
        pump();
        padExecutor.advanceBy(base::Duration::milliseconds(1));
        macExecutor.advanceBy(base::Duration::milliseconds(1));
        padExecutor.invokeSync([&] { established = client->isEstablished(); });
    }
    if (!established) {
        state.SkipWithError("the simulated iPad could not connect");
        return;
    }
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(state.max_iterations));
    // The recording sink stands in for the real poster: its lists get their
    // room up front too (a sample may post a proximity change beside the hover).
    sink.reserve(2 * static_cast<std::size_t>(state.max_iterations));
    std::uint32_t sequence = 0;
    for (auto _ : state) {
        duroro_daved_core::SpikePacket packet;
        packet.sequence = ++sequence;
        packet.kind = duroro_daved_core::SpikePacket::Kind::hover;
        packet.x = 0.2f + static_cast<float>(sequence % 100) * 0.005f;
        packet.y = 0.5f;
        const auto bytes = packet.encode();
        const Bytes penState(bytes.begin(), bytes.end());
        const std::size_t before = sink.posted().size();
        const auto start = Clock::now();
        padExecutor.invokeSync([&] { (void)client->sendPen(penState); });
        padExecutor.runUntilIdle();
        while (sink.posted().size() == before) {
            macExecutor.runUntilIdle();
        }
        samples.push_back(micros(Clock::now() - start));
        state.PauseTiming();
        padExecutor.advanceBy(base::Duration::milliseconds(4));
        macExecutor.advanceBy(base::Duration::milliseconds(4));
        pump();
        state.ResumeTiming();
    }
    reportPercentiles(state, samples);
    padExecutor.invokeSync([&] { client->close(morvit_link::ControlRecord::GoodbyeReason::userDisconnect); });
    pump();
    receiver->stopAndWait();
    macExecutor.invokeSync([&] { receiver.reset(); });
}
BENCHMARK(BM_WifiPenRoadToPostedEvent)->Unit(benchmark::kMicrosecond)->Iterations(3000);

}  // namespace

BENCHMARK_MAIN();
