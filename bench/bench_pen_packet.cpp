#include <benchmark/benchmark.h>

#include <cstdint>

#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikePenOutput.h"
#include "PenBench.h"

// links: DuroroDavedCore

namespace {

using namespace duroro_daved_core;
using pen_bench::NullSink;

void runPenPath(benchmark::State& state, bool encodes) {
    const auto packets = pen_bench::strokePackets();
    SpikePenOutput output(DisplayRect{0, 0, 1920, 1080}, tablet_mapping::MappingSettings::defaultValue());
    NullSink sink(encodes);
    std::size_t index = 0;
    base::Instant now;
    for (auto _ : state) {
        auto packet = SpikePacket::decode(packets[index]);
        now += base::Duration::milliseconds(4);
        auto outcome = output.handle(*packet, now, sink);
        benchmark::DoNotOptimize(outcome);
        if (++index == packets.size()) {
            // The recorded stroke repeats with the same sequence numbers.
            index = 0;
            output.forgetSequence();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

// 36 bytes to a pen event handed to a sink that does nothing.
void BM_PenPacketToNullSink(benchmark::State& state) {
    runPenPath(state, false);
}
BENCHMARK(BM_PenPacketToNullSink);

// The same, with the sink encoding each event's fields as the posting sink does.
void BM_PenPacketToEncodingSink(benchmark::State& state) {
    runPenPath(state, true);
}
BENCHMARK(BM_PenPacketToEncodingSink);

// The baseline every pen path is measured against.
void BM_CheapestRelay(benchmark::State& state) {
    pen_bench::runCheapestRelay(state);
}
BENCHMARK(BM_CheapestRelay);

}  // namespace
