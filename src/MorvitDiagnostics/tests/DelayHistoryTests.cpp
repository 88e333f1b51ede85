/*
 * Checks a history that holds one delay point per second, from the cleaning of a single point to
 * the windows and readouts made from many. Points go in by rising second through append, or join
 * the newest second through merge. Both paths compare the route with the last known one, not with
 * the point just before, and leave a mark when it differs. Points and marks are bounded lists, so
 * several tests work out which second is the oldest one left. Histories compare by value, which
 * lets a test show that a refused point left no trace.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "MorvitDiagnostics/DelayHistory.h"

namespace morvit_diagnostics {
namespace {

// Leaves the worst delay empty, so a given delayMs also becomes the worst of the point.
DelayPoint point(std::uint32_t t, std::optional<DiagRoute> route = DiagRoute::usb,
                 std::optional<double> delayMs = std::nullopt, std::uint32_t lost = 0) {
    return DelayPoint::make(t, route, delayMs, std::nullopt, lost);
}

TEST(DelayPoint, CleansItsDelaysAndRaisesTheWorst) {
    // The delay 3.26 is rounded to 3.3 first, and the worst of 1.0 is then raised to it, since a
    // worst below its own delay would contradict it.
    EXPECT_EQ(DelayPoint::make(1, DiagRoute::usb, 3.26, 1.0, 0), (DelayPoint{1, DiagRoute::usb, 3.3, 3.3, 0}));
    EXPECT_EQ(DelayPoint::make(1, std::nullopt, 2.0, std::nullopt, 0), (DelayPoint{1, std::nullopt, 2.0, 2.0, 0}));
    // A negative delay is dropped rather than set to zero, and the worst then stands alone: 4.44
    // becomes 4.4.
    EXPECT_EQ(DelayPoint::make(1, std::nullopt, -1.0, 4.44, 0), (DelayPoint{1, std::nullopt, std::nullopt, 4.4, 0}));
    // 2e7 is held at the ceiling of 1e6. The NaN worst counts as absent and so takes the value of
    // the delay.
    EXPECT_EQ(DelayPoint::make(1, std::nullopt, 2e7, std::nan(""), 0),
              (DelayPoint{1, std::nullopt, 1e6, 1e6, 0}));
}

TEST(DelayHistory, RefusesPointsNotLaterThanTheNewestAndKeepsSixHundred) {
    DelayHistory history;
    ASSERT_TRUE(history.append(point(5)));
    ASSERT_TRUE(history.append(point(7, DiagRoute::wifi)));
    // The copy shows that a refusal changes neither the points nor the last route, although the
    // refused points carry a new one.
    const DelayHistory before = history;
    EXPECT_FALSE(history.append(point(5, DiagRoute::direct)));
    EXPECT_FALSE(history.append(point(7, DiagRoute::direct)));
    EXPECT_EQ(history, before);

    DelayHistory full;
    // One point more than the limit of 600: second 1 falls out and 2 becomes the oldest.
    for (std::uint32_t t = 1; t <= 601; ++t) {
        ASSERT_TRUE(full.append(point(t)));
    }
    ASSERT_EQ(full.points().size(), DelayHistory::maxPoints);
    EXPECT_EQ(full.points().front().t, 2u);
    EXPECT_EQ(full.lastSecond(), 601u);
    EXPECT_EQ(DelayHistory().lastSecond(), std::nullopt);
}

TEST(DelayHistory, RouteMarksAndTheirTexts) {
    using enum DiagRoute;
    const struct {
        std::vector<std::optional<DiagRoute>> routes;
        std::vector<RouteMark> marks;
        std::vector<std::string_view> texts;
    } cases[] = {
        {{usb, wifi}, {{2, usb, wifi}}, {"Cable out"}},
        {{wifi, usb}, {{2, wifi, usb}}, {"Cable in"}},
        {{wifi, direct}, {{2, wifi, direct}}, {"Direct"}},
        {{direct, wifi}, {{2, direct, wifi}}, {"Wi-Fi"}},
        // A second without a link does not end the route before it.
        {{usb, std::nullopt, std::nullopt, usb}, {}, {}},
        {{usb, std::nullopt, wifi}, {{3, usb, wifi}}, {"Cable out"}},
        {{std::nullopt, usb}, {}, {}},
    };
    for (const auto& c : cases) {
        DelayHistory history;
        std::uint32_t t = 0;
        // Seconds start at 1, so a change at the second route of a case is marked at 2, and the
        // one after a gap at 3.
        for (const auto& route : c.routes) {
            ASSERT_TRUE(history.append(point(++t, route)));
        }
        EXPECT_EQ(history.marks(), c.marks);
        std::vector<std::string_view> texts;
        for (const auto& mark : history.marks()) {
            texts.push_back(mark.text());
        }
        EXPECT_EQ(texts, c.texts);
        // The newest point may have no route, and the history then still knows an earlier one.
        // This shortcut through the first route holds for these cases because none of them ends
        // without a route.
        EXPECT_EQ(history.lastRoute(), c.routes.back() ? c.routes.back() : c.routes.front());
    }
    // Without an earlier route the text follows the new route alone.
    EXPECT_EQ((RouteMark{0, std::nullopt, DiagRoute::wifi}.text()), "Wi-Fi");
    EXPECT_EQ((RouteMark{0, std::nullopt, DiagRoute::usb}.text()), "Cable in");
}

TEST(DelayHistory, MarksGoWithTheirPointsAndStopAtSixtyFour) {
    DelayHistory history;
    // A mark every second for 100 seconds, then 600 more points on one route.
    for (std::uint32_t t = 1; t <= 100; ++t) {
        // The first point has nothing to differ from, so the marks run from 2 to 100, which is 99.
        // Keeping the newest 64 makes 100 - 63 = 37 the oldest.
        ASSERT_TRUE(history.append(point(t, t % 2 == 0 ? DiagRoute::wifi : DiagRoute::direct)));
        EXPECT_LE(history.marks().size(), DelayHistory::maxMarks);
    }
    ASSERT_EQ(history.marks().size(), 64u);
    EXPECT_EQ(history.marks().front().t, 37u);
    EXPECT_EQ(history.marks().back().t, 100u);
    // Second 100 was even and so already on wifi; these points add no mark, and the list can
    // shrink only through points that leave.
    for (std::uint32_t t = 101; t <= 640; ++t) {
        ASSERT_TRUE(history.append(point(t, DiagRoute::wifi)));
    }
    // The oldest point is now 41: marks before it are gone.
    ASSERT_EQ(history.points().front().t, 41u);
    EXPECT_EQ(history.marks().front().t, 41u);
    // Seconds 41 to 100 each still have their mark, which gives 60.
    EXPECT_EQ(history.marks().size(), 60u);
}

TEST(DelayHistory, MergingIntoTheNewestPoint) {
    DelayHistory history;
    // An empty history has no newest point to merge into, and merge does not fall back to
    // appending.
    EXPECT_FALSE(history.merge(point(1)));
    ASSERT_TRUE(history.append(DelayPoint::make(4, DiagRoute::usb, 3.2, 5.0, 5)));
    EXPECT_FALSE(history.merge(point(3)));

    // No delay keeps the stored one; lost sums, held at 32 bits.
    ASSERT_TRUE(history.merge(DelayPoint::make(4, DiagRoute::usb, std::nullopt, std::nullopt,
                                               std::numeric_limits<std::uint32_t>::max())));
    // The stored 5 plus the 32-bit maximum would wrap to 4; the sum stays at the maximum instead.
    EXPECT_EQ(history.points().back(),
              (DelayPoint{4, DiagRoute::usb, 3.2, 5.0, std::numeric_limits<std::uint32_t>::max()}));

    // A new delay replaces the stored one; the worst is the larger, raised to the delay.
    ASSERT_TRUE(history.merge(DelayPoint::make(4, DiagRoute::usb, 6.0, std::nullopt, 0)));
    EXPECT_EQ(history.points().back().delayMs, 6.0);
    EXPECT_EQ(history.points().back().worstMs, 6.0);
    ASSERT_TRUE(history.merge(DelayPoint::make(4, DiagRoute::usb, 1.0, 2.0, 0)));
    EXPECT_EQ(history.points().back().delayMs, 1.0);
    EXPECT_EQ(history.points().back().worstMs, 6.0);

    // A point without a route clears the stored route but not the last route.
    ASSERT_TRUE(history.merge(point(4, std::nullopt)));
    EXPECT_EQ(history.points().back().route, std::nullopt);
    EXPECT_EQ(history.lastRoute(), DiagRoute::usb);
    // A route change noted by a merge marks the point.
    ASSERT_TRUE(history.merge(point(4, DiagRoute::wifi)));
    EXPECT_EQ(history.marks(), (std::vector<RouteMark>{{4, DiagRoute::usb, DiagRoute::wifi}}));
    EXPECT_EQ(history.points().size(), 1u);
}

TEST(DelayHistory, WindowsAndReadouts) {
    // Returns the oldest second inside the window when one point exists for every second from 0 to
    // last.
    const auto windowStart = [](std::uint32_t last, HistoryRange range) {
        DelayHistory history;
        for (std::uint32_t t = 0; t <= last; ++t) {
            history.append(point(t));
        }
        return history.window(range).points.front().t;
    };
    EXPECT_EQ(windowStart(30, HistoryRange::oneMinute), 0u);
    EXPECT_EQ(windowStart(59, HistoryRange::oneMinute), 0u);
    // A window includes its newest second, so one minute ending at 100 starts at 100 - 59 = 41.
    EXPECT_EQ(windowStart(100, HistoryRange::oneMinute), 41u);
    EXPECT_EQ(windowStart(700, HistoryRange::tenMinutes), 101u);
    EXPECT_TRUE(DelayHistory().window(HistoryRange::tenMinutes).points.empty());

    EXPECT_EQ(DelayReadouts::make(DelayHistory(), HistoryRange::oneMinute), DelayReadouts{});

    DelayHistory history;
    history.append(DelayPoint::make(10, DiagRoute::usb, 50.0, 80.0, 7));
    history.append(DelayPoint::make(100, DiagRoute::usb, 1.0, 1.5, 1));
    history.append(DelayPoint::make(101, DiagRoute::wifi, 9.0, 12.0, 2));
    history.append(DelayPoint::make(102, DiagRoute::wifi, 2.0, std::nullopt, 0));
    history.append(DelayPoint::make(103, DiagRoute::wifi, std::nullopt, std::nullopt, 3));
    const auto minute = DelayReadouts::make(history, HistoryRange::oneMinute);
    // The window starts at 103 - 59 = 44 and leaves out second 10. The current delay is empty
    // because the newest point has none. The middle of 1, 2 and 9 is 2, the worst is 12, and the
    // lost samples are 1 + 2 + 0 + 3 = 6.
    EXPECT_EQ(minute, (DelayReadouts{std::nullopt, 2.0, 12.0, 6}));
    EXPECT_EQ(history.window(HistoryRange::oneMinute).marks.size(), 1u);
    const auto tenMinutes = DelayReadouts::make(history, HistoryRange::tenMinutes);
    // Second 10 now counts: of 1, 2, 9 and 50 the lower middle is 2, the worst becomes 80, and 7
    // more lost samples make 13.
    EXPECT_EQ(tenMinutes, (DelayReadouts{std::nullopt, 2.0, 80.0, 13}));
    EXPECT_EQ(title(HistoryRange::oneMinute), "1 min");
    EXPECT_EQ(title(HistoryRange::tenMinutes), "10 min");
    EXPECT_EQ(base::fromRaw<HistoryRange>(600), HistoryRange::tenMinutes);
    EXPECT_EQ(base::fromRaw<HistoryRange>(61), std::nullopt);

    history.append(DelayPoint::make(104, DiagRoute::wifi, 4.25, std::nullopt, 0));
    // The tie at 4.25 rounds away from zero, to 4.3.
    EXPECT_EQ(DelayReadouts::make(history, HistoryRange::oneMinute).nowMs, 4.3);
}

}  // namespace
}  // namespace morvit_diagnostics
