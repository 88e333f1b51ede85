/*
 * Checks the bucket layout, percentiles, merging and differences of LatencyHistogram, then the
 * rounded figures and JSON of LatencyStats that are made from it. histogramOf builds the inputs by
 * recording samples one at a time, so the tests go through the same path as live recording.
 * Percentiles are read from bucket edges and the stored maximum, not from the samples, which is
 * why many expected values differ from what was recorded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "MorvitDiagnostics/LatencyHistogram.h"
#include "MorvitDiagnostics/LatencyStats.h"

namespace morvit_diagnostics {
namespace {

using base::Duration;

// Takes pairs of nanoseconds and a repeat count: {1'000'000, 9} records 1 ms nine times.
LatencyHistogram histogramOf(std::initializer_list<std::pair<std::uint64_t, int>> samples) {
    LatencyHistogram histogram;
    for (const auto& [nanos, times] : samples) {
        for (int i = 0; i < times; ++i) {
            histogram.record(Duration::nanoseconds(nanos));
        }
    }
    return histogram;
}

TEST(LatencyHistogram, BucketsAndEdges) {
    // There are 100 buckets of 0.1 ms up to 10 ms, 90 of 1 ms up to 100 ms, and one for everything
    // longer.
    EXPECT_EQ(LatencyHistogram::bucketCount, 191u);
    // The pairs sit on both sides of each change in width. A value on an edge belongs to the
    // bucket above: 99'999 ns is in bucket 0 and 100'000 ns in bucket 1. In the coarse part
    // 99.999999 ms lands in 100 + (99 - 10) = 189.
    const std::pair<std::uint64_t, std::size_t> cases[] = {
        {0, 0},
        {99'999, 0},
        {100'000, 1},
        {9'999'999, 99},
        {10'000'000, 100},
        {10'999'999, 100},
        {11'000'000, 101},
        {99'999'999, 189},
        {100'000'000, 190},
        {std::numeric_limits<std::uint64_t>::max(), 190},
    };
    for (const auto& [nanos, bucket] : cases) {
        EXPECT_EQ(LatencyHistogram::bucketIndex(Duration::nanoseconds(nanos)), bucket) << nanos;
        // Every value lies below the edge of its bucket and at or above the edge of the one before.
        if (const auto edge = LatencyHistogram::upperEdge(bucket)) {
            EXPECT_LT(Duration::nanoseconds(nanos), *edge) << nanos;
        }
        if (bucket > 0) {
            // The edge can be dereferenced because only bucket 190 has none, and bucket - 1 is at
            // most 189.
            EXPECT_GE(Duration::nanoseconds(nanos), *LatencyHistogram::upperEdge(bucket - 1)) << nanos;
        }
    }
    EXPECT_EQ(LatencyHistogram::upperEdge(0), Duration::nanoseconds(100'000));
    EXPECT_EQ(LatencyHistogram::upperEdge(99), Duration::nanoseconds(10'000'000));
    EXPECT_EQ(LatencyHistogram::upperEdge(100), Duration::nanoseconds(11'000'000));
    EXPECT_EQ(LatencyHistogram::upperEdge(189), Duration::nanoseconds(100'000'000));
    EXPECT_EQ(LatencyHistogram::upperEdge(190), std::nullopt);

    const auto histogram = histogramOf({{99'999, 1}, {10'999'999, 2}, {250'000'000, 1}});
    EXPECT_EQ(histogram.counts()[0], 1u);
    EXPECT_EQ(histogram.counts()[100], 2u);
    EXPECT_EQ(histogram.counts()[190], 1u);
    EXPECT_EQ(histogram.total(), 4u);
    // The maximum is the exact sample, kept apart from the buckets, which could only say "100 ms
    // or more".
    EXPECT_EQ(histogram.maximum(), Duration::nanoseconds(250'000'000));
}

TEST(LatencyHistogram, PercentilesAreBucketEdgesCappedByTheMaximum) {
    const auto one = histogramOf({{1'234'567, 1}});
    // The bucket's edge is 1.3 ms, but no percentile may exceed the longest sample, so the exact
    // 1.234567 ms comes back.
    EXPECT_EQ(one.percentile(0.5), Duration::nanoseconds(1'234'567));
    EXPECT_EQ(one.percentile(0.95), Duration::nanoseconds(1'234'567));

    const auto mixed = histogramOf({{1'000'000, 9}, {50'000'000, 1}});
    // Of ten samples, the fifth and the ninth are in the bucket from 1.0 to 1.1 ms, which gives
    // 1.1 ms. At 0.95 the rank of 9.5 reaches the tenth sample, whose edge of 51 ms is capped to
    // 50 ms.
    EXPECT_EQ(mixed.percentile(0.5), Duration::nanoseconds(1'100'000));
    EXPECT_EQ(mixed.percentile(0.9), Duration::nanoseconds(1'100'000));
    EXPECT_EQ(mixed.percentile(0.95), Duration::nanoseconds(50'000'000));
    // q = 0 names the first sample; q outside 0...1 is clamped.
    EXPECT_EQ(mixed.percentile(0), Duration::nanoseconds(1'100'000));
    EXPECT_EQ(mixed.percentile(-3), Duration::nanoseconds(1'100'000));
    EXPECT_EQ(mixed.percentile(7), Duration::nanoseconds(50'000'000));

    // The last bucket has no edge, so the maximum stands in for it.
    EXPECT_EQ(histogramOf({{250'000'000, 1}}).percentile(0.5), Duration::nanoseconds(250'000'000));
    // A coarse bucket's edge when the maximum lies beyond it.
    EXPECT_EQ(histogramOf({{10'500'000, 1}, {60'000'000, 1}}).percentile(0.5),
              Duration::nanoseconds(11'000'000));

    // There is no percentile without samples, and q must be finite: infinity is refused, not
    // clamped to 1 as 7 is.
    EXPECT_EQ(LatencyHistogram().percentile(0.5), std::nullopt);
    EXPECT_EQ(mixed.percentile(std::nan("")), std::nullopt);
    EXPECT_EQ(mixed.percentile(std::numeric_limits<double>::infinity()), std::nullopt);
}

TEST(LatencyHistogram, MergeAddsCountsAndKeepsTheLargerMaximum) {
    auto merged = histogramOf({{500'000, 2}});
    // The second histogram adds to a bucket already in use and brings a longer maximum of 20 ms.
    // Comparing with one built in a single go checks all of the state at once.
    merged.merge(histogramOf({{500'000, 1}, {20'000'000, 1}}));
    EXPECT_EQ(merged, histogramOf({{500'000, 3}, {20'000'000, 1}}));
}

TEST(LatencyHistogram, DeltaSinceAnEarlierCopy) {
    auto histogram = histogramOf({{2'000'000, 4}, {70'000'000, 1}});
    // A copy taken before the new samples serves as the starting point for the difference.
    const auto older = histogram;
    for (int i = 0; i < 3; ++i) {
        histogram.record(Duration::nanoseconds(550'000));
    }
    const auto delta = histogram.deltaSince(older);
    EXPECT_EQ(delta.total(), 3u);
    EXPECT_EQ(delta.counts()[5], 3u);
    EXPECT_EQ(delta.counts()[20], 0u);
    // The histogram's own maximum of 70 ms belongs to an old sample. The delta knows only which
    // buckets grew, so it takes the edge of the highest one: 0.55 ms is in bucket 5, which ends at
    // 0.6 ms.
    EXPECT_EQ(delta.maximum(), Duration::nanoseconds(600'000));

    // Nothing new: an empty delta with maximum 0.
    EXPECT_EQ(histogram.deltaSince(histogram), LatencyHistogram());
    // The overflow bucket stands for itself with the histogram's maximum.
    auto longer = histogram;
    longer.record(Duration::nanoseconds(300'000'000));
    EXPECT_EQ(longer.deltaSince(histogram).maximum(), Duration::nanoseconds(300'000'000));
    // A reset histogram is not a later state: the newer one comes back unchanged.
    const auto reset = histogramOf({{100, 1}});
    // The total fell from 8 to 1, so subtracting would make no sense.
    EXPECT_EQ(reset.deltaSince(histogram), reset);
    // Same total, but a bucket that went down.
    const auto moved = histogramOf({{2'000'000, 4}, {80'000'000, 1}});
    // The totals are both 5, so only a comparison bucket by bucket notices that the one at 70 ms
    // went from 1 to 0.
    EXPECT_EQ(moved.deltaSince(older), moved);
}

TEST(LatencyStats, RoundsHalfUpToATenthOfAMillisecond) {
    // Halves go up: 1.25 ms becomes 1.3, where rounding to even would give 1.2. The doubles are
    // compared exactly, so the result must be the same double as the literal.
    const std::pair<std::uint64_t, double> cases[] = {
        {0, 0.0}, {49'999, 0.0}, {50'000, 0.1}, {1'249'999, 1.2}, {1'250'000, 1.3}, {99'950'000, 100.0},
    };
    for (const auto& [nanos, millis] : cases) {
        EXPECT_EQ(roundedMilliseconds(Duration::nanoseconds(nanos)), millis) << nanos;
    }
    EXPECT_EQ(millisecondsText(Duration::nanoseconds(1'250'000)), "1.3 ms");
    EXPECT_EQ(millisecondsText(Duration::nanoseconds(0)), "0.0 ms");
    // One decimal is always shown, and long times stay in milliseconds without grouping.
    EXPECT_EQ(millisecondsText(Duration::nanoseconds(12'345'000'000)), "12345.0 ms");
}

TEST(LatencyStats, SummarisesAHistogram) {
    EXPECT_EQ(LatencyStats::make(LatencyHistogram()), std::nullopt);
    // Rounding comes after the percentile is capped: 1.234567 ms gives 1.2, while the bucket's
    // edge would have given 1.3.
    EXPECT_EQ(LatencyStats::make(histogramOf({{1'234'567, 1}})), (LatencyStats{1, 1.2, 1.2, 1.2}));
    EXPECT_EQ(LatencyStats::make(histogramOf({{1'000'000, 9}, {50'000'000, 1}})),
              (LatencyStats{10, 1.1, 50.0, 50.0}));
}

TEST(LatencyStats, JsonRoundTripAndStrictReading) {
    const LatencyStats stats{10, 1.1, 50.0, 50.0};
    // The text fixes the member order too, with the count first, which ordered_json keeps as
    // inserted.
    EXPECT_EQ(stats.toJson().dump(), R"({"count":10,"p50Ms":1.1,"p95Ms":50.0,"maxMs":50.0})");
    EXPECT_EQ(LatencyStats::fromJson(nlohmann::ordered_json::parse(stats.toJson().dump())), stats);

    using Reason = tablet_protocol::JsonDecodingError::Reason;
    // Both the reason and the key are compared. A negative count is dataCorrupted and a fraction
    // is typeMismatch, while a document that is no object has an empty key.
    const std::pair<const char*, tablet_protocol::JsonDecodingError> failures[] = {
        {R"([1])", {Reason::notAnObject, ""}},
        {R"({"p50Ms":1,"p95Ms":1,"maxMs":1})", {Reason::keyNotFound, "count"}},
        {R"({"count":1,"p50Ms":1,"p95Ms":1})", {Reason::keyNotFound, "maxMs"}},
        {R"({"count":-1,"p50Ms":1,"p95Ms":1,"maxMs":1})", {Reason::dataCorrupted, "count"}},
        {R"({"count":1.5,"p50Ms":1,"p95Ms":1,"maxMs":1})", {Reason::typeMismatch, "count"}},
        {R"({"count":1,"p50Ms":"1","p95Ms":1,"maxMs":1})", {Reason::typeMismatch, "p50Ms"}},
    };
    for (const auto& [text, error] : failures) {
        EXPECT_EQ(LatencyStats::fromJson(nlohmann::ordered_json::parse(text)), std::unexpected(error))
            << text;
    }
}

}  // namespace
}  // namespace morvit_diagnostics
