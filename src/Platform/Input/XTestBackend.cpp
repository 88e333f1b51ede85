/*
 * Turns a batch of actions into XTEST fake inputs. perform first lets State::plan resolve each
 * keysym to a keycode, on the live layout or on a spare key that SpareKeys binds, then sends the
 * inputs, checks each answer and commits which keys are now held. The held keys carry over between
 * batches, so a later release reaches the keycode that went down. Planning already changes the
 * server's keyboard mapping while the inputs follow only afterwards, so a keycode used in a batch
 * must keep its symbol until that batch is sent.
 */
#include "Platform/Input/XTestBackend.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "Platform/Input/XkbLayout.h"

namespace platform::input {

namespace {

// Marks an empty slot in the core mapping. KeyboardMap::find refuses it as a search value, since
// it would match the first empty slot.
constexpr std::uint32_t noSymbol = 0;
// Spare keys are reused round-robin. One typed event holds at most 20 symbols and a few
// modifiers may be held meanwhile; a key in use is never rebound, so the pool covers both.
constexpr std::size_t sparePoolSize = 32;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

// One XTEST request: type is the core event code, and detail is a keycode or a button number. For
// motion, detail 0 makes x and y absolute; keys and buttons leave them at 0.
struct FakeInput {
    std::uint8_t type;
    std::uint8_t detail;
    std::int16_t x = 0;
    std::int16_t y = 0;
};

// Releases of every key and button these inputs leave pressed, last pressed first.
std::vector<FakeInput> releasesFor(std::span<const FakeInput> inputs) {
    std::vector<FakeInput> down;
    for (const FakeInput& input : inputs) {
        // Keycodes and button numbers share the detail field, so the kind is compared too: button
        // 9 and keycode 9 are different things.
        auto same = [&](const FakeInput& d) {
            bool key = input.type == XCB_KEY_PRESS || input.type == XCB_KEY_RELEASE;
            return d.detail == input.detail && (d.type == XCB_KEY_PRESS) == key;
        };
        if (input.type == XCB_KEY_PRESS || input.type == XCB_BUTTON_PRESS) {
            // A second press of something already down adds nothing, as one release lets go of it.
            if (std::find_if(down.begin(), down.end(), same) == down.end()) {
                down.push_back(input);
            }
        } else if (input.type == XCB_KEY_RELEASE || input.type == XCB_BUTTON_RELEASE) {
            std::erase_if(down, same);
        }
    }
    std::vector<FakeInput> releases;
    // Backwards, so that modifiers go up after the key they were pressed for. Presses of 50, 38
    // and button 1 followed by a release of 38 leave 50 and button 1 down, which gives the
    // releases button 1, then 50.
    for (auto it = down.rbegin(); it != down.rend(); ++it) {
        releases.push_back(FakeInput{
            static_cast<std::uint8_t>(it->type == XCB_KEY_PRESS ? XCB_KEY_RELEASE : XCB_BUTTON_RELEASE),
            it->detail});
    }
    return releases;
}

}  // namespace

std::string XTestAction::describe() const {
    auto hex = [](std::uint32_t keysym) {
        // The longest text is 0x with eight digits and the terminator, 11 bytes.
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "0x%X", static_cast<unsigned>(keysym));
        return std::string(buffer);
    };
    auto state = [](bool down) { return down ? "down" : "up"; };
    return std::visit(
        base::Overloaded{
            [&](const MoveTo& a) { return base::CaseText("moveTo").value(a.x).value(a.y).str(); },
            [&](const Button& a) {
                return base::CaseText("button").value(a.number).printed(state(a.down)).str();
            },
            [&](const Key& a) {
                return base::CaseText("key").printed(hex(a.keysym)).printed(state(a.down)).str();
            },
            [&](const Type& a) { return base::CaseText("type").printed(hex(a.keysym)).str(); },
        },
        value_);
}

std::uint8_t KeyboardMap::maxKeycode() const {
    if (perKeycode == 0 || keysyms.empty()) {
        return minKeycode;
    }
    // With minKeycode 8, 7 keysyms per keycode and 1736 keysyms there are 248 keys, so the last is
    // 8 + 248 - 1 = 255. The cap keeps the result within the 8 bits of a keycode.
    std::size_t count = keysyms.size() / perKeycode;
    return static_cast<std::uint8_t>(std::min<std::size_t>(minKeycode + count - 1, 255));
}

std::optional<KeyboardMap::Placement> KeyboardMap::find(std::uint32_t keysym) const {
    if (perKeycode == 0 || keysym == noSymbol) {
        return std::nullopt;
    }
    std::size_t count = keysyms.size() / perKeycode;
    // Levels are the outer loop so that an unshifted match on a late key wins over a shifted one
    // on an early key. Levels past the second are not searched.
    for (std::uint8_t level = 0; level < std::min<std::uint8_t>(perKeycode, 2); ++level) {
        for (std::size_t key = 0; key < count && minKeycode + key <= 255; ++key) {
            // Rows lie one after another, one per key: with 7 keysyms per keycode, key 2 on level
            // 1 is entry 15, and with minKeycode 8 it is keycode 10.
            if (keysyms[key * perKeycode + level] == keysym) {
                return Placement{static_cast<std::uint8_t>(minKeycode + key), level};
            }
        }
    }
    return std::nullopt;
}

std::vector<std::uint8_t> KeyboardMap::spareKeycodes() const {
    std::vector<std::uint8_t> spare;
    if (perKeycode == 0) {
        return spare;
    }
    std::size_t count = keysyms.size() / perKeycode;
    // The test comes before the decrement, so index 0 is still visited and a count of 0 skips the
    // body.
    for (std::size_t key = count; key-- > 0;) {
        if (minKeycode + key > 255) {
            continue;
        }
        auto first = keysyms.begin() + static_cast<std::ptrdiff_t>(key * perKeycode);
        if (std::all_of(first, first + perKeycode, [](std::uint32_t s) { return s == noSymbol; })) {
            spare.push_back(static_cast<std::uint8_t>(minKeycode + key));
        }
    }
    return spare;
}

// Changes this copy only; the server learns of it when SpareKeys::bind sends the row. Keycodes
// outside the map are ignored, which keeps the index below within keysyms.
void KeyboardMap::bind(std::uint8_t keycode, std::uint32_t keysym) {
    if (perKeycode == 0 || keycode < minKeycode || keycode > maxKeycode()) {
        return;
    }
    std::size_t start = static_cast<std::size_t>(keycode - minKeycode) * perKeycode;
    for (std::size_t level = 0; level < perKeycode; ++level) {
        // The same symbol on both levels means a held Shift does not change what the key gives.
        keysyms[start + level] = level < 2 ? keysym : noSymbol;
    }
}

// The moved-from object is left with an empty list, so its destructor returns early and does not
// clear keys that now belong to the new owner.
SpareKeys::SpareKeys(SpareKeys&& other) noexcept
    : connection_(other.connection_), bound_(std::exchange(other.bound_, {})) {}

SpareKeys::~SpareKeys() {
    if (bound_.empty() || xcb_connection_has_error(connection_) != 0) {
        return;
    }
    // The map is read only for its current row width: each key is cleared with a row of perKeycode
    // empty slots.
    std::expected<KeyboardMap, InputError> map = fetchMap();
    if (!map) {
        return;
    }
    std::vector<std::uint32_t> empty(map->perKeycode, noSymbol);
    for (std::uint8_t keycode : bound_) {
        xcb_change_keyboard_mapping(connection_, 1, keycode, map->perKeycode, empty.data());
    }
    // The reply is not used, but waiting for it makes sure the server has handled the requests
    // before it. Otherwise they could still sit in the output buffer when the connection closes.
    std::unique_ptr<xcb_get_input_focus_reply_t, FreeReply> reply{
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr)};
}

std::expected<KeyboardMap, InputError> SpareKeys::fetchMap() const {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    KeyboardMap map;
    map.minKeycode = setup->min_keycode;
    // Both ends count: keycodes 8 to 255 are 248 keys, which still fits in 8 bits.
    auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
    xcb_generic_error_t* error = nullptr;
    std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeReply> reply{xcb_get_keyboard_mapping_reply(
        connection_, xcb_get_keyboard_mapping(connection_, setup->min_keycode, count), &error)};
    if (error != nullptr) {
        std::uint8_t code = error->error_code;
        std::free(error);
        return std::unexpected(InputError::requestFailed(code));
    }
    // No reply and no error either means that the connection broke.
    if (!reply) {
        return std::unexpected(InputError::serverUnavailable("connection lost"));
    }
    map.perKeycode = reply->keysyms_per_keycode;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
    int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
    // The keysyms lie inside the reply, so they are copied before it is freed.
    map.keysyms.assign(syms, syms + std::max(length, 0));
    return map;
}

std::expected<std::uint8_t, InputError> SpareKeys::bind(std::uint32_t keysym,
                                                        std::span<const std::uint8_t> busy) {
    // Fetched anew for each call, so keys that other clients have bound or cleared since are seen
    // as they are now.
    std::expected<KeyboardMap, InputError> map = fetchMap();
    if (!map) {
        return std::unexpected(map.error());
    }
    // A key of ours already bound to it (and so not found on the layout only when the
    // layout was read before the binding) is reused.
    if (std::optional<KeyboardMap::Placement> found = map->find(keysym);
        found && found->level == 0 &&
        std::find(bound_.begin(), bound_.end(), found->keycode) != bound_.end()) {
        return found->keycode;
    }
    std::optional<std::uint8_t> keycode;
    // New spares are taken until the pool is full. A key bound here no longer has an empty row in
    // the next map, so spareKeycodes moves on to another one.
    if (bound_.size() < sparePoolSize) {
        std::vector<std::uint8_t> spare = map->spareKeycodes();
        if (!spare.empty()) {
            keycode = spare.front();
            bound_.push_back(*keycode);
        }
    }
    if (!keycode) {
        // Rebind the oldest of ours that is free and move it to the back.
        auto oldest = std::find_if(bound_.begin(), bound_.end(), [&busy](std::uint8_t k) {
            return std::find(busy.begin(), busy.end(), k) == busy.end();
        });
        if (oldest != bound_.end()) {
            keycode = *oldest;
            // Keeps the list ordered by age: with 255, 254, 253 and 255 busy, 254 is taken and the
            // list becomes 255, 253, 254.
            std::rotate(oldest, oldest + 1, bound_.end());
        }
    }
    // Reached without a keycode when no new spare can be had and each key of ours is busy, or
    // there are none.
    if (!keycode || map->perKeycode == 0) {
        return std::unexpected(InputError::keysymUnavailable(keysym));
    }
    map->bind(*keycode, keysym);
    // The row of this key within the map: keycode 250 with minKeycode 8 and 7 keysyms per keycode
    // starts at 242 * 7 = 1694.
    std::size_t start = static_cast<std::size_t>(*keycode - map->minKeycode) * map->perKeycode;
    xcb_void_cookie_t cookie = xcb_change_keyboard_mapping_checked(connection_, 1, *keycode, map->perKeycode,
                                                                   map->keysyms.data() + start);
    // Waits for the server's verdict, so the binding is in place before the keycode is handed out.
    if (xcb_generic_error_t* error = xcb_request_check(connection_, cookie)) {
        std::uint8_t code = error->error_code;
        std::free(error);
        return std::unexpected(InputError::requestFailed(code));
    }
    return *keycode;
}

struct XTestBackend::State {
    // Must stay declared before spares: members are destroyed in reverse order, and the SpareKeys
    // destructor still sends requests over this connection.
    X11Connection connection;
    SpareKeys spares;
    // A key this backend pressed and has not yet seen released, by keysym: the release must
    // reach the keycode (and the level's modifier keys) that went down, even if the keysym
    // has moved since.
    struct HeldKey {
        std::uint32_t keysym;
        KeyPlacement placement;
    };
    std::vector<HeldKey> heldKeys;

    // What a batch will do, kept apart from heldKeys. Only commit carries pressed and released
    // over, so a batch that fails in planning leaves the held keys as they were.
    struct Plan {
        std::vector<FakeInput> inputs;
        std::vector<HeldKey> pressed;
        std::vector<std::uint32_t> released;
    };

    // The pointer comes from the member, because c has already been moved from at that point.
    explicit State(X11Connection c) : connection(std::move(c)), spares(connection.raw()) {}

    // Blocks until the server has handled everything sent before. The focus query serves only as a
    // request that has a reply.
    void roundTrip() const {
        std::unique_ptr<xcb_get_input_focus_reply_t, FreeReply> reply{
            xcb_get_input_focus_reply(connection.raw(), xcb_get_input_focus(connection.raw()), nullptr)};
    }

    // The pointer goes into heldKeys and holds only until that list changes.
    const HeldKey* held(std::uint32_t keysym) const {
        auto it = std::find_if(heldKeys.begin(), heldKeys.end(),
                               [keysym](const HeldKey& key) { return key.keysym == keysym; });
        return it != heldKeys.end() ? &*it : nullptr;
    }

    // Downs may have happened even when the batch failed; ups count only once it succeeded.
    void commit(const Plan& plan, bool succeeded) {
        for (const HeldKey& key : plan.pressed) {
            // A keysym already listed keeps its first placement, the one its release has to reach.
            if (held(key.keysym) == nullptr) {
                heldKeys.push_back(key);
            }
        }
        if (!succeeded) {
            return;
        }
        for (std::uint32_t keysym : plan.released) {
            std::erase_if(heldKeys, [keysym](const HeldKey& key) { return key.keysym == keysym; });
        }
    }

    // Where keysym sits on the live layout, else on a spare key bound to it. Keys in busy
    // (used earlier in this batch, whose inputs are sent only after every binding, or held
    // down) are never rebound.
    std::expected<KeyPlacement, InputError> resolve(const XkbLayout& layout, std::uint32_t keysym,
                                                    XkbLayout::For use,
                                                    const std::vector<std::uint8_t>& busy) {
        if (std::optional<KeyPlacement> found = layout.find(keysym, use)) {
            return *found;
        }
        // The layout was read before any binding of this batch, so a missing symbol typed twice
        // comes here twice; the second time bind finds its own key in the fresh map and returns
        // it.
        std::expected<std::uint8_t, InputError> bound = spares.bind(keysym, busy);
        if (!bound) {
            return std::unexpected(bound.error());
        }
        // No modifiers are needed, as the spare key carries the symbol on its unshifted level.
        return KeyPlacement{*bound, {}};
    }

    // Sends no fake input, but may bind spare keys on the server along the way. The inputs come
    // out in sending order.
    std::expected<Plan, InputError> plan(std::span<const XTestAction> actions) {
        bool needsKeys = std::any_of(actions.begin(), actions.end(), [](const XTestAction& a) {
            return !std::holds_alternative<XTestAction::MoveTo>(a.value()) &&
                   !std::holds_alternative<XTestAction::Button>(a.value());
        });
        // Stays empty for a batch of moves and buttons alone, which saves reading the keymap. Only
        // the Key and Type branches dereference it, and either one makes needsKeys true.
        std::optional<XkbLayout> layout;
        if (needsKeys) {
            // Read per batch: the user or another client may have changed the layout or the
            // locks since.
            std::expected<XkbLayout, InputError> read = XkbLayout::read(connection.raw());
            if (!read) {
                return std::unexpected(read.error());
            }
            layout.emplace(std::move(*read));
        }
        Plan result;
        std::vector<FakeInput>& inputs = result.inputs;
        // Text is typed as itself: Caps Lock is switched off around it and back on after.
        bool typesText = std::any_of(actions.begin(), actions.end(), [](const XTestAction& a) {
            return std::holds_alternative<XTestAction::Type>(a.value());
        });
        std::optional<std::uint8_t> capsToggle;
        if (typesText && layout->capsLocked() && layout->capsLockKey()) {
            capsToggle = layout->capsLockKey();
            // Lookups must match the state the text will be typed in. With Caps Lock still counted
            // as on, the plain A key would seem to give a capital A, and it would come out small
            // once the toggle had run.
            layout->assumeCapsUnlocked();
            inputs.push_back(FakeInput{XCB_KEY_PRESS, *capsToggle});
            inputs.push_back(FakeInput{XCB_KEY_RELEASE, *capsToggle});
        }
        std::vector<std::uint8_t> busy;
        // Keys held from earlier batches count as busy from the start: rebinding one would change
        // the symbol of a key that is still down.
        for (const HeldKey& key : heldKeys) {
            busy.push_back(key.placement.keycode);
        }
        auto press = [&](const KeyPlacement& key) {
            for (std::uint8_t modifier : key.modifiers) {
                inputs.push_back(FakeInput{XCB_KEY_PRESS, modifier});
            }
            inputs.push_back(FakeInput{XCB_KEY_PRESS, key.keycode});
        };
        // Mirrors press: modifiers 50 and 108 with key 10 go down as 50, 108, 10 and come up as
        // 10, 108, 50, so the level holds for as long as the key is down.
        auto release = [&](const KeyPlacement& key) {
            inputs.push_back(FakeInput{XCB_KEY_RELEASE, key.keycode});
            for (auto it = key.modifiers.rbegin(); it != key.modifiers.rend(); ++it) {
                inputs.push_back(FakeInput{XCB_KEY_RELEASE, *it});
            }
        };
        for (const XTestAction& action : actions) {
            std::optional<InputError> failure;
            std::visit(base::Overloaded{
                           [&](const XTestAction::MoveTo& a) {
                               inputs.push_back(FakeInput{XCB_MOTION_NOTIFY, 0, a.x, a.y});
                           },
                           [&](const XTestAction::Button& a) {
                               inputs.push_back(FakeInput{
                                   static_cast<std::uint8_t>(a.down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE),
                                   a.number});
                           },
                           [&](const XTestAction::Key& a) {
                               std::optional<KeyPlacement> key;
                               // A known press decides the placement, first one from an earlier
                               // batch, then one from this batch. A fresh lookup could pick
                               // another keycode or other modifiers, and the pressed key would
                               // stay down. A release without a known press is looked up like a
                               // press.
                               if (const HeldKey* down = held(a.keysym)) {
                                   key = down->placement;
                               } else if (const HeldKey* earlier = pressedIn(result, a.keysym)) {
                                   // Copied, not pointed to: the push_back below may move the
                                   // elements of pressed.
                                   key = earlier->placement;
                               } else {
                                   std::expected<KeyPlacement, InputError> placed =
                                       resolve(*layout, a.keysym, XkbLayout::For::key, busy);
                                   if (!placed) {
                                       failure = placed.error();
                                       // Leaves only this visitor; the loop sees failure and ends
                                       // the planning.
                                       return;
                                   }
                                   key = *placed;
                               }
                               // Protects the keycode for the rest of the batch. If one symbol
                               // went to spare key 255 and the next rebound it, both presses would
                               // arrive as the second symbol, since they are sent after both
                               // bindings.
                               busy.push_back(key->keycode);
                               if (a.down) {
                                   result.pressed.push_back(HeldKey{a.keysym, *key});
                                   press(*key);
                               } else {
                                   result.released.push_back(a.keysym);
                                   release(*key);
                               }
                           },
                           [&](const XTestAction::Type& a) {
                               std::expected<KeyPlacement, InputError> key =
                                   resolve(*layout, a.keysym, XkbLayout::For::character, busy);
                               if (!key) {
                                   failure = key.error();
                                   return;
                               }
                               busy.push_back(key->keycode);
                               press(*key);
                               release(*key);
                           },
                       },
                       action.value());
            if (failure) {
                return std::unexpected(*failure);
            }
        }
        // A failed plan returns before this point, but its inputs are dropped as a whole, so Caps
        // Lock has not been touched then either.
        if (capsToggle) {
            inputs.push_back(FakeInput{XCB_KEY_PRESS, *capsToggle});
            inputs.push_back(FakeInput{XCB_KEY_RELEASE, *capsToggle});
        }
        return result;
    }

    static const HeldKey* pressedIn(const Plan& plan, std::uint32_t keysym) {
        // Searches from the newest press back. The pointer goes into the plan and holds only until
        // pressed grows.
        for (auto it = plan.pressed.rbegin(); it != plan.pressed.rend(); ++it) {
            if (it->keysym == keysym) {
                return &*it;
            }
        }
        return nullptr;
    }
};

// These members are defined here because destroying the unique_ptr needs the complete State, which
// the header only declares.
XTestBackend::XTestBackend(std::unique_ptr<State> state) : state_(std::move(state)) {}
XTestBackend::XTestBackend(XTestBackend&&) noexcept = default;
XTestBackend& XTestBackend::operator=(XTestBackend&&) noexcept = default;
XTestBackend::~XTestBackend() = default;

std::expected<XTestBackend, InputError> XTestBackend::connect(const char* displayName) {
    std::expected<X11Connection, InputError> connection = X11Connection::connect(displayName);
    if (!connection) {
        return std::unexpected(connection.error());
    }
    if (!connection->hasExtension("XTEST")) {
        // A server that went away while it was asked gives no answer at all:
        // that is no missing extension.
        if (!connection->isHealthy()) {
            return std::unexpected(
                InputError::serverUnavailable("the connection broke while XTEST was asked for"));
        }
        return std::unexpected(InputError::extensionMissing("XTEST"));
    }
    return XTestBackend(std::make_unique<State>(std::move(*connection)));
}

const X11Connection& XTestBackend::connection() const {
    return state_->connection;
}

std::expected<void, InputError> XTestBackend::perform(std::span<const XTestAction> actions) {
    xcb_connection_t* c = state_->connection.raw();
    // Checked before planning, which would otherwise send layout requests over a dead connection.
    if (!state_->connection.isHealthy()) {
        return std::unexpected(InputError::serverUnavailable("connection lost"));
    }
    std::expected<State::Plan, InputError> plan = state_->plan(actions);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(plan->inputs.size());
    // Everything is sent before any answer is awaited, so the batch does not wait for the server
    // between two inputs. The time field is a delay, and XCB_CURRENT_TIME is 0, so there is none.
    for (const FakeInput& input : plan->inputs) {
        cookies.push_back(xcb_test_fake_input_checked(c, input.type, input.detail, XCB_CURRENT_TIME,
                                                      state_->connection.root(), input.x, input.y, 0));
    }
    xcb_flush(c);
    std::optional<InputError> failure;
    for (xcb_void_cookie_t cookie : cookies) {
        // Every cookie is checked so none of the replies is left queued.
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            // The first refusal is the one reported; later ones are just freed.
            if (!failure) {
                failure = InputError::requestFailed(error->error_code);
            }
            std::free(error);
        }
    }
    // xcb_request_check also returns null when the connection is broken, so a batch without errors
    // counts as done only if the connection is still healthy.
    bool healthy = state_->connection.isHealthy();
    if (healthy && failure) {
        // The server went on with the rest of the batch; let go of what it pressed.
        std::vector<FakeInput> releases = releasesFor(plan->inputs);
        for (const FakeInput& input : releases) {
            xcb_test_fake_input(c, input.type, input.detail, XCB_CURRENT_TIME, state_->connection.root(), 0,
                                0, 0);
        }
        // Waits until the releases are handled, so that the health check below also covers them.
        state_->roundTrip();
        // These keys have just been let go, so commit must not record them as held.
        plan->pressed.clear();
        healthy = state_->connection.isHealthy();
    }
    state_->commit(*plan, healthy && !failure);
    // A broken connection takes precedence over a refused input, also when it broke only during
    // the releases.
    if (!healthy) {
        return std::unexpected(InputError::serverUnavailable("connection lost"));
    }
    if (failure) {
        return std::unexpected(*failure);
    }
    return {};
}

}  // namespace platform::input
