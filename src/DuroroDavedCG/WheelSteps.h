#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "DuroroDavedCore/EncodedEvent.h"

namespace duroro_daved_cg {

// Scroll pixels per wheel notch; a notch is 120 high-resolution units, so one pixel is 3.
inline constexpr std::int32_t scrollPixelsPerNotch = 40;
inline constexpr std::int32_t highResolutionPerPixel = 120 / scrollPixelsPerNotch;
// Larger deltas are cut to this many notches, so one event never turns into a flood.
inline constexpr std::int32_t maxNotchesPerEvent = 64;

// Wheel movement not yet worth a whole notch, in high-resolution units, signed as on the
// wire (vertical positive up, horizontal positive left).
struct WheelRemainder {
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    bool operator==(const WheelRemainder&) const = default;
};

// One scroll event in wheel terms, signed as on the wire.
struct WheelSteps {
    std::int32_t verticalHighResolution = 0;
    std::int32_t horizontalHighResolution = 0;
    std::int32_t verticalNotches = 0;
    std::int32_t horizontalNotches = 0;
    WheelRemainder remainder;
    bool operator==(const WheelSteps&) const = default;
};

// Pixels to high-resolution units and whole notches, carrying what is left over.
WheelSteps wheelSteps(duroro_daved_core::ScrollWheelDelta delta, WheelRemainder carried);

// The Unicode scalars of UTF-16 units; none for a lone surrogate.
std::optional<std::vector<char32_t>> decodeUtf16(std::span<const std::uint16_t> units);

// The key code of a keyboard event: the first integer keycode field, within 0 ... 65535.
std::optional<std::uint16_t> keyboardCode(const duroro_daved_core::EncodedEvent& event);

// The typed text of a key event: 1 to 20 UTF-16 units forming whole scalars.
std::optional<std::vector<char32_t>> typedText(const duroro_daved_core::EncodedEvent& event);

}  // namespace duroro_daved_cg
