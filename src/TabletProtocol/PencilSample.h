#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/Uuid.h"

namespace tablet_protocol {

// Which check of a shared record failed; the texts are field names only.
class ProtocolValidationError {
public:
    struct NonFiniteValue {
        std::string field;
        bool operator==(const NonFiniteValue&) const = default;
    };
    struct ValueOutsideUnitInterval {
        std::string field;
        bool operator==(const ValueOutsideUnitInterval&) const = default;
    };
    struct StrokeRequired {
        bool operator==(const StrokeRequired&) const = default;
    };
    struct StrokeForbidden {
        bool operator==(const StrokeForbidden&) const = default;
    };

    using Case = std::variant<NonFiniteValue, ValueOutsideUnitInterval, StrokeRequired, StrokeForbidden>;

    static ProtocolValidationError nonFiniteValue(std::string_view field);
    static ProtocolValidationError valueOutsideUnitInterval(std::string_view field);
    static ProtocolValidationError strokeRequired();
    static ProtocolValidationError strokeForbidden();

    const Case& variant() const { return case_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(case_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&case_);
    }

    // For logs, e.g. nonFiniteValue(field: "x").
    std::string describe() const;

    bool operator==(const ProtocolValidationError&) const = default;

private:
    explicit ProtocolValidationError(Case value) : case_(std::move(value)) {}

    Case case_;
};

template <class T>
using ValidationResult = std::expected<T, ProtocolValidationError>;

struct ProtocolValidation {
    ProtocolValidation() = delete;

    // The value unchanged when finite and within 0...1 (both ends included, -0 too).
    static ValidationResult<double> unitInterval(double value, std::string_view field);
};

// Why a keyed JSON document could not be read; path names the key, e.g. "point.x".
struct JsonDecodingError {
    enum class Reason : std::uint8_t { notAnObject, keyNotFound, typeMismatch, dataCorrupted };

    Reason reason = Reason::dataCorrupted;
    std::string path;

    std::string describe() const;
    bool operator==(const JsonDecodingError&) const = default;
};

template <class T>
using JsonResult = std::expected<T, JsonDecodingError>;

// A position on the drawing surface: 0 is the left or top edge, 1 the right or bottom.
class NormalizedPoint {
public:
    // Checks x then y: finite, then within 0...1.
    static ValidationResult<NormalizedPoint> make(double x, double y) {
        // Both inside (which no NaN or infinity is): the checks in order only for the rest.
        if (x >= 0.0 && x <= 1.0 && y >= 0.0 && y <= 1.0) [[likely]] {
            return NormalizedPoint(x, y);
        }
        return std::unexpected(refusal(x, y));
    }

    double x() const { return x_; }
    double y() const { return y_; }

    // Keys "x" and "y". Reading applies the same checks as make (a failure is
    // dataCorrupted), since holders rely on a point being valid by construction.
    nlohmann::ordered_json toJson() const;
    static JsonResult<NormalizedPoint> fromJson(const nlohmann::ordered_json& json);

    bool operator==(const NormalizedPoint&) const = default;

private:
    NormalizedPoint(double x, double y) : x_(x), y_(y) {}
    // The first check that x or y fails.
    static ProtocolValidationError refusal(double x, double y);

    double x_;
    double y_;
};

// Where a sample stands in a stroke. Its raw values are the case names; framed
// records write it as its position in this list.
enum class PencilPhase : std::uint8_t { hover, contactBegan, contactMoved, contactEnded, cancelled };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::PencilPhase> {
    static constexpr std::array all{
        tablet_protocol::PencilPhase::hover, tablet_protocol::PencilPhase::contactBegan,
        tablet_protocol::PencilPhase::contactMoved, tablet_protocol::PencilPhase::contactEnded,
        tablet_protocol::PencilPhase::cancelled};
};

namespace tablet_protocol {

constexpr std::string_view rawValue(PencilPhase phase) {
    switch (phase) {
        case PencilPhase::hover:
            return "hover";
        case PencilPhase::contactBegan:
            return "contactBegan";
        case PencilPhase::contactMoved:
            return "contactMoved";
        case PencilPhase::contactEnded:
            return "contactEnded";
        case PencilPhase::cancelled:
            return "cancelled";
    }
    return "";
}

// The touching phases carry a stroke identifier; hover and cancelled never do.
constexpr bool requiresStroke(PencilPhase phase) {
    return phase == PencilPhase::contactBegan || phase == PencilPhase::contactMoved ||
           phase == PencilPhase::contactEnded;
}

// One Pencil sample as the iPad describes it.
class PencilSample {
public:
    struct Fields {
        Uuid sessionID;
        std::optional<std::uint64_t> strokeID;
        std::uint64_t sequence = 0;
        // Capture time on the sender's monotonic clock.
        std::uint64_t timestampNanoseconds = 0;
        PencilPhase phase = PencilPhase::hover;
        NormalizedPoint point;
        // Normalised force 0...1.
        double pressure = 0;
        double altitudeAngle = 0;
        double azimuthAngle = 0;
        std::optional<double> rollAngle;
        // Normalised distance above the screen 0...1.
        std::optional<double> hoverDistance;

        bool operator==(const Fields&) const = default;
    };

    // Checks, stopping at the first failure: the stroke rule, pressure (finite,
    // 0...1), altitude and azimuth (finite), roll when present (finite), hover
    // distance when present (finite, 0...1). The point is valid by construction.
    static ValidationResult<PencilSample> make(const Fields& fields);

    const Fields& fields() const { return fields_; }
    const Uuid& sessionID() const { return fields_.sessionID; }
    std::optional<std::uint64_t> strokeID() const { return fields_.strokeID; }
    std::uint64_t sequence() const { return fields_.sequence; }
    std::uint64_t timestampNanoseconds() const { return fields_.timestampNanoseconds; }
    PencilPhase phase() const { return fields_.phase; }
    const NormalizedPoint& point() const { return fields_.point; }
    double pressure() const { return fields_.pressure; }
    double altitudeAngle() const { return fields_.altitudeAngle; }
    double azimuthAngle() const { return fields_.azimuthAngle; }
    std::optional<double> rollAngle() const { return fields_.rollAngle; }
    std::optional<double> hoverDistance() const { return fields_.hoverDistance; }

    // Keys are the field names in declaration order; absent optionals are left
    // out and read back as absent (as does null). The identifier is its text form,
    // the phase its raw value, the point a nested object.
    nlohmann::ordered_json toJson() const;
    // Reading checks types and shapes but not the ranges that make checks.
    static JsonResult<PencilSample> fromJson(const nlohmann::ordered_json& json);

    bool operator==(const PencilSample&) const = default;

private:
    explicit PencilSample(const Fields& fields) : fields_(fields) {}

    Fields fields_;
};

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::JsonDecodingError::Reason> {
    static constexpr std::array all{tablet_protocol::JsonDecodingError::Reason::notAnObject,
                                    tablet_protocol::JsonDecodingError::Reason::keyNotFound,
                                    tablet_protocol::JsonDecodingError::Reason::typeMismatch,
                                    tablet_protocol::JsonDecodingError::Reason::dataCorrupted};
};
