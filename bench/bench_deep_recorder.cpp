#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "DuroroDavedCore/SpikePacket.h"
#include "DuroroDavedCore/SpikeReceiverCore.h"
#include "MorvitDeepRecording/DeepRecorder.h"
#include "MorvitDeepRecording/DeepRecordingStore.h"
#include "MorvitDiagnostics/PenTimingLog.h"
#include "PenBench.h"

// links: DuroroDavedCore MorvitDeepRecording MorvitDiagnostics

// What deep recording costs. On the pen road it adds one timing record per posted
// packet (the receiver's PenTimingLog); that road is measured with and without it.
// Off the road, once a second, the recorder summarises the second's raw samples and
// writes its lines: measured per second of 250 samples and per raw sample.

namespace {

using namespace duroro_daved_core;
using morvit_deep_recording::DeepRecorder;
using morvit_deep_recording::DeepSecond;
using morvit_deep_recording::RawPenSample;
using pen_bench::NullSink;
using pen_bench::Packet;

void runPenRoad(benchmark::State& state, morvit_diagnostics::PenTimingLog* log) {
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
        if (log != nullptr && log->isEnabled()) {
            log->recordPacket(packet, now, now + base::Duration::microseconds(20));
        }
        if (++index == packets.size()) {
            index = 0;
            if (log != nullptr) {
                benchmark::DoNotOptimize(log->drain());  // the recording host drains once a second
            }
        }
    }
    if (core.stats().posted == 0) {
        state.SkipWithError("pen packets were not delivered");
    }
    state.SetItemsProcessed(state.iterations());
}

// The pen road's own cost: one packet through the receiver core.
void BM_PenRoad(benchmark::State& state) {
    runPenRoad(state, nullptr);
}
BENCHMARK(BM_PenRoad);

// The same road while a recording runs: plus one timing record per packet.
void BM_PenRoadRecording(benchmark::State& state) {
    morvit_diagnostics::PenTimingLog log;
    log.setEnabled(true);
    runPenRoad(state, &log);
}
BENCHMARK(BM_PenRoadRecording);

// One second of a Wi-Fi stroke: `count` samples 4 ms apart.
std::vector<RawPenSample> secondOfSamples(std::uint64_t secondStart, std::size_t count) {
    std::vector<RawPenSample> raw;
    raw.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t t = secondStart + i * 4'000'000;
        raw.push_back(RawPenSample::make(RawPenSample::Transport::wifi, i % 60 < 10 ? 0 : 1, t, t + 200'000,
                                         t + 450'000, t - 7'000'000, (i * 37) % 3'000'000));
    }
    return raw;
}

// The recorder's tick: sort, ring, pen statistics, spike judgement, the sec line.
void BM_RecorderSecond(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    DeepRecorder recorder({"1", "1", "6.1.0", "bench"}, morvit_deep_recording::TimeZone::utc());
    const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(1743422400));
    recorder.start("launch", wall, 0);
    std::uint64_t mono = 1'000'000'000;
    DeepSecond second;
    second.route = morvit_diagnostics::DiagRoute::wifi;
    second.wifiListener = "ready";
    second.usbListener = "ready";
    for (auto _ : state) {
        state.PauseTiming();
        auto raw = secondOfSamples(mono - 1'000'000'000, count);
        second.mono = mono;
        second.wall = wall + std::chrono::nanoseconds(mono);
        state.ResumeTiming();
        auto lines = recorder.tick(second, std::nullopt, std::move(raw), 0, {});
        benchmark::DoNotOptimize(lines);
        mono += 1'000'000'000;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(count));
    state.counters["samples"] = static_cast<double>(count);
}
BENCHMARK(BM_RecorderSecond)->Arg(250)->Arg(1000);

// A second's lines into the day-file store (buffered, flushed every 2 s of its clock).
void BM_StoreSecond(benchmark::State& state) {
    char pattern[] = "/tmp/deep-bench-XXXXXX";
    const std::filesystem::path folder = ::mkdtemp(pattern);
    {
        morvit_deep_recording::DeepRecordingStore store(folder / "recordings");
        DeepRecorder recorder({"1", "1", "6.1.0", "bench"}, morvit_deep_recording::TimeZone::utc());
        const auto wall = std::chrono::system_clock::time_point(std::chrono::seconds(1743422400));
        recorder.start("launch", wall, 0);
        DeepSecond second;
        second.route = morvit_diagnostics::DiagRoute::wifi;
        std::uint64_t mono = 1'000'000'000;
        second.mono = mono;
        second.wall = wall;
        const auto lines = recorder.tick(second, std::nullopt, secondOfSamples(0, 250), 0, {});
        for (auto _ : state) {
            for (const auto& line : lines) {
                store.append(line.day, line.text, mono);
            }
            store.tick(mono);
            mono += 1'000'000'000;
        }
        store.close();
        if (store.writeErrors() != 0) {
            state.SkipWithError("the store failed to write");
        }
    }
    std::filesystem::remove_all(folder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreSecond)->Iterations(20000);

}  // namespace
