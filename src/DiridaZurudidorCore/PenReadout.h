#pragma once

#include <optional>
#include <string>

namespace dirida_zurudidor_core {

// The pen values the pen test pad shows, and their texts.
struct PenReadout {
    double pressure = 0;  // 0 ... 1
    double tilt = 0;      // 0 ... 1
    // Degrees in [0, 360); none while the pen stands nearly upright.
    std::optional<double> direction;
    double roll = 0;  // degrees in [0, 360)

    // None when any input is not finite.
    static std::optional<PenReadout> make(double pressure, double tiltX, double tiltY, double roll);

    std::string pressureText() const;  // "37%"
    std::string tiltText() const;
    std::string directionText() const;  // "45°", "—" without a direction
    std::string rollText() const;

    bool operator==(const PenReadout&) const = default;
};

}  // namespace dirida_zurudidor_core
