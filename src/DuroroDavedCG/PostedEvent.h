#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DuroroDavedCore/EncodedEvent.h"
#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/PenModel.h"
#include "DuroroDavedCore/ProbeEventEncoder.h"
#include "DuroroDavedCore/TabletEventSink.h"

namespace duroro_daved_cg {

// What the Linux posting translators read: one event in typed values, one aggregate per
// kind of event. Made straight from the receiver's values (PostedEventMaker) on the
// posting path, or from the encoder's field-number view (postedEvent) for the dry run and
// for tests that compare with the encoder's tables; both give the same values.

// The pen's fields of a tablet point.
struct TabletPointValues {
    double pressure = 0;
    double tiltX = 0;
    double tiltY = 0;
    // Degrees in 0 ..< 360.
    double rotationDegrees = 0;
    // Bit 1 the tip, 2 the secondary button, 4 the third.
    std::int64_t buttons = 0;
    bool operator==(const TabletPointValues&) const = default;
};

// The pointer moved, or its left or right button went down, dragged or up. A pen point
// carries the tablet fields; a plain mouse event does not.
struct PointerEvent {
    duroro_daved_core::EncodedEventKind kind = duroro_daved_core::EncodedEventKind::mouseMoved;
    duroro_daved_core::ScreenPoint location;
    std::optional<TabletPointValues> tablet;
    bool operator==(const PointerEvent&) const = default;
};

struct ProximityEvent {
    // tabletProximity, or mouseMoved where the encoder gives proximity as a mouse subtype.
    duroro_daved_core::EncodedEventKind kind = duroro_daved_core::EncodedEventKind::tabletProximity;
    duroro_daved_core::ScreenPoint location;
    bool entering = false;
    bool eraser = false;
    bool operator==(const ProximityEvent&) const = default;
};

// A key going down or up; a typing stroke's key carries its text (1 to 20 UTF-16 units
// of whole scalars), typed when the key goes down.
struct KeyEvent {
    std::uint16_t code = 0;
    bool down = false;
    std::optional<std::vector<char32_t>> text;
    bool operator==(const KeyEvent&) const = default;
};

// A modifier key going down or up (its bit in the event's flags).
struct ModifierEvent {
    duroro_daved_core::ModifierKey key = duroro_daved_core::ModifierKey::shift;
    bool down = false;
    bool operator==(const ModifierEvent&) const = default;
};

struct ScrollEvent {
    duroro_daved_core::ScreenPoint location;
    duroro_daved_core::ScrollWheelDelta wheel;
    bool operator==(const ScrollEvent&) const = default;
};

using PostedEvent = std::variant<PointerEvent, ProximityEvent, KeyEvent, ModifierEvent, ScrollEvent>;

inline constexpr std::array<std::string_view, 5> postedEventNames{"pointer", "proximity", "key", "modifier",
                                                                  "scroll"};
static_assert(postedEventNames.size() == std::variant_size_v<PostedEvent>);

// The encoder's event kind of a posted event (the kind a refusal names).
duroro_daved_core::EncodedEventKind kindOf(const PostedEvent& event);

// e.g. "pointer(leftMouseDown, 10.0, 20.0, tablet)", "key(down, 6)", "key(down, text of 3)",
// "modifier(command, up)", "proximity(enter, eraser)", "scroll(5, -3)". Typed text is
// given by its length only.
std::string describe(const PostedEvent& event);

// The typed event of the encoder's field-number view. Fails with eventCreationFailed(kind)
// where no event can be made: a key code missing or outside 0 ... 65535, typed text of 0 or
// more than 20 units or not whole scalars, a modifier key code that names no modifier or
// a modifier change without flags, a proximity event without its enter field, a scroll
// event without a wheel.
std::expected<PostedEvent, duroro_daved_core::SinkError> postedEvent(
    const duroro_daved_core::EncodedEvent& event);

// Makes the typed events the encoder's events stand for, without the field view: the same
// kinds, locations and values for the same mode and proximity style.
struct PostedEventMaker {
    duroro_daved_core::ProbeEventEncoder encoder;

    // None where the encoder gives none (proximity in plain-mouse mode).
    std::optional<PostedEvent> make(const duroro_daved_core::ProbeEvent& event) const;
    // The pointer event of a hover, down, drag or up (what make gives for them).
    PointerEvent pointer(const duroro_daved_core::ProbeEvent& event) const;
    PostedEvent make(const duroro_daved_core::SyntheticInput& input) const;
    // The key down then the key up.
    std::expected<std::array<PostedEvent, 2>, duroro_daved_core::SinkError> make(
        const duroro_daved_core::TypingStroke& stroke) const;
    PostedEvent make(const duroro_daved_core::ScrollWheelInput& input) const;
};

}  // namespace duroro_daved_cg
