#pragma once

#include <numbers>

namespace tablet_mapping {

// The pen's lean as a vector along its azimuth: length 0 when upright, 1 at full tilt.
struct PenTilt {
    double x = 0;
    double y = 0;

    static const PenTilt zero;
    // Leaning this far from vertical, or more, is full tilt.
    static constexpr double fullTiltAngle = std::numbers::pi / 3;

    // From the altitude above the surface and the azimuth, both in radians; a non-finite
    // angle gives no tilt.
    static PenTilt fromAngles(double altitude, double azimuth);

    bool operator==(const PenTilt&) const = default;
};

inline constexpr PenTilt PenTilt::zero{0, 0};

}  // namespace tablet_mapping
