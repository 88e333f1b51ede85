/*
 * Opens an XCB connection of its own, asks RandR for change notices on the root window and turns
 * them into calls of a handler. start() does each step that can fail before it builds the object,
 * so a returned watch is connected, subscribed and registered with the executor. From then on the
 * executor calls drain() when the socket is readable. A broken connection ends the watching for
 * good.
 */
#include "Platform/Displays/DisplayChangeWatch.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace platform::displays {

// Owns the connection from before its first check: xcb_connect() returns an object even when it
// fails, and that too has to be disconnected.
struct DisplayChangeWatch::Connection {
    xcb_connection_t* c = nullptr;
    std::uint8_t firstEvent = 0;
    ~Connection() {
        if (c != nullptr) {
            xcb_disconnect(c);
        }
    }
};

DisplayChangeWatch::DisplayChangeWatch(std::unique_ptr<Connection> connection, Handler changed)
    : connection_(std::move(connection)), changed_(std::move(changed)) {}

DisplayChangeWatch::~DisplayChangeWatch() {
    watch_.cancel();
}

std::expected<std::unique_ptr<DisplayChangeWatch>, std::string> DisplayChangeWatch::start(
    executor::Executor& executor, const char* displayName, Handler changed) {
    auto connection = std::make_unique<Connection>();
    int screenNumber = 0;
    connection->c = xcb_connect(displayName, &screenNumber);
    xcb_connection_t* c = connection->c;
    if (xcb_connection_has_error(c) != 0) {
        return std::unexpected(std::string("cannot connect to the X server"));
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
        return std::unexpected(std::string("the X server has no RandR"));
    }
    std::unique_ptr<xcb_randr_query_version_reply_t, decltype(&std::free)> version{
        xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr), &std::free};
    // Major and minor make one number: 1.2 gives 102 and passes, 1.1 gives 101 and fails.
    if (!version || version->major_version * 100 + version->minor_version < 102) {
        return std::unexpected(std::string("the X server's RandR is older than 1.2"));
    }
    connection->firstEvent = randr->first_event;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0 || screens.data == nullptr) {
        return std::unexpected(std::string("the X server has no such screen"));
    }
    const std::uint16_t mask = XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE;
    // The checked form waits for the server's verdict, so a refusal is seen here and not later as
    // an error among the events.
    std::unique_ptr<xcb_generic_error_t, decltype(&std::free)> error{
        xcb_request_check(c, xcb_randr_select_input_checked(c, screens.data->root, mask)), &std::free};
    if (error) {
        return std::unexpected(std::string("the X server refused RandR notices"));
    }
    std::unique_ptr<DisplayChangeWatch> watch(new DisplayChangeWatch(std::move(connection), std::move(changed)));
    // The callback holds a plain pointer; the destructor cancels the watch, so the callback must
    // not outlive the object.
    auto* raw = watch.get();
    watch->watch_ = executor.watchReadable(xcb_get_file_descriptor(c), [raw] { raw->drain(); });
    if (!watch->watch_.isActive()) {
        return std::unexpected(std::string("the X connection cannot be watched"));
    }
    return watch;
}

void DisplayChangeWatch::drain() {
    xcb_connection_t* c = connection_->c;
    bool changed = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        // The top bit marks events sent by another client and is masked off before comparing. CRTC
        // and output changes share the one code XCB_RANDR_NOTIFY.
        const std::uint8_t type = event->response_type & 0x7f;
        if (type == connection_->firstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
            type == connection_->firstEvent + XCB_RANDR_NOTIFY) {
            changed = true;
        }
        std::free(event);
    }
    if (xcb_connection_has_error(c) != 0) {
        watch_.cancel();
        return;
    }
    if (changed && changed_) {
        changed_();
    }
}

}  // namespace platform::displays
