#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "Base/ClosedRange.h"
#include "TabletMapping/Clamped.h"
#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/NeutralGate.h"
#include "TabletMapping/PenTilt.h"
#include "TabletMapping/PressureSpline.h"
#include "TabletProtocol/EnumRawCheck.h"

namespace tablet_mapping {

using tablet_protocol::allCases;
using tablet_protocol::fromRaw;

// One Pencil input as the drawing view sees it.
struct PenInput {
    enum class Phase : std::uint8_t { hover = 0, contact = 1, lift = 2 };
    enum class Source : std::uint8_t { touch = 0, coalesced = 1, predicted = 2, hover = 3 };

    // Seconds.
    double timestamp = 0;
    // View points.
    MapPoint point;
    Phase phase = Phase::hover;
    Source source = Source::touch;
    double pressure = 0;
    // Radians above the surface.
    double altitude = 0;
    double azimuth = 0;
    double roll = 0;
    // Present when the Pencil will refine this input's estimated values later.
    std::optional<std::int64_t> estimationIndex;

    bool isFinite() const;

    bool operator==(const PenInput&) const = default;
};

struct PenOutput {
    enum class Kind : std::uint8_t { hover = 0, contact = 1, lift = 2 };

    // 1 for a reducer's first output, +1 for each one after.
    std::uint64_t sequence = 0;
    // Absent for hover.
    std::optional<std::uint32_t> stroke;
    Kind kind = Kind::hover;
    // Only on a stroke's first contact output.
    bool begins = false;
    // Within the unit square of the drawing area.
    MapPoint unit;
    // 0 for hover and lift.
    double pressure = 0;
    PenTilt tilt;
    double rollDegrees = 0;
    double timestamp = 0;
    // The input carried an estimation index.
    bool estimated = false;

    // The stroke number recoded so its lowest byte is never 0; 0 without a stroke.
    std::uint32_t strokeCode() const;

    bool operator==(const PenOutput&) const = default;
};

// Why an input was not sent.
enum class PenDrop : std::uint8_t {
    nonFinite = 0,
    predicted = 1,
    noArea = 2,
    outOfOrder = 3,
    duplicate = 4,
    liftWithoutContact = 5,
    hoverDuringContact = 6,
};

// How far a touch-down may wander and still be pinned to its first point.
class TapStability {
public:
    static constexpr base::ClosedRange<double> radiusRange{0, 12};
    static constexpr double defaultRadius = 3;
    // Seconds after touch-down during which the pin can hold.
    static constexpr double holdWindow = 0.12;

    static const TapStability standard;
    static const TapStability off;

    // View points; non-finite gives defaultRadius, otherwise limited to radiusRange.
    explicit constexpr TapStability(double radius) : radius_(clampRadius(radius)) {}

    double radius() const { return radius_; }
    bool isEnabled() const { return radius_ > 0; }

    bool operator==(const TapStability&) const = default;

private:
    static constexpr double clampRadius(double radius) {
        if (!std::isfinite(radius)) {
            return defaultRadius;
        }
        return std::clamp(radius, radiusRange.lowerBound, radiusRange.upperBound);
    }

    double radius_;
};

inline constexpr TapStability TapStability::standard{defaultRadius};
inline constexpr TapStability TapStability::off{0};

// How the reducer shapes what it sends. The firmness is clamped on construction and assignment.
struct ReducerSettings {
    Clamped<double, &FirmnessCurve::clamp> firmness{0};
    // Replaces the firmness curve when present.
    std::optional<PressureSpline> curve;
    bool sendsTilt = true;
    bool sendsRoll = true;
    TapStability tapStability = TapStability::standard;
    bool smoothsPressure = false;

    static const ReducerSettings& standard();

    // The pressure through the user's curve, within 0...1.
    double mapPressure(double pressure) const;

    bool operator==(const ReducerSettings&) const = default;
};

// Halves each step of the pressure towards the newest value.
struct PressureSmoother {
    static constexpr double blendFactor = 0.5;

    std::optional<double> last;

    static double blend(double previous, double next);
    double smooth(double pressure);
    void reset() { last.reset(); }

    bool operator==(const PressureSmoother&) const = default;
};

// A refinement of an output already sent; absent values are unchanged.
struct PenCorrection {
    std::uint64_t sequence = 0;
    std::uint32_t stroke = 0;
    std::optional<double> pressure;
    // Radians, as refined; not turned into a tilt.
    std::optional<double> altitude;
    std::optional<double> azimuth;
    // No further correction of that output will follow.
    bool final = false;

    bool operator==(const PenCorrection&) const = default;
};

// Turns the Pencil's inputs into ordered, numbered outputs grouped into strokes, and
// answers later refinements with corrections.
class StrokeReducer {
public:
    struct Result {
        struct Emitted {
            PenOutput output;
            bool operator==(const Emitted&) const = default;
        };
        struct Dropped {
            PenDrop reason;
            bool operator==(const Dropped&) const = default;
        };

        std::variant<Emitted, Dropped> value;

        static Result emitted(const PenOutput& output) { return Result{Emitted{output}}; }
        static Result dropped(PenDrop reason) { return Result{Dropped{reason}}; }

        // The emitted output, or none when the input was dropped.
        std::optional<PenOutput> output() const;

        bool operator==(const Result&) const = default;
    };

    struct TapHold {
        MapPoint point;
        double since = 0;
        bool operator==(const TapHold&) const = default;
    };

    // An output sent with an estimation index, kept so a refinement can correct it.
    struct Correctable {
        std::int64_t index = 0;
        std::uint64_t sequence = 0;
        std::uint32_t stroke = 0;
        double timestamp = 0;
        bool isLift = false;
        // The smoother's value before this output.
        std::optional<double> smoothPrior;
        bool operator==(const Correctable&) const = default;
    };

    struct ContactMark {
        double time = 0;
        MapPoint point;
        bool operator==(const ContactMark&) const = default;
    };

    static constexpr std::size_t maxCorrectable = 128;
    // Seconds before the newest entry that an entry stays correctable.
    static constexpr double correctionWindow = 0.5;

    explicit StrokeReducer(const ReducerSettings& settings);

    const NeutralGate<ReducerSettings>& settings() const { return settings_; }
    std::uint64_t sequence() const { return sequence_; }
    std::uint32_t stroke() const { return stroke_; }
    bool inContact() const { return inContact_; }
    bool isNeutral() const { return !inContact_; }
    bool isHolding() const { return hold_.has_value(); }
    std::size_t correctableCount() const { return correctable_.size(); }

    // True when applied now; during a stroke the settings wait for the lift.
    bool setSettings(const ReducerSettings& settings);

    // By timestamp, equal timestamps in the order given.
    static std::vector<PenInput> ordered(std::span<const PenInput> inputs);

    // `area` is the drawing area in view points.
    Result reduce(const PenInput& input, const std::optional<MapRect>& area);

    // The correction for the newest kept output with that estimation index, or none.
    std::optional<PenCorrection> correction(std::int64_t index, std::optional<double> pressure,
                                            std::optional<double> altitude, std::optional<double> azimuth,
                                            bool final);

    // Ends any stroke without an output; numbering continues. True when waiting
    // settings took effect.
    bool reset();

    bool operator==(const StrokeReducer&) const = default;

private:
    PenOutput makeOutput(const PenInput& input, const MapRect& area, MapPoint position, PenOutput::Kind kind,
                         double pressure);
    Result reduceHover(const PenInput& input, const MapRect& area);
    Result beginStroke(const PenInput& input, const MapRect& area);
    Result continueStroke(const PenInput& input, const MapRect& area);
    Result endStroke(const PenInput& input, const MapRect& area);
    void remember(const PenInput& input, const PenOutput& output, std::optional<double> smoothPrior);

    NeutralGate<ReducerSettings> settings_;
    std::uint64_t sequence_ = 0;
    std::uint32_t stroke_ = 0;
    bool inContact_ = false;
    std::optional<ContactMark> lastContact_;
    std::optional<double> lastHoverTime_;
    std::optional<TapHold> hold_;
    std::vector<Correctable> correctable_;
    PressureSmoother smoother_;
};

}  // namespace tablet_mapping

template <>
struct base::EnumCases<tablet_mapping::PenInput::Phase> {
    using Phase = tablet_mapping::PenInput::Phase;
    static constexpr std::array all{Phase::hover, Phase::contact, Phase::lift};
};

template <>
struct base::EnumCases<tablet_mapping::PenInput::Source> {
    using Source = tablet_mapping::PenInput::Source;
    static constexpr std::array all{Source::touch, Source::coalesced, Source::predicted, Source::hover};
};

template <>
struct base::EnumCases<tablet_mapping::PenOutput::Kind> {
    using Kind = tablet_mapping::PenOutput::Kind;
    static constexpr std::array all{Kind::hover, Kind::contact, Kind::lift};
};

template <>
struct base::EnumCases<tablet_mapping::PenDrop> {
    using PenDrop = tablet_mapping::PenDrop;
    static constexpr std::array all{
        PenDrop::nonFinite,         PenDrop::predicted, PenDrop::noArea,
        PenDrop::outOfOrder,        PenDrop::duplicate, PenDrop::liftWithoutContact,
        PenDrop::hoverDuringContact};
};
