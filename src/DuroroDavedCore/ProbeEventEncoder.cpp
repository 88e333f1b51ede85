/*
 * Translates pen actions, key and button inputs, typed strokes and scrolls into event descriptions
 * made of a kind, a location and an ordered list of field assignments. Each encoder fills a field
 * list and hands it to one shared builder, which appends the user-data tag; flags, text and wheel
 * amounts are then set on the finished event. The output mode decides whether pen and secondary
 * button events carry the tablet point block, and whether pen proximity actions yield an event at
 * all. Nothing is kept between calls, so the order of events is up to the caller.
 */
#include "DuroroDavedCore/ProbeEventEncoder.h"

#include <bit>
#include <utility>

namespace duroro_daved_core {

namespace {

// Both tables are indexed by enumerator value, so their order must follow the enum declarations.
// The assertions below compare only the sizes and would not notice two swapped names.
constexpr std::array<std::string_view, 2> modeNames{"tablet", "plainMouse"};
constexpr std::array<std::string_view, 2> styleNames{"tabletProximityEvent", "mouseSubtype"};
static_assert(modeNames.size() == base::allCases<ProbeOutputMode>.size());
static_assert(styleNames.size() == base::allCases<ProximityStyle>.size());

// Room for the longest field list (13) without growing.
constexpr std::size_t fieldCapacity = 16;

constexpr std::int64_t returnKeyCode = 36;
constexpr std::int64_t tabKeyCode = 48;
constexpr std::int64_t unicodeKeyCode = 108;

// Collects assignments in call order. Finishing the list needs an rvalue because it moves the
// vector out, so a list serves for one event only.
class FieldList {
public:
    // A pen down in tablet mode reaches the 13: two button fields, ten point fields and the tag. A
    // longer list would still work, at the cost of a reallocation.
    FieldList() { fields_.reserve(fieldCapacity); }
    void integer(ProbeField field, std::int64_t value) {
        fields_.push_back(FieldAssignment{field, FieldValue::integer(value)});
    }
    void real(ProbeField field, double value) {
        fields_.push_back(FieldAssignment{field, FieldValue::doubleValue(value)});
    }
    // Every event ends with the application's user-data tag.
    std::vector<FieldAssignment> tagged() && {
        // The tag fills only six bytes, so the cast to a signed value keeps it positive.
        integer(ProbeField::eventSourceUserData, static_cast<std::int64_t>(TabletIdentity::eventTag));
        return std::move(fields_);
    }

private:
    std::vector<FieldAssignment> fields_;
};

// All the encoders below build their events here, which is what guarantees the tag. An event built
// by hand would lack it.
EncodedEvent makeEvent(EncodedEventKind kind, ScreenPoint location, FieldList&& fields) {
    EncodedEvent event;
    event.kind = kind;
    event.location = location;
    event.fields = std::move(fields).tagged();
    return event;
}

}  // namespace

// The value is used as an index without a bounds check, so it must be a declared enumerator.
std::string_view rawValue(ProbeOutputMode mode) {
    return modeNames[static_cast<std::size_t>(mode)];
}

std::string_view rawValue(ProximityStyle style) {
    return styleNames[static_cast<std::size_t>(style)];
}

namespace {

// The ten tablet point fields, in the order they are set.
void appendPointBlock(FieldList& fields, const PenSample& s, double pressure, std::int64_t buttons,
                      std::uint16_t deviceID) {
    // The subtype marks a mouse event as carrying tablet point data.
    fields.integer(ProbeField::mouseEventSubtype, static_cast<std::int64_t>(MouseSubtype::tabletPoint));
    fields.real(ProbeField::mouseEventPressure, pressure);
    fields.integer(ProbeField::tabletEventPointX, s.tabletPoint.x);
    fields.integer(ProbeField::tabletEventPointY, s.tabletPoint.y);
    fields.integer(ProbeField::tabletEventPointButtons, buttons);
    // Pressure goes out twice, once as a mouse field and once as a tablet field, and both must
    // hold the same number.
    fields.real(ProbeField::tabletEventPointPressure, pressure);
    fields.real(ProbeField::tabletEventTiltX, s.tilt.x);
    fields.real(ProbeField::tabletEventTiltY, s.tilt.y);
    // Rotation is the one sample value that is normalized here; position and tilt are passed on as
    // given.
    fields.real(ProbeField::tabletEventRotation, TabletRotation::normalized(s.rotationDegrees));
    fields.integer(ProbeField::tabletEventDeviceID, deviceID);
}

}  // namespace

// The switch picks the kind, the mouse button fields and the button mask; the point block then
// follows in tablet mode. Pressure is taken from the sample for every action, hover and up
// included, so the caller must supply a fitting value.
std::optional<EncodedEvent> ProbeEventEncoder::encode(const ProbeEvent& event) const {
    const PenSample& s = event.sample;
    const bool tablet = mode == ProbeOutputMode::tablet;
    FieldList fields;
    EncodedEventKind kind = EncodedEventKind::mouseMoved;
    std::int64_t buttons = 0;
    switch (event.action) {
        case ProbeAction::proximityEnter:
        case ProbeAction::proximityExit:
            // Plain mouse output has no counterpart for proximity, so the caller gets no event and
            // has nothing to post.
            if (!tablet) {
                return std::nullopt;
            }
            return proximityEvent(event.action == ProbeAction::proximityEnter, event.pointer, s.location);
        case ProbeAction::hover:
            kind = EncodedEventKind::mouseMoved;
            break;
        case ProbeAction::down:
            kind = EncodedEventKind::leftMouseDown;
            fields.integer(ProbeField::mouseEventButtonNumber, 0);
            fields.integer(ProbeField::mouseEventClickState, 1);
            // The mask is 1 while the tip is in contact, for down and drag. Hover and up leave it
            // at 0.
            buttons = 1;
            break;
        case ProbeAction::drag:
            kind = EncodedEventKind::leftMouseDragged;
            fields.integer(ProbeField::mouseEventButtonNumber, 0);
            buttons = 1;
            break;
        case ProbeAction::up:
            kind = EncodedEventKind::leftMouseUp;
            fields.integer(ProbeField::mouseEventButtonNumber, 0);
            // Repeats the click state of the matching down event, so both ends of the click agree.
            fields.integer(ProbeField::mouseEventClickState, 1);
            break;
    }
    // In plain mouse mode pressure, tilt and rotation are dropped, and a hover carries nothing but
    // the tag.
    if (tablet) {
        appendPointBlock(fields, s, s.pressure, buttons, identity.deviceID);
    }
    return makeEvent(kind, s.location, std::move(fields));
}

// Does not look at the output mode: a direct call yields a proximity event even in plain mouse
// mode. Only encode filters by mode.
EncodedEvent ProbeEventEncoder::proximityEvent(bool enter, PenPointer pointer, ScreenPoint location) const {
    FieldList fields;
    EncodedEventKind kind = EncodedEventKind::tabletProximity;
    // The style changes just the kind and this one extra field; the identity fields that follow
    // are the same for both.
    if (proximityStyle == ProximityStyle::mouseSubtype) {
        kind = EncodedEventKind::mouseMoved;
        fields.integer(ProbeField::mouseEventSubtype,
                       static_cast<std::int64_t>(MouseSubtype::tabletProximity));
    }
    fields.integer(ProbeField::tabletProximityEventVendorID, identity.vendorID);
    fields.integer(ProbeField::tabletProximityEventTabletID, identity.tabletID);
    fields.integer(ProbeField::tabletProximityEventPointerID, identity.pointerID);
    // The point block sends the same device ID, so points and proximity name the same device.
    fields.integer(ProbeField::tabletProximityEventDeviceID, identity.deviceID);
    fields.integer(ProbeField::tabletProximityEventSystemTabletID, identity.systemTabletID);
    fields.integer(ProbeField::tabletProximityEventVendorPointerType, identity.vendorPointerType);
    fields.integer(ProbeField::tabletProximityEventVendorPointerSerialNumber, identity.pointerSerialNumber);
    // The unique id is a bit pattern; it travels in the field's 64 bits unchanged.
    fields.integer(ProbeField::tabletProximityEventVendorUniqueID,
                   std::bit_cast<std::int64_t>(identity.uniqueID));
    fields.integer(ProbeField::tabletProximityEventCapabilityMask, tabletCapabilityAllMask);
    // An eraser is sent as 3 and any other pointer as 1.
    fields.integer(ProbeField::tabletProximityEventPointerType, pointer == PenPointer::eraser ? 3 : 1);
    fields.integer(ProbeField::tabletProximityEventEnterProximity, enter ? 1 : 0);
    return makeEvent(kind, location, std::move(fields));
}

// The visitor has one overload per kind of input, so a new alternative in the variant does not
// compile until it is handled here.
EncodedEvent ProbeEventEncoder::encodeInput(const SyntheticInput& input) const {
    struct Encoder {
        const ProbeEventEncoder& self;

        EncodedEvent operator()(const SyntheticInput::Key& k) const {
            FieldList fields;
            fields.integer(ProbeField::keyboardEventKeycode, k.code);
            // Key events have no position of their own and pass a default location.
            EncodedEvent event = makeEvent(k.down ? EncodedEventKind::keyDown : EncodedEventKind::keyUp, {},
                                           std::move(fields));
            event.flags = k.flags;
            return event;
        }
        EncodedEvent operator()(const SyntheticInput::Modifier& m) const {
            FieldList fields;
            fields.integer(ProbeField::keyboardEventKeycode, keyCode(m.key));
            // Press and release of a modifier share this kind. The encoder adds no up or down
            // marker, so the flags from the input must already describe the state after the
            // change.
            EncodedEvent event = makeEvent(EncodedEventKind::flagsChanged, {}, std::move(fields));
            event.flags = m.flags;
            return event;
        }
        EncodedEvent operator()(const SyntheticInput::SecondaryButton& b) const {
            FieldList fields;
            fields.integer(ProbeField::mouseEventButtonNumber, 1);
            fields.integer(ProbeField::mouseEventClickState, 1);
            // Pressure is forced to 0 whatever the sample says, since this is a button and not tip
            // contact. The mask is 2 while the button is held, against 1 for the tip.
            if (self.mode == ProbeOutputMode::tablet) {
                appendPointBlock(fields, b.sample, 0.0, b.down ? 2 : 0, self.identity.deviceID);
            }
            return makeEvent(b.down ? EncodedEventKind::rightMouseDown : EncodedEventKind::rightMouseUp,
                             b.sample.location, std::move(fields));
        }
    };
    return std::visit(Encoder{*this}, input.value());
}

// Text goes out as UTF-16 units attached to a fixed key code, while return and tab are sent as
// their own key codes with no text.
std::array<EncodedEvent, 2> ProbeEventEncoder::encodeStroke(const TypingStroke& stroke) const {
    std::int64_t code = unicodeKeyCode;
    std::optional<std::vector<std::uint16_t>> units;
    if (const auto* text = std::get_if<TypingStroke::Text>(&stroke.value())) {
        units = text->units;
    } else if (std::holds_alternative<TypingStroke::ReturnKey>(stroke.value())) {
        code = returnKeyCode;
    } else {
        // Reached by whatever is neither text nor return, so a further kind of stroke would be
        // sent as a tab until it gets its own branch.
        code = tabKeyCode;
    }
    auto keyEvent = [&](EncodedEventKind kind) {
        FieldList fields;
        fields.integer(ProbeField::keyboardEventKeycode, code);
        EncodedEvent event = makeEvent(kind, {}, std::move(fields));
        // Set explicitly, so that a typed stroke carries no modifiers.
        event.flags = 0;
        // Copied and not moved, because the lambda runs twice and the key up needs the same units
        // as the key down.
        event.unicode = units;
        return event;
    };
    return {keyEvent(EncodedEventKind::keyDown), keyEvent(EncodedEventKind::keyUp)};
}

// Scrolling ignores the output mode and the tablet identity. The distances travel in the wheel
// member, vertical first, and not in the field list.
EncodedEvent ProbeEventEncoder::encodeScroll(const ScrollWheelInput& input) const {
    FieldList fields;
    fields.integer(ProbeField::scrollWheelEventIsContinuous, 1);
    // Both phases go out as the numeric values of their enumerators, so renumbering those enums
    // would change the posted events.
    fields.integer(ProbeField::scrollWheelEventScrollPhase, static_cast<std::int64_t>(input.phase));
    fields.integer(ProbeField::scrollWheelEventMomentumPhase, static_cast<std::int64_t>(input.momentum));
    EncodedEvent event = makeEvent(EncodedEventKind::scrollWheel, input.location, std::move(fields));
    event.wheel = ScrollWheelDelta{input.vertical, input.horizontal};
    return event;
}

}  // namespace duroro_daved_core
