/*
 * Checks pen input records against literal little-endian bytes, exact validation errors and the
 * live values they convert to. Tests build a record with make, encode it, then compare the bytes
 * or decode them back. Error tables mostly start from one valid value, apply an edit and expect
 * one particular WireError. Where an edit breaks several rules at once, the expected error fixes
 * which check runs first, and that order is not the same for make and decode. The tests share no
 * mutable state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <numbers>

#include "RecordTesting.h"
#include "TabletProtocol/InputRecords.h"

namespace tablet_protocol {
namespace {

using namespace record_testing;

// A hovering sample with every field set and distinct bytes everywhere.
WirePenSample::Fields hoverFields() {
    // The stroke is left out and pressure is 0 because the hover rules refuse anything else. Error
    // tables edit this value, so it must stay valid: one extra broken rule here could hide the
    // error a row is after.
    return {
        .sampleSequence = 0x0102030405060708,
        .strokeID = std::nullopt,
        .capturedAt = {0x1112131415161718},
        .phase = PencilPhase::hover,
        .origin = SampleOrigin::predicted,
        .estimated = EstimatedProperties::of({EstimatedProperties::altitude, EstimatedProperties::roll}),
        .expectingUpdate = EstimatedProperties::roll,
        .position = {UnitValue32{0x21222324}, UnitValue32{0x31323334}},
        .pressure = UnitValue16{0},
        .altitude = Altitude16{0x4142},
        .azimuth = Turn16{0x5152},
        .roll = Turn16{0x6162},
        .hoverDistance = UnitValue16{0x7172},
    };
}

// Builds a contact sample that passes make for sequences from 1 up. The time grows with the
// sequence (2 gives 1002), so samples taken in sequence order also satisfy the timestamp rule.
// Origin, estimates, roll and hover distance keep their defaults, which encode as a zero flags
// byte.
WirePenSample::Fields contactFields(std::uint64_t sequence, PencilPhase phase = PencilPhase::contactMoved) {
    return {
        .sampleSequence = sequence,
        .strokeID = 9,
        .capturedAt = {1000 + sequence},
        .phase = phase,
        .position = {UnitValue32{0}, UnitValue32{0xFFFFFFFF}},
        .pressure = UnitValue16{40000},
    };
}

// Takes the value without checking for an error, so callers must pass fields that satisfy make.
// Rows that expect a refusal from WirePenSample call make themselves.
WirePenSample sample(const WirePenSample::Fields& fields) {
    return WirePenSample::make(fields).value();
}

// Gives the 46 bytes of one sample on its own, without the count byte that PenSamples writes in
// front of its samples.
Bytes sampleBytes(const WirePenSample::Fields& fields) {
    return encoded(sample(fields), WirePenSample::encodedBytes);
}

// Byte offset and name of each field in one encoded sample. The last field starts at 44 and takes
// two bytes, which gives the 46-byte size. The truncation test relies on these offsets, so a
// layout change has to be made here and in the literal bytes below.
const std::vector<FieldAt> kSampleLayout{{0, "sampleSequence"},
                                         {8, "strokeID"},
                                         {16, "capturedAt"},
                                         {24, "phase"},
                                         {25, "sampleFlags"},
                                         {26, "estimated"},
                                         {27, "expectingUpdate"},
                                         {28, "x"},
                                         {32, "y"},
                                         {36, "pressure"},
                                         {38, "altitude"},
                                         {40, "azimuth"},
                                         {42, "roll"},
                                         {44, "hoverDistance"}};

// Hover and contact samples together cover both forms of the optional fields: a missing stroke is
// eight zero bytes, while roll and hover distance have presence bits in the flags byte and are
// zero when absent.
TEST(WirePenSampleTest, EncodesItsLayout) {
    // The flags byte 0x07 joins 0x01 for predicted, 0x02 for roll present and 0x04 for hover
    // distance present. The estimated byte 0x12 is altitude 0x02 plus roll 0x10, and
    // expectingUpdate holds roll alone, 0x10.
    EXPECT_EQ(sampleBytes(hoverFields()),
              (Bytes{8,    7,    6,    5,    4,    3,    2,    1,     // sequence
                     0,    0,    0,    0,    0,    0,    0,    0,     // no stroke
                     0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11,  // capturedAt
                     0,    0x07, 0x12, 0x10,                          // phase, flags, estimated, expecting
                     0x24, 0x23, 0x22, 0x21, 0x34, 0x33, 0x32, 0x31,  // x, y
                     0,    0,    0x42, 0x41, 0x52, 0x51, 0x62, 0x61, 0x72, 0x71}));
    auto plain = contactFields(2, PencilPhase::contactEnded);
    const Bytes bytes = sampleBytes(plain);
    // Stroke 9 has its low byte first, at offset 8.
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 16), (Bytes{9, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(bytes[24], 3);
    // Flags are 0 because the sample is measured and has neither roll nor hover distance. The last
    // four bytes, at 42 to 45, must then be zero as well.
    EXPECT_EQ(bytes[25], 0);
    EXPECT_EQ(Bytes(bytes.begin() + 42, bytes.end()), (Bytes{0, 0, 0, 0}));
}

// Each row edits a fresh copy of the valid hover sample. A row without an error must also survive
// encoding and decoding.
TEST(WirePenSampleTest, MakeChecksItsRulesInOrder) {
    using Edit = std::function<void(WirePenSample::Fields&)>;
    // One edit to a valid sample and the error make should return. An empty error means the edited
    // fields are still valid.
    struct Case {
        const char* name;
        Edit edit;
        std::optional<WireError> error;
    };
    // These messages are compared as part of the error, so rewording one in the record code breaks
    // the rows that use it.
    const auto noStroke = WireError::inconsistent("hover and cancel carry no stroke id");
    const auto needStroke = WireError::inconsistent("contact phases need a non-zero stroke id");
    const auto subset =
        WireError::inconsistent("expectingUpdate must be a subset of known estimated properties");
    const auto hoverPressure = WireError::inconsistent("hover samples carry no pressure");
    const auto hoverOnly = WireError::inconsistent("hover distance is only valid while hovering");
    const auto predicted = WireError::inconsistent("a predicted sample cannot be a contact transition");
    // Rows follow the order of the checks: sequence, stroke against phase, estimated sets, hover
    // pressure, hover distance, predicted transitions. The base sample is predicted and has a
    // hover distance, so switching its phase often breaks later rules too, and the row shows that
    // the earlier one is reported.
    const std::vector<Case> cases{
        {"valid hover", [](auto&) {}, std::nullopt},
        {"sequence 0", [](auto& f) { f.sampleSequence = 0; }, WireError::valueOutOfRange("sampleSequence")},
        {"sequence first",
         [](auto& f) {
             // Breaks two rules at once: sequence 0 and a stroke on a hover sample. The sequence
             // error must win.
             f.sampleSequence = 0;
             f.strokeID = 1;
         },
         WireError::valueOutOfRange("sampleSequence")},
        {"hover with stroke", [](auto& f) { f.strokeID = 5; }, noStroke},
        {"hover with stroke 0", [](auto& f) { f.strokeID = 0; }, noStroke},
        {"cancelled with stroke",
         [](auto& f) {
             // Cancelled follows the same stroke rule as hover. The hover distance left in place
             // is also wrong for this phase, but the stroke is checked first.
             f.phase = PencilPhase::cancelled;
             f.strokeID = 5;
         },
         noStroke},
        {"began without stroke", [](auto& f) { f.phase = PencilPhase::contactBegan; }, needStroke},
        {"ended with stroke 0",
         [](auto& f) {
             f.phase = PencilPhase::contactEnded;
             // Stroke 0 is refused for contact because 0 on the wire already means no stroke.
             f.strokeID = 0;
         },
         needStroke},
        {"unknown estimated bit", [](auto& f) { f.estimated = {0x32}; }, subset},
        {"expecting outside estimated",
         [](auto& f) {
             // Both sets hold known bits, but 0x03 has the altitude bit 0x02 that 0x01 lacks. The
             // row before it fails for another reason: 0x32 includes 0x20, which is outside the
             // known bits 0x1F, even though roll is still within it.
             f.estimated = {0x01};
             f.expectingUpdate = {0x03};
         },
         subset},
        {"hover pressure 1", [](auto& f) { f.pressure = UnitValue16{1}; }, hoverPressure},
        {"distance while cancelled",
         [](auto& f) {
             // Pressure 1 is refused while hovering but not while cancelled, so this sample gets
             // past the pressure check and fails on its hover distance.
             f.pressure = UnitValue16{1};
             f.phase = PencilPhase::cancelled;
         },
         hoverOnly},
        {"moved with distance",
         [](auto& f) {
             // The sample stays predicted, which a moved contact allows. That leaves the hover
             // distance as the broken rule.
             f.phase = PencilPhase::contactMoved;
             f.strokeID = 1;
         },
         hoverOnly},
        {"predicted began",
         [](auto& f) {
             f.phase = PencilPhase::contactBegan;
             f.strokeID = 1;
             // Without this reset the hover distance error would be returned before the predicted
             // check is reached.
             f.hoverDistance.reset();
         },
         predicted},
        {"predicted cancelled",
         [](auto& f) {
             f.phase = PencilPhase::cancelled;
             f.hoverDistance.reset();
         },
         predicted},
        {"predicted moved",
         [](auto& f) {
             // Moved is not a transition, so a predicted sample may have this phase.
             f.phase = PencilPhase::contactMoved;
             f.strokeID = 1;
             f.hoverDistance.reset();
         },
         std::nullopt},
        {"measured ended",
         [](auto& f) {
             f.phase = PencilPhase::contactEnded;
             f.strokeID = 1;
             f.hoverDistance.reset();
             // The same ended phase that a predicted sample could not have is accepted once the
             // sample is measured.
             f.origin = SampleOrigin::measured;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting again from the valid sample keeps one row's edit from reaching the next.
        auto fields = hoverFields();
        c.edit(fields);
        const auto made = WirePenSample::make(fields);
        if (c.error) {
            expectFailure(made, *c.error);
        } else {
            // A failed ASSERT leaves the whole test, so later rows are not run. It has to come
            // before the dereferences below.
            ASSERT_TRUE(made) << made.error().describe();
            EXPECT_EQ(made->fields(), fields);
            // The valid rows are also decoded, so decode must not be stricter than make for these
            // fields.
            const auto back = decoded<WirePenSample>(encoded(*made, WirePenSample::encodedBytes));
            ASSERT_TRUE(back) << back.error().describe();
            EXPECT_EQ(*back, *made);
        }
    }
}

// Edits raw bytes to reach states that Fields cannot express, such as non-zero bytes under a
// cleared presence flag or bits outside the known sets. It also covers the order of checks during
// decoding.
TEST(WirePenSampleTest, DecodeRefusesWhatOnlyTheWireCanSay) {
    using Edit = std::function<void(Bytes&)>;
    struct Case {
        const char* name;
        Edit edit;
        WireError error;
    };
    const auto absent = WireError::inconsistent("absent optional field is not zero");
    // Offsets are those of kSampleLayout. Flags 0x05 clears the roll bit and 0x03 clears the hover
    // distance bit while their bytes stay non-zero, which is refused. An unknown set bit is
    // reported here as an unknown enum value, whereas make reports it as a broken subset rule.
    const std::vector<Case> cases{
        {"phase 5", [](Bytes& b) { b[24] = 5; }, WireError::unknownEnumValue("phase", 5)},
        {"flags 8", [](Bytes& b) { b[25] = 8; }, WireError::unknownEnumValue("sampleFlags", 8)},
        {"estimated 0x20", [](Bytes& b) { b[26] = 0x20; }, WireError::unknownEnumValue("estimated", 0x20)},
        {"expecting 0x80", [](Bytes& b) { b[27] = 0x80; },
         WireError::unknownEnumValue("expectingUpdate", 0x80)},
        {"roll without flag", [](Bytes& b) { b[25] = 0x05; }, absent},
        {"distance without flag", [](Bytes& b) { b[25] = 0x03; }, absent},
        // Zero bytes under a cleared flag read as absent fields.
        {"stray roll before stroke",
         [](Bytes& b) {
             // Roll loses its flag but keeps the bytes 0x6162, and the sample also gains a stroke.
             // The absent-field check must come before the stroke rule.
             b[25] = 0x05;
             b[8] = 1;
         },
         absent},
        {"hover with stroke", [](Bytes& b) { b[8] = 1; },
         WireError::inconsistent("hover and cancel carry no stroke id")},
        {"stroke before sequence",
         [](Bytes& b) {
             // With a stroke on a hover sample and sequence 0, decode reports the stroke, while
             // make reports the sequence for the same two mistakes. Decode has to compare the
             // stroke with the phase before the sequence range is checked.
             b[8] = 1;
             std::fill(b.begin(), b.begin() + 8, 0);
         },
         WireError::inconsistent("hover and cancel carry no stroke id")},
        {"sequence 0", [](Bytes& b) { std::fill(b.begin(), b.begin() + 8, 0); },
         WireError::valueOutOfRange("sampleSequence")},
        {"contact with stroke 0",
         [](Bytes& b) {
             b[24] = 2;
             // Keeps the roll flag and clears predicted and hover distance. The distance bytes are
             // zeroed as well, or the absent-field check would fail before the stroke rule is
             // reached.
             b[25] = 0x02;
             b[44] = b[45] = 0;
         },
         WireError::inconsistent("contact phases need a non-zero stroke id")},
        {"expecting outside estimated", [](Bytes& b) { b[27] = 0x01; },
         WireError::inconsistent("expectingUpdate must be a subset of known estimated properties")},
        {"hover pressure", [](Bytes& b) { b[36] = 1; },
         WireError::inconsistent("hover samples carry no pressure")},
    };
    const Bytes valid = sampleBytes(hoverFields());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The copy keeps the valid bytes unchanged for the next row.
        Bytes bytes = valid;
        c.edit(bytes);
        expectFailure(decoded<WirePenSample>(bytes), c.error);
    }
}

// Checks the scale of each fixed-point type at values with exact or nearly exact results, then
// checks that absent optional fields stay absent in the live sample.
TEST(WirePenSampleTest, ConvertsToTheLiveSample) {
    const Uuid session = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").value();
    auto fields = hoverFields();
    // Unit values divide by their largest raw value, so 0xFFFFFFFF gives exactly 1.0 and 0 gives
    // 0.0.
    fields.position = {UnitValue32{0xFFFFFFFF}, UnitValue32{0}};
    // Altitude covers a quarter turn with 65535 at its top, giving pi/2. Azimuth and roll divide a
    // full turn into 65536 steps, so 16384 is a quarter turn, pi/2, and 32768 is a half turn, pi.
    // Dividing those by 65535 instead would miss the expected values.
    fields.altitude = Altitude16{65535};
    fields.azimuth = Turn16{16384};
    fields.roll = Turn16{32768};
    fields.hoverDistance = UnitValue16{65535};
    const auto live = sample(fields).pencilSample(session);
    ASSERT_TRUE(live) << live.error().describe();
    EXPECT_EQ(live->sessionID(), session);
    EXPECT_EQ(live->strokeID(), std::nullopt);
    EXPECT_EQ(live->sequence(), fields.sampleSequence);
    EXPECT_EQ(live->timestampNanoseconds(), fields.capturedAt.nanoseconds);
    EXPECT_EQ(live->phase(), PencilPhase::hover);
    EXPECT_EQ(live->point().x(), 1.0);
    EXPECT_EQ(live->point().y(), 0.0);
    EXPECT_EQ(live->pressure(), 0.0);
    EXPECT_EQ(live->altitudeAngle(), std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(live->azimuthAngle(), std::numbers::pi / 2);
    EXPECT_EQ(live->rollAngle(), std::optional<double>(std::numbers::pi));
    EXPECT_EQ(live->hoverDistance(), std::optional<double>(1.0));

    // A contact sample covers the other side: a stroke and pressure are present, roll and hover
    // distance are not.
    const auto contact = sample(contactFields(4)).pencilSample(session);
    ASSERT_TRUE(contact);
    EXPECT_EQ(contact->strokeID(), std::optional<std::uint64_t>(9));
    EXPECT_DOUBLE_EQ(contact->pressure(), 40000.0 / 65535.0);
    EXPECT_EQ(contact->rollAngle(), std::nullopt);
    EXPECT_EQ(contact->hoverDistance(), std::nullopt);
}

// The full batch must fill the payload limit of its message type exactly: one count byte plus 16
// samples of 46 bytes is 737. Raising maxSamples therefore also affects that limit.
TEST(PenSamplesTest, SixteenSamplesFillTheMaximumAndRoundTrip) {
    std::vector<WirePenSample> samples;
    for (std::uint64_t sequence = 1; sequence <= PenSamples::maxSamples; ++sequence) {
        samples.push_back(sample(contactFields(sequence)));
    }
    const auto full = PenSamples::make(samples).value();
    expectRoundTrip(full, maxPayloadBytes(MessageType::penSamples));
    const Bytes bytes = encoded(full);
    EXPECT_EQ(bytes[0], 16);
    // The first sample starts right after the count byte and fills bytes 1 to 46.
    EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 47), sampleBytes(contactFields(1)));

    // Sequence 17 continues the order correctly, so the count is the one thing wrong with this
    // batch.
    samples.push_back(sample(contactFields(17)));
    expectFailure(PenSamples::make(samples), WireError::countOutOfRange("samples", 17, {1, 16}));
    expectFailure(PenSamples::make({}), WireError::countOutOfRange("samples", 0, {1, 16}));
    // A lone count byte shows that decode applies the same lower limit as make.
    expectFailure(decoded<PenSamples>(Bytes{0}), WireError::countOutOfRange("samples", 0, {1, 16}));
    // The count is refused before any sample is read.
    expectFailure(decoded<PenSamples>(Bytes{17}), WireError::countOutOfRange("samples", 17, {1, 16}));
}

// Rules between neighbouring samples must give the same result through make and through decode.
// Each sample is valid alone, so an error can come only from its place in the batch.
TEST(PenSamplesTest, PairRulesHoldOnMakeAndDecode) {
    auto predictedMove = [](std::uint64_t sequence) {
        auto fields = contactFields(sequence);
        fields.origin = SampleOrigin::predicted;
        return fields;
    };
    // Sequence 3 with the time of sequence 2, which is 1002. Equal times are allowed, but equal
    // sequences are not.
    auto sameTime = contactFields(3);
    sameTime.capturedAt = contactFields(2).capturedAt;
    auto earlier = contactFields(3);
    // The sequence still rises from 2 to 3, while the time falls from 1002 to 1. This leaves the
    // timestamp rule as the broken one.
    earlier.capturedAt = {1};
    struct Case {
        const char* name;
        std::vector<WirePenSample::Fields> samples;
        std::optional<WireError> error;
    };
    const std::vector<Case> cases{
        {"equal capturedAt", {contactFields(2), sameTime}, std::nullopt},
        {"predicted then predicted", {contactFields(1), predictedMove(2), predictedMove(3)}, std::nullopt},
        {"equal sequence",
         {contactFields(2), contactFields(2)},
         WireError::inconsistent("sample sequences must strictly increase")},
        {"falling sequence",
         {contactFields(3), contactFields(2)},
         WireError::inconsistent("sample sequences must strictly increase")},
        {"falling time",
         {contactFields(2), earlier},
         WireError::inconsistent("sample timestamps must not decrease")},
        {"measured after predicted",
         {predictedMove(2), contactFields(3)},
         WireError::inconsistent("measured sample after a predicted one")},
        // The first broken pair wins, whatever breaks in later pairs.
        {"first pair first",
         {predictedMove(2), contactFields(3), contactFields(3)},
         WireError::inconsistent("measured sample after a predicted one")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<WirePenSample> samples;
        // The wire form is put together by hand, with a count byte and then the samples, because
        // make refuses the broken batches and so there would be no record to encode.
        Bytes wire{static_cast<std::uint8_t>(c.samples.size())};
        for (const auto& fields : c.samples) {
            samples.push_back(sample(fields));
            const Bytes one = sampleBytes(fields);
            wire.insert(wire.end(), one.begin(), one.end());
        }
        const auto made = PenSamples::make(samples);
        const auto read = decoded<PenSamples>(wire);
        if (c.error) {
            expectFailure(made, *c.error);
            expectFailure(read, *c.error);
        } else {
            ASSERT_TRUE(made);
            ASSERT_TRUE(read);
            EXPECT_EQ(*read, *made);
        }
    }
}

// Began, ended and cancelled count as transitions; hover and moved do not. One transition anywhere
// in the batch is enough for hasTransition, here in the second of two samples.
TEST(PenSamplesTest, TransitionsDecideTheLane) {
    for (const PencilPhase phase : allCases<PencilPhase>) {
        const bool expected = phase != PencilPhase::hover && phase != PencilPhase::contactMoved;
        EXPECT_EQ(isTransition(phase), expected) << rawValue(phase);
        // Hover and cancelled must have no stroke, while the contact phases need one, so the base
        // fields depend on the phase.
        auto fields = phase == PencilPhase::hover || phase == PencilPhase::cancelled
                          ? hoverFields()
                          : contactFields(5, phase);
        fields.phase = phase;
        // hoverFields is predicted, which make refuses for a cancelled sample. The hover distance
        // is removed below for the same phase because it is valid only while hovering.
        fields.origin = SampleOrigin::measured;
        if (phase == PencilPhase::cancelled) {
            fields.hoverDistance.reset();
        }
        // The first sample is a moved contact, not a transition, so the result depends on the
        // second. Its sequence and time are higher than 1 and 1001 in both sets of base fields,
        // which keeps the pair rules satisfied.
        const auto mixed = PenSamples::make({sample(contactFields(1)), sample(fields)}).value();
        EXPECT_EQ(mixed.hasTransition(), expected) << rawValue(phase);
    }
}

// The updated set is not passed in; it comes from which optional properties have a value. On the
// wire its bits tell a property with value zero from one that was not updated.
TEST(PenPropertyUpdateTest, UpdatedFollowsThePresentProperties) {
    const auto origin = PenPropertyUpdate::make({.sampleSequence = 7, .position = SurfacePoint{}}).value();
    EXPECT_EQ(origin.updated(), EstimatedProperties::position);
    const Bytes bytes = encoded(origin);
    // A position at the origin is eight zero bytes, so the 0x08 at offset 16 is the sole sign that
    // it was updated. Decoding must restore a present position rather than an empty one.
    EXPECT_EQ(bytes, (Bytes{7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08,
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    const auto back = decoded<PenPropertyUpdate>(bytes);
    ASSERT_TRUE(back) << back.error().describe();
    EXPECT_EQ(back->position(), std::optional<SurfacePoint>(SurfacePoint{}));

    const auto all =
        PenPropertyUpdate::make({.sampleSequence = 0x0102030405060708,
                                 .strokeID = 0x1112131415161718,
                                 .position = SurfacePoint{UnitValue32{0x21222324}, UnitValue32{0x31323334}},
                                 .pressure = UnitValue16{0x4142},
                                 .altitude = Altitude16{0x5152},
                                 .azimuth = Turn16{0x6162},
                                 .roll = Turn16{0x7172}})
            .value();
    // Five properties give the bits 0x01, 0x02, 0x04, 0x08 and 0x10, which add up to 0x1F. The
    // record still takes 34 bytes, the same as with one property, because absent ones are written
    // as zeros.
    EXPECT_EQ(all.updated(), EstimatedProperties::all);
    expectRoundTrip(all, maxPayloadBytes(MessageType::penPropertyUpdate));
    EXPECT_EQ(encoded(all), (Bytes{8,    7,    6,    5,    4,    3,    2,    1,    0x18, 0x17, 0x16, 0x15,
                                   0x14, 0x13, 0x12, 0x11, 0x1F, 0,    0x24, 0x23, 0x22, 0x21, 0x34, 0x33,
                                   0x32, 0x31, 0x42, 0x41, 0x52, 0x51, 0x62, 0x61, 0x72, 0x71}));
    // Updating pressure while roll and altitude are still expected is valid because the two sets
    // do not overlap.
    expectRoundTrip(PenPropertyUpdate::make({.sampleSequence = 1,
                                             .stillExpecting = EstimatedProperties::of(
                                                 {EstimatedProperties::roll, EstimatedProperties::altitude}),
                                             .pressure = UnitValue16{1}})
                        .value(),
                    34);
}

// Checks run in the order sequence, stroke, at least one property, overlap. Most rows break a
// later rule as well, to show which error comes first.
TEST(PenPropertyUpdateTest, MakeChecksItsRulesInOrder) {
    const auto empty = WireError::inconsistent("an update must carry at least one property");
    const auto overlap = WireError::inconsistent("an updated property cannot still be expected");
    struct Case {
        const char* name;
        PenPropertyUpdate::Fields fields;
        WireError error;
    };
    // The first row also has stroke 0, and the second also has no property. The third has the
    // unknown bit 0x40, yet the empty update is reported first. In the last, 0x20 overlaps
    // nothing, but unknown bits in stillExpecting return the same error as an overlap.
    const std::vector<Case> cases{
        {"sequence 0", {.sampleSequence = 0, .strokeID = 0}, WireError::valueOutOfRange("sampleSequence")},
        {"stroke 0", {.sampleSequence = 1, .strokeID = 0}, WireError::valueOutOfRange("strokeID")},
        {"nothing", {.sampleSequence = 1, .stillExpecting = {0x40}}, empty},
        {"overlap", {.sampleSequence = 1, .stillExpecting = {0x01}, .pressure = UnitValue16{}}, overlap},
        {"unknown bit", {.sampleSequence = 1, .stillExpecting = {0x20}, .pressure = UnitValue16{}}, overlap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(PenPropertyUpdate::make(c.fields), c.error);
    }
}

// A property whose updated bit is clear must have zero bytes, and that check comes before the
// rules shared with make.
TEST(PenPropertyUpdateTest, DecodeRefusesStrayAndUnknownBytes) {
    // Sequence 1, no stroke, pressure updated (raw 0x0102), roll still expected.
    const Bytes valid{1,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01,
                      0x10, 0, 0, 0, 0, 0, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0};
    const auto stray = WireError::inconsistent("a property that was not updated must be zero");
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
        WireError error;
    };
    // Offsets are 0 for the sequence, 16 and 17 for the two sets, 18 to 25 for the position, then
    // two bytes each for pressure, altitude, azimuth and roll. The stray rows touch either the low
    // or the high byte of a field, so both must be checked.
    const std::vector<Case> cases{
        {"updated 0x20", [](Bytes& b) { b[16] = 0x20; }, WireError::unknownEnumValue("updated", 0x20)},
        {"expecting 0x40", [](Bytes& b) { b[17] = 0x40; },
         WireError::unknownEnumValue("stillExpecting", 0x40)},
        {"stray x", [](Bytes& b) { b[18] = 1; }, stray},
        {"stray y", [](Bytes& b) { b[25] = 1; }, stray},
        {"stray altitude", [](Bytes& b) { b[28] = 1; }, stray},
        {"stray azimuth", [](Bytes& b) { b[31] = 1; }, stray},
        {"stray roll", [](Bytes& b) { b[33] = 1; }, stray},
        {"stray pressure",
         [](Bytes& b) {
             // Marks altitude as updated instead of pressure, so the pressure bytes 2 and 1 become
             // stray. A zero altitude is fine because its bit is now set.
             b[16] = 0x02;
             b[17] = 0;
         },
         stray},
        {"stray before sequence",
         [](Bytes& b) {
             // Sequence 0 and a stray roll byte together: the stray byte is reported, so the zero
             // check runs before the sequence check.
             b[0] = 0;
             b[33] = 1;
         },
         stray},
        {"sequence 0", [](Bytes& b) { b[0] = 0; }, WireError::valueOutOfRange("sampleSequence")},
        {"sequence before empty",
         [](Bytes& b) {
             b[0] = 0;
             b[16] = 0;
             // Clearing the pressure bytes along with the updated bit avoids the stray error and
             // lets decoding reach the sequence check.
             b[26] = b[27] = 0;
         },
         WireError::valueOutOfRange("sampleSequence")},
        {"empty",
         [](Bytes& b) {
             b[16] = 0;
             b[26] = b[27] = 0;
         },
         WireError::inconsistent("an update must carry at least one property")},
        {"overlap", [](Bytes& b) { b[17] = 0x11; },
         WireError::inconsistent("an updated property cannot still be expected")},
    };
    // Confirms the starting bytes decode, so a refusal below comes from the row's edit.
    ASSERT_TRUE(decoded<PenPropertyUpdate>(valid));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = valid;
        c.edit(bytes);
        expectFailure(decoded<PenPropertyUpdate>(bytes), c.error);
    }
}

// Tries each combination of kind and phase. A double-tap must be discrete and a squeeze must not
// be.
TEST(PencilInteractionTest, KindAndPhaseMustAgree) {
    const auto mismatch =
        WireError::inconsistent("double-tap is discrete; squeeze has began/changed/ended/cancelled");
    for (const auto kind : allCases<PencilInteractionKind>) {
        for (const auto phase : allCases<PencilInteractionPhase>) {
            // Comparing the two answers accepts a pair when both are true or both are false:
            // double-tap with discrete, or squeeze with one of the other phases.
            const bool valid =
                (kind == PencilInteractionKind::doubleTap) == (phase == PencilInteractionPhase::discrete);
            const auto made =
                PencilInteraction::make(kind, phase, PencilPreferredAction::ignore, {}, std::nullopt);
            if (valid) {
                ASSERT_TRUE(made);
                expectRoundTrip(*made, maxPayloadBytes(MessageType::pencilInteraction));
            } else {
                expectFailure(made, mismatch);
            }
        }
    }
}

// The record is 28 bytes with or without a pose. The flag at offset 11 tells them apart, and a
// missing pose leaves the 16 bytes after it zero.
TEST(PencilInteractionTest, EncodesThePoseOrZeros) {
    const auto bare =
        PencilInteraction::make(PencilInteractionKind::doubleTap, PencilInteractionPhase::discrete,
                                PencilPreferredAction::unknown, {0x0102030405060708}, std::nullopt)
            .value();
    // Kind 1, phase 0, action 255 for unknown, the time with its low byte first, then pose flag 0.
    // The resize adds the zero pose bytes.
    Bytes expected{1, 0, 255, 8, 7, 6, 5, 4, 3, 2, 1, 0};
    expected.resize(28, 0);
    EXPECT_EQ(encoded(bare), expected);

    const HoverPose pose{{UnitValue32{0x21222324}, UnitValue32{0x31323334}},
                         UnitValue16{0x4142},
                         Altitude16{0x5152},
                         Turn16{0x6162},
                         Turn16{0x7172}};
    const auto posed =
        PencilInteraction::make(PencilInteractionKind::squeeze, PencilInteractionPhase::cancelled,
                                PencilPreferredAction::runSystemShortcut, {1}, pose)
            .value();
    EXPECT_EQ(encoded(posed),
              (Bytes{2,    4,    6,    1,    0,    0,    0,    0,    0,    0,    0,    1,    0x24, 0x23,
                     0x22, 0x21, 0x34, 0x33, 0x32, 0x31, 0x42, 0x41, 0x52, 0x51, 0x62, 0x61, 0x72, 0x71}));
    // The next record has a pose of zeros, so its pose bytes match those of a missing pose. Only
    // the flag lets decoding return it as present.
    expectRoundTrip(posed, 28);
    // A pose of all zeros is still a pose.
    expectRoundTrip(PencilInteraction::make(PencilInteractionKind::squeeze, PencilInteractionPhase::began,
                                            PencilPreferredAction::ignore, {}, HoverPose{})
                        .value(),
                    28);
}

// Covers three record types in one table. Several rows stop right after the bad byte, so that byte
// must be refused before the rest is read; otherwise the error would be about missing data.
TEST(InputRecordsTest, DecodersRefuseUnknownBytesAndBrokenRules) {
    struct Case {
        const char* name;
        MessageType type;
        Bytes bytes;
        WireError error;
    };
    // A valid double-tap: kind 1, discrete phase, no pose and zeros up to 28 bytes.
    Bytes tap{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    tap.resize(28, 0);
    // Takes the bytes by value, so tap stays valid for later rows and calls can be nested to
    // change two bytes.
    const auto with = [](Bytes bytes, std::size_t index, std::uint8_t value) {
        bytes[index] = value;
        return bytes;
    };
    // Action 255 is a known value, so 7 and 254 test the gap below it. The nested row sets a
    // double-tap to phase 1 and adds a stray pose byte; the pose error must come first. The
    // revision row also has key 16, which shows that the revision is checked before the key.
    const std::vector<Case> cases{
        {"proximity 2", MessageType::proximity, {2}, WireError::unknownEnumValue("state", 2)},
        {"kind 0", MessageType::pencilInteraction, {0}, WireError::unknownEnumValue("kind", 0)},
        {"kind 3", MessageType::pencilInteraction, {3}, WireError::unknownEnumValue("kind", 3)},
        {"phase 5", MessageType::pencilInteraction, {1, 5}, WireError::unknownEnumValue("phase", 5)},
        {"action 7",
         MessageType::pencilInteraction,
         {1, 0, 7},
         WireError::unknownEnumValue("preferredAction", 7)},
        {"action 254",
         MessageType::pencilInteraction,
         {1, 0, 254},
         WireError::unknownEnumValue("preferredAction", 254)},
        {"pose flags 2", MessageType::pencilInteraction, with(tap, 11, 2),
         WireError::unknownEnumValue("poseFlags", 2)},
        {"absent pose not zero", MessageType::pencilInteraction, with(tap, 27, 1),
         WireError::inconsistent("absent hover pose is not zero")},
        {"pose before kind rule", MessageType::pencilInteraction, with(with(tap, 1, 1), 12, 1),
         WireError::inconsistent("absent hover pose is not zero")},
        {"squeeze discrete", MessageType::pencilInteraction, with(tap, 0, 2),
         WireError::inconsistent("double-tap is discrete; squeeze has began/changed/ended/cancelled")},
        {"transition 2",
         MessageType::expressKeyEvent,
         {1, 0, 0, 0, 0, 2},
         WireError::unknownEnumValue("transition", 2)},
        {"revision 0",
         MessageType::expressKeyEvent,
         {0, 0, 0, 0, 16, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         WireError::valueOutOfRange("layoutRevision")},
        {"key 16",
         MessageType::expressKeyEvent,
         {1, 0, 0, 0, 16, 1, 0, 0, 0, 0, 0, 0, 0, 0},
         WireError::valueOutOfRange("keyID")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The type chooses the decoder, since the records are separate C++ types. A row with any
        // type not listed here is decoded as ExpressKeyEvent, so a new record type needs its own
        // case.
        switch (c.type) {
            case MessageType::proximity:
                expectFailure(decoded<ProximityChange>(c.bytes), c.error);
                break;
            case MessageType::pencilInteraction:
                expectFailure(decoded<PencilInteraction>(c.bytes), c.error);
                break;
            default:
                expectFailure(decoded<ExpressKeyEvent>(c.bytes), c.error);
                break;
        }
    }
}

// Key 15 is the highest accepted and 16 the first refused. With revision 0 and key 16 together,
// the revision error is returned.
TEST(ExpressKeyEventTest, MakeChecksRevisionThenKey) {
    const auto last =
        ExpressKeyEvent::make(0x01020304, 15, KeyTransition::down, {0x1112131415161718}).value();
    EXPECT_EQ(encoded(last), (Bytes{4, 3, 2, 1, 15, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11}));
    expectRoundTrip(last, maxPayloadBytes(MessageType::expressKeyEvent));
    expectFailure(ExpressKeyEvent::make(1, 16, KeyTransition::up, {}), WireError::valueOutOfRange("keyID"));
    expectFailure(ExpressKeyEvent::make(0, 16, KeyTransition::up, {}),
                  WireError::valueOutOfRange("layoutRevision"));

    // A proximity change is one state byte and an eight-byte time. It is built directly rather
    // than through make, and the test expects no rule beyond a known state.
    const ProximityChange entered{ProximityState::entered, {0x0102030405060708}};
    EXPECT_EQ(encoded(entered), (Bytes{1, 8, 7, 6, 5, 4, 3, 2, 1}));
    expectRoundTrip(entered, maxPayloadBytes(MessageType::proximity));
}

// Gives each record's valid bytes with the offset and name of its fields. Offsets must match the
// encoded layout, so adding or moving a field means updating these lists.
TEST(InputRecordsTest, EveryTruncationIsRejected) {
    const auto samples = PenSamples::make({sample(contactFields(1)), sample(contactFields(2))}).value();
    // Two samples of 46 bytes start at offset 1, after the count byte. The count entry is then put
    // at the front, so the list stays in offset order.
    auto samplesLayout = repeated(kSampleLayout, WirePenSample::encodedBytes, 2, 1);
    samplesLayout.insert(samplesLayout.begin(), {0, "sampleCount"});
    expectEveryTruncationRejected<PenSamples>(encoded(samples), samplesLayout);
    expectEveryTruncationRejected<WirePenSample>(sampleBytes(hoverFields()), kSampleLayout);

    // One updated property is enough for a valid record, and the absent ones still take up their
    // bytes, so each field can be cut.
    const auto update = PenPropertyUpdate::make({.sampleSequence = 1, .roll = Turn16{3}}).value();
    expectEveryTruncationRejected<PenPropertyUpdate>(encoded(update), {{0, "sampleSequence"},
                                                                       {8, "strokeID"},
                                                                       {16, "updated"},
                                                                       {17, "stillExpecting"},
                                                                       {18, "x"},
                                                                       {22, "y"},
                                                                       {26, "pressure"},
                                                                       {28, "altitude"},
                                                                       {30, "azimuth"},
                                                                       {32, "roll"}});
    expectEveryTruncationRejected<ProximityChange>(encoded(ProximityChange{ProximityState::entered, {5}}),
                                                   {{0, "state"}, {1, "capturedAt"}});
    // A pose is included so that the bytes after the flag belong to real fields, even though their
    // values are zero.
    const auto interaction =
        PencilInteraction::make(PencilInteractionKind::doubleTap, PencilInteractionPhase::discrete,
                                PencilPreferredAction::switchEraser, {9}, HoverPose{})
            .value();
    expectEveryTruncationRejected<PencilInteraction>(encoded(interaction), {{0, "kind"},
                                                                            {1, "phase"},
                                                                            {2, "preferredAction"},
                                                                            {3, "capturedAt"},
                                                                            {11, "poseFlags"},
                                                                            {12, "x"},
                                                                            {16, "y"},
                                                                            {20, "zOffset"},
                                                                            {22, "altitude"},
                                                                            {24, "azimuth"},
                                                                            {26, "roll"}});
    expectEveryTruncationRejected<ExpressKeyEvent>(
        encoded(ExpressKeyEvent::make(3, 2, KeyTransition::down, {4}).value()),
        {{0, "layoutRevision"}, {4, "keyID"}, {5, "transition"}, {6, "capturedAt"}});
}

// Follows one set through changes that depend on each other, so the order of the lines matters.
TEST(EstimatedPropertiesTest, SetOperations) {
    auto set = EstimatedProperties::of({EstimatedProperties::pressure, EstimatedProperties::roll});
    EXPECT_EQ(set.rawValue, 0x11);
    EXPECT_TRUE(set.isSubset(EstimatedProperties::all));
    // 0x21 has the known pressure bit and the unknown bit 0x20, so it is not a subset of 0x1F.
    EXPECT_FALSE(EstimatedProperties{0x21}.isSubset(EstimatedProperties::all));
    // update adds the given bits and returns those that were already there. Adding 0x18 to 0x11
    // returns the shared 0x10 and leaves 0x19.
    EXPECT_EQ(set.update(EstimatedProperties::of({EstimatedProperties::roll, EstimatedProperties::position})),
              std::optional(EstimatedProperties::roll));
    EXPECT_EQ(set.rawValue, 0x19);
    // remove returns the bits it took out, or nothing when none were set. Azimuth is not in 0x19,
    // so the set stays as it is; removing the full set then returns 0x19 and leaves it empty.
    EXPECT_EQ(set.remove(EstimatedProperties::azimuth), std::nullopt);
    EXPECT_EQ(set.remove(EstimatedProperties::all), std::optional(EstimatedProperties{0x19}));
    EXPECT_TRUE(set.isEmpty());
    // subtracting returns a new set and leaves its operand alone: 0x1F without 0x08 is 0x17.
    EXPECT_EQ(EstimatedProperties::all.subtracting(EstimatedProperties::position).rawValue, 0x17);
    EXPECT_TRUE(EstimatedProperties::pressure.isDisjoint(EstimatedProperties::altitude));
}

}  // namespace
}  // namespace tablet_protocol
