#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/input.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "DuroroDavedCG/EvdevTranslator.h"
#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/LinuxEventSinks.h"
#include "Platform/Input/XTestBackend.h"
#include "Platform/Input/tests/X11TestWindow.h"

namespace duroro_daved_cg {
namespace {

using duroro_daved_core::EncodedEvent;
using duroro_daved_core::ModifierKey;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::SinkOutcome;
using duroro_daved_core::SinkResult;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TypingStroke;
using platform::input::EvdevEvent;

constexpr std::uint16_t macZ = 6, macA = 0;
const std::u16string typedText = u"a\u00E91z";

std::uint64_t commandFlags() {
    return duroro_daved_core::flagMask(ModifierKey::command);
}

TypingStroke typed(const std::u16string& text) {
    return TypingStroke::text(std::vector<std::uint16_t>(text.begin(), text.end()));
}

// Each test switches the server's layout and sets it back to US afterwards.
class KeyboardLayoutTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11_test::hasDisplay()) {
            GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
        }
        x11_test::keepServerAlive();
    }
    void TearDown() override {
        if (x11_test::hasDisplay()) {
            (void)std::system("setxkbmap us");
        }
    }
};

// The XTest sink, as the factory picks it where uinput cannot be opened; null if it does not.
std::unique_ptr<duroro_daved_core::TabletEventSink> xtestSink() {
    EventSinkOptions options;
    options.uinputPath = "/nonexistent/uinput";
    EventSinkChoice choice = makeEventSink(ProbeEventEncoder{}, options, [](std::string_view) {});
    return choice.backend == PostingBackend::xtest ? std::move(choice.sink) : nullptr;
}

// Through XTest, ⌘Z, ⌘A and typed "aé1z" arrive as those symbols on French and German layouts.
TEST_F(KeyboardLayoutTest, XTestKeysArriveAsTheirSymbols) {
    for (const char* layout : {"us", "fr", "de"}) {
        ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0);
        std::optional<x11_test::TestWindow> window = x11_test::TestWindow::open(100, 100, 600, 400);
        ASSERT_TRUE(window.has_value());
        std::unique_ptr<duroro_daved_core::TabletEventSink> xtest = xtestSink();
        ASSERT_NE(xtest, nullptr);
        auto& sink = *xtest;

        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::command, true, commandFlags())),
                  SinkResult::posted);
        for (std::uint16_t code : {macZ, macA}) {
            EXPECT_EQ(sink.postInput(SyntheticInput::key(code, true, commandFlags())), SinkResult::posted);
            EXPECT_EQ(sink.postInput(SyntheticInput::key(code, false, commandFlags())), SinkResult::posted);
        }
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::command, false, 0)),
                  SinkResult::posted);
        std::vector<x11_test::Delivered> chords = window->drain();
        EXPECT_TRUE(window->typed(chords) == U"za") << layout;
        for (const x11_test::Delivered& e : chords) {
            if (e.type == XCB_KEY_PRESS && window->typed({e}).size() == 1) {
                EXPECT_NE(e.state & XCB_MOD_MASK_CONTROL, 0) << layout << " key " << int(e.detail);
            }
        }

        ASSERT_EQ(sink.postStrokes(typed(typedText)), SinkResult::posted);
        std::u32string got = window->typed(window->drain());
        EXPECT_TRUE(got == U"a\u00E91z") << layout << ": " << std::string(got.begin(), got.end());
    }
}

std::vector<std::uint16_t> keysDown(const std::vector<EvdevFrame>& frames) {
    std::vector<std::uint16_t> keys;
    for (const EvdevFrame& f : frames) {
        for (const EvdevEvent& e : f.events) {
            if (e.type == EV_KEY && e.value == 1) {
                keys.push_back(e.code);
            }
        }
    }
    return keys;
}

// Through uinput, the same keys go to the evdev keys the live layout gives them.
TEST_F(KeyboardLayoutTest, UinputKeysGoWhereTheLayoutHasTheirSymbols) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection), 0);
    struct Case {
        const char* layout;
        std::uint16_t z;
        std::uint16_t a;
        std::vector<std::uint16_t> typed;  // keys pressed for "aé1z"; 0 stands for a spare key
    };
    const Case cases[] = {
        {"us", KEY_Z, KEY_A, {KEY_A, 0, KEY_1, KEY_Z}},
        {"fr", KEY_W, KEY_Q, {KEY_Q, KEY_2, KEY_LEFTSHIFT, KEY_1, KEY_W}},
        {"de", KEY_Y, KEY_A, {KEY_A, 0, KEY_1, KEY_Y}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system((std::string("setxkbmap ") + c.layout).c_str()), 0);
        XkbEvdevLayout layout(connection);
        layout.refresh();
        EvdevTranslator translator{{0, 0, 1920, 1080}, CommandKey::control, &layout};
        ProbeEventEncoder encoder;
        auto frames = [&](const EncodedEvent& event) {
            auto translated = translator.translate(event, {});
            EXPECT_TRUE(translated.has_value()) << c.layout;
            return translated ? translated->frames : std::vector<EvdevFrame>{};
        };
        EXPECT_EQ(keysDown(frames(encoder.encodeInput(SyntheticInput::key(macZ, true, commandFlags())))),
                  std::vector<std::uint16_t>{c.z})
            << c.layout;
        EXPECT_EQ(keysDown(frames(encoder.encodeInput(SyntheticInput::key(macA, true, commandFlags())))),
                  std::vector<std::uint16_t>{c.a})
            << c.layout;
        std::vector<std::uint16_t> typedKeys = keysDown(frames(encoder.encodeStroke(typed(typedText))[0]));
        ASSERT_EQ(typedKeys.size(), c.typed.size()) << c.layout;
        for (std::size_t i = 0; i < typedKeys.size(); ++i) {
            if (c.typed[i] == 0) {
                // A key the layout leaves free, bound to é for the time being.
                std::optional<x11_test::TestWindow> window = x11_test::TestWindow::open(0, 0, 10, 10);
                ASSERT_TRUE(window.has_value());
                EXPECT_EQ(window->keysymOf(static_cast<std::uint8_t>(typedKeys[i] + 8)), 0xE9U) << c.layout;
            } else {
                EXPECT_EQ(typedKeys[i], c.typed[i]) << c.layout << " key " << i;
            }
        }
    }
    xcb_disconnect(connection);
}

// Presses and lets go of Caps Lock through XTest, as the user would.
bool toggleCapsLock(platform::input::XTestBackend& xtest) {
    constexpr std::uint32_t capsLock = 0xFFE5;
    const platform::input::XTestAction toggle[] = {platform::input::XTestAction::key(capsLock, true),
                                                   platform::input::XTestAction::key(capsLock, false)};
    return xtest.perform(toggle).has_value();
}

// The uinput keys of one event, placed on the server's layout as it is now.
std::expected<EvdevTranslation, duroro_daved_core::SinkError> translateOnLiveLayout(
    const EncodedEvent& event) {
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    XkbEvdevLayout layout(connection);
    layout.refresh();
    EvdevTranslator translator{{0, 0, 1920, 1080}, CommandKey::control, &layout};
    auto translated = translator.translate(event, {});
    xcb_disconnect(connection);
    return translated;
}

// With Caps Lock on, typed text goes between two presses of Caps Lock, so it arrives as typed.
TEST_F(KeyboardLayoutTest, UinputTypingSwitchesCapsLockOffAroundTheText) {
    ASSERT_EQ(std::system("setxkbmap us"), 0);
    std::expected<platform::input::XTestBackend, platform::input::InputError> xtest =
        platform::input::XTestBackend::connect();
    ASSERT_TRUE(xtest.has_value());
    ASSERT_TRUE(toggleCapsLock(*xtest));

    auto translated = translateOnLiveLayout(ProbeEventEncoder{}.encodeStroke(typed(u"aB"))[0]);
    ASSERT_TRUE(toggleCapsLock(*xtest));

    ASSERT_TRUE(translated.has_value());
    EXPECT_EQ(keysDown(translated->frames),
              (std::vector<std::uint16_t>{KEY_CAPSLOCK, KEY_A, KEY_LEFTSHIFT, KEY_B, KEY_CAPSLOCK}));
}

// Caps Lock changes what a letter key types, not which chord it makes: ⌘Z under Caps Lock
// is Ctrl+Z on the Z key, never Ctrl+Shift+Z (redo), through either backend.
TEST_F(KeyboardLayoutTest, CapsLockAddsNoShiftToAChord) {
    ASSERT_EQ(std::system("setxkbmap us"), 0);
    std::expected<platform::input::XTestBackend, platform::input::InputError> xtest =
        platform::input::XTestBackend::connect();
    ASSERT_TRUE(xtest.has_value());
    std::optional<x11_test::TestWindow> window = x11_test::TestWindow::open(100, 100, 600, 400);
    ASSERT_TRUE(window.has_value());
    ASSERT_TRUE(toggleCapsLock(*xtest));

    auto uinputKeys = translateOnLiveLayout(
        ProbeEventEncoder{}.encodeInput(SyntheticInput::key(macZ, true, commandFlags())));

    std::unique_ptr<duroro_daved_core::TabletEventSink> xtestPosting = xtestSink();
    ASSERT_NE(xtestPosting, nullptr);
    window->drain();
    auto& sink = *xtestPosting;
    EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::command, true, commandFlags())),
              SinkResult::posted);
    EXPECT_EQ(sink.postInput(SyntheticInput::key(macZ, true, commandFlags())), SinkResult::posted);
    EXPECT_EQ(sink.postInput(SyntheticInput::key(macZ, false, commandFlags())), SinkResult::posted);
    EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::command, false, 0)), SinkResult::posted);
    std::vector<x11_test::Delivered> events = window->drain();
    ASSERT_TRUE(toggleCapsLock(*xtest));

    ASSERT_TRUE(uinputKeys.has_value());
    EXPECT_EQ(keysDown(uinputKeys->frames), std::vector<std::uint16_t>{KEY_Z});
    std::vector<std::uint8_t> pressed;
    for (const x11_test::Delivered& e : events) {
        if (e.type == XCB_KEY_PRESS) {
            pressed.push_back(e.detail);
            if (e.detail == KEY_Z + 8) {
                EXPECT_NE(e.state & XCB_MOD_MASK_CONTROL, 0);
                EXPECT_EQ(e.state & XCB_MOD_MASK_SHIFT, 0);
            }
        }
    }
    EXPECT_EQ(std::count(pressed.begin(), pressed.end(), KEY_Z + 8), 1);
    EXPECT_EQ(std::count(pressed.begin(), pressed.end(), KEY_LEFTSHIFT + 8), 0);
}

// A letter key under the iPad's Shift is that letter's key with Shift held, so it types the
// capital, on any layout (a key bound to the small letter would type it as "a").
TEST_F(KeyboardLayoutTest, XTestLetterKeyUnderShiftTypesTheCapital) {
    for (const char* layout : {"us", "fr"}) {
        ASSERT_EQ(std::system((std::string("setxkbmap ") + layout).c_str()), 0);
        std::optional<x11_test::TestWindow> window = x11_test::TestWindow::open(100, 100, 600, 400);
        ASSERT_TRUE(window.has_value());
        std::unique_ptr<duroro_daved_core::TabletEventSink> xtest = xtestSink();
        ASSERT_NE(xtest, nullptr);
        auto& sink = *xtest;
        const std::uint64_t shift = duroro_daved_core::flagMask(ModifierKey::shift);
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::shift, true, shift)),
                  SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::key(macA, true, shift)), SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::key(macA, false, shift)), SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::shift, false, 0)), SinkResult::posted);
        std::u32string got = window->typed(window->drain());
        EXPECT_TRUE(got == U"A") << layout << ": " << std::string(got.begin(), got.end());
    }
}

// A key is let go of on the keys that went down for it, even when the layout would place
// it otherwise by then: on a French layout "1" goes down with Shift, and once the server
// sees that Shift held, "1" needs no Shift; the Shift must still be let go.
TEST_F(KeyboardLayoutTest, UinputKeyUpLetsGoOfTheKeysItsDownPressed) {
    ASSERT_EQ(std::system("setxkbmap fr"), 0);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    platform::files::UniqueFd keyboardRead(fds[0]);
    std::array<platform::files::UniqueFd, 3> nodes{platform::files::UniqueFd(open("/dev/null", O_WRONLY)),
                                                   platform::files::UniqueFd(fds[1]),
                                                   platform::files::UniqueFd(open("/dev/null", O_WRONLY))};
    std::expected<platform::input::X11Connection, platform::input::InputError> readings =
        platform::input::X11Connection::connect();
    ASSERT_TRUE(readings.has_value());
    UinputEventSink sink(ProbeEventEncoder{}, LinuxOutputSettings{}, {0, 0, 1920, 1080},
                         platform::input::UinputBackend::overDescriptors({1920, 1080}, std::move(nodes)),
                         std::move(*readings));
    auto written = [&] {
        std::vector<EvdevEvent> events;
        input_event record{};
        while (read(keyboardRead.get(), &record, sizeof record) == sizeof record) {
            if (record.type == EV_KEY) {
                events.push_back(EvdevEvent{record.type, record.code, record.value});
            }
        }
        return events;
    };
    constexpr std::uint16_t mac1 = 18;
    ASSERT_EQ(sink.postInput(SyntheticInput::key(mac1, true, 0)), SinkResult::posted);
    EXPECT_EQ(written(), (std::vector<EvdevEvent>{{EV_KEY, KEY_LEFTSHIFT, 1}, {EV_KEY, KEY_1, 1}}));

    // The server now reports Shift held, as it would once the virtual keyboard's Shift reached it.
    std::expected<platform::input::XTestBackend, platform::input::InputError> xtest =
        platform::input::XTestBackend::connect();
    ASSERT_TRUE(xtest.has_value());
    constexpr std::uint32_t shiftLeft = 0xFFE1;
    const platform::input::XTestAction shiftDown[] = {platform::input::XTestAction::key(shiftLeft, true)};
    const platform::input::XTestAction shiftUp[] = {platform::input::XTestAction::key(shiftLeft, false)};
    ASSERT_TRUE(xtest->perform(shiftDown).has_value());
    SinkOutcome up = sink.postInput(SyntheticInput::key(mac1, false, 0));
    ASSERT_TRUE(xtest->perform(shiftUp).has_value());

    EXPECT_EQ(up, SinkResult::posted);
    EXPECT_EQ(written(), (std::vector<EvdevEvent>{{EV_KEY, KEY_1, 0}, {EV_KEY, KEY_LEFTSHIFT, 0}}));
}

// A chord's own modifiers apply on top of the key of its unshifted symbol, as on the Mac:
// Shift with the key of "1" gives "!" on US and German layouts and "1" on French (whose
// "1" key gives "1" under Shift), and ⌘⇧Z stays Ctrl+Shift+Z; through either backend.
TEST_F(KeyboardLayoutTest, ChordModifiersApplyOnTopOfTheKey) {
    constexpr std::uint16_t mac1 = 18;
    const std::uint64_t shift = duroro_daved_core::flagMask(ModifierKey::shift);
    struct Case {
        const char* layout;
        std::u32string shifted;                 // what XTest types for Shift+1
        std::vector<std::uint16_t> uinputKeys;  // uinput keys down for "1" while Shift is held
        std::uint8_t z;                         // the X keycode of Z
    };
    const Case cases[] = {
        {"us", U"!", {KEY_1}, KEY_Z + 8},
        {"de", U"!", {KEY_1}, KEY_Y + 8},
        {"fr", U"1", {KEY_1}, KEY_W + 8},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(std::system((std::string("setxkbmap ") + c.layout).c_str()), 0);
        std::optional<x11_test::TestWindow> window = x11_test::TestWindow::open(100, 100, 600, 400);
        ASSERT_TRUE(window.has_value());
        std::unique_ptr<duroro_daved_core::TabletEventSink> xtest = xtestSink();
        ASSERT_NE(xtest, nullptr);
        auto& sink = *xtest;
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::shift, true, shift)),
                  SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::key(mac1, true, shift)), SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::key(mac1, false, shift)), SinkResult::posted);
        // The uinput keyboard's keys, placed while the server reports that Shift held.
        auto uinputKeys =
            translateOnLiveLayout(ProbeEventEncoder{}.encodeInput(SyntheticInput::key(mac1, true, shift)));
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::shift, false, 0)), SinkResult::posted);
        std::u32string got = window->typed(window->drain());
        EXPECT_TRUE(got == c.shifted) << c.layout << ": " << std::string(got.begin(), got.end());
        ASSERT_TRUE(uinputKeys.has_value()) << c.layout;
        EXPECT_EQ(keysDown(uinputKeys->frames), c.uinputKeys) << c.layout;

        const std::uint64_t commandShift = commandFlags() | shift;
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::command, true, commandFlags())),
                  SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::shift, true, commandShift)),
                  SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::key(macZ, true, commandShift)), SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::key(macZ, false, commandShift)), SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::shift, false, commandFlags())),
                  SinkResult::posted);
        EXPECT_EQ(sink.postInput(SyntheticInput::modifier(ModifierKey::command, false, 0)),
                  SinkResult::posted);
        std::vector<std::uint8_t> keys;
        for (const x11_test::Delivered& e : window->drain()) {
            const std::uint8_t modifierKeys[] = {KEY_LEFTCTRL + 8, KEY_RIGHTCTRL + 8, KEY_LEFTSHIFT + 8,
                                                 KEY_RIGHTSHIFT + 8};
            if (e.type == XCB_KEY_PRESS && std::find(std::begin(modifierKeys), std::end(modifierKeys),
                                                     e.detail) == std::end(modifierKeys)) {
                keys.push_back(e.detail);
                EXPECT_EQ(e.state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT),
                          XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT)
                    << c.layout;
            }
        }
        EXPECT_EQ(keys, std::vector<std::uint8_t>{c.z}) << c.layout;
    }
}

}  // namespace
}  // namespace duroro_daved_cg
