/*
 * Converts doubles to the fixed-point integers of the wire. Each make refuses input outside its
 * domain first, NaN included, and only then scales, rounds and casts, because casting a double
 * that does not fit the integer type is undefined. Fractions and altitudes have two fixed ends,
 * while turns wrap around.
 */
#include "TabletProtocol/WireScalars.h"

#include <cmath>

namespace tablet_protocol {
namespace {

// 0 <= value <= 1 also refuses NaN, which fails every comparison.
bool isUnitFraction(double value) {
    return value >= 0.0 && value <= 1.0;
}

}  // namespace

WireResult<UnitValue16> UnitValue16::make(double value, std::string_view field) {
    if (!isUnitFraction(value)) {
        return std::unexpected(WireError::valueOutOfRange(field));
    }
    // 0.5 scales to 32767.5 and rounds to 32768; 1.0 gives 65535, the largest raw value.
    return UnitValue16{static_cast<std::uint16_t>(std::round(value * scale))};
}

WireResult<UnitValue32> UnitValue32::make(double value, std::string_view field) {
    if (!isUnitFraction(value)) {
        return std::unexpected(WireError::valueOutOfRange(field));
    }
    return UnitValue32{static_cast<std::uint32_t>(std::round(value * scale))};
}

WireResult<Altitude16> Altitude16::make(double radians, std::string_view field) {
    constexpr double tolerance = 0.000001;
    // Stated as the negation of the accepted range, so NaN is refused too.
    if (!(radians >= range.lowerBound - tolerance && radians <= range.upperBound + tolerance)) {
        return std::unexpected(WireError::valueOutOfRange(field));
    }
    if (radians < 0.0) {
        return Altitude16{0};
    }
    // Caps the upper slack, so the ratio below never passes 1 and the result never passes 65535.
    const double clamped = std::fmin(radians, range.upperBound);
    return Altitude16{static_cast<std::uint16_t>(std::round(clamped / range.upperBound * 65535.0))};
}

WireResult<Turn16> Turn16::make(double radians, std::string_view field) {
    constexpr double limit = 64 * std::numbers::pi;
    if (!(std::fabs(radians) <= limit)) {
        return std::unexpected(WireError::valueOutOfRange(field));
    }
    // |turns| <= 32 * 65536, well inside int64; the low 16 bits wrap whole turns away.
    const auto turns = static_cast<std::int64_t>(std::round(radians / (2 * std::numbers::pi) * 65536.0));
    // Conversion to unsigned keeps the low bits of a negative count: -pi/2 gives -16384, which
    // becomes 49152, three quarters of a turn.
    return Turn16{static_cast<std::uint16_t>(static_cast<std::uint64_t>(turns) & 0xFFFFu)};
}

}  // namespace tablet_protocol
