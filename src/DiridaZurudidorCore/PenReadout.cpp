/*
 * Turns raw pen numbers into bounded display values and formats them as text. make() rejects
 * non-finite input, then clamps and derives the fields; the text methods only round what it
 * stored.
 */
#include "DiridaZurudidorCore/PenReadout.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dirida_zurudidor_core {

namespace {

double degreesInTurn(double degrees) {
    // fmod keeps the sign of its input: -90 stays -90 and becomes 270 below.
    double turned = std::fmod(degrees, 360.0);
    if (turned < 0) {
        turned += 360.0;
    }
    return turned;
}

std::string percent(double fraction) {
    return std::to_string(static_cast<long>(std::round(fraction * 100))) + "%";
}

std::string degreesText(double degrees) {
    // The remainder is taken after rounding, so 359.6 reads 0° and not 360°.
    return std::to_string(static_cast<long>(std::round(degrees)) % 360) + "°";
}

}  // namespace

std::optional<PenReadout> PenReadout::make(double pressure, double tiltX, double tiltY, double roll) {
    if (!std::isfinite(pressure) || !std::isfinite(tiltX) || !std::isfinite(tiltY) || !std::isfinite(roll)) {
        return std::nullopt;
    }
    PenReadout readout;
    readout.pressure = std::clamp(pressure, 0.0, 1.0);
    const double x = std::clamp(tiltX, -1.0, 1.0);
    const double y = std::clamp(tiltY, -1.0, 1.0);
    // Both axes at 1 give a length of about 1.41, hence the cap.
    readout.tilt = std::min(std::sqrt(x * x + y * y), 1.0);
    // Near the centre, tiny changes of x and y would swing the angle widely.
    if (readout.tilt >= 0.01) {
        readout.direction = degreesInTurn(std::atan2(y, x) * 180.0 / std::numbers::pi);
    }
    readout.roll = degreesInTurn(roll);
    return readout;
}

std::string PenReadout::pressureText() const {
    return percent(pressure);
}
std::string PenReadout::tiltText() const {
    return percent(tilt);
}
std::string PenReadout::directionText() const {
    return direction ? degreesText(*direction) : "—";
}
std::string PenReadout::rollText() const {
    return degreesText(roll);
}

}  // namespace dirida_zurudidor_core
