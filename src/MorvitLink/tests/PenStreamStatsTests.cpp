/*
 * Checks the statistics kept on received pen samples and the log line made from them. Samples are
 * recorded with a send time, a delay, an arrival time and a posting time; a report asked for once
 * 5 s have passed returns the figures and empties the records. Gaps and jitter compare
 * neighbouring samples: how much further apart they arrived, or were posted, than they were sent.
 * Loss figures are differences between the datagram counters given to successive reports, so the
 * object carries state from one window to the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "MorvitLink/PenStreamStats.h"

namespace morvit_link {
namespace pen_stream_stats_tests {
namespace {

using namespace base::literals;

const base::Instant t0 = base::Instant::fromNanoseconds(200'000'000'000);

TEST(PenStreamStats, ReportAfterFiveSeconds) {
    PenStreamStats stats;
    EXPECT_EQ(stats.report(t0, {}, false, {}), std::nullopt);
    stats.record(0, 1_ms, t0, t0);
    // Asking too early has no side effect: the record is kept for the report that follows at 5 s.
    EXPECT_EQ(stats.report(t0 + 4'900_ms, {}, false, {}), std::nullopt);
    EXPECT_EQ(stats.recordCount(), 1u);
    const auto report = stats.report(t0 + 5_s, {}, false, {});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->samples, 1);
    EXPECT_EQ(stats.recordCount(), 0u);
    EXPECT_EQ(stats.report(t0 + 20_s, {}, false, {}), std::nullopt);  // idle pen: no line
}

TEST(PenStreamStats, RecordsBeyondCapacityAreDropped) {
    PenStreamStats stats;
    for (std::uint64_t i = 0; i < 4097; ++i) {
        stats.record(i, 0_ns, t0, t0);
    }
    // The record after the 4096th is dropped rather than replacing an older one or starting a new
    // window.
    EXPECT_EQ(stats.report(t0 + 5_s, {}, false, {})->samples, 4096);
}

TEST(PenStreamStats, GapsJittersAndHolds) {
    PenStreamStats stats;
    // Sent 8 ms apart, arriving 8, 8 and 30 ms apart, each posted 1 ms later.
    std::uint64_t sentAt = 1'000'000'000;
    base::Instant arrival = t0;
    stats.record(sentAt, 1_ms, arrival, arrival + 1_ms);
    for (const auto gap : {8_ms, 8_ms, 30_ms}) {
        sentAt += 8'000'000;
        arrival += gap;
        stats.record(sentAt, 2_ms, arrival, arrival + 1_ms);
    }
    // The pen paused: sent 80 ms later; posted before its arrival time (hold 0).
    sentAt += 80'000'000;
    // Compared with its send gap, this arrival would be 200 - 80 = 120 ms late. The single gap of
    // 22 ms expected below shows that the pair is left out.
    arrival += 200_ms;
    stats.record(sentAt, 3_ms, arrival, arrival - 1_ms);

    const auto report = stats.report(t0 + 5_s, {}, true, 4_ms);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->samples, 5);
    EXPECT_EQ(report->arrivalGaps, 1);
    // The gap is the lateness, not the whole distance: 30 ms between arrivals less 8 ms between
    // sends.
    EXPECT_EQ(report->longestArrivalGapNanos, 22_ms);
    EXPECT_EQ(report->outputGaps, 1);
    EXPECT_EQ(report->longestOutputGapNanos, 22_ms);
    EXPECT_EQ(report->arrivalJitterP50Nanos, 0_ns);  // jitters 0, 0, 22 ms
    EXPECT_EQ(report->arrivalJitterP95Nanos, 22_ms);
    EXPECT_EQ(report->heldWorstNanos, 1_ms);
    EXPECT_EQ(report->heldMeanNanos, 800_us);  // 4 ms over 5 records
    // The five delays are 1, 2, 2, 2 and 3 ms, so the middle one is 2 ms.
    EXPECT_EQ(report->delayMedianNanos, 2_ms);
    EXPECT_EQ(report->delayWorstNanos, 3_ms);
    EXPECT_EQ(report->playoutTargetNanos, 4_ms);
    EXPECT_TRUE(report->playoutOn);
}

TEST(PenStreamStats, GapLimitsAndOutputJitter) {
    PenStreamStats stats;
    std::uint64_t sentAt = 1'000'000'000;
    base::Instant arrival = t0;
    stats.record(sentAt, 0_ns, arrival, arrival);
    // Arrives 15 ms late and is posted 15 ms + 1 ns late: an output gap but no arrival gap.
    sentAt += 8'000'000;
    arrival += 23_ms;
    stats.record(sentAt, 0_ns, arrival, arrival + 1_ns);
    // Sent exactly 50 ms later: still compared; posted 4 ms after arriving.
    sentAt += 50'000'000;
    arrival += 50_ms;
    stats.record(sentAt, 0_ns, arrival, arrival + 4_ms);
    // Sent 50 ms + 1 ns later: not compared.
    sentAt += 50'000'001;
    // 200 ms after a 50 ms send gap would count as an arrival gap if the pair were compared, so
    // the 0 below proves the limit.
    arrival += 200_ms;
    stats.record(sentAt, 0_ns, arrival, arrival);

    const auto report = stats.report(t0 + 5_s, {}, false, {});
    ASSERT_TRUE(report);
    EXPECT_EQ(report->arrivalGaps, 0);
    EXPECT_EQ(report->outputGaps, 1);
    EXPECT_EQ(report->longestOutputGapNanos, 15_ms + 1_ns);
    // Arrival jitters 15 ms and 0; output jitters 15 ms + 1 ns and 4 ms - 1 ns.
    EXPECT_EQ(report->arrivalJitterP50Nanos, 0_ns);
    EXPECT_EQ(report->arrivalJitterP95Nanos, 15_ms);
    // With just two values the median is the smaller one and p95 the larger. The 4 ms lose a
    // nanosecond because the sample before was itself posted 1 ns after its arrival.
    EXPECT_EQ(report->outputJitterP50Nanos, 4_ms - 1_ns);
    EXPECT_EQ(report->outputJitterP95Nanos, 15_ms + 1_ns);
}

TEST(PenStreamStats, TheNextWindowComparesWithTheLastRecord) {
    PenStreamStats stats;
    stats.record(1'000'000'000, 0_ns, t0, t0);
    stats.report(t0 + 5_s, {}, false, {});
    // The report emptied the records, but the last sample is still remembered. This one, alone in
    // its window, is measured against it: 40 ms between arrivals less 8 ms between sends is 32 ms.
    stats.record(1'008'000'000, 0_ns, t0 + 40_ms, t0 + 40_ms);
    const auto report = stats.report(t0 + 10_s, {}, false, {});
    EXPECT_EQ(report->arrivalGaps, 1);
    EXPECT_EQ(report->longestArrivalGapNanos, 32_ms);
}

TEST(PenStreamStats, CounterDifferencesSinceTheLastReport) {
    PenStreamStats stats;
    DatagramFreshness::Counters counters;
    counters.received = 100;
    counters.lost = 10;
    counters.late = 4;
    counters.recovered = 5;
    stats.record(0, 0_ns, t0, t0);
    // This report's own figures are not checked; it only sets the counter values that the next one
    // subtracts.
    stats.report(t0 + 5_s, counters, false, {});

    counters.received = 200;
    counters.lost = 13;
    counters.late = 6;
    counters.recoveredLate = 1;
    counters.recovered = 6;
    stats.record(0, 0_ns, t0 + 6_s, t0 + 6_s);
    const auto report = stats.report(t0 + 11_s, counters, false, {});
    EXPECT_EQ(report->lost, 3u);
    // Late datagrams include those recovered too late: (6 + 1) - (4 + 0) = 3.
    EXPECT_EQ(report->late, 3u);
    EXPECT_EQ(report->filled, 1u);

    // A replaced session starts its counters again: they count from 0
    // instead of wrapping to numbers near 2^64.
    DatagramFreshness::Counters replaced;
    replaced.received = 20;
    replaced.lost = 2;
    replaced.late = 1;
    stats.record(0, 0_ns, t0 + 12_s, t0 + 12_s);
    const auto after = stats.report(t0 + 17_s, replaced, false, {});
    EXPECT_EQ(after->lost, 2u);
    EXPECT_EQ(after->late, 1u);
    EXPECT_EQ(after->filled, 0u);
}

// Any one counter smaller than at the last report means a new session: all
// differences then count from 0, even when the other counters still grew.
TEST(PenStreamStats, AnyCounterGoingBackRestartsTheCount) {
    using Counters = DatagramFreshness::Counters;
    // Builds counters where `received` stands apart and the other four share one value, so that a
    // single field can then be changed.
    const auto counters = [](std::uint64_t received, std::uint64_t each) {
        Counters made;
        made.received = received;
        made.lost = made.late = made.recoveredLate = made.recovered = each;
        return made;
    };
    const Counters before = counters(100, 10);
    struct Row {
        const char* name;
        std::uint64_t Counters::*field;
    };
    const Row rows[] = {{"received", &Counters::received},
                        {"lost", &Counters::lost},
                        {"late", &Counters::late},
                        {"recoveredLate", &Counters::recoveredLate},
                        {"recovered", &Counters::recovered}};
    for (const Row& row : rows) {
        PenStreamStats stats;
        stats.record(0, 0_ns, t0, t0);
        stats.report(t0 + 5_s, before, false, {});
        Counters after = counters(101, 11);
        // Each counter has grown by one except the field of this row, which ends one below its old
        // value: 99 for `received`, 9 for the others. A test of `received` alone would miss four
        // of the five rows.
        after.*row.field = before.*row.field - 1;
        stats.record(0, 0_ns, t0 + 6_s, t0 + 6_s);
        const auto report = stats.report(t0 + 11_s, after, false, {});
        ASSERT_TRUE(report) << row.name;
        EXPECT_EQ(report->lost, after.lost) << row.name;
        // Counted from 0 this is usually 11 + 11 = 22; plain differences would give 1 + 1 = 2.
        EXPECT_EQ(report->late, after.late + after.recoveredLate) << row.name;
        EXPECT_EQ(report->filled, after.recovered) << row.name;
    }
}

TEST(PenStreamStats, LogLine) {
    // `lost` and `smoothing` are left unset on purpose of the check below: their defaults show up
    // in the line as "lost 0" and "smoothing automatic".
    PenStreamStats::Report report;
    report.samples = 812;
    report.delayMedianNanos = 1'200'000_ns;
    report.delayP95Nanos = 6'800'000_ns;
    report.delayWorstNanos = 21_ms;
    report.arrivalGaps = 3;
    report.longestArrivalGapNanos = 41'500'000_ns;
    report.arrivalJitterP50Nanos = 400_us;
    report.arrivalJitterP95Nanos = 3'100_us;
    report.outputGaps = 1;
    report.longestOutputGapNanos = 17'200_us;
    report.outputJitterP50Nanos = 300_us;
    report.outputJitterP95Nanos = 1'900_us;
    report.playoutOn = true;
    report.playoutTargetNanos = 4_ms;
    report.heldMeanNanos = 2'100_us;
    report.heldWorstNanos = 11'800_us;
    report.late = 2;
    report.filled = 1;
    // The line has its own words for the path: infrastructure is written as "shared", peerToPeer
    // as "direct", and a report without a path as "unknown".
    report.path = WifiPathChooser::Path::infrastructure;
    EXPECT_EQ(
        report.logLine(),
        "wifi pen 5 s: 812 samples; delay median 1.2 ms p95 6.8 ms worst 21.0 ms; arrival gaps 3 (longest "
        "41.5 ms) jitter p50 0.4 ms p95 3.1 ms; output gaps 1 (longest 17.2 ms) jitter p50 0.3 ms p95 1.9 "
        "ms; "
        "playout on target 4.0 ms held mean 2.1 ms worst 11.8 ms; lost 0 late 2 filled 1; path shared "
        "smoothing automatic");

    PenStreamStats::Report off;
    off.smoothing = PenSmoothing::lowestDelay;
    const std::string line = off.logLine();
    EXPECT_NE(line.find("playout off target 0.0 ms"), std::string::npos);
    EXPECT_NE(line.find("path unknown smoothing lowest-delay"), std::string::npos);
    off.path = WifiPathChooser::Path::peerToPeer;
    EXPECT_NE(off.logLine().find("path direct"), std::string::npos);
}

}  // namespace
}  // namespace pen_stream_stats_tests
}  // namespace morvit_link
