#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <vector>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/PointerMonitor/X11ClickMonitor.h"

namespace platform::pointer_monitor {
namespace {

// Another client that moves the pointer and clicks through XTest, as a user would.
class Clicker {
public:
    Clicker() : xcb_(xcb_connect(nullptr, nullptr)) {}
    ~Clicker() { xcb_disconnect(xcb_); }
    bool usable() const { return xcb_connection_has_error(xcb_) == 0; }

    void moveTo(std::int16_t x, std::int16_t y) {
        xcb_test_fake_input(xcb_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root(), x, y, 0);
        sync();
    }
    void click(std::uint8_t button) {
        xcb_test_fake_input(xcb_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(xcb_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        sync();
    }

private:
    xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(xcb_)).data->root; }
    void sync() { std::free(xcb_get_input_focus_reply(xcb_, xcb_get_input_focus(xcb_), nullptr)); }
    xcb_connection_t* xcb_;
};

// Where and which button, without when.
ButtonPress placed(ButtonPress press) {
    press.made.reset();
    return press;
}

void driveUntil(executor::ManualExecutor& executor, const std::vector<ButtonPress>& seen, std::size_t target) {
    for (int round = 0; round < 50 && seen.size() < target; ++round) {
        executor.pollIo();
        ::poll(nullptr, 0, 20);
    }
    executor.pollIo();
}

TEST(X11ClickMonitor, LeftAndRightPressesAnywhereWithThePointerPosition) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X server: run under xvfb-run";
    }
    Clicker clicker;
    ASSERT_TRUE(clicker.usable());
    executor::ManualExecutor executor;
    std::vector<ButtonPress> seen;
    X11ClickMonitor monitor(executor);
    ASSERT_TRUE(monitor.start([&](ButtonPress press) { seen.push_back(press); }));

    clicker.moveTo(120, 340);
    clicker.click(1);
    driveUntil(executor, seen, 1);
    ASSERT_EQ(seen.size(), 1U);
    EXPECT_EQ(placed(seen[0]), (ButtonPress{120, 340, 1, {}}));

    // The wheel and the middle button are not clicks.
    clicker.click(4);
    clicker.click(5);
    clicker.click(2);
    clicker.moveTo(700, 20);
    clicker.click(3);
    driveUntil(executor, seen, 2);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(placed(seen[1]), (ButtonPress{700, 20, 3, {}}));

    monitor.stop();
    clicker.click(1);
    driveUntil(executor, seen, 3);
    EXPECT_EQ(seen.size(), 2U) << "nothing after stop";

    // Started again, and stopped from inside its own handler.
    ASSERT_TRUE(monitor.start([&](ButtonPress press) {
        seen.push_back(press);
        monitor.stop();
    }));
    clicker.click(1);
    clicker.click(1);
    driveUntil(executor, seen, 4);
    EXPECT_EQ(seen.size(), 3U);
}

// The executor's clock stands still here: the X server's is the only one that moves, so a
// press made 150 ms after the start is told of as made 150 ms after the executor's now, within
// what the test measured around it, however late the executor gets round to it.
TEST(X11ClickMonitor, APressSaysWhenItWasMadeOnTheExecutorsClock) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "no X server: run under xvfb-run";
    }
    Clicker clicker;
    ASSERT_TRUE(clicker.usable());
    executor::ManualExecutor executor;
    const base::Instant now = executor.now();
    std::vector<ButtonPress> seen;
    X11ClickMonitor monitor(executor);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(monitor.start([&](ButtonPress press) { seen.push_back(press); }));
    ::poll(nullptr, 0, 150);
    clicker.click(1);
    const auto within =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ::poll(nullptr, 0, 200);
    driveUntil(executor, seen, 1);
    ASSERT_EQ(seen.size(), 1U);
    ASSERT_TRUE(seen[0].made);
    EXPECT_GE(seen[0].made->lowerBound, now + base::Duration::milliseconds(147));
    EXPECT_LE(seen[0].made->upperBound,
              now + base::Duration::milliseconds(static_cast<std::uint64_t>(within.count()) + 3));
}

// What a press the executor gets round to late was made at: the server's stamps run on,
// wrapping after 2^32 ms, and a stamp before the clock's reading is earlier.
TEST(ServerClock, AStampIsPlacedOnTheExecutorsClockAcrossTheWrap) {
    using base::Duration;
    const base::Instant before = base::Instant::fromNanoseconds(50'000'000'000);
    const ServerClock clock{0xFFFF'FF00U, before, before + Duration::milliseconds(2)};
    EXPECT_EQ(clock.at(0xFFFF'FF00U),
              (base::ClosedRange{before - Duration::milliseconds(1), before + Duration::milliseconds(3)}));
    // 0x100 to the wrap and 0x64 past it.
    EXPECT_EQ(clock.at(0x64U), (base::ClosedRange{before + Duration::milliseconds(355),
                                                  before + Duration::milliseconds(359)}));
    EXPECT_EQ(clock.at(0xFFFF'FF00U - 60),
              (base::ClosedRange{before - Duration::milliseconds(61), before - Duration::milliseconds(57)}));
}

TEST(X11ClickMonitor, NoServerMeansNoMonitor) {
    executor::ManualExecutor executor;
    X11ClickMonitor monitor(executor, ":4711");
    EXPECT_FALSE(monitor.start([](ButtonPress) {}));
    monitor.stop();
}

TEST(FakeClickMonitor, PressesReachTheHandlerWhileWatching) {
    FakeClickMonitor fake;
    std::vector<ButtonPress> seen;
    ASSERT_TRUE(fake.start([&](ButtonPress press) { seen.push_back(press); }));
    fake.press({1, 2, 1, {}});
    // One told of late comes at the catch-up, in its order; a stop drops those not told of.
    fake.pressLate({5, 6, 1, {}});
    fake.pressLate({7, 8, 3, {}});
    EXPECT_EQ(seen.size(), 1U);
    fake.catchUp();
    fake.pressLate({9, 9, 1, {}});
    fake.stop();
    fake.catchUp();
    fake.press({3, 4, 1, {}});
    EXPECT_EQ(seen, (std::vector<ButtonPress>{{1, 2, 1, {}}, {5, 6, 1, {}}, {7, 8, 3, {}}}));
    fake.refuses = true;
    EXPECT_FALSE(fake.start([&](ButtonPress press) { seen.push_back(press); }));
    EXPECT_FALSE(fake.watching());
}

}  // namespace
}  // namespace platform::pointer_monitor
