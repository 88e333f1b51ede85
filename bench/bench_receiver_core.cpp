#include <benchmark/benchmark.h>

#include <cstdint>

#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikeReceiverCore.h"
#include "PenBench.h"

// links: DuroroDavedCore

namespace {

using namespace duroro_daved_core;
using pen_bench::NullSink;
using pen_bench::Packet;

// Writes a running sequence number so the repeated strokes are never stale.
// One pen payload through handle: recognition, arbitration, translation, mapping, posting.
void BM_ReceiverCoreHandlePen(benchmark::State& state) {
    std::vector<Packet> packets = pen_bench::strokePackets(480);
    NullSink sink;
    SpikeReceiverCore<std::uint32_t> core(sink, SpikeReceiverLimits{}, 0, 0, 1920, 1080, {});
    constexpr std::uint32_t endpoint = 7;
    base::Instant now = base::Instant() + base::Duration::seconds(1);
    core.admit(endpoint, now, SpikeLinkRoute::usb);
    std::uint32_t sequence = 0;
    std::size_t index = 0;
    for (auto _ : state) {
        Packet& packet = packets[index];
        pen_bench::stamp(packet, ++sequence);
        now += base::Duration::milliseconds(4);
        auto result = core.handle(packet, endpoint, now);
        benchmark::DoNotOptimize(result);
        if (++index == packets.size()) {
            index = 0;
        }
    }
    if (core.stats().posted == 0 || core.stats().stale != 0 || core.stats().malformed != 0) {
        state.SkipWithError("pen packets were not delivered");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiverCoreHandlePen);

// The baseline of the pen benchmarks: read the bytes, scale x and y, hand them on.
void BM_BaselineRelay(benchmark::State& state) {
    pen_bench::runCheapestRelay(state);
}
BENCHMARK(BM_BaselineRelay);

}  // namespace
