/*
 * Checks the pen, proximity, pencil interaction and express-key records and converts them to and
 * from fixed wire layouts. In most records an optional value always takes up its bytes: encode
 * writes zero when it is absent and sets a flag or property bit when it is present, and decode
 * refuses non-zero bytes whose bit is clear. Decoding first reads the raw fields in wire order,
 * then rebuilds the optionals, and for the records with a factory ends in make, so received
 * records obey the same rules as locally built ones. An encode and its decode must therefore
 * change together, field by field.
 */
#include "TabletProtocol/InputRecords.h"

#include "TabletProtocol/RecordCoding.h"

namespace tablet_protocol {
namespace {

constexpr std::uint8_t predictedFlag = 0x01;
constexpr std::uint8_t rollFlag = 0x02;
constexpr std::uint8_t hoverDistanceFlag = 0x04;
// The mask is 0x01 | 0x02 | 0x04 = 0x07, so a flag byte of 0x08 is refused by decode. A new flag
// has to be added here as well.
constexpr std::uint8_t knownSampleFlags = predictedFlag | rollFlag | hoverDistanceFlag;
// Belongs to the separate pose byte of PencilInteraction, so it does not clash with predictedFlag.
constexpr std::uint8_t poseFlag = 0x01;

WireError inconsistent(std::string_view message) {
    return WireError::inconsistent(message);
}

// Cancelled counts as strokeless here although isTransition also counts it as a transition: such a
// sample has no stroke id, yet it moves its message to the transition lane.
bool isStrokeless(PencilPhase phase) {
    return phase == PencilPhase::hover || phase == PencilPhase::cancelled;
}

// An option byte with bits beyond the known properties: unknownEnumValue(field, raw).
bool readProperties(RecordReader& in, EstimatedProperties& out, std::string_view field) {
    if (!in.read(out.rawValue, field)) {
        return false;
    }
    // The known bits make up 0x1F, so 0x20 is refused. The error is handed to the reader, which
    // lets callers return in.failure() for a short read and for a bad bit alike. The refused bits
    // stay in out, so it must not be used after a false result.
    if (!EstimatedProperties::all.contains(out)) {
        return in.fail(WireError::unknownEnumValue(field, out.rawValue));
    }
    return true;
}

}  // namespace

WireResult<WirePenSample> WirePenSample::make(const Fields& fields) {
    if (fields.sampleSequence == 0) {
        return std::unexpected(WireError::valueOutOfRange("sampleSequence"));
    }
    if (isStrokeless(fields.phase)) {
        if (fields.strokeID) {
            return std::unexpected(inconsistent("hover and cancel carry no stroke id"));
        }
    } else if (fields.strokeID.value_or(0) == 0) {
        return std::unexpected(inconsistent("contact phases need a non-zero stroke id"));
    }
    // The first test bounds estimated to the known bits, and the second then bounds
    // expectingUpdate too. With estimated 0x03, an expectingUpdate of 0x02 passes, while 0x04
    // fails because 0x03 & 0x04 is 0.
    if (!EstimatedProperties::all.contains(fields.estimated) ||
        !fields.estimated.contains(fields.expectingUpdate)) {
        return std::unexpected(
            inconsistent("expectingUpdate must be a subset of known estimated properties"));
    }
    if (fields.phase == PencilPhase::hover && fields.pressure.raw != 0) {
        return std::unexpected(inconsistent("hover samples carry no pressure"));
    }
    // The distance stays optional while hovering: a hover sample without one passes.
    if (fields.hoverDistance && fields.phase != PencilPhase::hover) {
        return std::unexpected(inconsistent("hover distance is only valid while hovering"));
    }
    if (fields.origin == SampleOrigin::predicted && isTransition(fields.phase)) {
        return std::unexpected(inconsistent("a predicted sample cannot be a contact transition"));
    }
    return WirePenSample(fields);
}

// Can fail even though the wire rules already hold, because the point and the live sample have
// factories of their own. An absent roll or hover distance stays absent and does not become 0.
ValidationResult<PencilSample> WirePenSample::pencilSample(const Uuid& session) const {
    auto point = NormalizedPoint::make(fields_.position.x.value(), fields_.position.y.value());
    if (!point) {
        return std::unexpected(point.error());
    }
    return PencilSample::make({
        .sessionID = session,
        .strokeID = fields_.strokeID,
        .sequence = fields_.sampleSequence,
        .timestampNanoseconds = fields_.capturedAt.nanoseconds,
        .phase = fields_.phase,
        .point = *point,
        .pressure = fields_.pressure.value(),
        .altitudeAngle = fields_.altitude.radians(),
        .azimuthAngle = fields_.azimuth.radians(),
        .rollAngle = fields_.roll ? std::optional<double>(fields_.roll->radians()) : std::nullopt,
        .hoverDistance =
            fields_.hoverDistance ? std::optional<double>(fields_.hoverDistance->value()) : std::nullopt,
    });
}

WireResult<void> WirePenSample::encode(WireWriter& into) const {
    // The flags let a reader tell a roll of 0 from no roll. A predicted hover sample with a
    // distance and no roll gives 0x01 | 0x04 = 0x05. The stroke id needs no flag, since 0 is never
    // a valid id.
    const auto flags = static_cast<std::uint8_t>(
        (fields_.origin == SampleOrigin::predicted ? predictedFlag : 0) | (fields_.roll ? rollFlag : 0) |
        (fields_.hoverDistance ? hoverDistanceFlag : 0));
    // Three 8-byte values, four single bytes, two 4-byte coordinates and five 2-byte values: 24 +
    // 4 + 8 + 10 = 46 bytes. The order must match the reads in decode.
    return RecordWriter(into)
        .u64(fields_.sampleSequence)
        .u64(fields_.strokeID.value_or(0))
        .instant(fields_.capturedAt)
        .raw(fields_.phase)
        .u8(flags)
        .u8(fields_.estimated.rawValue)
        .u8(fields_.expectingUpdate.rawValue)
        .u32(fields_.position.x.raw)
        .u32(fields_.position.y.raw)
        .u16(fields_.pressure.raw)
        .u16(fields_.altitude.raw)
        .u16(fields_.azimuth.raw)
        .u16(fields_.roll.value_or(Turn16{}).raw)
        .u16(fields_.hoverDistance.value_or(UnitValue16{}).raw)
        .result();
}

WireResult<WirePenSample> WirePenSample::decode(WireReader& from) {
    RecordReader in(from);
    Fields fields;
    std::uint64_t stroke = 0;
    std::uint8_t flags = 0;
    if (!in.read(fields.sampleSequence, "sampleSequence") || !in.read(stroke, "strokeID") ||
        !in.read(fields.capturedAt, "capturedAt") || !in.readEnum(fields.phase, "phase") ||
        !in.read(flags, "sampleFlags")) {
        return in.failure();
    }
    // Tested before the rest is read, so an unknown flag is reported even when the record is also
    // cut short.
    if ((flags & ~knownSampleFlags) != 0) {
        return std::unexpected(WireError::unknownEnumValue("sampleFlags", flags));
    }
    // Read into locals whatever the flags say, because the record has a fixed size and skipping
    // them would shift the fields that follow.
    Turn16 roll;
    UnitValue16 hoverDistance;
    if (!readProperties(in, fields.estimated, "estimated") ||
        !readProperties(in, fields.expectingUpdate, "expectingUpdate") ||
        !in.read(fields.position.x.raw, "x") || !in.read(fields.position.y.raw, "y") ||
        !in.read(fields.pressure.raw, "pressure") || !in.read(fields.altitude.raw, "altitude") ||
        !in.read(fields.azimuth.raw, "azimuth") || !in.read(roll.raw, "roll") ||
        !in.read(hoverDistance.raw, "hoverDistance")) {
        return in.failure();
    }
    const bool hasRoll = (flags & rollFlag) != 0;
    const bool hasHoverDistance = (flags & hoverDistanceFlag) != 0;
    // Without this check the stray value would be dropped silently, and encoding the record again
    // would give other bytes. Flags of 0x01 with a raw roll of 5 are refused here.
    if ((!hasRoll && roll.raw != 0) || (!hasHoverDistance && hoverDistance.raw != 0)) {
        return std::unexpected(inconsistent("absent optional field is not zero"));
    }
    // This test comes before the sequence test, unlike in make: a hover sample with sequence 0 and
    // stroke 7 reports the stroke here, while make would report the sequence.
    if (isStrokeless(fields.phase) && stroke != 0) {
        return std::unexpected(inconsistent("hover and cancel carry no stroke id"));
    }
    if (fields.sampleSequence == 0) {
        return std::unexpected(WireError::valueOutOfRange("sampleSequence"));
    }
    if (!isStrokeless(fields.phase) && stroke == 0) {
        return std::unexpected(inconsistent("contact phases need a non-zero stroke id"));
    }
    // A zero reaches this line only for hover and cancelled, so a contact sample always gets an
    // id.
    fields.strokeID = stroke == 0 ? std::nullopt : std::optional<std::uint64_t>(stroke);
    fields.origin = (flags & predictedFlag) != 0 ? SampleOrigin::predicted : SampleOrigin::measured;
    fields.roll = hasRoll ? std::optional<Turn16>(roll) : std::nullopt;
    fields.hoverDistance = hasHoverDistance ? std::optional<UnitValue16>(hoverDistance) : std::nullopt;
    // The remaining rules are the factory's, in its order.
    return make(fields);
}

WireResult<PenSamples> PenSamples::make(std::vector<WirePenSample> samples) {
    const auto count = static_cast<std::int64_t>(samples.size());
    constexpr ClosedRange allowed{1, static_cast<std::int64_t>(maxSamples)};
    if (!allowed.contains(count)) {
        return std::unexpected(WireError::countOutOfRange("samples", count, allowed));
    }
    // Starts at the second sample, so a single sample has no pair to check.
    for (std::size_t index = 1; index < samples.size(); ++index) {
        const WirePenSample& earlier = samples[index - 1];
        const WirePenSample& later = samples[index];
        // Gaps are allowed, repeats are not: 5 then 9 passes, 5 then 5 fails. Equal timestamps, in
        // contrast, pass the next test.
        if (later.sampleSequence() <= earlier.sampleSequence()) {
            return std::unexpected(inconsistent("sample sequences must strictly increase"));
        }
        if (later.capturedAt() < earlier.capturedAt()) {
            return std::unexpected(inconsistent("sample timestamps must not decrease"));
        }
        // Comparing neighbours is enough for the whole list: after the first predicted sample each
        // later one must be predicted too, so the measured samples form an unbroken front part.
        if (earlier.origin() == SampleOrigin::predicted && later.origin() == SampleOrigin::measured) {
            return std::unexpected(inconsistent("measured sample after a predicted one"));
        }
    }
    return PenSamples(std::move(samples));
}

// One transition is enough. Message::lane asks this for the message as a whole, so hover and move
// samples sent along with a transition share its lane.
bool PenSamples::hasTransition() const {
    for (const WirePenSample& sample : samples_) {
        if (isTransition(sample.phase())) {
            return true;
        }
    }
    return false;
}

WireResult<void> PenSamples::encode(WireWriter& into) const {
    // make keeps the count within 1...16.
    if (auto count = into.appendUInt8(static_cast<std::uint8_t>(samples_.size())); !count) {
        return count;
    }
    for (const WirePenSample& sample : samples_) {
        if (auto written = sample.encode(into); !written) {
            return written;
        }
    }
    return {};
}

WireResult<PenSamples> PenSamples::decode(WireReader& from) {
    RecordReader in(from);
    std::uint8_t count = 0;
    if (!in.read(count, "sampleCount")) {
        return in.failure();
    }
    constexpr ClosedRange allowed{1, static_cast<std::int64_t>(maxSamples)};
    // Refuses a count such as 200 before space is reserved or a sample is read. The final make
    // repeats the count check and adds the rules between neighbours.
    if (!allowed.contains(count)) {
        return std::unexpected(WireError::countOutOfRange("samples", count, allowed));
    }
    std::vector<WirePenSample> samples;
    samples.reserve(count);
    for (std::uint8_t index = 0; index < count; ++index) {
        // Reads from the underlying reader, which already stands past the count byte. The first
        // bad sample ends the decoding, and its error is returned as it is.
        auto sample = WirePenSample::decode(from);
        if (!sample) {
            return std::unexpected(sample.error());
        }
        samples.push_back(std::move(*sample));
    }
    return make(std::move(samples));
}

WireResult<PenPropertyUpdate> PenPropertyUpdate::make(const Fields& fields) {
    if (fields.sampleSequence == 0) {
        return std::unexpected(WireError::valueOutOfRange("sampleSequence"));
    }
    // Comparing with an optional that holds 0 lets an absent stroke pass and stops only a present
    // 0, which encode would write just like an absent one.
    if (fields.strokeID == std::optional<std::uint64_t>(0)) {
        return std::unexpected(WireError::valueOutOfRange("strokeID"));
    }
    // Built before the checks are finished so that updated() can derive the property set. It
    // leaves this method only after the remaining rules pass.
    const PenPropertyUpdate update(fields);
    const EstimatedProperties updated = update.updated();
    if (updated.isEmpty()) {
        return std::unexpected(inconsistent("an update must carry at least one property"));
    }
    // With only a pressure given, updated is 0x01: a stillExpecting of 0x03 overlaps and fails,
    // while 0x02 passes. Unknown bits end in the same error.
    if (!fields.stillExpecting.isDisjoint(updated) ||
        !EstimatedProperties::all.contains(fields.stillExpecting)) {
        return std::unexpected(inconsistent("an updated property cannot still be expected"));
    }
    return update;
}

// Derived from the optionals on each call and not stored, so the set cannot disagree with the
// values. Presence counts, not the value: a pressure of 0 still sets its bit.
EstimatedProperties PenPropertyUpdate::updated() const {
    EstimatedProperties set;
    if (fields_.pressure) {
        set.insert(EstimatedProperties::pressure);
    }
    if (fields_.altitude) {
        set.insert(EstimatedProperties::altitude);
    }
    if (fields_.azimuth) {
        set.insert(EstimatedProperties::azimuth);
    }
    if (fields_.position) {
        set.insert(EstimatedProperties::position);
    }
    if (fields_.roll) {
        set.insert(EstimatedProperties::roll);
    }
    return set;
}

WireResult<void> PenPropertyUpdate::encode(WireWriter& into) const {
    const SurfacePoint position = fields_.position.value_or(SurfacePoint{});
    // The updated byte serves as the presence flags for the values after it. The sizes add up to 8
    // + 8 + 1 + 1 + 4 + 4 + 4 × 2 = 34 bytes. The values follow the wire order, with position
    // first, not the order of the property bits.
    return RecordWriter(into)
        .u64(fields_.sampleSequence)
        .u64(fields_.strokeID.value_or(0))
        .u8(updated().rawValue)
        .u8(fields_.stillExpecting.rawValue)
        .u32(position.x.raw)
        .u32(position.y.raw)
        .u16(fields_.pressure.value_or(UnitValue16{}).raw)
        .u16(fields_.altitude.value_or(Altitude16{}).raw)
        .u16(fields_.azimuth.value_or(Turn16{}).raw)
        .u16(fields_.roll.value_or(Turn16{}).raw)
        .result();
}

WireResult<PenPropertyUpdate> PenPropertyUpdate::decode(WireReader& from) {
    RecordReader in(from);
    Fields fields;
    std::uint64_t stroke = 0;
    EstimatedProperties updated;
    SurfacePoint position;
    UnitValue16 pressure;
    Altitude16 altitude;
    Turn16 azimuth;
    Turn16 roll;
    if (!in.read(fields.sampleSequence, "sampleSequence") || !in.read(stroke, "strokeID") ||
        !readProperties(in, updated, "updated") ||
        !readProperties(in, fields.stillExpecting, "stillExpecting") || !in.read(position.x.raw, "x") ||
        !in.read(position.y.raw, "y") || !in.read(pressure.raw, "pressure") ||
        !in.read(altitude.raw, "altitude") || !in.read(azimuth.raw, "azimuth") ||
        !in.read(roll.raw, "roll")) {
        return in.failure();
    }
    // A property that is absent must be written as zero; (0, 0) is a real position when its bit is set.
    const auto stray = [&](EstimatedProperties bit, bool nonZero) {
        return nonZero && !updated.contains(bit);
    };
    if (stray(EstimatedProperties::position, position.x.raw != 0 || position.y.raw != 0) ||
        stray(EstimatedProperties::pressure, pressure.raw != 0) ||
        stray(EstimatedProperties::altitude, altitude.raw != 0) ||
        stray(EstimatedProperties::azimuth, azimuth.raw != 0) ||
        stray(EstimatedProperties::roll, roll.raw != 0)) {
        return std::unexpected(inconsistent("a property that was not updated must be zero"));
    }
    fields.strokeID = stroke == 0 ? std::nullopt : std::optional<std::uint64_t>(stroke);
    // The bit alone decides whether a value is kept, so a present value of 0 survives. After these
    // copies, the set that make derives through updated() equals the byte that was read.
    const auto present = [&](EstimatedProperties bit) { return updated.contains(bit); };
    if (present(EstimatedProperties::position)) {
        fields.position = position;
    }
    if (present(EstimatedProperties::pressure)) {
        fields.pressure = pressure;
    }
    if (present(EstimatedProperties::altitude)) {
        fields.altitude = altitude;
    }
    if (present(EstimatedProperties::azimuth)) {
        fields.azimuth = azimuth;
    }
    if (present(EstimatedProperties::roll)) {
        fields.roll = roll;
    }
    // The factory's rules follow in the wire order: sequence, no property, overlap
    // (the stroke is never a present 0 here).
    return make(fields);
}

WireResult<void> ProximityChange::encode(WireWriter& into) const {
    return RecordWriter(into).raw(state).instant(capturedAt).result();
}

// No rule links the two fields, so this record has no factory to pass through.
WireResult<ProximityChange> ProximityChange::decode(WireReader& from) {
    RecordReader in(from);
    ProximityChange change;
    if (!in.readEnum(change.state, "state") || !in.read(change.capturedAt, "capturedAt")) {
        return in.failure();
    }
    return change;
}

WireResult<PencilInteraction> PencilInteraction::make(PencilInteractionKind kind,
                                                      PencilInteractionPhase phase,
                                                      PencilPreferredAction preferredAction,
                                                      MonotonicInstant capturedAt,
                                                      std::optional<HoverPose> hoverPose) {
    const bool discrete = phase == PencilInteractionPhase::discrete;
    // Compares two booleans, so both mismatches fail: a double tap that began gives true against
    // false, and a discrete squeeze gives false against true.
    if ((kind == PencilInteractionKind::doubleTap) != discrete) {
        return std::unexpected(
            inconsistent("double-tap is discrete; squeeze has began/changed/ended/cancelled"));
    }
    return PencilInteraction(kind, phase, preferredAction, capturedAt, hoverPose);
}

WireResult<void> PencilInteraction::encode(WireWriter& into) const {
    const HoverPose pose = hoverPose_.value_or(HoverPose{});
    // The first five fields take 12 bytes and the pose 16. The pose byte is what separates a real
    // pose of all zeros from no pose.
    return RecordWriter(into)
        .raw(kind_)
        .raw(phase_)
        .raw(preferredAction_)
        .instant(capturedAt_)
        .u8(hoverPose_ ? poseFlag : std::uint8_t{0})
        .u32(pose.position.x.raw)
        .u32(pose.position.y.raw)
        .u16(pose.zOffset.raw)
        .u16(pose.altitude.raw)
        .u16(pose.azimuth.raw)
        .u16(pose.roll.raw)
        .result();
}

WireResult<PencilInteraction> PencilInteraction::decode(WireReader& from) {
    RecordReader in(from);
    PencilInteractionKind kind{};
    PencilInteractionPhase phase{};
    PencilPreferredAction preferredAction{};
    MonotonicInstant capturedAt;
    std::uint8_t poseFlags = 0;
    if (!in.readEnum(kind, "kind") || !in.readEnum(phase, "phase") ||
        !in.readEnum(preferredAction, "preferredAction") || !in.read(capturedAt, "capturedAt") ||
        !in.read(poseFlags, "poseFlags")) {
        return in.failure();
    }
    // The pose bit is the lowest and the only one in use, so this comparison refuses 2 to 255. It
    // runs before the pose is read, so a bad flag is reported ahead of a short pose.
    if (poseFlags > poseFlag) {
        return std::unexpected(WireError::unknownEnumValue("poseFlags", poseFlags));
    }
    HoverPose pose;
    if (!in.read(pose.position.x.raw, "x") || !in.read(pose.position.y.raw, "y") ||
        !in.read(pose.zOffset.raw, "zOffset") || !in.read(pose.altitude.raw, "altitude") ||
        !in.read(pose.azimuth.raw, "azimuth") || !in.read(pose.roll.raw, "roll")) {
        return in.failure();
    }
    const bool hasPose = poseFlags == poseFlag;
    // Compares the whole pose with a default one, the same value that encode writes when there is
    // none.
    if (!hasPose && pose != HoverPose{}) {
        return std::unexpected(inconsistent("absent hover pose is not zero"));
    }
    return make(kind, phase, preferredAction, capturedAt,
                hasPose ? std::optional<HoverPose>(pose) : std::nullopt);
}

WireResult<ExpressKeyEvent> ExpressKeyEvent::make(std::uint32_t layoutRevision, std::uint8_t keyID,
                                                  KeyTransition transition, MonotonicInstant capturedAt) {
    if (layoutRevision == 0) {
        return std::unexpected(WireError::valueOutOfRange("layoutRevision"));
    }
    // Key 15 is the last one accepted. Whether the revision matches the layout in use, or the key
    // exists in it, is not checked here.
    if (keyID >= keyIDLimit) {
        return std::unexpected(WireError::valueOutOfRange("keyID"));
    }
    return ExpressKeyEvent(layoutRevision, keyID, transition, capturedAt);
}

WireResult<void> ExpressKeyEvent::encode(WireWriter& into) const {
    return RecordWriter(into).u32(layoutRevision_).u8(keyID_).raw(transition_).instant(capturedAt_).result();
}

WireResult<ExpressKeyEvent> ExpressKeyEvent::decode(WireReader& from) {
    RecordReader in(from);
    std::uint32_t layoutRevision = 0;
    std::uint8_t keyID = 0;
    KeyTransition transition{};
    MonotonicInstant capturedAt;
    if (!in.read(layoutRevision, "layoutRevision") || !in.read(keyID, "keyID") ||
        !in.readEnum(transition, "transition") || !in.read(capturedAt, "capturedAt")) {
        return in.failure();
    }
    // The range rules run after the whole record has been read, so a key id of 20 in a record that
    // is cut short gives the read error, not the key error.
    return make(layoutRevision, keyID, transition, capturedAt);
}

}  // namespace tablet_protocol
