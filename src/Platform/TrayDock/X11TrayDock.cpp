#include "Platform/TrayDock/X11TrayDock.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <utility>

#include "Platform/Capture/RootPixels.h"

namespace platform::tray_dock {

namespace {

struct Disconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct Free {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, Free>;

// The window that owns the selection, none when nobody does.
xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
    if (selection == XCB_ATOM_NONE) {
        return XCB_WINDOW_NONE;
    }
    const Reply<xcb_get_selection_owner_reply_t> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
    return owner ? owner->owner : static_cast<xcb_window_t>(XCB_WINDOW_NONE);
}

// Where a window lies in root coordinates; none when it is gone.
std::optional<PixelRect> placeOf(xcb_connection_t* c, xcb_window_t window) {
    const auto geometryAsked = xcb_get_geometry(c, window);
    const Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryAsked, nullptr));
    if (!geometry) {
        return std::nullopt;
    }
    const Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), nullptr));
    if (!origin) {
        return std::nullopt;
    }
    return PixelRect{origin->dst_x, origin->dst_y, geometry->width, geometry->height};
}

}  // namespace

struct X11TrayDock::Server {
    std::unique_ptr<xcb_connection_t, Disconnect> connection;
    int screenNumber = 0;
    xcb_atom_t traySelection = XCB_ATOM_NONE;
    xcb_atom_t trayColours = XCB_ATOM_NONE;
    xcb_atom_t compositorSelection = XCB_ATOM_NONE;
    xcb_atom_t strutPartial = XCB_ATOM_NONE;
    xcb_atom_t strut = XCB_ATOM_NONE;
    // The watch: selection notices asked for on the root, and the owner whose
    // property notices count.
    bool watching = false;
    std::uint8_t selectionNotify = 0;
    xcb_window_t owner = XCB_WINDOW_NONE;
    // The window at the top of the last docked item's ancestry, whose moves count: a tray
    // that moves or sizes its window moves the item on the screen without telling it.
    xcb_window_t frame = XCB_WINDOW_NONE;

    xcb_connection_t* c() const { return connection.get(); }
};

X11TrayDock::X11TrayDock(executor::Executor& executor, std::optional<std::string> display)
    : executor_(executor), self_(std::make_shared<X11TrayDock*>(this)) {
    auto x = std::make_unique<Server>();
    x->connection.reset(xcb_connect(display ? display->c_str() : nullptr, &x->screenNumber));
    if (xcb_connection_has_error(x->c()) != 0) {
        return;
    }
    const std::string screen = std::to_string(x->screenNumber);
    const std::array<std::pair<xcb_atom_t*, std::string>, 5> names{{
        {&x->traySelection, "_NET_SYSTEM_TRAY_S" + screen},
        {&x->trayColours, "_NET_SYSTEM_TRAY_COLORS"},
        {&x->compositorSelection, "_NET_WM_CM_S" + screen},
        {&x->strutPartial, "_NET_WM_STRUT_PARTIAL"},
        {&x->strut, "_NET_WM_STRUT"},
    }};
    std::array<xcb_intern_atom_cookie_t, names.size()> asked{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i].second;
        asked[i] = xcb_intern_atom(x->c(), 0, static_cast<std::uint16_t>(name.size()), name.data());
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        const Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(x->c(), asked[i], nullptr));
        *names[i].first = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    x_ = std::move(x);
}

X11TrayDock::~X11TrayDock() = default;

X11TrayDock::Server* X11TrayDock::server() {
    if (x_ && xcb_connection_has_error(x_->c()) != 0) {
        readable_.cancel();
        x_.reset();
    }
    return x_.get();
}

std::optional<Rgb> X11TrayDock::iconColour() {
    Server* x = server();
    if (x == nullptr) {
        return std::nullopt;
    }
    xcb_connection_t* c = x->c();
    const xcb_window_t owner = selectionOwner(c, x->traySelection);
    readQueuedSoon();
    if (owner == XCB_WINDOW_NONE || x->trayColours == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // Twelve cardinals: foreground, error, warning and success, each red, green and blue
    // from 0 to 65535. Only the foreground is needed.
    const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
        c, xcb_get_property(c, 0, owner, x->trayColours, XCB_ATOM_CARDINAL, 0, 3), nullptr));
    if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 12) {
        return std::nullopt;
    }
    const auto* rgb = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
    const auto channel = [](std::uint32_t value) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(value, 65535) >> 8);
    };
    return Rgb{channel(rgb[0]), channel(rgb[1]), channel(rgb[2])};
}

std::optional<Rgb> X11TrayDock::groundAt(const PixelRect& area) {
    Server* x = server();
    if (x == nullptr || area.empty()) {
        return std::nullopt;
    }
    // The root's pixels hold what every window shows there, the tray's and the item's.
    const auto pixels = capture::RootPixels::read(x->c(), x->screenNumber, area);
    readQueuedSoon();
    if (!pixels) {
        return std::nullopt;
    }
    std::array<int, 3> sum{};
    const int right = area.width - 1;
    const int bottom = area.height - 1;
    for (const auto& [px, py] : {std::pair{0, 0}, {right, 0}, {0, bottom}, {right, bottom}}) {
        const auto rgb = pixels->rgbAt(px, py);
        if (!rgb) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < sum.size(); ++i) {
            sum[i] += (*rgb)[i];
        }
    }
    return Rgb{static_cast<std::uint8_t>((sum[0] + 2) / 4), static_cast<std::uint8_t>((sum[1] + 2) / 4),
               static_cast<std::uint8_t>((sum[2] + 2) / 4)};
}

bool X11TrayDock::compositingManagerRuns() {
    Server* x = server();
    if (x == nullptr) {
        return false;
    }
    const bool runs = selectionOwner(x->c(), x->compositorSelection) != XCB_WINDOW_NONE;
    readQueuedSoon();
    return runs;
}

std::optional<Dock> X11TrayDock::dockOf(std::uint32_t item) {
    Server* x = server();
    if (x == nullptr || item == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    xcb_connection_t* c = x->c();
    struct ReadQueued {
        X11TrayDock* dock;
        ~ReadQueued() { dock->readQueuedSoon(); }
    } readQueued{this};
    Dock dock;
    std::uint32_t widest = 0;
    // The strut a window reserves, if wider than any seen below it: left, right, top and
    // bottom come first in both properties, the newer one counting where both are set.
    const auto readStrut = [&](xcb_window_t window) {
        for (const xcb_atom_t name : {x->strutPartial, x->strut}) {
            if (name == XCB_ATOM_NONE) {
                continue;
            }
            const Reply<xcb_get_property_reply_t> property(xcb_get_property_reply(
                c, xcb_get_property(c, 0, window, name, XCB_ATOM_CARDINAL, 0, 4), nullptr));
            if (!property || property->format != 32 || xcb_get_property_value_length(property.get()) < 16) {
                continue;
            }
            const auto* sides = static_cast<const std::uint32_t*>(xcb_get_property_value(property.get()));
            constexpr std::array edges{Edge::left, Edge::right, Edge::top, Edge::bottom};
            for (std::size_t i = 0; i < edges.size(); ++i) {
                if (sides[i] > widest) {
                    widest = sides[i];
                    dock.reserved = edges[i];
                }
            }
            return;
        }
    };
    xcb_window_t window = item;
    // A window's ancestry is short; the bound only guards against a server that loops.
    for (int depth = 0; depth < 32; ++depth) {
        readStrut(window);
        const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
        if (!tree) {
            return std::nullopt;
        }
        if (tree->parent == tree->root || tree->parent == XCB_WINDOW_NONE) {
            if (x->watching && window != x->frame && window != item) {
                // Its moves are asked for before the places are read: a move after the
                // reading is told as an event.
                x->frame = window;
                select(window);
            }
            const auto itemPlace = placeOf(c, item);
            const auto frame = placeOf(c, window);
            if (!itemPlace || !frame) {
                return std::nullopt;
            }
            dock.item = *itemPlace;
            dock.frame = *frame;
            return dock;
        }
        window = tree->parent;
    }
    return std::nullopt;
}

Embedding X11TrayDock::embeddingOf(std::uint32_t window) {
    Server* x = server();
    if (x == nullptr || window == XCB_WINDOW_NONE) {
        return Embedding::gone;
    }
    xcb_connection_t* c = x->c();
    const auto attributesAsked = xcb_get_window_attributes(c, window);
    const auto treeAsked = xcb_query_tree(c, window);
    const Reply<xcb_get_window_attributes_reply_t> attributes(
        xcb_get_window_attributes_reply(c, attributesAsked, nullptr));
    const Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeAsked, nullptr));
    readQueuedSoon();
    if (!attributes || !tree) {
        return Embedding::gone;
    }
    // A window manager frames and places every window but those that bypass it
    // (override-redirect), and an XEmbed tray takes only such windows in: so a
    // window outside window management that another window holds has been docked.
    if (attributes->override_redirect == 0) {
        return Embedding::managed;
    }
    return tree->parent == tree->root ? Embedding::loose : Embedding::docked;
}

bool X11TrayDock::watch(std::function<void()> changed) {
    changed_ = std::move(changed);
    Server* x = server();
    if (x == nullptr) {
        return false;
    }
    if (x->watching) {
        return true;
    }
    xcb_connection_t* c = x->c();
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (xfixes == nullptr || xfixes->present == 0 || x->traySelection == XCB_ATOM_NONE) {
        return false;
    }
    // The server speaks XFIXES to a client only once it has said which version it knows.
    std::free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < x->screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem < 1) {
        return false;
    }
    x->selectionNotify = static_cast<std::uint8_t>(xfixes->first_event + XCB_XFIXES_SELECTION_NOTIFY);
    // First the owner's changes are asked for, then the owner: a change between the two is
    // told as an event and followed.
    xcb_xfixes_select_selection_input(c, screens.data->root, x->traySelection,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    x->watching = true;
    follow(selectionOwner(c, x->traySelection));
    std::weak_ptr<X11TrayDock*> weak = self_;
    readable_ = executor_.watchReadable(xcb_get_file_descriptor(c), [weak] {
        if (const auto self = weak.lock()) {
            (*self)->readEvents();
        }
    });
    readQueuedSoon();
    return true;
}

bool X11TrayDock::watching() const {
    return x_ != nullptr && x_->watching;
}

void X11TrayDock::follow(std::uint32_t owner) {
    x_->owner = owner;
    if (owner != XCB_WINDOW_NONE) {
        select(owner);
    }
    xcb_flush(x_->c());
}

void X11TrayDock::select(std::uint32_t window) {
    // Another client's window: what is asked for on it comes to this connection too, one
    // mask for both roles, as a new mask replaces this connection's earlier one there.
    // Should the window be gone already, the server's error is read and passed over.
    std::uint32_t mask = 0;
    if (window == x_->owner) {
        mask |= XCB_EVENT_MASK_PROPERTY_CHANGE;
    }
    if (window == x_->frame) {
        mask |= XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    }
    xcb_change_window_attributes(x_->c(), window, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x_->c());
}

void X11TrayDock::readQueuedSoon() {
    if (!watching() || readPosted_) {
        return;
    }
    readPosted_ = true;
    std::weak_ptr<X11TrayDock*> weak = self_;
    executor_.post([weak] {
        if (const auto self = weak.lock()) {
            (*self)->readPosted_ = false;
            (*self)->readEvents();
        }
    });
}

void X11TrayDock::readEvents() {
    if (!x_) {
        return;
    }
    xcb_connection_t* c = x_->c();
    bool noticed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        const Reply<xcb_generic_event_t> held(event);
        const std::uint8_t type = event->response_type & 0x7F;
        if (x_->watching && type == x_->selectionNotify) {
            const auto* notify = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event);
            if (notify->selection == x_->traySelection) {
                follow(notify->owner);
                noticed = true;
            }
        } else if (type == XCB_PROPERTY_NOTIFY) {
            const auto* property = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            noticed = noticed || (property->window == x_->owner && property->atom == x_->trayColours);
        } else if (type == XCB_CONFIGURE_NOTIFY) {
            // The tray's window moved or changed size: the ground behind the item may differ.
            const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
            noticed = noticed || configure->window == x_->frame;
        }
    }
    if (xcb_connection_has_error(c) != 0) {
        // The server went away: nothing more will come, and nothing can be asked.
        readable_.cancel();
        x_.reset();
    }
    if (noticed && changed_) {
        changed_();
    }
}

}  // namespace platform::tray_dock
