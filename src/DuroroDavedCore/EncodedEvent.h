/*
 * Describes a synthetic input event as plain data, apart from any system call that posts it. An
 * EncodedEvent joins a kind and a location with an ordered list of assignments, each pairing a
 * field number with a value that remembers whether it is an integer or a double. Flags, typed
 * characters and wheel movement are optional, so an event can tell "not set" from "set to zero".
 * The types compare by value, which lets two whole events be checked against each other. The
 * EnumCases specializations at the end list the enum cases for generic code and have to be kept in
 * step with the enums by hand.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/EnumCases.h"
#include "DuroroDavedCore/PenModel.h"

namespace duroro_daved_core {

// The event fields the system sets; each raw value is the Mac event field number.
enum class ProbeField : std::int32_t {
    // These numbers are the system's own and have gaps, so they must not be renumbered or used as
    // an array index.
    mouseEventClickState = 1,
    mouseEventPressure = 2,
    mouseEventButtonNumber = 3,
    mouseEventSubtype = 7,
    keyboardEventKeycode = 9,
    tabletEventPointX = 15,
    tabletEventPointY = 16,
    tabletEventPointButtons = 18,
    tabletEventPointPressure = 19,
    tabletEventTiltX = 20,
    tabletEventTiltY = 21,
    tabletEventRotation = 22,
    tabletEventDeviceID = 24,
    tabletProximityEventVendorID = 28,
    tabletProximityEventTabletID = 29,
    tabletProximityEventPointerID = 30,
    tabletProximityEventDeviceID = 31,
    tabletProximityEventSystemTabletID = 32,
    tabletProximityEventVendorPointerType = 33,
    tabletProximityEventVendorPointerSerialNumber = 34,
    tabletProximityEventVendorUniqueID = 35,
    tabletProximityEventCapabilityMask = 36,
    tabletProximityEventPointerType = 37,
    tabletProximityEventEnterProximity = 38,
    eventSourceUserData = 42,
    scrollWheelEventIsContinuous = 88,
    scrollWheelEventScrollPhase = 99,
    scrollWheelEventMomentumPhase = 123,
};
// The case name, e.g. "tabletEventPointX".
std::string_view name(ProbeField field);

// The values that mouseEventSubtype takes to mark a mouse event as carrying tablet data. The type
// is 64 bits wide like FieldValue::Integer, which is what holds it.
enum class MouseSubtype : std::int64_t { tabletPoint = 1, tabletProximity = 2 };

// Each value is a single bit, so capabilities are combined with a bitwise or.
enum class TabletCapability : std::int32_t {
    deviceID = 1,
    absoluteX = 2,
    absoluteY = 4,
    buttons = 64,
    tiltX = 128,
    tiltY = 256,
    pressure = 1024,
    rotation = 8192,
};
// The sum of the eight bits above: 1 + 2 + 4 + 64 + 128 + 256 + 1024 + 8192 = 9671, which is
// 0x25C7. It is written out and not computed, so a new capability has to be added here as well.
inline constexpr std::int32_t tabletCapabilityAllMask = 0x25C7;

// The values run from 0 without gaps and serve as the index into the name table, so a new kind
// must go at the same place there and in EnumCases.
enum class EncodedEventKind : std::uint8_t {
    tabletProximity,
    mouseMoved,
    leftMouseDown,
    leftMouseDragged,
    leftMouseUp,
    rightMouseDown,
    rightMouseUp,
    keyDown,
    keyUp,
    flagsChanged,
    scrollWheel,
};
// The case name, e.g. "leftMouseDown"; it is the raw value too.
std::string_view rawValue(EncodedEventKind kind);
// Lets callers ask for a name in the same way for a kind as for a field.
inline std::string_view name(EncodedEventKind kind) {
    return rawValue(kind);
}

// An event field's value: a 64-bit integer or a double.
class FieldValue {
public:
    // Integers and doubles stay distinct: integer(1) and doubleValue(1) hold different
    // alternatives and so compare unequal.
    struct Integer {
        std::int64_t value;
        bool operator==(const Integer&) const = default;
    };
    // Equality is that of double, so a NaN makes a value unequal even to its own copy, while 0.0
    // equals -0.0.
    struct Double {
        double value;
        bool operator==(const Double&) const = default;
    };
    using Value = std::variant<Integer, Double>;

    // With the constructor private, a value is made through one of these two factories, so the
    // caller has to state the type.
    static constexpr FieldValue integer(std::int64_t value) { return FieldValue{Integer{value}}; }
    static constexpr FieldValue doubleValue(double value) { return FieldValue{Double{value}}; }

    const Value& value() const { return value_; }
    bool operator==(const FieldValue&) const = default;

private:
    // Private and explicit, so a bare number cannot turn into a value whose type was picked by an
    // implicit conversion.
    explicit constexpr FieldValue(Value value) : value_(value) {}
    Value value_;
};

// A list may hold the same field more than once; nothing here merges the entries.
struct FieldAssignment {
    ProbeField field;
    FieldValue value;
    bool operator==(const FieldAssignment&) const = default;
};

// Both axes are signed, and an axis left out stays at 0.
struct ScrollWheelDelta {
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    bool operator==(const ScrollWheelDelta&) const = default;
};

// One event to post: its kind, location and the fields in the order they are set.
struct EncodedEvent {
    // A default-made event is a mouse move, so code that builds another kind must set this.
    EncodedEventKind kind = EncodedEventKind::mouseMoved;
    ScreenPoint location;
    std::vector<FieldAssignment> fields;
    // When present the event's modifier flags are set to it.
    std::optional<std::uint64_t> flags;
    // When present the key event carries these UTF-16 units as its typed characters.
    std::optional<std::vector<std::uint16_t>> unicode;
    // A wheel that is present with both deltas 0 is not equal to an absent one.
    std::optional<ScrollWheelDelta> wheel;

    // The value of the first assignment of the field that holds an integer (or a double).
    std::optional<std::int64_t> integer(ProbeField field) const;
    // Neither lookup converts: a field assigned only in the other type gives no value.
    std::optional<double> doubleValue(ProbeField field) const;

    // Field order counts: the same assignments in another order make a different event. Absent
    // flags also differ from flags of 0.
    bool operator==(const EncodedEvent&) const = default;
};

}  // namespace duroro_daved_core

// Lists the fields in the order of the enum. The array takes its size from the list, so a
// forgotten field compiles and is simply missing from any loop over the cases.
template <>
struct base::EnumCases<duroro_daved_core::ProbeField> {
    static constexpr std::array all{
        duroro_daved_core::ProbeField::mouseEventClickState,
        duroro_daved_core::ProbeField::mouseEventPressure,
        duroro_daved_core::ProbeField::mouseEventButtonNumber,
        duroro_daved_core::ProbeField::mouseEventSubtype,
        duroro_daved_core::ProbeField::keyboardEventKeycode,
        duroro_daved_core::ProbeField::tabletEventPointX,
        duroro_daved_core::ProbeField::tabletEventPointY,
        duroro_daved_core::ProbeField::tabletEventPointButtons,
        duroro_daved_core::ProbeField::tabletEventPointPressure,
        duroro_daved_core::ProbeField::tabletEventTiltX,
        duroro_daved_core::ProbeField::tabletEventTiltY,
        duroro_daved_core::ProbeField::tabletEventRotation,
        duroro_daved_core::ProbeField::tabletEventDeviceID,
        duroro_daved_core::ProbeField::tabletProximityEventVendorID,
        duroro_daved_core::ProbeField::tabletProximityEventTabletID,
        duroro_daved_core::ProbeField::tabletProximityEventPointerID,
        duroro_daved_core::ProbeField::tabletProximityEventDeviceID,
        duroro_daved_core::ProbeField::tabletProximityEventSystemTabletID,
        duroro_daved_core::ProbeField::tabletProximityEventVendorPointerType,
        duroro_daved_core::ProbeField::tabletProximityEventVendorPointerSerialNumber,
        duroro_daved_core::ProbeField::tabletProximityEventVendorUniqueID,
        duroro_daved_core::ProbeField::tabletProximityEventCapabilityMask,
        duroro_daved_core::ProbeField::tabletProximityEventPointerType,
        duroro_daved_core::ProbeField::tabletProximityEventEnterProximity,
        duroro_daved_core::ProbeField::eventSourceUserData,
        duroro_daved_core::ProbeField::scrollWheelEventIsContinuous,
        duroro_daved_core::ProbeField::scrollWheelEventScrollPhase,
        duroro_daved_core::ProbeField::scrollWheelEventMomentumPhase,
    };
};

// Joined with a bitwise or, these cases give tabletCapabilityAllMask.
template <>
struct base::EnumCases<duroro_daved_core::TabletCapability> {
    static constexpr std::array all{
        duroro_daved_core::TabletCapability::deviceID,  duroro_daved_core::TabletCapability::absoluteX,
        duroro_daved_core::TabletCapability::absoluteY, duroro_daved_core::TabletCapability::buttons,
        duroro_daved_core::TabletCapability::tiltX,     duroro_daved_core::TabletCapability::tiltY,
        duroro_daved_core::TabletCapability::pressure,  duroro_daved_core::TabletCapability::rotation};
};

// The length of this list is what the name table's static_assert is measured against, so a new
// kind must be added here for that check to notice it.
template <>
struct base::EnumCases<duroro_daved_core::EncodedEventKind> {
    static constexpr std::array all{duroro_daved_core::EncodedEventKind::tabletProximity,
                                    duroro_daved_core::EncodedEventKind::mouseMoved,
                                    duroro_daved_core::EncodedEventKind::leftMouseDown,
                                    duroro_daved_core::EncodedEventKind::leftMouseDragged,
                                    duroro_daved_core::EncodedEventKind::leftMouseUp,
                                    duroro_daved_core::EncodedEventKind::rightMouseDown,
                                    duroro_daved_core::EncodedEventKind::rightMouseUp,
                                    duroro_daved_core::EncodedEventKind::keyDown,
                                    duroro_daved_core::EncodedEventKind::keyUp,
                                    duroro_daved_core::EncodedEventKind::flagsChanged,
                                    duroro_daved_core::EncodedEventKind::scrollWheel};
};
