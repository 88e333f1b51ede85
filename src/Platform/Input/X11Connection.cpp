/*
 * Opens an XCB connection, settles the default screen's root window and size once, and answers
 * small blocking queries over it. Each query sends its request and waits for the reply straight
 * away; XCB allocates replies with malloc, so Reply releases them with free. A failed query gives
 * false or an empty result, and isHealthy then tells whether the connection itself broke.
 */
#include "Platform/Input/X11Connection.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace platform::input {

void XcbDisconnect::operator()(xcb_connection_t* connection) const {
    xcb_disconnect(connection);
}

namespace {

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};
template <class T>
using Reply = std::unique_ptr<T, FreeReply>;

}  // namespace

std::expected<X11Connection, InputError> X11Connection::connect(const char* displayName) {
    int screenNumber = 0;
    // xcb_connect never returns null; a failed connection reports an error instead.
    std::unique_ptr<xcb_connection_t, XcbDisconnect> connection{xcb_connect(displayName, &screenNumber)};
    // Even a failed connection object has to go through xcb_disconnect, which the unique_ptr does
    // on this return.
    if (int error = xcb_connection_has_error(connection.get()); error != 0) {
        return std::unexpected(
            InputError::serverUnavailable("cannot connect (xcb error " + std::to_string(error) + ")"));
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection.get()));
    // Screens can only be stepped through from the first, so screen 2 takes two steps. A number
    // past the end stops with rem at 0 and is refused below.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0 || screens.data == nullptr) {
        return std::unexpected(InputError::serverUnavailable("no such screen"));
    }
    const xcb_screen_t& screen = *screens.data;
    return X11Connection(std::move(connection), screen.root, screen.width_in_pixels, screen.height_in_pixels);
}

bool X11Connection::hasExtension(std::string_view name) const {
    xcb_query_extension_cookie_t cookie =
        xcb_query_extension(raw(), static_cast<std::uint16_t>(name.size()), name.data());
    Reply<xcb_query_extension_reply_t> reply{xcb_query_extension_reply(raw(), cookie, nullptr)};
    return reply && reply->present != 0;
}

bool X11Connection::isHealthy() const {
    return xcb_connection_has_error(raw()) == 0;
}

std::optional<PointerReading> X11Connection::queryPointer() const {
    xcb_query_pointer_cookie_t cookie = xcb_query_pointer(raw(), root_);
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_query_pointer_reply_t> reply{xcb_query_pointer_reply(raw(), cookie, &error)};
    // The error is ours to free; on success it is still null, which free accepts.
    std::free(error);
    if (!reply || reply->same_screen == 0) {
        return std::nullopt;
    }
    return PointerReading{reply->root_x, reply->root_y, reply->mask};
}

}  // namespace platform::input
