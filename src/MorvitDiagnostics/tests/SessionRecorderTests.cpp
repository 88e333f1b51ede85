/*
 * Feeds hand-built seconds into a SessionRecorder and checks how they are folded into minutes. A
 * record carries the instant at which it ended and the time it covers, and the first one fixes the
 * origin that minutes are counted from. Records must arrive in rising time order. minutes() holds
 * the closed minutes, minuteSummaries() adds the open one, and current() shows the raw figures of
 * the open one. Recording ends through stop() or at the four-hour cap.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MorvitDiagnostics/SessionRecorder.h"

namespace morvit_diagnostics {
namespace session_recorder_tests {
namespace {

using namespace base::literals;

base::Instant at(base::Duration since) {
    return base::Instant() + since;
}

// Builds a plain record with no losses, readings or CPU figures. when is the end of the second and
// nanos the length it covers, so second(10_s, 1_s) stands for the span from 9 s to 10 s.
SecondRecord second(base::Duration when, base::Duration nanos, std::optional<DiagRoute> route = DiagRoute::usb,
                    std::optional<DelaySummary> delay = std::nullopt) {
    return SecondRecord::make(at(when), nanos, route, delay, 0, 0, false, std::nullopt, {}, {}, std::nullopt,
                              std::nullopt, std::nullopt);
}

// make() cleans its input: a negative reconnect count becomes 0, and a CPU figure that is negative
// or infinite becomes absent, so later sums and maxima never meet one.
TEST(SessionRecorder, SecondRecordKeepsItsRules) {
    const auto record = SecondRecord::make(at(1_s), 1_s, std::nullopt, std::nullopt, 0, -3, false, std::nullopt, {},
                                           {}, -1.0, std::nullopt, std::nullopt);
    EXPECT_EQ(record.reconnected, 0);
    EXPECT_EQ(record.cpuPercent, std::nullopt);
    EXPECT_EQ(SecondRecord::make(at(1_s), 1_s, std::nullopt, std::nullopt, 0, 0, false, std::nullopt, {}, {},
                                 std::numeric_limits<double>::infinity(), std::nullopt, std::nullopt)
                  .cpuPercent,
              std::nullopt);
}

TEST(SessionRecorder, TheFirstSecondSetsTheOrigin) {
    SessionRecorder recorder;
    EXPECT_EQ(recorder.elapsedSeconds(), 0u);
    EXPECT_TRUE(recorder.minuteSummaries().empty());
    recorder.record(second(10_s, 1_s));
    // The origin is the start of the first second, 10 s - 1 s, not the moment it was reported.
    EXPECT_EQ(recorder.origin(), at(9_s));
    EXPECT_EQ(recorder.minuteSummaries().at(0).seconds, 1);
    EXPECT_EQ(recorder.minuteSummaries().at(0).routes, (RouteSeconds{1, 0, 0, 0}));

    // Without an earlier tick the second covers nothing but is still a reading.
    SessionRecorder bare;
    bare.record(second(10_s, 0_s));
    EXPECT_EQ(bare.origin(), at(10_s));
    ASSERT_EQ(bare.minuteSummaries().size(), 1u);
    // Zero seconds covered, yet the minute exists, because it is the number of readings that makes
    // a minute worth keeping.
    EXPECT_EQ(bare.minuteSummaries()[0].seconds, 0);
    EXPECT_EQ(bare.minuteSummaries()[0].minute, 1);

    // A first second longer than the cap, or longer than the clock, covers at most what it can.
    SessionRecorder early;
    // Of the 9 s at most 5 count, and only 3 s have passed since the zero Instant, so the origin
    // stops at 0 instead of going below it.
    early.record(second(3_s, 9_s));
    EXPECT_EQ(early.origin(), at(0_s));
}

TEST(SessionRecorder, OutOfOrderSecondsAreIgnoredAndLongGapsCoverFiveSeconds) {
    SessionRecorder recorder;
    recorder.record(second(10_s, 1_s));
    const SessionRecorder before = recorder;
    // A record with the same end as the last one is ignored just like an earlier one. Comparing
    // whole recorders shows that no figure moved.
    recorder.record(second(10_s, 1_s));
    recorder.record(second(8_s, 1_s));
    EXPECT_EQ(recorder, before);

    recorder.record(second(17_s, 7_s));
    const auto minute = recorder.minuteSummaries().at(0);
    // 1 s, then 5 of the 7 s.
    EXPECT_EQ(minute.seconds, 6);
    EXPECT_EQ(recorder.current().readings, 2);
    // Elapsed time runs from the origin at 9 s to 17 s and includes the gap, so it can exceed the
    // seconds covered.
    EXPECT_EQ(recorder.elapsedSeconds(), 8u);
}

TEST(SessionRecorder, ASecondStraddlingAMinuteIsSplit) {
    SessionRecorder recorder;
    const DelaySummary delay(2_ms, 4_ms, 10);
    // This 0.4 s record puts the origin at 0, so that the following one-second records end at 1.4
    // s, 2.4 s and so on up to 59.4 s, and the next one crosses the minute mark.
    recorder.record(second(400_ms, 400_ms));
    ASSERT_EQ(recorder.origin(), at(0_s));
    for (std::uint64_t tenths = 14; tenths <= 594; tenths += 10) {
        recorder.record(second(base::Duration::milliseconds(tenths * 100), 1_s));
    }
    // Covers 59.4 s to 60.4 s. Only its time is divided, 0.6 s to minute 1 and 0.4 s to minute 2.
    // Its counts, delay and round trip go whole to the minute in which it ends.
    recorder.record(SecondRecord::make(at(60'400_ms), 1_s, DiagRoute::wifi, delay, 3, 1, true, 12,
                                       {5, 0, 0, 0}, {}, std::nullopt, std::nullopt, std::nullopt));
    ASSERT_EQ(recorder.minutes().size(), 1u);
    const MinuteSummary& first = recorder.minutes()[0];
    EXPECT_EQ(first.minute, 1);
    // 59.4 s of USB plus 0.6 s of the Wi-Fi second.
    EXPECT_EQ(first.seconds, 60);
    // Route times are rounded to the nearest second: 59.4 gives 59 and 0.6 gives 1.
    EXPECT_EQ(first.routes, (RouteSeconds{59, 1, 0, 0}));
    // A second with a delay summary counts as drawing time, and this is divided too: 0.6 s rounds
    // to 1.
    EXPECT_EQ(first.drawingSeconds, 1);
    EXPECT_EQ(first.lost, 0u);
    EXPECT_EQ(first.delayTypicalMs, std::nullopt);

    const auto summaries = recorder.minuteSummaries();
    ASSERT_EQ(summaries.size(), 2u);
    // From here to the end of the test this name hides the helper second().
    const MinuteSummary& second = summaries[1];
    EXPECT_EQ(second.minute, 2);
    EXPECT_EQ(second.seconds, 0);  // 0.4 s rounds down
    EXPECT_EQ(second.lost, 3u);
    EXPECT_EQ(second.reconnects, 1);
    EXPECT_EQ(second.routeChanges, 1);
    EXPECT_EQ(second.roundTripMs, 12);
    EXPECT_EQ(second.posted, 5u);
    EXPECT_EQ(second.delayTypicalMs, 2.0);
    EXPECT_EQ(second.delayWorstMs, 4.0);
    EXPECT_EQ(recorder.currentIndex(), 1);
}

TEST(SessionRecorder, ASecondStartingOnTheMinuteBelongsToTheNextMinuteOnly) {
    SessionRecorder recorder;
    const auto busy = [](base::Duration when, double cpu) {
        return SecondRecord::make(at(when), 1_s, DiagRoute::usb, std::nullopt, 0, 0, false, std::nullopt, {}, {}, cpu,
                                  std::nullopt, std::nullopt);
    };
    recorder.record(busy(1_s, 10.0));
    // Ends exactly on the minute mark and so still belongs to minute 1. The next record starts on
    // the mark, and its 90 % must not reach minute 1 through a share of zero length.
    recorder.record(busy(60_s, 10.0));
    recorder.record(busy(61_s, 90.0));
    ASSERT_EQ(recorder.minutes().size(), 1u);
    EXPECT_EQ(recorder.minutes()[0].cpuMaxPercent, 10.0);
    EXPECT_EQ(recorder.minutes()[0].seconds, 2);
    EXPECT_EQ(recorder.minuteSummaries()[1].cpuMaxPercent, 90.0);
}

TEST(SessionRecorder, PausesSkipMinutesAndTheCapStopsAtFourHours) {
    SessionRecorder recorder;
    recorder.record(second(1_s, 1_s));
    recorder.record(second(2_s, 1_s));
    // Three minutes later.
    recorder.record(second(200_s, 1_s));
    ASSERT_EQ(recorder.minutes().size(), 1u);
    EXPECT_EQ(recorder.minuteSummaries().back().minute, 4);

    // The second exactly four hours after the origin is recorded in minute 240.
    recorder.record(second(base::Duration::seconds(4 * 3600), 1_s));
    EXPECT_FALSE(recorder.stopped());
    EXPECT_EQ(recorder.currentIndex(), 239);
    EXPECT_EQ(recorder.elapsedSeconds(), 14'400u);
    // This count includes the open minute. Finding the same number in minutes() after the cap
    // shows that the open minute was closed and that the late record added none.
    const auto recorded = recorder.minuteSummaries().size();
    // One nanosecond past four hours is enough to stop. The record itself is discarded, so elapsed
    // time stays at 14,400 s.
    recorder.record(second(base::Duration::seconds(4 * 3600) + 1_ns, 1_ns));
    EXPECT_TRUE(recorder.stopped());
    EXPECT_TRUE(recorder.hitCap());
    EXPECT_EQ(recorder.minutes().size(), recorded);
    EXPECT_EQ(recorder.minutes().back().minute, 240);
    EXPECT_EQ(recorder.elapsedSeconds(), 14'400u);
    const SessionRecorder stopped = recorder;
    recorder.record(second(base::Duration::seconds(4 * 3600 + 1), 1_s));
    // stop() after the cap changes nothing, so hitCap() stays true.
    recorder.stop();
    EXPECT_EQ(recorder, stopped);
}

// Stopping an empty recorder must not create a minute, and a second stop() must not close the same
// minute twice.
TEST(SessionRecorder, StopClosesOnlyAMinuteWithReadings) {
    SessionRecorder recorder;
    recorder.stop();
    EXPECT_TRUE(recorder.stopped());
    EXPECT_FALSE(recorder.hitCap());
    EXPECT_TRUE(recorder.minutes().empty());

    SessionRecorder used;
    used.record(second(5_s, 1_s));
    used.stop();
    EXPECT_EQ(used.minutes().size(), 1u);
    used.stop();
    EXPECT_EQ(used.minutes().size(), 1u);
    EXPECT_FALSE(used.hitCap());
}

TEST(SessionRecorder, MinuteFiguresFromTheirSeconds) {
    SessionRecorder recorder;
    // Out of order, so the medians must sort.
    const double delays[] = {9.0, 4.0, 2.0, 3.0};
    base::Duration when = 1_s;
    for (const double ms : delays) {
        const auto nanos = base::Duration::microseconds(static_cast<std::uint64_t>(ms * 1000));
        recorder.record(SecondRecord::make(at(when), 1_s, DiagRoute::usb, DelaySummary(nanos, nanos * 2, 5), 0, 0,
                                           false, static_cast<std::int64_t>(ms * 10), {}, {},
                                           ms == 9.0 ? 80.0 : 20.0, 157'286'400, ThermalLevel::fair));
        when += 1_s;
    }
    recorder.record(SecondRecord::make(at(when), 1_s, DiagRoute::usb, std::nullopt, 0, 0, false, std::nullopt, {},
                                       {}, std::nullopt, 1'000, ThermalLevel::serious));
    const MinuteSummary minute = recorder.minuteSummaries().at(0);
    // Sorted, the delays are 2, 3, 4 and 9. With an even count the lower of the two middle values
    // is taken, so 3 and not 3.5. The round trips 20, 30, 40 and 90 give 30 in the same way.
    EXPECT_EQ(minute.delayTypicalMs, 3.0);
    // Each worst delay was set to twice the typical one, so the largest is 2 * 9 ms.
    EXPECT_EQ(minute.delayWorstMs, 18.0);
    EXPECT_EQ(minute.roundTripMs, 30);
    // (80 + 20 + 20 + 20) / 4 = 35. The fifth record has no CPU figure and is left out of the
    // divisor.
    EXPECT_EQ(minute.cpuMeanPercent, 35.0);
    EXPECT_EQ(minute.cpuMaxPercent, 80.0);
    EXPECT_EQ(minute.memoryMB, 150.0);
    EXPECT_EQ(minute.thermal, ThermalLevel::serious);
    // The fifth record has no delay, so it counts as covered time but not as drawing time.
    EXPECT_EQ(minute.drawingSeconds, 4);
    EXPECT_EQ(minute.seconds, 5);

    // Figures that were never measured stay absent, so a reader can tell them from a measured
    // zero.
    SessionRecorder quiet;
    quiet.record(second(1_s, 1_s));
    const MinuteSummary plain = quiet.minuteSummaries().at(0);
    EXPECT_EQ(plain.cpuMeanPercent, std::nullopt);
    EXPECT_EQ(plain.memoryMB, std::nullopt);
    EXPECT_EQ(plain.thermal, std::nullopt);
    EXPECT_EQ(plain.receiveToPost, std::nullopt);
}

// 1,000 ticks of 50 ms make 50 s, so all of them fall into the first minute and the sample limit
// is what ends the collecting. Had the last 600 been kept, 400 of them would be 9 ms and the
// median would be 9 instead of 1.
TEST(SessionRecorder, KeepsTheFirstSixHundredDelaysOfAMinute) {
    SessionRecorder recorder;
    // Ticks every 50 ms: 1,000 seconds with a delay in the first minute.
    for (std::uint64_t i = 1; i <= 1000; ++i) {
        // The first 600 delays are 1 ms, later ones 9 ms.
        const base::Duration delay = i <= 600 ? 1_ms : 9_ms;
        recorder.record(SecondRecord::make(at(50_ms * i), 50_ms, DiagRoute::usb, DelaySummary(delay, delay, 1), 0,
                                           0, false, static_cast<std::int64_t>(i <= 600 ? 1 : 9), {}, {},
                                           std::nullopt, std::nullopt, std::nullopt));
    }
    ASSERT_EQ(recorder.currentIndex(), 0);
    EXPECT_EQ(recorder.current().delays.size(), SessionRecorder::maxSamples);
    EXPECT_EQ(recorder.current().rtts.size(), SessionRecorder::maxSamples);
    const MinuteSummary minute = recorder.minuteSummaries().at(0);
    EXPECT_EQ(minute.delayTypicalMs, 1.0);
    EXPECT_EQ(minute.roundTripMs, 1);
    // The worst is taken from every second.
    EXPECT_EQ(minute.delayWorstMs, 9.0);
}

TEST(SessionRecorder, ReceiveToPostIsMergedIntoTheMinuteAndTheSession) {
    SessionRecorder recorder;
    LatencyHistogram histogram;
    histogram.record(2_ms);
    histogram.record(3_ms);
    // The records end at 70 s and 140 s. With the origin at 69 s the second one lies at 71 s, in
    // minute 2, which closes minute 1 with its own two values while the session total reaches
    // four.
    for (std::uint64_t i = 1; i <= 2; ++i) {
        recorder.record(SecondRecord::make(at(base::Duration::seconds(i * 70)), 1_s, DiagRoute::usb, std::nullopt, 0,
                                           0, false, std::nullopt, {}, histogram, std::nullopt, std::nullopt,
                                           std::nullopt));
    }
    EXPECT_EQ(recorder.receiveToPost().total(), 4u);
    ASSERT_EQ(recorder.minutes().size(), 1u);
    // Percentiles are read from bins, so the median shows 2.1, the upper edge of the bin that
    // holds 2 ms. The high percentile doesn't go above the largest value, 3.0.
    EXPECT_EQ(recorder.minutes()[0].receiveToPost, (LatencyStats{2, 2.1, 3.0, 3.0}));
}

}  // namespace
}  // namespace session_recorder_tests
}  // namespace morvit_diagnostics
