/*
 * Checks the unscaled conversion of packed BGR pixels and of 10-bit 4:4:4 into YUV against values
 * worked out here in floating point or in plain integer sums. Seeded noise goes through
 * PixelConverter, or straight through toYuv420, and each sample read back is compared with the
 * value computed from the same source pixels. Converters with one and with several threads get the
 * same input and must give identical planes. Two further tests cover which targets convertInto
 * accepts and how SliceWorkers shares a job out among its bands.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>

#include "Platform/Video/PixelConverter.h"
#include "Platform/Video/RgbToYuv.h"
#include "Platform/Video/RgbToYuvAvx2.h"
#include "Platform/Video/SliceWorkers.h"

namespace platform::video {
namespace {

// The green weight is the remainder, 0.7152, so the three add up to 1: white then has a luma of 1,
// and a grey has no chroma because b - y and r - y vanish.
constexpr double kr = 0.2126;
constexpr double kb = 0.0722;
constexpr double kg = 1 - kr - kb;

// Values before any quantising. Each test applies the scale and offset of its own format, such as
// 16 + 219 * y for 8-bit limited range.
struct Yuv {
    double y, cb, cr;  // 0...1 luma, -0.5...0.5 chroma
};

// The divisors stretch each colour difference to half a unit either way. Pure blue has y = 0.0722,
// so cb = 0.9278 / 1.8556 = 0.5; pure red gives cr = 0.5 in the same way.
Yuv reference(double r, double g, double b) {
    const double y = kr * r + kg * g + kb * b;
    return {y, (b - y) / (2 * (1 - kb)), (r - y) / (2 * (1 - kr))};
}

// Fills plane 0 alone, so it suits the packed formats. The fourth byte of each pixel is noise too,
// so a conversion that let it leak into a sample would miss the expected values. The same seed
// gives the same picture on every run, which keeps a failure repeatable. The size must be one that
// Picture::make accepts, as the result is dereferenced unchecked.
Picture noise(PixelFormat format, int width, int height, std::uint32_t seed) {
    auto picture = *Picture::make(format, width, height);
    std::mt19937 random(seed);
    for (auto& byte : picture.planes[0]) {
        byte = static_cast<std::uint8_t>(random());
    }
    return picture;
}

// Turns the stored order of blue, green, red into r, g, b, the order reference() takes.
std::array<double, 3> rgbAt(const Picture& picture, int x, int y) {
    const auto pixel = picture.bgraAt(x, y);
    return {pixel[2] / 255.0, pixel[1] / 255.0, pixel[0] / 255.0};
}

// Reads one sample of a 10-bit plane, low byte first. Strides count bytes, so x is doubled and y *
// stride is not.
std::uint16_t sample16(const Picture& picture, int plane, int x, int y) {
    const auto& bytes = picture.planes[static_cast<std::size_t>(plane)];
    const auto at = static_cast<std::size_t>(y * picture.strides[static_cast<std::size_t>(plane)] + 2 * x);
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

// Every sample of the unscaled conversion lies within one step of the exact
// BT.709 value: 4:2:0 limited range from the mean of each 2 x 2 block, 4:4:4
// 10-bit full range per pixel; from a crop at an odd position, on one thread and on
// several, with the same bytes either way.
TEST(RgbToYuv, MatchesTheExactConversionOnEveryPixel) {
    // Both formats must give the same result for the same bytes, with the fourth byte ignored in
    // either.
    for (const auto source : {PixelFormat::bgrx, PixelFormat::bgra}) {
        const Picture screen = noise(source, 70, 41, 7);
        // Columns 3 to 66 and rows 1 to 38 lie inside the 70 x 41 picture. The sides are even, as
        // a 4:2:0 target needs, while the odd corner means that the 2 x 2 blocks are counted from
        // the crop and not from the picture.
        const PixelRect crop{3, 1, 64, 38};
        PixelConverter single;
        // 38 rows do not divide evenly by four, so the bands cannot all be of one height.
        PixelConverter banded(4);
        const auto small = single.convert(screen, PixelFormat::yuv420, crop);
        const auto small4 = banded.convert(screen, PixelFormat::yuv420, crop);
        ASSERT_TRUE(small && small4);
        EXPECT_EQ(small->planes, small4->planes);
        for (int y = 0; y < crop.height; ++y) {
            for (int x = 0; x < crop.width; ++x) {
                const auto [r, g, b] = rgbAt(screen, crop.x + x, crop.y + y);
                const double expected = 16 + 219 * reference(r, g, b).y;
                // Perfect rounding is already up to 0.5 away from the real value; the other 0.05
                // is room for coefficients held in fixed point. Pure red expects 16 + 219 * 0.2126
                // = 62.56, so 63 passes and 62 does not.
                ASSERT_NEAR(small->planes[0][static_cast<std::size_t>(y * small->strides[0] + x)], expected, 0.55)
                    << x << "," << y;
            }
        }
        for (int y = 0; y < crop.height / 2; ++y) {
            for (int x = 0; x < crop.width / 2; ++x) {
                // The mean is taken in RGB before the matrix. The matrix is linear, so averaging
                // the chroma of the four pixels would give the same value, as long as nothing is
                // rounded in between.
                std::array<double, 3> mean{};
                for (const auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                    const auto rgb = rgbAt(screen, crop.x + 2 * x + dx, crop.y + 2 * y + dy);
                    for (std::size_t c = 0; c < 3; ++c) {
                        mean[c] += rgb[c] / 4;
                    }
                }
                const auto expected = reference(mean[0], mean[1], mean[2]);
                const auto at = static_cast<std::size_t>(y * small->strides[1] + x);
                // 224 steps span chroma from -0.5 to 0.5, which puts the ends at 16 and 240.
                ASSERT_NEAR(small->planes[1][at], 128 + 224 * expected.cb, 0.55) << x << "," << y;
                ASSERT_NEAR(small->planes[2][at], 128 + 224 * expected.cr, 0.55) << x << "," << y;
            }
        }
        const auto full = single.convert(screen, PixelFormat::yuv444p10, crop);
        const auto full4 = banded.convert(screen, PixelFormat::yuv444p10, crop);
        ASSERT_TRUE(full && full4);
        EXPECT_EQ(full->planes, full4->planes);
        for (int y = 0; y < crop.height; ++y) {
            for (int x = 0; x < crop.width; ++x) {
                const auto [r, g, b] = rgbAt(screen, crop.x + x, crop.y + y);
                const auto expected = reference(r, g, b);
                ASSERT_NEAR(sample16(*full, 0, x, y), 1023 * expected.y, 0.55) << x << "," << y;
                // Full chroma would come to 512 + 1023 * 0.5 = 1023.5, past the largest 10-bit
                // value, so the expected value is capped just as the sample has to be.
                ASSERT_NEAR(sample16(*full, 1, x, y), std::min(1023.0, 512 + 1023 * expected.cb), 0.55) << x << "," << y;
                ASSERT_NEAR(sample16(*full, 2, x, y), std::min(1023.0, 512 + 1023 * expected.cr), 0.55) << x << "," << y;
            }
        }
    }
}

// Every byte of 8-bit 4:2:0 is the fixed-point sum its constants define, rounded
// as they say, whatever part of a row the wide vectors (where the processor has
// them) leave to the portable loops: noise with the channels' extremes among it,
// at every even width up to three vectors and a part.
TEST(RgbToYuv, EveryRowWidthGivesTheFixedPointBytes) {
    using namespace rgb_to_yuv::fixed_point;
    // Four rows make two rows of chroma blocks, and the width doubles as the seed, so each width
    // has noise of its own.
    for (int width = 2; width <= 56; width += 2) {
        Picture screen = noise(PixelFormat::bgrx, width, 4, static_cast<std::uint32_t>(width));
        // A step of 7 moves through all four bytes of a pixel: offsets 0, 7, 14 and 21 are a blue,
        // a fourth byte, a red and a green. Even offsets get 255 and odd ones 0, which drives blue
        // and red up against a green of 0.
        for (std::size_t at = 0; at < screen.planes[0].size(); at += 7) {
            screen.planes[0][at] = at % 2 == 0 ? 255 : 0;
        }
        auto converted = *Picture::make(PixelFormat::yuv420, width, 4);
        // Called directly, without a PixelConverter, for rows 0 up to but not including 4.
        rgb_to_yuv::toYuv420(PictureView::of(screen), PictureView::of(converted), 0, 4);
        const auto channel = [&](int x, int y, int index) {
            return std::int32_t{screen.bgraAt(x, y)[index]};
        };
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < width; ++x) {
                // The weights are scaled by 2^15. Nothing else is added before the shift, so
                // lumaBase8 has to hold both the offset of black and the rounding.
                const std::int32_t sum =
                    yR8 * channel(x, y, 2) + yG8 * channel(x, y, 1) + yB8 * channel(x, y, 0) + lumaBase8;
                ASSERT_EQ(converted.planes[0][static_cast<std::size_t>(y * converted.strides[0] + x)],
                          sum >> 15)
                    << "luma at " << x << "," << y << " of width " << width;
            }
        }
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < width / 2; ++x) {
                // Plain sums of four pixels, up to 4 * 255 = 1020 each. They are not divided here,
                // so no precision is lost before the matrix.
                std::int32_t blue = 0, green = 0, red = 0;
                for (const auto [dx, dy] :
                     {std::pair{0, 0}, std::pair{1, 0}, std::pair{0, 1}, std::pair{1, 1}}) {
                    blue += channel(2 * x + dx, 2 * y + dy, 0);
                    green += channel(2 * x + dx, 2 * y + dy, 1);
                    red += channel(2 * x + dx, 2 * y + dy, 2);
                }
                const auto at = static_cast<std::size_t>(y * converted.strides[1] + x);
                // The shift is 17 and not 15 because the two extra bits divide the sum of four
                // pixels by four. chromaBase8 therefore has to be at the scale of 2^17, unlike
                // lumaBase8.
                ASSERT_EQ(converted.planes[1][at],
                          (cbR8 * red + cbG8 * green + cbB8 * blue + chromaBase8) >> 17)
                    << "Cb at " << x << "," << y << " of width " << width;
                ASSERT_EQ(converted.planes[2][at],
                          (crR8 * red + crG8 * green + crB8 * blue + chromaBase8) >> 17)
                    << "Cr at " << x << "," << y << " of width " << width;
            }
        }
    }
}

// 10-bit full-range 4:4:4 into 8-bit limited-range 4:2:0 (a 4:4:4 picture given to
// a 4:2:0 encoder): each sample the exactly rounded value, chroma from the mean of
// each 2 x 2 block; from a crop at an odd position, on one thread and on several.
TEST(RgbToYuv, NarrowsTenBitFullRangeIntoLimitedRange) {
    auto wide = *Picture::make(PixelFormat::yuv444p10, 70, 41);
    // One generator runs on through all three planes, so they differ and a mix-up between them
    // would show.
    std::mt19937 random(11);
    for (int plane = 0; plane < 3; ++plane) {
        for (int y = 0; y < wide.height; ++y) {
            for (int x = 0; x < wide.width; ++x) {
                // The corners of the range in every few samples, noise elsewhere.
                const std::uint16_t value = (x + y) % 5 == 0 ? static_cast<std::uint16_t>((x % 2) * 1023)
                                                             : static_cast<std::uint16_t>(random() % 1024);
                const auto at =
                    static_cast<std::size_t>(y * wide.strides[static_cast<std::size_t>(plane)] + 2 * x);
                // Low byte first, the order sample16 reads back.
                wide.planes[static_cast<std::size_t>(plane)][at] = static_cast<std::uint8_t>(value & 0xFF);
                wide.planes[static_cast<std::size_t>(plane)][at + 1] = static_cast<std::uint8_t>(value >> 8);
            }
        }
    }
    const PixelRect crop{3, 1, 64, 38};
    PixelConverter single;
    PixelConverter banded(3);
    const auto small = single.convert(wide, PixelFormat::yuv420, crop);
    const auto small4 = banded.convert(wide, PixelFormat::yuv420, crop);
    ASSERT_TRUE(small && small4);
    EXPECT_EQ(small->planes, small4->planes);
    for (int y = 0; y < crop.height; ++y) {
        for (int x = 0; x < crop.width; ++x) {
            const double expected = 16 + 219 * sample16(wide, 0, crop.x + x, crop.y + y) / 1023.0;
            // Equality is fair because no value lies halfway between two steps: 219 * v / 1023 = k
            // + 0.5 would need the even number 438 * v to equal the odd 1023 * (2k + 1). For
            // example, 512 gives 125.61 and so 126.
            ASSERT_EQ(small->planes[0][static_cast<std::size_t>(y * small->strides[0] + x)],
                      std::lround(expected))
                << x << "," << y;
        }
    }
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < crop.height / 2; ++y) {
            for (int x = 0; x < crop.width / 2; ++x) {
                double mean = 0;
                for (const auto [dx, dy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
                    mean += sample16(wide, plane, crop.x + 2 * x + dx, crop.y + 2 * y + dy) / 4.0;
                }
                const auto at =
                    static_cast<std::size_t>(y * small->strides[static_cast<std::size_t>(plane)] + x);
                // The centre is 512 in ten bits and 128 in eight. Four samples of 1023 give
                // 239.89, so 240; four of 0 give 15.89, so 16. As with luma, no mean of four
                // samples falls on a tie.
                ASSERT_EQ(small->planes[static_cast<std::size_t>(plane)][at],
                          std::lround(128 + 224 * (mean - 512) / 1023))
                    << plane << ": " << x << "," << y;
            }
        }
    }
}

TEST(RgbToYuv, ConvertsIntoAPictureOnlyWhereItFits) {
    const Picture screen = noise(PixelFormat::bgrx, 32, 16, 3);
    PixelConverter converter(2);
    auto target = *Picture::make(PixelFormat::yuv420, 32, 16);
    ASSERT_TRUE(converter.convertInto(PictureView::of(screen), target));
    // At equal size, convertInto must write just what convert returns in a picture of its own.
    EXPECT_EQ(target.planes, converter.convert(screen, PixelFormat::yuv420)->planes);
    // Scaled into a smaller picture (the library's road), and refused where the planes are short.
    auto half = *Picture::make(PixelFormat::yuv420, 16, 8);
    EXPECT_TRUE(converter.convertInto(PictureView::of(screen), half));
    for (const std::size_t plane : {0u, 2u}) {
        auto shortPlane = *Picture::make(PixelFormat::yuv420, 32, 16);
        // A single missing byte must be enough for a refusal, in the first plane as in the last.
        shortPlane.planes[plane].resize(shortPlane.planes[plane].size() - 1);
        EXPECT_FALSE(converter.convertInto(PictureView::of(screen), shortPlane)) << plane;
    }
    // Crops that leave the picture at the bottom, and a missing plane, give nothing.
    EXPECT_FALSE(converter.convert(screen, PixelFormat::yuv420, PixelRect{0, 12, 8, 8}));
    // The view is a separate object, so clearing its pointer leaves the screen itself intact for
    // the checks below.
    PictureView empty = PictureView::of(screen);
    empty.planes[0] = nullptr;
    EXPECT_FALSE(converter.convertInto(empty, target));
    // A size that differs in height alone is scaled too: white below black ends in white.
    auto halves = *Picture::make(PixelFormat::bgrx, 32, 16);
    // Rows 8 to 15 turn white. The upper rows stay as Picture::make left them, and the last luma
    // check relies on their being black.
    std::fill(halves.planes[0].begin() + static_cast<std::ptrdiff_t>(halves.planes[0].size() / 2), halves.planes[0].end(),
              std::uint8_t{255});
    auto squeezed = *Picture::make(PixelFormat::yuv420, 32, 8);
    ASSERT_TRUE(converter.convertInto(PictureView::of(halves), squeezed));
    // First sample of the last row: white is 235 in limited range and black 16. The tolerance of 2
    // leaves room for the scaler.
    EXPECT_NEAR(squeezed.planes[0][static_cast<std::size_t>(7 * squeezed.strides[0])], 235, 2);
    EXPECT_NEAR(squeezed.planes[0][0], 16, 2);
    // A crop of one pixel is a picture too.
    EXPECT_TRUE(converter.convert(screen, PixelFormat::bgra, PixelRect{31, 15, 1, 1}));
    auto narrowStride = *Picture::make(PixelFormat::yuv444p10, 32, 16);
    // A row of 32 samples at two bytes each needs 64. The plane keeps its full size, so only the
    // stride gives the target away.
    narrowStride.strides[1] = 32;
    EXPECT_FALSE(converter.convertInto(PictureView::of(screen), narrowStride));
    // Made as BGRA, for which a width of 31 is valid, then relabelled to get a 4:2:0 target with
    // an odd side.
    auto odd = *Picture::make(PixelFormat::bgra, 31, 16);
    odd.format = PixelFormat::yuv420;
    EXPECT_FALSE(converter.convertInto(PictureView::of(screen), odd));
}

// The counts are read as soon as run() returns and live on this loop's stack, so run() must not
// return before every band has finished. Repeating the job 200 times on the same workers would
// expose a band that is missed or run twice between one job and the next.
TEST(SliceWorkers, RunsEveryBandOncePerJob) {
    for (const int threads : {1, 2, 3}) {
        SliceWorkers workers(threads);
        EXPECT_EQ(workers.bands(), threads);
        for (int job = 0; job < 200; ++job) {
            // Sized when constructed, since atomics can be neither copied nor moved; a new vector
            // for each job starts the counts at zero.
            std::vector<std::atomic<int>> runs(static_cast<std::size_t>(threads));
            workers.run([&](int band, int bands) {
                EXPECT_EQ(bands, threads);
                runs[static_cast<std::size_t>(band)].fetch_add(1);
            });
            for (const auto& count : runs) {
                ASSERT_EQ(count.load(), 1) << "job " << job;
            }
        }
    }
}

}  // namespace
}  // namespace platform::video
