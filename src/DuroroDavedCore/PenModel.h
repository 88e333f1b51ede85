#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "Base/EnumCases.h"
#include "DuroroDavedCore/Rounding.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletProtocol/PencilSample.h"

namespace duroro_daved_core {

using tablet_protocol::ProtocolValidationError;

// A point of the global display space, in points.
struct ScreenPoint {
    double x = 0;
    double y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// A point in tablet units, 0 ... extent on each axis.
struct TabletPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const TabletPoint&) const = default;
};

enum class PenPhase : std::uint8_t { outOfProximity, hovering, contact };
std::string_view rawValue(PenPhase phase);

enum class ProbeAction : std::uint8_t { proximityEnter, hover, down, drag, up, proximityExit };
std::string_view rawValue(ProbeAction action);

enum class PenPointer : std::uint8_t { pen, eraser };

// Errors of the pen model's own kind.
class ProbeError {
public:
    struct InvalidTransition {
        PenPhase from;
        ProbeAction action;
        bool operator==(const InvalidTransition&) const = default;
    };
    struct OutOfRange {
        std::string text;
        bool operator==(const OutOfRange&) const = default;
    };
    struct TooManyEvents {
        std::int64_t count;
        bool operator==(const TooManyEvents&) const = default;
    };
    struct Usage {
        std::string text;
        bool operator==(const Usage&) const = default;
    };
    using Value = std::variant<InvalidTransition, OutOfRange, TooManyEvents, Usage>;

    static ProbeError invalidTransition(PenPhase from, ProbeAction action) {
        return ProbeError{InvalidTransition{from, action}};
    }
    static ProbeError outOfRange(std::string text) { return ProbeError{OutOfRange{std::move(text)}}; }
    static ProbeError tooManyEvents(std::int64_t count) { return ProbeError{TooManyEvents{count}}; }
    static ProbeError usage(std::string text) { return ProbeError{Usage{std::move(text)}}; }

    const Value& value() const { return value_; }
    // e.g. "invalid pen transition: down while outOfProximity".
    std::string describe() const;
    bool operator==(const ProbeError&) const = default;

private:
    explicit ProbeError(Value value) : value_(std::move(value)) {}
    Value value_;
};

// What a rectangle or margin check can refuse with: a field error or a range error.
using PenModelError = std::variant<ProtocolValidationError, ProbeError>;
std::string describe(const PenModelError& error);

// A rectangle of the global display space. The fields are plain so that a rectangle
// from elsewhere can be held as given; make() is the validating constructor.
struct DisplayRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    static std::expected<DisplayRect, PenModelError> make(double x, double y, double width, double height);

    // Edges may touch.
    bool contains(const DisplayRect& other) const;
    // margin must be finite and within 0 ... 0.45.
    std::expected<DisplayRect, PenModelError> inset(double margin) const;
    // The same values when they form a valid rectangle, else MapRect::unit.
    tablet_mapping::MapRect mapRect() const;

    bool operator==(const DisplayRect&) const = default;
};

struct TabletSpace {
    std::int32_t extent;

    explicit constexpr TabletSpace(std::int32_t value) : extent(value < 1 ? 1 : value) {}
    static constexpr TabletSpace standard() { return TabletSpace{32767}; }

    // Unit value to tablet units, rounded half away from zero; always 0 ... extent.
    std::int32_t coordinate(double unit) const {
        // Negative, infinite and NaN count as 0 (-0 passes as 0); above 1 counts as 1.
        const double u = (std::isfinite(unit) && unit >= 0) ? std::min(unit, 1.0) : 0.0;
        // u * extent lies within 0 ... extent, so the conversion is in range.
        return roundedInt32(u * static_cast<double>(extent));
    }
    TabletPoint point(const ScreenPoint& p, const DisplayRect& r) const;

    bool operator==(const TabletSpace&) const = default;
};

struct TabletRotation {
    // Degrees into 0 ..< 360; non-finite gives 0.
    static double normalized(double degrees) {
        // Already normalised: what fmod would give back unchanged.
        if (degrees >= 0 && degrees < 360.0) {
            return degrees;
        }
        return normalizedOutside(degrees);
    }

private:
    static double normalizedOutside(double degrees);
};

// A lean direction, each component within -1 ... 1.
struct Tilt {
    double x = 0;
    double y = 0;

    // Non-finite components are refused; finite ones are clamped.
    static std::expected<Tilt, ProtocolValidationError> make(double x, double y) {
        if (!std::isfinite(x)) {
            return std::unexpected(ProtocolValidationError::nonFiniteValue("tiltX"));
        }
        if (!std::isfinite(y)) {
            return std::unexpected(ProtocolValidationError::nonFiniteValue("tiltY"));
        }
        return Tilt{std::clamp(x, -1.0, 1.0), std::clamp(y, -1.0, 1.0)};
    }
    bool operator==(const Tilt&) const = default;
};

struct PenSample {
    ScreenPoint location;
    TabletPoint tabletPoint;
    double pressure = 0;
    Tilt tilt;
    double rotationDegrees = 0;

    static std::expected<PenSample, ProtocolValidationError> make(ScreenPoint location,
                                                                  TabletPoint tabletPoint, double pressure,
                                                                  Tilt tilt, double rotationDegrees) {
        // Every sample of a pen packet passes; the checks in order only for one that does not.
        if (std::isfinite(location.x) && std::isfinite(location.y) && pressure >= 0 && pressure <= 1 &&
            std::isfinite(rotationDegrees)) [[likely]] {
            return PenSample{location, tabletPoint, pressure, tilt, rotationDegrees};
        }
        return std::unexpected(refusal(location, pressure));
    }
    bool operator==(const PenSample&) const = default;

private:
    // The first check that a sample's values fail; the rotation's when all others pass.
    static ProtocolValidationError refusal(ScreenPoint location, double pressure);
};

// What the pen output hands to the event sink.
struct ProbeEvent {
    ProbeAction action = ProbeAction::hover;
    PenSample sample;
    PenPointer pointer = PenPointer::pen;
    bool operator==(const ProbeEvent&) const = default;
};

struct PenStateMachine {
    PenPhase phase = PenPhase::outOfProximity;

    // The phase after action, or invalidTransition for a pair the table does not list.
    static std::expected<PenPhase, ProbeError> next(PenPhase from, ProbeAction action);
    // Leaves the phase unchanged on failure.
    std::expected<void, ProbeError> apply(ProbeAction action);

    bool operator==(const PenStateMachine&) const = default;
};

struct PressureRamp {
    // A stroke that swells from 0 to 1 at mid-stroke and back to 0.
    static std::expected<double, ProtocolValidationError> pressure(double progress);
};

}  // namespace duroro_daved_core

template <>
struct base::EnumCases<duroro_daved_core::PenPhase> {
    static constexpr std::array all{duroro_daved_core::PenPhase::outOfProximity,
                                    duroro_daved_core::PenPhase::hovering,
                                    duroro_daved_core::PenPhase::contact};
};

template <>
struct base::EnumCases<duroro_daved_core::ProbeAction> {
    static constexpr std::array all{duroro_daved_core::ProbeAction::proximityEnter,
                                    duroro_daved_core::ProbeAction::hover,
                                    duroro_daved_core::ProbeAction::down,
                                    duroro_daved_core::ProbeAction::drag,
                                    duroro_daved_core::ProbeAction::up,
                                    duroro_daved_core::ProbeAction::proximityExit};
};
