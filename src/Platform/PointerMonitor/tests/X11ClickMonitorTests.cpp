#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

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
    EXPECT_EQ(seen[0], (ButtonPress{120, 340, 1}));

    // The wheel and the middle button are not clicks.
    clicker.click(4);
    clicker.click(5);
    clicker.click(2);
    clicker.moveTo(700, 20);
    clicker.click(3);
    driveUntil(executor, seen, 2);
    ASSERT_EQ(seen.size(), 2U);
    EXPECT_EQ(seen[1], (ButtonPress{700, 20, 3}));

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
    fake.press({1, 2, 1});
    fake.stop();
    fake.press({3, 4, 1});
    EXPECT_EQ(seen, (std::vector<ButtonPress>{{1, 2, 1}}));
    fake.refuses = true;
    EXPECT_FALSE(fake.start([&](ButtonPress press) { seen.push_back(press); }));
    EXPECT_FALSE(fake.watching());
}

}  // namespace
}  // namespace platform::pointer_monitor
