/*
 * Runs a test X server through five monitor layouts and checks that eight parts of the program
 * name the same main display in them. For each layout, Layout and the program's own
 * RandrVirtualMonitors change the server over separate connections, askEveryone collects one area
 * per part, and the test compares these with the expected area. All layouts share one server, so
 * each round has to undo its changes before the next begins.
 */
#include <gtest/gtest.h>

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "DiridaZurudidor/DisplaySources.h"
#include "DiridaZurudidor/Settings/MappingTab.h"
#include "DiridaZurudidor/SystemSampler.h"
#include "DiridaZurudidor/X11DisplayController.h"
#include "DuroroDavedCG/SystemReadings.h"
#include "MVVirtualDisplay/VirtualDisplayManager.h"
#include "MorvitReceiverLinux/LinuxReceiverReadings.h"
#include "Platform/Capture/X11Screen.h"
#include "Platform/Displays/X11Displays.h"
#include "Platform/Video/Picture.h"
#include "Platform/VirtualDisplay/RandrVirtualMonitors.h"
#include "VadoruvEze/ShareTarget.h"
#include "testing/GrowableScreen/GrowableScreen.h"
#include "tools/tablet-probe/ProbeTool.h"
#include "tools/tablet-probe/ReceiveCommand.h"

namespace tablet_probe {
namespace {

using Rect = platform::video::PixelRect;

// xcb hands out replies as malloc memory that the caller must free. The deleter is a plain
// function pointer, so &std::free has to be passed each time one is built.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// The RandR requests a desktop's display settings make, on the test's own server.
class Layout {
public:
    explicit Layout(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr), &xcb_disconnect) {
        c_ = connection_.get();
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        // RandR expects a client to announce its version before its other requests; monitors came
        // with 1.5. The ids below are filled only when both replies arrive, and stay 0 otherwise.
        Reply<xcb_randr_query_version_reply_t> version{
            xcb_randr_query_version_reply(c_, xcb_randr_query_version(c_, 1, 5), nullptr), &std::free};
        Reply<xcb_randr_get_screen_resources_current_reply_t> resources{
            xcb_randr_get_screen_resources_current_reply(
                c_, xcb_randr_get_screen_resources_current(c_, root_), nullptr),
            &std::free};
        if (version && resources) {
            output_ = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
            crtc_ = xcb_randr_get_screen_resources_current_crtcs(resources.get())[0];
            configTimestamp_ = resources->config_timestamp;
        }
    }

    // Creates the atom if the server does not have it yet (only_if_exists is 0), so setMonitor and
    // deleteMonitor get the same id for the same name.
    xcb_atom_t atom(std::string_view name) {
        Reply<xcb_intern_atom_reply_t> reply{
            xcb_intern_atom_reply(
                c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr),
            &std::free};
        return reply ? reply->atom : XCB_ATOM_NONE;
    }

    // RRSetMonitor sent by hand (this libxcb's generated request miscounts its
    // length): a monitor of that name over the area, primary or not, driven by the
    // screen's output or by none.
    bool setMonitor(std::string_view name, Rect area, bool primary, bool withOutput) {
        // xcb_send_request may use the two entries in front of the vector it is given, so the body
        // sits in the third and the call passes parts.data() + 2. body[0] stays zero because xcb
        // writes the request header there.
        std::array<iovec, 3> parts{};
        // Layout after the header: window, name, flags + count, x y, w h, mm w, mm h, outputs.
        std::array<std::uint32_t, 9> body{};
        body[1] = root_;
        body[2] = atom(name);
        // On a little-endian client the low byte is the primary flag and the upper half the output
        // count: a primary monitor with an output gives 0x00010001.
        body[3] = (primary ? 1U : 0U) | (withOutput ? 1U << 16 : 0U);
        body[4] = static_cast<std::uint32_t>(area.x) | static_cast<std::uint32_t>(area.y) << 16;
        // Two 16-bit values share a word, the first in the low half: 1280 by 800 packs to
        // 0x03200500. The position above is packed the same way, so x must not be negative, or its
        // sign bits would run into y.
        body[5] = static_cast<std::uint32_t>(area.width) | static_cast<std::uint32_t>(area.height) << 16;
        body[6] = 300;
        body[7] = 200;
        body[8] = output_;
        // The length has to match the output count: 36 bytes with one output, 32 without. body[8]
        // is filled either way but then not sent.
        parts[2] = iovec{body.data(), (withOutput ? 9 : 8) * sizeof(std::uint32_t)};
        static const xcb_protocol_request_t request{1, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
        return check(
            xcb_void_cookie_t{xcb_send_request(c_, XCB_REQUEST_CHECKED, parts.data() + 2, &request)});
    }
    // Deletes the monitor where there is one.
    void deleteMonitor(std::string_view name) {
        // An error, such as the one for a name with no monitor, is freed and not reported, so
        // cleanup can delete names that the current layout never set.
        std::free(xcb_request_check(c_, xcb_randr_delete_monitor_checked(c_, root_, atom(name))));
    }
    bool setPrimaryOutput(bool on) {
        return check(xcb_randr_set_output_primary_checked(c_, root_, on ? output_ : XCB_NONE));
    }
    // The screen's one output taken off its CRTC (off) or put back at (0, 0) in
    // the mode it had; putting back one that was never taken off does nothing.
    bool setOutputOn(bool on) {
        if (on && mode_ == XCB_NONE) {
            return true;
        }
        if (!on) {
            Reply<xcb_randr_get_crtc_info_reply_t> info{
                xcb_randr_get_crtc_info_reply(c_, xcb_randr_get_crtc_info(c_, crtc_, configTimestamp_),
                                              nullptr),
                &std::free};
            if (!info) {
                return false;
            }
            // Must be read before the CRTC is switched off, since afterwards the server no longer
            // reports the mode. A value other than XCB_NONE also marks the output as taken off.
            mode_ = info->mode;
        }
        // RandR wants mode and outputs to agree: a mode with one output to switch on, no mode with
        // zero outputs to switch off. With a count of 0 the output pointer is not read.
        Reply<xcb_randr_set_crtc_config_reply_t> set{
            xcb_randr_set_crtc_config_reply(
                c_,
                xcb_randr_set_crtc_config(c_, crtc_, XCB_CURRENT_TIME, configTimestamp_, 0, 0,
                                          on ? mode_ : xcb_randr_mode_t{XCB_NONE},
                                          XCB_RANDR_ROTATION_ROTATE_0, on ? 1 : 0, &output_),
                nullptr),
            &std::free};
        if (on) {
            mode_ = XCB_NONE;
        }
        return set && set->status == XCB_RANDR_SET_CONFIG_SUCCESS;
    }

private:
    // Waits until the server has handled the request, so a change is in place before another
    // connection asks about it. An error fails the running test even where the caller ignores the
    // result.
    bool check(xcb_void_cookie_t cookie) {
        xcb_generic_error_t* error = xcb_request_check(c_, cookie);
        if (error != nullptr) {
            ADD_FAILURE() << "X error " << int(error->error_code) << " for request " << int(error->major_code)
                          << "." << int(error->minor_code);
        }
        std::free(error);
        return error == nullptr;
    }

    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection_;
    // Borrowed from connection_, which closes the connection when the Layout goes away.
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_randr_output_t output_ = 0;
    xcb_randr_crtc_t crtc_ = 0;
    xcb_randr_mode_t mode_ = 0;
    // Goes back to the server with CRTC requests; RandR refuses a configuration whose timestamp is
    // out of date.
    xcb_timestamp_t configTimestamp_ = 0;
};

constexpr Rect screenOutput{0, 0, 1280, 800};
// Begins where screenOutput ends and differs from it in size, so the two can be told apart even by
// a part that reports sizes only.
constexpr Rect extendArea{1280, 0, 1024, 768};

// Everything in the program that names a main display, asked on one server: each
// answers with the main display's area in X pixels, or none.
struct MainDisplays {
    // An empty field never equals a Rect, so a part that gives no answer fails its comparison.
    std::optional<Rect> displayList, capture, virtualDisplay, mappingPage, deepRecording, receiver,
        probeCheck, displaySources;
};

// The parts report coordinates in different number types; they meet here as doubles and are cut to
// whole pixels.
std::optional<Rect> rectOf(double x, double y, double width, double height) {
    return Rect{static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height)};
}

// Asks the parts one after another, each by the display name where it takes one. A part that
// cannot answer leaves its field empty and the rest are still asked.
MainDisplays askEveryone(const std::string& display) {
    const char* name = display.c_str();
    MainDisplays main;
    if (const auto list = platform::displays::activeDisplays(name); list && !list->displays.empty()) {
        const auto& d = list->displays.front();
        main.displayList = rectOf(d.x, d.y, d.width, d.height);
    }
    if (auto screen = platform::capture::X11Screen::open(name, false)) {
        const auto monitors = (*screen)->monitors();
        // Two answers must agree: the share target chosen as main has to be the first monitor the
        // capture screen lists. Otherwise the field stays empty.
        const auto target = vadoruv_eze::ShareTargets::mainTarget(name);
        if (!monitors.empty() && target &&
            target->kind == vadoruv_eze::ShareTarget::display(monitors.front().id)) {
            const auto& a = monitors.front().area;
            main.capture = rectOf(a.x, a.y, a.width, a.height);
        }
    }
    if (auto monitors = platform::virtual_display::RandrVirtualMonitors::open(name)) {
        const auto listed = (*monitors)->monitors();
        if (const auto* m = platform::virtual_display::mainMonitor(listed)) {
            main.virtualDisplay = rectOf(m->area.x, m->area.y, m->area.width, m->area.height);
        }
    }
    for (const auto& screen : dirida_zurudidor::settings::MappingTab::currentScreens(name)) {
        if (screen.isMain) {
            // The page's y grows upwards.
            main.mappingPage = rectOf(screen.frame.x, -(screen.frame.y + screen.frame.height),
                                      screen.frame.width, screen.frame.height);
        }
    }
    // The deep recording knows sizes only: the main one's at the area's origin.
    const char* saved = std::getenv("DISPLAY");
    // Copied because setenv may invalidate the pointer from getenv. Afterwards saved is only
    // tested for null, which keeps an unset DISPLAY apart from an empty one.
    const std::string restore = saved != nullptr ? saved : "";
    ::setenv("DISPLAY", name, 1);
    // Takes no display name, hence the temporary change of DISPLAY around it.
    for (const auto& info : dirida_zurudidor::SystemSampler::displays()) {
        if (info.main) {
            main.deepRecording =
                rectOf(0, 0, static_cast<double>(info.width), static_cast<double>(info.height));
        }
    }
    if (saved != nullptr) {
        ::setenv("DISPLAY", restore.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    if (const auto geometry = morvit_receiver_linux::RandrDisplays(name).read()) {
        main.receiver =
            rectOf(geometry->main.x, geometry->main.y, geometry->main.width, geometry->main.height);
    }
    std::vector<std::string> out;
    ProbeToolEnvironment env;
    env.out = [&out](std::string_view line) { out.emplace_back(line); };
    env.err = [](std::string_view) {};
    env.displayName = name;
    runProbeTool(std::vector<std::string>{"check"}, env);
    for (const std::string& line : out) {
        double x = 0, y = 0, w = 0, h = 0;
        // Only a line from which all four numbers were read counts; the tool's other output is
        // passed over.
        if (std::sscanf(line.c_str(), "main display: x=%lf y=%lf w=%lf h=%lf", &x, &y, &w, &h) == 4) {
            main.probeCheck = rectOf(x, y, w, h);
        }
    }
    dirida_zurudidor::X11DisplaySources sources(display,
                                                 mv_virtual_display::VirtualDisplayIdentity::standard().monitorName());
    const auto found = sources.lookup(display_core::DisplaySource::mainDisplay(), std::nullopt);
    if (const auto* f = std::get_if<dirida_zurudidor::DisplaySources::Found>(&found)) {
        main.displaySources = rectOf(f->frame.x, f->frame.y, f->frame.width, f->frame.height);
    }
    return main;
}

// With this program's Extend monitor on the server, every part of the program
// takes the same display as the main one, by one rule: the primary unless that is
// ours, else the first listed that is not ours; ours only when nothing else is on.
TEST(MainDisplayLayouts, EveryPartOfTheProgramTakesTheSameMainDisplay) {
    testing_fixtures::GrowableScreen screen(screenOutput.width, screenOutput.height);
    ASSERT_TRUE(screen.ready()) << screen.failure();
    const std::string_view extend = platform::displays::extendMonitorName;
    // The test adds Extend under one of these names and askEveryone hands the other to
    // X11DisplaySources, so they have to be equal for the layouts to mean anything.
    ASSERT_EQ(mv_virtual_display::VirtualDisplayIdentity::standard().monitorName(), extend);

    struct Case {
        const char* name;
        // Sets the layout up on the server beside the screen's own output.
        std::function<bool(Layout&, platform::virtual_display::RandrVirtualMonitors&)> arrange;
        Rect main;
    };
    // Goes through the program's own class, not Layout, so the monitor is made the way the program
    // makes it.
    const auto addExtend = [extend](platform::virtual_display::RandrVirtualMonitors& monitors) {
        return monitors
            .setMonitor(std::string(extend),
                        {extendArea.x, extendArea.y, static_cast<std::uint32_t>(extendArea.width),
                         static_cast<std::uint32_t>(extendArea.height)},
                        270, 203)
            .has_value();
    };
    const std::vector<Case> cases = {
        {"the output is primary, Extend to its right",
         [&](Layout& layout, auto& monitors) { return layout.setPrimaryOutput(true) && addExtend(monitors); },
         screenOutput},
        {"no primary: the server lists Extend first",
         [&](Layout&, auto& monitors) { return addExtend(monitors); }, screenOutput},
        {"no primary: the output's own monitor set first, Extend listed last",
         [&](Layout& layout, auto& monitors) {
             // DESK claims the output, so the server adds no automatic monitor for it, and being
             // set first puts it ahead of Extend.
             return layout.setMonitor("DESK", screenOutput, false, true) && addExtend(monitors);
         },
         screenOutput},
        {"no primary: another program's monitor listed before Extend",
         [&](Layout& layout, auto& monitors) {
             // Claims no output, so the output's automatic monitor stays listed too. The expected
             // area is still the left half, as the first listed monitor that is not ours.
             return layout.setMonitor("LEFT-HALF", {0, 0, 640, 800}, false, false) && addExtend(monitors);
         },
         Rect{0, 0, 640, 800}},
        {"only Extend: the output is off",
         [&](Layout& layout, auto& monitors) { return addExtend(monitors) && layout.setOutputOn(false); },
         extendArea},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto monitors = platform::virtual_display::RandrVirtualMonitors::open(screen.display().c_str());
        ASSERT_TRUE(monitors) << monitors.error();
        Layout layout(screen.display());
        ASSERT_TRUE(c.arrange(layout, **monitors));

        const MainDisplays main = askEveryone(screen.display());
        EXPECT_EQ(main.displayList, c.main) << "the display list";
        EXPECT_EQ(main.capture, c.main) << "capture's main display";
        EXPECT_EQ(main.virtualDisplay, c.main) << "where Extend is placed from";
        EXPECT_EQ(main.mappingPage, c.main) << "the settings Mapping page";
        // Sizes only, so the position is zeroed: for Extend this expects 0, 0, 1024, 768 and not x
        // 1280.
        EXPECT_EQ(main.deepRecording, (Rect{0, 0, c.main.width, c.main.height})) << "the deep recording";
        EXPECT_EQ(main.receiver, c.main) << "the receiver's pen mapping";
        EXPECT_EQ(main.probeCheck, c.main) << "tablet-probe check";
        // Where Extend is the only display left, this one answer is not compared.
        if (c.main != extendArea) {
            EXPECT_EQ(main.displaySources, c.main) << "Display mode's main display";
        }

        // Back to the screen's output alone.
        layout.setOutputOn(true);
        layout.setPrimaryOutput(false);
        layout.deleteMonitor("DESK");
        layout.deleteMonitor("LEFT-HALF");
        // Extend is found by name in a fresh listing, because deleting it here takes the id the
        // server listing gives.
        for (const auto& m : (*monitors)->monitors()) {
            if (m.name == extend) {
                (*monitors)->deleteMonitor(m.id);
            }
        }
    }
}

}  // namespace
}  // namespace tablet_probe
