/*
 * Builds the typed PostedEvent values and gives their kind and a printable description. There are
 * two routes to the same values: postedEvent reads them back from an encoded event's fields and
 * can refuse, while PostedEventMaker works from pen samples, synthetic input, typing strokes and
 * scrolls. A change to one route usually needs the same change in the other, or their results stop
 * matching. The maker's only state is its encoder, whose mode decides whether tablet fields and
 * proximity events are produced and whose proximity style picks the proximity kind.
 */
#include "DuroroDavedCG/PostedEvent.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCG/WheelSteps.h"

namespace duroro_daved_cg {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::EncodedEventKind;
using duroro_daved_core::ModifierKey;
using duroro_daved_core::MouseSubtype;
using duroro_daved_core::PenSample;
using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeField;
using duroro_daved_core::ProbeOutputMode;
using duroro_daved_core::ProximityStyle;
using duroro_daved_core::SinkError;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TypingStroke;

namespace {

// Compared with the pointer type field in proximityOf; another value there counts as the pen.
constexpr std::int64_t eraserPointerType = 3;
// The key codes of typing strokes: the Unicode key, Return and Tab.
constexpr std::uint16_t unicodeKeyCode = 108;
// Return and Tab have the codes of the KEY_ENTER and KEY_TAB rows in LinuxKeyMap.cpp, so evdevKey
// can resolve them. The Unicode key's 108 has no row there, so such a key is meaningful only
// through its text.
constexpr std::uint16_t returnKeyCode = 36;
constexpr std::uint16_t tabKeyCode = 48;
// Counts UTF-16 units, not characters: a character outside the basic plane takes two, so ten of
// those already reach the limit.
constexpr std::size_t maxTypedUnits = 20;

// describe indexes this by the numeric value of ModifierKey, so the names must stay in the order
// of the enumerators. The assertion below checks the count, not the order.
constexpr std::array<std::string_view, 5> modifierNames{"control", "option", "shift", "command", "function"};
static_assert(modifierNames.size() == base::allCases<duroro_daved_core::ModifierKey>.size());

// Pressure and buttons are parameters and not read from the sample, because a secondary button
// event reports zero pressure whatever the sample holds.
TabletPointValues tabletValues(const PenSample& s, double pressure, std::int64_t buttons) {
    return TabletPointValues{pressure, s.tilt.x, s.tilt.y,
                             duroro_daved_core::TabletRotation::normalized(s.rotationDegrees), buttons};
}

// An absent field reads as 0, so a tablet point is still made when some of its fields are missing.
TabletPointValues tabletValues(const EncodedEvent& e) {
    return TabletPointValues{e.doubleValue(ProbeField::tabletEventPointPressure).value_or(0),
                             e.doubleValue(ProbeField::tabletEventTiltX).value_or(0),
                             e.doubleValue(ProbeField::tabletEventTiltY).value_or(0),
                             e.doubleValue(ProbeField::tabletEventRotation).value_or(0),
                             e.integer(ProbeField::tabletEventPointButtons).value_or(0)};
}

// Serves both forms of proximity, the event kind of its own and the mouse event with a proximity
// subtype; e.kind is kept so the two can still be told apart.
std::expected<PostedEvent, SinkError> proximityOf(const EncodedEvent& e) {
    std::optional<std::int64_t> enter = e.integer(ProbeField::tabletProximityEventEnterProximity);
    if (!enter) {
        return std::unexpected(SinkError::eventCreationFailed(e.kind));
    }
    // A missing pointer type is an empty optional, which compares unequal to the eraser's value,
    // so the event is taken as the pen. Only the enter field is required.
    return ProximityEvent{e.kind, e.location, *enter != 0,
                          e.integer(ProbeField::tabletProximityEventPointerType) == eraserPointerType};
}

std::string point(const duroro_daved_core::ScreenPoint& p) {
    return base::CaseText::real(p.x) + ", " + base::CaseText::real(p.y);
}

}  // namespace

// Pointer and proximity events store their kind because several are possible. For the others it
// follows from the type, or from the type and down together.
EncodedEventKind kindOf(const PostedEvent& event) {
    return std::visit(
        base::Overloaded{
            [](const PointerEvent& e) { return e.kind; },
            [](const ProximityEvent& e) { return e.kind; },
            [](const KeyEvent& e) { return e.down ? EncodedEventKind::keyDown : EncodedEventKind::keyUp; },
            [](const ModifierEvent&) { return EncodedEventKind::flagsChanged; },
            [](const ScrollEvent&) { return EncodedEventKind::scrollWheel; },
        },
        event);
}

std::string describe(const PostedEvent& event) {
    // The variant's index selects the name, so postedEventNames must list the names in the order
    // of the variant's alternatives.
    std::string_view name = postedEventNames[event.index()];
    return std::visit(
        base::Overloaded{
            [&](const PointerEvent& e) {
                return base::CaseText(name)
                    .printed(duroro_daved_core::name(e.kind))
                    .printed(point(e.location))
                    .printed(e.tablet ? "tablet" : "mouse")
                    .str();
            },
            [&](const ProximityEvent& e) {
                return base::CaseText(name)
                    .printed(e.entering ? "enter" : "exit")
                    .printed(e.eraser ? "eraser" : "pen")
                    .str();
            },
            [&](const KeyEvent& e) {
                base::CaseText text(name);
                text.printed(e.down ? "down" : "up");
                // Typed text may be private: only its length.
                if (e.text) {
                    // The text is already decoded, so this counts whole characters: a pair of
                    // surrogate units counts as 1, not 2.
                    text.printed("text of " + std::to_string(e.text->size()));
                } else {
                    text.value(e.code);
                }
                return text.str();
            },
            [&](const ModifierEvent& e) {
                return base::CaseText(name)
                    .printed(modifierNames[static_cast<std::size_t>(e.key)])
                    .printed(e.down ? "down" : "up")
                    .str();
            },
            [&](const ScrollEvent& e) {
                return base::CaseText(name).value(e.wheel.vertical).value(e.wheel.horizontal).str();
            },
        },
        event);
}

// Each refusal carries the kind of the event that was passed in, so the caller can tell what could
// not be made.
std::expected<PostedEvent, SinkError> postedEvent(const EncodedEvent& e) {
    auto fail = [&] { return std::unexpected(SinkError::eventCreationFailed(e.kind)); };
    switch (e.kind) {
        case EncodedEventKind::tabletProximity:
            return proximityOf(e);
        case EncodedEventKind::mouseMoved:
        case EncodedEventKind::leftMouseDown:
        case EncodedEventKind::leftMouseDragged:
        case EncodedEventKind::leftMouseUp:
        case EncodedEventKind::rightMouseDown:
        case EncodedEventKind::rightMouseUp: {
            std::optional<std::int64_t> subtype = e.integer(ProbeField::mouseEventSubtype);
            // Has to be tested before a pointer event is built, because here the mouse kind only
            // carries a proximity change. A missing subtype matches neither comparison and leaves
            // a plain mouse event.
            if (subtype == static_cast<std::int64_t>(MouseSubtype::tabletProximity)) {
                return proximityOf(e);
            }
            PointerEvent pointer{e.kind, e.location, std::nullopt};
            if (subtype == static_cast<std::int64_t>(MouseSubtype::tabletPoint)) {
                pointer.tablet = tabletValues(e);
            }
            return pointer;
        }
        case EncodedEventKind::keyDown:
        case EncodedEventKind::keyUp: {
            std::optional<std::uint16_t> code = keyboardCode(e);
            if (!code) {
                return fail();
            }
            KeyEvent key{*code, e.kind == EncodedEventKind::keyDown, std::nullopt};
            // Text is optional for a key, but once the event has it, text that cannot be decoded
            // fails the whole event instead of falling back to the bare key code.
            if (e.unicode) {
                key.text = typedText(e);
                if (!key.text) {
                    return fail();
                }
            }
            return key;
        }
        case EncodedEventKind::flagsChanged: {
            std::optional<std::uint16_t> code = keyboardCode(e);
            // The key code says which modifier changed. An ordinary key's code, such as 0 for A,
            // gives no modifier and is refused below.
            std::optional<ModifierKey> modifier = code ? modifierKeyForCode(*code) : std::nullopt;
            if (!modifier || !e.flags) {
                return fail();
            }
            // A flags change does not say down or up itself, so the direction is read from the
            // modifier's own bit: for Command, set means pressed and clear means released. Bits of
            // other modifiers held at the time are ignored.
            return ModifierEvent{*modifier, (*e.flags & duroro_daved_core::flagMask(*modifier)) != 0};
        }
        case EncodedEventKind::scrollWheel:
            if (!e.wheel) {
                return fail();
            }
            return ScrollEvent{e.location, *e.wheel};
    }
    // Reached when the kind matches none of the cases above.
    return fail();
}

// Only proximity is decided here; the other four actions leave the switch and become pointer
// events, which are made in both modes.
std::optional<PostedEvent> PostedEventMaker::make(const ProbeEvent& event) const {
    const PenSample& s = event.sample;
    switch (event.action) {
        case ProbeAction::proximityEnter:
        case ProbeAction::proximityExit:
            if (encoder.mode != ProbeOutputMode::tablet) {
                return std::nullopt;
            }
            // The style changes only the kind stored in the event. It remains a ProximityEvent
            // either way, as it does in postedEvent.
            return ProximityEvent{encoder.proximityStyle == ProximityStyle::mouseSubtype
                                      ? EncodedEventKind::mouseMoved
                                      : EncodedEventKind::tabletProximity,
                                  s.location, event.action == ProbeAction::proximityEnter,
                                  event.pointer == duroro_daved_core::PenPointer::eraser};
        case ProbeAction::hover:
        case ProbeAction::down:
        case ProbeAction::drag:
        case ProbeAction::up:
            break;
    }
    return pointer(event);
}

// Maps the action to a mouse kind and a button mask, and adds the pen's fields in tablet mode
// only. The mask is computed in either mode but goes unused for a plain mouse.
PointerEvent PostedEventMaker::pointer(const ProbeEvent& event) const {
    const PenSample& s = event.sample;
    EncodedEventKind kind = EncodedEventKind::mouseMoved;
    std::int64_t buttons = 0;
    switch (event.action) {
        // make handles proximity before calling this, so these cases matter only for a direct
        // call, which gets a plain move.
        case ProbeAction::proximityEnter:
        case ProbeAction::proximityExit:
        case ProbeAction::hover:
            break;
        case ProbeAction::down:
            kind = EncodedEventKind::leftMouseDown;
            buttons = 1;
            break;
        case ProbeAction::drag:
            kind = EncodedEventKind::leftMouseDragged;
            buttons = 1;
            break;
        case ProbeAction::up:
            // The mask stays 0 because the tip is no longer down once the event is delivered.
            kind = EncodedEventKind::leftMouseUp;
            break;
    }
    PointerEvent pointer{kind, s.location, std::nullopt};
    if (encoder.mode == ProbeOutputMode::tablet) {
        pointer.tablet = tabletValues(s, s.pressure, buttons);
    }
    return pointer;
}

// Cannot fail, unlike the typing overload. The lambdas spell out their return type because
// std::visit needs the same one from each, and they build different alternatives.
PostedEvent PostedEventMaker::make(const SyntheticInput& input) const {
    return std::visit(
        base::Overloaded{
            [](const SyntheticInput::Key& k) -> PostedEvent {
                return KeyEvent{k.code, k.down, std::nullopt};
            },
            [](const SyntheticInput::Modifier& m) -> PostedEvent {
                // Uses the same bit test as postedEvent, so the flags must describe the state
                // after the change.
                return ModifierEvent{m.key, (m.flags & duroro_daved_core::flagMask(m.key)) != 0};
            },
            [this](const SyntheticInput::SecondaryButton& b) -> PostedEvent {
                PointerEvent pointer{
                    b.down ? EncodedEventKind::rightMouseDown : EncodedEventKind::rightMouseUp,
                    b.sample.location, std::nullopt};
                if (encoder.mode == ProbeOutputMode::tablet) {
                    // Bit 2 is set while the secondary button is down and the mask is 0 on
                    // release. Pressure is 0 in both cases.
                    pointer.tablet = tabletValues(b.sample, 0.0, b.down ? 2 : 0);
                }
                return pointer;
            },
        },
        input.value());
}

// Return and Tab are sent as bare key codes, and only a Text stroke carries characters. Both
// events of the pair get the same code and text, so the release matches its press.
std::expected<std::array<PostedEvent, 2>, SinkError> PostedEventMaker::make(
    const TypingStroke& stroke) const {
    std::uint16_t code = unicodeKeyCode;
    std::optional<std::vector<char32_t>> text;
    if (const auto* typed = std::get_if<TypingStroke::Text>(&stroke.value())) {
        // Checked before decoding, on the raw units. A refusal names keyDown, the first event of
        // the pair, and neither event is returned.
        if (typed->units.empty() || typed->units.size() > maxTypedUnits) {
            return std::unexpected(SinkError::eventCreationFailed(EncodedEventKind::keyDown));
        }
        text = decodeUtf16(typed->units);
        if (!text) {
            return std::unexpected(SinkError::eventCreationFailed(EncodedEventKind::keyDown));
        }
    } else if (std::holds_alternative<TypingStroke::ReturnKey>(stroke.value())) {
        code = returnKeyCode;
    } else {
        code = tabKeyCode;
    }
    // Index 0 is the press and index 1 the release; callers have to post them in that order.
    return std::array<PostedEvent, 2>{KeyEvent{code, true, text}, KeyEvent{code, false, text}};
}

PostedEvent PostedEventMaker::make(const duroro_daved_core::ScrollWheelInput& input) const {
    // The wheel is filled by position, vertical first, so swapping the two values would compile
    // and scroll along the wrong axis.
    return ScrollEvent{input.location, {input.vertical, input.horizontal}};
}

}  // namespace duroro_daved_cg
