/*
 * Checks how timestamps from two unsynchronised clocks become stage durations, and how those
 * durations are gathered into a receiver's report. Clock pongs feed a ClockSync, whose current
 * estimate lets a timeline subtract a Mac instant from an iPad one; stages that stay on one device
 * need no estimate. Timelines then go into a DisplayStatsWindow, which yields a report when closed
 * and starts over from the closing instant. Times are fixed nanosecond values so that results are
 * exact, except in the last check, which reads the real clock.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DisplayCore/FrameTimeline.h"
#include "DisplayCore/tests/VideoTestBytes.h"

namespace display_core {
namespace {

using base::Instant;
using namespace base::literals;
using tablet_protocol::TimestampPoint;

// A pong whose estimate has the given uncertainty (half the round trip) and a
// Mac clock 1 s ahead.
ClockPong pongWithUncertainty(std::uint64_t uncertainty, std::uint64_t base = 10'000'000'000) {
    // The caller must pass addSample a receive instant of base + 2 * uncertainty, or the offset is
    // no longer 1 s. With 3 ms, the way out reads 1.003 s and the way back 0.997 s: their mean is
    // 1 s and the round trip is 6 ms.
    return ClockPong{1, base, base + 1'000'000'000 + uncertainty, base + 1'000'000'000 + uncertainty};
}

FrameTimeline fullTimeline() {
    FrameTimeline timeline = FrameTimeline::fromSlice(testing::slice(1, true, 0, 1, 1, {1}, 5'000'000'000));
    // Mac: capture 5.000 s, encodeEnd +2 ns, send +3 ns. iPad clock is 1 s behind the Mac's.
    timeline.mark(TimestampPoint::videoReceive, 4'000'000'010);
    timeline.mark(TimestampPoint::decodeEnd, 4'000'000'020);
    timeline.mark(TimestampPoint::present, 4'000'000'030);
    return timeline;
}

TEST(FrameTimeline, StagesOnOneClockAndAcross) {
    const FrameTimeline timeline = fullTimeline();
    ClockSync sync(2_ms);
    sync.addSample(pongWithUncertainty(0), Instant::fromNanoseconds(10'000'000'000 + 2 * 0ull));
    const auto estimate = sync.current();
    ASSERT_TRUE(estimate);
    EXPECT_EQ(timeline.duration(FrameStage::captureToEncoded, std::nullopt), 2u);
    EXPECT_EQ(timeline.duration(FrameStage::sendQueue, std::nullopt), 1u);
    EXPECT_EQ(timeline.duration(FrameStage::decode, std::nullopt), 10u);
    EXPECT_EQ(timeline.duration(FrameStage::present, std::nullopt), 10u);
    EXPECT_EQ(timeline.duration(FrameStage::transport, std::nullopt), std::nullopt);
    // With the 1 s offset added, receive is 5'000'000'010 on the Mac's clock; send was
    // 5'000'000'003, so transport took 7 ns. Present becomes 5'000'000'030, which is 30 ns after
    // capture.
    EXPECT_EQ(timeline.duration(FrameStage::transport, estimate), 7u);
    EXPECT_EQ(timeline.duration(FrameStage::captureToGlass, estimate), 30u);

    FrameTimeline unpresented = fullTimeline();
    unpresented.trace = {};
    EXPECT_EQ(unpresented.duration(FrameStage::present, std::nullopt), std::nullopt);
    FrameTimeline backwards = fullTimeline();
    // Decoding would end before the frame was received; the unsigned subtraction must give nothing
    // here instead of wrapping to a huge duration.
    backwards.mark(TimestampPoint::decodeEnd, 1);
    EXPECT_EQ(backwards.duration(FrameStage::decode, std::nullopt), std::nullopt);
    // A transport that comes out negative is not measured.
    FrameTimeline early = fullTimeline();
    // On the Mac's clock this is 4 s, about 1 s before the send.
    early.mark(TimestampPoint::videoReceive, 3'000'000'000);
    EXPECT_EQ(early.duration(FrameStage::transport, estimate), std::nullopt);
}

TEST(ClockSync, BestOfTheLast64UnderTheLimit) {
    ClockSync sync(2_ms);
    sync.addSample(pongWithUncertainty(3'000'000),
                   Instant::fromNanoseconds(10'000'000'000 + 2 * 3'000'000ull));
    sync.addSample(pongWithUncertainty(2'500'000),
                   Instant::fromNanoseconds(10'000'000'000 + 2 * 2'500'000ull));
    EXPECT_EQ(sync.current(), std::nullopt);
    ClockSync edge(2_ms);
    edge.addSample(pongWithUncertainty(2'000'000),
                   Instant::fromNanoseconds(10'000'000'000 + 2 * 2'000'000ull));
    ASSERT_TRUE(edge.current());  // exactly at the limit
    EXPECT_EQ(edge.current()->uncertaintyNanoseconds(), 2'000'000u);
    sync.addSample(pongWithUncertainty(1'000'000),
                   Instant::fromNanoseconds(10'000'000'000 + 2 * 1'000'000ull));
    ASSERT_TRUE(sync.current());
    EXPECT_EQ(sync.current()->uncertaintyNanoseconds(), 1'000'000u);
    EXPECT_EQ(sync.current()->offsetNanoseconds(), 1'000'000'000);
    // Sixty-four newer samples push the 1 ms one out of the history, which leaves just estimates
    // above the limit.
    for (int i = 0; i < 64; ++i) {
        sync.addSample(pongWithUncertainty(3'000'000),
                       Instant::fromNanoseconds(10'000'000'000 + 2 * 3'000'000ull));
    }
    EXPECT_EQ(sync.estimates().size(), 64u);
    EXPECT_EQ(sync.current(), std::nullopt);
    // Instants that run backwards are refused and counted.
    sync.addSample(ClockPong{1, 100, 50, 40}, Instant::fromNanoseconds(90));
    EXPECT_EQ(sync.rejected(), 1);
}

TEST(DisplayStatsWindow, ReportsAndRestarts) {
    DisplayStatsWindow window(Instant::fromNanoseconds(1'000), 0);
    ReceiverReport empty = window.close(Instant::fromNanoseconds(501'000), std::nullopt);
    EXPECT_EQ(empty.windowNanos, 500'000u);
    EXPECT_TRUE(empty.stages.empty());
    EXPECT_EQ(empty.framesPresented, 0u);

    // Without an estimate every frame is unmeasured and the crossing stages are absent.
    window.record(fullTimeline(), std::nullopt);
    window.record(fullTimeline(), std::nullopt);
    // report() gives access to the open window, so a count set here appears in the report that
    // close() returns.
    window.report().decodeErrors = 3;
    const ReceiverReport report = window.close(Instant::fromNanoseconds(1'000'000), std::nullopt);
    EXPECT_EQ(report.framesPresented, 2u);
    EXPECT_EQ(report.framesUnmeasured, 2u);
    EXPECT_EQ(report.decodeErrors, 3u);
    EXPECT_EQ(report.offsetUncertainty, 0u);
    // captureToEncoded, sendQueue, decode and present compare two instants of the same clock, so
    // they are measured even without an estimate.
    EXPECT_EQ(report.stages.size(), 4u);
    EXPECT_FALSE(report.stages.contains(FrameStage::transport));
    // Capacity 0 was raised to 1, so each recorder holds the latest sample only.
    EXPECT_EQ(report.stages.at(FrameStage::decode).count(), 1u);
    EXPECT_EQ(window.report(), ReceiverReport{});
    EXPECT_EQ(window.start(), Instant::fromNanoseconds(1'000'000));
    // A window closed before it began has length 0.
    EXPECT_EQ(window.close(Instant::fromNanoseconds(5), std::nullopt).windowNanos, 0u);
}

TEST(MonotonicClock, SecondsToNanoseconds) {
    EXPECT_EQ(MonotonicClock::nanoseconds(1.5), 1'500'000'000u);
    EXPECT_EQ(MonotonicClock::nanoseconds(0), 0u);
    EXPECT_EQ(MonotonicClock::nanoseconds(-0.0), 0u);
    EXPECT_EQ(MonotonicClock::nanoseconds(-1), std::nullopt);
    EXPECT_EQ(MonotonicClock::nanoseconds(2e10), std::nullopt);
    // 1.8e19 ns would still fit in 64 unsigned bits, yet it is refused: the accepted range ends
    // between 1.7e10 and 1.8e10 seconds, below the type's own limit.
    EXPECT_EQ(MonotonicClock::nanoseconds(1.8e10), std::nullopt);
    EXPECT_EQ(MonotonicClock::nanoseconds(1.7e10), 17'000'000'000'000'000'000u);
    EXPECT_EQ(MonotonicClock::nanoseconds(NAN), std::nullopt);
    EXPECT_EQ(MonotonicClock::nanoseconds(INFINITY), std::nullopt);
    // 2.5 ns is rounded to 3, not cut off to 2.
    EXPECT_EQ(MonotonicClock::nanoseconds(2.5e-9), 3u);
    const Instant first = MonotonicClock::now();
    EXPECT_GE(MonotonicClock::now(), first);
}

}  // namespace
}  // namespace display_core
