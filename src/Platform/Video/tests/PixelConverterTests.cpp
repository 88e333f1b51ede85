#include <gtest/gtest.h>

#include "Platform/Video/PixelConverter.h"

namespace platform::video {
namespace {

Picture solid(int width, int height, std::array<std::uint8_t, 4> bgra) {
    auto picture = Picture::make(PixelFormat::bgra, width, height);
    for (std::size_t i = 0; i < picture->planes[0].size(); i += 4) {
        std::copy(bgra.begin(), bgra.end(), picture->planes[0].begin() + static_cast<std::ptrdiff_t>(i));
    }
    return *picture;
}

std::uint16_t sample10(const Picture& picture, int plane) {
    const auto& bytes = picture.planes[static_cast<std::size_t>(plane)];
    return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}

TEST(PixelConverter, Bt709RangesPerFormat) {
    PixelConverter converter;
    struct Case {
        std::array<std::uint8_t, 4> bgra;
        int y420, cb420, cr420;     // 8-bit limited range
        int y444, cb444, cr444;     // 10-bit full range (swscale widens 8-bit samples by a shift: 255 -> 1020)
    };
    // BT.709: Y = 0.2126 R + 0.7152 G + 0.0722 B.
    const std::vector<Case> cases = {
        {{255, 255, 255, 255}, 235, 128, 128, 1023, 512, 512},
        {{0, 0, 0, 255}, 16, 128, 128, 0, 512, 512},
        {{0, 0, 255, 255}, 63, 102, 240, 217, 394, 1023},
    };
    for (const auto& c : cases) {
        const auto source = solid(16, 16, c.bgra);
        const auto small = converter.convert(source, PixelFormat::yuv420);
        ASSERT_TRUE(small);
        EXPECT_NEAR(small->planes[0][0], c.y420, 1);
        EXPECT_NEAR(small->planes[1][0], c.cb420, 1);
        EXPECT_NEAR(small->planes[2][0], c.cr420, 1);
        const auto full = converter.convert(source, PixelFormat::yuv444p10);
        ASSERT_TRUE(full);
        EXPECT_NEAR(sample10(*full, 0), c.y444, 4);
        EXPECT_NEAR(sample10(*full, 1), c.cb444, 4);
        EXPECT_NEAR(sample10(*full, 2), c.cr444, 4);
        // And back to BGRA.
        const auto back = converter.convert(*full, PixelFormat::bgra);
        ASSERT_TRUE(back);
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(back->bgraAt(3, 3)[static_cast<std::size_t>(channel)], c.bgra[static_cast<std::size_t>(channel)], 2);
        }
    }
}

TEST(PixelConverter, CropsAndScales) {
    PixelConverter converter;
    auto source = solid(64, 32, {0, 0, 0, 255});
    // A white square at (32, 16) of 16 x 8.
    for (int y = 16; y < 24; ++y) {
        for (int x = 32; x < 48; ++x) {
            std::fill_n(source.planes[0].begin() + (y * 64 + x) * 4, 3, std::uint8_t{255});
        }
    }
    const auto crop = converter.convert(source, PixelFormat::bgra, PixelRect{32, 16, 16, 8});
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->width, 16);
    EXPECT_EQ(crop->bgraAt(0, 0)[0], 255);
    EXPECT_EQ(crop->bgraAt(15, 7)[0], 255);
    const auto scaled = converter.convert(source, PixelFormat::bgra, PixelRect{0, 0, 64, 32}, 32, 16);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->height, 16);
    EXPECT_EQ(scaled->bgraAt(20, 10)[0], 255);
    EXPECT_EQ(scaled->bgraAt(4, 4)[0], 0);
    // Crops that leave the picture, empty sizes and odd 4:2:0 sizes give nothing.
    EXPECT_FALSE(converter.convert(source, PixelFormat::bgra, PixelRect{60, 0, 8, 8}));
    EXPECT_FALSE(converter.convert(source, PixelFormat::bgra, PixelRect{-1, 0, 8, 8}));
    EXPECT_FALSE(converter.convert(source, PixelFormat::bgra, PixelRect{0, 0, 0, 8}));
    EXPECT_FALSE(converter.convert(source, PixelFormat::yuv420, PixelRect{0, 0, 15, 8}));
    EXPECT_FALSE(Picture::make(PixelFormat::bgra, 0, 4));
    EXPECT_FALSE(Picture::make(PixelFormat::bgra, 16385, 4));
}

}  // namespace
}  // namespace platform::video
