#include <gtest/gtest.h>

#include "DiridaZurudidor/Panel/ArrowOutline.h"
#include "DiridaZurudidor/Panel/PanelWindow.h"

namespace dirida_zurudidor::panel {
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

TEST(PanelPlacement, AtTheItemNearBothEdgesWithTheArrowClamped) {
    const ScreenRect screen{0, 28, 1920, 1052};
    struct Case {
        const char* name;
        ScreenRect item;
        double x;
        double arrowX;
        double tip;
    };
    const Case cases[] = {
        {"middle", {900, 0, 24, 28}, 742, 170, 170},
        {"right end", {1890, 0, 24, 28}, 1574, 328, 316},
        {"left end", {0, 0, 24, 28}, 6, 6, 24},
        {"left, arrow inside the clamp", {40, 0, 24, 28}, 6, 46, 46},
    };
    for (const auto& c : cases) {
        const auto placement = PanelPlacement::make(c.item, {5, 5}, screen);
        EXPECT_DOUBLE_EQ(placement.x, c.x) << c.name;
        EXPECT_DOUBLE_EQ(placement.arrowX, c.arrowX) << c.name;
        EXPECT_DOUBLE_EQ(placement.top, 31) << c.name << ": 3 pt under the item";
        EXPECT_EQ(placement.maxHeight, 28 + 1052 - 6 - 31) << c.name << ": 6 pt above the screen's bottom";
        const auto outline = ArrowOutline::make({placement.x, placement.top, 340, 300}, placement.arrowX);
        EXPECT_DOUBLE_EQ(outline.tipX - placement.x, c.tip) << c.name;
    }
}

TEST(PanelPlacement, TheCursorStandsInForATrayWithoutGeometry) {
    const ScreenRect screen{0, 0, 1280, 800};
    for (const auto& item : {std::optional<ScreenRect>{}, std::optional<ScreenRect>{ScreenRect{0, 0, 0, 0}},
                             std::optional<ScreenRect>{ScreenRect{600, 0, 0, 24}},
                             std::optional<ScreenRect>{ScreenRect{600, 0, 24, 0}}}) {
        const auto placement = PanelPlacement::make(item, {1270, 12}, screen);
        EXPECT_DOUBLE_EQ(placement.x, 1280 - 6 - 340);
        EXPECT_DOUBLE_EQ(placement.arrowX, 1270 - placement.x);
        EXPECT_DOUBLE_EQ(placement.top, 15);
    }
}

TEST(PanelPlacement, WithoutAScreenTheItemIsTheBoundsAndTheRightLimitWins) {
    const auto placement = PanelPlacement::make(ScreenRect{100, 0, 24, 24}, {0, 0}, std::nullopt);
    EXPECT_DOUBLE_EQ(placement.x, 124 - 6 - 340);
    EXPECT_DOUBLE_EQ(placement.top, 27);
    EXPECT_FALSE(placement.maxHeight) << "no screen, no limit";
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
    EXPECT_TRUE(pressClosesPanel({910, 10}, panel, std::nullopt)) << "no item geometry: only the panel is safe";
}

TEST(PanelFrame, TheTopEdgeStaysWhileContentGrowsAndShrinks) {
    core::MacMotion::HeightOwner owner;
    const double top = 31;
    for (double height : {180.0, 260.0, 120.0}) {
        const auto frame = pinnedPanelFrame({742, 500, 340, height}, top, owner, true);
        EXPECT_DOUBLE_EQ(frame.y, top);
        EXPECT_DOUBLE_EQ(frame.height, height);
        EXPECT_DOUBLE_EQ(frame.x, 742);
    }
    owner.owned = 200;
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({742, 500, 340, 260}, top, owner, true).height, 200)
        << "the glide owns the height";
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({742, 500, 340, 200.4}, top, owner, true).height, 200.4)
        << "under half a point is left alone";
    EXPECT_DOUBLE_EQ(pinnedPanelFrame({742, 500, 340, 260}, top, owner, false).height, 260) << "hidden";
    const auto loose = pinnedPanelFrame({742, 500, 340, 260}, std::nullopt, owner, true);
    EXPECT_DOUBLE_EQ(loose.y, 500) << "without an anchor the top edge is kept where it is";
    EXPECT_DOUBLE_EQ(loose.height, 200);
}

TEST(ArrowOutline, ShapeOfTheBodyAndTheRoundedTip) {
    const auto outline = ArrowOutline::make({10, 20, 340, 300}, 170);
    EXPECT_DOUBLE_EQ(outline.radius, 14);
    EXPECT_DOUBLE_EQ(outline.tipX, 180);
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
    EXPECT_DOUBLE_EQ(ArrowOutline::make({0, 0, 340, 29}, 170).radius, 10);
    const auto narrow = ArrowOutline::make({0, 0, 30, 100}, 0);
    EXPECT_DOUBLE_EQ(narrow.radius, 14);
    EXPECT_DOUBLE_EQ(narrow.tipX, 30 - 14 - 10);
}

}  // namespace
}  // namespace dirida_zurudidor::panel
