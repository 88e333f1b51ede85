#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <string>

#include "DiridaZurudidor/Panel/ArrowOutline.h"
#include "DiridaZurudidor/Panel/PanelWindow.h"

namespace dirida_zurudidor::panel {
namespace panel_window_tests {
namespace {

base::Instant at(double seconds) { return base::Instant() + base::Duration::fromSeconds(seconds); }

TEST(PanelToggle, ClickOpensClickClosesAndTheReopenGuardHolds) {
    using Click = PanelToggle::Click;
    PanelToggle toggle;
    ASSERT_EQ(toggle.toggle(at(1), false), Click::opened);
    ASSERT_TRUE(toggle.show());
    EXPECT_FALSE(toggle.show()) << "already shown";
    EXPECT_EQ(toggle.toggle(at(2), true), Click::closed);
    EXPECT_FALSE(toggle.shown);

    struct Case {
        double after;
        Click click;
    };
    for (const Case c : {Case{0.1, Click::ignored}, Case{0.25, Click::ignored}, Case{0.2501, Click::opened}}) {
        PanelToggle copy = toggle;
        EXPECT_EQ(copy.toggle(at(2 + c.after), false), c.click) << c.after;
    }
}

TEST(PanelToggle, TheClickThatClosedThePanelDoesNotReopenIt) {
    // The outside-click monitor or the loss of focus closes first; the item's action follows.
    PanelToggle toggle;
    toggle.toggle(at(5), false);
    toggle.show();
    EXPECT_TRUE(toggle.close(at(6)));
    EXPECT_FALSE(toggle.close(at(6))) << "a second close does nothing";
    EXPECT_EQ(toggle.toggle(at(6.01), false), PanelToggle::Click::ignored);
    EXPECT_FALSE(toggle.shown);
}

TEST(PanelToggle, APanelHiddenBehindOurBackIsClosedThenOpened) {
    PanelToggle toggle;
    toggle.toggle(at(1), false);
    toggle.show();
    EXPECT_EQ(toggle.toggle(at(3), false), PanelToggle::Click::opened);
    ASSERT_TRUE(toggle.closedAt);
    EXPECT_EQ(*toggle.closedAt, at(3));
    EXPECT_TRUE(toggle.show());
}

TEST(PanelToggle, TheMarkFlashOnlyWhileClosed) {
    PanelToggle toggle;
    EXPECT_TRUE(toggle.flashStarts());
    toggle.show();
    EXPECT_FALSE(toggle.flashStarts());
    EXPECT_FALSE(toggle.flashEnds()) << "an open panel keeps the item highlighted";
    EXPECT_EQ(PanelToggle::flashTime, base::Duration::milliseconds(350));
}

TEST(PanelPlacement, UnderATopTrayCentredOnTheItemTheTipAtItNearEitherEnd) {
    const ScreenRect screen{0, 28, 1920, 1052};
    struct Case {
        const char* name;
        ScreenRect item;
        double x;
        double tip;
    };
    const Case cases[] = {
        {"middle", {900, 0, 24, 28}, 742, 170},
        // Near an end the panel gives up its 6-point margin, and the corner beside the arrow
        // its rounding, as far as the tip needs to reach the item's middle.
        {"right end", {1890, 0, 24, 28}, 1580, 322},
        {"left end", {0, 0, 24, 28}, 0, 12},
        {"left, the margin kept", {40, 0, 24, 28}, 6, 46},
    };
    for (const auto& c : cases) {
        const auto placement = PanelPlacement::make(c.item, {5, 5}, screen);
        EXPECT_DOUBLE_EQ(placement.x, c.x) << c.name;
        EXPECT_EQ(placement.side, ArrowSide::top) << c.name;
        EXPECT_DOUBLE_EQ(placement.target, c.item.midX()) << c.name;
        EXPECT_EQ(placement.pin, (PanelPin{31, false, {}})) << c.name << ": the top edge 3 pt under the item";
        EXPECT_EQ(placement.maxHeight, 28 + 1052 - 6 - 31) << c.name << ": 6 pt above the screen's bottom";
        const auto frame = placement.frame(300);
        EXPECT_EQ(placement.arrowFor(frame), (ArrowPlace{ArrowSide::top, c.tip})) << c.name;
        EXPECT_DOUBLE_EQ(ArrowOutline::make(frame, placement.arrowFor(frame)).tip, c.tip) << c.name;
    }
}

TEST(PanelPlacement, TheCursorStandsInForATrayWithoutGeometry) {
    const ScreenRect screen{0, 0, 1280, 800};
    for (const auto& item : {std::optional<ScreenRect>{}, std::optional<ScreenRect>{ScreenRect{0, 0, 0, 0}},
                             std::optional<ScreenRect>{ScreenRect{600, 0, 0, 24}},
                             std::optional<ScreenRect>{ScreenRect{600, 0, 24, 0}}}) {
        const auto placement = PanelPlacement::make(item, {1270, 12}, screen);
        EXPECT_DOUBLE_EQ(placement.x, 1280 - 340) << "at the screen's edge, for the tip to reach 10 from it";
        EXPECT_DOUBLE_EQ(placement.target, 1270);
        EXPECT_EQ(placement.pin, (PanelPin{15, false, {}}));
    }
}

TEST(PanelPlacement, WithoutAScreenTheItemIsTheBoundsAndTheRightLimitWins) {
    const auto placement = PanelPlacement::make(ScreenRect{100, 0, 24, 24}, {0, 0}, std::nullopt);
    EXPECT_DOUBLE_EQ(placement.x, 124 - 340);
    EXPECT_EQ(placement.pin, (PanelPin{27, false, {}}));
    EXPECT_FALSE(placement.maxHeight) << "no screen, no limit";
    const auto beside = PanelPlacement::make(ScreenRect{0, 300, 24, 24}, {0, 0}, std::nullopt,
                                             TrayShape{std::nullopt, ArrowSide::left});
    EXPECT_EQ(beside.pin, (PanelPin{288, false, {}})) << "no screen, no band to keep within";
    EXPECT_DOUBLE_EQ(beside.frame(900).y, 288);
}

// The panel at the heights it takes (a short one, the whole content of 721 points, and
// one taller than either screen), under trays on every edge with the item at either
// end and in the middle, on the two screens it must suit, with and without the strip a
// window manager keeps for the tray: it lies wholly in the visible area, 3 points from
// the item on the side facing the tray (beside the item for a tray down a side, whichever
// end of it the item is at), as tall as it asks where the screen has room, and the tip of
// its arrow, as the outline draws it, points at the item's middle.
TEST(PanelPlacement, WhollyOnTheScreenBesideTheItemTheArrowAtItsMiddle) {
    using enum ArrowSide;
    constexpr double size = 28;
    struct Screen {
        const char* name;
        double width;
        double height;
    };
    const Screen screens[] = {{"1280x800", 1280, 800}, {"1366x768", 1366, 768}};
    const char* const alongNames[] = {"at the start", "in the middle", "at the end"};
    for (const auto& screen : screens) {
        for (const ArrowSide side : {top, bottom, left, right}) {
            const bool across = side == top || side == bottom;
            for (int along = 0; along < 3; ++along) {
                for (const bool reserved : {false, true}) {
                    const double length = across ? screen.width : screen.height;
                    const double position = along == 0 ? 0 : along == 1 ? (length - size) / 2 : length - size;
                    const double edge = side == top || side == left ? 0
                                        : across                    ? screen.height - size
                                                                    : screen.width - size;
                    const ScreenRect item = across ? ScreenRect{position, edge, size, size}
                                                   : ScreenRect{edge, position, size, size};
                    // A window manager keeps the tray's strip out of the visible area.
                    ScreenRect area{0, 0, screen.width, screen.height};
                    if (reserved) {
                        switch (side) {
                            case top:
                                area = {0, size, screen.width, screen.height - size};
                                break;
                            case bottom:
                                area = {0, 0, screen.width, screen.height - size};
                                break;
                            case left:
                                area = {size, 0, screen.width - size, screen.height};
                                break;
                            case right:
                                area = {0, 0, screen.width - size, screen.height};
                                break;
                        }
                    }
                    // The tray tells the edge it reserves (a tray down a side in a corner is
                    // known by that alone); a tray with one item is as wide as tall.
                    const TrayShape tray{item, reserved ? std::optional(side) : std::nullopt};
                    const std::string name = std::string(screen.name) + ", tray on side " +
                                             std::to_string(static_cast<int>(side)) + ", item " +
                                             alongNames[along] + (reserved ? ", strip reserved" : "");
                    // Without a strip a corner item of a side tray says nothing of the tray's
                    // edge: that case is the shape's (below).
                    const bool told = across || along == 1 || reserved;
                    if (!told) {
                        continue;
                    }
                    const auto placement = PanelPlacement::make(item, {0, 0}, area, tray);
                    ASSERT_EQ(placement.side, side) << name;
                    ASSERT_TRUE(placement.maxHeight) << name;
                    if (!across) {
                        EXPECT_GE(*placement.maxHeight, area.height - 12)
                            << name << ": a panel beside the item may be as tall as the screen";
                    }
                    for (const double asked : {300.0, 721.0, 1000.0}) {
                        const double height = std::min(asked, *placement.maxHeight);
                        const auto frame = placement.frame(height);
                        const std::string at = name + ", " + std::to_string(static_cast<int>(asked)) + " tall";
                        EXPECT_GE(frame.x, area.x) << at;
                        EXPECT_LE(frame.maxX(), area.maxX()) << at;
                        EXPECT_GE(frame.y, area.y) << at;
                        EXPECT_LE(frame.maxY(), area.maxY()) << at;
                        if (asked == 721) {
                            EXPECT_DOUBLE_EQ(height, 721) << at << ": the whole content fits on these screens";
                        }
                        const auto outline = ArrowOutline::make(frame, placement.arrowFor(frame));
                        switch (side) {
                            case top:
                                EXPECT_DOUBLE_EQ(frame.y, item.maxY() + 3) << at;
                                EXPECT_DOUBLE_EQ(outline.apex.y, item.maxY() + 3.4) << at;
                                break;
                            case bottom:
                                EXPECT_DOUBLE_EQ(frame.maxY(), item.y - 3) << at;
                                EXPECT_DOUBLE_EQ(outline.apex.y, item.y - 3.4) << at;
                                break;
                            case left:
                                EXPECT_DOUBLE_EQ(frame.x, item.maxX() + 3) << at;
                                EXPECT_DOUBLE_EQ(outline.apex.x, item.maxX() + 3.4) << at;
                                break;
                            case right:
                                EXPECT_DOUBLE_EQ(frame.maxX(), item.x - 3) << at;
                                EXPECT_DOUBLE_EQ(outline.apex.x, item.x - 3.4) << at;
                                break;
                        }
                        EXPECT_NEAR(across ? outline.apex.x : outline.apex.y, across ? item.midX() : item.midY(),
                                    0.5)
                            << at << ": the tip at the item's middle";
                    }
                }
            }
        }
    }
}

// A tray down a side with its item at mid-height: the panel hangs from the item while it
// fits below it, and slides up as it grows, its arrow moving down its side to stay at the
// item; taller than the screen it fills the screen's height (and its rows scroll).
TEST(PanelPlacement, BesideAMidHeightItemThePanelSlidesToStayWhole) {
    const ScreenRect screen{0, 0, 1280, 800};
    const ScreenRect item{0, 386, 28, 28};
    const auto placement = PanelPlacement::make(item, {}, screen);
    ASSERT_EQ(placement.side, ArrowSide::left);
    EXPECT_EQ(placement.pin, (PanelPin{376, false, std::pair{6.0, 794.0}}));
    EXPECT_EQ(placement.maxHeight, 788);
    struct Case {
        double height;
        double top;
    };
    for (const auto& c : {Case{300, 376}, Case{418, 376}, Case{419, 375}, Case{721, 73}, Case{788, 6}}) {
        const auto frame = placement.frame(c.height);
        EXPECT_EQ(frame, (ScreenRect{31, c.top, 349, c.height})) << c.height;
        EXPECT_EQ(placement.arrowFor(frame), (ArrowPlace{ArrowSide::left, 400 - c.top})) << c.height;
    }
    // In the lower half it stands on the item and slides down.
    const auto low = PanelPlacement::make(ScreenRect{1252, 500, 28, 28}, {}, screen);
    ASSERT_EQ(low.side, ArrowSide::right);
    EXPECT_DOUBLE_EQ(low.frame(300).maxY(), 538);
    EXPECT_DOUBLE_EQ(low.frame(721).y, 6);
    EXPECT_DOUBLE_EQ(low.x, 1252 - 3 - 349);
}

// Which edge a tray runs along when its item is in a corner: what the tray reserves, then
// its shape, then the strip the item lies in; a horizontal tray when nothing says.
TEST(PanelPlacement, ACornerItemsTrayIsKnownByWhatItReservesAndItsShape) {
    using enum ArrowSide;
    const ScreenRect screen{0, 0, 1280, 800};
    const ScreenRect corner{1252, 0, 28, 28};
    struct Case {
        const char* name;
        ScreenRect area;
        TrayShape tray;
        ArrowSide side;
    };
    const Case cases[] = {
        {"nothing known", screen, {}, top},
        {"one square item", screen, {corner, std::nullopt}, top},
        {"one item, a little taller than wide", screen, {ScreenRect{1256, 0, 24, 28}, std::nullopt}, top},
        {"one item, a little wider than tall", {0, 0, 1280, 800}, {ScreenRect{1252, 0, 28, 24}, std::nullopt}, top},
        {"not quite twice as tall as wide", screen, {ScreenRect{1252, 0, 28, 55}, std::nullopt}, top},
        {"reserves the right edge", screen, {corner, right}, right},
        {"reserves the top edge", screen, {corner, top}, top},
        {"taller than wide", screen, {ScreenRect{1252, 0, 28, 56}, std::nullopt}, right},
        {"wider than tall", screen, {ScreenRect{1224, 0, 56, 28}, std::nullopt}, top},
        {"in the right strip", {0, 0, 1252, 800}, {}, right},
        {"in the top strip", {0, 28, 1280, 772}, {}, top},
        {"in the strip, whatever it says", {0, 0, 1252, 800}, {ScreenRect{1224, 0, 56, 28}, top}, right},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PanelPlacement::sideFacing(corner, c.area, c.tray), c.side) << c.name;
    }
    // A tray taller than wide down the left edge, its item in the bottom corner.
    EXPECT_EQ(PanelPlacement::sideFacing({0, 772, 28, 28}, screen, {ScreenRect{0, 716, 28, 84}, std::nullopt}),
              left);
    // A horizontal tray of two items or more tells its edge even away from the top and the
    // bottom: the nearer of them.
    EXPECT_EQ(PanelPlacement::sideFacing({1256, 400, 24, 24}, screen, {ScreenRect{1232, 400, 48, 24}, std::nullopt}),
              bottom);
    // A vertical one midway across: the left.
    EXPECT_EQ(PanelPlacement::sideFacing({628, 300, 24, 24}, screen, {ScreenRect{628, 272, 24, 80}, std::nullopt}),
              left);
    // In the strip below the visible area, whatever the tray says.
    EXPECT_EQ(PanelPlacement::sideFacing({1256, 776, 24, 24}, {0, 0, 1280, 772}, {std::nullopt, right}), bottom);
    // A screen that does not start at the desktop's origin.
    const ScreenRect second{1280, 100, 1366, 668};
    EXPECT_EQ(PanelPlacement::sideFacing({1300, 120, 24, 24}, second), top);
    EXPECT_EQ(PanelPlacement::sideFacing({1290, 400, 24, 24}, second), left);
    // Nothing known, away from the corners: the nearest edge, the top and bottom first.
    EXPECT_EQ(PanelPlacement::sideFacing({10, 32, 24, 24}, screen), top);
    EXPECT_EQ(PanelPlacement::sideFacing({10, 33, 24, 24}, screen), left);
    EXPECT_EQ(PanelPlacement::sideFacing({1256, 744, 24, 24}, screen), bottom);
    EXPECT_EQ(PanelPlacement::sideFacing({1256, 743, 24, 24}, screen), right);
    EXPECT_EQ(PanelPlacement::sideFacing({640, 600, 0, 0}, screen), bottom);
}

TEST(PanelPlacement, SideArrowsWidenTheWindowTopAndBottomOnesTakeTheirStripFromTheHeight) {
    const ScreenRect screen{0, 0, 1280, 800};
    const auto under = PanelPlacement::make(ScreenRect{600, 0, 24, 24}, {}, screen);
    EXPECT_DOUBLE_EQ(under.windowWidth(), 340);
    EXPECT_EQ(under.contentLimit(), 767 - 9);
    EXPECT_EQ(under.frame(200), (ScreenRect{442, 27, 340, 200}));
    const auto over = PanelPlacement::make(ScreenRect{600, 776, 24, 24}, {}, screen);
    EXPECT_EQ(over.contentLimit(), 767 - 9);
    EXPECT_EQ(over.frame(200), (ScreenRect{442, 573, 340, 200})) << "the bottom edge 3 pt over the item";
    const auto beside = PanelPlacement::make(ScreenRect{1256, 600, 24, 24}, {}, screen);
    EXPECT_DOUBLE_EQ(beside.windowWidth(), 349);
    EXPECT_EQ(beside.contentLimit(), 788);
    EXPECT_EQ(beside.frame(200), (ScreenRect{904, 436, 349, 200}));
    EXPECT_EQ(PanelPlacement::make(ScreenRect{0, 200, 24, 24}, {}, std::nullopt).contentLimit(),
              std::nullopt);
    const auto cramped = PanelPlacement::make(ScreenRect{600, 2, 24, 24}, {}, ScreenRect{0, 0, 1280, 30});
    EXPECT_EQ(cramped.maxHeight, 0) << "no room is no room, never less";
    EXPECT_EQ(cramped.contentLimit(), 0);
}

TEST(PanelToggle, APressElsewhereCloses) {
    const ScreenRect panel{742, 31, 340, 300};
    const ScreenRect item{900, 0, 24, 28};
    struct Case {
        ScreenPoint at;
        bool closes;
    };
    const Case cases[] = {
        {{100, 500}, true},  {{742, 31}, false},  {{1081.9, 330.9}, false}, {{1082, 100}, true},
        {{900, 100}, false}, {{900, 331}, true},  {{741.9, 100}, true},     {{910, 10}, false},
        {{924, 10}, true},   {{899.9, 10}, true}, {{910, 28}, true},        {{900, 0}, false},
        {{800, 30.9}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(pressClosesPanel(c.at, panel, item), c.closes) << c.at.x << "," << c.at.y;
    }
    EXPECT_FALSE(pressClosesPanel({910, 10}, panel, item));
    EXPECT_TRUE(pressClosesPanel({910, 10}, panel, std::nullopt))
        << "no item geometry: only the panel is safe";
}

// A watch of the desktop's clicks reports the display server's pixels; the panel is placed in
// points. At 1x they are the same; at 1.5x and 2x a press on the panel's middle is at 1.5 and 2
// times its points, and one screen to the right of another keeps its own corner.
TEST(PanelToggle, APressInPixelsIsReadInPoints) {
    const ScreenRect panel{1000, 31, 340, 300};
    for (const double ratio : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(ratio);
        const ScreenScale screens[] = {{{0, 0, 1366, 768}, ratio}};
        const ScreenPoint middle{panel.midX() * ratio, panel.midY() * ratio};
        const ScreenPoint read = pointsOfPixels(middle, screens);
        EXPECT_DOUBLE_EQ(read.x, panel.midX());
        EXPECT_DOUBLE_EQ(read.y, panel.midY());
        EXPECT_FALSE(pressClosesPanel(read, panel, std::nullopt)) << "a press on the panel is on it";
        EXPECT_TRUE(
            pressClosesPanel(pointsOfPixels({10 * ratio, 700 * ratio}, screens), panel, std::nullopt));
    }
    // Two screens: 1x on the left (1366 points), 2x on its right from x 1366.
    const ScreenScale two[] = {{{0, 0, 1366, 768}, 1}, {{1366, 0, 1280, 720}, 2}};
    EXPECT_EQ(pointsOfPixels({500, 300}, two), (ScreenPoint{500, 300}));
    EXPECT_EQ(pointsOfPixels({1366 + 400, 300}, two), (ScreenPoint{1366 + 200, 150}));
    EXPECT_EQ(pointsOfPixels({1366 + 2559, 1439}, two), (ScreenPoint{1366 + 1279.5, 719.5}));
    // One under the other: 2x under a 1x screen 768 points high keeps its own top edge.
    const ScreenScale stacked[] = {{{0, 0, 1366, 768}, 1}, {{0, 768, 1280, 720}, 2}};
    EXPECT_EQ(pointsOfPixels({400, 768 + 300}, stacked), (ScreenPoint{200, 768 + 150}));
    // Off every screen: the first screen's ratio; with no screen, as it is; a screen that
    // names no ratio counts as 1x.
    const ScreenScale one[] = {{{0, 0, 1366, 768}, 2}};
    EXPECT_EQ(pointsOfPixels({-40, 3000}, one), (ScreenPoint{-20, 1500}));
    EXPECT_EQ(pointsOfPixels({-40, 3000}, {}), (ScreenPoint{-40, 3000}));
    const ScreenScale unnamed[] = {{{0, 0, 1366, 768}, 0}};
    EXPECT_EQ(pointsOfPixels({500, 300}, unnamed), (ScreenPoint{500, 300}));
}

TEST(PanelFrame, ThePinnedEdgeStaysWhileContentGrowsAndShrinks) {
    core::MacMotion::HeightOwner owner;
    const PanelPin top{31, false, {}};
    const PanelPin bottom{773, true, {}};
    for (double height : {180.0, 260.0, 120.0}) {
        const auto frame = pinnedPanelFrame({742, 500, 340, height}, top, owner, true);
        EXPECT_DOUBLE_EQ(frame.y, 31);
        EXPECT_DOUBLE_EQ(frame.height, height);
        EXPECT_DOUBLE_EQ(frame.x, 742);
        const auto over = pinnedPanelFrame({742, 500, 340, height}, bottom, owner, true);
        EXPECT_DOUBLE_EQ(over.maxY(), 773) << "the bottom edge stays over the item";
        EXPECT_DOUBLE_EQ(over.height, height);
    }
    owner.owned = 200;
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({742, 500, 340, 260}, top, owner, true).height, 200)
        << "the glide owns the height";
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({742, 500, 340, 200.4}, top, owner, true).height, 200.4)
        << "under half a point is left alone";
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({742, 500, 340, 260}, top, owner, false).height, 260) << "hidden";
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({742, 500, 340, 260}, bottom, owner, true).y, 573)
        << "the owned height, standing on the pinned bottom edge";
    const PanelPin sliding{376, false, std::pair{6.0, 794.0}};
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({31, 376, 349, 260}, sliding, owner, true).y, 376)
        << "beside a side tray the top edge stays while the panel fits below it";
    owner.owned.reset();
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({31, 376, 349, 721}, sliding, owner, true).y, 73)
        << "...and it slides up when it would not";
    owner.owned = 200;
    const auto loose = pinnedPanelFrame({742, 500, 340, 260}, std::nullopt, owner, true);
    EXPECT_DOUBLE_EQ(loose.y, 500) << "without an anchor the top edge is kept where it is";
    EXPECT_DOUBLE_EQ(loose.height, 200);
}

TEST(ArrowOutline, ShapeOfTheBodyAndTheRoundedTip) {
    const auto outline = ArrowOutline::make({10, 20, 340, 300}, {ArrowSide::top, 170});
    EXPECT_DOUBLE_EQ(outline.radius, 14);
    EXPECT_DOUBLE_EQ(outline.tip, 170);
    EXPECT_EQ(outline.apex, (ScreenPoint{180, 20.4}));
    using Kind = ArrowOutline::Element::Kind;
    const auto& e = outline.elements;
    ASSERT_EQ(e.size(), 14U);
    EXPECT_EQ(e[0].kind, Kind::move);
    EXPECT_EQ(e[0].to, (ScreenPoint{24, 29}));
    EXPECT_EQ(e[1].to, (ScreenPoint{170, 29}));
    EXPECT_EQ(e[2].to, (ScreenPoint{178.4, 21.2}));
    EXPECT_EQ(e[3].kind, Kind::quad);
    EXPECT_EQ(e[3].to, (ScreenPoint{181.6, 21.2}));
    EXPECT_DOUBLE_EQ(e[3].via.y, 19.6) << "the apex lies 0.4 pt below the top";
    EXPECT_EQ(e[4].to, (ScreenPoint{190, 29}));
    EXPECT_EQ(e[5].to, (ScreenPoint{336, 29}));
    EXPECT_EQ(e[7].to, (ScreenPoint{350, 306}));
    EXPECT_EQ(e[9].to, (ScreenPoint{24, 320}));
    EXPECT_EQ(e[11].to, (ScreenPoint{10, 43}));
    EXPECT_EQ(e[6].kind, Kind::corner);
    EXPECT_EQ(e[6].to, (ScreenPoint{350, 29}));
    EXPECT_EQ(e[6].via, (ScreenPoint{350, 43}));
    EXPECT_EQ(e[8].to, (ScreenPoint{350, 320}));
    EXPECT_EQ(e[8].via, (ScreenPoint{336, 320}));
    EXPECT_EQ(e[10].via, (ScreenPoint{10, 306}));
    EXPECT_EQ(e[12].via, (ScreenPoint{24, 29}));
    EXPECT_EQ(e[13].kind, Kind::close);

    // A short body limits the radius; a narrow one lets the right limit win.
    EXPECT_DOUBLE_EQ(ArrowOutline::make({0, 0, 340, 29}, {}).radius, 10);
    const auto narrow = ArrowOutline::make({0, 0, 15, 100}, {ArrowSide::top, 0});
    EXPECT_DOUBLE_EQ(narrow.radius, 7.5);
    EXPECT_DOUBLE_EQ(narrow.tip, 15 - 10);

    // Near an end of its side the tip reaches as far as its half base from the end, the
    // corner beside it giving up its rounding as far as it must; the far corners keep theirs.
    struct Near {
        double offset;
        double tip;
        double startRadius;
        double endRadius;
    };
    for (const auto& c : {Near{14, 14, 4, 14}, Near{3, 10, 0, 14}, Near{24, 24, 14, 14}, Near{322, 322, 14, 8},
                          Near{335, 330, 14, 0}}) {
        const auto near = ArrowOutline::make({0, 0, 340, 300}, {ArrowSide::top, c.offset});
        EXPECT_DOUBLE_EQ(near.tip, c.tip) << c.offset;
        EXPECT_EQ(near.elements[0].to, (ScreenPoint{c.startRadius, 9})) << c.offset;
        EXPECT_EQ(near.elements[12].via, (ScreenPoint{c.startRadius, 9})) << c.offset;
        EXPECT_DOUBLE_EQ(near.elements[12].radius, c.startRadius) << c.offset;
        EXPECT_EQ(near.elements[11].to, (ScreenPoint{0, 9 + c.startRadius})) << c.offset;
        EXPECT_EQ(near.elements[5].to, (ScreenPoint{340 - c.endRadius, 9})) << c.offset;
        EXPECT_EQ(near.elements[6].via, (ScreenPoint{340, 9 + c.endRadius})) << c.offset;
        EXPECT_DOUBLE_EQ(near.elements[6].radius, c.endRadius) << c.offset;
        EXPECT_DOUBLE_EQ(near.elements[8].radius, 14) << c.offset;
        EXPECT_DOUBLE_EQ(near.elements[10].radius, 14) << c.offset;
    }
}

// On the other sides the outline is the same shape turned: the strip and the tip on the
// bottom (mirrored top to bottom), the left or the right side (the body across), the tip
// measured from the side's top end.
TEST(ArrowOutline, TheArrowOnEachSideFacesTheItem) {
    const ScreenRect rect{10, 20, 349, 300};
    using enum ArrowSide;
    struct Case {
        ArrowPlace arrow;
        ScreenPoint apex;
        ScreenPoint firstCorner;
    };
    const Case cases[] = {
        {{bottom, 170}, {180, 319.6}, {359, 311}}, {{left, 40}, {10.4, 60}, {19, 320}},
        {{left, 260}, {10.4, 280}, {19, 320}},     {{right, 100}, {358.6, 120}, {350, 320}},
        {{right, 276}, {358.6, 296}, {350, 320}},
    };
    for (const auto& c : cases) {
        const auto outline = ArrowOutline::make(rect, c.arrow);
        const std::string name =
            std::to_string(static_cast<int>(c.arrow.side)) + " " + std::to_string(c.arrow.offset);
        EXPECT_DOUBLE_EQ(outline.radius, 14) << name;
        EXPECT_NEAR(outline.apex.x, c.apex.x, 1e-9) << name;
        EXPECT_NEAR(outline.apex.y, c.apex.y, 1e-9) << name;
        ASSERT_EQ(outline.elements.size(), 14U);
        // The first rounded corner, at the far end of the arrowed side, where that side's
        // strip meets the body's edge.
        EXPECT_EQ(outline.elements[6].kind, ArrowOutline::Element::Kind::corner) << name;
        EXPECT_NEAR(outline.elements[6].to.x, c.firstCorner.x, 1e-9) << name;
        EXPECT_NEAR(outline.elements[6].to.y, c.firstCorner.y, 1e-9) << name;
        // Every point of the outline lies in the rectangle (the apex's control point aside).
        for (const auto& e : outline.elements) {
            if (e.kind == ArrowOutline::Element::Kind::close) {
                continue;
            }
            EXPECT_GE(e.to.x, rect.x) << name;
            EXPECT_LE(e.to.x, rect.maxX()) << name;
            EXPECT_GE(e.to.y, rect.y) << name;
            EXPECT_LE(e.to.y, rect.maxY()) << name;
        }
    }
}

}  // namespace
}  // namespace panel_window_tests
}  // namespace dirida_zurudidor::panel
