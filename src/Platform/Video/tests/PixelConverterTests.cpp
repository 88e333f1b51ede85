#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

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

// Each way a picture reaches a target format: our own rows (same size), libswscale
// (scaled), and from one YUV format into the other (a 4:4:4 picture given to a
// 4:2:0 encoder, and back). Every way converts the range its target has.
TEST(PixelConverter, Bt709RangesOnEveryPath) {
    struct Case {
        std::array<std::uint8_t, 4> bgra;
        int y420, cb420, cr420;  // 8-bit limited range
        int y444, cb444, cr444;  // 10-bit full range
    };
    // BT.709: Y = 0.2126 R + 0.7152 G + 0.0722 B.
    const std::vector<Case> cases = {
        {{255, 255, 255, 255}, 235, 128, 128, 1023, 512, 512},
        {{0, 0, 0, 255}, 16, 128, 128, 0, 512, 512},
        {{0, 0, 255, 255}, 63, 102, 240, 217, 394, 1023},
    };
    using Path = std::function<std::optional<Picture>(PixelConverter&, const Picture&, PixelFormat)>;
    const std::vector<std::pair<std::string, Path>> paths = {
        {"same size", [](PixelConverter& converter, const Picture& source,
                         PixelFormat target) { return converter.convert(source, target); }},
        {"scaled",
         [](PixelConverter& converter, const Picture& source, PixelFormat target) {
             return converter.convert(source, target, std::nullopt, source.width / 2, source.height / 2);
         }},
        {"through the other YUV format",
         [](PixelConverter& converter, const Picture& source, PixelFormat target) {
             const auto other = target == PixelFormat::yuv420 ? PixelFormat::yuv444p10 : PixelFormat::yuv420;
             const auto first = converter.convert(source, other);
             return first ? converter.convert(*first, target) : std::nullopt;
         }},
        {"through the other YUV format, scaled",
         [](PixelConverter& converter, const Picture& source, PixelFormat target) {
             const auto other = target == PixelFormat::yuv420 ? PixelFormat::yuv444p10 : PixelFormat::yuv420;
             const auto first = converter.convert(source, other);
             return first
                        ? converter.convert(*first, target, std::nullopt, source.width / 2, source.height / 2)
                        : std::nullopt;
         }},
    };
    for (const auto& [name, path] : paths) {
        PixelConverter converter;
        for (const auto& c : cases) {
            SCOPED_TRACE(name + ", BGRA " + std::to_string(c.bgra[2]) + "/" + std::to_string(c.bgra[1]) +
                         "/" + std::to_string(c.bgra[0]));
            const auto source = solid(16, 16, c.bgra);
            const auto small = path(converter, source, PixelFormat::yuv420);
            ASSERT_TRUE(small);
            EXPECT_NEAR(small->planes[0][0], c.y420, 1);
            EXPECT_NEAR(small->planes[1][0], c.cb420, 1);
            EXPECT_NEAR(small->planes[2][0], c.cr420, 1);
            const auto full = path(converter, source, PixelFormat::yuv444p10);
            ASSERT_TRUE(full);
            // 4:2:0 on the way keeps 8 bits: a 10-bit sample within a step of 4.
            EXPECT_NEAR(sample10(*full, 0), c.y444, 5);
            EXPECT_NEAR(sample10(*full, 1), c.cb444, 5);
            EXPECT_NEAR(sample10(*full, 2), c.cr444, 5);
            // And back to BGRA.
            for (const auto* picture : {&*small, &*full}) {
                const auto back = converter.convert(*picture, PixelFormat::bgra);
                ASSERT_TRUE(back);
                for (int channel = 0; channel < 3; ++channel) {
                    EXPECT_NEAR(back->bgraAt(3, 3)[static_cast<std::size_t>(channel)],
                                c.bgra[static_cast<std::size_t>(channel)], 2);
                }
            }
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

// A 4:2:0 source is cropped on even positions only, so its chroma rows and
// columns line up with the crop; a 4:2:0 target of an odd side is refused even
// where its planes would hold it.
TEST(PixelConverter, FourTwoZeroCropsAndTargetsStayEven) {
    PixelConverter converter;
    const auto source = converter.convert(solid(32, 16, {40, 80, 120, 255}), PixelFormat::yuv420);
    ASSERT_TRUE(source);
    const struct {
        PixelRect crop;
        bool converts;
    } crops[] = {{{2, 2, 8, 8}, true},
                 {{0, 4, 8, 8}, true},
                 {{1, 0, 8, 8}, false},
                 {{0, 1, 8, 8}, false},
                 {{0, 3, 8, 8}, false}};
    for (const auto& c : crops) {
        EXPECT_EQ(converter.convert(*source, PixelFormat::bgra, c.crop).has_value(), c.converts)
            << c.crop.x << "," << c.crop.y;
    }
    for (const auto& [width, height] : {std::pair{15, 8}, std::pair{16, 7}}) {
        auto target = Picture::make(PixelFormat::yuv420, 16, 8);
        ASSERT_TRUE(target);
        target->width = width;
        target->height = height;
        const auto bgra = solid(width, height, {40, 80, 120, 255});
        EXPECT_FALSE(converter.convertInto(PictureView::of(bgra), *target)) << width << "x" << height;
    }
}

// A picture that arrives a band at a time converts band by band into the same
// bytes as converted whole, on every path our own rows take; rows that leave the
// picture, odd 4:2:0 rows, another size or a pair our rows do not convert are
// refused with nothing written.
TEST(PixelConverter, RowsConvertedBandByBandAreThePictureConvertedWhole) {
    auto screen = Picture::make(PixelFormat::bgrx, 70, 38);
    ASSERT_TRUE(screen);
    for (std::size_t i = 0; i < screen->planes[0].size(); ++i) {
        screen->planes[0][i] = static_cast<std::uint8_t>((i * 2654435761U) >> 13);
    }
    PixelConverter converter;
    const auto wide = converter.convert(*screen, PixelFormat::yuv444p10);
    ASSERT_TRUE(wide);
    const struct {
        const Picture& source;
        PixelFormat target;
    } paths[] = {
        {*screen, PixelFormat::yuv420}, {*screen, PixelFormat::yuv444p10}, {*wide, PixelFormat::yuv420}};
    for (const auto& path : paths) {
        const auto whole = converter.convert(path.source, path.target);
        ASSERT_TRUE(whole);
        auto banded = Picture::make(path.target, 70, 38);
        ASSERT_TRUE(banded);
        for (const auto& [top, bottom] : {std::pair{0, 10}, std::pair{10, 24}, std::pair{24, 38}}) {
            EXPECT_TRUE(converter.convertRows(PictureView::of(path.source), *banded, top, bottom));
        }
        for (int plane = 0; plane < whole->planeCount(); ++plane) {
            const auto index = static_cast<std::size_t>(plane);
            EXPECT_EQ(banded->planes[index], whole->planes[index])
                << static_cast<int>(path.target) << " plane " << plane;
        }
    }
    const struct {
        int width;
        int height;
        PixelFormat target;
        int top;
        int bottom;
    } refused[] = {{70, 38, PixelFormat::yuv420, 1, 10},    {70, 38, PixelFormat::yuv420, 0, 9},
                   {70, 38, PixelFormat::yuv420, 30, 40},   {70, 38, PixelFormat::yuv420, -2, 4},
                   {70, 38, PixelFormat::yuv420, 10, 10},   {72, 38, PixelFormat::yuv420, 0, 10},
                   {70, 36, PixelFormat::yuv444p10, 0, 10}, {70, 38, PixelFormat::bgra, 0, 10}};
    for (const auto& c : refused) {
        auto target = Picture::make(c.target, c.width, c.height);
        ASSERT_TRUE(target);
        const Picture before = *target;
        EXPECT_FALSE(converter.convertRows(PictureView::of(*screen), *target, c.top, c.bottom))
            << c.width << "x" << c.height << " rows " << c.top << "-" << c.bottom;
        EXPECT_EQ(target->planes, before.planes);
    }
}

}  // namespace
}  // namespace platform::video
