/*
 * Measures how far one 8-bit picture is from another. An interleaved image is first split into
 * tightly packed planes, and two planes of equal size then go to either the error-based or the
 * structure-based score. Input whose sizes do not fit together gives no value, and those checks
 * run before any sample is read, since the loops index without further tests. Nothing is kept
 * between calls.
 */
#include "DisplayCore/PictureQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace display_core::PictureQuality {

namespace {

// width x height, none when it overflows.
std::optional<std::int64_t> area(std::int64_t width, std::int64_t height) {
    std::int64_t product = 0;
    if (__builtin_mul_overflow(width, height, &product)) {
        return std::nullopt;
    }
    return product;
}

}  // namespace

std::optional<double> psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.empty() || a.size() != b.size()) {
        return std::nullopt;
    }
    // An integer sum makes the zero test below exact, and that test keeps the division by the mean
    // error away from zero.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int difference = int{a[i]} - int{b[i]};
        sum += static_cast<std::uint64_t>(difference * difference);
    }
    if (sum == 0) {
        return std::numeric_limits<double>::infinity();
    }
    const double mse = static_cast<double>(sum) / static_cast<double>(a.size());
    // 65025 is 255 squared, the largest possible squared error. Planes that differ by 1 in every
    // sample have a mean error of 1 and score about 48.13 dB.
    return 10.0 * std::log10(65025.0 / mse);
}

std::optional<double> ssim(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           std::int64_t width, std::int64_t height) {
    // A smaller side would hold no 8x8 window and leave the final average dividing by zero.
    if (width <= 7 || height <= 7) {
        return std::nullopt;
    }
    const auto samples = area(width, height);
    if (!samples || static_cast<std::uint64_t>(*samples) != a.size() ||
        static_cast<std::uint64_t>(*samples) != b.size()) {
        return std::nullopt;
    }
    // These constants keep both denominator factors above zero for flat black windows, where the
    // means and variances are all zero. Identical windows score 1.
    constexpr double c1 = (0.01 * 255) * (0.01 * 255);
    constexpr double c2 = (0.03 * 255) * (0.03 * 255);
    double total = 0;
    std::int64_t windows = 0;
    // Only whole windows count. A width of 10 has one window across, at 0, because the next would
    // end at 12; columns 8 and 9 do not enter the score.
    for (std::int64_t y = 0; y + 8 <= height; y += 4) {
        for (std::int64_t x = 0; x + 8 <= width; x += 4) {
            double sumA = 0;
            double sumB = 0;
            double sumAA = 0;
            double sumBB = 0;
            double sumAB = 0;
            for (std::int64_t row = y; row < y + 8; ++row) {
                for (std::int64_t column = x; column < x + 8; ++column) {
                    const auto index = static_cast<std::size_t>(row * width + column);
                    const double valueA = a[index];
                    const double valueB = b[index];
                    sumA += valueA;
                    sumB += valueB;
                    sumAA += valueA * valueA;
                    sumBB += valueB * valueB;
                    sumAB += valueA * valueB;
                }
            }
            const double meanA = sumA / 64;
            const double meanB = sumB / 64;
            // Variance is the mean of the squares minus the square of the mean over the 64
            // samples, so one pass over the window is enough.
            const double varianceA = sumAA / 64 - meanA * meanA;
            const double varianceB = sumBB / 64 - meanB * meanB;
            const double covariance = sumAB / 64 - meanA * meanB;
            total += ((2 * meanA * meanB + c1) * (2 * covariance + c2)) /
                     ((meanA * meanA + meanB * meanB + c1) * (varianceA + varianceB + c2));
            ++windows;
        }
    }
    return total / static_cast<double>(windows);
}

std::optional<Planes> planes(std::span<const std::uint8_t> bgra, std::int64_t width, std::int64_t height,
                             std::int64_t bytesPerRow) {
    if (width < 1 || height < 1) {
        return std::nullopt;
    }
    std::int64_t rowPixels = 0;
    std::int64_t lastRow = 0;
    std::int64_t needed = 0;
    // The last row needs only its pixels, not its padding: width 2, height 3 and 16 bytes per row
    // need 16 * 2 + 8 = 40 bytes. The checks run left to right, so each product is known to fit
    // before the next step uses it.
    if (__builtin_mul_overflow(width, std::int64_t{4}, &rowPixels) || bytesPerRow < rowPixels ||
        __builtin_mul_overflow(bytesPerRow, height - 1, &lastRow) ||
        __builtin_add_overflow(lastRow, rowPixels, &needed) ||
        static_cast<std::uint64_t>(needed) > bgra.size()) {
        return std::nullopt;
    }
    const auto samples = area(width, height);
    if (!samples) {
        return std::nullopt;
    }
    Planes out;
    out.luma.resize(static_cast<std::size_t>(*samples));
    out.red.resize(out.luma.size());
    out.blue.resize(out.luma.size());
    for (std::int64_t i = 0; i < height; ++i) {
        for (std::int64_t j = 0; j < width; ++j) {
            const auto at = static_cast<std::size_t>(i * bytesPerRow + 4 * j);
            const double blue = bgra[at];
            const double green = bgra[at + 1];
            const double red = bgra[at + 2];
            // The weights add up to 1, so the clamp only guards against rounding error. Pure red
            // at 255 gives 54.213, stored as 54.
            const double luma =
                std::clamp(std::round((0.2126 * red + 0.7152 * green) + 0.0722 * blue), 0.0, 255.0);
            // Output rows have no padding, unlike the source rows. The fourth byte of each pixel
            // is not used.
            const auto index = static_cast<std::size_t>(i * width + j);
            out.luma[index] = static_cast<std::uint8_t>(luma);
            out.red[index] = bgra[at + 2];
            out.blue[index] = bgra[at];
        }
    }
    return out;
}

}  // namespace display_core::PictureQuality
