/*
 * Tells whether the X server answers by holding one connection, testing it at each question under
 * a mutex and replacing it once it has failed. A single success is remembered, so later failures
 * still give yes.
 */
#include "Platform/Capture/X11Access.h"

#include <cstdlib>

#include <xcb/xcb.h>

namespace platform::capture {

struct X11Access::Connection {
    xcb_connection_t* handle = nullptr;
    explicit Connection(xcb_connection_t* opened) : handle(opened) {}
    // xcb_connect returns an object even when it fails, and that one has to be released as well.
    ~Connection() { xcb_disconnect(handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Reading what the server sent (nothing is asked for) notices a closed socket.
    bool alive() const {
        while (xcb_generic_event_t* event = xcb_poll_for_event(handle)) {
            std::free(event);
        }
        return xcb_connection_has_error(handle) == 0;
    }
};

X11Access::X11Access(std::optional<std::string> display) : display_(std::move(display)) {}

X11Access::~X11Access() = default;

bool X11Access::granted() {
    std::lock_guard lock(mutex_);
    if (connection_ && !connection_->alive()) {
        connection_.reset();
    }
    if (!connection_) {
        // Counted before the outcome is known, so failures are included; a failed connection is
        // released at the end of this block.
        ++attempts_;
        auto opened = std::make_unique<Connection>(xcb_connect(display_ ? display_->c_str() : nullptr, nullptr));
        if (opened->alive()) {
            connection_ = std::move(opened);
            answered_ = true;
        }
    }
    return connection_ != nullptr || answered_;
}

std::uint64_t X11Access::connectionAttempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
}

}  // namespace platform::capture
