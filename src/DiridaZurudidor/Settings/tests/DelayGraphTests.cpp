/*
 * Builds short delay histories by hand and checks what the delay card writes and where the graph
 * puts its lines, in exact pixels. history() and at() make the input; readouts(), buckets() and
 * draw() are then run on it with a range and, for draw(), a width and height. The plot begins at
 * (24, 16), reaches the right edge and ends 4 above the bottom, so the sizes in these tests are
 * chosen to give round plot sizes. The tests share no state, and time is counted in the history's
 * own seconds, not read from a clock.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/DelayGraph.h"

namespace dirida_zurudidor::settings {
namespace {

using morvit_diagnostics::DelayPoint;

// Each point must be accepted by append(), so a refused one fails the calling test instead of
// quietly shortening its input. The callers list their seconds in rising order. EXPECT is needed
// here because gtest's ASSERT macros cannot be used in a function that returns a value.
DelayHistory history(std::initializer_list<DelayPoint> points) {
    DelayHistory h;
    for (const DelayPoint& point : points) {
        EXPECT_TRUE(h.append(point));
    }
    return h;
}

// The one delay fills both delay arguments of make(). A null delay makes a recorded second without
// a delay, which the graph treats as a gap; that is different from leaving the second out of the
// history.
DelayPoint at(std::uint32_t t, std::optional<DiagRoute> route, std::optional<double> ms,
              std::uint32_t lost = 0) {
    return DelayPoint::make(t, route, ms, ms, lost);
}

// With no points the three delays show a dash, while the lost count is a true 0. The scale is
// still drawn. At 424 x 112 the plot is 400 x 92, so the empty text sits at its centre, 200 across
// and 46 down from (24, 16).
TEST(DelayCard, EmptyHistory) {
    const auto readouts = DelayCard::readouts(DelayHistory{}, HistoryRange::oneMinute);
    EXPECT_EQ(readouts[0], (DelayCard::Readout{"Now", "—"}));
    EXPECT_EQ(readouts[1], (DelayCard::Readout{"Typical", "—"}));
    EXPECT_EQ(readouts[2], (DelayCard::Readout{"Worst", "—"}));
    EXPECT_EQ(readouts[3], (DelayCard::Readout{"Lost", "0"}));
    const DelayGraph graph = DelayGraph::draw(DelayHistory{}, HistoryRange::oneMinute, 424, 112);
    EXPECT_EQ(graph.scale.size(), 6u);
    EXPECT_TRUE(graph.strokes.empty());
    EXPECT_EQ(graph.dot, std::nullopt);
    ASSERT_TRUE(graph.emptyTextAt);
    EXPECT_EQ(*graph.emptyTextAt, (GraphPoint{24 + 200, 16 + 46}));
    // Only the routes this computer can draw: Linux has no direct peer-to-peer link.
    const auto legend = DelayCard::legend();
    ASSERT_EQ(legend.size(), 2U);
    EXPECT_EQ(legend[0].label, "USB");
    EXPECT_EQ(legend[1].label, "Wi-Fi");
    // The direct route keeps a style of its own although the legend leaves it out, since a history
    // may still hold it.
    EXPECT_EQ(RouteStyle::of(DiagRoute::direct), (RouteStyle{{91, 91, 98}, true}));
    EXPECT_EQ(RouteStyle::of(DiagRoute::usb), (RouteStyle{{243, 243, 245}, false}));
}

// Now is the newest second, 13.4, shown as 13. Typical is the middle value of 0.46, 4 and 13.4; a
// mean would be 5.95 and read 6 ms. Worst is the largest value, and Lost is the sum 1 + 2 + 0.
TEST(DelayCard, Readouts) {
    const DelayHistory h =
        history({at(1, DiagRoute::usb, 4.0, 1), at(2, DiagRoute::usb, 0.46, 2), at(3, DiagRoute::usb, 13.4)});
    const auto readouts = DelayCard::readouts(h, HistoryRange::oneMinute);
    EXPECT_EQ(readouts[0].value, "13 ms");
    EXPECT_EQ(readouts[1].value, "4 ms");
    EXPECT_EQ(readouts[2].value, "13 ms");
    EXPECT_EQ(readouts[3].value, "3");
}

TEST(DelayGraph, ScaleAndGeometry) {
    // 124 x 120: plot 100 x 100 from (24, 16).
    const DelayHistory h =
        history({at(100, DiagRoute::usb, 0), at(130, DiagRoute::usb, 80), at(159, DiagRoute::usb, 25)});
    const DelayGraph graph = DelayGraph::draw(h, HistoryRange::oneMinute, 124, 120);
    ASSERT_EQ(graph.scale.size(), 6u);
    // Six lines stand for 0 to 50 ms in steps of 10. With 100 pixels for 50 ms, each step is 20
    // pixels, so the 10 ms line is at 116 - 20 = 96.
    EXPECT_EQ(graph.scale[0], (DelayGraph::ScaleLine{0, 116, 0.12}));
    EXPECT_EQ(graph.scale[5], (DelayGraph::ScaleLine{50, 16, 0.06}));
    EXPECT_DOUBLE_EQ(graph.scale[1].y, 96);
    // Seconds missing from the history do not break a line: these three are about 30 seconds apart
    // and still make one stroke. Only a second recorded without a delay does.
    ASSERT_EQ(graph.strokes.size(), 1u);
    const auto& points = graph.strokes[0].points;
    ASSERT_EQ(points.size(), 3u);
    // The newest second on the right edge; 0 ms on the bottom, 80 ms on the 50 ms line.
    EXPECT_DOUBLE_EQ(points[2].x, 124);
    // 25 ms is half of the scale: 116 - 25 * 2 = 66. The 80 ms point would land at -44 and is held
    // at the top line, 16, instead.
    EXPECT_DOUBLE_EQ(points[2].y, 66);
    // One minute is 60 seconds but 59 steps, so second 100, which is 59 before the newest at 159,
    // lies exactly on the left edge.
    EXPECT_DOUBLE_EQ(points[0].x, 24);
    EXPECT_DOUBLE_EQ(points[0].y, 116);
    EXPECT_DOUBLE_EQ(points[1].y, 16);
    EXPECT_EQ(graph.emptyTextAt, std::nullopt);
}

TEST(DelayGraph, ShortHistoryBeginsPartWay) {
    const DelayHistory h = history({at(0, DiagRoute::usb, 5), at(9, DiagRoute::usb, 5)});
    const DelayGraph graph = DelayGraph::draw(h, HistoryRange::oneMinute, 83, 112);
    ASSERT_EQ(graph.strokes.size(), 1u);
    EXPECT_DOUBLE_EQ(graph.strokes[0].points.back().x, 83);
    // The plot is 59 wide, one pixel a second. The window ends at second 9 and so begins at -50,
    // which puts second 0 at 24 + 50 = 74. The start has to be worked out with a sign: the seconds
    // are unsigned, and 9 - 59 would wrap round.
    EXPECT_DOUBLE_EQ(graph.strokes[0].points.front().x, 24 + 59.0 * (0 - (9.0 - 59)) / 59);
}

TEST(DelayGraph, TenMinuteBuckets) {
    // Seconds 3, 4 and 5 share one bucket of three seconds.
    const DelayHistory h = history({at(3, DiagRoute::usb, 4), at(4, DiagRoute::usb, 9),
                                    at(5, DiagRoute::wifi, 6), at(6, std::nullopt, std::nullopt)});
    const auto buckets = DelayGraph::buckets(h, HistoryRange::tenMinutes);
    ASSERT_EQ(buckets.size(), 2u);
    // A bucket takes the last second and the last route in it, but the greatest delay, so the 9 ms
    // of second 4 stays visible beside the 6 ms of second 5. Buckets are aligned to multiples of
    // three, which is why second 6 opens the next one.
    EXPECT_EQ(buckets[0], (DelayGraph::Bucket{5, DiagRoute::wifi, 9.0}));
    EXPECT_EQ(buckets[1], (DelayGraph::Bucket{6, std::nullopt, std::nullopt}));
    // The one-minute range does not merge: each recorded second stays a bucket of its own, gaps
    // included.
    EXPECT_EQ(DelayGraph::buckets(h, HistoryRange::oneMinute).size(), 4u);
}

// A line needs two neighbouring points with a delay. A gap ends the stroke, a change of route ends
// it and starts the next, and a point left alone is drawn only if it is the newest.
TEST(DelayGraph, GapsRouteChangesAndDots) {
    const DelayHistory h = history({
        at(1, DiagRoute::usb, 5), at(2, DiagRoute::usb, 6),    // a usb run
        at(3, DiagRoute::wifi, 7), at(4, DiagRoute::wifi, 8),  // joined in the usb colour, then wifi
        at(5, std::nullopt, std::nullopt),                     // a gap
        at(6, DiagRoute::wifi, 9),                             // a lone second: invisible
        at(7, DiagRoute::wifi, std::nullopt),                  // a gap
        at(8, DiagRoute::direct, 3),                           // the lone newest second: a dot
    });
    const DelayGraph graph = DelayGraph::draw(h, HistoryRange::oneMinute, 83, 112);
    ASSERT_EQ(graph.strokes.size(), 2u);
    EXPECT_EQ(graph.strokes[0].route, DiagRoute::usb);
    EXPECT_EQ(graph.strokes[0].points.size(), 3u) << "the segment across the change takes the earlier route";
    EXPECT_EQ(graph.strokes[1].route, DiagRoute::wifi);
    EXPECT_EQ(graph.strokes[1].points.size(), 2u);
    // Both strokes hold the point of second 3, so the line runs on unbroken where its colour
    // changes.
    EXPECT_EQ(graph.strokes[1].points.front(), graph.strokes[0].points.back());
    ASSERT_TRUE(graph.dot);
    EXPECT_EQ(graph.dot->route, DiagRoute::direct);
    // The first route is no change; the two changes are marked at their first second.
    ASSERT_EQ(graph.marks.size(), 2u);
    // A change is counted from the last known route, not from the gap: second 6 is wifi again
    // after second 4 and gets no mark. The marks are at seconds 3 and 8, which here are x 78 and
    // 83.
    EXPECT_EQ(graph.marks[0].text, "Cable out");
    EXPECT_DOUBLE_EQ(graph.marks[0].x, graph.strokes[1].points.front().x);
    EXPECT_EQ(graph.marks[1].text, "Direct");
    EXPECT_DOUBLE_EQ(graph.marks[1].x, graph.dot->centre.x);
    // The spoken value is the texts of the marks in time order, joined by commas, and empty when
    // no route changed.
    EXPECT_EQ(DelayGraph::accessibilityValue(h, HistoryRange::oneMinute), "Cable out, Direct");
    EXPECT_EQ(DelayGraph::accessibilityValue(DelayHistory{}, HistoryRange::oneMinute), "");
    EXPECT_EQ(DelayGraph::accessibilityLabel(HistoryRange::oneMinute), "Delay over the last minute");
    EXPECT_EQ(DelayGraph::accessibilityLabel(HistoryRange::tenMinutes), "Delay over the last 10 minutes");
}

// The newest bucket is the gap, so the lone second before it gets neither a stroke nor a dot. The
// empty text depends on whether a delay was recorded, not on whether something could be drawn.
TEST(DelayGraph, TrailingGapLeavesNothingOpen) {
    const DelayHistory h = history({at(1, DiagRoute::usb, 5), at(2, std::nullopt, std::nullopt)});
    const DelayGraph graph = DelayGraph::draw(h, HistoryRange::oneMinute, 200, 112);
    EXPECT_TRUE(graph.strokes.empty());
    EXPECT_EQ(graph.dot, std::nullopt);
    EXPECT_EQ(graph.emptyTextAt, std::nullopt) << "a bucket had a delay";
}

TEST(DelayGraph, TenMinuteGeometry) {
    // 699 x 112: a plot 675 wide; ten minutes span 599 seconds.
    const DelayHistory h = history({at(1, DiagRoute::wifi, 5), at(600, DiagRoute::wifi, 5)});
    // Each bucket is placed by its last recorded second. The first covers seconds 0 to 2 but
    // stands at 1, which is 599 before second 600 and so on the left edge; placed by its start it
    // would fall outside the plot.
    const DelayGraph graph = DelayGraph::draw(h, HistoryRange::tenMinutes, 699, 112);
    ASSERT_EQ(graph.strokes.size(), 1u);
    ASSERT_EQ(graph.strokes[0].points.size(), 2u);
    EXPECT_DOUBLE_EQ(graph.strokes[0].points[0].x, 24);
    EXPECT_DOUBLE_EQ(graph.strokes[0].points[1].x, 699);
    EXPECT_EQ(RouteStyle::of(DiagRoute::wifi), (RouteStyle{{142, 142, 150}, false}));
}

}  // namespace
}  // namespace dirida_zurudidor::settings
