#pragma once

#include <array>
#include <cstdint>

#include "Base/EnumCases.h"

namespace platform::input {

// One kernel input event as written to a uinput device (type, code and value of
// struct input_event). A frame of them ends with EV_SYN/SYN_REPORT.
struct EvdevEvent {
    std::uint16_t type = 0;
    std::uint16_t code = 0;
    std::int32_t value = 0;
    bool operator==(const EvdevEvent&) const = default;
};

// The three virtual devices the uinput backend creates.
enum class UinputDevice : std::uint8_t { pen, keyboard, mouse };

// The absolute area the pen and the mouse report in: one unit per X screen pixel,
// spanning the union of the displays.
struct PointerArea {
    std::int32_t width = 1;
    std::int32_t height = 1;
    bool operator==(const PointerArea&) const = default;
};

// Axis ranges of the virtual pen.
struct PenAxes {
    PenAxes() = delete;

    static constexpr std::int32_t pressureMax = 4095;
    // Tilt in degrees from vertical; the resolution is in units per radian. A tilt
    // component of 1 (the pen lying at its steepest reported angle) is 60 degrees.
    static constexpr std::int32_t tiltMax = 60;
    static constexpr std::int32_t tiltResolution = 57;
    // Barrel rotation in tenths of a degree, 0 ... 3599.
    static constexpr std::int32_t rotationMax = 3599;
    // Units per millimetre: pixels at about 100 dpi, for consumers that need a size.
    static constexpr std::int32_t positionResolution = 4;
};

// One wheel notch in high-resolution wheel units.
inline constexpr std::int32_t wheelHighResolutionPerNotch = 120;

}  // namespace platform::input

template <>
struct base::EnumCases<platform::input::UinputDevice> {
    static constexpr std::array all{platform::input::UinputDevice::pen,
                                    platform::input::UinputDevice::keyboard,
                                    platform::input::UinputDevice::mouse};
};
