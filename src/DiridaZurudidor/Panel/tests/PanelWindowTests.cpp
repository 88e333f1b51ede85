#include <gtest/gtest.h>

#include <algorithm>
#include <string>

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
        EXPECT_EQ(placement.arrow, (ArrowPlace{ArrowSide::top, c.arrowX, false})) << c.name;
        EXPECT_EQ(placement.pin, (PanelPin{31, false})) << c.name << ": the top edge 3 pt under the item";
        EXPECT_EQ(placement.maxHeight, 28 + 1052 - 6 - 31) << c.name << ": 6 pt above the screen's bottom";
        const auto outline = ArrowOutline::make(placement.frame(300), placement.arrow);
        EXPECT_DOUBLE_EQ(outline.tip, c.tip) << c.name;
    }
}

TEST(PanelPlacement, TheCursorStandsInForATrayWithoutGeometry) {
    const ScreenRect screen{0, 0, 1280, 800};
    for (const auto& item : {std::optional<ScreenRect>{}, std::optional<ScreenRect>{ScreenRect{0, 0, 0, 0}},
                             std::optional<ScreenRect>{ScreenRect{600, 0, 0, 24}},
                             std::optional<ScreenRect>{ScreenRect{600, 0, 24, 0}}}) {
        const auto placement = PanelPlacement::make(item, {1270, 12}, screen);
        EXPECT_DOUBLE_EQ(placement.x, 1280 - 6 - 340);
        EXPECT_DOUBLE_EQ(placement.arrow.offset, 1270 - placement.x);
        EXPECT_EQ(placement.pin, (PanelPin{15, false}));
    }
}

TEST(PanelPlacement, WithoutAScreenTheItemIsTheBoundsAndTheRightLimitWins) {
    const auto placement = PanelPlacement::make(ScreenRect{100, 0, 24, 24}, {0, 0}, std::nullopt);
    EXPECT_DOUBLE_EQ(placement.x, 124 - 6 - 340);
    EXPECT_EQ(placement.pin, (PanelPin{27, false}));
    EXPECT_FALSE(placement.maxHeight) << "no screen, no limit";
}

// Wherever the tray lies, the panel opens on the screen beside the item with the arrow on
// the side facing it, 3 pt away; the tip points at the item's middle unless a rounded
// corner stops it.
TEST(PanelPlacement, OnTheScreenBesideTheItemWhateverEdgeTheTrayIsOn) {
    const ScreenRect screen{0, 0, 1280, 800};
    // A second screen right of the first, lower and smaller.
    const ScreenRect second{1280, 100, 1366, 668};
    const ScreenPoint nowhere{5, 5};
    struct Case {
        const char* name;
        std::optional<ScreenRect> item;
        ScreenPoint cursor;
        ScreenRect screen;
        PanelPlacement placement;
    };
    const auto at = [](ArrowSide side, double x, PanelPin pin, double offset, double maxHeight,
                       bool fromBottom = false) {
        PanelPlacement p;
        p.x = x;
        p.pin = pin;
        p.arrow = {side, offset, fromBottom};
        p.maxHeight = maxHeight;
        return p;
    };
    using enum ArrowSide;
    const Case cases[] = {
        {"top, middle", ScreenRect{600, 0, 24, 24}, nowhere, screen, at(top, 442, {27, false}, 170, 767)},
        {"top-left corner", ScreenRect{0, 0, 24, 24}, nowhere, screen, at(top, 6, {27, false}, 6, 767)},
        {"top-right corner", ScreenRect{1256, 0, 24, 24}, nowhere, screen,
         at(top, 934, {27, false}, 334, 767)},
        {"bottom, middle", ScreenRect{600, 776, 24, 24}, nowhere, screen,
         at(bottom, 442, {773, true}, 170, 767)},
        {"bottom-left corner", ScreenRect{0, 776, 24, 24}, nowhere, screen,
         at(bottom, 6, {773, true}, 6, 767)},
        {"bottom-right corner", ScreenRect{1256, 776, 24, 24}, nowhere, screen,
         at(bottom, 934, {773, true}, 334, 767)},
        {"bottom, the panel's strip reserved",
         ScreenRect{600, 773, 24, 24},
         nowhere,
         {0, 0, 1280, 770},
         at(bottom, 442, {770, true}, 170, 764)},
        {"left, upper half: hangs from the item", ScreenRect{0, 200, 24, 24}, nowhere, screen,
         at(left, 27, {188, false}, 24, 606)},
        {"left, lower half: stands on the item", ScreenRect{0, 600, 24, 24}, nowhere, screen,
         at(left, 27, {636, true}, 24, 630, true)},
        {"left, the panel's strip reserved",
         ScreenRect{8, 300, 24, 24},
         nowhere,
         {40, 0, 1240, 800},
         at(left, 35, {288, false}, 24, 506)},
        {"left, just in the upper half", ScreenRect{0, 388, 24, 24}, nowhere, screen,
         at(left, 27, {376, false}, 24, 418)},
        {"32 pt from the top, nearer the left: the top", ScreenRect{10, 32, 24, 24}, nowhere, screen,
         at(top, 6, {59, false}, 16, 735)},
        {"33 pt from the top, nearer the left: the left", ScreenRect{10, 33, 24, 24}, nowhere, screen,
         at(left, 37, {21, false}, 24, 773)},
        {"right, upper half", ScreenRect{1256, 100, 24, 24}, nowhere, screen,
         at(right, 904, {88, false}, 24, 706)},
        {"right, near the bottom", ScreenRect{1256, 740, 24, 24}, nowhere, screen,
         at(right, 904, {776, true}, 24, 770, true)},
        {"right, lower half, the panel's strip reserved",
         ScreenRect{1248, 400, 24, 24},
         nowhere,
         {0, 0, 1240, 800},
         at(right, 896, {436, true}, 24, 430, true)},
        {"no geometry, the cursor at a bottom tray",
         std::nullopt,
         {700, 790},
         screen,
         at(bottom, 530, {787, true}, 170, 781)},
        {"empty geometry, the cursor at a top tray",
         ScreenRect{0, 0, 0, 0},
         {700, 10},
         screen,
         at(top, 530, {13, false}, 170, 781)},
        {"no geometry, the cursor at a left tray",
         std::nullopt,
         {12, 300},
         screen,
         at(left, 15, {276, false}, 24, 518)},
        {"no geometry, the cursor mid-screen: the nearest edge",
         std::nullopt,
         {640, 600},
         screen,
         at(bottom, 470, {597, true}, 170, 591)},
        {"second screen, bottom right", ScreenRect{2600, 744, 24, 24}, nowhere, second,
         at(bottom, 2300, {741, true}, 312, 635)},
        {"second screen, top left", ScreenRect{1280, 100, 24, 24}, nowhere, second,
         at(top, 1286, {127, false}, 6, 635)},
        {"second screen, left edge", ScreenRect{1280, 400, 24, 24}, nowhere, second,
         at(left, 1307, {388, false}, 24, 374)},
        {"second screen, right edge", ScreenRect{2622, 300, 24, 24}, nowhere, second,
         at(right, 2270, {288, false}, 24, 474)},
    };
    for (const auto& c : cases) {
        const auto placement = PanelPlacement::make(c.item, c.cursor, c.screen);
        EXPECT_EQ(placement, c.placement)
            << c.name << ": x " << placement.x << ", pin " << placement.pin.y
            << (placement.pin.bottom ? " (bottom)" : "") << ", arrow "
            << static_cast<int>(placement.arrow.side) << " at " << placement.arrow.offset << ", max "
            << placement.maxHeight.value_or(-1);
        // The panel at its tallest stays on its screen, 6 pt inside it, but on the arrow's
        // side, where it keeps 3 pt from the item (which may lie in a strip the tray keeps).
        const auto frame = placement.frame(*placement.maxHeight);
        const auto side = placement.arrow.side;
        if (side != left) {
            EXPECT_GE(frame.x, c.screen.x + (side == right ? 0 : 6)) << c.name;
        }
        if (side != right) {
            EXPECT_LE(frame.maxX(), c.screen.maxX() - (side == left ? 0 : 6)) << c.name;
        }
        if (side != top) {
            EXPECT_GE(frame.y, c.screen.y + 6) << c.name;
        }
        if (side != bottom) {
            EXPECT_LE(frame.maxY(), c.screen.maxY() - 6) << c.name;
        }
        // ...and its arrow's apex lies 3.4 pt from the item, across from its middle when
        // the corners let it.
        const ScreenRect item =
            c.item && c.item->width > 0 ? *c.item : ScreenRect{c.cursor.x, c.cursor.y, 0, 0};
        for (const double height : {120.0, *placement.maxHeight}) {
            const auto apex = ArrowOutline::make(placement.frame(height), placement.arrow).apex;
            switch (placement.arrow.side) {
                case top:
                    EXPECT_DOUBLE_EQ(apex.y, item.maxY() + 3.4) << c.name;
                    break;
                case bottom:
                    EXPECT_DOUBLE_EQ(apex.y, item.y - 3.4) << c.name;
                    break;
                case left:
                    EXPECT_DOUBLE_EQ(apex.x, item.maxX() + 3.4) << c.name;
                    break;
                case right:
                    EXPECT_DOUBLE_EQ(apex.x, item.x - 3.4) << c.name;
                    break;
            }
            const bool across = placement.arrow.side == top || placement.arrow.side == bottom;
            const double middle = across ? item.midX() : item.midY();
            const double start = across ? frame.x : placement.frame(height).y;
            const double length = across ? frame.width : height;
            const double pointed = across ? apex.x : apex.y;
            EXPECT_DOUBLE_EQ(pointed, std::clamp(middle, start + 24, start + length - 24))
                << c.name << " " << height;
        }
    }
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
    EXPECT_EQ(beside.contentLimit(), 630);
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
    EXPECT_TRUE(pressClosesPanel({910, 10}, panel, std::nullopt)) << "no item geometry: only the panel is safe";
}

TEST(PanelFrame, ThePinnedEdgeStaysWhileContentGrowsAndShrinks) {
    core::MacMotion::HeightOwner owner;
    const PanelPin top{31, false};
    const PanelPin bottom{773, true};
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
    const auto loose = pinnedPanelFrame({742, 500, 340, 260}, std::nullopt, owner, true);
    EXPECT_DOUBLE_EQ(loose.y, 500) << "without an anchor the top edge is kept where it is";
    EXPECT_DOUBLE_EQ(loose.height, 200);
}

TEST(ArrowOutline, ShapeOfTheBodyAndTheRoundedTip) {
    const auto outline = ArrowOutline::make({10, 20, 340, 300}, {ArrowSide::top, 170, false});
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
    const auto narrow = ArrowOutline::make({0, 0, 30, 100}, {ArrowSide::top, 0, false});
    EXPECT_DOUBLE_EQ(narrow.radius, 14);
    EXPECT_DOUBLE_EQ(narrow.tip, 30 - 14 - 10);
}

// On the other sides the outline is the same shape turned: the strip and the tip on the
// bottom (mirrored top to bottom), the left or the right side (the body across), the tip
// measured from the side's top end or from its bottom end.
TEST(ArrowOutline, TheArrowOnEachSideFacesTheItem) {
    const ScreenRect rect{10, 20, 349, 300};
    using enum ArrowSide;
    struct Case {
        ArrowPlace arrow;
        ScreenPoint apex;
        ScreenPoint firstCorner;
    };
    const Case cases[] = {
        {{bottom, 170, false}, {180, 319.6}, {359, 311}}, {{left, 40, false}, {10.4, 60}, {19, 320}},
        {{left, 40, true}, {10.4, 280}, {19, 320}},       {{right, 100, false}, {358.6, 120}, {350, 320}},
        {{right, 5, true}, {358.6, 296}, {350, 320}},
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
}  // namespace dirida_zurudidor::panel
