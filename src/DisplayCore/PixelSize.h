#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Base/EnumCases.h"

namespace display_core {

// A picture size in pixels.
struct PixelSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    // "1920x1080".
    std::string description() const;

    // Fits (width, height) into the box keeping the aspect when it is larger in
    // either side, then rounds both sides down to even, at least 2. When any of
    // the four is not positive the size comes back unchanged.
    static PixelSize fitted(std::int64_t boxWidth, std::int64_t boxHeight, std::int64_t width,
                            std::int64_t height);

    bool operator==(const PixelSize&) const = default;
};

// The streamer's summary of link quality; absent means unknown.
enum class LinkHealth : std::uint8_t { excellent = 0, good = 1, fair = 2, poor = 3 };

enum class ThermalLevel : std::uint8_t { nominal = 0, fair = 1, serious = 2, critical = 3 };

// Helpers of the fitting rules: a side rounded down to even, at least 2; and
// (width, height) fitted into a box it exceeds, keeping the aspect.
std::int64_t evenSide(std::int64_t side);
PixelSize fitIntoBox(std::int64_t boxWidth, std::int64_t boxHeight, std::int64_t width, std::int64_t height);

}  // namespace display_core

template <>
struct base::EnumCases<display_core::LinkHealth> {
    static constexpr std::array all{display_core::LinkHealth::excellent, display_core::LinkHealth::good,
                                    display_core::LinkHealth::fair, display_core::LinkHealth::poor};
};

template <>
struct base::EnumCases<display_core::ThermalLevel> {
    static constexpr std::array all{display_core::ThermalLevel::nominal, display_core::ThermalLevel::fair,
                                    display_core::ThermalLevel::serious,
                                    display_core::ThermalLevel::critical};
};
