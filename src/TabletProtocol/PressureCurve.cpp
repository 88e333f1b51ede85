/*
 * Shapes 16-bit pressure with a quadratic curve between two limits, and turns altitude and azimuth
 * into a tilt vector. make refuses limits that are equal or reversed, and apply relies on that
 * when it divides by their distance.
 */
#include "TabletProtocol/PressureCurve.h"

#include <algorithm>
#include <cmath>

namespace tablet_protocol {

WireResult<PressureCurve> PressureCurve::make(UnitValue16 threshold, UnitValue16 fullAt, UnitValue16 controlX,
                                              UnitValue16 controlY) {
    if (threshold.raw >= fullAt.raw) {
        return std::unexpected(WireError::inconsistent("pressure threshold must be below fullAt"));
    }
    return PressureCurve(threshold, fullAt, controlX, controlY);
}

std::uint16_t PressureCurve::apply(std::uint16_t input) const {
    if (input <= threshold_.raw) {
        return 0;
    }
    if (input >= fullAt_.raw) {
        return 65535;
    }
    const double p = input / UnitValue16::scale;
    const double t0 = threshold_.value();
    const double t1 = fullAt_.value();
    const double cx = controlX_.value();
    const double cy = controlY_.value();
    // The early returns leave u strictly between 0 and 1. Limits of 10000 and 50000 with an input
    // of 30000 give 0.5.
    const double u = (p - t0) / (t1 - t0);

    // x(s) = 2 cx s (1 - s) + s^2 solved for s in the form that stays finite at cx = 1/2.
    const double d = 2 * cx + std::sqrt(std::max(0.0, (2 * cx) * (2 * cx) + 4 * u * (1 - 2 * cx)));
    double s = 0;
    // With cx = 1/2, d is 2 and s equals u; if cy is 1/2 too, the curve is a straight line.
    if (d > 0 && 2 * u / d >= 0) {
        s = std::min(2 * u / d, 1.0);
    }
    const double y = 2 * cy * s + (1 - 2 * cy) * s * s;
    // Written as a negation so that NaN also ends up as 0.
    if (!(y >= 0)) {
        return 0;
    }
    // y is within 0...1 here, so the product fits 16 bits.
    return static_cast<std::uint16_t>(std::round(std::min(y, 1.0) * 65535.0));
}

TiltVector TiltVector::fromAngles(Altitude16 altitude, Turn16 azimuth) {
    // A raw altitude of 65535 is a right angle and gives length 0. Azimuth divides by 65536
    // because a full turn wraps to 0, so 16384 is a quarter turn.
    const double a = altitude.raw / 65535.0 * (std::numbers::pi / 2);
    const double z = azimuth.raw / 65536.0 * (2 * std::numbers::pi);
    const double length = std::clamp((std::numbers::pi / 2 - a) / fullTiltAngle, 0.0, 1.0);
    return {std::clamp(std::cos(z) * length, -1.0, 1.0), std::clamp(std::sin(z) * length, -1.0, 1.0)};
}

}  // namespace tablet_protocol
