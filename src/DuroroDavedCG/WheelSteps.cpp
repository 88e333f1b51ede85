/*
 * Converts pixel scroll deltas to wheel units, and takes a checked key code or text out of an
 * encoded event. Nothing is stored between calls: the caller passes the remainder of one
 * wheelSteps() result into the next. Values that do not fit give no result instead of a shortened
 * one, but scroll deltas are capped.
 */
#include "DuroroDavedCG/WheelSteps.h"

#include <algorithm>

namespace duroro_daved_cg {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::ProbeField;

namespace {

constexpr std::int32_t notch = 120;
// 64 notches of 40 pixels make 2560 pixels per axis and event.
constexpr std::int64_t maxPixels = static_cast<std::int64_t>(maxNotchesPerEvent) * scrollPixelsPerNotch;
constexpr std::size_t maxTypedUnits = 20;

struct Axis {
    std::int32_t highResolution;
    std::int32_t notches;
    std::int32_t remainder;
};

// 50 pixels with 30 carried give 150 units, a total of 180, so 1 notch and 60 left over. Division
// truncates toward zero, so -50 pixels with no carry give -1 notch and -30.
Axis axis(std::int32_t pixels, std::int32_t carried) {
    // Pixels beyond the cap are dropped, not carried into later events.
    std::int64_t highResolution =
        std::clamp<std::int64_t>(pixels, -maxPixels, maxPixels) * highResolutionPerPixel;
    // The carry is below one notch, so a capped event still makes at most the cap in notches.
    std::int64_t total = highResolution + std::clamp<std::int32_t>(carried, -(notch - 1), notch - 1);
    std::int64_t notches = total / notch;
    // The high-resolution value leaves out the carry, because those units were already reported
    // with the earlier event.
    return Axis{static_cast<std::int32_t>(highResolution), static_cast<std::int32_t>(notches),
                static_cast<std::int32_t>(total - notches * notch)};
}

}  // namespace

WheelSteps wheelSteps(duroro_daved_core::ScrollWheelDelta delta, WheelRemainder carried) {
    Axis vertical = axis(delta.vertical, carried.vertical);
    Axis horizontal = axis(delta.horizontal, carried.horizontal);
    return WheelSteps{vertical.highResolution, horizontal.highResolution, vertical.notches,
                      horizontal.notches, WheelRemainder{vertical.remainder, horizontal.remainder}};
}

std::optional<std::vector<char32_t>> decodeUtf16(std::span<const std::uint16_t> units) {
    std::vector<char32_t> scalars;
    for (std::size_t i = 0; i < units.size(); ++i) {
        std::uint16_t unit = units[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // The length test comes first, so a high surrogate at the end never reads past the
            // span.
            if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
                return std::nullopt;
            }
            char32_t high = unit - 0xD800U;
            char32_t low = units[i + 1] - 0xDC00U;
            // 0xD83D 0xDE00 gives high 0x3D and low 0x200, hence 0x1F600.
            scalars.push_back(0x10000 + (high << 10) + low);
            // Skips the low half, which would otherwise be taken for a lone surrogate.
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return std::nullopt;
        } else {
            scalars.push_back(unit);
        }
    }
    return scalars;
}

std::optional<std::uint16_t> keyboardCode(const EncodedEvent& event) {
    std::optional<std::int64_t> code = event.integer(ProbeField::keyboardEventKeycode);
    // Checked before the cast, which would turn 65536 into key code 0.
    if (!code || *code < 0 || *code > 0xFFFF) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(*code);
}

std::optional<std::vector<char32_t>> typedText(const EncodedEvent& event) {
    // The limit counts UTF-16 units, so a character outside the basic plane uses two of the 20.
    if (!event.unicode || event.unicode->empty() || event.unicode->size() > maxTypedUnits) {
        return std::nullopt;
    }
    return decodeUtf16(*event.unicode);
}

}  // namespace duroro_daved_cg
