/*
 * Runs the global hot key against a live X server, with a separate client sending the key presses.
 * KeyPresser has its own connection and injects keys through XTest, so a press reaches the hot key
 * by way of the server and its grab. The counting callbacks run while driveUntil polls the
 * ManualExecutor, so the counters are checked after it. The first test skips itself when DISPLAY
 * is unset; the second names its own display and runs either way.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/HotKey/X11HotKey.h"

namespace platform::hot_key {
namespace {

// A separate client that presses keys through XTest, as a user would.
class KeyPresser {
public:
    // xcb_connect returns a connection object even when it fails, so usable() has to be checked
    // before other requests, and the destructor disconnects in both cases.
    KeyPresser() : xcb_(xcb_connect(nullptr, nullptr)) {}
    ~KeyPresser() { xcb_disconnect(xcb_); }
    bool usable() const { return xcb_connection_has_error(xcb_) == 0; }

    // Scans the server's keymap one key at a time and compares just the first symbol of each, so a
    // shifted symbol is not found. With a minimum keycode of 8 and 7 symbols per key, a match at i
    // = 350 gives 8 + 50 = 58. Returns 0 when no key matches.
    xcb_keycode_t keycode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(xcb_);
        const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, decltype(&std::free)> reply(
            xcb_get_keyboard_mapping_reply(xcb_, xcb_get_keyboard_mapping(xcb_, setup->min_keycode, count), nullptr),
            &std::free);
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        for (int i = 0; i < xcb_get_keyboard_mapping_keysyms_length(reply.get()); i += reply->keysyms_per_keycode) {
            if (syms[i] == keysym) {
                return static_cast<xcb_keycode_t>(setup->min_keycode + i / reply->keysyms_per_keycode);
            }
        }
        return 0;
    }

    void key(std::uint32_t keysym, bool down) {
        xcb_test_fake_input(xcb_, down ? XCB_KEY_PRESS : XCB_KEY_RELEASE, keycode(keysym), XCB_CURRENT_TIME,
                            XCB_NONE, 0, 0, 0);
    }
    void tap(std::uint32_t keysym) {
        key(keysym, true);
        key(keysym, false);
    }
    void chord(std::initializer_list<std::uint32_t> held, std::uint32_t keysym) {
        for (std::uint32_t k : held) {
            key(k, true);
        }
        tap(keysym);
        for (std::uint32_t k : held) {
            key(k, false);
        }
        // Waiting for a reply flushes the queued requests, and the server has handled the fake
        // input by the time it answers.
        xcb_aux_sync();
    }

private:
    void xcb_aux_sync() { std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr)); }
    xcb_connection_t* xcb_;
};

constexpr std::uint32_t controlL = 0xffe3;
constexpr std::uint32_t altL = 0xffe9;
constexpr std::uint32_t superL = 0xffeb;
constexpr std::uint32_t capsLock = 0xffe5;
constexpr std::uint32_t numLock = 0xff7f;

// Polls the hot key's connection until the count reaches the target or a second passes.
void driveUntil(executor::ManualExecutor& executor, const int& count, int target) {
    // 50 rounds of 20 ms make up the second. The poll after the loop picks up what arrived during
    // the last sleep.
    for (int round = 0; round < 50 && count < target; ++round) {
        executor.pollIo();
        ::poll(nullptr, 0, 20);
    }
    executor.pollIo();
}

TEST(X11HotKey, GrabPressAndClash) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X server: run under xvfb-run";
    }
    KeyPresser presser;
    ASSERT_TRUE(presser.usable());
    executor::ManualExecutor executor;
    int presses = 0;
    X11HotKey mark(executor, X11HotKey::markKeysym, X11HotKey::markModifiers);
    ASSERT_EQ(mark.registerKey([&] { ++presses; }), HotKeyStatus::registered);

    // A second client asking for the same chord is refused, and the first keeps it.
    int otherPresses = 0;
    X11HotKey other(executor, X11HotKey::markKeysym, X11HotKey::markModifiers);
    EXPECT_EQ(other.registerKey([&] { ++otherPresses; }), HotKeyStatus::taken);

    presser.chord({controlL, altL, superL}, X11HotKey::markKeysym);
    driveUntil(executor, presses, 1);
    EXPECT_EQ(presses, 1);

    // Caps Lock and Num Lock on: still the chord.
    presser.tap(capsLock);
    presser.tap(numLock);
    presser.chord({controlL, altL, superL}, X11HotKey::markKeysym);
    driveUntil(executor, presses, 2);
    EXPECT_EQ(presses, 2);
    // A second tap switches both locks back, so the chords below run with the lock state the test
    // began with.
    presser.tap(capsLock);
    presser.tap(numLock);

    // Not the chord: M with Control and Alt only.
    presser.chord({controlL, altL}, X11HotKey::markKeysym);
    // A third press must not come, so this waits the full second to give a wrong one time to show.
    driveUntil(executor, presses, 3);
    EXPECT_EQ(presses, 2);

    // Once released, the other client may take it.
    mark.unregister();
    // The same object registers again after its refusal, so a failed attempt must leave it
    // reusable.
    EXPECT_EQ(other.registerKey([&] { ++otherPresses; }), HotKeyStatus::registered);
    presser.chord({controlL, altL, superL}, X11HotKey::markKeysym);
    driveUntil(executor, otherPresses, 1);
    EXPECT_EQ(otherPresses, 1);
    EXPECT_EQ(presses, 2);
}

TEST(X11HotKey, NoServerIsAFailedRegistration) {
    executor::ManualExecutor executor;
    X11HotKey mark(executor, X11HotKey::markKeysym, X11HotKey::markModifiers, ":4711");
    EXPECT_EQ(mark.registerKey([] {}), HotKeyStatus::noDisplay);
    // Unregistering must also be accepted after a registration that failed.
    mark.unregister();
}

}  // namespace
}  // namespace platform::hot_key
