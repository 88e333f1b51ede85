/*
 * Checks raw numbers and text before they become display sources, crops or source list rows, and
 * answers nothing where the input breaks a rule. Crops are held as whole units of 1/65535, made
 * from units or from fractions, and turn back into coordinates when they are applied to a
 * rectangle. A row sends its name through the gap test and the byte limit first, then caps its
 * sides to 16 bits. The functions keep no state between calls, so they can run in any order.
 */
#include "DisplayCore/DisplaySource.h"

#include <algorithm>
#include <cmath>

#include "Platform/Unicode/Unicode.h"

namespace display_core {

// A stray id is refused, not dropped: kind 0 with id 7 gives nothing. Equality and the hash both
// include the id, so the main display must not turn up with two different ids.
std::optional<DisplaySource> DisplaySource::make(std::uint8_t kind, std::uint32_t id) {
    switch (kind) {
        case 0:
            return id == 0 ? std::optional(mainDisplay()) : std::nullopt;
        case 1:
            return id != 0 ? std::optional(display(id)) : std::nullopt;
        case 2:
            return id != 0 ? std::optional(window(id)) : std::nullopt;
        case 3:
            return id == 0 ? std::optional(virtualDisplay()) : std::nullopt;
        default:
            return std::nullopt;
    }
}

std::string DisplaySource::description() const {
    switch (kind_) {
        case Kind::mainDisplay:
            return "mainDisplay";
        case Kind::display:
            return "display(" + std::to_string(id_) + ")";
        case Kind::window:
            return "window(" + std::to_string(id_) + ")";
        case Kind::virtualDisplay:
            return "virtualDisplay";
    }
    return {};
}

std::vector<PixelSize> qualityTiers(DisplayQuality quality) {
    if (quality == DisplayQuality::sharp) {
        return {{2560, 1440}, {1920, 1080}, {1600, 900}, {1280, 720}};
    }
    return {{1920, 1080}, {1600, 900}, {1280, 720}};
}

PixelSize qualityBox(DisplayQuality quality) {
    // Needs a tier list that is not empty and has its largest size first. The capture boxes
    // fit1440p and fit1080p repeat these first tiers, so change them together.
    return qualityTiers(quality).front();
}

std::optional<DisplayCrop> DisplayCrop::make(std::uint16_t x, std::uint16_t y, std::uint16_t width,
                                             std::uint16_t height) {
    // The sums are computed as int, so they cannot wrap at 16 bits: x 60000 with width 6000 gives
    // 66000 and is refused.
    if (width < minimumSide || height < minimumSide || x + width > largestValue ||
        y + height > largestValue) {
        return std::nullopt;
    }
    return DisplayCrop(x, y, width, height);
}

std::optional<DisplayCrop> DisplayCrop::fromFractions(double fx, double fy, double fw, double fh) {
    // Must come before the conversion, because clamping does not remove a NaN and casting one to
    // an integer is undefined.
    if (!std::isfinite(fx) || !std::isfinite(fy) || !std::isfinite(fw) || !std::isfinite(fh)) {
        return std::nullopt;
    }
    const auto units = [](double fraction) {
        return static_cast<std::int64_t>(std::round(std::clamp(fraction, 0.0, 1.0) * largestValue));
    };
    const std::int64_t x = units(fx);
    const std::int64_t y = units(fy);
    // Start and width are rounded separately and may overshoot together: 0.5 and 0.5 both become
    // 32768, a sum of 65536, so the width is cut to 32767.
    const std::int64_t w = std::min(units(fw), largestValue - x);
    const std::int64_t h = std::min(units(fh), largestValue - y);
    // Tested after the cut, so a crop from 0.97 with width 0.5 fails: x is 63569 and only 1966
    // units remain.
    if (w < minimumSide || h < minimumSide) {
        return std::nullopt;
    }
    return DisplayCrop(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y),
                       static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h));
}

DisplayCrop::Rect DisplayCrop::applied(double x0, double y0, double width0, double height0) const {
    constexpr double unit = largestValue;
    // A crop x of 13107 is a fifth of the unit, so on a 1920 wide rectangle it starts 384 to the
    // right of x0.
    return {x0 + width0 * x_ / unit, y0 + height0 * y_ / unit, width0 * width_ / unit,
            height0 * height_ / unit};
}

namespace {

// A character counts as a gap when it is white space or holds a control scalar.
bool isGap(std::string_view character) {
    const auto scalars = platform::unicode::decodeUtf8(character);
    if (!scalars || scalars->empty()) {
        return false;
    }
    // White space is judged by the first scalar alone, so a space that carries a combining mark is
    // still a gap. Control scalars count at any position.
    if (platform::unicode::isWhitespace(scalars->front())) {
        return true;
    }
    return std::any_of(scalars->begin(), scalars->end(), [](char32_t scalar) {
        return platform::unicode::generalCategory(scalar) == platform::unicode::GeneralCategory::control;
    });
}

}  // namespace

std::string DisplaySourceEntry::cleanName(std::string_view text) {
    const auto characters = platform::unicode::graphemeClusters(text);
    if (!characters) {
        return {};
    }
    std::string result;
    bool pendingGap = false;
    for (const std::string_view character : *characters) {
        if (isGap(character)) {
            // Only remembers the gap, which is how a run shrinks to one space. With nothing
            // written yet the flag stays false, and leading gaps vanish.
            pendingGap = !result.empty();
            continue;
        }
        const std::size_t added = (pendingGap ? 1 : 0) + character.size();
        // The pending space counts towards the limit: after 46 bytes, a gap and a 2-byte character
        // need 49, so the name ends there. Stopping, not skipping, keeps later shorter characters
        // from closing up over the hole.
        if (result.size() + added > nameLimit) {
            break;
        }
        if (pendingGap) {
            result.push_back(' ');
            pendingGap = false;
        }
        result.append(character);
    }
    // A gap is only written in front of a following character, so no trailing
    // space is ever left; a gap that would not fit is dropped with the cut.
    return result;
}

std::optional<DisplaySourceEntry> DisplaySourceEntry::make(DisplaySource source, std::string_view name,
                                                           std::int64_t width, std::int64_t height,
                                                           bool isMain) {
    if (source.kind() == DisplaySource::Kind::mainDisplay || width <= 0 || height <= 0) {
        return std::nullopt;
    }
    std::string clean = cleanName(name);
    if (clean.empty()) {
        return std::nullopt;
    }
    // The caps must precede the casts, or a width of 70000 would wrap to 4464. A main flag on a
    // window is cleared here, whereas page decoding refuses such a row.
    return DisplaySourceEntry(
        source, std::move(clean), static_cast<std::uint16_t>(std::min<std::int64_t>(width, 65535)),
        static_cast<std::uint16_t>(std::min<std::int64_t>(height, 65535)), isMain && !source.isWindow());
}

DisplaySourceEntry DisplaySourceEntry::extend() {
    // Skips the checks in make. The sides are 1 because page decoding refuses a side of 0.
    return DisplaySourceEntry(DisplaySource::virtualDisplay(), "Extend", 1, 1, false);
}

}  // namespace display_core
