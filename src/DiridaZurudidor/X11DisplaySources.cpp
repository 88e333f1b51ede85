/*
 * Answers which monitors and windows the X server has, and turns a chosen source into a frame and
 * a share target. The queries go through screen(), which keeps one connection and replaces it once
 * it has dropped; without a server the lists are empty and lookup() answers Gone. The program's
 * own virtual monitor is kept out of the offered displays and out of the choice of main display,
 * yet lookups by id still find it. Raising a window uses a separate connection that lives for that
 * one request.
 */
#include "DiridaZurudidor/DisplaySources.h"

#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "Platform/Capture/X11Screen.h"
#include "Platform/Displays/X11Displays.h"

namespace dirida_zurudidor {

namespace {

using display_core::DisplaySource;
using display_core::SourceList;

SourceFrame frameOf(const platform::video::PixelRect& area) {
    return SourceFrame{double(area.x), double(area.y), double(area.width), double(area.height)};
}

// Layer and alpha are fixed values, not read from the server. A window with no known process gets
// owner 0, which raiseWindow() refuses; an empty name or title is left unset.
WindowInfo infoOf(const platform::capture::Window& window) {
    WindowInfo info;
    info.id = window.id;
    info.ownerPID = window.pid.value_or(0);
    if (!window.appName.empty()) {
        info.ownerName = window.appName;
    }
    if (!window.title.empty()) {
        info.title = window.title;
    }
    info.layer = 0;
    info.onScreen = window.viewable;
    info.alpha = 1.0;
    info.frame = frameOf(window.frame);
    return info;
}

// Asks the window manager to activate the window (a pager's request) and
// restacks it on top, which is what happens where no window manager runs.
bool sendRaise(const std::optional<std::string>& display, std::uint32_t window) {
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection{
        xcb_connect(display ? display->c_str() : nullptr, nullptr), &xcb_disconnect};
    xcb_connection_t* c = connection.get();
    // xcb_connect never returns null, so a failed connection shows only here. This must come
    // before the setup is read, because a failed connection has none.
    if (xcb_connection_has_error(c) != 0) {
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    constexpr std::string_view name = "_NET_ACTIVE_WINDOW";
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, name.size(), name.data()), nullptr), &std::free};
    if (!atom) {
        return false;
    }
    // Zeroed so that the data words not set below go out as 0; data32[2], the requestor's own
    // active window, then means none.
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom->atom;
    event.data.data32[0] = 2;  // from a pager: the window manager honours it
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Sent to the root with the substructure masks because the window manager listens there; the
    // window to activate is named inside the event.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    // Waiting for the check also pushes out the event queued above, which a plain disconnect could
    // drop. A window that has vanished meanwhile comes back as an error here.
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error{
        xcb_request_check(c, xcb_configure_window_checked(c, window, XCB_CONFIG_WINDOW_STACK_MODE, &above)),
        &std::free};
    // A connection lost while waiting may yield no error object, so the connection itself is
    // tested too.
    return !error && xcb_connection_has_error(c) == 0;
}

}  // namespace

std::vector<platform::capture::Monitor> X11DisplaySources::realMonitors(
    const std::vector<platform::capture::Monitor>& monitors) const {
    // The server lists monitors that programs set before the outputs' own, and
    // without a primary the first listed counts as main: ours never does.
    std::vector<platform::capture::Monitor> real;
    for (const auto& monitor : monitors) {
        if (monitor.name != ownMonitorName_) {
            real.push_back(monitor);
        }
    }
    // entries() and lookup() both take the first element as the main display, so this order keeps
    // them in agreement.
    platform::displays::putMainFirst(real, [](const platform::capture::Monitor&) { return false; });
    return real;
}

X11DisplaySources::X11DisplaySources(std::optional<std::string> display, std::string ownMonitorName)
    : display_(std::move(display)), ownMonitorName_(std::move(ownMonitorName)) {}

X11DisplaySources::~X11DisplaySources() = default;

// The pointer is borrowed from screen_ and lasts until a later call finds the connection dropped.
// A failed open is not remembered: the next call tries again.
platform::capture::X11Screen* X11DisplaySources::screen() {
    if (screen_ && !screen_->connected()) {
        screen_.reset();
    }
    if (!screen_) {
        auto opened = platform::capture::X11Screen::open(display_ ? display_->c_str() : nullptr, false);
        if (!opened) {
            return nullptr;
        }
        screen_ = std::move(*opened);
    }
    return screen_.get();
}

std::int32_t X11DisplaySources::ownPID() const { return static_cast<std::int32_t>(getpid()); }

// Unlike entries(), this keeps the program's own monitor in the list; the cap cuts in the server's
// order.
std::vector<std::uint32_t> X11DisplaySources::activeDisplays() {
    std::vector<std::uint32_t> ids;
    if (auto* s = screen()) {
        for (const auto& monitor : s->monitors()) {
            if (ids.size() < maxActiveDisplays) {
                ids.push_back(monitor.id);
            }
        }
    }
    return ids;
}

std::map<std::uint32_t, std::string> X11DisplaySources::screenNames() {
    std::map<std::uint32_t, std::string> names;
    if (auto* s = screen()) {
        for (const auto& monitor : s->monitors()) {
            names[monitor.id] = monitor.name;
        }
    }
    return names;
}

std::optional<WindowInfo> X11DisplaySources::windowInfo(std::uint32_t id) {
    auto* s = screen();
    if (s == nullptr) {
        return std::nullopt;
    }
    const auto window = s->window(id);
    if (!window) {
        return std::nullopt;
    }
    return infoOf(*window);
}

std::vector<WindowInfo> X11DisplaySources::onScreenWindows() {
    std::vector<WindowInfo> windows;
    if (auto* s = screen()) {
        for (const auto& window : s->windows()) {
            if (window.viewable) {
                windows.push_back(infoOf(window));
            }
        }
    }
    return windows;
}

// The index counts monitors, not entries: one that make() turns down still uses up a place, and if
// it was the first, no other is marked main.
std::vector<DisplaySourceEntry> X11DisplaySources::entries(bool withTitles, bool extendAvailable) {
    std::vector<DisplaySourceEntry> displays;
    if (auto* s = screen()) {
        const auto monitors = realMonitors(s->monitors());
        for (std::size_t i = 0; i < monitors.size() && i < maxActiveDisplays; ++i) {
            const auto& monitor = monitors[i];
            // With two unnamed monitors the first becomes "Main display" and the second "Display".
            const std::string name = !monitor.name.empty() ? monitor.name : i == 0 ? "Main display" : "Display";
            if (auto entry = DisplaySourceEntry::make(DisplaySource::display(monitor.id), name, monitor.area.width,
                                                      monitor.area.height, i == 0)) {
                displays.push_back(*entry);
            }
        }
    }
    const auto windows = onScreenWindows();
    const auto windowEntries = SourceList::windowEntries(windows, ownPID(), withTitles);
    return SourceList::merge(displays, windowEntries, extendAvailable);
}

DisplaySources::Lookup X11DisplaySources::lookup(const DisplaySource& source,
                                                 std::optional<std::uint32_t> virtualDisplay) {
    auto* s = screen();
    if (s == nullptr) {
        return Gone{};
    }
    // One snapshot serves the whole lookup, so the iterators from find stay valid and are compared
    // with the end of the same list.
    const auto monitors = s->monitors();
    const auto find = [&monitors](std::uint32_t id) {
        return std::find_if(monitors.begin(), monitors.end(), [id](const auto& m) { return m.id == id; });
    };
    switch (source.kind()) {
        case DisplaySource::Kind::display: {
            const auto it = find(source.id());
            if (it == monitors.end()) {
                return Gone{};
            }
            return Found{frameOf(it->area), ShareTarget{ShareTarget::display(it->id), "Display"}};
        }
        // Worked out afresh on each lookup, so this source follows a change of main display.
        case DisplaySource::Kind::mainDisplay: {
            const auto real = realMonitors(monitors);
            if (real.empty()) {
                return Gone{};
            }
            return Found{frameOf(real.front().area), ShareTarget{ShareTarget::display(real.front().id), "Main display"}};
        }
        case DisplaySource::Kind::virtualDisplay: {
            // No id given ends up at end(), the same as an id that is no longer listed.
            const auto it = virtualDisplay ? find(*virtualDisplay) : monitors.end();
            if (it == monitors.end()) {
                return Gone{};
            }
            return Found{frameOf(it->area), ShareTarget{ShareTarget::display(it->id), "New screen"}};
        }
        case DisplaySource::Kind::window: {
            // windowInfo() calls screen() again and may replace the connection, so s must not be
            // used after this.
            const auto info = windowInfo(source.id());
            if (!info) {
                return Gone{};
            }
            const auto state = SourceList::windowState(*info, ownPID());
            if (const auto* shown = std::get_if<SourceList::Shown>(&state)) {
                return Found{shown->frame, ShareTarget{ShareTarget::window(source.id()), "Window"}};
            }
            if (std::holds_alternative<SourceList::Hidden>(state)) {
                return Hidden{};
            }
            return Gone{};
        }
    }
    return Gone{};
}

// Only a window that counts as shown and has a known process is raised. True means the server
// accepted the restacking, not that a window manager activated the window.
bool X11DisplaySources::raiseWindow(std::uint32_t id) {
    const auto info = windowInfo(id);
    if (!info || info->ownerPID <= 0) {
        return false;
    }
    if (!std::holds_alternative<SourceList::Shown>(SourceList::windowState(*info, ownPID()))) {
        return false;
    }
    return sendRaise(display_, id);
}

}  // namespace dirida_zurudidor
