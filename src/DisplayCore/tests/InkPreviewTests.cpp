#include <gtest/gtest.h>

#include <cmath>

#include "DisplayCore/InkPreview.h"

namespace display_core {
namespace ink_preview_tests {
namespace {

using namespace base::literals;

constexpr std::uint64_t ms = 1'000'000;

// The instant this many nanoseconds after the clock's zero.
constexpr base::Instant at(std::uint64_t nanoseconds) {
    return base::Instant::fromNanoseconds(nanoseconds);
}

InkPreviewTrail trail(std::int64_t capacity = 16) {
    return InkPreviewTrail(capacity, InkPreviewPolicy::shortMarginNanos, InkPreviewPolicy::fadeNanos,
                           InkPreviewPolicy::stallTimeoutNanos);
}

TEST(InkPreviewPolicy, MarginsAndWidths) {
    EXPECT_EQ(InkPreviewPolicy::marginNanos(true), 50_ms);
    EXPECT_EQ(InkPreviewPolicy::marginNanos(false), 100_ms);
    EXPECT_EQ(InkPreviewPolicy::width(0), 2.0);
    EXPECT_EQ(InkPreviewPolicy::width(0.5), 2.5);
    EXPECT_EQ(InkPreviewPolicy::width(7), 3.0);
    EXPECT_EQ(InkPreviewPolicy::width(-1), 2.0);
}

TEST(InkPreviewTrail, RingDropsTheOldestAndKeepsTheAnchor) {
    InkPreviewTrail small = trail(1);
    EXPECT_EQ(small.capacity(), 2);
    EXPECT_TRUE(small.append(at(1), 10, 10, 0));
    EXPECT_TRUE(small.append(at(2), 20, 10, 0.5));
    EXPECT_TRUE(small.append(at(3), 30, 10, 7));
    EXPECT_EQ(small.count(), 2);
    EXPECT_EQ(small.point(0).sampleNanos, at(2));
    EXPECT_EQ(small.tailAnchor(), (std::pair{10.0, 10.0}));
    EXPECT_EQ(small.point(0).width, 2.5);
    EXPECT_EQ(small.point(1).width, 3.0);
    EXPECT_FALSE(small.append(at(4), NAN, 0, 0));
    EXPECT_FALSE(small.append(at(4), 0, 0, INFINITY));
    EXPECT_EQ(small.count(), 2);
    // The first segment drawn starts at the anchor: from (10, 10) to (20, 10), 2.5 wide.
    std::array<InkVertex, 12> buffer{};
    ASSERT_EQ(small.vertices(buffer, at(0), 100, 100), 12u);
    // A = S - h*u + h*n with u = (1, 0), n = (0, 1), h = 1.25: (8.75, 11.25) -> (-0.825, 0.775).
    EXPECT_FLOAT_EQ(buffer[0].x, -0.825f);
    EXPECT_FLOAT_EQ(buffer[0].y, 0.775f);
    EXPECT_FLOAT_EQ(buffer[0].alpha, 1.0f);
    EXPECT_EQ(buffer[0].padding, 0.0f);
    // D = P + h*u - h*n: (21.25, 8.75) -> (-0.575, 0.825).
    EXPECT_FLOAT_EQ(buffer[5].x, -0.575f);
    EXPECT_FLOAT_EQ(buffer[5].y, 0.825f);
    EXPECT_EQ(buffer[2], buffer[3]);
    EXPECT_EQ(buffer[1], buffer[4]);

    // When the new oldest point starts its own stroke, nothing reaches back to the dropped one.
    InkPreviewTrail split = trail(2);
    split.append(at(1), 10, 10, 0);
    split.endStroke();
    split.append(at(2), 50, 50, 0);
    split.append(at(3), 60, 50, 0);
    EXPECT_TRUE(split.point(0).startsStroke);
    EXPECT_FALSE(split.tailAnchor());
}

TEST(InkPreviewTrail, NewStrokesAreDotsNotJoined) {
    InkPreviewTrail ink = trail();
    ink.append(at(1), 10, 10, 0);
    ink.endStroke();
    ink.append(at(2), 50, 50, 0);
    EXPECT_TRUE(ink.point(1).startsStroke);
    std::array<InkVertex, 12> buffer{};
    ASSERT_EQ(ink.vertices(buffer, at(0), 100, 100), 12u);
    // A square dot of width 2 around (50, 50): A = (49, 51).
    EXPECT_FLOAT_EQ(buffer[6].x, -0.02f);
    EXPECT_FLOAT_EQ(buffer[6].y, -0.02f);
    // 11 free vertices take one point only; a bad view size takes none.
    std::array<InkVertex, 11> short11{};
    EXPECT_EQ(ink.vertices(short11, at(0), 100, 100), 6u);
    EXPECT_EQ(ink.vertices(buffer, at(0), 0, 100), 0u);
    EXPECT_EQ(ink.vertices(buffer, at(0), 100, NAN), 0u);
    ink.clear();
    EXPECT_TRUE(ink.isEmpty());
    EXPECT_EQ(ink.vertices(buffer, at(0), 100, 100), 0u);
}

TEST(InkPreviewTrail, HandOverFadesCoveredPointsInOrder) {
    InkPreviewTrail ink = trail();
    ink.append(at(0), 0, 0, 0);
    ink.append(at(100 * ms), 1, 0, 0);
    ink.append(at(10 * ms), 2, 0, 0);  // covered, but behind one that is not
    // Evidence at 120 ms covers samples up to (120 - 50) ms.
    EXPECT_EQ(ink.handOver(at(120 * ms), at(200 * ms)), 1);
    EXPECT_EQ(ink.point(0).fadeStart, at(200 * ms));
    EXPECT_FALSE(ink.point(2).fadeStart);
    // Already fading points are passed over.
    EXPECT_EQ(ink.handOver(at(500 * ms), at(210 * ms)), 2);
    // A point fading for 40 of 80 ms has alpha 0.5 and is drawn; at 80 ms it is not and tick drops it.
    EXPECT_DOUBLE_EQ(ink.alpha(ink.point(0), at(240 * ms)), 0.5);
    std::array<InkVertex, 18> buffer{};
    EXPECT_EQ(ink.vertices(buffer, at(280 * ms), 100, 100), 12u);
    ink.tick(at(280 * ms));
    EXPECT_EQ(ink.count(), 2);
    ink.tick(at(290 * ms));
    EXPECT_TRUE(ink.isEmpty());
    // A sample whose time plus the margin equals the evidence is not covered yet.
    InkPreviewTrail exact = trail();
    exact.append(at(70 * ms), 0, 0, 0);
    EXPECT_EQ(exact.handOver(at(120 * ms), at(200 * ms)), 0);
    EXPECT_EQ(exact.handOver(at(120 * ms + 1), at(200 * ms)), 1);
    // Overflowing sample + margin stops the hand-over.
    InkPreviewTrail late = trail();
    late.append(at(UINT64_MAX - 1), 0, 0, 0);
    EXPECT_EQ(late.handOver(at(UINT64_MAX), at(0)), 0);
}

TEST(InkPreviewTrail, StalledPointsFadeAfterTheTimeout) {
    InkPreviewTrail ink = trail();
    ink.append(at(1 * ms), 0, 0, 0);
    ink.append(at(2 * ms), 1, 0, 0);
    ink.tick(at(600 * ms));  // the first is 599 ms old
    EXPECT_FALSE(ink.point(0).fadeStart);
    ink.tick(at(601 * ms));
    EXPECT_EQ(ink.point(0).fadeStart, at(601 * ms));
    EXPECT_FALSE(ink.point(1).fadeStart);
    ink.tick(at(700 * ms));  // the first has faded and goes; the second fades from now
    EXPECT_EQ(ink.count(), 1);
    EXPECT_EQ(ink.point(0).fadeStart, at(700 * ms));
    EXPECT_EQ(ink.tailAnchor(), (std::pair{0.0, 0.0}));  // the held point continues the dropped one
    ink.tick(at(780 * ms));
    EXPECT_TRUE(ink.isEmpty());
    ink.append(at(800 * ms), 0, 0, 0);
    EXPECT_TRUE(ink.point(0).startsStroke);  // an emptying tick closes the stroke
}

TEST(InkPreviewTrail, AlphaWithoutFadeTime) {
    InkPreviewTrail instant(4, 0_ns, 0_ns, 0_ns);
    InkPreviewTrail::Point point;
    point.fadeStart = at(100);
    EXPECT_EQ(instant.alpha(point, at(99)), 1.0);
    EXPECT_EQ(instant.alpha(point, at(100)), 0.0);
    InkPreviewTrail ink = trail();
    EXPECT_EQ(ink.alpha(point, at(50)), 1.0);  // a time before the fade began
    point.fadeStart.reset();
    EXPECT_EQ(ink.alpha(point, at(1'000'000'000)), 1.0);
}

TEST(InkFrameEvidence, FromTheClockOrAnAssumedAge) {
    // Estimate: the Mac's clock 1 s ahead with the given uncertainty.
    const auto estimate = [](std::uint64_t uncertainty) {
        const std::uint64_t base = 10'000'000'000;
        return *tablet_protocol::ClockOffsetEstimate::make(
            tablet_protocol::ClockDomain::iPad, tablet_protocol::ClockDomain::mac, base,
            base + 1'000'000'000 + uncertainty, base + 1'000'000'000 + uncertainty, base + 2 * uncertainty);
    };
    EXPECT_EQ(InkFrameEvidence::fromEstimate(5'000'000'000, std::nullopt, estimate(0)), std::nullopt);
    // Capture at Mac 5 s = local 4 s, less 10 ms uncertainty; bound later.
    EXPECT_EQ(InkFrameEvidence::fromEstimate(5'000'000'000, at(9'000'000'000), estimate(10 * ms)),
              (InkFrameEvidence{at(3'990'000'000)}));
    EXPECT_EQ(InkFrameEvidence::fromEstimate(5'000'000'000, at(3'000'000'000), estimate(10 * ms)),
              (InkFrameEvidence{at(3'000'000'000)}));
    EXPECT_EQ(InkFrameEvidence::fromEstimate(5'000'000'000, at(UINT64_MAX), estimate(10 * ms)),
              (InkFrameEvidence{at(3'990'000'000)}));
    EXPECT_EQ(InkFrameEvidence::fromEstimate(500'000'000, at(9'000'000'000), estimate(0)),
              (InkFrameEvidence{at(0)}));
    // Without an estimate, or a negative or missing capture time: 150 ms before the bound, not below 0.
    EXPECT_EQ(InkFrameEvidence::fromEstimate(5'000'000'000, at(1'000'000'000), std::nullopt),
              (InkFrameEvidence{at(850'000'000)}));
    EXPECT_EQ(InkFrameEvidence::fromEstimate(-1, at(1'000'000'000), estimate(0)),
              (InkFrameEvidence{at(850'000'000)}));
    EXPECT_EQ(InkFrameEvidence::fromEstimate(std::nullopt, at(100 * ms), estimate(0)),
              (InkFrameEvidence{at(0)}));

    // From a clock: only an estimate within 50 ms counts.
    ClockSync clock(2_ms);
    EXPECT_EQ(InkFrameEvidence::fromClock(5'000'000'000, at(9'000'000'000), &clock),
              (InkFrameEvidence{at(8'850'000'000)}));
    const std::uint64_t base = 10'000'000'000;
    clock.addSample(ClockPong{1, base, base + 1'000'000'000 + 60 * ms, base + 1'000'000'000 + 60 * ms},
                    at(base + 120 * ms));
    EXPECT_EQ(InkFrameEvidence::fromClock(5'000'000'000, at(9'000'000'000), &clock),
              (InkFrameEvidence{at(8'850'000'000)}));
    clock.addSample(ClockPong{2, base, base + 1'000'000'000 + 40 * ms, base + 1'000'000'000 + 40 * ms},
                    at(base + 80 * ms));
    EXPECT_EQ(InkFrameEvidence::fromClock(5'000'000'000, at(9'000'000'000), &clock),
              (InkFrameEvidence{at(3'960'000'000)}));
    // An uncertainty of exactly 50 ms still counts.
    ClockSync edge(2_ms);
    edge.addSample(ClockPong{3, base, base + 1'000'000'000 + 50 * ms, base + 1'000'000'000 + 50 * ms},
                   at(base + 100 * ms));
    EXPECT_EQ(InkFrameEvidence::fromClock(5'000'000'000, at(9'000'000'000), &edge),
              (InkFrameEvidence{at(3'950'000'000)}));
    EXPECT_EQ(InkFrameEvidence::fromClock(5'000'000'000, at(9'000'000'000), nullptr),
              (InkFrameEvidence{at(8'850'000'000)}));
}

TEST(InkHandoverSignal, OnlyMovesForward) {
    InkHandoverSignal signal;
    EXPECT_EQ(signal.latest(), std::nullopt);
    signal.note(at(50));
    signal.note(at(20));
    EXPECT_EQ(signal.latest(), at(50));
}

TEST(InkPresentPacing, TokensFlushesAndOwedPresents) {
    InkPresentPacing pacing;
    EXPECT_TRUE(pacing.mayPresent());
    EXPECT_TRUE(pacing.didPresent(true, false));
    EXPECT_TRUE(pacing.mayPresent());
    pacing.didPresent(true, false);
    EXPECT_FALSE(pacing.mayPresent());  // both tokens spent
    EXPECT_TRUE(pacing.owed());
    EXPECT_TRUE(pacing.refreshAndCheck(false));  // owed is made up
    pacing.clearOwed();
    EXPECT_TRUE(pacing.mayPresent());
    pacing.didPresent(true, true);
    EXPECT_FALSE(pacing.mayPresent());  // flushed this refresh
    pacing.clearOwed();
    EXPECT_FALSE(pacing.refreshAndCheck(true));  // flushed in the previous refresh, nothing owed
    EXPECT_TRUE(pacing.refreshAndCheck(true));
    EXPECT_FALSE(pacing.didPresent(false, false));
    EXPECT_TRUE(pacing.owed());
    pacing.refresh();
    pacing.refresh();
    EXPECT_EQ(pacing.tokens(), InkPresentPacing::maxTokens);
}

}  // namespace
}  // namespace ink_preview_tests
}  // namespace display_core
