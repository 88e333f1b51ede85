#pragma once

#include <expected>
#include <vector>

#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCG/PostedEvent.h"
#include "DuroroDavedCG/WheelSteps.h"
#include "DuroroDavedCore/EncodedEvent.h"
#include "DuroroDavedCore/TabletEventSink.h"
#include "Platform/Input/XTestBackend.h"

namespace duroro_daved_cg {

struct XTestTranslation {
    std::vector<platform::input::XTestAction> actions;
    WheelRemainder remainder;
    bool operator==(const XTestTranslation&) const = default;
};

// Turns one event into XTest actions. Pure.
//
// Locations are X root pixels, one per point. Every pointer event moves the pointer to
// its location; the left and right buttons are core buttons 1 and 3. Entering proximity
// moves the pointer, leaving it does nothing. Keys and modifiers press the key that
// carries their keysym; typed text is typed symbol by symbol when the key goes down.
// Scroll deltas become clicks of buttons 4/5 (up/down) and 6/7 (left/right).
//
// XTest carries no pressure, tilt, rotation, tool, proximity identity, user-data tag,
// click state, key-event flags, scroll phases or momentum.
//
// Fails and keeps releases whole as EvdevTranslator does, except that any
// character with a keysym can be typed; control characters other than line feed,
// carriage return and tab cannot.
struct XTestTranslator {
    CommandKey command = CommandKey::control;

    std::expected<XTestTranslation, duroro_daved_core::SinkError> translate(const PostedEvent& event,
                                                                            WheelRemainder carried) const;
    // The same for the encoder's field-number view of the event.
    std::expected<XTestTranslation, duroro_daved_core::SinkError> translate(
        const duroro_daved_core::EncodedEvent& event, WheelRemainder carried) const;
};

}  // namespace duroro_daved_cg
