/*
 * Converts the pen's altitude and azimuth into a lean vector whose length grows with the angle
 * from vertical.
 */
#include "TabletMapping/PenTilt.h"

#include <algorithm>
#include <cmath>

namespace tablet_mapping {

PenTilt PenTilt::fromAngles(double altitude, double azimuth) {
    if (!std::isfinite(altitude) || !std::isfinite(azimuth)) {
        return zero;
    }
    const double fromVertical = std::numbers::pi / 2 - altitude;
    double magnitude = 0;
    if (fromVertical > std::numbers::pi / 2) {
        magnitude = 1;
    } else if (fromVertical > 0) {
        // An altitude of pi / 3 leans pi / 6 from vertical, which gives a length of 0.5.
        magnitude = std::min(fromVertical / fullTiltAngle, 1.0);
    }
    return PenTilt{std::clamp(std::cos(azimuth) * magnitude, -1.0, 1.0),
                   std::clamp(std::sin(azimuth) * magnitude, -1.0, 1.0)};
}

}  // namespace tablet_mapping
