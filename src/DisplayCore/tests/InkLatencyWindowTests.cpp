/*
 * Checks how pen sample times and frame present times become latency statistics and one line of
 * log text. Samples recorded with a frame that was not shown are carried over and measured against
 * the next frame that is. Summarizing closes the window: it returns the statistics, if there are
 * any, and resets the counters, while samples still carried stay for a later frame. The order of
 * calls therefore matters, and counters such as overflow have to be read before summarize.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DisplayCore/InkLatencyWindow.h"

namespace display_core {
namespace ink_latency_window_tests {
namespace {

using base::Duration;
using namespace base::literals;
using Samples = std::vector<base::Instant>;
using Spans = std::vector<Duration>;
constexpr std::uint64_t ms = 1'000'000;

// The instant this many nanoseconds after the clock's zero.
constexpr base::Instant at(std::uint64_t nanoseconds) {
    return base::Instant::fromNanoseconds(nanoseconds);
}

TEST(InkLatencyWindow, CarriedSamplesMeetTheNextPresentedFrame) {
    InkLatencyWindow window;
    window.record(Samples{at(10 * ms), at(12 * ms)}, std::nullopt);
    // A present time of 0 counts as not shown, just like a missing one, so this sample joins the
    // two already carried.
    window.record(Samples{at(14 * ms)}, at(0));
    EXPECT_EQ(window.unshownFrames(), 2);
    EXPECT_EQ(window.frames(), 0);
    // Presenting at 30 ms settles the carried samples too: 10, 12, 14 and 15 ms give latencies of
    // 20, 18, 16 and 15 ms. The frame's newest sample, at 15 ms, supplies the separate newest
    // figure.
    window.record(Samples{at(15 * ms)}, at(30 * ms));
    EXPECT_EQ(window.frames(), 1);
    EXPECT_TRUE(window.carry().empty());
    const auto summary = window.summarize(Duration::nanoseconds(16 * ms));
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->n, 4);
    EXPECT_EQ(summary->max, Duration::nanoseconds(20 * ms));
    EXPECT_EQ(summary->p50, Duration::nanoseconds(16 * ms));  // 15, 16, 18, 20: the second
    EXPECT_EQ(summary->newestN, 1);
    EXPECT_EQ(summary->newestP50, Duration::nanoseconds(15 * ms));
    // The limit is inclusive: 15 and 16 ms are within one refresh of 16 ms, which is 2 of 4. All
    // four are within 32 ms.
    EXPECT_DOUBLE_EQ(summary->withinOneRefresh, 0.5);
    EXPECT_DOUBLE_EQ(summary->withinTwoRefreshes, 1.0);
    EXPECT_EQ(summary->unshownFrames, 2);

    // The newest sample is the latest one, not the last one listed.
    InkLatencyWindow unordered;
    unordered.record(Samples{at(20 * ms), at(5 * ms)}, at(30 * ms));
    EXPECT_EQ(unordered.summarize(std::nullopt)->newestP50, Duration::nanoseconds(10 * ms));
}

TEST(InkLatencyWindow, FrameIntervalsAndEmptyFrames) {
    InkLatencyWindow window;
    window.record({}, at(100 * ms));
    window.record({}, at(116'600'000));
    window.record({}, at(176'600'000));  // a 60 ms gap is not counted but moves the chain
    window.record({}, at(150 * ms));     // earlier than the last: nothing
    // Measured from 176.6 ms the gap is 16.6 ms; from the ignored 150 ms it would be 43.2 ms.
    window.record({}, at(193'200'000));
    EXPECT_EQ(window.frames(), 0);
    EXPECT_EQ(window.lastPresented(), at(193'200'000));
    window.record(Samples{at(193 * ms)}, at(193'200'000));
    const auto summary = window.summarize(std::nullopt);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->frameIntervalP50, Duration::nanoseconds(16'600'000u));
    EXPECT_EQ(summary->refreshNanos, Duration::nanoseconds(16'600'000u));  // measured, as none was given
    EXPECT_EQ(window.summarize(0_ns), std::nullopt);

    // A gap of exactly 50 ms is counted.
    InkLatencyWindow fifty;
    fifty.record({}, at(100 * ms));
    fifty.record(Samples{at(140 * ms)}, at(150 * ms));
    EXPECT_EQ(fifty.summarize(std::nullopt)->frameIntervalP50, 50_ms);
}

TEST(InkLatencyWindow, InvalidOverflowAndReset) {
    InkLatencyWindow window;
    // The first sample is 1 ns later than the present time and is invalid; the second equals it
    // and counts with a latency of 0.
    window.record(Samples{at(100 * ms + 1), at(100 * ms)}, at(100 * ms));
    EXPECT_EQ(window.invalid(), 1);
    Samples many(4096, at(1 * ms));
    many.push_back(at(2 * ms));  // the 4097th overflows but is still the newest sample
    window.record(many, at(200 * ms));
    // One valid sample is already stored, so 4095 of the 4097 fit and two overflow.
    EXPECT_EQ(window.overflow(), 2);
    const auto summary = window.summarize(std::nullopt);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->n, 4096);
    EXPECT_EQ(summary->newestN, 2);
    EXPECT_EQ(summary->newestP95, Duration::nanoseconds(198 * ms));
    // No refresh time was given, and the one gap between frames, 100 ms, is too long to be
    // counted, so there is nothing to compare latencies with.
    EXPECT_TRUE(std::isnan(summary->withinOneRefresh));
    EXPECT_FALSE(summary->refreshNanos);
    EXPECT_TRUE(window.isEmpty());
    EXPECT_EQ(window.overflow(), 0);

    // The carry holds 512 samples.
    InkLatencyWindow carrying;
    carrying.record(Samples(513, at(1)), std::nullopt);
    EXPECT_EQ(carrying.carry().size(), 512u);
    EXPECT_EQ(carrying.overflow(), 1);
    EXPECT_FALSE(carrying.isEmpty());
    // Carried samples have no latency yet, so there is no summary. The call still resets the
    // unshown count, but must keep the carry or those samples would be lost.
    EXPECT_EQ(carrying.summarize(std::nullopt), std::nullopt);
    EXPECT_EQ(carrying.carry().size(), 512u);
    EXPECT_EQ(carrying.unshownFrames(), 0);
}

TEST(InkLatencyWindow, Percentile) {
    const Spans four{1_ns, 2_ns, 3_ns, 4_ns};
    // The result is an element of the sorted input, not an interpolation: rank 0.5 * 4 = 2 gives
    // the second. Fractions outside 0 to 1 are clamped to the first or last element.
    EXPECT_EQ(InkLatencyWindow::percentile(four, 0.5), 2_ns);
    Spans twenty(20);
    for (std::uint64_t i = 0; i < 20; ++i) {
        twenty[i] = Duration::nanoseconds(i + 1);
    }
    EXPECT_EQ(InkLatencyWindow::percentile(twenty, 0.95), 19_ns);
    EXPECT_EQ(InkLatencyWindow::percentile(twenty, -3), 1_ns);
    EXPECT_EQ(InkLatencyWindow::percentile(twenty, 7), 20_ns);
    EXPECT_EQ(InkLatencyWindow::percentile({}, 0.5), std::nullopt);
    EXPECT_EQ(InkLatencyWindow::percentile(twenty, NAN), std::nullopt);
}

TEST(InkLatencySummary, QaLine) {
    InkLatencySummary summary;
    summary.n = 3;
    // Times are printed in milliseconds with two decimals: 1'235'000 ns becomes 1.24 and 1'234'999
    // ns becomes 1.23. Values left unset, such as newestP95, are printed as a dash.
    summary.p50 = Duration::nanoseconds(16'666'667);
    summary.p95 = Duration::nanoseconds(1'235'000);
    summary.max = Duration::nanoseconds(1'234'999);
    summary.newestN = 1;
    summary.newestP50 = 5_us;
    summary.withinOneRefresh = 0.9876;
    summary.withinTwoRefreshes = 0.05;
    summary.refreshNanos = Duration::nanoseconds(16'666'667);
    summary.frames = 2;
    summary.unshownFrames = 1;
    EXPECT_EQ(
        summary.qaLine(),
        "qa: ink-latency n=3 p50_ms=16.67 p95_ms=1.24 max_ms=1.23 newest_n=1 newest_p50_ms=0.01 "
        "newest_p95_ms=- within1=0.988 within2=0.050 refresh_ms=16.67 frame_gap_p50_ms=- frames=2 unshown=1 "
        "overflow=0 invalid=0");
    summary.withinOneRefresh = 1;
    summary.withinTwoRefreshes = NAN;
    const std::string line = summary.qaLine();
    EXPECT_NE(line.find("within1=1.000 within2=- "), std::string::npos);
    // The two ends differ: a share above 1 is printed as 1.000, but a negative one as a dash, like
    // NaN.
    summary.withinOneRefresh = 3.5;
    summary.withinTwoRefreshes = -0.1;
    EXPECT_NE(summary.qaLine().find("within1=1.000 within2=- "), std::string::npos);
}

}  // namespace
}  // namespace ink_latency_window_tests
}  // namespace display_core
