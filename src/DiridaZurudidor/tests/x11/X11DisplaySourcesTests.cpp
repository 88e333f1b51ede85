// The X11 display sources on a private Xvfb: RandR monitors, a window listed
// the EWMH way (the test sets the root's client list itself, as a window
// manager would), lookups and raising.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "DiridaZurudidor/DisplaySources.h"
#include "DiridaZurudidor/X11DisplayController.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "Platform/VirtualDisplay/RandrVirtualMonitors.h"
#include "testing/ForeignXClient/ForeignXClient.h"
#include "testing/GrowableScreen/GrowableScreen.h"

namespace dirida_zurudidor {
namespace {

using display_core::DisplaySource;

// Given both to setMonitor and to X11DisplaySources, so that the sources can tell this monitor
// from the ordinary ones by its name.
constexpr const char* ownMonitor = "Vesk XT Display 5650:0E01:1";

// The 0 lets the server create an atom nobody has used yet, which matters on a fresh server where
// no window manager has interned the EWMH names. Each call waits for a reply, and a failed one
// gives XCB_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
    const xcb_atom_t value = reply != nullptr ? reply->atom : XCB_NONE;
    std::free(reply);
    return value;
}

// The connection c_ plays two parts, the other program that owns the windows and the window
// manager that lists them. The sources under test get only the display's name, so what c_ has sent
// must have reached the server before they are asked: sync() comes between a change and the check
// of it.
class X11DisplaySourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping leaves c_ null, and TearDown still runs after a skip.
        if (!screen_.ready()) {
            GTEST_SKIP() << screen_.failure();
        }
        // Another program's windows: the server counts their client as another process.
        c_ = testing_fixtures::connectAsAnotherProcess(screen_.display().c_str());
        // xcb reports a failed connection through the connection's error state, so this comes
        // before the first use of its setup data.
        ASSERT_EQ(xcb_connection_has_error(c_), 0);
        xcb_screen_t* root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        root_ = root->root;
        window_ = makeWindow(100, 100, 400, 300, 4242, "Sketch");
        // The EWMH property is an array of 32-bit window ids from the bottom of the stack to the
        // top, here with one element.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom(c_, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW,
                            32, 1, &window_);
        sync();
    }
    void TearDown() override {
        if (c_ != nullptr) {
            xcb_disconnect(c_);
        }
    }
    // Only queues requests: the id is made on the client side and can be used at once, but the
    // window may not exist on the server until the caller has called sync().
    xcb_window_t makeWindow(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, std::uint32_t pid,
                            const char* title) {
        const xcb_window_t id = xcb_generate_id(c_);
        // Override-redirect asks a window manager to leave the window alone, so it keeps the
        // position and size given here. The array holds one value for the one bit set in the mask.
        const std::uint32_t values[] = {1};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, id, root_, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(strlen(title)), title);
        // WM_CLASS is two zero-terminated strings, the instance and then the class. sizeof counts
        // both zeros, 5 + 1 + 5 + 1 = 12 bytes, where strlen would stop after "paint".
        const char wmClass[] = "paint\0Paint";
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                            wmClass);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, atom(c_, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
        // A process id counts only with the host it runs on, which X client libraries set beside it.
        std::array<char, 256> host{};
        // The last byte stays zero, so strlen below finds an end even when a long host name was
        // cut without a terminator.
        gethostname(host.data(), host.size() - 1);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(strlen(host.data())), host.data());
        xcb_map_window(c_, id);
        return id;
    }
    // The server handles one connection's requests in order, so once this reply has arrived
    // everything sent before it on c_ has been processed. A mere flush would only send the
    // requests. The reply itself is of no interest.
    void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

    // The first test expects the main display to have exactly this size.
    testing_fixtures::GrowableScreen screen_{1280, 800};
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t window_ = XCB_NONE;
};

// The added monitor starts at x = 1280, where the 1280 pixel wide screen ends, so the two frames
// lie side by side and a lookup that mixed them up would show a wrong origin.
TEST_F(X11DisplaySourcesTest, OffersTheDisplaysAndWindowsButNeverOurOwnVirtualDisplay) {
    auto monitors = platform::virtual_display::RandrVirtualMonitors::open(screen_.display().c_str());
    ASSERT_TRUE(monitors);
    const auto extended =
        (*monitors)->setMonitor(ownMonitor, platform::virtual_display::MonitorRect{1280, 0, 1366, 1024}, 263, 197);
    ASSERT_TRUE(extended);

    X11DisplaySources sources(screen_.display(), ownMonitor);
    // Both monitors count as active here, ours included; it is the entries below that leave ours
    // out as an ordinary display.
    EXPECT_EQ(sources.activeDisplays().size(), 2U);
    const auto entries = sources.entries(true, true);
    std::vector<DisplaySource> offered;
    for (const auto& entry : entries) {
        offered.push_back(entry.source());
    }
    // Of the two active displays one is left as a plain display. Ours is reached through the
    // separate virtualDisplay() source, which is checked next.
    EXPECT_EQ(std::count_if(offered.begin(), offered.end(), [](const auto& s) { return s.kind() == DisplaySource::Kind::display; }), 1);
    EXPECT_NE(std::find(offered.begin(), offered.end(), DisplaySource::virtualDisplay()), offered.end());
    EXPECT_NE(std::find(offered.begin(), offered.end(), DisplaySource::window(window_)), offered.end());
    EXPECT_TRUE(entries.front().isMain());
    // Listed first by the server, our monitor is still not the main display.
    const auto main = sources.lookup(DisplaySource::mainDisplay(), *extended);
    ASSERT_TRUE(std::holds_alternative<DisplaySources::Found>(main));
    EXPECT_EQ(std::get<DisplaySources::Found>(main).frame, (SourceFrame{0, 0, 1280, 800}));

    // The second argument is the value setMonitor returned. It tells lookup which monitor stands
    // behind the virtual display source.
    const auto virtualFound = sources.lookup(DisplaySource::virtualDisplay(), *extended);
    ASSERT_TRUE(std::holds_alternative<DisplaySources::Found>(virtualFound));
    EXPECT_EQ(std::get<DisplaySources::Found>(virtualFound).target.name, "New screen");
    EXPECT_EQ(std::get<DisplaySources::Found>(virtualFound).frame, (SourceFrame{1280, 0, 1366, 1024}));
    // The monitor still exists at this point, but without its value in the second argument the
    // virtual display counts as gone.
    EXPECT_TRUE(std::holds_alternative<DisplaySources::Gone>(sources.lookup(DisplaySource::virtualDisplay(), std::nullopt)));
    EXPECT_TRUE(std::holds_alternative<DisplaySources::Gone>(sources.lookup(DisplaySource::display(12345), std::nullopt)));
    EXPECT_TRUE((*monitors)->deleteMonitor(*extended));
}

// Follows one window through its states in order: listed and mapped it is found, unmapped it is
// hidden, destroyed it is gone. Each step builds on the one before, so they can't be reordered.
TEST_F(X11DisplaySourcesTest, AWindowIsFoundHiddenOrGoneAndRaised) {
    X11DisplaySources sources(screen_.display(), ownMonitor);
    const auto found = sources.lookup(DisplaySource::window(window_), std::nullopt);
    ASSERT_TRUE(std::holds_alternative<DisplaySources::Found>(found));
    EXPECT_EQ(std::get<DisplaySources::Found>(found).frame, (SourceFrame{100, 100, 400, 300}));
    EXPECT_EQ(std::get<DisplaySources::Found>(found).target.kind, ShareTarget::window(window_));
    EXPECT_TRUE(sources.raiseWindow(window_));
    const auto front = sources.onScreenWindows();
    ASSERT_EQ(front.size(), 1U);
    EXPECT_EQ(front[0].ownerPID, 4242);
    // The name comes from the class half of WM_CLASS, not from the instance "paint" or the title
    // "Sketch".
    EXPECT_EQ(front[0].ownerName, "Paint");

    // A window of this process itself is never raised nor offered.
    const xcb_window_t own = makeWindow(600, 100, 400, 300, static_cast<std::uint32_t>(getpid()), "Settings");
    const xcb_window_t both[] = {own, window_};
    // Replaces the whole list. The new window has to be in it, or the lookup could fail merely
    // because the window isn't listed.
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, root_, atom(c_, "_NET_CLIENT_LIST_STACKING"), XCB_ATOM_WINDOW,
                        32, 2, both);
    sync();
    EXPECT_FALSE(sources.raiseWindow(own));
    EXPECT_TRUE(std::holds_alternative<DisplaySources::Gone>(sources.lookup(DisplaySource::window(own), std::nullopt)));

    // The window stays in the client list and keeps its properties, so being unmapped is the only
    // change that can turn Found into Hidden.
    xcb_unmap_window(c_, window_);
    sync();
    EXPECT_TRUE(std::holds_alternative<DisplaySources::Hidden>(sources.lookup(DisplaySource::window(window_), std::nullopt)));
    // Nothing rewrites the client list after this, so it still names the destroyed window; being
    // listed must not be enough to be found.
    xcb_destroy_window(c_, window_);
    sync();
    EXPECT_TRUE(std::holds_alternative<DisplaySources::Gone>(sources.lookup(DisplaySource::window(window_), std::nullopt)));
    EXPECT_FALSE(sources.raiseWindow(window_));
}

// The controller says once, as it is made, where the X server cannot say which
// process an X client is: the capture then cannot find this program's windows on
// other connections than its main one. Where the server can, it says nothing.
TEST(X11DisplayController, SaysOnceWhereTheServerCannotNameAClientsProcess) {
    for (const bool named : {true, false}) {
        SCOPED_TRACE(named ? "with X-Resource" : "without X-Resource");
        // The "-extension" option starts the server with the named extension switched off, which
        // gives the case where it can't name a client's process.
        testing_fixtures::GrowableScreen screen(
            1280, 800, 4096, 2304,
            named ? std::vector<std::string>{} : std::vector<std::string>{"-extension", "X-Resource"});
        ASSERT_TRUE(screen.ready()) << screen.failure();
        platform::executor::ManualExecutor executor;
        std::vector<std::string> logs;
        X11DisplaySetup setup;
        // The setup keeps a pointer to the executor and the log function a reference to logs. Both
        // are declared before the controller and so outlive it.
        setup.executor = &executor;
        setup.defaults = std::make_shared<platform::preferences::MemoryPreferences>();
        setup.display = screen.display();
        setup.log = [&logs](const std::string& line) { logs.push_back(line); };
        auto controller = makeX11DisplayController(setup);
        // Work the controller has queued while being made runs before the lines are counted.
        executor.runUntilIdle();
        // Counts whole equal lines, so a line logged twice fails as surely as a missing one.
        EXPECT_EQ(std::count(logs.begin(), logs.end(), std::string(unnamedClientsLine)), named ? 0 : 1);
        // Stopping may queue work of its own, which is run while the controller still exists.
        controller->stop();
        executor.runUntilIdle();
    }
}

}  // namespace
}  // namespace dirida_zurudidor
