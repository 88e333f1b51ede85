/*
 * Checks rectangle subtraction and intersection, and which sizes a picture can be made in.
 * Subtraction is compared with a brute-force count over a small grid, so the test depends on which
 * pixels the pieces cover, not on how the remainder is cut up or ordered.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Video/Picture.h"

namespace platform::video {
namespace {

// What is left of a rectangle after holes, against a pixel-by-pixel count.
TEST(PixelRect, SubtractingLeavesExactlyThePixelsOutsideTheHoles) {
    const PixelRect from{2, 3, 12, 9};
    // The last two holes of the fifth set overlap at x 7, y 6 and 7, so pixels removed twice are
    // covered too.
    const std::vector<std::vector<PixelRect>> cases = {
        {},
        {{0, 0, 40, 40}},
        {{5, 5, 3, 3}},
        {{-4, 4, 10, 2}, {10, 0, 2, 30}},
        {{2, 3, 12, 1}, {6, 6, 20, 2}, {7, 5, 1, 9}},
        {{30, 30, 5, 5}},
    };
    for (const auto& holes : cases) {
        const auto pieces = from.subtracting(holes);
        // An empty piece covers no pixel, so the count below could not notice it.
        for (const auto& piece : pieces) {
            ASSERT_FALSE(piece.empty()) << piece.x << "," << piece.y << " " << piece.width << "x" << piece.height;
        }
        // `from` covers x 2 to 13 and y 3 to 11; the grid goes beyond it on each side to catch
        // pieces that spill out.
        for (int y = -1; y < 16; ++y) {
            for (int x = -1; x < 20; ++x) {
                const auto inside = [&](const PixelRect& r) {
                    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
                };
                const bool wanted = inside(from) && std::none_of(holes.begin(), holes.end(), inside);
                const auto covering = std::count_if(pieces.begin(), pieces.end(), inside);
                // Exactly one, not at least one: pieces must not overlap each other.
                ASSERT_EQ(covering, wanted ? 1 : 0) << x << "," << y << " with " << holes.size() << " holes";
            }
        }
    }
    EXPECT_TRUE((PixelRect{0, 0, 0, 5}.subtracting({})).empty());
    // Rectangles that only touch share no pixel, and the result must equal the default rectangle,
    // position included.
    EXPECT_EQ((PixelRect{0, 0, 4, 4}.intersected({4, 0, 2, 2})), PixelRect{});
    EXPECT_EQ((PixelRect{0, 0, 4, 4}.intersected({0, 4, 2, 2})), PixelRect{});
    EXPECT_EQ((PixelRect{0, 0, 4, 4}.intersected({2, -1, 5, 2})), (PixelRect{2, 0, 2, 1}));
}

// Sizes a picture can have: each side 1 to 16384, and even for 4:2:0.
TEST(Picture, MadeOnlyInSizesItCanHave) {
    struct Case {
        PixelFormat format;
        int width;
        int height;
        bool made;
    };
    // Each 4:2:0 refusal has just one odd side, so width and height are tested separately.
    const Case cases[] = {
        {PixelFormat::bgra, 1, 1, true},          {PixelFormat::bgra, 16384, 1, true},
        {PixelFormat::bgra, 1, 16384, true},      {PixelFormat::bgra, 16385, 1, false},
        {PixelFormat::bgra, 1, 16385, false},     {PixelFormat::bgra, 0, 4, false},
        {PixelFormat::yuv420, 2, 2, true},        {PixelFormat::yuv420, 3, 2, false},
        {PixelFormat::yuv420, 2, 3, false},       {PixelFormat::yuv444p10, 3, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        EXPECT_EQ(Picture::make(c.format, c.width, c.height).has_value(), c.made);
    }
}

}  // namespace
}  // namespace platform::video
