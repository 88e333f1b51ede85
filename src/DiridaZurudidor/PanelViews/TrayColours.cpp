#include "DiridaZurudidor/PanelViews/TrayColours.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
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

xcb_screen_t* screenNumbered(xcb_connection_t* connection, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0 && i < number; ++i) {
        xcb_screen_next(&it);
    }
    return it.rem > 0 ? it.data : nullptr;
}

xcb_visualtype_t* visualOf(xcb_screen_t* screen, xcb_visualid_t id) {
    for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem > 0; xcb_depth_next(&depths)) {
        for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
             xcb_visualtype_next(&visuals)) {
            if (visuals.data->visual_id == id) {
                return visuals.data;
            }
        }
    }
    return nullptr;
}

int bitsPerPixel(xcb_connection_t* connection, std::uint8_t depth) {
    const xcb_setup_t* setup = xcb_get_setup(connection);
    for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem > 0;
         xcb_format_next(&formats)) {
        if (formats.data->depth == depth) {
            return formats.data->bits_per_pixel;
        }
    }
    return 0;
}

// One colour channel of a pixel, by the visual's mask for it, scaled to 0...255.
int channel(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) {
        return 0;
    }
    const std::uint32_t value = (pixel & mask) >> std::countr_zero(mask);
    const std::uint32_t most = mask >> std::countr_zero(mask);
    return static_cast<int>(std::lround(255.0 * value / most));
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

std::optional<QColor> screenGround(const QRect& area, const char* display) {
    if (area.isEmpty()) {
        return std::nullopt;
    }
    const auto connected = openDisplay(display);
    if (!connected) {
        return std::nullopt;
    }
    xcb_connection_t* c = connected->first.get();
    xcb_screen_t* screen = screenNumbered(c, connected->second);
    if (screen == nullptr || !QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels).contains(area)) {
        return std::nullopt;
    }
    const xcb_visualtype_t* visual = visualOf(screen, screen->root_visual);
    if (visual == nullptr || visual->_class != XCB_VISUAL_CLASS_TRUE_COLOR ||
        bitsPerPixel(c, screen->root_depth) != 32) {
        return std::nullopt;
    }
    // The root's image holds what every window shows there, the tray's and the item's.
    const std::unique_ptr<xcb_get_image_reply_t, Free> image(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, static_cast<std::int16_t>(area.x()),
                      static_cast<std::int16_t>(area.y()), static_cast<std::uint16_t>(area.width()),
                      static_cast<std::uint16_t>(area.height()), ~0U),
        nullptr));
    const auto bytes = static_cast<std::size_t>(area.width()) * static_cast<std::size_t>(area.height()) * 4;
    if (!image || static_cast<std::size_t>(xcb_get_image_data_length(image.get())) < bytes) {
        return std::nullopt;
    }
    const std::uint8_t* data = xcb_get_image_data(image.get());
    const bool lsbFirst = xcb_get_setup(c)->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const auto pixel = [&](int x, int y) {
        const std::uint8_t* p = data + (static_cast<std::size_t>(y) * area.width() + x) * 4;
        return lsbFirst ? std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                              std::uint32_t{p[3]} << 24
                        : std::uint32_t{p[3]} | std::uint32_t{p[2]} << 8 | std::uint32_t{p[1]} << 16 |
                              std::uint32_t{p[0]} << 24;
    };
    std::array<int, 3> sum{};
    const int right = area.width() - 1;
    const int bottom = area.height() - 1;
    for (const auto& [x, y] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
        const std::uint32_t value = pixel(x, y);
        sum[0] += channel(value, visual->red_mask);
        sum[1] += channel(value, visual->green_mask);
        sum[2] += channel(value, visual->blue_mask);
    }
    return QColor((sum[0] + 2) / 4, (sum[1] + 2) / 4, (sum[2] + 2) / 4);
}

std::optional<TrayDock> trayDockOf(std::uint32_t item, const char* display) {
    const auto connected = openDisplay(display);
    if (!connected || item == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    xcb_connection_t* c = connected->first.get();
    const xcb_atom_t partial = atom(c, "_NET_WM_STRUT_PARTIAL");
    const xcb_atom_t whole = atom(c, "_NET_WM_STRUT");
    TrayDock dock;
    std::uint32_t widest = 0;
    // The strut a window reserves, if wider than any seen below it: left, right, top and
    // bottom come first in both properties.
    const auto readStrut = [&](xcb_window_t window) {
        for (const xcb_atom_t name : {partial, whole}) {
            if (name == XCB_ATOM_NONE) {
                continue;
            }
            const std::unique_ptr<xcb_get_property_reply_t, Free> property(xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, name, XCB_ATOM_CARDINAL, 0, 4), nullptr));
            if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 16) {
                continue;
            }
            const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
            constexpr std::array edges{panel::ArrowSide::left, panel::ArrowSide::right, panel::ArrowSide::top,
                                       panel::ArrowSide::bottom};
            for (std::size_t i = 0; i < edges.size(); ++i) {
                if (sides[i] > widest) {
                    widest = sides[i];
                    dock.reserved = edges[i];
                }
            }
            return;
        }
    };
    const std::unique_ptr<xcb_get_geometry_reply_t, Free> itemGeometry(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, item), nullptr));
    if (!itemGeometry) {
        return std::nullopt;
    }
    const std::unique_ptr<xcb_translate_coordinates_reply_t, Free> itemOrigin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, item, itemGeometry->root, 0, 0), nullptr));
    if (!itemOrigin) {
        return std::nullopt;
    }
    dock.item = QRect(itemOrigin->dst_x, itemOrigin->dst_y, itemGeometry->width, itemGeometry->height);
    xcb_window_t window = item;
    // A window's ancestry is short; the bound only guards against a server that loops.
    for (int depth = 0; depth < 32; ++depth) {
        readStrut(window);
        const std::unique_ptr<xcb_query_tree_reply_t, Free> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
            const std::unique_ptr<xcb_get_geometry_reply_t, Free> geometry(
                xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
            const std::unique_ptr<xcb_translate_coordinates_reply_t, Free> origin(xcb_translate_coordinates_reply(
                c, xcb_translate_coordinates(c, window, tree->root, 0, 0), nullptr));
            if (!geometry || !origin) {
                return std::nullopt;
            }
            dock.frame = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
            return dock;
        }
        window = tree->parent;
    }
    return std::nullopt;
}

double contrastRatio(const QColor& a, const QColor& b) {
    // Relative luminance of sRGB: each channel made linear, then weighted by the eye's
    // sensitivity to it.
    const auto luminance = [](const QColor& colour) {
        const auto linear = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        const QColor rgb = colour.toRgb();
        return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

bool compositingManagerRuns(const char* display) {
    const auto connected = openDisplay(display);
    return connected && selectionOwner(connected->first.get(),
                                       "_NET_WM_CM_S" + std::to_string(connected->second)) != XCB_WINDOW_NONE;
}

struct TrayWatch::Server {
    Connection connection;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t colours = XCB_ATOM_NONE;
    std::uint8_t selectionNotify = 0;  // the XFIXES selection event's code
    xcb_window_t owner = XCB_WINDOW_NONE;
    std::unique_ptr<QSocketNotifier> readable;
};

TrayWatch::TrayWatch(std::function<void()> changed, const char* display) : changed_(std::move(changed)) {
    auto connected = openDisplay(display);
    if (!connected) {
        return;
    }
    xcb_connection_t* c = connected->first.get();
    xcb_screen_t* screen = screenNumbered(c, connected->second);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (screen == nullptr || xfixes == nullptr || xfixes->present == 0) {
        return;
    }
    // The server speaks XFIXES to a client only once it has said which version it knows.
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    auto x = std::make_unique<Server>();
    x->selection = atom(c, "_NET_SYSTEM_TRAY_S" + std::to_string(connected->second));
    x->colours = atom(c, "_NET_SYSTEM_TRAY_COLORS");
    x->selectionNotify = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    // First the owner's changes are asked for, then the owner: a change between the two is
    // told as an event and followed.
    xcb_xfixes_select_selection_input(c, screen->root, x->selection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    const xcb_window_t owner = selectionOwner(c, "_NET_SYSTEM_TRAY_S" + std::to_string(connected->second));
    x->readable = std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c), QSocketNotifier::Read);
    QObject::connect(x->readable.get(), &QSocketNotifier::activated, this, [this] { readEvents(); });
    x->connection = std::move(connected->first);
    x_ = std::move(x);
    follow(owner);
    // Events read from the socket with the replies above wait in the connection's queue,
    // which the socket no longer tells of.
    QTimer::singleShot(0, this, [this] { readEvents(); });
}

TrayWatch::~TrayWatch() = default;

bool TrayWatch::watching() const {
    return x_ != nullptr;
}

void TrayWatch::follow(std::uint32_t owner) {
    xcb_connection_t* c = x_->connection.get();
    x_->owner = owner;
    if (owner != XCB_WINDOW_NONE) {
        // Another client's window: the property changes on it come to this connection too.
        // Should the window be gone already, the server's error is read and passed over.
        const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, owner, XCB_CW_EVENT_MASK, &mask);
    }
    xcb_flush(c);
}

void TrayWatch::readEvents() {
    if (!x_) {
        return;
    }
    xcb_connection_t* c = x_->connection.get();
    bool noticed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const std::unique_ptr<xcb_generic_event_t, Free> held(event);
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == x_->selectionNotify) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            if (notify->selection == x_->selection) {
                follow(notify->owner);
                noticed = true;
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            noticed = noticed || (property->window == x_->owner && property->atom == x_->colours);
        }
    }
    if (xcb_connection_has_error(c) != 0) {
        // The server went away: nothing more will come. (The notifier calling this goes
        // once it has returned.)
        x_->readable.release()->deleteLater();
        x_.reset();
    }
    if (noticed && changed_) {
        changed_();
    }
}

}  // namespace dirida_zurudidor::panel_views
