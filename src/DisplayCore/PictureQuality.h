#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Compares a decoded picture with the captured one, over 8-bit sample planes.
namespace display_core::PictureQuality {

struct Planes {
    std::vector<std::uint8_t> luma;
    std::vector<std::uint8_t> red;
    std::vector<std::uint8_t> blue;
    bool operator==(const Planes&) const = default;
};

// Peak signal-to-noise ratio in decibels; infinite for identical planes; none
// for empty planes or planes of different lengths.
std::optional<double> psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);
// The mean structural similarity over 8x8 windows stepped by 4; none unless both
// sides exceed 7 and both planes hold width x height samples.
std::optional<double> ssim(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                           std::int64_t width, std::int64_t height);
// Splits a BGRA image into its luma (BT.709 weights), red and blue planes.
std::optional<Planes> planes(std::span<const std::uint8_t> bgra, std::int64_t width, std::int64_t height,
                             std::int64_t bytesPerRow);

}  // namespace display_core::PictureQuality
