#include "DiridaZurudidor/PanelViews/TrayColours.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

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

}  // namespace

std::optional<QColor> trayForeground(const char* display) {
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, Disconnect> connection(xcb_connect(display, &screen));
    if (!connection || xcb_connection_has_error(connection.get()) != 0) {
        return std::nullopt;
    }
    xcb_connection_t* c = connection.get();
    const xcb_atom_t selection = atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    const xcb_atom_t colours = atom(c, "_NET_SYSTEM_TRAY_COLORS");
    if (selection == XCB_ATOM_NONE || colours == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    const std::unique_ptr<xcb_get_selection_owner_reply_t, Free> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    if (!owner || owner->owner == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    // Twelve cardinals: foreground, error, warning and success, each red, green and blue
    // from 0 to 65535. Only the foreground is needed.
    const std::unique_ptr<xcb_get_property_reply_t, Free> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner->owner, colours, XCB_ATOM_CARDINAL, 0, 3), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 12) {
        return std::nullopt;
    }
    const auto* rgb = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    const auto channel = [](std::uint32_t value) {
        return static_cast<int>(std::min<std::uint32_t>(value, 65535) >> 8);
    };
    return QColor(channel(rgb[0]), channel(rgb[1]), channel(rgb[2]));
}

}  // namespace dirida_zurudidor::panel_views
