#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <optional>

#include "QuicBench.h"

// links: PlatformQuic testing_quic_peers

namespace {

using namespace platform;
using quic::Bytes;

using Pair = quic_bench::BarePair;

// Client start to both ends ready, with certificates on both sides.
void BM_QuicMutualHandshake(benchmark::State& state) {
    Pair pair(quic_bench::alpnOnly());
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
    Pair pair(quic_bench::alpnOnly());
    auto client = pair.connect();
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
