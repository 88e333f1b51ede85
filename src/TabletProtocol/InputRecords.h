#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "TabletProtocol/CoordinateSpaces.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/PencilSample.h"
#include "TabletProtocol/Uuid.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireScalars.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

// True for the phases that change the contact state: contactBegan, contactEnded, cancelled.
constexpr bool isTransition(PencilPhase phase) {
    return phase != PencilPhase::hover && phase != PencilPhase::contactMoved;
}

// Pen properties in one byte. Bits above `all` belong to no valid record, but
// the set keeps whatever bits it is given so the records can refuse them.
struct EstimatedProperties {
    static const EstimatedProperties pressure;
    static const EstimatedProperties altitude;
    static const EstimatedProperties azimuth;
    static const EstimatedProperties position;
    static const EstimatedProperties roll;
    static const EstimatedProperties all;

    std::uint8_t rawValue = 0;

    static constexpr EstimatedProperties of(std::initializer_list<EstimatedProperties> members) {
        EstimatedProperties set;
        for (const EstimatedProperties member : members) {
            set = set | member;
        }
        return set;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every bit of other is in this set.
    constexpr bool contains(EstimatedProperties other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(EstimatedProperties of) const { return of.contains(*this); }
    constexpr bool isDisjoint(EstimatedProperties with) const { return (rawValue & with.rawValue) == 0; }
    constexpr EstimatedProperties subtracting(EstimatedProperties other) const {
        return {static_cast<std::uint8_t>(rawValue & ~other.rawValue)};
    }

    // Adds member; true when it was not already all there.
    constexpr bool insert(EstimatedProperties member) {
        const bool wasAbsent = !contains(member);
        rawValue = static_cast<std::uint8_t>(rawValue | member.rawValue);
        return wasAbsent;
    }
    // Removes member; the bits that were removed, or none when none of them were set.
    constexpr std::optional<EstimatedProperties> remove(EstimatedProperties member) {
        const EstimatedProperties removed = *this & member;
        rawValue = subtracting(member).rawValue;
        return removed.isEmpty() ? std::nullopt : std::optional<EstimatedProperties>(removed);
    }
    // Adds member; the bits of it that were already there, or none.
    constexpr std::optional<EstimatedProperties> update(EstimatedProperties member) {
        const EstimatedProperties present = *this & member;
        rawValue = static_cast<std::uint8_t>(rawValue | member.rawValue);
        return present.isEmpty() ? std::nullopt : std::optional<EstimatedProperties>(present);
    }

    friend constexpr EstimatedProperties operator|(EstimatedProperties a, EstimatedProperties b) {
        return {static_cast<std::uint8_t>(a.rawValue | b.rawValue)};
    }
    friend constexpr EstimatedProperties operator&(EstimatedProperties a, EstimatedProperties b) {
        return {static_cast<std::uint8_t>(a.rawValue & b.rawValue)};
    }
    friend constexpr EstimatedProperties operator^(EstimatedProperties a, EstimatedProperties b) {
        return {static_cast<std::uint8_t>(a.rawValue ^ b.rawValue)};
    }

    bool operator==(const EstimatedProperties&) const = default;
};

inline constexpr EstimatedProperties EstimatedProperties::pressure{0x01};
inline constexpr EstimatedProperties EstimatedProperties::altitude{0x02};
inline constexpr EstimatedProperties EstimatedProperties::azimuth{0x04};
inline constexpr EstimatedProperties EstimatedProperties::position{0x08};
inline constexpr EstimatedProperties EstimatedProperties::roll{0x10};
inline constexpr EstimatedProperties EstimatedProperties::all{0x1F};

enum class SampleOrigin : std::uint8_t { measured, predicted };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::SampleOrigin> {
    static constexpr std::array all{tablet_protocol::SampleOrigin::measured,
                                    tablet_protocol::SampleOrigin::predicted};
};

namespace tablet_protocol {

// One Pencil sample as the framed protocol carries it, 46 bytes on the wire.
class WirePenSample {
public:
    static constexpr std::size_t encodedBytes = 46;

    struct Fields {
        std::uint64_t sampleSequence = 0;
        // Present and non-zero for the contact phases, absent for hover and cancelled.
        std::optional<std::uint64_t> strokeID{};
        MonotonicInstant capturedAt{};
        PencilPhase phase = PencilPhase::hover;
        SampleOrigin origin = SampleOrigin::measured;
        EstimatedProperties estimated{};
        // The estimated properties a PenPropertyUpdate will correct later.
        EstimatedProperties expectingUpdate{};
        SurfacePoint position{};
        UnitValue16 pressure{};
        Altitude16 altitude{};
        Turn16 azimuth{};
        std::optional<Turn16> roll{};
        std::optional<UnitValue16> hoverDistance{};

        bool operator==(const Fields&) const = default;
    };

    // Checks in order, first failure wins: sequence 0; the stroke rule; estimated
    // bits and expectingUpdate within them; no hover pressure; hover distance only
    // while hovering; predicted samples only for hover and contactMoved.
    static WireResult<WirePenSample> make(const Fields& fields);

    const Fields& fields() const { return fields_; }
    std::uint64_t sampleSequence() const { return fields_.sampleSequence; }
    std::optional<std::uint64_t> strokeID() const { return fields_.strokeID; }
    MonotonicInstant capturedAt() const { return fields_.capturedAt; }
    PencilPhase phase() const { return fields_.phase; }
    SampleOrigin origin() const { return fields_.origin; }
    EstimatedProperties estimated() const { return fields_.estimated; }
    EstimatedProperties expectingUpdate() const { return fields_.expectingUpdate; }
    SurfacePoint position() const { return fields_.position; }
    UnitValue16 pressure() const { return fields_.pressure; }
    Altitude16 altitude() const { return fields_.altitude; }
    Turn16 azimuth() const { return fields_.azimuth; }
    std::optional<Turn16> roll() const { return fields_.roll; }
    std::optional<UnitValue16> hoverDistance() const { return fields_.hoverDistance; }

    // The live sample of the given session, with the fixed-point values turned into doubles.
    ValidationResult<PencilSample> pencilSample(const Uuid& session) const;

    WireResult<void> encode(WireWriter& into) const;
    // Refuses unknown phase, flag and property bits as each byte is read, and
    // non-zero bytes in fields that the flags mark absent.
    static WireResult<WirePenSample> decode(WireReader& from);

    bool operator==(const WirePenSample&) const = default;

private:
    explicit WirePenSample(const Fields& fields) : fields_(fields) {}

    Fields fields_;
};

// One to sixteen samples in order.
class PenSamples {
public:
    static constexpr MessageType messageType = MessageType::penSamples;
    static constexpr std::size_t maxSamples = 16;

    // A count outside 1...16: countOutOfRange("samples", ...). Then pair by pair:
    // sequences strictly increase, timestamps do not decrease, and no measured
    // sample follows a predicted one.
    static WireResult<PenSamples> make(std::vector<WirePenSample> samples);

    const std::vector<WirePenSample>& samples() const { return samples_; }
    // True when some sample's phase is a transition; such a message goes on the
    // reliable input lane.
    bool hasTransition() const;

    // 1 + 46 per sample, 47 to 737 bytes.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<PenSamples> decode(WireReader& from);

    bool operator==(const PenSamples&) const = default;

private:
    explicit PenSamples(std::vector<WirePenSample> samples) : samples_(std::move(samples)) {}

    std::vector<WirePenSample> samples_;
};

// A later correction of properties of one sample that went out as estimates.
class PenPropertyUpdate {
public:
    static constexpr MessageType messageType = MessageType::penPropertyUpdate;

    // What the caller gives; `updated` follows from which properties are present.
    struct Fields {
        std::uint64_t sampleSequence = 0;
        std::optional<std::uint64_t> strokeID{};
        EstimatedProperties stillExpecting{};
        std::optional<SurfacePoint> position{};
        std::optional<UnitValue16> pressure{};
        std::optional<Altitude16> altitude{};
        std::optional<Turn16> azimuth{};
        std::optional<Turn16> roll{};

        bool operator==(const Fields&) const = default;
    };

    // Checks in order: sequence 0; a present stroke of 0; no property at all;
    // stillExpecting overlapping the updated properties or holding unknown bits.
    static WireResult<PenPropertyUpdate> make(const Fields& fields);

    const Fields& fields() const { return fields_; }
    std::uint64_t sampleSequence() const { return fields_.sampleSequence; }
    std::optional<std::uint64_t> strokeID() const { return fields_.strokeID; }
    // Exactly the properties present.
    EstimatedProperties updated() const;
    EstimatedProperties stillExpecting() const { return fields_.stillExpecting; }
    std::optional<SurfacePoint> position() const { return fields_.position; }
    std::optional<UnitValue16> pressure() const { return fields_.pressure; }
    std::optional<Altitude16> altitude() const { return fields_.altitude; }
    std::optional<Turn16> azimuth() const { return fields_.azimuth; }
    std::optional<Turn16> roll() const { return fields_.roll; }

    // 34 bytes; absent properties are written as zeros.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<PenPropertyUpdate> decode(WireReader& from);

    bool operator==(const PenPropertyUpdate&) const = default;

private:
    explicit PenPropertyUpdate(const Fields& fields) : fields_(fields) {}

    Fields fields_;
};

enum class ProximityState : std::uint8_t { exited = 0, entered = 1 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::ProximityState> {
    static constexpr std::array all{tablet_protocol::ProximityState::exited,
                                    tablet_protocol::ProximityState::entered};
};

namespace tablet_protocol {

// The Pencil entering or leaving hover range.
struct ProximityChange {
    static constexpr MessageType messageType = MessageType::proximity;

    ProximityState state = ProximityState::exited;
    MonotonicInstant capturedAt{};

    // 9 bytes.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<ProximityChange> decode(WireReader& from);

    bool operator==(const ProximityChange&) const = default;
};

enum class PencilInteractionKind : std::uint8_t { doubleTap = 1, squeeze = 2 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::PencilInteractionKind> {
    static constexpr std::array all{tablet_protocol::PencilInteractionKind::doubleTap,
                                    tablet_protocol::PencilInteractionKind::squeeze};
};

namespace tablet_protocol {

enum class PencilInteractionPhase : std::uint8_t { discrete = 0, began, changed, ended, cancelled };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::PencilInteractionPhase> {
    static constexpr std::array all{
        tablet_protocol::PencilInteractionPhase::discrete, tablet_protocol::PencilInteractionPhase::began,
        tablet_protocol::PencilInteractionPhase::changed, tablet_protocol::PencilInteractionPhase::ended,
        tablet_protocol::PencilInteractionPhase::cancelled};
};

namespace tablet_protocol {

// The user's preferred action for a double tap or squeeze; the raw value is the wire byte.
enum class PencilPreferredAction : std::uint8_t {
    ignore = 0,
    switchEraser = 1,
    switchPrevious = 2,
    showColorPalette = 3,
    showInkAttributes = 4,
    showContextualPalette = 5,
    runSystemShortcut = 6,
    unknown = 255,
};

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::PencilPreferredAction> {
    static constexpr std::array all{tablet_protocol::PencilPreferredAction::ignore,
                                    tablet_protocol::PencilPreferredAction::switchEraser,
                                    tablet_protocol::PencilPreferredAction::switchPrevious,
                                    tablet_protocol::PencilPreferredAction::showColorPalette,
                                    tablet_protocol::PencilPreferredAction::showInkAttributes,
                                    tablet_protocol::PencilPreferredAction::showContextualPalette,
                                    tablet_protocol::PencilPreferredAction::runSystemShortcut,
                                    tablet_protocol::PencilPreferredAction::unknown};
};

namespace tablet_protocol {

// Where the Pencil hovers when it is tapped or squeezed.
struct HoverPose {
    SurfacePoint position{};
    UnitValue16 zOffset{};
    Altitude16 altitude{};
    Turn16 azimuth{};
    Turn16 roll{};

    bool operator==(const HoverPose&) const = default;
};

// A double tap or a squeeze of the Pencil.
class PencilInteraction {
public:
    static constexpr MessageType messageType = MessageType::pencilInteraction;

    // A double tap is discrete; a squeeze is anything but.
    static WireResult<PencilInteraction> make(PencilInteractionKind kind, PencilInteractionPhase phase,
                                              PencilPreferredAction preferredAction,
                                              MonotonicInstant capturedAt,
                                              std::optional<HoverPose> hoverPose);

    PencilInteractionKind kind() const { return kind_; }
    PencilInteractionPhase phase() const { return phase_; }
    PencilPreferredAction preferredAction() const { return preferredAction_; }
    MonotonicInstant capturedAt() const { return capturedAt_; }
    const std::optional<HoverPose>& hoverPose() const { return hoverPose_; }

    // 28 bytes; without a pose the last 16 are zeros.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<PencilInteraction> decode(WireReader& from);

    bool operator==(const PencilInteraction&) const = default;

private:
    PencilInteraction(PencilInteractionKind kind, PencilInteractionPhase phase,
                      PencilPreferredAction preferredAction, MonotonicInstant capturedAt,
                      std::optional<HoverPose> hoverPose)
        : kind_(kind),
          phase_(phase),
          preferredAction_(preferredAction),
          capturedAt_(capturedAt),
          hoverPose_(hoverPose) {}

    PencilInteractionKind kind_;
    PencilInteractionPhase phase_;
    PencilPreferredAction preferredAction_;
    MonotonicInstant capturedAt_;
    std::optional<HoverPose> hoverPose_;
};

enum class KeyTransition : std::uint8_t { up = 0, down = 1 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::KeyTransition> {
    static constexpr std::array all{tablet_protocol::KeyTransition::up, tablet_protocol::KeyTransition::down};
};

namespace tablet_protocol {

// A key of the current express-key layout going down or up.
class ExpressKeyEvent {
public:
    static constexpr MessageType messageType = MessageType::expressKeyEvent;
    // Key ids lie below this.
    static constexpr std::uint8_t keyIDLimit = 16;

    // layoutRevision 0: valueOutOfRange("layoutRevision"); then keyID 16 or more:
    // valueOutOfRange("keyID").
    static WireResult<ExpressKeyEvent> make(std::uint32_t layoutRevision, std::uint8_t keyID,
                                            KeyTransition transition, MonotonicInstant capturedAt);

    std::uint32_t layoutRevision() const { return layoutRevision_; }
    std::uint8_t keyID() const { return keyID_; }
    KeyTransition transition() const { return transition_; }
    MonotonicInstant capturedAt() const { return capturedAt_; }

    // 14 bytes.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<ExpressKeyEvent> decode(WireReader& from);

    bool operator==(const ExpressKeyEvent&) const = default;

private:
    ExpressKeyEvent(std::uint32_t layoutRevision, std::uint8_t keyID, KeyTransition transition,
                    MonotonicInstant capturedAt)
        : layoutRevision_(layoutRevision), keyID_(keyID), transition_(transition), capturedAt_(capturedAt) {}

    std::uint32_t layoutRevision_;
    std::uint8_t keyID_;
    KeyTransition transition_;
    MonotonicInstant capturedAt_;
};

}  // namespace tablet_protocol
