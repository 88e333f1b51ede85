/*
 * Checks how latency is measured between points stamped on two clocks, the iPad's and the Mac's.
 * Each TimestampPoint belongs to one clock, and TimestampTrace subtracts directly only when both
 * points share it. Otherwise it needs a ClockOffsetEstimate, built from the four instants of a
 * ping and its pong, to move the remote instant onto the local clock, and the result carries the
 * estimate's uncertainty. The tests also pin the order of refusals and the behaviour at the ends
 * of the signed 64-bit range.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "TabletProtocol/TimestampTrace.h"

namespace tablet_protocol {
namespace {

// The smallest unsigned value that does not fit in a signed 64-bit integer.
constexpr std::uint64_t twoTo63 = std::uint64_t{1} << 63;

TEST(TimestampPointTest, RawValuesLabelsAndClocks) {
    struct Row {
        std::uint8_t raw;
        const char* label;
        ClockDomain clock;
    };
    // Rows must follow the order of allCases, because the loop compares the two by index. The raw
    // values jump from 5 to 16.
    const std::vector<Row> rows = {
        {1, "capture", ClockDomain::iPad},       {2, "enqueue", ClockDomain::iPad},
        {3, "send", ClockDomain::iPad},          {4, "receive", ClockDomain::mac},
        {5, "post", ClockDomain::mac},           {16, "screen capture", ClockDomain::mac},
        {17, "encode start", ClockDomain::mac},  {18, "encode end", ClockDomain::mac},
        {19, "video send", ClockDomain::mac},    {20, "video receive", ClockDomain::iPad},
        {21, "decode start", ClockDomain::iPad}, {22, "decode end", ClockDomain::iPad},
        {23, "present", ClockDomain::iPad},
    };
    ASSERT_EQ(allCases<TimestampPoint>.size(), rows.size());
    for (std::size_t index = 0; index < rows.size(); ++index) {
        SCOPED_TRACE(rows[index].label);
        const auto point = fromRaw<TimestampPoint>(rows[index].raw);
        ASSERT_TRUE(point);
        EXPECT_EQ(*point, allCases<TimestampPoint>[index]);
        EXPECT_EQ(label(*point), rows[index].label);
        EXPECT_EQ(clock(*point), rows[index].clock);
    }
    // Covers both ends of the gap (6 and 15) and the values just outside the list. The cast to int
    // makes a failure print a number and not a character.
    for (const std::uint8_t raw : std::initializer_list<std::uint8_t>{0, 6, 15, 24, 255}) {
        EXPECT_EQ(fromRaw<TimestampPoint>(raw), std::nullopt) << int{raw};
    }
    EXPECT_EQ(fromRaw<ClockDomain>(1), ClockDomain::iPad);
    EXPECT_EQ(fromRaw<ClockDomain>(2), ClockDomain::mac);
    EXPECT_EQ(fromRaw<ClockDomain>(0), std::nullopt);
    EXPECT_EQ(fromRaw<ClockDomain>(3), std::nullopt);
}

// With a = t1 - t0 and b = t2 - t3, the offset is half of a + b, the round trip is a - b, and the
// uncertainty is half the round trip, rounded up. In the first case a = 4000 and b = 3800, giving
// 3900, 200 and 100.
TEST(ClockOffsetEstimateTest, HalvesWithoutOverflowAndRoundsUncertaintyUp) {
    struct Case {
        const char* name;
        std::uint64_t t0, t1, t2, t3;
        std::int64_t offset;
        std::uint64_t uncertainty, roundTrip;
    };
    // Odd sums do not all round the same way: -201 gives -100, but 3 + -4 = -1 gives -1. Both
    // match halving a and b separately toward zero and then adding half of the summed remainders,
    // so a simple (a + b) / 2 would fail the fourth case.
    const std::vector<Case> cases = {
        {"example", 1000, 5000, 5100, 1300, 3900, 100, 200},
        {"odd round trip", 0, 0, 0, 201, -100, 101, 201},  // a = 0, b = -201
        {"a 3 b 3", 0, 3, 3, 0, 3, 0, 0},
        {"a 3 b -4", 0, 3, 3, 7, -1, 4, 7},
        {"largest instants", twoTo63 - 3, twoTo63 - 1, twoTo63 - 1, twoTo63 - 1, 1, 1, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto estimate =
            ClockOffsetEstimate::make(ClockDomain::mac, ClockDomain::iPad, c.t0, c.t1, c.t2, c.t3);
        ASSERT_TRUE(estimate) << estimate.error().describe();
        EXPECT_EQ(estimate->offsetNanoseconds(), c.offset);
        EXPECT_EQ(estimate->uncertaintyNanoseconds(), c.uncertainty);
        EXPECT_EQ(estimate->roundTrip(), MeasuredInterval::roundTrip(c.roundTrip));
        EXPECT_EQ(estimate->local(), ClockDomain::mac);
        EXPECT_EQ(estimate->remote(), ClockDomain::iPad);
    }
}

// The first two cases also contain instants that run backwards, which shows that equal clocks and
// then oversized instants are refused earlier. In the last case the responder holds the ping for
// 111 - 100 = 11 ns while the round trip lasted only 10, so the net time would be negative.
TEST(ClockOffsetEstimateTest, ChecksInOrder) {
    struct Case {
        const char* name;
        ClockDomain remote;
        std::uint64_t t0, t1, t2, t3;
        WireError error;
    };
    const std::vector<Case> cases = {
        {"same clock before backwards", ClockDomain::mac, 10, 5, 1, 0,
         WireError::inconsistent("a clock offset needs two different clocks")},
        {"instant too large before backwards", ClockDomain::iPad, 10, twoTo63, 1, 0,
         WireError::valueOutOfRange("instant")},
        {"pong before ping", ClockDomain::iPad, 10, 0, 0, 9,
         WireError::inconsistent("ping/pong instants run backwards")},
        {"pong sent before ping received", ClockDomain::iPad, 0, 5, 4, 10,
         WireError::inconsistent("ping/pong instants run backwards")},
        {"hold longer than round trip", ClockDomain::iPad, 0, 100, 111, 10,
         WireError::inconsistent("responder held the ping longer than the round trip")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClockOffsetEstimate::make(ClockDomain::mac, c.remote, c.t0, c.t1, c.t2, c.t3),
                  std::unexpected(c.error));
    }
}

TEST(TimestampTraceTest, MarkReplacesAndSameClockIntervals) {
    TimestampTrace trace;
    trace.mark(TimestampPoint::encodeStart, {100});
    trace.mark(TimestampPoint::encodeStart, {200});
    trace.mark(TimestampPoint::encodeEnd, {450});
    EXPECT_EQ(trace.instant(TimestampPoint::encodeStart), MonotonicInstant{200});
    // Three marks leave two entries, because the second encodeStart replaced the first.
    EXPECT_EQ(trace.instants().size(), 2u);
    EXPECT_EQ(trace.instant(TimestampPoint::present), std::nullopt);

    EXPECT_EQ(trace.interval(TimestampPoint::encodeStart, TimestampPoint::encodeEnd),
              MeasuredInterval::sameClock(250));
    // On one clock, an end before its start gives no interval and not a negative one. A point
    // measured against itself is valid and gives zero.
    EXPECT_EQ(trace.interval(TimestampPoint::encodeEnd, TimestampPoint::encodeStart), std::nullopt);
    EXPECT_EQ(trace.interval(TimestampPoint::encodeStart, TimestampPoint::videoSend), std::nullopt);
    EXPECT_EQ(trace.interval(TimestampPoint::encodeStart, TimestampPoint::encodeStart),
              MeasuredInterval::sameClock(0));
}

TEST(TimestampTraceTest, AcrossClocksMovesTheRemoteInstantOntoTheLocalClock) {
    TimestampTrace trace;
    trace.mark(TimestampPoint::inputSend, {5000});     // iPad clock
    trace.mark(TimestampPoint::inputReceive, {1200});  // Mac clock
    trace.mark(TimestampPoint::inputPost, {1300});
    // The iPad's clock runs 3,900 ns ahead of the Mac's; uncertainty 100.
    const auto macLocal =
        ClockOffsetEstimate::make(ClockDomain::mac, ClockDomain::iPad, 1000, 5000, 5100, 1300).value();
    // The same offset seen from the iPad.
    const auto iPadLocal =
        ClockOffsetEstimate::make(ClockDomain::iPad, ClockDomain::mac, 5000, 1200, 1300, 5300).value();
    // Here a = 1200 - 5000 = -3800 and b = 1300 - 5300 = -4000, so the offset is the opposite of
    // the Mac's view, with the same uncertainty of 100.
    ASSERT_EQ(iPadLocal.offsetNanoseconds(), -3900);

    // The plain interval refuses points on different clocks even when both are marked.
    EXPECT_EQ(trace.interval(TimestampPoint::inputSend, TimestampPoint::inputReceive), std::nullopt);
    // The offset is remote minus local, so it is subtracted from the remote instant: 5000 - 3900 =
    // 1100 on the Mac's clock, and 1200 - 1100 = 100.
    EXPECT_EQ(trace.intervalAcrossClocks(TimestampPoint::inputSend, TimestampPoint::inputReceive, macLocal),
              MeasuredInterval::crossClock(1200 - (5000 - 3900), 100));
    // Now the Mac is the remote side, so the receive instant moves: 1200 + 3900 = 5100 on the
    // iPad's clock. The interval must not depend on which side made the estimate.
    EXPECT_EQ(trace.intervalAcrossClocks(TimestampPoint::inputSend, TimestampPoint::inputReceive, iPadLocal),
              MeasuredInterval::crossClock((1200 + 3900) - 5000, 100));
    // Negative when the end lands before the start.
    EXPECT_EQ(trace.intervalAcrossClocks(TimestampPoint::inputReceive, TimestampPoint::inputSend, macLocal),
              MeasuredInterval::crossClock(-100, 100));
    // Same clock falls back to the plain interval.
    EXPECT_EQ(trace.intervalAcrossClocks(TimestampPoint::inputReceive, TimestampPoint::inputPost, macLocal),
              MeasuredInterval::sameClock(100));
    // A missing instant gives none.
    EXPECT_EQ(trace.intervalAcrossClocks(TimestampPoint::penCapture, TimestampPoint::inputReceive, macLocal),
              std::nullopt);
}

TEST(TimestampTraceTest, AcrossClocksRefusesInstantsBeyondSignedRangeAndOverflow) {
    // Offsets of +(2^63 - 1) and -(2^63 - 1), the extremes an estimate can hold.
    const auto ahead =
        ClockOffsetEstimate::make(ClockDomain::mac, ClockDomain::iPad, 0, twoTo63 - 1, twoTo63 - 1, 0)
            .value();
    const auto behind =
        ClockOffsetEstimate::make(ClockDomain::mac, ClockDomain::iPad, twoTo63 - 1, 0, 0, twoTo63 - 1)
            .value();
    // For this estimate a and b are both 2^63 - 1. Their sum does not fit in a signed 64-bit
    // integer, but the halved result does.
    ASSERT_EQ(ahead.offsetNanoseconds(), std::numeric_limits<std::int64_t>::max());
    ASSERT_EQ(behind.offsetNanoseconds(), -std::numeric_limits<std::int64_t>::max());
    struct Case {
        const char* name;
        const ClockOffsetEstimate* estimate;
        std::uint64_t send, receive;  // send is on the remote (iPad) clock
    };
    // The first two cases fail on an instant that is itself too large. In the third, subtracting
    // the negative offset gives 2^64 - 2. In the fourth, the send instant moves to -(2^63 - 1),
    // which still fits, but the difference from the receive instant is again 2^64 - 2.
    const std::vector<Case> cases = {
        {"remote instant at 2^63", &ahead, twoTo63, 0},
        {"local instant at 2^63", &ahead, 0, twoTo63},
        {"moving the remote instant overflows", &behind, twoTo63 - 1, 0},
        {"the difference overflows", &ahead, 0, twoTo63 - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TimestampTrace trace;
        trace.mark(TimestampPoint::inputSend, {c.send});
        trace.mark(TimestampPoint::inputReceive, {c.receive});
        EXPECT_EQ(
            trace.intervalAcrossClocks(TimestampPoint::inputSend, TimestampPoint::inputReceive, *c.estimate),
            std::nullopt);
    }
}

}  // namespace
}  // namespace tablet_protocol
