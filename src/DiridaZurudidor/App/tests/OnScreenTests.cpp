/*
 * Checks, on plain rectangles, the two halves of placing a window: visibleAreaFor picks one
 * screen's area for a frame, and keptOnScreen moves a frame into an area without resizing it.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/App/OnScreen.h"

namespace dirida_zurudidor_app {
namespace {

// A 1280x800 visible area below a 28-pixel panel, for frames in and around it.
TEST(OnScreen, AFrameMovesAsLittleAsItMustToLieWhollyInTheArea) {
    const QRect area(0, 28, 1280, 772);
    struct Case {
        const char* name;
        QRect frame;
        QPoint kept;
    };
    // The area ends at x 1280 and y 800, so a 720x640 frame fits with its corner at 560, 160 at
    // the furthest. A frame too large for an axis starts at the area's left or top edge and runs
    // over the far one.
    for (const Case& c : {
             Case{"inside", {100, 100, 720, 640}, {100, 100}},
             Case{"touching every edge", {0, 28, 1280, 772}, {0, 28}},
             Case{"past the right edge", {1100, 100, 720, 640}, {560, 100}},
             Case{"past the bottom edge", {100, 400, 720, 640}, {100, 160}},
             Case{"past the right and the bottom", {1600, 900, 720, 640}, {560, 160}},
             Case{"under the panel", {100, 10, 720, 640}, {100, 28}},
             Case{"past the left and the top", {-300, -50, 720, 640}, {0, 28}},
             Case{"wider than the area", {200, 100, 1400, 500}, {0, 100}},
             Case{"taller than the area", {300, 300, 500, 900}, {300, 28}},
         }) {
        const QRect kept = keptOnScreen(c.frame, area);
        EXPECT_EQ(kept.topLeft(), c.kept) << c.name;
        EXPECT_EQ(kept.size(), c.frame.size()) << c.name;
    }
    EXPECT_EQ(keptOnScreen({1600, 900, 720, 640}, QRect()), QRect(1600, 900, 720, 640))
        << "no area: kept as it is";
}

TEST(OnScreen, TheAreaIsThatOfTheScreenTheFrameOverlapsMostElseThePrimarys) {
    const ScreenArea primary{{0, 0, 1920, 1080}, {0, 28, 1920, 1052}};
    const ScreenArea right{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}};
    // The frame spans x 1700 to 2420: 220 pixels on the primary, 500 on the right.
    EXPECT_EQ(visibleAreaFor({1700, 100, 720, 640}, {primary, right}), right.visible)
        << "more of it on the right";
    // Here 420 pixels lie on the primary and 300 on the right.
    EXPECT_EQ(visibleAreaFor({1500, 100, 720, 640}, {primary, right}), primary.visible);
    EXPECT_EQ(visibleAreaFor({4000, 2000, 720, 640}, {primary, right}), primary.visible) << "on none";
    // The fallback goes by list order alone, so the primary has to be listed first.
    EXPECT_EQ(visibleAreaFor({4000, 2000, 720, 640}, {right, primary}), right.visible) << "the first listed";
    EXPECT_EQ(visibleAreaFor({0, 0, 720, 640}, {}), std::nullopt);
}

}  // namespace
}  // namespace dirida_zurudidor_app
