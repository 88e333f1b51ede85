#include <gtest/gtest.h>

#include <cmath>

#include "DisplayCore/PictureQuality.h"

namespace display_core {
namespace {

using Plane = std::vector<std::uint8_t>;

TEST(PictureQuality, PeakSignalToNoise) {
    const Plane zeros(100, 0);
    EXPECT_TRUE(std::isinf(*PictureQuality::psnr(zeros, zeros)));
    EXPECT_FALSE(PictureQuality::psnr(Plane{}, Plane{}));
    EXPECT_FALSE(PictureQuality::psnr(zeros, Plane(99, 0)));
    EXPECT_NEAR(*PictureQuality::psnr(zeros, Plane(100, 1)), 48.1308, 1e-4);
    EXPECT_NEAR(*PictureQuality::psnr(Plane{0}, Plane{255}), 0.0, 1e-12);
}

TEST(PictureQuality, StructuralSimilarity) {
    Plane gradient(12 * 8);
    for (std::size_t i = 0; i < gradient.size(); ++i) {
        gradient[i] = static_cast<std::uint8_t>(i * 2);
    }
    EXPECT_DOUBLE_EQ(*PictureQuality::ssim(gradient, gradient, 12, 8), 1.0);
    EXPECT_FALSE(PictureQuality::ssim(Plane(56), Plane(56), 7, 8));
    EXPECT_FALSE(PictureQuality::ssim(gradient, gradient, 12, 9));
    // Two windows (x = 0 and x = 4): one identical, one against a flat grey.
    Plane half = gradient;
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t column = 8; column < 12; ++column) {
            half[row * 12 + column] = 128;
        }
    }
    const double both = *PictureQuality::ssim(gradient, half, 12, 8);
    EXPECT_LT(both, 1.0);
    EXPECT_GT(both, 0.0);
    // Mean of the two window values, the first of which is 1.
    Plane window1(64);
    Plane window1Half(64);
    for (std::size_t row = 0; row < 8; ++row) {
        for (std::size_t column = 0; column < 8; ++column) {
            window1[row * 8 + column] = gradient[row * 12 + 4 + column];
            window1Half[row * 8 + column] = half[row * 12 + 4 + column];
        }
    }
    EXPECT_NEAR(both, (1.0 + *PictureQuality::ssim(window1, window1Half, 8, 8)) / 2, 1e-12);
}

TEST(PictureQuality, PlanesFromBgra) {
    // A white pixel, then a pure green one, in rows with 4 padding bytes each.
    const std::vector<std::uint8_t> image{255, 255, 255, 255, 9, 9, 9, 9, 0, 255, 0, 255, 7, 7, 7, 7};
    const auto planes = PictureQuality::planes(image, 1, 2, 8);
    ASSERT_TRUE(planes);
    EXPECT_EQ(planes->luma, (Plane{255, 182}));  // 0.7152 x 255 = 182.4
    EXPECT_EQ(planes->red, (Plane{255, 0}));
    EXPECT_EQ(planes->blue, (Plane{255, 0}));
    // The last row needs only its pixels, not its padding.
    EXPECT_TRUE(PictureQuality::planes(std::span(image).first(12), 1, 2, 8));
    EXPECT_FALSE(PictureQuality::planes(std::span(image).first(11), 1, 2, 8));
    EXPECT_FALSE(PictureQuality::planes(image, 1, 2, 3));
    EXPECT_FALSE(PictureQuality::planes(image, 0, 2, 8));
    EXPECT_FALSE(PictureQuality::planes(image, 1, 0, 8));
    EXPECT_FALSE(PictureQuality::planes(image, 1, 2, INT64_MAX / 2));
}

}  // namespace
}  // namespace display_core
