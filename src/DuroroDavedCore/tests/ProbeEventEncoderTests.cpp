/*
 * Checks how pen actions, keys, buttons, typing and scrolling turn into an event kind, a location
 * and an ordered list of field assignments. Expected lists are put together from a shared sample
 * by small helpers and compared element by element, so the order of fields matters as much as
 * their values. The output mode and proximity style belong to the encoder and decide whether
 * tablet fields appear and what form proximity takes. The last test covers the event's field
 * lookups and the conversions between enums and their raw values.
 */
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "DuroroDavedCore/ProbeEventEncoder.h"

namespace duroro_daved_core {
namespace probe_event_encoder_tests {
namespace {

using F = ProbeField;

// Closes the field list of every event compared here, and also serves as the vendor unique ID in
// proximity events.
constexpr std::int64_t tag = 0x4D4F52564954;

// Keeps the integer and double forms apart, as the lookups do: a field stored as a double is not
// found as an integer.
FieldAssignment i(F field, std::int64_t value) {
    return {field, FieldValue::integer(value)};
}
FieldAssignment d(F field, double value) {
    return {field, FieldValue::doubleValue(value)};
}

// The values differ from one another, so swapped axes or fields show up. The rotation is negative
// on purpose: -30 has to come out as 330.
const PenSample sample{{100.5, 200.25}, {1234, 5678}, 0.75, {0.5, -0.25}, -30};

// The tablet fields in the order the encoder must emit them. Pressure appears twice, once as a
// mouse field and once as a tablet field, and both must agree. The default rotation is the
// sample's -30 + 360.
std::vector<FieldAssignment> pointBlock(double pressure, std::int64_t buttons, double rotation = 330) {
    return {i(F::mouseEventSubtype, 1),
            d(F::mouseEventPressure, pressure),
            i(F::tabletEventPointX, 1234),
            i(F::tabletEventPointY, 5678),
            i(F::tabletEventPointButtons, buttons),
            d(F::tabletEventPointPressure, pressure),
            d(F::tabletEventTiltX, 0.5),
            d(F::tabletEventTiltY, -0.25),
            d(F::tabletEventRotation, rotation),
            i(F::tabletEventDeviceID, 0x4D50)};
}

// Builds head, then tail, then the tag, which must come last. The head is taken by value, so
// callers can pass a shared list and reuse it unchanged.
std::vector<FieldAssignment> join(std::vector<FieldAssignment> head,
                                  const std::vector<FieldAssignment>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    head.push_back(i(F::eventSourceUserData, tag));
    return head;
}

// Runs the four actions that carry a tablet point. All use the eraser, which must leave no trace
// here, because the pointer type belongs to proximity events.
TEST(ProbeEventEncoderTest, PenActionsInTabletMode) {
    const ProbeEventEncoder encoder;
    struct Case {
        ProbeAction action;
        EncodedEventKind kind;
        std::vector<FieldAssignment> fields;
    };
    // The buttons value is 1 only while the tip is in contact, so both hover and up carry 0. A
    // drag has a button number but no click state. The sample's pressure of 0.75 passes through
    // even for hover and up: the encoder does not zero it, and a caller who wants 0 must put 0 in
    // the sample.
    const Case cases[] = {
        {ProbeAction::hover, EncodedEventKind::mouseMoved, join({}, pointBlock(0.75, 0))},
        {ProbeAction::down, EncodedEventKind::leftMouseDown,
         join({i(F::mouseEventButtonNumber, 0), i(F::mouseEventClickState, 1)}, pointBlock(0.75, 1))},
        {ProbeAction::drag, EncodedEventKind::leftMouseDragged,
         join({i(F::mouseEventButtonNumber, 0)}, pointBlock(0.75, 1))},
        {ProbeAction::up, EncodedEventKind::leftMouseUp,
         join({i(F::mouseEventButtonNumber, 0), i(F::mouseEventClickState, 1)}, pointBlock(0.75, 0))},
    };
    for (const Case& c : cases) {
        auto event = encoder.encode({c.action, sample, PenPointer::eraser});
        // Encoding can yield no event at all, so this must hold before the dereferences below.
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(event->kind, c.kind);
        EXPECT_EQ(event->location, sample.location);
        EXPECT_EQ(event->fields, c.fields) << rawValue(c.action);
        // Absent flags are not the same as flags of 0, which key events carry explicitly.
        EXPECT_EQ(event->flags, std::nullopt);
        EXPECT_EQ(event->wheel, std::nullopt);
    }
}

// The same proximity data travels in two forms: as its own event kind, or as a mouse move marked
// by a subtype.
TEST(ProbeEventEncoderTest, ProximityEventsByStyle) {
    // These nine assignments are common to both styles and to both directions; only the pointer
    // type and the enter flag that follow them vary.
    const std::vector<FieldAssignment> identity{
        i(F::tabletProximityEventVendorID, 0),
        i(F::tabletProximityEventTabletID, 0),
        i(F::tabletProximityEventPointerID, 1),
        i(F::tabletProximityEventDeviceID, 0x4D50),
        i(F::tabletProximityEventSystemTabletID, 1),
        i(F::tabletProximityEventVendorPointerType, 0),
        i(F::tabletProximityEventVendorPointerSerialNumber, 1),
        i(F::tabletProximityEventVendorUniqueID, tag),
        i(F::tabletProximityEventCapabilityMask, 0x25C7),
    };
    ProbeEventEncoder encoder;
    auto enterPen = encoder.encode({ProbeAction::proximityEnter, sample, PenPointer::pen});
    ASSERT_TRUE(enterPen.has_value());
    EXPECT_EQ(enterPen->kind, EncodedEventKind::tabletProximity);
    EXPECT_EQ(enterPen->fields, join(identity, {i(F::tabletProximityEventPointerType, 1),
                                                i(F::tabletProximityEventEnterProximity, 1)}));

    // The style is read at each call, so changing it on a live encoder affects the next event.
    encoder.proximityStyle = ProximityStyle::mouseSubtype;
    auto exitEraser = encoder.encode({ProbeAction::proximityExit, sample, PenPointer::eraser});
    ASSERT_TRUE(exitEraser.has_value());
    EXPECT_EQ(exitEraser->kind, EncodedEventKind::mouseMoved);
    EXPECT_EQ(exitEraser->location, sample.location);
    // The subtype has to lead the list, so it is placed before the identity and not appended by
    // join.
    std::vector<FieldAssignment> subtypeFirst{i(F::mouseEventSubtype, 2)};
    subtypeFirst.insert(subtypeFirst.end(), identity.begin(), identity.end());
    // Thirteen assignments: the subtype, the identity, pointer type, enter flag and tag.
    EXPECT_EQ(exitEraser->fields, join(subtypeFirst, {i(F::tabletProximityEventPointerType, 3),
                                                      i(F::tabletProximityEventEnterProximity, 0)}));
    // 1 subtype + 9 identity + 2 varying fields + 1 tag = 13; the separate event kind above needs
    // no subtype and has 12.
    EXPECT_EQ(exitEraser->fields.size(), 13u);
}

// In plain-mouse mode an event keeps its button fields and tag but loses the tablet data, and
// proximity has nothing left to send.
TEST(ProbeEventEncoderTest, PlainMouseDropsTheBlockAndProximity) {
    const ProbeEventEncoder encoder{TabletIdentity::standard(), ProbeOutputMode::plainMouse,
                                    ProximityStyle::tabletProximityEvent};
    // The result is empty even though the style asks for tablet proximity events, so the mode
    // overrides the style.
    EXPECT_EQ(encoder.encode({ProbeAction::proximityExit, sample, PenPointer::pen}), std::nullopt);
    EXPECT_EQ(encoder.encode({ProbeAction::proximityEnter, sample, PenPointer::pen}), std::nullopt);
    auto up = encoder.encode({ProbeAction::up, sample, PenPointer::pen});
    ASSERT_TRUE(up.has_value());
    EXPECT_EQ(up->fields, join({i(F::mouseEventButtonNumber, 0), i(F::mouseEventClickState, 1)}, {}));
    // A hover has no button fields, which leaves the tag alone.
    EXPECT_EQ(encoder.encode({ProbeAction::hover, sample, PenPointer::pen})->fields, join({}, {}));
    // The secondary button carries no tablet fields either.
    for (const bool down : {true, false}) {
        const EncodedEvent right = encoder.encodeInput(SyntheticInput::secondaryButton(down, sample));
        EXPECT_EQ(right.kind, down ? EncodedEventKind::rightMouseDown : EncodedEventKind::rightMouseUp);
        EXPECT_EQ(right.location, sample.location);
        EXPECT_EQ(right.fields, join({i(F::mouseEventButtonNumber, 1), i(F::mouseEventClickState, 1)}, {}));
    }
}

TEST(ProbeEventEncoderTest, RotationIsNormalized) {
    const ProbeEventEncoder encoder;
    PenSample turned = sample;
    // Infinity has no remainder modulo 360, so it must fall back to 0 and not put NaN in the
    // field.
    turned.rotationDegrees = std::numeric_limits<double>::infinity();
    auto event = encoder.encode({ProbeAction::hover, turned, PenPointer::pen});
    EXPECT_EQ(event->doubleValue(F::tabletEventRotation), 0.0);
    // 725 - 2 * 360 = 5.
    turned.rotationDegrees = 725;
    EXPECT_EQ(
        encoder.encode({ProbeAction::hover, turned, PenPointer::pen})->doubleValue(F::tabletEventRotation),
        5.0);
}

// Covers input that does not come from the pen tip. Flags given with a key or modifier must reach
// the event unchanged, including an explicit 0.
TEST(ProbeEventEncoderTest, SyntheticInputs) {
    const ProbeEventEncoder encoder;
    struct Case {
        SyntheticInput input;
        EncodedEventKind kind;
        ScreenPoint location;
        std::vector<FieldAssignment> fields;
        std::optional<std::uint64_t> flags;
    };
    // Modifiers give the same flagsChanged kind when pressed and when released, so only the flags
    // tell the two apart; the key codes are 58 for option and 63 for function. Key events have no
    // position and keep the default location. The secondary button sets 2 while down, the second
    // bit, and always sends pressure 0, although the sample holds 0.75.
    const Case cases[] = {
        {SyntheticInput::key(6, true, 0x100008),
         EncodedEventKind::keyDown,
         {},
         join({i(F::keyboardEventKeycode, 6)}, {}),
         0x100008},
        {SyntheticInput::key(6, false, 0),
         EncodedEventKind::keyUp,
         {},
         join({i(F::keyboardEventKeycode, 6)}, {}),
         0},
        {SyntheticInput::modifier(ModifierKey::option, true, 0x80020),
         EncodedEventKind::flagsChanged,
         {},
         join({i(F::keyboardEventKeycode, 58)}, {}),
         0x80020},
        {SyntheticInput::modifier(ModifierKey::function, false, 0),
         EncodedEventKind::flagsChanged,
         {},
         join({i(F::keyboardEventKeycode, 63)}, {}),
         0},
        {SyntheticInput::secondaryButton(true, sample), EncodedEventKind::rightMouseDown, sample.location,
         join({i(F::mouseEventButtonNumber, 1), i(F::mouseEventClickState, 1)}, pointBlock(0.0, 2)),
         std::nullopt},
        {SyntheticInput::secondaryButton(false, sample), EncodedEventKind::rightMouseUp, sample.location,
         join({i(F::mouseEventButtonNumber, 1), i(F::mouseEventClickState, 1)}, pointBlock(0.0, 0)),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const EncodedEvent event = encoder.encodeInput(c.input);
        EXPECT_EQ(event.kind, c.kind) << c.input.name();
        EXPECT_EQ(event.location, c.location);
        EXPECT_EQ(event.fields, c.fields) << c.input.name();
        EXPECT_EQ(event.flags, c.flags);
    }
}

// A typed stroke always becomes a pair, key down and then key up, and scrolling becomes a single
// event.
TEST(ProbeEventEncoderTest, StrokesAndScroll) {
    const ProbeEventEncoder encoder;
    struct Case {
        TypingStroke stroke;
        std::int64_t code;
        std::optional<std::vector<std::uint16_t>> unicode;
    };
    // Text goes out as UTF-16 units on the one key code 108, so 0xD83D and 0xDE00 form a surrogate
    // pair that must stay together and in order. Return and tab have key codes of their own and
    // carry no text.
    const Case cases[] = {
        {TypingStroke::text({0x00E9, 0xD83D, 0xDE00}), 108,
         std::vector<std::uint16_t>{0x00E9, 0xD83D, 0xDE00}},
        {TypingStroke::returnKey(), 36, std::nullopt},
        {TypingStroke::tab(), 48, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto events = encoder.encodeStroke(c.stroke);
        EXPECT_EQ(events[0].kind, EncodedEventKind::keyDown);
        EXPECT_EQ(events[1].kind, EncodedEventKind::keyUp);
        for (const EncodedEvent& event : events) {
            EXPECT_EQ(event.fields, join({i(F::keyboardEventKeycode, c.code)}, {}));
            // An explicit 0 and not an absent value, so a stroke states that no modifiers are
            // held.
            EXPECT_EQ(event.flags, 0u);
            EXPECT_EQ(event.unicode, c.unicode);
            EXPECT_EQ(event.location, ScreenPoint{});
        }
    }
    const EncodedEvent scroll =
        encoder.encodeScroll({{10, 20}, 5, -3, ScrollPhase::ended, MomentumPhase::continued});
    EXPECT_EQ(scroll.kind, EncodedEventKind::scrollWheel);
    EXPECT_EQ(scroll.location, (ScreenPoint{10, 20}));
    // The phases become numbers, 4 for ended and 2 for continued, while the deltas travel outside
    // the field list in wheel.
    EXPECT_EQ(scroll.fields,
              join({i(F::scrollWheelEventIsContinuous, 1), i(F::scrollWheelEventScrollPhase, 4),
                    i(F::scrollWheelEventMomentumPhase, 2)},
                   {}));
    EXPECT_EQ(scroll.wheel, (ScrollWheelDelta{5, -3}));
}

TEST(EncodedEventTest, FieldLookupsAndNames) {
    EncodedEvent event;
    // One field is stored three times. The integer lookup must pass over the double 4.0 and return
    // the first integer, 70000, not the later 3. As 70000 exceeds 65535, it would also show a
    // value cut to 16 bits.
    event.fields = {d(F::keyboardEventKeycode, 4.0), i(F::keyboardEventKeycode, 70000),
                    i(F::keyboardEventKeycode, 3)};
    EXPECT_EQ(event.integer(F::keyboardEventKeycode), 70000);
    EXPECT_EQ(event.doubleValue(F::keyboardEventKeycode), 4.0);
    EXPECT_EQ(event.integer(F::mouseEventPressure), std::nullopt);

    // A new field must raise this count. The loop then checks that each number leads back to its
    // own field, which fails when two fields share one.
    EXPECT_EQ(base::allCases<ProbeField>.size(), 28u);
    for (ProbeField field : base::allCases<ProbeField>) {
        EXPECT_EQ(base::fromRaw<ProbeField>(static_cast<std::int32_t>(field)), field);
    }
    EXPECT_EQ(base::fromRaw<ProbeField>(8), std::nullopt);
    EXPECT_EQ(name(F::tabletProximityEventVendorPointerSerialNumber),
              "tabletProximityEventVendorPointerSerialNumber");
    for (EncodedEventKind kind : base::allCases<EncodedEventKind>) {
        EXPECT_EQ(base::fromRaw<EncodedEventKind>(name(kind)), kind);
    }
    EXPECT_EQ(name(EncodedEventKind::leftMouseDragged), "leftMouseDragged");
    std::int32_t mask = 0;
    for (TabletCapability capability : base::allCases<TabletCapability>) {
        // Adding, unlike a bitwise or, reveals a repeated bit: 1 + 1 gives 2, while 1 | 1 stays 1.
        mask += static_cast<std::int32_t>(capability);
    }
    EXPECT_EQ(mask, tabletCapabilityAllMask);
    EXPECT_EQ(base::fromRaw<ProbeOutputMode>("plainMouse"), ProbeOutputMode::plainMouse);
    EXPECT_EQ(base::fromRaw<ProximityStyle>("mouseSubtype"), ProximityStyle::mouseSubtype);
    EXPECT_EQ(base::fromRaw<ProximityStyle>("other"), std::nullopt);
}

}  // namespace
}  // namespace probe_event_encoder_tests
}  // namespace duroro_daved_core
