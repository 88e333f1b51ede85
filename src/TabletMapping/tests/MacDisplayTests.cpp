/*
 * Checks how a list of displays becomes one bounding rectangle and how a wanted display id becomes
 * a concrete display, then a target rectangle. MacDisplay::unionRect folds frames together,
 * DisplayChoice::resolve picks one display, and DisplayChoice::rect narrows the picked frame to a
 * UnitRegion. Cases sit in tables, and SCOPED_TRACE names the failing row. An absent optional
 * stands for "no usable answer" throughout.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "TabletMapping/MacDisplay.h"
#include "TestPrinters.h"

namespace tablet_mapping {
namespace {

using Resolved = DisplayChoice::Resolved;

TEST(MacDisplay, UnionSpansDisplays) {
    // The frames share the edge x = 1920 but differ vertically: y runs 0 to 1080 on one and -200
    // to 824 on the other. Their union is therefore 3200 wide and 1080 + 200 = 1280 high.
    const MacDisplay left{1, {0, 0, 1920, 1080}, true};
    const MacDisplay right{2, {1920, -200, 1280, 1024}, false};
    const MacDisplay empty{3, {500, 500, 0, 0}, false};
    struct Case {
        const char* name;
        std::vector<MacDisplay> displays;
        std::optional<MapRect> expected;
    };
    // One non-finite frame voids the whole union instead of being skipped. NaN is tried both first
    // and last because comparisons with NaN are false, so a running minimum or maximum can give
    // different results depending on the order.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"one", {left}, MapRect{0, 0, 1920, 1080}},
        {"two", {left, right}, MapRect{0, -200, 3200, 1280}},
        {"duplicates count", {right, left, right}, MapRect{0, -200, 3200, 1280}},
        {"zero-sized only", {empty, empty}, std::nullopt},
        {"a NaN frame, last", {left, {4, {std::nan(""), 0, 10, 10}, false}}, std::nullopt},
        {"a NaN frame, first", {{4, {std::nan(""), 0, 10, 10}, false}, left}, std::nullopt},
        {"an infinite frame", {left, {4, {0, 0, INFINITY, 10}, false}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MacDisplay::unionRect(c.displays), c.expected);
    }
}

TEST(MacDisplay, OnlyFirst32DisplaysAreConsidered) {
    std::vector<MacDisplay> displays;
    for (std::uint32_t i = 0; i < 40; ++i) {
        // Ids are 100 + index and each frame is 100 wide, so the union shows how many entries were
        // read: 32 give a width of 3200, all 40 would give 4000.
        displays.push_back(MacDisplay{100 + i, {static_cast<double>(i) * 100, 0, 100, 100}, false});
    }
    EXPECT_EQ(MacDisplay::unionRect(displays), (MapRect{0, 0, 3200, 100}));
    // Display 36 lies beyond the limit: the choice falls back to the one at the origin.
    EXPECT_EQ(DisplayChoice::resolve(136, displays), (Resolved{displays[0], true}));
    // Index 31 is the last display inside the limit, so it is still found by id and no fallback is
    // flagged.
    EXPECT_EQ(DisplayChoice::resolve(131, displays), (Resolved{displays[31], false}));
}

// The flag in Resolved is true when an id was asked for but not found. Asking for nothing also
// leads to the main display, yet leaves the flag false.
TEST(DisplayChoice, ResolvePicksWantedThenMainThenOriginThenSmallestId) {
    const MacDisplay mainOff{7, {1920, 0, 1280, 1024}, true};
    const MacDisplay atOrigin{9, {0, 0, 1920, 1080}, false};
    const MacDisplay small{3, {-1280, 0, 1280, 1024}, false};
    const MacDisplay smaller{2, {-2560, 0, 1280, 1024}, false};
    // This one is marked main and sits at the origin, so it would win by either rule if a repeated
    // id were not ignored after its first entry.
    const MacDisplay sameIdAsSmall{3, {0, 0, 800, 600}, true};
    const MacDisplay aboveOrigin{5, {0, -1080, 1920, 1080}, false};
    struct Case {
        const char* name;
        std::optional<std::uint32_t> wanted;
        std::vector<MacDisplay> displays;
        std::optional<Resolved> expected;
    };
    const Case cases[] = {
        {"empty list", 7, {}, std::nullopt},
        {"empty list, nothing wanted", std::nullopt, {}, std::nullopt},
        {"wanted found", 3, {mainOff, atOrigin, small}, Resolved{small, false}},
        {"wanted missing: main", 42, {atOrigin, mainOff, small}, Resolved{mainOff, true}},
        {"nothing wanted: main", std::nullopt, {atOrigin, mainOff}, Resolved{mainOff, false}},
        {"no main: origin", std::nullopt, {small, atOrigin}, Resolved{atOrigin, false}},
        {"no main or origin: smallest id", 42, {small, smaller}, Resolved{smaller, true}},
        {"origin needs y = 0 too", std::nullopt, {aboveOrigin, atOrigin}, Resolved{atOrigin, false}},
        {"x = 0 alone is not the origin", std::nullopt, {aboveOrigin, smaller}, Resolved{smaller, false}},
        {"duplicate id: first counts", 3, {small, sameIdAsSmall}, Resolved{small, false}},
        {"duplicate id is not a main display",
         std::nullopt,
         {small, sameIdAsSmall, smaller},
         Resolved{smaller, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DisplayChoice::resolve(c.wanted, c.displays), c.expected);
    }
}

TEST(DisplayChoice, RectNarrowsResolvedFrameToRegion) {
    const std::vector<MacDisplay> displays{{1, {0, 0, 1920, 1080}, true}, {2, {1920, 0, 1000, 800}, false}};
    // The right half of the second display: x = 1920 + 0.5 * 1000 = 2420, width 500. Id 5 below is
    // unknown, so the main display's frame is used.
    EXPECT_EQ(DisplayChoice::rect(2, displays, UnitRegion{0.5, 0, 0.5, 1}), (MapRect{2420, 0, 500, 800}));
    EXPECT_EQ(DisplayChoice::rect(5, displays, UnitRegion::whole), (MapRect{0, 0, 1920, 1080}));
    EXPECT_EQ(DisplayChoice::rect(1, {}, UnitRegion::whole), std::nullopt);
}

}  // namespace
}  // namespace tablet_mapping
