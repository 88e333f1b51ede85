/*
 * Validates points and pencil samples and converts them to and from JSON. The make functions
 * report a ProtocolValidationError, while reading reports a JsonDecodingError that carries the
 * dotted path of the key. PencilSample::fromJson wraps the document in a KeyedReader, pulls out
 * one key after another and stops at the first failure. A nested point goes through pointFromJson,
 * which ends in NormalizedPoint::make and translates a refusal into a decoding error. Missing or
 * mistyped keys come back as values of std::expected, so callers test each result before using it.
 */
#include "TabletProtocol/PencilSample.h"

#include <array>
#include <cmath>
#include <nlohmann/json.hpp>

#include "Base/CaseText.h"

namespace tablet_protocol {

ProtocolValidationError ProtocolValidationError::nonFiniteValue(std::string_view field) {
    return ProtocolValidationError(NonFiniteValue{std::string(field)});
}
ProtocolValidationError ProtocolValidationError::valueOutsideUnitInterval(std::string_view field) {
    return ProtocolValidationError(ValueOutsideUnitInterval{std::string(field)});
}
ProtocolValidationError ProtocolValidationError::strokeRequired() {
    return ProtocolValidationError(StrokeRequired{});
}
ProtocolValidationError ProtocolValidationError::strokeForbidden() {
    return ProtocolValidationError(StrokeForbidden{});
}

std::string ProtocolValidationError::describe() const {
    if (const auto* nonFinite = as<NonFiniteValue>()) {
        return base::CaseText("nonFiniteValue").field("field", nonFinite->field).str();
    }
    if (const auto* outside = as<ValueOutsideUnitInterval>()) {
        return base::CaseText("valueOutsideUnitInterval").field("field", outside->field).str();
    }
    // The two cases that carry a field have already returned, so only the two stroke cases are
    // left to tell apart.
    return is<StrokeRequired>() ? "strokeRequired" : "strokeForbidden";
}

ValidationResult<double> ProtocolValidation::unitInterval(double value, std::string_view field) {
    // This has to run before the range test: both comparisons below are false for NaN, which would
    // otherwise pass as valid. It also makes infinity report as non-finite rather than out of
    // range.
    if (!std::isfinite(value)) {
        return std::unexpected(ProtocolValidationError::nonFiniteValue(field));
    }
    if (value < 0.0 || value > 1.0) {
        return std::unexpected(ProtocolValidationError::valueOutsideUnitInterval(field));
    }
    return value;
}

std::string JsonDecodingError::describe() const {
    static constexpr std::array<std::string_view, 4> names{"notAnObject", "keyNotFound", "typeMismatch",
                                                           "dataCorrupted"};
    // Only the number of names is checked. Their order must follow the cases of Reason by hand,
    // since the index picks the text.
    static_assert(names.size() == base::allCases<Reason>.size());
    return base::CaseText(names[base::caseIndex(reason)]).field("path", path).str();
}

// Runs the checks again one by one to find which to report. x wins when both are bad: for x = 2
// and y = NaN the result is valueOutsideUnitInterval for "x".
ProtocolValidationError NormalizedPoint::refusal(double x, double y) {
    if (auto checked = ProtocolValidation::unitInterval(x, "x"); !checked) {
        return checked.error();
    }
    if (auto checked = ProtocolValidation::unitInterval(y, "y"); !checked) {
        return checked.error();
    }
    // Not reached: make asks only when x or y fails.
    return ProtocolValidationError::valueOutsideUnitInterval("y");
}

namespace {

using Json = nlohmann::ordered_json;
using Reason = JsonDecodingError::Reason;

// Reads object keys the way a keyed decoding container does, naming the path in errors.
class KeyedReader {
public:
    KeyedReader(const Json& object, std::string_view prefix) : object_(object), prefix_(prefix) {}

    // Joins prefix and key with a dot: "point" and "x" give "point.x". At the top level the prefix
    // is empty and the path is just the key, without a leading dot.
    JsonDecodingError fail(Reason reason, std::string_view key) const {
        std::string path(prefix_);
        if (!path.empty()) {
            path += '.';
        }
        path += key;
        return {reason, std::move(path)};
    }

    // Returns a pointer into the document, not a copy, so it is valid only while the document
    // lives unchanged. A null value counts as found here and then fails the caller's type check as
    // typeMismatch. On anything but an object find reports no match, which is why the readers test
    // is_object first.
    JsonResult<const Json*> required(std::string_view key) const {
        const auto found = object_.find(key);
        if (found == object_.end()) {
            return std::unexpected(fail(Reason::keyNotFound, key));
        }
        return &*found;
    }

    // A missing key or null reads as absent.
    const Json* optional(std::string_view key) const {
        const auto found = object_.find(key);
        return found == object_.end() || found->is_null() ? nullptr : &*found;
    }

    JsonResult<double> number(std::string_view key) const {
        const auto value = required(key);
        return value ? number(**value, key) : std::unexpected(value.error());
    }

    // Has three outcomes: an empty optional for a missing or null key, the number when it reads
    // well, and an error when something else is there. A string under the key is therefore a
    // typeMismatch, not an absent value.
    JsonResult<std::optional<double>> optionalNumber(std::string_view key) const {
        const Json* value = optional(key);
        if (value == nullptr) {
            return std::optional<double>();
        }
        const auto read = number(*value, key);
        return read ? JsonResult<std::optional<double>>(*read) : std::unexpected(read.error());
    }

    JsonResult<std::uint64_t> unsignedInteger(std::string_view key) const {
        const auto value = required(key);
        return value ? unsignedInteger(**value, key) : std::unexpected(value.error());
    }

    JsonResult<std::optional<std::uint64_t>> optionalUnsignedInteger(std::string_view key) const {
        const Json* value = optional(key);
        if (value == nullptr) {
            return std::optional<std::uint64_t>();
        }
        const auto read = unsignedInteger(*value, key);
        return read ? JsonResult<std::optional<std::uint64_t>>(*read) : std::unexpected(read.error());
    }

    // The view points at the string held by the document, so it must not outlive it.
    JsonResult<std::string_view> string(std::string_view key) const {
        const auto value = required(key);
        if (!value) {
            return std::unexpected(value.error());
        }
        if (!(*value)->is_string()) {
            return std::unexpected(fail(Reason::typeMismatch, key));
        }
        return std::string_view((*value)->get_ref<const std::string&>());
    }

private:
    JsonResult<double> number(const Json& value, std::string_view key) const {
        if (!value.is_number()) {
            return std::unexpected(fail(Reason::typeMismatch, key));
        }
        // Integers are accepted as well, so a pressure written as 1 reads as 1.0.
        const double number = value.get<double>();
        // JSON text cannot spell infinity or NaN, but a document built in memory can hold them.
        if (!std::isfinite(number)) {
            return std::unexpected(fail(Reason::dataCorrupted, key));
        }
        return number;
    }

    JsonResult<std::uint64_t> unsignedInteger(const Json& value, std::string_view key) const {
        // Parsed text stores non-negative integers as unsigned, so this branch covers them over
        // the full 64-bit range without passing through a signed type.
        if (value.is_number_unsigned()) {
            return value.get<std::uint64_t>();
        }
        // A number with a fraction part, even 5.0, is stored as floating point and is refused here
        // instead of being rounded.
        if (!value.is_number_integer()) {
            return std::unexpected(fail(Reason::typeMismatch, key));
        }
        // A document built in memory keeps a plain int as a signed number; only a
        // negative one does not fit.
        const auto signedValue = value.get<std::int64_t>();
        // Without this test the cast below would turn -1 into 18446744073709551615.
        if (signedValue < 0) {
            return std::unexpected(fail(Reason::dataCorrupted, key));
        }
        return static_cast<std::uint64_t>(signedValue);
    }

    // Both members only refer to the caller's data: the document and the prefix text must outlive
    // the reader.
    const Json& object_;
    std::string_view prefix_;
};

// Shared by both readers of a point. The path is empty for a point that is the whole document and
// "point" for one inside a sample, so errors name the full key.
JsonResult<NormalizedPoint> pointFromJson(const Json& json, std::string_view path) {
    if (!json.is_object()) {
        return std::unexpected(JsonDecodingError{Reason::notAnObject, std::string(path)});
    }
    const KeyedReader reader(json, path);
    const auto x = reader.number("x");
    if (!x) {
        return std::unexpected(x.error());
    }
    const auto y = reader.number("y");
    if (!y) {
        return std::unexpected(y.error());
    }
    const auto point = NormalizedPoint::make(*x, *y);
    if (!point) {
        // Both coordinates are finite here, so only the interval check can fail.
        const auto* outside = point.error().as<ProtocolValidationError::ValueOutsideUnitInterval>();
        // The refused field is itself the key, so y = 1.5 inside a sample is reported as
        // "point.y".
        return std::unexpected(reader.fail(Reason::dataCorrupted, outside ? outside->field : "x"));
    }
    return *point;
}

}  // namespace

nlohmann::ordered_json NormalizedPoint::toJson() const {
    Json json = Json::object();
    json["x"] = x_;
    json["y"] = y_;
    return json;
}

JsonResult<NormalizedPoint> NormalizedPoint::fromJson(const nlohmann::ordered_json& json) {
    return pointFromJson(json, "");
}

// The stroke rule works both ways: contactMoved without an identifier gives strokeRequired, and
// hover with one gives strokeForbidden. Presence alone counts, so stroke 0 is an identifier like
// any other.
ValidationResult<PencilSample> PencilSample::make(const Fields& fields) {
    const bool hasStroke = fields.strokeID.has_value();
    if (requiresStroke(fields.phase) && !hasStroke) {
        return std::unexpected(ProtocolValidationError::strokeRequired());
    }
    if (!requiresStroke(fields.phase) && hasStroke) {
        return std::unexpected(ProtocolValidationError::strokeForbidden());
    }
    if (auto checked = ProtocolValidation::unitInterval(fields.pressure, "pressure"); !checked) {
        return std::unexpected(checked.error());
    }
    // Each angle travels with its name so that the error tells which one failed. The angles have
    // no range limit, only the finite test.
    const std::pair<double, const char*> angles[] = {{fields.altitudeAngle, "altitudeAngle"},
                                                     {fields.azimuthAngle, "azimuthAngle"}};
    for (const auto& [angle, field] : angles) {
        if (!std::isfinite(angle)) {
            return std::unexpected(ProtocolValidationError::nonFiniteValue(field));
        }
    }
    if (fields.rollAngle && !std::isfinite(*fields.rollAngle)) {
        return std::unexpected(ProtocolValidationError::nonFiniteValue("rollAngle"));
    }
    if (fields.hoverDistance) {
        if (auto checked = ProtocolValidation::unitInterval(*fields.hoverDistance, "hoverDistance");
            !checked) {
            return std::unexpected(checked.error());
        }
    }
    return PencilSample(fields);
}

nlohmann::ordered_json PencilSample::toJson() const {
    // An ordered_json keeps keys in the order they are inserted, so the order of these assignments
    // is the order in the output.
    Json json = Json::object();
    json["sessionID"] = fields_.sessionID.text();
    if (fields_.strokeID) {
        json["strokeID"] = *fields_.strokeID;
    }
    json["sequence"] = fields_.sequence;
    json["timestampNanoseconds"] = fields_.timestampNanoseconds;
    json["phase"] = rawValue(fields_.phase);
    json["point"] = fields_.point.toJson();
    json["pressure"] = fields_.pressure;
    json["altitudeAngle"] = fields_.altitudeAngle;
    json["azimuthAngle"] = fields_.azimuthAngle;
    if (fields_.rollAngle) {
        json["rollAngle"] = *fields_.rollAngle;
    }
    if (fields_.hoverDistance) {
        json["hoverDistance"] = *fields_.hoverDistance;
    }
    return json;
}

JsonResult<PencilSample> PencilSample::fromJson(const nlohmann::ordered_json& json) {
    if (!json.is_object()) {
        return std::unexpected(JsonDecodingError{Reason::notAnObject, ""});
    }
    const KeyedReader reader(json, "");

    // The order of the reads decides which error is reported when several keys are bad: the
    // earliest one wins.
    const auto sessionText = reader.string("sessionID");
    if (!sessionText) {
        return std::unexpected(sessionText.error());
    }
    const auto sessionID = Uuid::parse(*sessionText);
    if (!sessionID) {
        return std::unexpected(reader.fail(Reason::dataCorrupted, "sessionID"));
    }
    // The test below looks only at the outer result. An absent stroke is a success that holds an
    // empty optional, and it passes on as such.
    const auto strokeID = reader.optionalUnsignedInteger("strokeID");
    if (!strokeID) {
        return std::unexpected(strokeID.error());
    }
    const auto sequence = reader.unsignedInteger("sequence");
    if (!sequence) {
        return std::unexpected(sequence.error());
    }
    const auto timestamp = reader.unsignedInteger("timestampNanoseconds");
    if (!timestamp) {
        return std::unexpected(timestamp.error());
    }
    const auto phaseText = reader.string("phase");
    if (!phaseText) {
        return std::unexpected(phaseText.error());
    }
    // The key holds a string by now, so an unknown phase name is dataCorrupted, not typeMismatch.
    const auto phase = fromRaw<PencilPhase>(*phaseText);
    if (!phase) {
        return std::unexpected(reader.fail(Reason::dataCorrupted, "phase"));
    }
    // Only presence is settled here; pointFromJson reports notAnObject with the path "point" if
    // the value has another shape.
    const auto pointJson = reader.required("point");
    if (!pointJson) {
        return std::unexpected(pointJson.error());
    }
    const auto point = pointFromJson(**pointJson, "point");
    if (!point) {
        return std::unexpected(point.error());
    }
    const auto pressure = reader.number("pressure");
    if (!pressure) {
        return std::unexpected(pressure.error());
    }
    const auto altitude = reader.number("altitudeAngle");
    if (!altitude) {
        return std::unexpected(altitude.error());
    }
    const auto azimuth = reader.number("azimuthAngle");
    if (!azimuth) {
        return std::unexpected(azimuth.error());
    }
    const auto roll = reader.optionalNumber("rollAngle");
    if (!roll) {
        return std::unexpected(roll.error());
    }
    const auto hoverDistance = reader.optionalNumber("hoverDistance");
    if (!hoverDistance) {
        return std::unexpected(hoverDistance.error());
    }
    // Calls the private constructor, not make, so the stroke rule and the pressure and hover
    // ranges are not applied here. The point has already had its checks in pointFromJson.
    return PencilSample(Fields{
        .sessionID = *sessionID,
        .strokeID = *strokeID,
        .sequence = *sequence,
        .timestampNanoseconds = *timestamp,
        .phase = *phase,
        .point = *point,
        .pressure = *pressure,
        .altitudeAngle = *altitude,
        .azimuthAngle = *azimuth,
        .rollAngle = *roll,
        .hoverDistance = *hoverDistance,
    });
}

}  // namespace tablet_protocol
