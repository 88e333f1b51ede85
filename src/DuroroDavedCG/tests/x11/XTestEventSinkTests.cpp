/*
 * Checks what really reaches an X11 window when synthetic pen, key and scroll input is posted
 * through XTest. The fixture names a uinput path that does not exist, so makeEventSink passes
 * uinput over and hands back an XTest sink, which each fixture test then drives. Input goes in
 * through the sink and is read back on the other side, from the test window's drained events or
 * the server's pointer state. The key and scroll tests first post a proximity enter to bring the
 * pointer over the window and drain the motion this causes, so the next drain holds only the input
 * under test. The last test needs no server and checks that every reading fails cleanly on a
 * display that cannot be opened.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <string>
#include <vector>

#include "DuroroDavedCG/EventSinkFactory.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "Platform/Input/XTestBackend.h"
#include "Platform/Input/tests/X11TestWindow.h"

namespace duroro_daved_cg {
namespace {

using duroro_daved_core::KeyModifiers;
using duroro_daved_core::ModifierKey;
using duroro_daved_core::PenPointer;
using duroro_daved_core::PenSample;
using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeEventEncoder;
using duroro_daved_core::ScreenPoint;
using duroro_daved_core::ScrollWheelInput;
using duroro_daved_core::SinkOutcome;
using duroro_daved_core::SinkResult;
using duroro_daved_core::SyntheticInput;
using duroro_daved_core::TabletEventSink;
using duroro_daved_core::TypingStroke;
using x11_test::Delivered;

// Missing on purpose: the factory must fall through to XTest even on a machine whose real uinput
// device is writable.
constexpr const char* noUinput = "/nonexistent/uinput";

// Builds a pen sample of which the tests vary only the position and the pressure. The lifted
// samples for up and proximity exit pass a pressure of 0.
PenSample at(double x, double y, double pressure = 0.5) {
    return PenSample{{x, y}, {100, 100}, pressure, {0, 0}, 0};
}

// Members are destroyed in reverse order, so the window closes first and log goes last, after the
// choice whose sink was made with a logger that writes to it.
class XTestEventSinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip or a fatal failure in SetUp keeps the test body from running, so the bodies use
        // sink and window without checking them.
        if (!x11_test::hasDisplay()) {
            GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
        }
        x11_test::keepServerAlive();
        // The points the tests post lie between 150 and 300 on both axes, inside a window that
        // starts at 100, 100 and is 600 by 400. A point outside it would not deliver its events
        // here.
        std::optional<x11_test::TestWindow> opened = x11_test::TestWindow::open(100, 100, 600, 400);
        ASSERT_TRUE(opened.has_value());
        window.emplace(std::move(*opened));
        EventSinkOptions options;
        options.uinputPath = noUinput;
        // The logger captures this, which holds because the fixture outlives the choice it owns.
        choice = makeEventSink(ProbeEventEncoder{}, options,
                               [this](std::string_view line) { log.emplace_back(line); });
        // Fatal on purpose: with another backend, expectations about X events would mean nothing,
        // and a null sink would crash the bodies.
        ASSERT_EQ(choice.backend, PostingBackend::xtest);
        ASSERT_NE(choice.sink, nullptr);
        sink = choice.sink.get();
    }

    // Expects an outcome that succeeded and really posted something; a skipped one fails. The
    // ASSERT returns from this helper only, so the calling test carries on after a failure, but
    // the outcome is never dereferenced without a value.
    void posted(const SinkOutcome& outcome) {
        ASSERT_TRUE(outcome.has_value()) << outcome.error().describe();
        EXPECT_EQ(*outcome, SinkResult::posted);
    }

    std::vector<std::string> log;
    EventSinkChoice choice;
    // Borrowed from choice.sink, so it is valid only while choice keeps that sink.
    TabletEventSink* sink = nullptr;
    std::optional<x11_test::TestWindow> window;
};

// The choice keeps the bare reason, while the log puts the event posting prefix before it and then
// names the backend that was taken. Whole vectors are compared, so an extra log line during setup
// fails too.
TEST_F(XTestEventSinkTest, SaysWhyUinputWasPassedOver) {
    EXPECT_EQ(choice.skipped,
              std::vector<std::string>{std::string("uinput: ") + noUinput + " is not writable"});
    EXPECT_EQ(log, (std::vector<std::string>{
                       std::string("event posting: skipped uinput: ") + noUinput + " is not writable",
                       "event posting: XTest on X11, without pressure or tilt"}));
}

TEST_F(XTestEventSinkTest, AStrokeMovesPressesDragsAndReleasesTheRealPointer) {
    posted(sink->post(ProbeEvent{ProbeAction::proximityEnter, at(150, 160), PenPointer::pen}));
    // Asking for the pointer does not use up queued events: the motion to 150, 160 is still the
    // first entry of the drain below.
    std::optional<Delivered> pointer = window->pointer();
    ASSERT_TRUE(pointer.has_value());
    EXPECT_EQ(pointer->x, 150);
    EXPECT_EQ(pointer->y, 160);
    EXPECT_EQ(sink->pointerLocation(), (ScreenPoint{150, 160}));

    // Fractions go to the nearest whole pixel rather than being cut off: 151.4 becomes 151 and
    // 160.6 becomes 161.
    posted(sink->post(ProbeEvent{ProbeAction::hover, at(151.4, 160.6), PenPointer::pen}));
    posted(sink->post(ProbeEvent{ProbeAction::down, at(151.4, 160.6), PenPointer::pen}));
    posted(sink->post(ProbeEvent{ProbeAction::drag, at(220, 230), PenPointer::pen}));
    posted(sink->post(ProbeEvent{ProbeAction::up, at(220, 230, 0), PenPointer::pen}));
    // Not passed to posted(), because leaving proximity gives the X pointer nothing to do and the
    // sink answers skipped, which is a success without an event.
    SinkOutcome exit = sink->post(ProbeEvent{ProbeAction::proximityExit, at(220, 230, 0), PenPointer::pen});
    ASSERT_TRUE(exit.has_value());
    EXPECT_EQ(*exit, SinkResult::skipped);

    // Every button change moves to the pen first, so it lands there even if the mouse moved.
    std::vector<Delivered> expected{{XCB_MOTION_NOTIFY, 0, 150, 160, 0},
                                    {XCB_MOTION_NOTIFY, 0, 151, 161, 0},
                                    {XCB_MOTION_NOTIFY, 0, 151, 161, 0},
                                    {XCB_BUTTON_PRESS, 1, 151, 161, 0},
                                    {XCB_MOTION_NOTIFY, 0, 220, 230, XCB_KEY_BUT_MASK_BUTTON_1},
                                    {XCB_MOTION_NOTIFY, 0, 220, 230, XCB_KEY_BUT_MASK_BUTTON_1},
                                    {XCB_BUTTON_RELEASE, 1, 220, 230, XCB_KEY_BUT_MASK_BUTTON_1}};
    // X reports the button mask as it stood just before each event, so the press carries 0 and the
    // release still carries button 1. Hover and down share a point and yet give two motions at
    // 151, 161, the second being the move that goes ahead of the press.
    EXPECT_EQ(window->drain(), expected);
    // The live state, unlike the mask in the release event, must show the button up.
    EXPECT_EQ(window->pointer()->state & XCB_KEY_BUT_MASK_BUTTON_1, 0);
}

// No proximity enter comes first: the input carries its own point, and the sink moves there before
// the press and again before the release. The secondary button is button 3 in X.
TEST_F(XTestEventSinkTest, TheSecondaryButtonClicksAtThePen) {
    posted(sink->postInput(SyntheticInput::secondaryButton(true, at(300, 300))));
    posted(sink->postInput(SyntheticInput::secondaryButton(false, at(300, 300))));
    std::vector<Delivered> expected{{XCB_MOTION_NOTIFY, 0, 300, 300, 0},
                                    {XCB_BUTTON_PRESS, 3, 300, 300, 0},
                                    {XCB_MOTION_NOTIFY, 0, 300, 300, XCB_KEY_BUT_MASK_BUTTON_3},
                                    {XCB_BUTTON_RELEASE, 3, 300, 300, XCB_KEY_BUT_MASK_BUTTON_3}};
    EXPECT_EQ(window->drain(), expected);
}

TEST_F(XTestEventSinkTest, ACommandChordArrivesAsCtrlAndTheHeldStateIsRead) {
    posted(sink->post(ProbeEvent{ProbeAction::proximityEnter, at(200, 200), PenPointer::pen}));
    // Drops the motion from the proximity enter, so that only key events are left to compare.
    window->drain();
    posted(sink->postInput(SyntheticInput::modifier(ModifierKey::command, true, 0x100008)));
    // One held Ctrl key reads back as both control and command, because command is sent as Ctrl
    // here.
    EXPECT_EQ(sink->heldModifiers(), KeyModifiers::of({KeyModifiers::control, KeyModifiers::command}));
    posted(sink->postInput(SyntheticInput::key(6, true, 0x100008)));
    posted(sink->postInput(SyntheticInput::key(6, false, 0x100008)));
    posted(sink->postInput(SyntheticInput::modifier(ModifierKey::command, false, 0)));
    EXPECT_EQ(sink->heldModifiers(), KeyModifiers{});

    // Each event is cut down to its type, its keysym and whether Ctrl was down. Comparing keysyms
    // keeps the test free of the server's keycode numbering, and other mask bits are ignored.
    std::vector<std::tuple<std::uint8_t, std::uint32_t, bool>> seen;
    for (const Delivered& e : window->drain()) {
        seen.emplace_back(e.type, window->keysymOf(e.detail), (e.state & XCB_KEY_BUT_MASK_CONTROL) != 0);
    }
    std::vector<std::tuple<std::uint8_t, std::uint32_t, bool>> expected{{XCB_KEY_PRESS, 0xFFE4, false},
                                                                        {XCB_KEY_PRESS, 'z', true},
                                                                        {XCB_KEY_RELEASE, 'z', true},
                                                                        {XCB_KEY_RELEASE, 0xFFE4, true}};
    // The mask is the one before the event, so Ctrl's own press shows false and its own release
    // shows true. 0xFFE4 is the keysym of the right Control key.
    EXPECT_EQ(seen, expected);
}

// With Option held, Tab is refused both as a key and as a typed stroke, since it would arrive as
// Alt+Tab.
TEST_F(XTestEventSinkTest, ARefusedChordNeverReachesTheDesktop) {
    posted(sink->post(ProbeEvent{ProbeAction::proximityEnter, at(200, 200), PenPointer::pen}));
    window->drain();
    const std::uint64_t option = duroro_daved_core::flagMask(ModifierKey::option);
    posted(sink->postInput(SyntheticInput::modifier(ModifierKey::option, true, option)));
    // The two outcomes are only stored here and checked after Option is released. A fatal
    // assertion before the release would leave Alt held in the server for the tests that follow.
    SinkOutcome tab = sink->postInput(SyntheticInput::key(48, true, option));
    SinkOutcome typedTab = sink->postStrokes(TypingStroke::tab());
    posted(sink->postInput(SyntheticInput::modifier(ModifierKey::option, false, 0)));
    ASSERT_FALSE(tab.has_value());
    EXPECT_EQ(tab.error(), duroro_daved_core::SinkError::eventCreationFailed(
                               duroro_daved_core::EncodedEventKind::keyDown));
    EXPECT_FALSE(typedTab.has_value());

    // Only Alt went down and up; Alt alone then Tab is fine.
    std::vector<Delivered> events = window->drain();
    // Fatal, since the next line indexes the vector. Two events mean that neither refused Tab let
    // even a key release through.
    ASSERT_EQ(events.size(), 2U);
    // 0xFFE9 is the keysym of the left Alt key.
    EXPECT_EQ(window->keysymOf(events[0].detail), 0xFFE9U);
    // The same stroke that was refused above now posts, so the refusal came from the held Alt and
    // not from the stroke.
    posted(sink->postStrokes(TypingStroke::tab()));
}

// Text is typed as real key presses: 'H' becomes Shift down, h down, h up, Shift up, while 0xE9
// needs no Shift. The events name the key and not the character, so the capital shows up as the
// keysym 'h' between the Shift events.
TEST_F(XTestEventSinkTest, TypedStrokesAndScrollsReachTheWindow) {
    posted(sink->post(ProbeEvent{ProbeAction::proximityEnter, at(250, 250), PenPointer::pen}));
    window->drain();
    posted(sink->postStrokes(TypingStroke::text({'H', 0xE9})));
    posted(sink->postStrokes(TypingStroke::returnKey()));
    std::vector<std::pair<std::uint8_t, std::uint32_t>> keys;
    for (const Delivered& e : window->drain()) {
        keys.emplace_back(e.type, window->keysymOf(e.detail));
    }
    // 0xFFE1 is left Shift and 0xFF0D is Return. A Latin-1 character such as 0xE9 has a keysym
    // equal to its code.
    std::vector<std::pair<std::uint8_t, std::uint32_t>> expectedKeys{
        {XCB_KEY_PRESS, 0xFFE1}, {XCB_KEY_PRESS, 'h'},    {XCB_KEY_RELEASE, 'h'},  {XCB_KEY_RELEASE, 0xFFE1},
        {XCB_KEY_PRESS, 0xE9},   {XCB_KEY_RELEASE, 0xE9}, {XCB_KEY_PRESS, 0xFF0D}, {XCB_KEY_RELEASE, 0xFF0D}};
    EXPECT_EQ(keys, expectedKeys);

    // 30 pixels and then 10 more make one notch up; -40 one notch down.
    SinkOutcome below = sink->postScroll(ScrollWheelInput{{250, 250}, 30, 0, {}, {}});
    ASSERT_TRUE(below.has_value());
    // Skipped does not mean lost: the 30 pixels stay in the sink, so the next 10 complete a notch
    // of 40.
    EXPECT_EQ(*below, SinkResult::skipped);
    posted(sink->postScroll(ScrollWheelInput{{250, 250}, 10, 0, {}, {}}));
    posted(sink->postScroll(ScrollWheelInput{{250, 250}, -40, 0, {}, {}}));
    std::vector<std::pair<std::uint8_t, std::uint8_t>> buttons;
    for (const Delivered& e : window->drain()) {
        buttons.emplace_back(e.type, e.detail);
    }
    // X has no wheel event for this; a notch is a click of button 4 for up or 5 for down. No
    // motion is listed, so scrolling where the pointer already is sends the clicks alone.
    std::vector<std::pair<std::uint8_t, std::uint8_t>> expectedButtons{
        {XCB_BUTTON_PRESS, 4}, {XCB_BUTTON_RELEASE, 4}, {XCB_BUTTON_PRESS, 5}, {XCB_BUTTON_RELEASE, 5}};
    EXPECT_EQ(buttons, expectedButtons);
}

// 'a' alone could be typed, but 0x07 is a control character with no key. The whole text has to be
// checked before its first key goes out, or the 'a' would already be in the window.
TEST_F(XTestEventSinkTest, AStrokeThatCannotBeMadePostsNothing) {
    posted(sink->post(ProbeEvent{ProbeAction::proximityEnter, at(250, 250), PenPointer::pen}));
    window->drain();
    SinkOutcome outcome = sink->postStrokes(TypingStroke::text({'a', 0x07}));
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), duroro_daved_core::SinkError::eventCreationFailed(
                                   duroro_daved_core::EncodedEventKind::keyDown));
    EXPECT_TRUE(window->drain().empty());
}

TEST_F(XTestEventSinkTest, SystemReadingsComeFromTheServer) {
    std::expected<X11InputState, platform::input::InputError> state = X11InputState::connect(nullptr, {});
    ASSERT_TRUE(state.has_value());
    posted(sink->post(ProbeEvent{ProbeAction::proximityEnter, at(250, 250), PenPointer::pen}));
    posted(sink->post(ProbeEvent{ProbeAction::down, at(250, 250), PenPointer::pen}));
    posted(sink->postInput(SyntheticInput::modifier(ModifierKey::shift, true, 0x20002)));
    // Read while button 1 and Shift are down. Both are released before the comparison, so the
    // second reading below must find nothing held.
    duroro_daved_core::HeldInput held = state->current();
    posted(sink->postInput(SyntheticInput::modifier(ModifierKey::shift, false, 0)));
    posted(sink->post(ProbeEvent{ProbeAction::up, at(250, 250), PenPointer::pen}));
    EXPECT_EQ(held, (duroro_daved_core::HeldInput{true, false, KeyModifiers::shift}));
    EXPECT_TRUE(state->current().isEmpty());

    UinputXTestPermission permission = UinputXTestPermission::current(noUinput);
    // The first flag is uinput and the second XTest; either one is enough to post.
    EXPECT_EQ(permission, (UinputXTestPermission{false, true}));
    EXPECT_TRUE(permission.allowsPosting());

    std::vector<tablet_mapping::MacDisplay> displays = RandrMainDisplay::displays();
    // The test expects a server with a single 1920 by 1080 screen and fails on a desktop of
    // another size or with more monitors.
    ASSERT_EQ(displays.size(), 1U);
    EXPECT_EQ(displays.front().frame, (tablet_mapping::MapRect{0, 0, 1920, 1080}));
    EXPECT_TRUE(displays.front().isMain);
    EXPECT_EQ(RandrMainDisplay::bounds(), (duroro_daved_core::DisplayRect{0, 0, 1920, 1080}));
    EXPECT_EQ(RandrMainDisplay::allDisplaysFrame(), (tablet_mapping::MapRect{0, 0, 1920, 1080}));
}

// A plain TEST without the fixture, so it runs where there is no X server at all.
TEST(EventSinkChoiceWithoutServer, NothingCanPostAndEachReasonIsGiven) {
    EventSinkOptions options;
    options.uinputPath = noUinput;
    options.displayName = ":987654";
    std::vector<std::string> log;
    EventSinkChoice choice =
        makeEventSink(ProbeEventEncoder{}, options, [&](std::string_view line) { log.emplace_back(line); });
    EXPECT_EQ(choice.backend, PostingBackend::none);
    EXPECT_EQ(choice.sink, nullptr);
    // Fatal because the next line reads the second entry. The reasons stand in the order the
    // backends were tried, uinput and then XTest.
    ASSERT_EQ(choice.skipped.size(), 2U);
    // rfind with position 0 tests for a prefix, so the detail after it may vary.
    EXPECT_EQ(choice.skipped[1].rfind("XTest: X server unavailable", 0), 0U) << choice.skipped[1];
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "event posting: none; input cannot be posted");

    // Each reading shows the missing server in its own way: a permission with both flags false, an
    // empty list of displays, an error for the bounds and no value for the joint frame.
    EXPECT_EQ(UinputXTestPermission::current(noUinput, ":987654"), UinputXTestPermission{});
    EXPECT_TRUE(RandrMainDisplay::displays(":987654").empty());
    EXPECT_EQ(RandrMainDisplay::bounds(":987654"),
              std::unexpected(duroro_daved_core::SinkError::displayUnavailable()));
    EXPECT_EQ(RandrMainDisplay::allDisplaysFrame(":987654"), std::nullopt);
}

}  // namespace
}  // namespace duroro_daved_cg
