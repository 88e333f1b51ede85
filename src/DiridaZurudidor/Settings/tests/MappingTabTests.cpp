/*
 * Checks the text and geometry that the Mapping page shows for a given mapping, or for none while
 * no iPad is connected. The calls under test are static and take plain values, so no window or
 * display is needed. The tests go from reading the displays to placing them on the page, then to
 * the wording of rows and footnote, and end with the outline drawn over the placed tiles. An empty
 * optional mapping stands for "no iPad" throughout and still yields text and, if there is a main
 * display, an outline.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/MappingTab.h"

namespace dirida_zurudidor::settings {
namespace {

using platform::displays::X11Display;
using tablet_mapping::MapArea;
using tablet_mapping::MappingMode;
using Rect = DisplayArrangement::Rect;

// Takes the two flags in the opposite order to Mapping: here allDisplays comes before aspect,
// while the initializer puts aspect third and allDisplays last. Both are bool, so a swapped call
// would still compile and test the wrong case.
Mapping screen(MapArea area, bool allDisplays, bool aspect) {
    return Mapping{MappingMode::screen, 1, aspect, false, area, allDisplays};
}

TEST(MappingTab, ScreensFromTheDisplayLayer) {
    // The main display at the origin, a second one to its right and 200 px higher.
    const X11Display displays[] = {{7, 0, 0, 1920, 1080, true}, {9, 1920, -200, 1280, 1024, false}};
    // Just display 7 is given a name, so display 9 must fall back to its position in the list:
    // "Display 2", not "Display 9".
    const auto screens = MappingTab::readScreens(displays, {{7, "DP-1"}});
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].name, "DP-1");
    EXPECT_TRUE(screens[0].isMain);
    EXPECT_EQ(screens[1].name, "Display 2");
    EXPECT_FALSE(screens[1].isMain);
    // Frames have y growing upwards, so y becomes -(y + height): -(0 + 1080) = -1080 for the main
    // display and -(-200 + 1024) = -824 for the second.
    EXPECT_EQ(screens[0].frame, (Rect{0, -1080, 1920, 1080}));
    EXPECT_EQ(screens[1].frame, (Rect{1920, -824, 1280, 1024}));
    // Placed, the higher display's top lies above the main one's.
    const auto placed = DisplayArrangement::place(screens, 600, 236, MappingTab::inset);
    ASSERT_EQ(placed.size(), 2u);
    EXPECT_LT(placed[1].rect.y, placed[0].rect.y);
    // Displays that touch on the desktop must touch once scaled, with no gap or overlap from
    // rounding.
    EXPECT_DOUBLE_EQ(placed[1].rect.x, placed[0].rect.x + placed[0].rect.width);
}

TEST(MappingTab, AccessibilityValue) {
    EXPECT_EQ(MappingTab::accessibilityValue(1, std::nullopt),
              "One display; the iPad maps to the whole main display");
    EXPECT_EQ(MappingTab::accessibilityValue(2, screen(MapArea::whole, true, true)),
              "2 displays; the iPad maps to all displays");
    EXPECT_EQ(MappingTab::accessibilityValue(20, screen(MapArea::leftHalf, false, true)),
              "20 displays; the iPad maps to the left half of the main display");
}

// Compares whole rows, so a change to any label, explanation, value or hint fails here. An empty
// optional means that part of the row is absent. The Speed row belongs to mouse mode, where "Keep
// shape" stays listed with its value but says that it concerns screen mapping.
TEST(MappingTab, Rows) {
    struct Case {
        const char* name;
        std::optional<Mapping> mapping;
        std::vector<MappingRow> rows;
    };
    const std::string modeHint = "Set on the iPad";
    const std::string shapeHint = "A circle drawn on the iPad stays a circle. Set on the iPad";
    // Starts as an ordinary kept-shape screen mapping, so the waiting flag alone accounts for the
    // changed Mode row.
    Mapping waiting = screen(MapArea::whole, false, true);
    waiting.waitingForLift = true;
    const Case cases[] = {
        {"no iPad",
         std::nullopt,
         {{"Mode", "No iPad yet", std::nullopt, modeHint},
          {"Keep shape", "Shows once an iPad connects", std::nullopt, shapeHint}}},
        {"mouse",
         Mapping{MappingMode::mouse, 1.5, true, false, MapArea::whole, false},
         {{"Mode", std::nullopt, "Mouse", modeHint},
          {"Speed", std::nullopt, "1.5×", modeHint},
          {"Keep shape", "Screen mapping only", "On", shapeHint}}},
        {"screen stretched",
         screen(MapArea::leftHalf, false, false),
         {{"Mode", std::nullopt, "Screen", modeHint},
          {"Keep shape", "Off: the iPad stretches over the area", "Off", shapeHint}}},
        {"waiting for lift",
         waiting,
         {{"Mode", "Switches when you lift the Pencil", "Screen", modeHint},
          {"Keep shape", std::nullopt, "On", shapeHint}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MappingTab::rows(c.mapping), c.rows);
    }
}

TEST(MappingTab, Footnote) {
    EXPECT_EQ(
        MappingTab::footnote(std::nullopt),
        "No iPad is connected. When one is, the Pencil maps to your main display (outlined). You choose the "
        "mapping on the iPad.");
    EXPECT_EQ(
        MappingTab::footnote(Mapping{MappingMode::mouse, 2, false, false, MapArea::whole, false}),
        "Mouse mode: the Pencil moves the pointer from wherever it is, on any display. You set the speed on "
        "the iPad.");
    EXPECT_EQ(
        MappingTab::footnote(screen(MapArea::whole, true, true)),
        "The iPad covers all displays (outlined), keeping its shape. You choose the area and displays on the "
        "iPad, in Mapping.");
    EXPECT_EQ(
        MappingTab::footnote(screen(MapArea::leftHalf, false, false)),
        "The iPad covers the left half of the main display (outlined), stretched. You choose the area and "
        "displays on the iPad, in Mapping.");
}

TEST(MappingTab, OutlineAndLabels) {
    // The main display is second on purpose: an outline that took the first tile instead of the
    // one marked main would fail.
    const DisplayArrangement::Placed placed[] = {{"Side", {10, 20, 100, 60}, false},
                                                 {"Main", {110, 30, 200, 100}, true}};
    // No iPad: the main display, dim, 5 points inside.
    EXPECT_EQ(MappingTab::outline(placed, std::nullopt), (MappingOutline{{115, 35, 190, 90}, true}));
    // All displays: the union.
    EXPECT_EQ(MappingTab::outline(placed, screen(MapArea::whole, true, true)),
              (MappingOutline{{15, 25, 290, 100}, false}));
    // Left half of the main display.
    EXPECT_EQ(MappingTab::outline(placed, screen(MapArea::leftHalf, false, false)),
              (MappingOutline{{115, 35, 90, 90}, false}));
    // The right half is x 210 to 310 of the main tile; 5 points off each side leaves 215 and a
    // width of 90.
    EXPECT_EQ(MappingTab::outline(placed, screen(MapArea::rightHalf, false, false)),
              (MappingOutline{{215, 35, 90, 90}, false}));
    // The centre half is halved both ways: 100 by 50 at (160, 55), then inset to 90 by 40 at (165,
    // 60).
    EXPECT_EQ(MappingTab::outline(placed, screen(MapArea::centreHalf, false, false)),
              (MappingOutline{{165, 60, 90, 40}, false}));
    const Mapping mouse{MappingMode::mouse, 1, false, false, MapArea::whole, false};
    // Mouse mode has no fixed area, so there is nothing to outline; the main tile's label explains
    // it instead. With no tiles there is no main display to outline either.
    EXPECT_EQ(MappingTab::outline(placed, mouse), std::nullopt);
    EXPECT_EQ(MappingTab::outline({}, std::nullopt), std::nullopt);
    // A tiny area never gets a negative size.
    const DisplayArrangement::Placed tiny[] = {{"T", {0, 0, 6, 4}, true}};
    // Taking 10 from 6 by 4 would give -4 by -6; both sides stop at 0 while the origin still moves
    // in by 5.
    EXPECT_EQ(MappingTab::outline(tiny, std::nullopt), (MappingOutline{{5, 5, 0, 0}, true}));

    EXPECT_EQ(MappingTab::tileLabel(placed[1], mouse), "Main · pointer moves from where it is");
    EXPECT_EQ(MappingTab::tileLabel(placed[0], mouse), "Side");
    EXPECT_EQ(MappingTab::tileLabel(placed[1], std::nullopt), "Main");
}

}  // namespace
}  // namespace dirida_zurudidor::settings
