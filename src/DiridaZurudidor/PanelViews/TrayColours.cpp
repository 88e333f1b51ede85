#include "DiridaZurudidor/PanelViews/TrayColours.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace dirida_zurudidor::panel_views {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct Free {
    void operator()(void* reply) const { std::free(reply); }
};

xcb_atom_t atom(xcb_connection_t* connection, const std::string& name) {
    const std::unique_ptr<xcb_intern_atom_reply_t, Free> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.c_str()),
        nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// The display's connection and its default screen's number; none when it does not answer.
std::optional<std::pair<Connection, int>> openDisplay(const char* display) {
    int screen = 0;
    Connection connection(xcb_connect(display, &screen));
    if (!connection || xcb_connection_has_error(connection.get()) != 0) {
        return std::nullopt;
    }
    return std::pair{std::move(connection), screen};
}

// The window that owns the selection named, none when nobody does.
xcb_window_t selectionOwner(xcb_connection_t* connection, const std::string& name) {
    const xcb_atom_t selection = atom(connection, name);
    if (selection == XCB_ATOM_NONE) {
        return XCB_WINDOW_NONE;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, Free> owner(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    return owner ? owner->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

}  // namespace

std::optional<QColor> trayForeground(const char* display) {
    const auto connected = openDisplay(display);
    if (!connected) {
        return std::nullopt;
    }
    xcb_connection_t* c = connected->first.get();
    const xcb_window_t owner = selectionOwner(c, "_NET_SYSTEM_TRAY_S" + std::to_string(connected->second));
    const xcb_atom_t colours = atom(c, "_NET_SYSTEM_TRAY_COLORS");
    if (owner == XCB_WINDOW_NONE || colours == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // Twelve cardinals: foreground, error, warning and success, each red, green and blue
    // from 0 to 65535. Only the foreground is needed.
    const std::unique_ptr<xcb_get_property_reply_t, Free> property(
        xcb_get_property_reply(c, xcb_get_property(c, 0, owner, colours, XCB_ATOM_CARDINAL, 0, 3), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 12) {
        return std::nullopt;
    }
    const auto* rgb = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    const auto channel = [](std::uint32_t value) {
        return static_cast<int>(std::min<std::uint32_t>(value, 65535) >> 8);
    };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

bool compositingManagerRuns(const char* display) {
    const auto connected = openDisplay(display);
    return connected && selectionOwner(connected->first.get(),
                                       "_NET_WM_CM_S" + std::to_string(connected->second)) != XCB_WINDOW_NONE;
}

}  // namespace dirida_zurudidor::panel_views
