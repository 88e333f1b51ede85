#include <gtest/gtest.h>
#include <poll.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/TrayDock/X11TrayDock.h"
#include "testing/GrowableScreen/GrowableScreen.h"

namespace platform::tray_dock {
namespace {

#define NEEDS_X_SERVER()                                              \
    if (std::getenv("DISPLAY") == nullptr) {                          \
        GTEST_SKIP() << "no X server (the test runs under xvfb-run)"; \
    }

void sync(xcb_connection_t* c) {
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A client of the test's: a window owning a selection as a tray (or a compositing
// manager) does, with or without the tray's colours.
struct SelectionOwner {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t window = 0;
    xcb_atom_t atom(const char* name) {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply != nullptr ? reply->atom : XCB_ATOM_NONE;
        std::free(reply);
        return a;
    }
    explicit SelectionOwner(std::optional<std::array<std::uint32_t, 12>> colours,
                            const char* selection = "_NET_SYSTEM_TRAY_S0") {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        if (colours) {
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_SYSTEM_TRAY_COLORS"),
                                XCB_ATOM_CARDINAL, 32, 12, colours->data());
        }
        xcb_set_selection_owner(c, window, atom(selection), XCB_CURRENT_TIME);
        sync(c);
    }
    // Sets the icons' colour (red, green and blue from 0 to 65535), or deletes the colours.
    void setColours(std::optional<std::array<std::uint32_t, 3>> foreground) {
        if (foreground) {
            std::array<std::uint32_t, 12> colours{};
            std::copy(foreground->begin(), foreground->end(), colours.begin());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_SYSTEM_TRAY_COLORS"),
                                XCB_ATOM_CARDINAL, 32, 12, colours.data());
        } else {
            xcb_delete_property(c, window, atom("_NET_SYSTEM_TRAY_COLORS"));
        }
        sync(c);
    }
    // The window's end takes the selection with it: the round trip makes sure
    // the server has done so before a test asks over another connection.
    ~SelectionOwner() {
        xcb_destroy_window(c, window);
        sync(c);
        xcb_disconnect(c);
    }
};

// Drives the executor (its tasks and the descriptors it watches) until `done` holds or
// thirty seconds have passed; whether it holds.
bool driveUntil(executor::ManualExecutor& executor, const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        executor.runUntilIdle();
        if (done() || std::chrono::steady_clock::now() >= until) {
            return done();
        }
        ::poll(nullptr, 0, 5);
    }
}

// Has the X server take in everything the dock has asked of it (its watch of a new tray
// among the rest) and has the dock read every notice sent to it before then: a question
// is a round trip over the dock's one connection, and the notices that came in ahead of
// its reply are read once the executor runs. A change the test makes after this reaches
// the watch; one it made before (and synced) has been told by now, or never will be.
void settle(executor::ManualExecutor& executor, X11TrayDock& dock) {
    dock.compositingManagerRuns();
    executor.runUntilIdle();
}

// The watch tells of each change of the tray's colours and of each change of tray, and of
// nothing else that happens on the tray's window; a question asked between a change and
// the reading of its notice keeps the notice.
TEST(X11TrayDock, TheWatchTellsOfTheTraysColoursAndOfAnotherTray) {
    NEEDS_X_SERVER();
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    int notices = 0;
    ASSERT_TRUE(dock.watch([&notices] { ++notices; }));
    ASSERT_TRUE(dock.watching());
    auto tray = std::make_unique<SelectionOwner>(std::nullopt);
    ASSERT_TRUE(driveUntil(executor, [&] { return notices == 1; })) << "a tray starts: " << notices;
    settle(executor, dock);
    // Another property of the tray's window: no notice.
    const std::uint32_t other = 1;
    xcb_change_property(tray->c, XCB_PROP_MODE_REPLACE, tray->window, tray->atom("_NET_WM_PID"),
                        XCB_ATOM_CARDINAL, 32, 1, &other);
    sync(tray->c);
    settle(executor, dock);
    EXPECT_EQ(notices, 1) << "another property";
    tray->setColours(std::array<std::uint32_t, 3>{0, 0, 0});
    // The question's reply comes after the notice, which then waits in the connection.
    EXPECT_EQ(dock.iconColour(), (Rgb{0, 0, 0}));
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 2; })) << "the colours set: " << notices;
    tray->setColours(std::array<std::uint32_t, 3>{0xFFFF, 0xFFFF, 0xFFFF});
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 3; })) << "the colours changed: " << notices;
    tray->setColours(std::nullopt);
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 4; })) << "the colours deleted: " << notices;
    // Another tray takes the selection over; then the first one's colours are none of its business.
    SelectionOwner next(std::array<std::uint32_t, 12>{});
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 5; })) << "another tray: " << notices;
    settle(executor, dock);
    tray->setColours(std::array<std::uint32_t, 3>{0, 0, 0});
    settle(executor, dock);
    EXPECT_EQ(notices, 5) << "the former tray's colours";
    next.setColours(std::array<std::uint32_t, 3>{0xFFFF, 0, 0});
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 6; })) << "the new tray's colours: " << notices;
}

// Whatever the question, a notice its reply brought into the connection is read: the
// socket no longer tells of it.
TEST(X11TrayDock, EveryQuestionKeepsTheNoticesItsReplyBringsIn) {
    NEEDS_X_SERVER();
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    int notices = 0;
    ASSERT_TRUE(dock.watch([&notices] { ++notices; }));
    SelectionOwner tray(std::nullopt);
    ASSERT_TRUE(driveUntil(executor, [&] { return notices == 1; })) << "a tray starts: " << notices;
    settle(executor, dock);
    const std::vector<std::pair<const char*, std::function<void()>>> questions{
        {"iconColour", [&] { dock.iconColour(); }},
        {"groundAt",
         [&] {
             dock.groundAt({0, 0, 4, 4});
         }},
        {"compositingManagerRuns", [&] { dock.compositingManagerRuns(); }},
        {"dockOf", [&] { dock.dockOf(tray.window); }},
        {"embeddingOf", [&] { dock.embeddingOf(tray.window); }},
    };
    std::uint32_t level = 0;
    for (const auto& [name, ask] : questions) {
        const int before = notices;
        level += 0x1000;
        tray.setColours(std::array<std::uint32_t, 3>{level, level, level});
        ask();
        EXPECT_TRUE(driveUntil(executor, [&] { return notices == before + 1; })) << name << ": " << notices;
    }
}

TEST(X11TrayDock, TheWatchTellsOfTheTrayEnding) {
    NEEDS_X_SERVER();
    auto tray = std::make_unique<SelectionOwner>(std::array<std::uint32_t, 12>{});
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    int notices = 0;
    ASSERT_TRUE(dock.watch([&notices] { ++notices; }));
    tray.reset();
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 1; })) << notices;
}

TEST(X11TrayDock, WithoutADisplayNothingIsKnownOrWatched) {
    executor::ManualExecutor executor;
    X11TrayDock dock(executor, ":99999");
    EXPECT_FALSE(dock.watch([] {}));
    EXPECT_FALSE(dock.watching());
    EXPECT_EQ(dock.iconColour(), std::nullopt);
    EXPECT_EQ(dock.groundAt({0, 0, 24, 24}), std::nullopt);
    EXPECT_FALSE(dock.compositingManagerRuns());
    EXPECT_EQ(dock.dockOf(0x200001), std::nullopt);
    EXPECT_EQ(dock.embeddingOf(0x200001), Embedding::gone);
}

// The X server going away ends the watch, whether its socket tells of it or a question
// meets the closed connection first: the socket is watched no more, and every answer is
// none from then on.
TEST(X11TrayDock, TheWatchEndsWithItsXServer) {
    using Notice = std::function<void(executor::ManualExecutor&, X11TrayDock&)>;
    const std::vector<std::pair<const char*, Notice>> ways{
        {"told by the socket",
         [](executor::ManualExecutor& executor, X11TrayDock& dock) {
             EXPECT_TRUE(driveUntil(executor, [&] { return !dock.watching(); }));
         }},
        {"met by a question",
         [](executor::ManualExecutor&, X11TrayDock& dock) {
             // The first question meets the closed connection, the next one finds it closed.
             EXPECT_EQ(dock.iconColour(), std::nullopt);
             EXPECT_FALSE(dock.compositingManagerRuns());
             EXPECT_FALSE(dock.watching());
         }},
    };
    for (const auto& [way, notice] : ways) {
        SCOPED_TRACE(way);
        auto server = std::make_unique<testing_fixtures::GrowableScreen>(640, 480, 640, 480);
        if (!server->ready()) {
            GTEST_SKIP() << server->failure();
        }
        executor::ManualExecutor executor;
        X11TrayDock dock(executor, server->display());
        ASSERT_TRUE(dock.watch([] {}));
        ASSERT_TRUE(dock.watching());
        server.reset();
        notice(executor, dock);
        EXPECT_TRUE(executor.runUntilIdle()) << "a descriptor still watched after the server went";
        EXPECT_EQ(dock.groundAt({0, 0, 24, 24}), std::nullopt);
    }
}

// The tray holding an item's window, as the X server has it: the window at the top of the
// item's ancestry, wherever it lies, and the widest strip that one of that ancestry reserves.
TEST(X11TrayDock, TheDockIsTheTopOfTheItemsAncestryAndTheStripItReserves) {
    NEEDS_X_SERVER();
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    SelectionOwner x(std::nullopt, "_VESK_TEST_UNUSED");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    const auto window = [&](xcb_window_t parent, std::int16_t left, std::int16_t top, std::uint16_t w,
                            std::uint16_t h) {
        const xcb_window_t made = xcb_generate_id(x.c);
        xcb_create_window(x.c, XCB_COPY_FROM_PARENT, made, parent, left, top, w, h, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        return made;
    };
    // A tray down the right edge (its frame, as a window manager's, around the tray itself),
    // the item inside a socket of the tray.
    const xcb_window_t frame = window(screen->root, 1252, 300, 28, 84);
    const xcb_window_t tray = window(frame, 0, 0, 28, 84);
    const xcb_window_t socket = window(tray, 1, 29, 26, 26);
    const xcb_window_t item = window(socket, 0, 0, 26, 26);
    const auto strut = [&](xcb_window_t on, const char* name, std::vector<std::uint32_t> values) {
        xcb_change_property(x.c, XCB_PROP_MODE_REPLACE, on, x.atom(name), XCB_ATOM_CARDINAL, 32,
                            static_cast<std::uint32_t>(values.size()), values.data());
        sync(x.c);
    };
    sync(x.c);
    auto found = dock.dockOf(item);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->frame, (PixelRect{1252, 300, 28, 84}));
    EXPECT_EQ(found->item, (PixelRect{1253, 329, 26, 26}));
    EXPECT_FALSE(found->reserved) << "no strip reserved";
    // The tray moves its own window: the item moves on the screen, unconfigured itself.
    const std::uint32_t lower[] = {1252, 600};
    xcb_configure_window(x.c, frame, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, lower);
    sync(x.c);
    EXPECT_EQ(dock.dockOf(item)->item, (PixelRect{1253, 629, 26, 26}));
    strut(tray, "_NET_WM_STRUT_PARTIAL", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(dock.dockOf(item)->reserved) << "a strut of nothing reserves no strip";
    strut(tray, "_NET_WM_STRUT_PARTIAL", {0, 28, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(dock.dockOf(item)->reserved, Edge::right);
    // The older property alone, and the widest strip of the ancestry wins.
    xcb_delete_property(x.c, tray, x.atom("_NET_WM_STRUT_PARTIAL"));
    strut(tray, "_NET_WM_STRUT", {0, 0, 0, 30});
    strut(socket, "_NET_WM_STRUT", {12, 0, 0, 0});
    EXPECT_EQ(dock.dockOf(item)->reserved, Edge::bottom);
    strut(socket, "_NET_WM_STRUT", {0, 0, 40, 0});
    EXPECT_EQ(dock.dockOf(item)->reserved, Edge::top);
    // A window the server does not know.
    EXPECT_FALSE(dock.dockOf(item + 1000));
    xcb_destroy_window(x.c, frame);
    sync(x.c);
}

// A tray that moves or sizes its own window after docking the item moves the item on the
// screen without telling it: once the item was asked about, the watch tells of that, and
// still of the colours where the tray's window is also the selection's owner.
TEST(X11TrayDock, TheWatchTellsOfTheTraysWindowMovingTheItem) {
    NEEDS_X_SERVER();
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    int notices = 0;
    ASSERT_TRUE(dock.watch([&notices] { ++notices; }));
    SelectionOwner tray(std::nullopt);
    ASSERT_TRUE(driveUntil(executor, [&] { return notices == 1; })) << "a tray starts: " << notices;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(tray.c)).data;
    const xcb_window_t item = xcb_generate_id(tray.c);
    xcb_create_window(tray.c, XCB_COPY_FROM_PARENT, item, tray.window, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const auto configure = [&](xcb_window_t window, std::uint16_t mask, std::vector<std::uint32_t> values) {
        xcb_configure_window(tray.c, window, mask, values.data());
        sync(tray.c);
    };
    const auto noNotice = [&](const char* what) {
        settle(executor, dock);
        EXPECT_EQ(notices, 1) << what;
    };
    // Before the item is asked about, the tray's moves are none of the dock's business.
    configure(tray.window, XCB_CONFIG_WINDOW_X, {100});
    noNotice("a move before the item was asked about");
    ASSERT_TRUE(dock.dockOf(item));
    settle(executor, dock);
    configure(tray.window, XCB_CONFIG_WINDOW_X, {200});
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 2; })) << "the tray moved: " << notices;
    configure(tray.window, XCB_CONFIG_WINDOW_WIDTH, {24});
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 3; })) << "the tray grew: " << notices;
    tray.setColours(std::array<std::uint32_t, 3>{0, 0, 0});
    EXPECT_TRUE(driveUntil(executor, [&] { return notices == 4; })) << "the colours set: " << notices;
    // The item moving inside the tray is its own window's news, told to its toolkit.
    notices = 1;
    configure(item, XCB_CONFIG_WINDOW_X, {2});
    noNotice("the item moved inside the tray");
    xcb_destroy_window(tray.c, item);
    sync(tray.c);
}

// Only a window outside window management (override-redirect) that another window holds is
// docked; an ordinary window is managed wherever it lies, framed or not.
TEST(X11TrayDock, AnItemIsDockedWhenAWindowOutsideWindowManagementIsHeldByAnother) {
    NEEDS_X_SERVER();
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    SelectionOwner x(std::nullopt, "_VESK_TEST_UNUSED");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.c)).data;
    const auto window = [&](xcb_window_t parent, bool bypass) {
        const xcb_window_t made = xcb_generate_id(x.c);
        const std::uint32_t values[] = {bypass ? 1U : 0U};
        xcb_create_window(x.c, XCB_COPY_FROM_PARENT, made, parent, 0, 0, 22, 22, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                          values);
        return made;
    };
    const xcb_window_t socket = window(screen->root, false);
    const xcb_window_t item = window(screen->root, true);
    const xcb_window_t framed = window(socket, false);
    const xcb_window_t plain = window(screen->root, false);
    sync(x.c);
    EXPECT_EQ(dock.embeddingOf(item), Embedding::loose);
    EXPECT_EQ(dock.embeddingOf(plain), Embedding::managed);
    EXPECT_EQ(dock.embeddingOf(framed), Embedding::managed);
    xcb_reparent_window(x.c, item, socket, 2, 2);
    sync(x.c);
    EXPECT_EQ(dock.embeddingOf(item), Embedding::docked);
    xcb_reparent_window(x.c, item, screen->root, 0, 0);
    sync(x.c);
    EXPECT_EQ(dock.embeddingOf(item), Embedding::loose) << "taken out again";
    EXPECT_EQ(dock.embeddingOf(plain + 1000), Embedding::gone);
    EXPECT_EQ(dock.embeddingOf(XCB_WINDOW_NONE), Embedding::gone);
    for (const xcb_window_t made : {socket, item, plain}) {
        xcb_destroy_window(x.c, made);
    }
    sync(x.c);
}

// A window of one colour with a smaller one of another in its middle, as the tray's ground
// with the item's mark on it.
struct PaintedPlace {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_window_t ground = 0;
    PaintedPlace(PixelRect area, std::uint32_t groundPixel, std::uint32_t markPixel) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const auto make = [&](xcb_window_t parent, PixelRect at, std::uint32_t pixel) {
            const xcb_window_t window = xcb_generate_id(c);
            const std::uint32_t values[] = {pixel, 1};
            xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, static_cast<std::int16_t>(at.x),
                              static_cast<std::int16_t>(at.y), static_cast<std::uint16_t>(at.width),
                              static_cast<std::uint16_t>(at.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                              screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            xcb_map_window(c, window);
            return window;
        };
        ground = make(screen->root, area, groundPixel);
        make(ground, {4, 4, area.width - 8, area.height - 8}, markPixel);
        sync(c);
    }
    ~PaintedPlace() {
        xcb_destroy_window(c, ground);
        xcb_disconnect(c);
    }
};

// The ground is what the screen shows at the item's corners, not the mark inside them.
TEST(X11TrayDock, TheGroundIsReadAtTheItemsCorners) {
    NEEDS_X_SERVER();
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    const PixelRect item{300, 200, 24, 24};
    PaintedPlace place(item, 0x214281, 0xF0F0F0);
    EXPECT_EQ(dock.groundAt(item), (Rgb{0x21, 0x42, 0x81}));
    EXPECT_EQ(dock.groundAt({304, 204, 16, 16}), (Rgb{0xF0, 0xF0, 0xF0})) << "the mark's own place";
    // One pixel off the ground to the right and below: one of the four corners on the ground,
    // three on the root's black. Each mean is rounded to the nearest: 8.25, 16.5 and 32.25.
    EXPECT_EQ(dock.groundAt({301, 201, 24, 24}), (Rgb{8, 17, 32}));
    EXPECT_EQ(dock.groundAt({}), std::nullopt);
    EXPECT_EQ(dock.groundAt({1910, 1070, 24, 24}), std::nullopt) << "not wholly on the screen";
    EXPECT_EQ(dock.groundAt({-4, 0, 24, 24}), std::nullopt) << "not wholly on the screen";
}

TEST(X11TrayDock, TheTrayOwnersIconColourWhenItNamesOne) {
    NEEDS_X_SERVER();
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    EXPECT_EQ(dock.iconColour(), std::nullopt) << "no tray";
    {
        SelectionOwner tray(std::nullopt);
        EXPECT_EQ(dock.iconColour(), std::nullopt) << "a tray without colours";
    }
    for (const auto& [foreground, expected] : std::vector<std::pair<std::array<std::uint32_t, 3>, Rgb>>{
             {{0, 0, 0}, Rgb{0, 0, 0}},
             {{0xFFFF, 0xFFFF, 0xFFFF}, Rgb{255, 255, 255}},
             {{0x2000, 0x8000, 0xC0FF}, Rgb{0x20, 0x80, 0xC0}}}) {
        std::array<std::uint32_t, 12> colours{};
        std::copy(foreground.begin(), foreground.end(), colours.begin());
        colours[3] = 0xFFFF;  // the error colour, not the icons'
        SelectionOwner tray(colours);
        EXPECT_EQ(dock.iconColour(), expected) << int{expected.red} << "," << int{expected.green};
    }
}

TEST(X11TrayDock, ACompositingManagerRunsWhileItOwnsItsSelection) {
    NEEDS_X_SERVER();
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    EXPECT_FALSE(dock.compositingManagerRuns());
    {
        SelectionOwner tray(std::nullopt);
        EXPECT_FALSE(dock.compositingManagerRuns()) << "a tray is no compositing manager";
    }
    {
        SelectionOwner manager(std::nullopt, "_NET_WM_CM_S0");
        EXPECT_TRUE(dock.compositingManagerRuns());
    }
    EXPECT_FALSE(dock.compositingManagerRuns()) << "it went away";
}

// How many clients the X server has now (X-Resource).
std::optional<std::uint32_t> clientCount(xcb_connection_t* c) {
    auto* reply = xcb_res_query_clients_reply(c, xcb_res_query_clients(c), nullptr);
    if (reply == nullptr) {
        return std::nullopt;
    }
    const std::uint32_t count = reply->num_clients;
    std::free(reply);
    return count;
}

// Every question goes over the dock's one connection: asking opens no other.
TEST(X11TrayDock, QuestionsGoOverItsOneConnection) {
    NEEDS_X_SERVER();
    SelectionOwner tray(std::array<std::uint32_t, 12>{});
    executor::ManualExecutor executor;
    X11TrayDock dock(executor);
    ASSERT_TRUE(dock.watch([] {}));
    const auto before = clientCount(tray.c);
    ASSERT_TRUE(before);
    std::optional<std::uint32_t> most = before;
    const auto count = [&] {
        const auto now = clientCount(tray.c);
        most = std::max(most, now);
    };
    for (int round = 0; round < 3; ++round) {
        EXPECT_TRUE(dock.iconColour());
        count();
        EXPECT_TRUE(dock.groundAt({0, 0, 8, 8}));
        count();
        EXPECT_FALSE(dock.compositingManagerRuns());
        count();
        EXPECT_TRUE(dock.dockOf(tray.window));
        count();
        EXPECT_EQ(dock.embeddingOf(tray.window), Embedding::managed);
        count();
        executor.runUntilIdle();
    }
    EXPECT_EQ(most, before);
}

}  // namespace
}  // namespace platform::tray_dock
