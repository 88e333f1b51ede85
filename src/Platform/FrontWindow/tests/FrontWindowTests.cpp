/*
 * Tests id matching on fixed lists, then the X11 source against a real server. The second test
 * uses two connections: wm plays the window manager and sets the properties, while front reads
 * them on a serial queue. The change handler runs on that queue and wakes the test thread through
 * mutex and changed.
 */
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstring>
#include <vector>

#include "Platform/Executor/SerialQueue.h"
#include "Platform/FrontWindow/FrontWindow.h"

namespace platform::front_window {
namespace {

// The list holds both "org.kde.krita.desktop" and, later, "Krita.desktop", so the first case fails
// if the two kinds of match are tried id by id instead of in two passes.
TEST(DesktopIDFor, MatchesTheWholeIdBeforeItsLastPartIgnoringCase) {
    const std::vector<std::string> ids{"org.kde.krita.desktop", "gimp.desktop", "Krita.desktop", "org.inkscape.Inkscape.desktop"};
    struct Case {
        ActiveWindow window;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {{std::nullopt, "krita", "krita"}, "Krita.desktop"},  // the whole id wins over a last part
        {{std::nullopt, "gimp-2.10", "Gimp"}, "gimp.desktop"},
        {{std::nullopt, "inkscape", "Inkscape"}, "org.inkscape.Inkscape.desktop"},
        {{std::nullopt, "", ""}, std::nullopt},
        {{std::nullopt, "blender", "Blender"}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(desktopIDFor(c.window, ids), c.expected) << c.window.instance;
    }
    // With no whole-id match in the list, the last dotted part decides.
    EXPECT_EQ(desktopIDFor({std::nullopt, "krita", "krita"}, std::vector<std::string>{"org.kde.krita.desktop"}),
              "org.kde.krita.desktop");
}

// Under an X server: a window made active by setting _NET_ACTIVE_WINDOW on
// the root, as a window manager would, is read back with its pid and class,
// and the change is reported.
TEST(X11FrontWindow, FollowsTheActiveWindowOfTheRoot) {
    xcb_connection_t* wm = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(wm) != 0) {
        xcb_disconnect(wm);
        GTEST_SKIP() << "needs an X server: run under xvfb-run (ctest does)";
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(wm)).data->root;
    const auto atom = [wm](const char* name) {
        auto* reply = xcb_intern_atom_reply(wm, xcb_intern_atom(wm, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t value = reply->atom;
        std::free(reply);
        return value;
    };
    const xcb_window_t window = xcb_generate_id(wm);
    xcb_create_window(wm, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    // The literal adds its own final NUL, so sizeof is 5 + 1 + 5 + 1 = 12 and both texts are sent
    // terminated.
    const char wmClass[] = "krita\0krita";
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass, wmClass);
    const std::uint32_t pid = 4242;
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_flush(wm);

    executor::SerialQueue queue("front-window-test");
    std::mutex mutex;
    std::condition_variable changed;
    int changes = 0;
    std::unique_ptr<X11FrontWindow> front;
    // connect runs on the queue that later calls readEvents, so the object is used from one thread
    // throughout.
    queue.invokeSync([&] {
        front = X11FrontWindow::connect(queue, nullptr, [&] {
            std::lock_guard lock(mutex);
            ++changes;
            changed.notify_all();
        });
    });
    ASSERT_NE(front, nullptr);
    // Set after connect has selected property events on the root; a change made before that
    // selection would send no event.
    xcb_change_property(wm, XCB_PROP_MODE_REPLACE, root, atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 32, 1, &window);
    xcb_flush(wm);
    {
        std::unique_lock lock(mutex);
        // The predicate also covers a change counted before the wait begins, when the notification
        // has already passed.
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return changes > 0; }));
    }
    std::optional<ActiveWindow> seen;
    queue.invokeSync([&] { seen = front->current(); });
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->pid, 4242u);
    EXPECT_EQ(seen->instance, "krita");
    EXPECT_EQ(seen->windowClass, "krita");
    // Destroyed on the queue so that it cannot overlap a running readEvents, and before shutdown,
    // while the queue still takes work.
    queue.invokeSync([&] { front.reset(); });
    queue.shutdown();
    xcb_disconnect(wm);
}

}  // namespace
}  // namespace platform::front_window
