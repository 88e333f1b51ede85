/*
 * Times turning a full diagnostics collector into a shareable report, first as one path and then
 * step by step. One collector is filled on first use and afterwards only read, so the benchmarks
 * work from the same data. The share benchmark runs build and encode together inside its timed
 * loop. The others prepare the earlier steps' output before their loop, so that each loop holds a
 * single step and its time can be set against the whole.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "MorvitDiagnostics/DiagnosticsExport.h"

// links: MorvitDiagnostics

namespace {

using namespace morvit_diagnostics;
using namespace base::literals;

// The largest collector the diagnostics keep: four recorded hours (240
// minutes, every optional figure present), 600 history points, 64 route marks,
// 256 events and 256 reconnect durations.
const DiagnosticsCollector& largestCollector() {
    // Built on the first call and shared afterwards. The benchmarks call this ahead of their timed
    // loops, so the thousands of ticks are not counted.
    static const DiagnosticsCollector collector = [] {
        DiagnosticsCollector c;
        // This tick at 1 s comes before the session starts; the loop goes on from 2 s, so time
        // keeps rising.
        c.ingest(DiagnosticsTick::make(base::Instant() + 1_s, DiagRoute::usb, std::nullopt, 0, std::nullopt, {},
                                       std::nullopt, {}, 0, {}, std::nullopt, std::nullopt));
        c.startSession();
        LatencyHistogram histogram;
        std::vector<std::uint32_t> millis;
        // One tick a second for 14,405 seconds: five more than four hours, as checkLargest wants a
        // session that has hit its cap.
        for (std::uint64_t i = 1; i <= 4 * 3600 + 5; ++i) {
            // 7919 and 30,000 share no factor, so no delay repeats within the run; i = 4 gives 400
            // + 1,676 = 2,076 microseconds.
            histogram.record(base::Duration::microseconds(400 + (i * 7919) % 30'000));
            millis.push_back(static_cast<std::uint32_t>(500 + i % 2000));
            // Keeps the newest 256 values by dropping the oldest.
            if (millis.size() > 256) {
                millis.erase(millis.begin());
            }
            // The route differs from the previous tick's every time.
            const auto route = i % 2 == 0 ? DiagRoute::wifi : DiagRoute::direct;
            const base::Duration median = base::Duration::microseconds(1'000 + (i * 31) % 9'000);
            // For i = 100 this is a wifi tick at 101 s with a median of 4,100 microseconds, an
            // error and a serious thermal level.
            c.ingest(DiagnosticsTick::make(
                base::Instant() + base::Duration::seconds(i + 1), route, DelaySummary(median, median * 3, 200), i * 3,
                static_cast<std::int64_t>(5 + i % 40), {i * 240, i / 1000, i / 3000, i / 500},
                i % 5 == 0 ? std::optional(DiagErrorCode::postFailed) : std::nullopt, histogram,
                static_cast<std::int64_t>(i), millis,
                ProcessSample{base::Duration::milliseconds(i * 35), 180'000'000 + i * 1000,
                              i % 100 == 0 ? ThermalLevel::serious : ThermalLevel::fair},
                FrameRateReading::cleaned(59.8, 60, 120, 58.7)));
        }
        return c;
    }();
    return collector;
}

// Fixed rather than read from the clock, so the report's input is the same in every run.
const WallTime created = WallTime(std::chrono::sys_days(std::chrono::year(2026) / 3 / 5));

// Guards against timing a smaller collector if the limits or the filling change. The session is
// dereferenced first, so it must have been started.
void checkLargest(benchmark::State& state, const DiagnosticsCollector& collector) {
    const auto& session = *collector.session();
    if (collector.history().points().size() != 600 || collector.events().size() != 256 ||
        collector.history().marks().size() != 64 || session.minuteSummaries().size() != 240 || !session.hitCap()) {
        state.SkipWithError("the collector is not the largest one");
    }
}

// The share: build the report, encode it, cap it and audit it.
void BM_DiagnosticsReportShare(benchmark::State& state) {
    const DiagnosticsCollector& collector = largestCollector();
    checkLargest(state, collector);
    (void)DiagnosticsExport::encode(DiagnosticsReport::make(collector, "1", "1", "1", created));
    std::size_t bytes = 0;
    for (auto _ : state) {
        const auto report = DiagnosticsReport::make(collector, "2.4.1", "2401", "6.1.0", created);
        const auto encoded = DiagnosticsExport::encode(report);
        if (!encoded) {
            state.SkipWithError("the report was refused");
            // SkipWithError does not leave the loop by itself.
            break;
        }
        bytes = encoded->size();
        benchmark::DoNotOptimize(encoded->data());
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_DiagnosticsReportShare)->Unit(benchmark::kMillisecond);

// Its parts: building the report from the collector...
void BM_DiagnosticsReportBuild(benchmark::State& state) {
    const DiagnosticsCollector& collector = largestCollector();
    for (auto _ : state) {
        auto report = DiagnosticsReport::make(collector, "2.4.1", "2401", "6.1.0", created);
        benchmark::DoNotOptimize(report.history.data());
    }
}
BENCHMARK(BM_DiagnosticsReportBuild)->Unit(benchmark::kMillisecond);

// ...writing it without the audit, the cheapest way to make the same bytes...
void BM_DiagnosticsReportWriteOnly(benchmark::State& state) {
    // Built outside the loop, so only the JSON conversion and the indented dump are timed.
    const auto report = DiagnosticsReport::make(largestCollector(), "2.4.1", "2401", "6.1.0", created);
    for (auto _ : state) {
        const std::string bytes = report.toJson().dump(2);
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_DiagnosticsReportWriteOnly)->Unit(benchmark::kMillisecond);

// ...and the audit of the written bytes alone.
void BM_DiagnosticsReportAudit(benchmark::State& state) {
    const auto bytes = *DiagnosticsExport::encode(DiagnosticsReport::make(largestCollector(), "1", "1", "1", created));
    for (auto _ : state) {
        const auto issues = DiagnosticsSanitizer::audit(bytes);
        benchmark::DoNotOptimize(issues.data());
    }
}
BENCHMARK(BM_DiagnosticsReportAudit)->Unit(benchmark::kMillisecond);

}  // namespace
