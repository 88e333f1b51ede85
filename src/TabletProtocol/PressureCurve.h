#pragma once

#include <cstdint>
#include <numbers>

#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireScalars.h"

namespace tablet_protocol {

// The pressure response: nothing up to threshold, full from fullAt, and a
// quadratic Bezier bend through (controlX, controlY) in between. All values are
// 16-bit fractions so both peers apply the same curve to the same raw input.
class PressureCurve {
public:
    // Threshold 0, fullAt 1, control point at the middle: output equals input.
    static const PressureCurve linear;

    // threshold.raw must be below fullAt.raw, else
    // inconsistent("pressure threshold must be below fullAt").
    static WireResult<PressureCurve> make(UnitValue16 threshold, UnitValue16 fullAt, UnitValue16 controlX,
                                          UnitValue16 controlY);

    UnitValue16 threshold() const { return threshold_; }
    UnitValue16 fullAt() const { return fullAt_; }
    UnitValue16 controlX() const { return controlX_; }
    UnitValue16 controlY() const { return controlY_; }

    // The output raw pressure of an input raw pressure.
    std::uint16_t apply(std::uint16_t input) const;

    bool operator==(const PressureCurve&) const = default;

private:
    constexpr PressureCurve(UnitValue16 threshold, UnitValue16 fullAt, UnitValue16 controlX,
                            UnitValue16 controlY)
        : threshold_(threshold), fullAt_(fullAt), controlX_(controlX), controlY_(controlY) {}

    UnitValue16 threshold_;
    UnitValue16 fullAt_;
    UnitValue16 controlX_;
    UnitValue16 controlY_;
};

inline constexpr PressureCurve PressureCurve::linear{UnitValue16{0}, UnitValue16{65535}, UnitValue16{32768},
                                                     UnitValue16{32768}};

// The pencil's lean as a vector of length 0 (upright) to 1 (fullTiltAngle or more
// from vertical), pointing along the azimuth.
struct TiltVector {
    // 60 degrees from vertical.
    static constexpr double fullTiltAngle = std::numbers::pi / 3;

    double x = 0;
    double y = 0;

    static TiltVector fromAngles(Altitude16 altitude, Turn16 azimuth);

    bool operator==(const TiltVector&) const = default;
};

}  // namespace tablet_protocol
