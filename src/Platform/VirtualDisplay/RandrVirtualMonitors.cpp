/*
 * Talks to the X server over one xcb connection, creating and deleting output-less RandR monitors
 * and resizing the root screen around them. The connection, root window, pixel density and RandR
 * level are settled once when the object is opened; limits, monitors and screen size are asked for
 * again on each use, since other clients can change them. Setting a monitor grows the screen
 * first, then replaces any monitor of the same name, then trims the screen. Deleting takes the
 * monitor away before trimming, so its area no longer counts.
 */
#include "Platform/VirtualDisplay/RandrVirtualMonitors.h"

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "Platform/Displays/X11Displays.h"

namespace platform::virtual_display {

namespace {

// xcb hands replies and errors over as malloc'd blocks that the caller must release with free, not
// delete. A null reply is fine, because unique_ptr skips the deleter for it.
struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

// A connection object must be disconnected even when connecting failed, so early returns from open
// rely on this deleter too.
struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// Waits for the server's verdict on a checked request. A null error alone doesn't prove success,
// since a broken connection also yields none; hence the second test.
bool succeeded(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    Reply<xcb_generic_error_t> error{xcb_request_check(c, cookie)};
    return !error && xcb_connection_has_error(c) == 0;
}

// Grows bounds to hold area.
void include(std::optional<MonitorRect>& bounds, const MonitorRect& area) {
    // An empty area must not create bounds, or a caller would take "nothing found" for a known
    // size of zero.
    if (area.width == 0 || area.height == 0) {
        return;
    }
    // Bounds start at the origin because the screen does: an area at x 1920 with width 1280 needs
    // a width of 3200, not 1280.
    if (!bounds) {
        bounds = MonitorRect{0, 0, 0, 0};
    }
    const auto right = std::max<std::int64_t>(bounds->right(), area.right());
    const auto bottom = std::max<std::int64_t>(bounds->bottom(), area.bottom());
    bounds->width = static_cast<std::uint32_t>(std::max<std::int64_t>(right, 0));
    bounds->height = static_cast<std::uint32_t>(std::max<std::int64_t>(bottom, 0));
}

// RRSetMonitor, sent by hand: the generated xcb_randr_set_monitor of libxcb 1.15
// hands xcb_send_request a padding entry it never fills in, so the request's
// length is whatever the stack held (an assertion in libxcb, or a garbled request).
xcb_void_cookie_t sendSetMonitor(xcb_connection_t* c, xcb_window_t root,
                                 const xcb_randr_monitor_info_t& info) {
    struct Header {
        std::uint8_t majorOpcode;
        std::uint8_t minorOpcode;
        std::uint16_t length;
        xcb_window_t window;
    };
    // Both structs go out byte for byte, so their sizes must match the wire layout: 8 + 24 = 32
    // bytes. The major opcode and length left at 0 in the header are filled in by
    // xcb_send_request.
    static_assert(sizeof(Header) == 8 && sizeof(xcb_randr_monitor_info_t) == 24);
    Header header{0, XCB_RANDR_SET_MONITOR, 0, root};
    xcb_randr_monitor_info_t body = info;
    // No output list follows the body, so the count sent has to be zero whatever the caller's
    // struct holds.
    body.nOutput = 0;
    // xcb_send_request uses the two entries before the ones it is given.
    iovec parts[4]{};
    parts[2].iov_base = &header;
    parts[2].iov_len = sizeof header;
    parts[3].iov_base = &body;
    parts[3].iov_len = sizeof body;
    xcb_protocol_request_t request{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    // The checked flag keeps an error for succeeded() to collect; without it the error would land
    // in the event queue and the cookie could not be checked.
    return xcb_void_cookie_t{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)};
}

}  // namespace

const char* describe(MonitorError error) {
    switch (error) {
        case MonitorError::unsupported:
            return "unsupported";
        case MonitorError::tooLarge:
            return "tooLarge";
        case MonitorError::failed:
            return "failed";
    }
    // Reached only by a value outside the enumerators, and keeps the result non-null.
    return "failed";
}

const MonitorInfo* mainMonitor(const std::vector<MonitorInfo>& monitors) {
    const auto main = displays::findMain(
        monitors, [](const MonitorInfo& m) { return m.name == displays::extendMonitorName; });
    // The pointer refers into the caller's vector, so it is valid only while that vector lives and
    // is not changed.
    return main == monitors.end() ? nullptr : &*main;
}

struct RandrVirtualMonitors::Handles {
    std::unique_ptr<xcb_connection_t, Disconnect> connection;
    xcb_window_t root = XCB_NONE;
    // Millimetres per thousand pixels at start, so a grown screen keeps its density.
    double mmPerPixelX = 0.2646;
    double mmPerPixelY = 0.2646;
    // RandR version as major * 100 + minor, so 1.5 is 105; 0 means no RandR or no answer to the
    // version query.
    std::uint32_t level = 0;
};

RandrVirtualMonitors::RandrVirtualMonitors(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
// Defaulted here rather than in the header because destroying the unique_ptr needs the complete
// Handles type.
RandrVirtualMonitors::~RandrVirtualMonitors() = default;

std::expected<std::unique_ptr<RandrVirtualMonitors>, std::string> RandrVirtualMonitors::open(
    const char* display) {
    auto handles = std::make_unique<Handles>();
    int screenNumber = 0;
    handles->connection.reset(xcb_connect(display, &screenNumber));
    xcb_connection_t* c = handles->connection.get();
    // xcb_connect returns an object even on failure, so the error state is tested instead of null.
    if (xcb_connection_has_error(c) != 0) {
        return std::unexpected("cannot connect to the X server");
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Walks to the screen the display string selected; the rem test stops the walk at the end of
    // the list.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0 || screens.data == nullptr) {
        return std::unexpected("the X server has no such screen");
    }
    const xcb_screen_t& screen = *screens.data;
    handles->root = screen.root;
    // Some servers report no physical size. The default density then stays, which also avoids
    // dividing by zero. A 1920 pixel width reported as 508 mm gives about 0.2646 mm per pixel.
    if (screen.width_in_pixels > 0 && screen.height_in_pixels > 0 && screen.width_in_millimeters > 0 &&
        screen.height_in_millimeters > 0) {
        handles->mmPerPixelX = double(screen.width_in_millimeters) / screen.width_in_pixels;
        handles->mmPerPixelY = double(screen.height_in_millimeters) / screen.height_in_pixels;
    }
    // This block belongs to the connection's cache, so it is held as a plain pointer and must not
    // be freed.
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr != nullptr && randr->present != 0) {
        Reply<xcb_randr_query_version_reply_t> version{
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr)};
        handles->level = version ? version->major_version * 100 + version->minor_version : 0;
    }
    // The constructor is private, so make_unique cannot reach it. Opening succeeds without RandR
    // too; capabilities() then reports that monitors are unsupported.
    return std::unique_ptr<RandrVirtualMonitors>(new RandrVirtualMonitors(std::move(handles)));
}

Capabilities RandrVirtualMonitors::capabilities() {
    xcb_connection_t* c = handles_->connection.get();
    Capabilities capabilities;
    // Each failure path returns the default value, with monitors false and limits of 0, so callers
    // need only test the flag.
    if (handles_->level < 105 || xcb_connection_has_error(c) != 0) {
        return capabilities;
    }
    Reply<xcb_randr_get_screen_size_range_reply_t> range{xcb_randr_get_screen_size_range_reply(
        c, xcb_randr_get_screen_size_range(c, handles_->root), nullptr)};
    if (!range) {
        return capabilities;
    }
    capabilities.monitors = true;
    capabilities.maxWidth = range->max_width;
    capabilities.maxHeight = range->max_height;
    return capabilities;
}

std::vector<MonitorInfo> RandrVirtualMonitors::list(bool activeOnly) {
    xcb_connection_t* c = handles_->connection.get();
    std::vector<MonitorInfo> result;
    // The monitor requests exist only from RandR 1.5 on, so an older server is not asked.
    if (handles_->level < 105) {
        return result;
    }
    Reply<xcb_randr_get_monitors_reply_t> reply{xcb_randr_get_monitors_reply(
        c, xcb_randr_get_monitors(c, handles_->root, activeOnly ? 1 : 0), nullptr)};
    if (!reply) {
        return result;
    }
    // All name requests are sent before the first answer is awaited, so many monitors cost about
    // one round trip instead of one each. names[i] belongs to result[i].
    std::vector<xcb_get_atom_name_cookie_t> names;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem > 0;
         xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t& m = *it.data;
        result.push_back(MonitorInfo{m.name,
                                     {},
                                     MonitorRect{m.x, m.y, m.width, m.height},
                                     m.width_in_millimeters,
                                     m.height_in_millimeters,
                                     m.primary != 0,
                                     m.nOutput});
        names.push_back(xcb_get_atom_name(c, m.name));
    }
    for (std::size_t i = 0; i < result.size(); ++i) {
        Reply<xcb_get_atom_name_reply_t> name{xcb_get_atom_name_reply(c, names[i], nullptr)};
        // A monitor whose name cannot be read stays listed with an empty name, so its id and area
        // still count.
        if (name) {
            result[i].name.assign(xcb_get_atom_name_name(name.get()),
                                  static_cast<std::size_t>(xcb_get_atom_name_name_length(name.get())));
        }
    }
    return result;
}

std::vector<MonitorInfo> RandrVirtualMonitors::monitors() {
    return list(true);
}

std::optional<MonitorRect> RandrVirtualMonitors::screenArea() {
    xcb_connection_t* c = handles_->connection.get();
    // Reads the root window's live geometry, because the setup data from connecting does not
    // follow later resizes.
    Reply<xcb_get_geometry_reply_t> geometry{
        xcb_get_geometry_reply(c, xcb_get_geometry(c, handles_->root), nullptr)};
    if (!geometry) {
        return std::nullopt;
    }
    return MonitorRect{0, 0, geometry->width, geometry->height};
}

bool RandrVirtualMonitors::resizeScreen(std::uint32_t width, std::uint32_t height) {
    xcb_connection_t* c = handles_->connection.get();
    // Adding 0.5 rounds to the nearest millimetre: 3200 pixels at 0.2646 is 846.72, sent as 847.
    // The lower limit of 1 below is needed because the server rejects a size of zero.
    const auto mmWidth = static_cast<std::uint32_t>(width * handles_->mmPerPixelX + 0.5);
    const auto mmHeight = static_cast<std::uint32_t>(height * handles_->mmPerPixelY + 0.5);
    return succeeded(
        c, xcb_randr_set_screen_size_checked(c, handles_->root, static_cast<std::uint16_t>(width),
                                             static_cast<std::uint16_t>(height), std::max(mmWidth, 1U),
                                             std::max(mmHeight, 1U)));
}

std::optional<MonitorRect> RandrVirtualMonitors::crtcBounds() {
    xcb_connection_t* c = handles_->connection.get();
    // The "current" variant returns what the server already knows, without the slow probing of
    // outputs that the plain request can cause.
    Reply<xcb_randr_get_screen_resources_current_reply_t> resources{
        xcb_randr_get_screen_resources_current_reply(
            c, xcb_randr_get_screen_resources_current(c, handles_->root), nullptr)};
    if (!resources) {
        return std::nullopt;
    }
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(resources.get());
    const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.get());
    std::optional<MonitorRect> bounds;
    for (int i = 0; i < count; ++i) {
        Reply<xcb_randr_get_crtc_info_reply_t> info{xcb_randr_get_crtc_info_reply(
            c, xcb_randr_get_crtc_info(c, crtcs[i], resources->config_timestamp), nullptr)};
        // A CRTC without a mode is off and must not hold the screen open. If none is on, the
        // result is empty, just as when the resources cannot be read.
        if (info && info->mode != XCB_NONE) {
            include(bounds, MonitorRect{info->x, info->y, info->width, info->height});
        }
    }
    return bounds;
}

void RandrVirtualMonitors::giveBackScreen() {
    // What the monitors and the outputs in use cover, and the size before we grew it.
    std::optional<MonitorRect> needed = crtcBounds();
    for (const MonitorInfo& monitor : list(false)) {
        include(needed, monitor.area);
    }
    // Unset until setMonitor first has to grow the screen; afterwards it stays as a lower bound
    // for each trim.
    if (baseSize_) {
        include(needed, MonitorRect{0, 0, baseSize_->first, baseSize_->second});
    }
    const auto screen = screenArea();
    if (needed && screen) {
        // Capping at the current size means this step can only shrink, even if another client has
        // made the screen smaller than the recorded base.
        const std::uint32_t width = std::min(screen->width, std::max(needed->width, 1U));
        const std::uint32_t height = std::min(screen->height, std::max(needed->height, 1U));
        if (width != screen->width || height != screen->height) {
            // The result is ignored on purpose of order: the monitor change has already taken
            // effect, and a failed shrink only leaves the screen larger.
            resizeScreen(width, height);
        }
    }
}

std::expected<std::uint32_t, MonitorError> RandrVirtualMonitors::setMonitor(const std::string& name,
                                                                            MonitorRect area,
                                                                            std::uint32_t widthMM,
                                                                            std::uint32_t heightMM) {
    xcb_connection_t* c = handles_->connection.get();
    const Capabilities capabilities = this->capabilities();
    if (!capabilities.monitors) {
        return std::unexpected(MonitorError::unsupported);
    }
    // Positions travel as signed 16-bit values, so the far edges are held to 32767, which makes
    // the narrowing casts further down lossless. At x 30000 a width of 2767 passes and 2768 is
    // refused.
    constexpr std::int64_t wireLimit = std::numeric_limits<std::int16_t>::max();
    if (name.empty() || area.x < 0 || area.y < 0 || area.width == 0 || area.height == 0 ||
        area.right() > wireLimit || area.bottom() > wireLimit) {
        return std::unexpected(MonitorError::tooLarge);
    }
    const auto screen = screenArea();
    if (!screen) {
        return std::unexpected(MonitorError::failed);
    }
    const auto width = static_cast<std::uint32_t>(std::max<std::int64_t>(screen->width, area.right()));
    const auto height = static_cast<std::uint32_t>(std::max<std::int64_t>(screen->height, area.bottom()));
    if (width > capabilities.maxWidth || height > capabilities.maxHeight) {
        return std::unexpected(MonitorError::tooLarge);
    }
    if (width != screen->width || height != screen->height) {
        // Recorded only once. Growing from 1920 to 3200 and then to 4480 must keep 1920, or the
        // first growth would pass for the original size and never be given back.
        if (!baseSize_) {
            baseSize_ = std::pair{screen->width, screen->height};
        }
        if (!resizeScreen(width, height)) {
            return std::unexpected(MonitorError::failed);
        }
    }
    // The 0 asks the server to create the atom if it is new. The same name yields the same atom,
    // which is how a repeated call finds the monitor to replace.
    Reply<xcb_intern_atom_reply_t> atom{xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr)};
    if (!atom) {
        return std::unexpected(MonitorError::failed);
    }
    // The server refuses to replace a monitor in place: the old one goes first.
    const auto existing = list(false);
    // Inactive monitors were listed too, since they also occupy their name. The delete is sent
    // only when a match exists.
    if (std::any_of(existing.begin(), existing.end(),
                    [&](const MonitorInfo& m) { return m.id == atom->atom; }) &&
        !succeeded(c, xcb_randr_delete_monitor_checked(c, handles_->root, atom->atom))) {
        return std::unexpected(MonitorError::failed);
    }
    xcb_randr_monitor_info_t info{};
    info.name = atom->atom;
    info.primary = 0;
    info.automatic = 0;
    info.nOutput = 0;
    info.x = static_cast<std::int16_t>(area.x);
    info.y = static_cast<std::int16_t>(area.y);
    info.width = static_cast<std::uint16_t>(area.width);
    info.height = static_cast<std::uint16_t>(area.height);
    info.width_in_millimeters = widthMM;
    info.height_in_millimeters = heightMM;
    if (!succeeded(c, sendSetMonitor(c, handles_->root, info))) {
        return std::unexpected(MonitorError::failed);
    }
    // Replacing a monitor can free space: if the old area reached 3200 and the new one ends at
    // 2560, the screen can shrink. The new monitor is already listed, so its area is kept.
    giveBackScreen();
    return atom->atom;
}

bool RandrVirtualMonitors::deleteMonitor(std::uint32_t id) {
    xcb_connection_t* c = handles_->connection.get();
    const auto all = list(false);
    // Looks the id up among inactive monitors as well, so an unknown id returns false without a
    // delete request.
    if (std::none_of(all.begin(), all.end(), [id](const MonitorInfo& m) { return m.id == id; })) {
        return false;
    }
    if (!succeeded(c, xcb_randr_delete_monitor_checked(c, handles_->root, id))) {
        return false;
    }
    // Must follow the delete, or the old area would still be counted as needed. The return value
    // reports the deletion alone, not whether the screen shrank.
    giveBackScreen();
    return true;
}

}  // namespace platform::virtual_display
