/*
 * Checks two conversions that depend on their arguments alone: scroll pixels into wheel units,
 * notches and a remainder for the next event, and UTF-16 units into code points.
 */
#include "DuroroDavedCG/WheelSteps.h"

#include <gtest/gtest.h>

#include <limits>

namespace duroro_daved_cg {
namespace {

TEST(WheelSteps, PixelsBecomeHighResolutionUnitsAndWholeNotches) {
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    struct Case {
        duroro_daved_core::ScrollWheelDelta delta;
        WheelRemainder carried;
        WheelSteps expected;
    };
    // Expected values are units, notches and remainder, vertical before horizontal. A pixel is 3
    // units and a notch 120: -50 pixels give -150 units, one notch back and -30 left over, while
    // 14 pixels on a carry of 100 make 142, one notch and 22 left. The units are this event's own
    // 42, without the carry.
    const Case cases[] = {
        {{20, 0}, {}, {60, 0, 0, 0, {60, 0}}},
        {{20, 0}, {60, 0}, {60, 0, 1, 0, {0, 0}}},
        {{-50, 0}, {}, {-150, 0, -1, 0, {-30, 0}}},
        {{0, 14}, {0, 100}, {0, 42, 0, 1, {0, 22}}},
        {{-1, 0}, {60, 0}, {-3, 0, 0, 0, {57, 0}}},
        // A huge delta is cut to the cap; nothing of it is carried on.
        {{most, -most}, {}, {7680, -7680, maxNotchesPerEvent, -maxNotchesPerEvent, {0, 0}}},
        // A carry that could not have come from here is taken as just below a notch.
        {{0, 0}, {1000, -1000}, {0, 0, 0, 0, {119, -119}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wheelSteps(c.delta, c.carried), c.expected)
            << c.delta.vertical << "," << c.delta.horizontal;
    }
}

TEST(DecodeUtf16, PairsSurrogatesAndRefusesLoneOnes) {
    struct Case {
        std::vector<std::uint16_t> units;
        std::optional<std::vector<char32_t>> expected;
    };
    // 0xD83D, 0xDE00 is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. No units at all decode to an
    // empty list, which is not the nullopt of a lone surrogate.
    const Case cases[] = {
        {{'a', 0xE9}, std::vector<char32_t>{U'a', U'é'}},
        {{0xD83D, 0xDE00, 'b'}, std::vector<char32_t>{U'\U0001F600', U'b'}},
        {{0xDBFF, 0xDFFF}, std::vector<char32_t>{0x10FFFF}},
        {{}, std::vector<char32_t>{}},
        {{0xD83D}, std::nullopt},
        {{0xD83D, 'a'}, std::nullopt},
        {{0xDE00, 0xD83D}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decodeUtf16(c.units), c.expected) << c.units.size();
    }
}

}  // namespace
}  // namespace duroro_daved_cg
