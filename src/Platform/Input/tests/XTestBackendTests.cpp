/*
 * Checks the XTest backend from its plain parts outwards: the keyboard map lookup, the action
 * descriptions, the errors of a failed connection, and then real posting. In the posting tests the
 * backend fakes input over its own connection while a focused test window on another connection
 * collects what the server delivers. Each such test performs a batch first and then drains the
 * window or queries the pointer. They share one server, so what a test holds down, locks or remaps
 * has to be undone before the next.
 */
#include "Platform/Input/XTestBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Input/PostingAccess.h"
#include "Platform/Input/tests/X11TestWindow.h"
#include "testing/StandInXServer/StandInXServer.h"

namespace platform::input {
namespace {

using x11_test::Delivered;

// Latin-1 keysyms equal their character codes, so 0x61 is "a". Other Unicode characters are
// 0x1000000 plus the code point: U+0394 gives 0x1000394.
constexpr std::uint32_t keysymA = 0x41;
constexpr std::uint32_t keysymLowerA = 0x61;
constexpr std::uint32_t keysymOne = 0x31;
constexpr std::uint32_t keysymExclam = 0x21;
constexpr std::uint32_t keysymShiftLeft = 0xFFE1;
constexpr std::uint32_t keysymGreekDelta = 0x1000394;

TEST(KeyboardMap, FindsUnshiftedFirstThenShiftedAndBindsSpareKeys) {
    // The map starts at keycode 8 with two levels per key, so the eight keysyms cover keys 8 to
    // 11: "a" and "A", "1" and "!", an empty key, then "!" with an empty second level.
    KeyboardMap map{8, 2, {keysymLowerA, keysymA, keysymOne, keysymExclam, 0, 0, keysymExclam, 0}};
    struct Case {
        std::uint32_t keysym;
        // None when no key gives the keysym. Keysym 0 marks an empty slot, so it must not be found
        // although the table holds it.
        std::optional<KeyboardMap::Placement> expected;
    };
    const Case cases[] = {
        {keysymLowerA, KeyboardMap::Placement{8, 0}},
        {keysymA, KeyboardMap::Placement{8, 1}},
        // Level 0 of a later key beats level 1 of an earlier one.
        {keysymExclam, KeyboardMap::Placement{11, 0}},
        {keysymGreekDelta, std::nullopt},
        {0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(map.find(c.keysym), c.expected) << std::hex << c.keysym;
    }
    // Eight keysyms at two per key make four keys: 8 + 4 - 1 = 11.
    EXPECT_EQ(map.maxKeycode(), 11);
    // A key is spare only when all its levels are empty, so key 11, with just its second level
    // free, does not count.
    EXPECT_EQ(map.spareKeycodes(), std::vector<std::uint8_t>{10});

    map.bind(10, keysymGreekDelta);
    // A bound symbol sits on level 0, so it can be typed without Shift, and its key stops being
    // spare.
    EXPECT_EQ(map.find(keysymGreekDelta), (KeyboardMap::Placement{10, 0}));
    EXPECT_TRUE(map.spareKeycodes().empty());
    map.bind(200, keysymGreekDelta);  // outside the map: ignored
    EXPECT_EQ(map.keysyms.size(), 8U);
}

// Keysyms are printed in hexadecimal, coordinates and button numbers in decimal.
TEST(XTestAction, DescriptionsNameTheActionAndItsValues) {
    EXPECT_EQ(XTestAction::moveTo(10, -20).describe(), "moveTo(10, -20)");
    EXPECT_EQ(XTestAction::button(1, true).describe(), "button(1, down)");
    EXPECT_EQ(XTestAction::key(0x61, false).describe(), "key(0x61, up)");
    EXPECT_EQ(XTestAction::type(0x1000394).describe(), "type(0x1000394)");
}

// XTest is missing only where a server answers without it: one that cannot be
// reached, or that goes away while it is asked (as when a display ends during
// a launch), is unavailable.
TEST(XTestConnect, AServerThatGoesWhileAskedIsUnavailableNotWithoutXTest) {
    using testing_fixtures::StandInXServer;
    StandInXServer goes(StandInXServer::Listens::abstract, StandInXServer::Answers::screenThenGone);
    ASSERT_TRUE(goes.listening());
    const auto asked = XTestBackend::connect(goes.displayName().c_str());
    ASSERT_FALSE(asked.has_value());
    EXPECT_EQ(asked.error(), InputError::serverUnavailable("the connection broke while XTEST was asked for"));

    StandInXServer gone(StandInXServer::Listens::abstract, StandInXServer::Answers::setup);
    // The name is copied before the server closes, so the connection below is tried on a display
    // that no longer listens.
    const std::string name = gone.displayName();
    gone.close();
    const auto unreachable = XTestBackend::connect(name.c_str());
    ASSERT_FALSE(unreachable.has_value());
    EXPECT_TRUE(std::holds_alternative<InputError::ServerUnavailable>(unreachable.error().value()))
        << unreachable.error().describe();
}

// Gives each test a focused window and a connected backend. The window covers x 100 to 499 and y
// 100 to 399, and the tests move the pointer inside it so that button events reach it. A skip or a
// failed assertion in SetUp keeps the test body from running, so the bodies use both members
// without checking them.
class XTestBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x11_test::hasDisplay()) {
            GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
        }
        x11_test::keepServerAlive();
        std::optional<x11_test::TestWindow> opened = x11_test::TestWindow::open(100, 100, 400, 300);
        ASSERT_TRUE(opened.has_value());
        window.emplace(std::move(*opened));
        std::expected<XTestBackend, InputError> connected = XTestBackend::connect();
        ASSERT_TRUE(connected.has_value()) << connected.error().describe();
        backend.emplace(std::move(*connected));
    }

    std::optional<x11_test::TestWindow> window;
    std::optional<XTestBackend> backend;
};

TEST_F(XTestBackendTest, MovesThePointerAndClicksWhereItIs) {
    const XTestAction actions[] = {XTestAction::moveTo(150, 160), XTestAction::button(1, true),
                                   XTestAction::button(1, false), XTestAction::button(3, true),
                                   XTestAction::button(3, false)};
    ASSERT_TRUE(backend->perform(actions).has_value());

    std::optional<PointerReading> pointer = backend->connection().queryPointer();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->x, 150);
    EXPECT_EQ(pointer->y, 160);

    std::vector<Delivered> events = window->drain();
    // The state of an X event is the mask just before it, so a press shows 0 and the matching
    // release shows the button as still held.
    std::vector<Delivered> expected{{XCB_MOTION_NOTIFY, 0, 150, 160, 0},
                                    {XCB_BUTTON_PRESS, 1, 150, 160, 0},
                                    {XCB_BUTTON_RELEASE, 1, 150, 160, X11Mask::button1},
                                    {XCB_BUTTON_PRESS, 3, 150, 160, 0},
                                    {XCB_BUTTON_RELEASE, 3, 150, 160, X11Mask::button3}};
    EXPECT_EQ(events, expected);
}

TEST_F(XTestBackendTest, HeldButtonsAndKeysShowInThePointerMask) {
    const XTestAction press[] = {XTestAction::moveTo(200, 200), XTestAction::button(1, true),
                                 XTestAction::key(keysymShiftLeft, true)};
    ASSERT_TRUE(backend->perform(press).has_value());
    std::optional<PointerReading> held = backend->connection().queryPointer();
    // Both readings are taken and the input let go before either is judged, so a wrong mask does
    // not leave the button and Shift down for later tests.
    const XTestAction release[] = {XTestAction::key(keysymShiftLeft, false), XTestAction::button(1, false)};
    ASSERT_TRUE(backend->perform(release).has_value());
    std::optional<PointerReading> free = backend->connection().queryPointer();

    ASSERT_TRUE(held.has_value() && free.has_value());
    // Only the two bits under test are compared; others, such as a lock, may be set.
    EXPECT_EQ(held->mask & (X11Mask::button1 | X11Mask::shift), X11Mask::button1 | X11Mask::shift);
    EXPECT_EQ(free->mask & (X11Mask::button1 | X11Mask::shift), 0);
}

TEST_F(XTestBackendTest, TypesSymbolsOnTheirLevelOrOnASpareKey) {
    std::uint8_t spare = 0;
    {
        // This test uses a backend of its own, so that the end of the block destroys it and the
        // check on the spare key can follow.
        std::expected<XTestBackend, InputError> typing = XTestBackend::connect();
        ASSERT_TRUE(typing.has_value());
        const XTestAction actions[] = {XTestAction::type(keysymLowerA), XTestAction::type(keysymA),
                                       XTestAction::type(keysymGreekDelta)};
        ASSERT_TRUE(typing->perform(actions).has_value());

        std::vector<Delivered> events = window->drain();
        std::vector<std::pair<std::uint8_t, std::uint32_t>> seen;
        for (const Delivered& e : events) {
            // Keycodes become the symbol on their first level, which frees the expected list from
            // keycode numbers: "A" shows as Shift around the key of "a". The spare key has to be
            // looked up while this backend still lives.
            seen.emplace_back(e.type, window->keysymOf(e.detail));
        }
        std::vector<std::pair<std::uint8_t, std::uint32_t>> expected{
            {XCB_KEY_PRESS, keysymLowerA},     {XCB_KEY_RELEASE, keysymLowerA},
            {XCB_KEY_PRESS, keysymShiftLeft},  {XCB_KEY_PRESS, keysymLowerA},
            {XCB_KEY_RELEASE, keysymLowerA},   {XCB_KEY_RELEASE, keysymShiftLeft},
            {XCB_KEY_PRESS, keysymGreekDelta}, {XCB_KEY_RELEASE, keysymGreekDelta}};
        ASSERT_EQ(seen, expected);
        // Two events for "a" and four for "A" come first, so index 6 is the press of the spare
        // key.
        spare = events[6].detail;
    }
    // The spare key is given back when the backend goes away.
    EXPECT_EQ(window->keysymOf(spare), 0U);
}

// Symbols on no key: Cyrillic letters as Unicode keysyms.
std::uint32_t offKeyboard(std::uint32_t index) {
    // Index 0 is U+0410, and index 40 is 0x1000438, which is U+0438.
    return 0x1000410 + index;
}

TEST_F(XTestBackendTest, EverySymbolOfABatchKeepsItsOwnSpareKey) {
    // More than a small pool of spare keys holds, fewer than Xvfb leaves free.
    std::vector<XTestAction> actions;
    for (std::uint32_t i = 0; i < 16; ++i) {
        actions.push_back(XTestAction::type(offKeyboard(i)));
    }
    std::expected<void, InputError> performed = backend->perform(actions);
    ASSERT_TRUE(performed.has_value()) << performed.error().describe();
    std::vector<Delivered> events = window->drain();
    // Each symbol gives one press and one release, so the press of symbol i is event 2 * i. The
    // assertion keeps that index in range.
    ASSERT_EQ(events.size(), 2 * actions.size());
    std::vector<std::uint8_t> keycodes;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const Delivered& press = events[2 * i];
        EXPECT_EQ(press.type, XCB_KEY_PRESS);
        // The mapping is read after the whole batch, so a key bound again for a later symbol would
        // show that symbol here.
        EXPECT_EQ(window->keysymOf(press.detail), offKeyboard(static_cast<std::uint32_t>(i))) << i;
        EXPECT_EQ(std::count(keycodes.begin(), keycodes.end(), press.detail), 0) << i;
        keycodes.push_back(press.detail);
    }
}

TEST_F(XTestBackendTest, AHeldKeyIsReleasedOnTheKeyThatWentDown) {
    // The batches below type indexes 0 to 39 (3 * 10 + 9 at most), so 40 is never typed in
    // between.
    const std::uint32_t held = offKeyboard(40);
    const XTestAction down[] = {XTestAction::key(held, true)};
    ASSERT_TRUE(backend->perform(down).has_value());
    // Enough other symbols meanwhile to cycle through every spare key.
    for (std::uint32_t batch = 0; batch < 4; ++batch) {
        std::vector<XTestAction> typing;
        for (std::uint32_t i = 0; i < 10; ++i) {
            typing.push_back(XTestAction::type(offKeyboard(batch * 10 + i)));
        }
        ASSERT_TRUE(backend->perform(typing).has_value());
    }
    // The release names only the symbol, so it can match the press only if the backend still knows
    // which keycode went down.
    const XTestAction up[] = {XTestAction::key(held, false)};
    ASSERT_TRUE(backend->perform(up).has_value());

    std::vector<Delivered> events = window->drain();
    ASSERT_GE(events.size(), 2U);
    EXPECT_EQ(events.front().type, XCB_KEY_PRESS);
    EXPECT_EQ(events.back().type, XCB_KEY_RELEASE);
    EXPECT_EQ(events.back().detail, events.front().detail);
}

TEST_F(XTestBackendTest, ABatchTheServerRefusesLetsGoOfWhatItPressed) {
    // No pointer has button 200: the server refuses that input and fakes the others.
    const XTestAction actions[] = {XTestAction::moveTo(150, 150), XTestAction::button(1, true),
                                   XTestAction::key(keysymShiftLeft, true), XTestAction::button(200, true)};
    std::expected<void, InputError> performed = backend->perform(actions);
    // One refused input fails the whole batch, although the three before it took effect.
    ASSERT_FALSE(performed.has_value());
    EXPECT_TRUE(std::holds_alternative<InputError::RequestFailed>(performed.error().value()));

    std::optional<PointerReading> pointer = backend->connection().queryPointer();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->mask & (X11Mask::button1 | X11Mask::shift), 0);
    std::vector<Delivered> events = window->drain();
    ASSERT_GE(events.size(), 2U);
    // The button went down before Shift and its release is expected last: presses are undone in
    // reverse order.
    EXPECT_EQ(events.back().type, XCB_BUTTON_RELEASE);
    EXPECT_EQ(events.back().detail, 1);
}

// Typed text arrives as itself on other layouts and whatever Caps Lock or a held Shift say.
TEST_F(XTestBackendTest, TypedTextArrivesAsItselfOnEveryLayout) {
    // The characters sit differently on each layout: é has a key of its own on the French one but
    // none on the US one, French digits need Shift, German swaps y and z and puts @ on AltGr. The
    // escape takes exactly four hex digits, so the 1 after it is a separate character.
    const std::u32string text = U"a\u00E91z@";
    std::vector<XTestAction> typing;
    for (char32_t c : text) {
        // Every character here is in Latin-1, so its code point serves as its keysym.
        typing.push_back(XTestAction::type(c));
    }
    struct Case {
        const char* layout;
        // Input that sets up Caps Lock or a held Shift; the list after it undoes that, since a
        // lock is toggled by a second press and a held key needs its release.
        std::vector<XTestAction> before;
        std::vector<XTestAction> after;
    };
    constexpr std::uint32_t capsLock = 0xFFE5;
    const Case cases[] = {
        {"us", {}, {}},
        {"fr", {}, {}},
        {"de", {}, {}},
        {"fr",
         {XTestAction::key(capsLock, true), XTestAction::key(capsLock, false)},
         {XTestAction::key(capsLock, true), XTestAction::key(capsLock, false)}},
        {"de", {XTestAction::key(keysymShiftLeft, true)}, {XTestAction::key(keysymShiftLeft, false)}},
    };
    for (const Case& c : cases) {
        // The layout changes under a backend that is already connected, so the backend has to
        // follow the server's present layout.
        ASSERT_EQ(std::system((std::string("setxkbmap ") + c.layout).c_str()), 0);
        if (!c.before.empty()) {
            ASSERT_TRUE(backend->perform(c.before).has_value());
        }
        std::expected<void, InputError> performed = backend->perform(typing);
        ASSERT_TRUE(performed.has_value()) << performed.error().describe();
        // Drained before the undoing input is sent. The events of the setup are still included,
        // but typed() leaves out modifier keys.
        std::vector<Delivered> events = window->drain();
        if (!c.after.empty()) {
            ASSERT_TRUE(backend->perform(c.after).has_value());
        }
        // typed() decodes through the layout the server has now, so this must come before the next
        // case changes it. Each event carries its own modifier state, so undoing Caps Lock first
        // does no harm.
        std::u32string got = window->typed(events);
        EXPECT_TRUE(got == text) << c.layout << " with " << c.before.size()
                                 << " before: " << std::string(got.begin(), got.end());
    }
    // The layout belongs to the server and would otherwise carry over into later tests.
    ASSERT_EQ(std::system("setxkbmap us"), 0);
}

TEST(XTestBackendNoServer, AnUnreachableServerIsAnError) {
    std::expected<XTestBackend, InputError> backend = XTestBackend::connect(":987654");
    ASSERT_FALSE(backend.has_value());
    EXPECT_TRUE(std::holds_alternative<InputError::ServerUnavailable>(backend.error().value()));
    // The plain probe answers false for an unreachable server, where connect() returns an error.
    EXPECT_FALSE(xtestPresent(":987654"));
}

}  // namespace
}  // namespace platform::input
