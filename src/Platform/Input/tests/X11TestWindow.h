#pragma once

// A small X window for tests: it covers a known area of the screen, takes the keyboard
// focus and collects the pointer and key events the server delivers to it.

#include <poll.h>
#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x11_test {

struct Delivered {
    std::uint8_t type = 0;    // XCB_BUTTON_PRESS, XCB_KEY_RELEASE, ...
    std::uint8_t detail = 0;  // button number or keycode
    std::int16_t x = 0;       // root coordinates
    std::int16_t y = 0;
    std::uint16_t state = 0;
    bool operator==(const Delivered&) const = default;
};

class TestWindow {
public:
    // Fails (returns none) without an X server.
    static std::optional<TestWindow> open(std::int16_t x, std::int16_t y, std::uint16_t width,
                                          std::uint16_t height) {
        std::unique_ptr<xcb_connection_t, Disconnect> c{xcb_connect(nullptr, nullptr)};
        if (xcb_connection_has_error(c.get()) != 0) {
            return std::nullopt;
        }
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
        xcb_window_t window = xcb_generate_id(c.get());
        std::uint32_t values[] = {
            1,  // override-redirect: placed exactly where asked, even under a window manager
            XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, window, screen->root, x, y, width, height, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
        xcb_map_window(c.get(), window);
        xcb_flush(c.get());
        TestWindow result(std::move(c), window);
        if (!result.waitFor(XCB_MAP_NOTIFY)) {
            return std::nullopt;
        }
        xcb_set_input_focus(result.raw(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        result.sync();
        return result;
    }

    xcb_connection_t* raw() const { return connection_.get(); }

    // Round trip, so every event the server sent before now has arrived.
    void sync() const { free(xcb_get_input_focus_reply(raw(), xcb_get_input_focus(raw()), nullptr)); }

    // The input events delivered so far, oldest first; waits a moment for stragglers.
    std::vector<Delivered> drain() {
        sync();
        std::vector<Delivered> events;
        while (std::optional<Delivered> e = next(std::chrono::milliseconds(50))) {
            events.push_back(*e);
        }
        return events;
    }

    // Where the server has the pointer, in root coordinates, and its key-and-button mask.
    std::optional<Delivered> pointer() const {
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(raw())).data->root;
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(raw(), xcb_query_pointer(raw(), root), nullptr);
        if (reply == nullptr) {
            return std::nullopt;
        }
        Delivered where{XCB_MOTION_NOTIFY, 0, reply->root_x, reply->root_y, reply->mask};
        free(reply);
        return where;
    }

    // The keysym the server maps to keycode at level 0 right now.
    std::uint32_t keysymOf(std::uint8_t keycode) const {
        xcb_get_keyboard_mapping_reply_t* reply =
            xcb_get_keyboard_mapping_reply(raw(), xcb_get_keyboard_mapping(raw(), keycode, 1), nullptr);
        std::uint32_t sym = 0;
        if (reply != nullptr && xcb_get_keyboard_mapping_keysyms_length(reply) > 0) {
            sym = xcb_get_keyboard_mapping_keysyms(reply)[0];
        }
        free(reply);
        return sym;
    }

    // What an application reads from the key events delivered so far (presses only; keys that
    // give a modifier are left out), through the layout the server has now.
    std::u32string typed(const std::vector<Delivered>& events) const {
        xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
        std::int32_t device = -1;
        if (xkb_x11_setup_xkb_extension(raw(), 1, 0, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr,
                                        nullptr, nullptr) != 0) {
            device = xkb_x11_get_core_keyboard_device_id(raw());
        }
        xkb_keymap* keymap =
            device < 0 ? nullptr
                       : xkb_x11_keymap_new_from_device(context, raw(), device, XKB_KEYMAP_COMPILE_NO_FLAGS);
        std::u32string text;
        for (const Delivered& e : events) {
            if (keymap == nullptr || e.type != XCB_KEY_PRESS) {
                continue;
            }
            xkb_state* state = xkb_state_new(keymap);
            // The core state carries the modifiers in its low byte and the group in bits 13-14.
            xkb_state_update_mask(state, e.state & 0xFFU, 0, 0, 0, 0, (e.state >> 13) & 3U);
            xkb_keysym_t sym = xkb_state_key_get_one_sym(state, e.detail);
            xkb_state_unref(state);
            bool modifier = (sym >= 0xFFE1 && sym <= 0xFFEE) || (sym >= 0xFE01 && sym <= 0xFE13);
            if (!modifier) {
                text.push_back(static_cast<char32_t>(xkb_keysym_to_utf32(sym)));
            }
        }
        xkb_keymap_unref(keymap);
        xkb_context_unref(context);
        return text;
    }

private:
    struct Disconnect {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };

    TestWindow(std::unique_ptr<xcb_connection_t, Disconnect> c, xcb_window_t window)
        : connection_(std::move(c)), window_(window) {}

    bool waitFor(std::uint8_t type) {
        for (int i = 0; i < 100; ++i) {
            xcb_generic_event_t* event = pollOnce(std::chrono::milliseconds(100));
            bool found = event != nullptr && (event->response_type & 0x7F) == type;
            free(event);
            if (found) {
                return true;
            }
        }
        return false;
    }

    xcb_generic_event_t* pollOnce(std::chrono::milliseconds timeout) {
        if (xcb_generic_event_t* queued = xcb_poll_for_event(raw())) {
            return queued;
        }
        pollfd fd{xcb_get_file_descriptor(raw()), POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(timeout.count())) <= 0) {
            return nullptr;
        }
        return xcb_poll_for_event(raw());
    }

    std::optional<Delivered> next(std::chrono::milliseconds timeout) {
        while (xcb_generic_event_t* event = pollOnce(timeout)) {
            std::uint8_t type = event->response_type & 0x7F;
            std::optional<Delivered> result;
            if (type == XCB_BUTTON_PRESS || type == XCB_BUTTON_RELEASE || type == XCB_MOTION_NOTIFY ||
                type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
                // Button, motion and key events share this layout.
                const auto* input = reinterpret_cast<const xcb_button_press_event_t*>(event);
                result = Delivered{type, input->detail, input->root_x, input->root_y, input->state};
            }
            free(event);
            if (result) {
                return result;
            }
        }
        return std::nullopt;
    }

    std::unique_ptr<xcb_connection_t, Disconnect> connection_;
    [[maybe_unused]] xcb_window_t window_;
};

inline bool hasDisplay() {
    return std::getenv("DISPLAY") != nullptr;
}

// An X server resets when its last client leaves, and refuses connections while it does;
// one connection held for the whole test program keeps it from resetting between tests.
inline void keepServerAlive() {
    struct Holder {
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        ~Holder() { xcb_disconnect(connection); }
    };
    static Holder holder;
}

}  // namespace x11_test
