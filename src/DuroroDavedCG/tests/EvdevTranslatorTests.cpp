/*
 * Checks how encoded pen, mouse, key, text and scroll events become frames of Linux input events
 * for three virtual devices. Input is made with the real ProbeEventEncoder, then translated, and
 * the frames are compared event by event, so the order inside a frame matters as well. Further
 * tests cover clamping, refused events, the releases owed after a partly written sequence, and
 * wheel movement carried between events. The translator returns the wheel remainder to its caller,
 * who has to pass it into the next call.
 */
#include "DuroroDavedCG/EvdevTranslator.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <cmath>
#include <functional>
#include <limits>

#include "DuroroDavedCore/ProbeEventEncoder.h"

namespace duroro_daved_cg {
namespace evdev_translator_tests {
namespace {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::EncodedEventKind;
using duroro_daved_core::ModifierKey;
using duroro_daved_core::PenPointer;
using duroro_daved_core::PenSample;
using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::ProbeField;
using duroro_daved_core::ProbeOutputMode;
using duroro_daved_core::ProximityStyle;
using duroro_daved_core::ScrollWheelInput;
using duroro_daved_core::SinkError;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TypingStroke;
using platform::input::EvdevEvent;
using platform::input::UinputDevice;

// A second display to the left: the area starts at x = -1280.
const tablet_mapping::MapRect area{-1280, 0, 3200, 1080};

// The other values show up in the pen frame too: 0.5 becomes an ABS_PRESSURE of 2048, and the
// final -30 becomes an ABS_Z of 3300, which is -30 + 360 = 330, times ten.
PenSample sample(double x = 100.4, double y = 200.6) {
    return PenSample{{x, y}, {16384, 8192}, 0.5, {0.5, -1}, -30};
}

// A new encoder for each call means no state passes from one case to the next. The result is
// dereferenced unchecked, so use this only with combinations that the encoder accepts.
EncodedEvent pen(ProbeAction action, ProbeOutputMode mode = ProbeOutputMode::tablet,
                 PenPointer pointer = PenPointer::pen,
                 ProximityStyle style = ProximityStyle::tabletProximityEvent) {
    ProbeEventEncoder encoder;
    encoder.mode = mode;
    encoder.proximityStyle = style;
    return *encoder.encode(ProbeEvent{action, sample(), pointer});
}

EncodedEvent input(const SyntheticInput& value) {
    return ProbeEventEncoder{}.encodeInput(value);
}

// One stroke encodes to a pair of events: index 0 is the key down and index 1 the key up.
EncodedEvent strokeEvent(const TypingStroke& stroke, std::size_t index) {
    return ProbeEventEncoder{}.encodeStroke(stroke)[index];
}

// Vertical comes first, then horizontal. The cases below rely on this order.
EncodedEvent scroll(std::int32_t vertical, std::int32_t horizontal) {
    return ProbeEventEncoder{}.encodeScroll(ScrollWheelInput{{5, 5}, vertical, horizontal, {}, {}});
}

EvdevEvent abs(std::uint16_t code, std::int32_t value) {
    return EvdevEvent{EV_ABS, code, value};
}
EvdevEvent key(std::uint16_t code, std::int32_t value) {
    return EvdevEvent{EV_KEY, code, value};
}
EvdevEvent rel(std::uint16_t code, std::int32_t value) {
    return EvdevEvent{EV_REL, code, value};
}
// Closes each frame. Evdev readers treat the events up to SYN_REPORT as one simultaneous change.
const EvdevEvent syn{EV_SYN, SYN_REPORT, 0};

// The sample at (100.4, 200.6) in the area: pixel (1380, 201); tilt (0.5, -1) is 30 and -60 degrees.
const std::vector<EvdevEvent> penAxes{abs(ABS_X, 1380),    abs(ABS_Y, 201),      abs(ABS_PRESSURE, 2048),
                                      abs(ABS_TILT_X, 30), abs(ABS_TILT_Y, -60), abs(ABS_Z, 3300),
                                      key(BTN_STYLUS, 0),  key(BTN_STYLUS2, 0)};

// Takes events by value, so the shared penAxes list is copied and never altered. The extra events
// go after the axes and syn goes last, which is the order the translator has to produce.
std::vector<EvdevEvent> with(std::vector<EvdevEvent> events, std::initializer_list<EvdevEvent> more) {
    events.insert(events.end(), more);
    events.push_back(syn);
    return events;
}

// An empty list gives a frame of axes alone, as for hover and drag, where no button changes.
EvdevFrame penFrame(std::initializer_list<EvdevEvent> more) {
    return {UinputDevice::pen, with(penAxes, more)};
}
EvdevFrame frame(UinputDevice device, std::initializer_list<EvdevEvent> events) {
    return {device, with({}, events)};
}

// One NaN coordinate is enough to make a location unusable, so y keeps its value.
EncodedEvent nowhere(EncodedEvent event) {
    event.location.x = std::numeric_limits<double>::quiet_NaN();
    return event;
}

// Releases are more lenient than presses. An up or exit event with no usable position still
// produces its button releases and leaves the position out, because otherwise a button or tool
// would stay pressed. An exit releases both the pen and the eraser tool, whichever one had
// entered.
TEST(EvdevTranslator, TranslatesEachKindOfEvent) {
    // Pressure is 0 here although the sample carries 0.5, so entering proximity does not count as
    // contact. Both proximity styles have to give this same frame.
    const EvdevFrame enterPen = frame(
        UinputDevice::pen, {abs(ABS_X, 1380), abs(ABS_Y, 201), abs(ABS_PRESSURE, 0), key(BTN_TOOL_PEN, 1)});
    // Typed text is turned into complete keystrokes on the key-down event. For "A1" Shift goes
    // down, A is pressed and released, Shift comes up, and only then is 1 typed, so the digit is
    // not shifted. The key-up event therefore has nothing left to send.
    const EvdevFrame shift = frame(UinputDevice::keyboard, {key(KEY_LEFTSHIFT, 1)});
    const EvdevFrame unshift = frame(UinputDevice::keyboard, {key(KEY_LEFTSHIFT, 0)});
    struct Case {
        const char* name;
        EncodedEvent event;
        // An empty list means success with nothing to write, which differs from an error. It
        // applies to the function modifier, to a scroll of nothing and to the release of a key
        // that has no Linux counterpart.
        std::vector<EvdevFrame> expected;
        // Defaults to control, so only the Super case has to name a setting.
        CommandKey command = CommandKey::control;
    };
    // In the scroll cases one unit is worth 3 high-resolution steps, and 120 steps make a notch,
    // so a notch is 40 units. Vertical -80 gives -240 steps and -2 notches. The horizontal sign is
    // flipped: 40 gives -120 steps and -1 notch, and -3 gives 9. Below a full notch only the
    // high-resolution event is sent, as with 5 units giving 15.
    const Case cases[] = {
        {"pen enters", pen(ProbeAction::proximityEnter), {enterPen}},
        {"pen enters as a mouse subtype",
         pen(ProbeAction::proximityEnter, ProbeOutputMode::tablet, PenPointer::pen,
             ProximityStyle::mouseSubtype),
         {enterPen}},
        {"eraser enters",
         pen(ProbeAction::proximityEnter, ProbeOutputMode::tablet, PenPointer::eraser),
         {frame(UinputDevice::pen,
                {abs(ABS_X, 1380), abs(ABS_Y, 201), abs(ABS_PRESSURE, 0), key(BTN_TOOL_RUBBER, 1)})}},
        {"hover", pen(ProbeAction::hover), {penFrame({})}},
        {"down touches", pen(ProbeAction::down), {penFrame({key(BTN_TOUCH, 1)})}},
        {"drag", pen(ProbeAction::drag), {penFrame({})}},
        {"up lifts", pen(ProbeAction::up), {penFrame({key(BTN_TOUCH, 0)})}},
        {"exit lets go of every tool and button",
         pen(ProbeAction::proximityExit),
         {frame(UinputDevice::pen, {abs(ABS_PRESSURE, 0), key(BTN_TOUCH, 0), key(BTN_STYLUS, 0),
                                    key(BTN_STYLUS2, 0), key(BTN_TOOL_PEN, 0), key(BTN_TOOL_RUBBER, 0)})}},
        {"plain mouse move",
         pen(ProbeAction::hover, ProbeOutputMode::plainMouse),
         {frame(UinputDevice::mouse, {abs(ABS_X, 1380), abs(ABS_Y, 201)})}},
        {"plain mouse down",
         pen(ProbeAction::down, ProbeOutputMode::plainMouse),
         {frame(UinputDevice::mouse, {abs(ABS_X, 1380), abs(ABS_Y, 201), key(BTN_LEFT, 1)})}},
        {"plain mouse up",
         pen(ProbeAction::up, ProbeOutputMode::plainMouse),
         {frame(UinputDevice::mouse, {abs(ABS_X, 1380), abs(ABS_Y, 201), key(BTN_LEFT, 0)})}},
        {"secondary button down",
         input(SyntheticInput::secondaryButton(true, sample())),
         {frame(UinputDevice::mouse, {abs(ABS_X, 1380), abs(ABS_Y, 201), key(BTN_RIGHT, 1)})}},
        {"secondary button up",
         input(SyntheticInput::secondaryButton(false, sample())),
         {frame(UinputDevice::mouse, {abs(ABS_X, 1380), abs(ABS_Y, 201), key(BTN_RIGHT, 0)})}},
        {"key down",
         input(SyntheticInput::key(6, true, 0x100008)),
         {frame(UinputDevice::keyboard, {key(KEY_Z, 1)})}},
        {"key up",
         input(SyntheticInput::key(53, false, 0)),
         {frame(UinputDevice::keyboard, {key(KEY_ESC, 0)})}},
        {"command goes down as right Ctrl",
         input(SyntheticInput::modifier(ModifierKey::command, true, 0x100008)),
         {frame(UinputDevice::keyboard, {key(KEY_RIGHTCTRL, 1)})}},
        {"command goes down as Super",
         input(SyntheticInput::modifier(ModifierKey::command, true, 0x100008)),
         {frame(UinputDevice::keyboard, {key(KEY_LEFTMETA, 1)})},
         CommandKey::super},
        {"command comes up",
         input(SyntheticInput::modifier(ModifierKey::command, false, 0x20002)),
         {frame(UinputDevice::keyboard, {key(KEY_RIGHTCTRL, 0)})}},
        {"control goes down beside command",
         input(SyntheticInput::modifier(ModifierKey::control, true, 0x40001 | 0x100008)),
         {frame(UinputDevice::keyboard, {key(KEY_LEFTCTRL, 1)})}},
        {"function has no key", input(SyntheticInput::modifier(ModifierKey::function, true, 0x800000)), {}},
        {"typed capital goes down with Shift",
         strokeEvent(TypingStroke::text({'A', '1'}), 0),
         {shift, frame(UinputDevice::keyboard, {key(KEY_A, 1)}),
          frame(UinputDevice::keyboard, {key(KEY_A, 0)}), unshift,
          frame(UinputDevice::keyboard, {key(KEY_1, 1)}), frame(UinputDevice::keyboard, {key(KEY_1, 0)})}},
        {"typed text has nothing left on key up", strokeEvent(TypingStroke::text({'A'}), 1), {}},
        {"return down",
         strokeEvent(TypingStroke::returnKey(), 0),
         {frame(UinputDevice::keyboard, {key(KEY_ENTER, 1)})}},
        {"tab up", strokeEvent(TypingStroke::tab(), 1), {frame(UinputDevice::keyboard, {key(KEY_TAB, 0)})}},
        {"scroll below a notch",
         scroll(5, -3),
         {frame(UinputDevice::mouse, {rel(REL_WHEEL_HI_RES, 15), rel(REL_HWHEEL_HI_RES, 9)})}},
        {"scroll of whole notches",
         scroll(-80, 40),
         {frame(UinputDevice::mouse, {rel(REL_WHEEL, -2), rel(REL_WHEEL_HI_RES, -240), rel(REL_HWHEEL, -1),
                                      rel(REL_HWHEEL_HI_RES, -120)})}},
        {"scroll of nothing", scroll(0, 0), {}},
        {"releasing a key with no Linux key has nothing to do", input(SyntheticInput::key(10, false, 0)), {}},
        {"exit without a place still leaves",
         nowhere(pen(ProbeAction::proximityExit, ProbeOutputMode::tablet, PenPointer::pen,
                     ProximityStyle::mouseSubtype)),
         {frame(UinputDevice::pen, {abs(ABS_PRESSURE, 0), key(BTN_TOUCH, 0), key(BTN_STYLUS, 0),
                                    key(BTN_STYLUS2, 0), key(BTN_TOOL_PEN, 0), key(BTN_TOOL_RUBBER, 0)})}},
        {"up without a place still lifts",
         nowhere(pen(ProbeAction::up)),
         {frame(UinputDevice::pen, {key(BTN_TOUCH, 0)})}},
        {"plain up without a place still lets go",
         nowhere(pen(ProbeAction::up, ProbeOutputMode::plainMouse)),
         {frame(UinputDevice::mouse, {key(BTN_LEFT, 0)})}},
        {"secondary up without a place still lets go",
         nowhere(input(SyntheticInput::secondaryButton(false, sample()))),
         {frame(UinputDevice::mouse, {key(BTN_RIGHT, 0)})}},
    };
    for (const Case& c : cases) {
        // A new translator and an empty remainder for each case keep the scroll cases from
        // affecting one another.
        EvdevTranslator translator{area, c.command};
        std::expected<EvdevTranslation, SinkError> translated = translator.translate(c.event, {});
        ASSERT_TRUE(translated.has_value()) << c.name << ": " << translated.error().describe();
        EXPECT_EQ(translated->frames, c.expected) << c.name;
    }
}

TEST(EvdevTranslator, PositionsAreClampedIntoTheArea) {
    struct Case {
        double x;
        double y;
        std::int32_t expectedX;
        std::int32_t expectedY;
    };
    // -5000 + 1280 is -3720, which is clamped to 0. 1919.6 + 1280 is 3199.6, which would round to
    // 3200, one past the last column, so it is held at 3199. 1e300 does not fit in an int32, so
    // the clamp has to happen before the conversion, which would otherwise be undefined.
    const Case cases[] = {{-5000, -1, 0, 0}, {1919.6, 1079.4, 3199, 1079}, {1e300, 1e300, 3199, 1079}};
    for (const Case& c : cases) {
        ProbeEventEncoder encoder;
        EncodedEvent event =
            *encoder.encode(ProbeEvent{ProbeAction::hover, sample(c.x, c.y), PenPointer::pen});
        std::expected<EvdevTranslation, SinkError> translated = EvdevTranslator{area}.translate(event, {});
        ASSERT_TRUE(translated.has_value());
        // X and Y are the first two events of a pen frame, and the checks below depend on that.
        const std::vector<EvdevEvent>& events = translated->frames.at(0).events;
        EXPECT_EQ(events.at(0), abs(ABS_X, c.expectedX)) << c.x;
        EXPECT_EQ(events.at(1), abs(ABS_Y, c.expectedY)) << c.y;
    }
}

// Each case breaks one thing in an otherwise ordinary event and expects an error instead of a
// partial or guessed frame.
TEST(EvdevTranslator, RefusesEventsItCannotMake) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Works on a copy, so keyDown and textDown can serve as the base of several cases.
    auto edited = [](EncodedEvent event, const std::function<void(EncodedEvent&)>& edit) {
        edit(event);
        return event;
    };
    // Replaces only the value of the first field and keeps which field it is. The event must have
    // at least one field, since front() on an empty list is undefined.
    auto keyCode = [](duroro_daved_core::FieldValue value) {
        return [value](EncodedEvent& e) { e.fields.front().value = value; };
    };
    using duroro_daved_core::FieldValue;
    struct Case {
        const char* name;
        EncodedEvent event;
    };
    const EncodedEvent keyDown = input(SyntheticInput::key(0, true, 0));
    const EncodedEvent textDown = strokeEvent(TypingStroke::text({'a'}), 0);
    // 70000 and -1 test the range check: cut to 16 bits they would become 4464 and 65535. 65535
    // itself is in range but has no key, and pressing such a key is an error, while releasing one
    // is not. 0xD83D is the first half of a surrogate pair with no second half. 0xE9 is a valid
    // character that the US layout cannot type, and it is refused on key up as well, although a
    // key up sends nothing for text.
    const Case cases[] = {
        {"key code missing", edited(keyDown, [](EncodedEvent& e) { e.fields.clear(); })},
        {"key code as a double", edited(keyDown, keyCode(FieldValue::doubleValue(0)))},
        {"key code above 65535", edited(keyDown, keyCode(FieldValue::integer(70000)))},
        {"key code negative", edited(keyDown, keyCode(FieldValue::integer(-1)))},
        {"key without a Linux key", edited(keyDown, keyCode(FieldValue::integer(65535)))},
        {"modifier code on a key event", edited(keyDown, keyCode(FieldValue::integer(55)))},
        {"modifier change without flags",
         edited(input(SyntheticInput::modifier(ModifierKey::shift, true, 0x20002)),
                [](EncodedEvent& e) { e.flags.reset(); })},
        {"modifier change of a code that is no modifier",
         edited(input(SyntheticInput::modifier(ModifierKey::shift, true, 0x20002)),
                keyCode(FieldValue::integer(0)))},
        {"empty text", edited(textDown, [](EncodedEvent& e) { e.unicode->clear(); })},
        {"21 units of text", edited(textDown, [](EncodedEvent& e) { e.unicode->assign(21, 'a'); })},
        {"a lone surrogate", edited(textDown, [](EncodedEvent& e) { *e.unicode = {0xD83D}; })},
        {"a character off the US layout", edited(textDown, [](EncodedEvent& e) { *e.unicode = {0xE9}; })},
        {"text refused on key up too",
         edited(strokeEvent(TypingStroke::text({'a'}), 1), [](EncodedEvent& e) { *e.unicode = {0xE9}; })},
        {"scroll without a wheel", edited(scroll(1, 1), [](EncodedEvent& e) { e.wheel.reset(); })},
        {"pen at NaN", edited(pen(ProbeAction::drag), [nan](EncodedEvent& e) { e.location.x = nan; })},
        {"mouse at infinity", edited(pen(ProbeAction::down, ProbeOutputMode::plainMouse),
                                     [](EncodedEvent& e) { e.location.y = INFINITY; })},
        {"entering proximity at NaN", nowhere(pen(ProbeAction::proximityEnter))},
        {"secondary down at NaN", nowhere(input(SyntheticInput::secondaryButton(true, sample())))},
        {"proximity without its enter field",
         edited(pen(ProbeAction::proximityEnter), [](EncodedEvent& e) { e.fields.clear(); })},
    };
    for (const Case& c : cases) {
        std::expected<EvdevTranslation, SinkError> translated = EvdevTranslator{area}.translate(c.event, {});
        ASSERT_FALSE(translated.has_value()) << c.name;
        // The error names the kind of the event that was refused, so it is compared with the kind
        // of the edited event.
        EXPECT_EQ(translated.error(), SinkError::eventCreationFailed(c.event.kind)) << c.name;
    }
}

// releasesFor takes the frames that were written and returns the frames that release whatever is
// still down. A sequence cut off partway would otherwise leave keys held.
TEST(EvdevTranslator, ReleasesLetGoOfWhatFramesLeftPressed) {
    struct Case {
        const char* name;
        std::vector<EvdevFrame> written;
        std::vector<EvdevFrame> expected;
    };
    const EvdevFrame shiftDown = frame(UinputDevice::keyboard, {key(KEY_LEFTSHIFT, 1)});
    // The first case releases Shift before A, in the order they were pressed. Axis and wheel
    // movements leave nothing to release. Keys are tracked per device, so a KEY_A release on the
    // mouse does not cancel the one held on the keyboard, and each device gets one frame with all
    // of its releases.
    const Case cases[] = {
        {"a shifted letter cut off after its Shift",
         {shiftDown, frame(UinputDevice::keyboard, {key(KEY_A, 1)})},
         {frame(UinputDevice::keyboard, {key(KEY_LEFTSHIFT, 0), key(KEY_A, 0)})}},
        {"keys pressed and released already",
         {shiftDown, frame(UinputDevice::keyboard, {key(KEY_A, 1)}),
          frame(UinputDevice::keyboard, {key(KEY_A, 0)}),
          frame(UinputDevice::keyboard, {key(KEY_LEFTSHIFT, 0)})},
         {}},
        {"each device gets its own frame",
         {frame(UinputDevice::pen, {abs(ABS_X, 3), key(BTN_TOOL_PEN, 1), key(BTN_TOUCH, 1)}),
          frame(UinputDevice::mouse, {key(BTN_RIGHT, 1)})},
         {frame(UinputDevice::pen, {key(BTN_TOOL_PEN, 0), key(BTN_TOUCH, 0)}),
          frame(UinputDevice::mouse, {key(BTN_RIGHT, 0)})}},
        {"the same code on two devices is two keys",
         {frame(UinputDevice::keyboard, {key(KEY_A, 1)}), frame(UinputDevice::mouse, {key(KEY_A, 0)})},
         {frame(UinputDevice::keyboard, {key(KEY_A, 0)})}},
        {"nothing pressed", {frame(UinputDevice::mouse, {rel(REL_WHEEL, 1)})}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(releasesFor(c.written), c.expected) << c.name;
    }
}

TEST(EvdevTranslator, CarriesWheelMovementBelowANotchToTheNextEvent) {
    // 20 units are 60 high-resolution steps, or half a notch. The first event sends no notch and
    // carries 60. The second adds 60, reaches 120, sends one notch and carries nothing. Four
    // events therefore give 0, 1, 0, 1.
    EvdevTranslator translator{area};
    WheelRemainder carried;
    std::vector<std::int32_t> notches;
    for (int i = 0; i < 4; ++i) {
        std::expected<EvdevTranslation, SinkError> translated = translator.translate(scroll(20, 0), carried);
        ASSERT_TRUE(translated.has_value());
        // Without handing this back to the next call, each event would start from zero and slow
        // scrolling would never reach a notch.
        carried = translated->remainder;
        std::int32_t count = 0;
        for (const EvdevEvent& e : translated->frames.at(0).events) {
            // The conditional applies to the whole && expression, so other events add 0. A frame
            // with no REL_WHEEL event counts as zero notches.
            count += e.type == EV_REL && e.code == REL_WHEEL ? e.value : 0;
        }
        notches.push_back(count);
    }
    EXPECT_EQ(notches, (std::vector<std::int32_t>{0, 1, 0, 1}));
    // The fourth event completes a notch exactly, so nothing may be left over.
    EXPECT_EQ(carried, WheelRemainder{});
}

}  // namespace
}  // namespace evdev_translator_tests
}  // namespace duroro_daved_cg
