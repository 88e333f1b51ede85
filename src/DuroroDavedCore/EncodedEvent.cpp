/*
 * Gives event fields and event kinds their names and looks up values in an event's field list. The
 * two name tables work differently: fields are searched for, because their numbers have gaps,
 * while kinds are dense and index their table directly. The lookups walk the assignments in order
 * and return a value only when its stored type is the one asked for.
 */
#include "DuroroDavedCore/EncodedEvent.h"

#include <utility>

namespace duroro_daved_core {

namespace {

// Has to be extended by hand with each new ProbeField; a field left out still compiles and is then
// named "unknown". The size is written out, so it must grow too.
constexpr std::array<std::pair<ProbeField, std::string_view>, 28> fieldNames{{
    {ProbeField::mouseEventClickState, "mouseEventClickState"},
    {ProbeField::mouseEventPressure, "mouseEventPressure"},
    {ProbeField::mouseEventButtonNumber, "mouseEventButtonNumber"},
    {ProbeField::mouseEventSubtype, "mouseEventSubtype"},
    {ProbeField::keyboardEventKeycode, "keyboardEventKeycode"},
    {ProbeField::tabletEventPointX, "tabletEventPointX"},
    {ProbeField::tabletEventPointY, "tabletEventPointY"},
    {ProbeField::tabletEventPointButtons, "tabletEventPointButtons"},
    {ProbeField::tabletEventPointPressure, "tabletEventPointPressure"},
    {ProbeField::tabletEventTiltX, "tabletEventTiltX"},
    {ProbeField::tabletEventTiltY, "tabletEventTiltY"},
    {ProbeField::tabletEventRotation, "tabletEventRotation"},
    {ProbeField::tabletEventDeviceID, "tabletEventDeviceID"},
    {ProbeField::tabletProximityEventVendorID, "tabletProximityEventVendorID"},
    {ProbeField::tabletProximityEventTabletID, "tabletProximityEventTabletID"},
    {ProbeField::tabletProximityEventPointerID, "tabletProximityEventPointerID"},
    {ProbeField::tabletProximityEventDeviceID, "tabletProximityEventDeviceID"},
    {ProbeField::tabletProximityEventSystemTabletID, "tabletProximityEventSystemTabletID"},
    {ProbeField::tabletProximityEventVendorPointerType, "tabletProximityEventVendorPointerType"},
    {ProbeField::tabletProximityEventVendorPointerSerialNumber,
     "tabletProximityEventVendorPointerSerialNumber"},
    {ProbeField::tabletProximityEventVendorUniqueID, "tabletProximityEventVendorUniqueID"},
    {ProbeField::tabletProximityEventCapabilityMask, "tabletProximityEventCapabilityMask"},
    {ProbeField::tabletProximityEventPointerType, "tabletProximityEventPointerType"},
    {ProbeField::tabletProximityEventEnterProximity, "tabletProximityEventEnterProximity"},
    {ProbeField::eventSourceUserData, "eventSourceUserData"},
    {ProbeField::scrollWheelEventIsContinuous, "scrollWheelEventIsContinuous"},
    {ProbeField::scrollWheelEventScrollPhase, "scrollWheelEventScrollPhase"},
    {ProbeField::scrollWheelEventMomentumPhase, "scrollWheelEventMomentumPhase"},
}};

// Indexed by the enum's value, so the order must match EncodedEventKind exactly: leftMouseUp is 4
// and finds the fifth name.
constexpr std::array<std::string_view, 11> kindNames{
    "tabletProximity", "mouseMoved", "leftMouseDown", "leftMouseDragged", "leftMouseUp", "rightMouseDown",
    "rightMouseUp",    "keyDown",    "keyUp",         "flagsChanged",     "scrollWheel"};
// Catches a kind added without a name, but compares counts only; two swapped names would pass.
static_assert(kindNames.size() == base::allCases<EncodedEventKind>.size());

}  // namespace

std::string_view name(ProbeField field) {
    for (const auto& [candidate, fieldName] : fieldNames) {
        if (candidate == field) {
            return fieldName;
        }
    }
    // Reached for a value cast from a number that is no listed field, or for a field not in the
    // table.
    return "unknown";
}

// The kind must be a declared enumerator, since its value is used as the index without a check.
std::string_view rawValue(EncodedEventKind kind) {
    return kindNames[static_cast<std::size_t>(kind)];
}

// An assignment of the right field but holding a double is passed over and the search goes on. For
// a field set to 0.5 and later to 3, this returns 3 and doubleValue returns 0.5.
std::optional<std::int64_t> EncodedEvent::integer(ProbeField field) const {
    for (const FieldAssignment& assignment : fields) {
        if (assignment.field != field) {
            continue;
        }
        // get_if gives null for the other alternative, so nothing is converted or rounded.
        if (const auto* value = std::get_if<FieldValue::Integer>(&assignment.value.value())) {
            return value->value;
        }
    }
    return std::nullopt;
}

// The mirror of integer(): a field stored as the integer 1 gives no value here, not 1.0.
std::optional<double> EncodedEvent::doubleValue(ProbeField field) const {
    for (const FieldAssignment& assignment : fields) {
        if (assignment.field != field) {
            continue;
        }
        if (const auto* value = std::get_if<FieldValue::Double>(&assignment.value.value())) {
            return value->value;
        }
    }
    return std::nullopt;
}

}  // namespace duroro_daved_core
