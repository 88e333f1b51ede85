#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "DuroroDavedCore/PenModel.h"

namespace duroro_daved_core {

// The event fields the system sets; each raw value is the Mac event field number.
enum class ProbeField : std::int32_t {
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
inline constexpr std::array<ProbeField, 28> allProbeFields{
    ProbeField::mouseEventClickState,
    ProbeField::mouseEventPressure,
    ProbeField::mouseEventButtonNumber,
    ProbeField::mouseEventSubtype,
    ProbeField::keyboardEventKeycode,
    ProbeField::tabletEventPointX,
    ProbeField::tabletEventPointY,
    ProbeField::tabletEventPointButtons,
    ProbeField::tabletEventPointPressure,
    ProbeField::tabletEventTiltX,
    ProbeField::tabletEventTiltY,
    ProbeField::tabletEventRotation,
    ProbeField::tabletEventDeviceID,
    ProbeField::tabletProximityEventVendorID,
    ProbeField::tabletProximityEventTabletID,
    ProbeField::tabletProximityEventPointerID,
    ProbeField::tabletProximityEventDeviceID,
    ProbeField::tabletProximityEventSystemTabletID,
    ProbeField::tabletProximityEventVendorPointerType,
    ProbeField::tabletProximityEventVendorPointerSerialNumber,
    ProbeField::tabletProximityEventVendorUniqueID,
    ProbeField::tabletProximityEventCapabilityMask,
    ProbeField::tabletProximityEventPointerType,
    ProbeField::tabletProximityEventEnterProximity,
    ProbeField::eventSourceUserData,
    ProbeField::scrollWheelEventIsContinuous,
    ProbeField::scrollWheelEventScrollPhase,
    ProbeField::scrollWheelEventMomentumPhase,
};
std::optional<ProbeField> probeFieldFromRaw(std::int32_t raw);
// The case name, e.g. "tabletEventPointX".
std::string_view name(ProbeField field);

enum class MouseSubtype : std::int64_t { tabletPoint = 1, tabletProximity = 2 };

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
inline constexpr std::array<TabletCapability, 8> allTabletCapabilities{
    TabletCapability::deviceID, TabletCapability::absoluteX, TabletCapability::absoluteY,
    TabletCapability::buttons,  TabletCapability::tiltX,     TabletCapability::tiltY,
    TabletCapability::pressure, TabletCapability::rotation};
inline constexpr std::int32_t tabletCapabilityAllMask = 0x25C7;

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
inline constexpr std::array<EncodedEventKind, 11> allEncodedEventKinds{
    EncodedEventKind::tabletProximity,  EncodedEventKind::mouseMoved,  EncodedEventKind::leftMouseDown,
    EncodedEventKind::leftMouseDragged, EncodedEventKind::leftMouseUp, EncodedEventKind::rightMouseDown,
    EncodedEventKind::rightMouseUp,     EncodedEventKind::keyDown,     EncodedEventKind::keyUp,
    EncodedEventKind::flagsChanged,     EncodedEventKind::scrollWheel};
// The case name, e.g. "leftMouseDown".
std::string_view name(EncodedEventKind kind);
std::optional<EncodedEventKind> encodedEventKindFromRaw(std::string_view raw);

// An event field's value: a 64-bit integer or a double.
class FieldValue {
public:
    struct Integer {
        std::int64_t value;
        bool operator==(const Integer&) const = default;
    };
    struct Double {
        double value;
        bool operator==(const Double&) const = default;
    };
    using Value = std::variant<Integer, Double>;

    static constexpr FieldValue integer(std::int64_t value) { return FieldValue{Integer{value}}; }
    static constexpr FieldValue doubleValue(double value) { return FieldValue{Double{value}}; }

    const Value& value() const { return value_; }
    bool operator==(const FieldValue&) const = default;

private:
    explicit constexpr FieldValue(Value value) : value_(value) {}
    Value value_;
};

struct FieldAssignment {
    ProbeField field;
    FieldValue value;
    bool operator==(const FieldAssignment&) const = default;
};

struct ScrollWheelDelta {
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    bool operator==(const ScrollWheelDelta&) const = default;
};

// One event to post: its kind, location and the fields in the order they are set.
struct EncodedEvent {
    EncodedEventKind kind = EncodedEventKind::mouseMoved;
    ScreenPoint location;
    std::vector<FieldAssignment> fields;
    // When present the event's modifier flags are set to it.
    std::optional<std::uint64_t> flags;
    // When present the key event carries these UTF-16 units as its typed characters.
    std::optional<std::vector<std::uint16_t>> unicode;
    std::optional<ScrollWheelDelta> wheel;

    // The value of the first assignment of the field that holds an integer (or a double).
    std::optional<std::int64_t> integer(ProbeField field) const;
    std::optional<double> doubleValue(ProbeField field) const;

    bool operator==(const EncodedEvent&) const = default;
};

}  // namespace duroro_daved_core
