/*
 * Checks how encoded events become XTest actions: pointer moves, buttons, keys and typed
 * characters. Small helpers build each event through the real ProbeEventEncoder, and some cases
 * then edit the result to spoil one part of it. One table pairs events with the exact list of
 * actions, where order counts: the pointer has to move before its button changes, or the click
 * would land at the old place. Another holds events that must be refused.
 */
#include "DuroroDavedCG/XTestTranslator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DuroroDavedCore/ProbeEventEncoder.h"

namespace duroro_daved_cg {
namespace x_test_translator_tests {
namespace {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::ModifierKey;
using duroro_daved_core::PenPointer;
using duroro_daved_core::PenSample;
using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::ProbeOutputMode;
using duroro_daved_core::ProximityStyle;
using duroro_daved_core::ScrollWheelInput;
using duroro_daved_core::SinkError;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TypingStroke;
using platform::input::XTestAction;

// The fractions lie on either side of one half to show rounding: 100.4, 200.6 becomes pixel 100,
// 201.
PenSample sample(double x = 100.4, double y = 200.6) {
    return PenSample{{x, y}, {1, 1}, 0.9, {0.2, 0.3}, 45};
}

// The action and mode must be a pair that encode() gives an event for, since the result is
// dereferenced straight away. The pointer is the eraser throughout, and pressing it still means
// button 1.
EncodedEvent pen(ProbeAction action, ProbeOutputMode mode = ProbeOutputMode::tablet,
                 ProximityStyle style = ProximityStyle::tabletProximityEvent, PenSample s = sample()) {
    ProbeEventEncoder encoder;
    encoder.mode = mode;
    encoder.proximityStyle = style;
    return *encoder.encode(ProbeEvent{action, s, PenPointer::eraser});
}

EncodedEvent input(const SyntheticInput& value) {
    return ProbeEventEncoder{}.encodeInput(value);
}
// Index 0 is the key down and index 1 the key up of the same stroke.
EncodedEvent strokeEvent(const TypingStroke& stroke, std::size_t index) {
    return ProbeEventEncoder{}.encodeStroke(stroke)[index];
}
EncodedEvent scroll(std::int32_t vertical, std::int32_t horizontal) {
    return ProbeEventEncoder{}.encodeScroll(ScrollWheelInput{{5, 5}, vertical, horizontal, {}, {}});
}

XTestAction press(std::uint8_t button) {
    return XTestAction::button(button, true);
}
XTestAction release(std::uint8_t button) {
    return XTestAction::button(button, false);
}

// Changes its own copy and leaves x finite, so a single bad coordinate has to be enough to make
// the place unusable.
EncodedEvent nowhere(EncodedEvent event) {
    event.location.y = std::numeric_limits<double>::infinity();
    return event;
}

// Without a usable place, a release still goes out but with no move, because dropping it would
// leave the button held; leaving needs no place at all. Entering or pressing there is refused
// instead, as the next test shows.
TEST(XTestTranslator, TranslatesEachKindOfEvent) {
    const XTestAction at = XTestAction::moveTo(100, 201);
    struct Case {
        const char* name;
        EncodedEvent event;
        std::vector<XTestAction> expected;
        CommandKey command = CommandKey::control;
    };
    // Buttons 4, 5, 6 and 7 are wheel up, down, left and right, with a press and a release for
    // each notch. At 40 pixels a notch, 80 and -40 give two up and one right, while 3 gives
    // nothing. 'a' and 0xE9 are their own keysyms; the characters beyond Latin-1 get 0x1000000
    // plus the code point, so 0x394 becomes 0x1000394 and the pair 0xD83D, 0xDE00 becomes
    // 0x101F600.
    const Case cases[] = {
        {"entering moves", pen(ProbeAction::proximityEnter), {at}},
        {"entering as a mouse subtype moves",
         pen(ProbeAction::proximityEnter, ProbeOutputMode::tablet, ProximityStyle::mouseSubtype),
         {at}},
        {"leaving does nothing", pen(ProbeAction::proximityExit), {}},
        {"hover", pen(ProbeAction::hover), {at}},
        {"down", pen(ProbeAction::down), {at, press(1)}},
        {"drag", pen(ProbeAction::drag), {at}},
        {"up", pen(ProbeAction::up), {at, release(1)}},
        {"plain mouse down", pen(ProbeAction::down, ProbeOutputMode::plainMouse), {at, press(1)}},
        {"secondary down", input(SyntheticInput::secondaryButton(true, sample())), {at, press(3)}},
        {"secondary up", input(SyntheticInput::secondaryButton(false, sample())), {at, release(3)}},
        {"far away is clamped to the X range",
         pen(ProbeAction::hover, ProbeOutputMode::tablet, ProximityStyle::tabletProximityEvent,
             sample(1e6, -1e6)),
         {XTestAction::moveTo(32767, -32768)}},
        {"key down", input(SyntheticInput::key(6, true, 0x100008)), {XTestAction::key('z', true)}},
        {"escape up", input(SyntheticInput::key(53, false, 0)), {XTestAction::key(0xFF1B, false)}},
        {"command as Control_R",
         input(SyntheticInput::modifier(ModifierKey::command, true, 0x100008)),
         {XTestAction::key(0xFFE4, true)}},
        {"command as Super_L",
         input(SyntheticInput::modifier(ModifierKey::command, false, 0)),
         {XTestAction::key(0xFFEB, false)},
         CommandKey::super},
        {"option",
         input(SyntheticInput::modifier(ModifierKey::option, true, 0x80020)),
         {XTestAction::key(0xFFE9, true)}},
        {"function has no key", input(SyntheticInput::modifier(ModifierKey::function, false, 0)), {}},
        {"typed text by keysym",
         strokeEvent(TypingStroke::text({'a', 0xE9, 0x394, 0xD83D, 0xDE00}), 0),
         {XTestAction::type('a'), XTestAction::type(0xE9), XTestAction::type(0x1000394),
          XTestAction::type(0x101F600)}},
        {"typed text has nothing left on key up", strokeEvent(TypingStroke::text({0xE9}), 1), {}},
        {"return", strokeEvent(TypingStroke::returnKey(), 0), {XTestAction::key(0xFF0D, true)}},
        {"scroll up two notches and right one",
         scroll(80, -40),
         {press(4), release(4), press(4), release(4), press(7), release(7)}},
        {"scroll down and left", scroll(-40, 40), {press(5), release(5), press(6), release(6)}},
        {"scroll below a notch", scroll(3, 3), {}},
        {"releasing a key with no keysym has nothing to do", input(SyntheticInput::key(10, false, 0)), {}},
        {"leaving without a place", nowhere(pen(ProbeAction::proximityExit)), {}},
        {"up without a place still lets go", nowhere(pen(ProbeAction::up)), {release(1)}},
        {"secondary up without a place still lets go",
         nowhere(input(SyntheticInput::secondaryButton(false, sample()))),
         {release(3)}},
    };
    for (const Case& c : cases) {
        std::expected<XTestTranslation, SinkError> translated =
            XTestTranslator{c.command}.translate(c.event, {});
        ASSERT_TRUE(translated.has_value()) << c.name << ": " << translated.error().describe();
        EXPECT_EQ(translated->actions, c.expected) << c.name;
    }
}

TEST(XTestTranslator, RefusesEventsItCannotMake) {
    // Takes the event by value, so the cases that start from textDown do not spoil it for one
    // another.
    auto edited = [](EncodedEvent event, void (*edit)(EncodedEvent&)) {
        edit(event);
        return event;
    };
    const EncodedEvent textDown = strokeEvent(TypingStroke::text({'a'}), 0);
    struct Case {
        const char* name;
        EncodedEvent event;
    };
    // 0x1B is refused as typed text only; the Escape key itself translates in the table above. The
    // lone surrogate is followed by a good 'a', yet the whole event fails rather than typing the
    // part that can be read.
    const Case cases[] = {
        {"a control character", edited(textDown, [](EncodedEvent& e) { *e.unicode = {0x1B}; })},
        {"a lone low surrogate", edited(textDown,
                                        [](EncodedEvent& e) {
                                            *e.unicode = {0xDE00, 'a'};
                                        })},
        {"21 units", edited(textDown, [](EncodedEvent& e) { e.unicode->assign(21, 'a'); })},
        {"a key code with no key", edited(input(SyntheticInput::key(0, true, 0)),
                                          [](EncodedEvent& e) {
                                              // The key code is the first field of a key event, so
                                              // this edit depends on the encoder's field order.
                                              e.fields.front().value =
                                                  duroro_daved_core::FieldValue::integer(108);
                                          })},
        {"a pen at NaN",
         edited(pen(ProbeAction::down),
                [](EncodedEvent& e) { e.location.x = std::numeric_limits<double>::quiet_NaN(); })},
        {"entering at infinity", nowhere(pen(ProbeAction::proximityEnter))},
        {"a scroll without a wheel", edited(scroll(1, 1), [](EncodedEvent& e) { e.wheel.reset(); })},
    };
    for (const Case& c : cases) {
        std::expected<XTestTranslation, SinkError> translated = XTestTranslator{}.translate(c.event, {});
        ASSERT_FALSE(translated.has_value()) << c.name;
        // The error names the kind of the event that was passed in, so text reports a key down and
        // a missing wheel reports a scroll.
        EXPECT_EQ(translated.error(), SinkError::eventCreationFailed(c.event.kind)) << c.name;
    }
}

TEST(XTestTranslator, AHugeScrollIsCutToTheNotchCap) {
    // The smallest 32-bit value has no positive counterpart in 32 bits, and at 3 units a pixel its
    // product does not fit either, so it tests the cut at its hardest.
    std::expected<XTestTranslation, SinkError> translated =
        XTestTranslator{}.translate(scroll(std::numeric_limits<std::int32_t>::min(), 0), {});
    ASSERT_TRUE(translated.has_value());
    // Twice the cap, because each notch is a press and a release; the negative vertical delta
    // makes them button 5, wheel down.
    EXPECT_EQ(translated->actions.size(), 2U * maxNotchesPerEvent);
    EXPECT_EQ(translated->actions.front(), press(5));
}

}  // namespace
}  // namespace x_test_translator_tests
}  // namespace duroro_daved_cg
