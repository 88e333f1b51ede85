#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numbers>
#include <string_view>

#include "TabletProtocol/WireError.h"

// Fractions and angles travel as unsigned fixed-point integers so both peers
// compute the same bits; each type stores only its raw integer, which is its
// wire form. Factories from double round halves away from zero and refuse
// values outside their domain with valueOutOfRange(field).
namespace tablet_protocol {

// A fraction 0...1 as raw / 65535.
struct UnitValue16 {
    static constexpr double scale = 65535.0;
    static const UnitValue16 zero;
    static const UnitValue16 one;

    std::uint16_t raw = 0;

    // Accepts 0 <= value <= 1 (-0 included).
    static WireResult<UnitValue16> make(double value, std::string_view field);
    constexpr double value() const { return raw / scale; }

    auto operator<=>(const UnitValue16&) const = default;
};
inline constexpr UnitValue16 UnitValue16::zero{0};
inline constexpr UnitValue16 UnitValue16::one{65535};

// A fraction 0...1 as raw / 4294967295.
struct UnitValue32 {
    static constexpr double scale = 4294967295.0;
    static const UnitValue32 zero;
    static const UnitValue32 one;

    std::uint32_t raw = 0;

    static WireResult<UnitValue32> make(double value, std::string_view field);
    constexpr double value() const { return raw / scale; }

    auto operator<=>(const UnitValue32&) const = default;
};
inline constexpr UnitValue32 UnitValue32::zero{0};
inline constexpr UnitValue32 UnitValue32::one{4294967295u};

// An angle 0...pi/2 as raw / 65535 * pi/2, so raw 65535 is pi/2 exactly.
struct Altitude16 {
    struct Range {
        double lowerBound;
        double upperBound;
    };
    static constexpr Range range{0.0, std::numbers::pi / 2};

    std::uint16_t raw = 0;

    // Accepts finite radians within the range widened by 0.000001 on both sides;
    // the slack clamps to the nearest end.
    static WireResult<Altitude16> make(double radians, std::string_view field);
    constexpr double radians() const { return raw / 65535.0 * range.upperBound; }

    bool operator==(const Altitude16&) const = default;
};

// An angle as raw / 65536 of a full turn; a full turn wraps to 0.
struct Turn16 {
    std::uint16_t raw = 0;

    // Accepts finite radians with |radians| <= 64 pi (thirty-two turns); negative
    // angles and whole turns wrap around.
    static WireResult<Turn16> make(double radians, std::string_view field);
    constexpr double radians() const { return raw / 65536.0 * (2 * std::numbers::pi); }
    constexpr double degrees() const { return raw / 65536.0 * 360.0; }

    bool operator==(const Turn16&) const = default;
};

// One instant of a monotonic clock.
struct MonotonicInstant {
    std::uint64_t nanoseconds = 0;

    auto operator<=>(const MonotonicInstant&) const = default;
};

}  // namespace tablet_protocol

template <>
struct std::hash<tablet_protocol::UnitValue16> {
    std::size_t operator()(tablet_protocol::UnitValue16 value) const noexcept { return value.raw; }
};
template <>
struct std::hash<tablet_protocol::UnitValue32> {
    std::size_t operator()(tablet_protocol::UnitValue32 value) const noexcept { return value.raw; }
};
template <>
struct std::hash<tablet_protocol::Altitude16> {
    std::size_t operator()(tablet_protocol::Altitude16 value) const noexcept { return value.raw; }
};
template <>
struct std::hash<tablet_protocol::Turn16> {
    std::size_t operator()(tablet_protocol::Turn16 value) const noexcept { return value.raw; }
};
template <>
struct std::hash<tablet_protocol::MonotonicInstant> {
    std::size_t operator()(tablet_protocol::MonotonicInstant value) const noexcept {
        return std::hash<std::uint64_t>{}(value.nanoseconds);
    }
};
