#include <gtest/gtest.h>

#include <initializer_list>

#include "MorvitDeepRecording/PenSecond.h"
#include "MorvitDeepRecording/SpikeDetector.h"

namespace morvit_deep_recording {
namespace {

constexpr std::uint64_t ms = 1'000'000;

RawPenSample usb(std::uint64_t at, std::uint8_t kind = 1) {
    return RawPenSample::make(RawPenSample::Transport::usb, kind, at, at, at + ms);
}

RawPenSample wifi(std::uint64_t at, std::uint64_t sent, std::optional<std::uint64_t> excess = std::nullopt) {
    return RawPenSample::make(RawPenSample::Transport::wifi, 0, at, at + 2 * ms, at + 3 * ms, sent, excess);
}

TEST(PenSecondBuilder, EmptySecond) {
    PenSecondBuilder builder;
    const PenSecond second = builder.build({});
    EXPECT_EQ(second, PenSecond{});
    SpikeDetector spikes;
    EXPECT_EQ(spikes.evaluate(second, false), std::nullopt);
    EXPECT_TRUE(spikes.history(false).empty());
}

TEST(PenSecondBuilder, UsbLateValuesFromTheMeanSpacing) {
    // Nine samples: eight spacings 6,6,6,6,6,6,12,16 ms (mean 8 ms), then one 50 ms + 1 ns later.
    std::vector<std::uint64_t> spacing = {6, 6, 6, 6, 6, 6, 12, 16};
    std::vector<RawPenSample> samples{usb(1000 * ms)};
    std::uint64_t at = 1000 * ms;
    for (std::uint64_t s : spacing) {
        at += s * ms;
        samples.push_back(usb(at));
    }
    samples.push_back(usb(at + 50 * ms + 1, 0));
    PenSecondBuilder builder;
    const PenSecond second = builder.build(samples);
    // Late values 0 x6, 4, 8 ms; totals add 1 ms of post each.
    ASSERT_TRUE(second.total);
    EXPECT_EQ(second.totalSamples, 8);
    EXPECT_EQ(second.total->max, 9.0);
    EXPECT_EQ(second.total->p50, 1.0);
    ASSERT_TRUE(second.draw);
    EXPECT_EQ(second.draw->n, 9);
    EXPECT_EQ(second.draw->late, (HopStats{0, 8, 8}));
    EXPECT_EQ(second.draw->post, (HopStats{1, 1, 1}));
    EXPECT_EQ(second.draw->mac, (HopStats{1, 1, 1}));
    EXPECT_EQ(second.draw->total, (HopStats{1, 9, 9}));
    EXPECT_EQ(second.hover->total, std::nullopt);
    EXPECT_EQ(second.draw->hold, std::nullopt);
    EXPECT_EQ(second.draw->stalls, std::nullopt);
    EXPECT_EQ(second.draw->gapMax, 16.0);
    ASSERT_TRUE(second.hover);
    EXPECT_EQ(second.hover->n, 1);
    EXPECT_EQ(second.hover->late, std::nullopt);
    EXPECT_EQ(second.hover->gapMax, 50.0);
    EXPECT_EQ(second.samples, 10);

    // Seven spacings give no late values; the next second's first sample gets a gap.
    PenSecondBuilder fewer;
    std::vector<RawPenSample> seven(samples.begin(), samples.begin() + 8);
    EXPECT_EQ(fewer.build(seven).total, std::nullopt);
    const PenSecond next = fewer.build(std::vector{usb(seven.back().receivedAt + 900 * ms)});
    EXPECT_EQ(next.draw->gapMax, 900.0);
}

TEST(PenSecondBuilder, UsbRunsEndAtAWifiSampleAndCountEqualArrivals) {
    const auto build = [](std::vector<RawPenSample> samples) { return PenSecondBuilder().build(samples); };
    // Eight spacings, one of them 0: counted.
    std::vector<RawPenSample> tied;
    for (std::uint64_t t : std::initializer_list<std::uint64_t>{0, 6, 12, 12, 18, 24, 30, 36, 42}) {
        tied.push_back(usb(100 * ms + t * ms));
    }
    EXPECT_EQ(build(tied).totalSamples, 8);
    // A spacing of exactly 50 ms still counts.
    std::vector<RawPenSample> wide;
    for (std::uint64_t t : std::initializer_list<std::uint64_t>{0, 6, 12, 62, 68, 74, 80, 86, 92}) {
        wide.push_back(usb(100 * ms + t * ms));
    }
    EXPECT_EQ(build(wide).totalSamples, 8);
    // A Wi-Fi sample in the middle splits the run into 4 and 3 spacings: too few.
    std::vector<RawPenSample> split;
    for (std::uint64_t t : std::initializer_list<std::uint64_t>{0, 6, 12, 18, 24}) {
        split.push_back(usb(100 * ms + t * ms));
    }
    split.push_back(wifi(127 * ms, 1 * ms));
    for (std::uint64_t t : std::initializer_list<std::uint64_t>{30, 36, 42, 48}) {
        split.push_back(usb(100 * ms + t * ms));
    }
    EXPECT_EQ(build(split).totalSamples, 0);
}

TEST(PenSecondBuilder, WifiStalls) {
    PenSecondBuilder builder;
    const std::vector<RawPenSample> samples = {
        wifi(100 * ms, 10 * ms, 1 * ms),
        wifi(130 * ms, 18 * ms),          // sent 8 ms later, received 30 ms later: stall 22 ms
        wifi(153 * ms, 26 * ms),          // 23 ms against 8 ms: 15 ms, not counted
        wifi(154 * ms, 27 * ms + 2'000'000'000),  // send spacing above 1 s: not measured
    };
    const PenSecond second = builder.build(samples);
    EXPECT_EQ(second.stallMaxMs, 22.0);
    ASSERT_TRUE(second.hover);
    EXPECT_EQ(second.hover->stalls, 1);
    EXPECT_EQ(second.hover->stallMax, 22.0);
    EXPECT_EQ(second.hover->hold, (HopStats{2, 2, 2}));
    EXPECT_EQ(second.totalSamples, 1);
    EXPECT_EQ(second.total, (HopStats{4, 4, 4}));

    ASSERT_TRUE(second.hover);
    EXPECT_EQ(second.hover->post, (HopStats{1, 1, 1}));
    EXPECT_EQ(second.hover->mac, (HopStats{3, 3, 3}));
    EXPECT_EQ(second.hover->late, (HopStats{1, 1, 1}));
    EXPECT_EQ(second.hover->total, (HopStats{4, 4, 4}));

    // Equal send times and equal arrivals are still measured: the whole arrival spacing
    // is a stall, and the gap is 0.
    PenSecondBuilder same;
    const PenSecond tied = same.build(std::vector{wifi(100 * ms, 10 * ms), wifi(100 * ms, 10 * ms),
                                                  wifi(140 * ms, 10 * ms)});
    EXPECT_EQ(tied.stallMaxMs, 40.0);
    EXPECT_EQ(tied.hover->stalls, 1);
    PenSecondBuilder gaps;
    EXPECT_EQ(gaps.build(std::vector{usb(5 * ms), usb(5 * ms)}).draw->gapMax, 0.0);

    PenSecondBuilder single;
    const PenSecond one = single.build(std::vector{wifi(5 * ms, 1 * ms)});
    EXPECT_EQ(one.hover->stalls, 0);
    EXPECT_EQ(one.stallMaxMs, std::nullopt);
}

PenSecond secondWithP95(double p95Ms, std::int64_t totals = 20) {
    PenSecond second;
    second.total = HopStats{p95Ms, p95Ms, p95Ms};
    second.totalSamples = totals;
    return second;
}

TEST(SpikeDetector, ThresholdsAndHistories) {
    SpikeDetector spikes;
    EXPECT_EQ(spikes.threshold(false), 30.0);
    // 19 totals: never a p95 spike and no history, but a stall still counts.
    auto few = secondWithP95(500, 19);
    few.stallMaxMs = 100.0;
    const auto stall = spikes.evaluate(few, true);
    ASSERT_TRUE(stall);
    EXPECT_EQ(*stall, (SpikeDetector::Verdict{.reason = "stall", .stallMs = 100.0}));
    EXPECT_TRUE(spikes.history(true).empty());
    few.stallMaxMs = 99.99;
    EXPECT_EQ(spikes.evaluate(few, true), std::nullopt);

    // Equal to the default threshold is no spike; above is, without a typical.
    EXPECT_EQ(spikes.evaluate(secondWithP95(30.0), false), std::nullopt);
    auto high = secondWithP95(31.0);
    high.stallMaxMs = 500;
    const auto p95 = spikes.evaluate(high, false);
    ASSERT_TRUE(p95);
    EXPECT_EQ(*p95, (SpikeDetector::Verdict{.reason = "p95", .p95 = 31.0, .threshold = 30.0}));

    // 28 more values 1..28 make 30 (with 30 and 31); the typical is the 15th smallest.
    for (int i = 1; i <= 28; ++i) {
        spikes.evaluate(secondWithP95(i), false);
    }
    ASSERT_EQ(spikes.history(false).size(), 30u);
    EXPECT_EQ(spikes.typical(false), 15.0);
    EXPECT_EQ(spikes.threshold(false), 30.0);
    const auto judged = spikes.evaluate(secondWithP95(30.5), false);
    ASSERT_TRUE(judged);
    EXPECT_EQ(judged->typical, 15.0);
    EXPECT_EQ(judged->threshold, 30.0);
    EXPECT_EQ(judged->p95, 30.5);
    // typical + 4 wins for small values.
    SpikeDetector small;
    for (int i = 0; i < 30; ++i) {
        small.evaluate(secondWithP95(1.0), true);
    }
    EXPECT_EQ(small.threshold(true), 5.0);
    for (int i = 0; i < 600; ++i) {
        small.evaluate(secondWithP95(2.0), true);
    }
    EXPECT_EQ(small.history(true).size(), 600u);
    EXPECT_EQ(small.history(true).front(), 2.0);
    EXPECT_TRUE(small.history(false).empty());
}

TEST(StallDetector, OneProbeAtATime) {
    StallDetector detector;
    EXPECT_EQ(detector.begin(10), 10u);
    EXPECT_EQ(detector.begin(20), std::nullopt);
    EXPECT_EQ(detector.end(20, 500'000'000), std::nullopt);  // stale
    EXPECT_EQ(detector.end(10, 10 + StallDetector::freezeNanos), std::nullopt);
    EXPECT_EQ(detector.inFlight(), std::nullopt);
    EXPECT_EQ(detector.begin(1000), 1000u);
    EXPECT_EQ(detector.end(1000, 1000 + StallDetector::freezeNanos + 1), StallDetector::freezeNanos + 1);
    EXPECT_EQ(detector.begin(5000), 5000u);
    EXPECT_EQ(detector.end(5000, 4000), std::nullopt);
}

}  // namespace
}  // namespace morvit_deep_recording
