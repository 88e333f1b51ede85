/*
 * Holds a key chord for the whole X display by passive grabs on the root window. registerKey opens
 * a connection of its own, translates the keysym and modifiers into keycodes and a modifier mask,
 * grabs each combination and, once they all succeed, has the executor call readEvents when the
 * socket is readable. readEvents compares key presses with the same keycodes and mask and runs
 * onPress_. unregister undoes this, and registerKey calls it first, so at most one registration
 * exists at a time.
 */
#include "Platform/HotKey/X11HotKey.h"

#include <xcb/xcb.h>

#include <array>
#include <cstdlib>
#include <vector>

namespace platform::hot_key {
namespace {

constexpr std::uint32_t keysymAltL = 0xffe9;
constexpr std::uint32_t keysymMetaL = 0xffe7;
constexpr std::uint32_t keysymSuperL = 0xffeb;
constexpr std::uint32_t keysymSuperR = 0xffec;
constexpr std::uint32_t keysymNumLock = 0xff7f;
constexpr std::uint8_t errorBadAccess = 10;

struct XcbDisconnect {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};

// The deleter is a function pointer, so &std::free has to be passed each time a Reply is made.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

// What one registration holds. It becomes connection_ once the grabs have succeeded; until then it
// is local to registerKey, and dropping it disconnects.
struct X11HotKey::Connection {
    std::unique_ptr<xcb_connection_t, XcbDisconnect> xcb;
    xcb_window_t root = 0;
    std::vector<xcb_keycode_t> keycodes;
    // Modifier bits of the chord itself, without Caps Lock or Num Lock.
    std::uint16_t required = 0;
    // Stays 0 when no modifier row carries Num Lock.
    std::uint16_t numLock = 0;
    bool grabbed = false;

    // A grab matches the exact modifier state, so the chord is grabbed once for each state of the
    // two locks. With Num Lock on bit 16 that is 0, 2, 16 and 18. With numLock 0 the list is 0, 2,
    // 0, 2; the repeats do no harm, since a client may grab its own combination again.
    std::array<std::uint16_t, 4> lockCombinations() const {
        return {0, XCB_MOD_MASK_LOCK, numLock, static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | numLock)};
    }

    // Rebuilds the combinations from keycodes, required and numLock, so these must not change
    // between grabbing and releasing. The flush matters because xcb otherwise keeps the requests
    // in its buffer.
    void ungrabAll() {
        for (xcb_keycode_t keycode : keycodes) {
            for (std::uint16_t combination : lockCombinations()) {
                xcb_ungrab_key(xcb.get(), keycode, root, static_cast<std::uint16_t>(required | combination));
            }
        }
        xcb_flush(xcb.get());
        grabbed = false;
    }
};

X11HotKey::X11HotKey(executor::Executor& executor, std::uint32_t keysym, ChordModifiers modifiers,
                     std::optional<std::string> displayName)
    : executor_(executor), keysym_(keysym), modifiers_(modifiers), displayName_(std::move(displayName)) {}

X11HotKey::~X11HotKey() {
    unregister();
}

// The watch goes first because its callback uses the connection and the descriptor that reset
// closes.
void X11HotKey::unregister() {
    watch_.cancel();
    if (connection_ && connection_->grabbed) {
        connection_->ungrabAll();
    }
    connection_.reset();
    onPress_ = nullptr;
}

std::int32_t X11HotKey::registerKey(std::function<void()> onPress) {
    unregister();
    auto connection = std::make_shared<Connection>();
    int screenNumber = 0;
    connection->xcb.reset(xcb_connect(displayName_ ? displayName_->c_str() : nullptr, &screenNumber));
    if (!connection->xcb || xcb_connection_has_error(connection->xcb.get()) != 0) {
        return HotKeyStatus::noDisplay;
    }
    xcb_connection_t* c = connection->xcb.get();
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    // A display name such as ":0.1" gives screen number 1, so one step leads to that screen's
    // root. Running out of screens leaves rem at 0.
    for (int i = 0; i < screenNumber && screens.rem > 0; ++i) {
        xcb_screen_next(&screens);
    }
    if (screens.rem == 0) {
        return HotKeyStatus::noDisplay;
    }
    connection->root = screens.data->root;

    // Keysyms per keycode, to find the chord's key and the modifier keys.
    const xcb_keycode_t first = setup->min_keycode;
    // The usual range 8 to 255 gives 248, which still fits the 8-bit count of the request.
    const auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    Reply<xcb_get_keyboard_mapping_reply_t> mapping(
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, first, count), nullptr), &std::free);
    Reply<xcb_get_modifier_mapping_reply_t> modifierMap(
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr), &std::free);
    if (!mapping || !modifierMap || mapping->keysyms_per_keycode == 0) {
        return HotKeyStatus::failed;
    }
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKeycode = mapping->keysyms_per_keycode;
    const int total = xcb_get_keyboard_mapping_keysyms_length(mapping.get());
    // The table is flat, perKeycode entries for each keycode. With first 8 and 7 per keycode,
    // keycode 38 in column 1 is at (38 - 8) * 7 + 1 = 211. Anything outside the table gives 0,
    // meaning no keysym.
    const auto keysymOf = [&](xcb_keycode_t keycode, int column) -> xcb_keysym_t {
        const int index = (keycode - first) * perKeycode + column;
        return (keycode >= first && column < perKeycode && index < total) ? keysyms[index] : 0;
    };
    // The counter is an int because an 8-bit one would wrap from 255 to 0 and never pass a
    // max_keycode of 255.
    for (int keycode = first; keycode <= setup->max_keycode; ++keycode) {
        const auto code = static_cast<xcb_keycode_t>(keycode);
        // Columns 0 and 1 are the plain and shifted symbols. More than one key may carry the
        // keysym, and each of them is collected.
        if (keysymOf(code, 0) == keysym_ || (perKeycode > 1 && keysymOf(code, 1) == keysym_)) {
            connection->keycodes.push_back(code);
        }
    }
    if (connection->keycodes.empty()) {
        return HotKeyStatus::noKeycode;
    }

    std::uint16_t alt = 0;
    std::uint16_t super = 0;
    const xcb_keycode_t* modifierKeys = xcb_get_modifier_mapping_keycodes(modifierMap.get());
    const int perModifier = modifierMap->keycodes_per_modifier;
    // Rows 0 to 2 are Shift, Lock and Control, whose meaning is fixed. Rows 3 to 7 are Mod1 to
    // Mod5, whose keys depend on the layout, so they are searched; row 3 gives mask 8 and row 6
    // gives 64.
    for (int row = 3; row < 8; ++row) {
        const auto mask = static_cast<std::uint16_t>(1u << row);
        for (int k = 0; k < perModifier; ++k) {
            const xcb_keycode_t keycode = modifierKeys[row * perModifier + k];
            // Keycode 0 marks an unused slot in the row.
            if (keycode == 0) {
                continue;
            }
            const xcb_keysym_t sym = keysymOf(keycode, 0);
            // The first row that has a matching key wins; later ones leave the mask alone.
            if ((sym == keysymAltL || sym == keysymMetaL) && alt == 0) {
                alt = mask;
            } else if ((sym == keysymSuperL || sym == keysymSuperR) && super == 0) {
                super = mask;
            } else if (sym == keysymNumLock && connection->numLock == 0) {
                connection->numLock = mask;
            }
        }
    }
    std::uint16_t required = 0;
    if (modifiers_.control) {
        required |= XCB_MOD_MASK_CONTROL;
    }
    if (modifiers_.shift) {
        required |= XCB_MOD_MASK_SHIFT;
    }
    if (modifiers_.alt) {
        // Without an Alt key in the map Mod1 is assumed, and below Mod4 for Super, so that a
        // requested modifier is never silently dropped from the chord.
        required |= alt != 0 ? alt : static_cast<std::uint16_t>(XCB_MOD_MASK_1);
    }
    if (modifiers_.super) {
        required |= super != 0 ? super : static_cast<std::uint16_t>(XCB_MOD_MASK_4);
    }
    connection->required = required;

    // The grabs are all sent before any result is awaited, which saves a round trip for each. The
    // checked form ties an error to its cookie instead of putting it in the event queue.
    std::vector<xcb_void_cookie_t> cookies;
    for (xcb_keycode_t keycode : connection->keycodes) {
        for (std::uint16_t combination : connection->lockCombinations()) {
            cookies.push_back(xcb_grab_key_checked(c, 1, connection->root,
                                                   static_cast<std::uint16_t>(required | combination), keycode,
                                                   XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        }
    }
    connection->grabbed = true;
    std::int32_t status = HotKeyStatus::registered;
    for (const xcb_void_cookie_t& cookie : cookies) {
        // The first error decides the status, but the remaining cookies are still checked so that
        // their errors are collected and freed.
        if (Reply<xcb_generic_error_t> error(xcb_request_check(c, cookie), &std::free); error) {
            if (status == HotKeyStatus::registered) {
                status = error->error_code == errorBadAccess ? HotKeyStatus::taken
                                                             : static_cast<std::int32_t>(error->error_code);
            }
        }
    }
    // One refusal undoes the rest: if another client holds the chord just with Caps Lock on, the
    // other combinations are released too and the result is taken.
    if (status != HotKeyStatus::registered) {
        connection->ungrabAll();
        return status;
    }

    // Moving the pointer leaves the connection object where it is, so c stays valid below.
    connection_ = std::move(connection);
    onPress_ = std::move(onPress);
    watch_ = executor_.watchReadable(xcb_get_file_descriptor(c), [this] { readEvents(); });
    return HotKeyStatus::registered;
}

void X11HotKey::readEvents() {
    if (!connection_) {
        return;
    }
    xcb_connection_t* c = connection_->xcb.get();
    const auto ignored = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | connection_->numLock);
    while (true) {
        Reply<xcb_generic_event_t> event(xcb_poll_for_event(c), &std::free);
        if (!event) {
            break;
        }
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS) {
            continue;
        }
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // The low 8 bits are the modifiers; higher ones are mouse buttons. With Num Lock on bit
        // 16, Control+Alt+Num Lock is 4 + 8 + 16 = 28, and clearing the locks leaves 12, equal to
        // required for Control+Alt. An extra Shift would make it 13 and not match.
        const auto held = static_cast<std::uint16_t>(press->state & 0xff & ~ignored);
        bool ours = false;
        for (xcb_keycode_t keycode : connection_->keycodes) {
            ours = ours || keycode == press->detail;
        }
        if (ours && held == connection_->required && onPress_) {
            onPress_();
            if (!connection_) {
                return;  // the handler unregistered
            }
        }
    }
    // Polling also returns null on a broken connection, so the error is checked after the loop;
    // ending the watch stops further calls for a dead socket.
    if (xcb_connection_has_error(c) != 0) {
        watch_.cancel();
    }
}

}  // namespace platform::hot_key
