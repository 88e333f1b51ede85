/*
 * Finds the active window through an X connection and matches it to a desktop-file id. connect
 * opens the connection, looks up the atoms and selects property events on the root window; the
 * executor then calls readEvents when the socket is readable, which reports a change without
 * saying what it is. The handler's owner calls current to read the window, and desktopIDFor turns
 * that result into an id. current waits for the server's replies, so it blocks its caller for a
 * few round trips.
 */
#include "Platform/FrontWindow/FrontWindow.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform::front_window {

namespace {

// tolower is undefined for negative values, which a plain char can hold for bytes above 127, hence
// the casts. Letters are compared byte by byte, so multi-byte characters get no case folding.
bool sameText(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The result is a view into id and lives no longer than the text behind it. The suffix itself is
// matched with case.
std::string_view withoutSuffix(std::string_view id) {
    constexpr std::string_view suffix = ".desktop";
    return id.ends_with(suffix) ? id.substr(0, id.size() - suffix.size()) : id;
}

// Empty texts match nothing; otherwise a window without WM_CLASS would match an id that is just
// ".desktop".
bool names(std::string_view part, const ActiveWindow& window) {
    return !part.empty() && ((!window.windowClass.empty() && sameText(part, window.windowClass)) ||
                             (!window.instance.empty() && sameText(part, window.instance)));
}

struct FreeDeleter {
    void operator()(void* pointer) const { std::free(pointer); }
};
// xcb hands out replies and events allocated with malloc, so they must go back through free, not
// delete. A null pointer is fine and is never passed to free.
template <class T>
std::unique_ptr<T, FreeDeleter> own(T* pointer) {
    return std::unique_ptr<T, FreeDeleter>(pointer);
}

}  // namespace

// The first pass covers the whole list before the second starts, so a full match late in the list
// beats a last-part match early in it. Within a pass the earliest id wins.
std::optional<std::string> desktopIDFor(const ActiveWindow& window, std::span<const std::string> desktopIDs) {
    for (const auto& id : desktopIDs) {
        if (names(withoutSuffix(id), window)) {
            return id;
        }
    }
    for (const auto& id : desktopIDs) {
        const auto base = withoutSuffix(id);
        const auto dot = base.rfind('.');
        // For "org.kde.krita" the last dot is at 7, so "krita" from position 8 is compared. An id
        // ending in a dot gives an empty part, which names rejects.
        if (dot != std::string_view::npos && names(base.substr(dot + 1), window)) {
            return id;
        }
    }
    return std::nullopt;
}

struct X11FrontWindow::Connection {
    struct Disconnect {
        void operator()(xcb_connection_t* open) const { xcb_disconnect(open); }
    };
    std::unique_ptr<xcb_connection_t, Disconnect> connection;
    xcb_window_t root = 0;
    xcb_atom_t active = 0;
    xcb_atom_t pid = 0;
    std::function<void()> onChange;

    // The 0 asks the server to create the atom if it does not exist yet, so a name no client has
    // used still gets a value to compare events with. Waits for one reply.
    xcb_atom_t atom(const char* name) const {
        auto reply = own(xcb_intern_atom_reply(
            connection.get(), xcb_intern_atom(connection.get(), 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            nullptr));
        return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    }
    // The length counts 32-bit units, so at most 4096 bytes come back and a longer value is cut. A
    // property of another type gives an empty string rather than none, which is why callers check
    // the size.
    std::optional<std::string> property(xcb_window_t window, xcb_atom_t name, xcb_atom_t type) const {
        auto reply = own(xcb_get_property_reply(
            connection.get(), xcb_get_property(connection.get(), 0, window, name, type, 0, 1024), nullptr));
        if (!reply || reply->type == XCB_ATOM_NONE) {
            return std::nullopt;
        }
        return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                           static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
    }
};

X11FrontWindow::X11FrontWindow(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}

// The executor's callback holds a bare pointer to this object, so the watch ends before
// connection_ goes.
X11FrontWindow::~X11FrontWindow() { watch_.cancel(); }

std::unique_ptr<X11FrontWindow> X11FrontWindow::connect(executor::Executor& executor, const char* displayName,
                                                        std::function<void()> onChange) {
    auto connection = std::make_unique<Connection>();
    connection->connection.reset(xcb_connect(displayName, nullptr));
    // xcb_connect returns an object even when connecting failed; the error state tells, and the
    // object still needs its disconnect.
    if (!connection->connection || xcb_connection_has_error(connection->connection.get()) != 0) {
        return nullptr;
    }
    const xcb_setup_t* setup = xcb_get_setup(connection->connection.get());
    // The iterator starts at the first screen, so that screen's root is followed whatever screen
    // displayName names.
    connection->root = xcb_setup_roots_iterator(setup).data->root;
    connection->active = connection->atom("_NET_ACTIVE_WINDOW");
    connection->pid = connection->atom("_NET_WM_PID");
    connection->onChange = std::move(onChange);
    const std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection->connection.get(), connection->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection->connection.get());
    std::unique_ptr<X11FrontWindow> front(new X11FrontWindow(std::move(connection)));
    auto* raw = front.get();
    front->watch_ = executor.watchReadable(xcb_get_file_descriptor(front->connection_->connection.get()),
                                           [raw] { raw->readEvents(); });
    return front;
}

void X11FrontWindow::readEvents() {
    auto* connection = connection_->connection.get();
    bool changed = false;
    // Takes every queued event before reporting, so several changes in one batch make one call.
    while (auto event = own(xcb_poll_for_event(connection))) {
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto* notify = reinterpret_cast<const xcb_property_notify_event_t*>(event.get());
            changed = changed || notify->atom == connection_->active;
        }
    }
    if (xcb_connection_has_error(connection) != 0) {
        // The server went away: nothing more will come.
        watch_.cancel();
        return;
    }
    if (changed && connection_->onChange) {
        connection_->onChange();
    }
}

std::optional<ActiveWindow> X11FrontWindow::current() {
    const auto& c = *connection_;
    const auto active = c.property(c.root, c.active, XCB_ATOM_WINDOW);
    if (!active || active->size() < 4) {
        return std::nullopt;
    }
    xcb_window_t window = 0;
    // The bytes in the string have no alignment promise for a 32-bit value, so they are copied
    // instead of cast.
    std::memcpy(&window, active->data(), sizeof window);
    if (window == XCB_WINDOW_NONE) {
        return std::nullopt;
    }
    ActiveWindow result;
    if (const auto pid = c.property(window, c.pid, XCB_ATOM_CARDINAL); pid && pid->size() >= 4) {
        std::uint32_t value = 0;
        std::memcpy(&value, pid->data(), sizeof value);
        result.pid = value;
    }
    if (const auto wmClass = c.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING)) {
        // Two NUL-terminated texts: the instance, then the class.
        const auto split = wmClass->find('\0');
        // For "krita\0Krita\0" split is 5, the rest starts at 6 and is cut at its own NUL, giving
        // "krita" and "Krita". Without a NUL the whole text is the instance and the class stays
        // empty.
        result.instance = wmClass->substr(0, split);
        if (split != std::string::npos) {
            const auto rest = wmClass->substr(split + 1);
            result.windowClass = rest.substr(0, rest.find('\0'));
        }
    }
    return result;
}

}  // namespace platform::front_window
