/*
 * Checks pen samples and their JSON form, from single numbers up to whole documents. The
 * validation tests take one valid set of fields, change it and pass it to make, which either keeps
 * the fields as given or returns an error. The JSON tests encode a valid sample, edit the document
 * and decode it, so they can reach states that make would refuse. Tables pair each change with the
 * expected error, and an empty error means the input is accepted.
 */
#include "TabletProtocol/PencilSample.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace tablet_protocol {
namespace pencil_sample_tests {
namespace {

using Json = nlohmann::ordered_json;
using Error = ProtocolValidationError;

// NaN is unequal even to itself, so cases that use it must compare errors. Comparing fields that
// hold it would fail even when they were kept correctly.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// The letters are upper case because the encoding test expects exactly this text back. A failed
// parse would throw from value() during static initialization, before a test could report it.
const Uuid kSession = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();

// Returns a valid contact sample that the tests then spoil one field at a time. The fractions are
// exact in binary, so they can be compared with == after a trip through JSON. hoverDistance starts
// absent, while strokeID and rollAngle are present.
PencilSample::Fields contactFields() {
    return {
        .sessionID = kSession,
        .strokeID = 9,
        .sequence = 12,
        .timestampNanoseconds = 5'000'000'000,
        .phase = PencilPhase::contactMoved,
        .point = NormalizedPoint::make(0.25, 0.75).value(),
        .pressure = 0.5,
        .altitudeAngle = 1.0,
        .azimuthAngle = 2.0,
        .rollAngle = 0.125,
        .hoverDistance = std::nullopt,
    };
}

TEST(NormalizedPointTest, ChecksXThenYFiniteThenInRange) {
    // Pairs with two faults or an infinite value pin the order. For (1.5, NaN) the error names x,
    // so x is checked completely before y is looked at. For (0.5, infinity) the error is
    // nonFiniteValue, although infinity is also above 1.
    const std::vector<std::tuple<double, double, std::optional<Error>>> cases = {
        {1.0, 0.0, std::nullopt},
        {-0.0, 1.0, std::nullopt},
        {kNaN, 0.5, Error::nonFiniteValue("x")},
        {1.5, kNaN, Error::valueOutsideUnitInterval("x")},
        {0.5, -0.25, Error::valueOutsideUnitInterval("y")},
        {0.5, kInfinity, Error::nonFiniteValue("y")},
    };
    for (const auto& [x, y, error] : cases) {
        const auto point = NormalizedPoint::make(x, y);
        if (error) {
            // Comparing with std::unexpected is false when the point holds a value, so a wrongly
            // accepted pair fails here as well as a wrong error.
            EXPECT_EQ(point, std::unexpected(*error)) << x << ", " << y;
        } else {
            ASSERT_TRUE(point.has_value());
            EXPECT_EQ(point->x(), x);
            EXPECT_EQ(point->y(), y);
        }
    }
    EXPECT_EQ(ProtocolValidation::unitInterval(1.0, "v"), 1.0);
    // Negative infinity is below 0 too, so this result shows that the finite check runs before the
    // range check.
    EXPECT_EQ(ProtocolValidation::unitInterval(-kInfinity, "v"), std::unexpected(Error::nonFiniteValue("v")));
}

TEST(PencilSampleTest, ValidationStopsAtTheFirstBrokenRule) {
    // change edits a fresh copy of the valid fields, and what is printed when the case fails.
    struct Case {
        const char* what;
        std::function<void(PencilSample::Fields&)> change;
        std::optional<Error> error;
    };
    // Most cases break one rule. Hover with a stroke and pressure 5 breaks two, and
    // strokeForbidden shows that the stroke rule is applied before the pressure rule. An altitude
    // of 10 is accepted because angles need only be finite, while pressure and hover distance must
    // also lie in 0 to 1.
    const std::vector<Case> cases = {
        {"valid contact", [](auto&) {}, std::nullopt},
        {"hover without stroke", [](auto& f) { f.phase = PencilPhase::hover, f.strokeID.reset(); },
         std::nullopt},
        {"hover with stroke, bad pressure", [](auto& f) { f.phase = PencilPhase::hover, f.pressure = 5; },
         Error::strokeForbidden()},
        {"cancelled with stroke", [](auto& f) { f.phase = PencilPhase::cancelled; },
         Error::strokeForbidden()},
        {"moved without stroke", [](auto& f) { f.strokeID.reset(); }, Error::strokeRequired()},
        {"began without stroke", [](auto& f) { f.phase = PencilPhase::contactBegan, f.strokeID.reset(); },
         Error::strokeRequired()},
        {"pressure NaN", [](auto& f) { f.pressure = kNaN; }, Error::nonFiniteValue("pressure")},
        {"pressure 1.5", [](auto& f) { f.pressure = 1.5; }, Error::valueOutsideUnitInterval("pressure")},
        {"altitude 10 rad", [](auto& f) { f.altitudeAngle = 10; }, std::nullopt},
        {"altitude infinite", [](auto& f) { f.altitudeAngle = kInfinity; },
         Error::nonFiniteValue("altitudeAngle")},
        {"azimuth NaN", [](auto& f) { f.azimuthAngle = kNaN; }, Error::nonFiniteValue("azimuthAngle")},
        {"roll NaN", [](auto& f) { f.rollAngle = kNaN; }, Error::nonFiniteValue("rollAngle")},
        {"roll absent", [](auto& f) { f.rollAngle.reset(); }, std::nullopt},
        {"hover distance 1.2", [](auto& f) { f.hoverDistance = 1.2; },
         Error::valueOutsideUnitInterval("hoverDistance")},
        {"hover distance NaN", [](auto& f) { f.hoverDistance = kNaN; },
         Error::nonFiniteValue("hoverDistance")},
        {"hover distance 1", [](auto& f) { f.hoverDistance = 1.0; }, std::nullopt},
    };
    for (const auto& c : cases) {
        // Built anew for each case so that one case's change cannot leak into the next.
        auto fields = contactFields();
        c.change(fields);
        const auto sample = PencilSample::make(fields);
        if (c.error) {
            EXPECT_EQ(sample, std::unexpected(*c.error)) << c.what;
        } else {
            // The streamed text is evaluated only when the assertion fails, so error() is not
            // called on a sample that holds a value.
            ASSERT_TRUE(sample.has_value()) << c.what << ": " << sample.error().describe();
            // Accepted values must come back unchanged: an altitude of 10 stays 10 and is not
            // wrapped or clamped.
            EXPECT_EQ(sample->fields(), fields) << c.what;
        }
    }
}

TEST(PencilPhaseTest, RawValuesAreTheCaseNames) {
    for (const PencilPhase phase : allCases<PencilPhase>) {
        // A failed lookup gives an empty optional, which is unequal to the phase, so a name
        // missing from either direction fails here.
        EXPECT_EQ(fromRaw<PencilPhase>(rawValue(phase)), phase);
    }
    EXPECT_EQ(rawValue(PencilPhase::contactBegan), "contactBegan");
    // Matching is case-sensitive: "hover" is a phase name, but "Hover" is not.
    EXPECT_EQ(fromRaw<PencilPhase>("Hover"), std::nullopt);
    EXPECT_EQ(fromRaw<PencilPhase>(""), std::nullopt);
}

TEST(PencilSampleJsonTest, EncodesKeysInOrderAndLeavesAbsentOptionalsOut) {
    auto fields = contactFields();
    fields.rollAngle.reset();
    fields.phase = PencilPhase::hover;
    fields.strokeID.reset();
    const auto sample = PencilSample::make(fields).value();
    const Json json = sample.toJson();
    // ordered_json keeps insertion order, so walking the items shows the order in which toJson
    // wrote them. The default json type would sort the keys and hide it.
    std::vector<std::string> keys;
    for (const auto& item : json.items()) {
        keys.push_back(item.key());
    }
    // strokeID, rollAngle and hoverDistance are missing as keys rather than present as null. The
    // extra parentheses keep the commas inside the braces from splitting the macro's arguments.
    EXPECT_EQ(keys, (std::vector<std::string>{"sessionID", "sequence", "timestampNanoseconds", "phase",
                                              "point", "pressure", "altitudeAngle", "azimuthAngle"}));
    EXPECT_EQ(json["sessionID"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(json["phase"], "hover");
    EXPECT_EQ(json["point"], Json::parse(R"({"x":0.25,"y":0.75})"));
    EXPECT_EQ(PencilSample::fromJson(json), sample);

    const auto full = PencilSample::make(contactFields()).value();
    const Json fullJson = full.toJson();
    EXPECT_EQ(fullJson["strokeID"], 9);
    EXPECT_EQ(fullJson["rollAngle"], 0.125);
    // Going through text makes the parser choose the number types afresh, which decoding the
    // in-memory document directly would not test.
    EXPECT_EQ(PencilSample::fromJson(Json::parse(fullJson.dump())), full);
}

// The edit happens after make and toJson, so it can produce documents that no valid sample would
// encode to. The starting document has strokeID and rollAngle but no hoverDistance.
Json documentWith(const std::function<void(Json&)>& change) {
    Json json = PencilSample::make(contactFields()).value().toJson();
    change(json);
    return json;
}

TEST(PencilSampleJsonTest, DecodingChecksShapesButNotRanges) {
    using Reason = JsonDecodingError::Reason;
    struct Case {
        const char* what;
        std::function<void(Json&)> change;
        std::optional<JsonDecodingError> error;
    };
    // Pressure 2 decodes although make limits pressure to 1, while the point's coordinates are
    // still range-checked. Null counts as absent for the optional rollAngle but is a type mismatch
    // for the required azimuthAngle. For integers, -1 has the right type but an impossible value,
    // giving dataCorrupted, whereas 1.5 gives typeMismatch. Errors inside the point carry a dotted
    // path such as point.y.
    const std::vector<Case> cases = {
        {"pressure 2 is kept", [](Json& j) { j["pressure"] = 2; }, std::nullopt},
        {"lower-case identifier", [](Json& j) { j["sessionID"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f"; },
         std::nullopt},
        {"null optional", [](Json& j) { j["rollAngle"] = nullptr; }, std::nullopt},
        {"unknown key ignored", [](Json& j) { j["extra"] = 1; }, std::nullopt},
        {"phase of other case", [](Json& j) { j["phase"] = "Hover"; },
         JsonDecodingError{Reason::dataCorrupted, "phase"}},
        {"missing sequence", [](Json& j) { j.erase("sequence"); },
         JsonDecodingError{Reason::keyNotFound, "sequence"}},
        {"sequence as text", [](Json& j) { j["sequence"] = "1"; },
         JsonDecodingError{Reason::typeMismatch, "sequence"}},
        {"negative timestamp", [](Json& j) { j["timestampNanoseconds"] = -1; },
         JsonDecodingError{Reason::dataCorrupted, "timestampNanoseconds"}},
        {"fractional stroke", [](Json& j) { j["strokeID"] = 1.5; },
         JsonDecodingError{Reason::typeMismatch, "strokeID"}},
        {"bad identifier", [](Json& j) { j["sessionID"] = "nope"; },
         JsonDecodingError{Reason::dataCorrupted, "sessionID"}},
        {"point not an object", [](Json& j) { j["point"] = 3; },
         JsonDecodingError{Reason::notAnObject, "point"}},
        {"point missing y", [](Json& j) { j["point"].erase("y"); },
         JsonDecodingError{Reason::keyNotFound, "point.y"}},
        {"point outside the surface", [](Json& j) { j["point"]["y"] = 1.5; },
         JsonDecodingError{Reason::dataCorrupted, "point.y"}},
        {"infinite pressure built in memory", [](Json& j) { j["pressure"] = kInfinity; },
         JsonDecodingError{Reason::dataCorrupted, "pressure"}},
        {"azimuth null", [](Json& j) { j["azimuthAngle"] = nullptr; },
         JsonDecodingError{Reason::typeMismatch, "azimuthAngle"}},
    };
    for (const auto& c : cases) {
        const auto decoded = PencilSample::fromJson(documentWith(c.change));
        if (c.error) {
            EXPECT_EQ(decoded, std::unexpected(*c.error)) << c.what;
        } else {
            EXPECT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error().describe();
        }
    }
    // A failure at the root has no key to name, so its path is empty.
    EXPECT_EQ(PencilSample::fromJson(Json::array()),
              std::unexpected(JsonDecodingError{Reason::notAnObject, ""}));
}

TEST(PencilSampleJsonTest, CountsAssignedAsSignedIntegersInMemoryDecode) {
    // A plain int assigned to a document is held as a signed number, not an unsigned one.
    const Json json = documentWith([](Json& j) {
        j["sequence"] = 7;
        j["strokeID"] = 9;
        // This value needs more than 32 bits, so a decoder that narrowed it would be caught.
        j["timestampNanoseconds"] = std::int64_t{1} << 40;
    });
    // is_number_integer is true for unsigned numbers as well, so the second check is needed to
    // prove that the signed path is the one under test.
    ASSERT_TRUE(json["sequence"].is_number_integer() && !json["sequence"].is_number_unsigned());
    const auto decoded = PencilSample::fromJson(json);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().describe();
    EXPECT_EQ(decoded->sequence(), 7u);
    EXPECT_EQ(decoded->strokeID(), 9u);
    EXPECT_EQ(decoded->timestampNanoseconds(), std::uint64_t{1} << 40);
}

}  // namespace
}  // namespace pencil_sample_tests
}  // namespace tablet_protocol

namespace tablet_protocol {
namespace pencil_sample_tests {
namespace {

// Pins the exact text of both error types: validation errors label their detail as field, decoding
// errors as path.
TEST(PencilSampleErrorsTest, DescriptionsNameTheCaseAndTheField) {
    EXPECT_EQ(ProtocolValidationError::nonFiniteValue("pressure").describe(),
              "nonFiniteValue(field: \"pressure\")");
    EXPECT_EQ(ProtocolValidationError::valueOutsideUnitInterval("point.x").describe(),
              "valueOutsideUnitInterval(field: \"point.x\")");
    EXPECT_EQ((JsonDecodingError{JsonDecodingError::Reason::keyNotFound, "point.y"}.describe()),
              "keyNotFound(path: \"point.y\")");
    EXPECT_EQ((JsonDecodingError{JsonDecodingError::Reason::dataCorrupted, "sessionID"}.describe()),
              "dataCorrupted(path: \"sessionID\")");
}

}  // namespace
}  // namespace pencil_sample_tests
}  // namespace tablet_protocol
