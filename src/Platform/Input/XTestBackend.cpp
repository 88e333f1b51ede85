#include "Platform/Input/XTestBackend.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Base/Overloaded.h"

namespace platform::input {

namespace {

constexpr std::uint32_t keysymShiftLeft = 0xFFE1;
constexpr std::uint32_t noSymbol = 0;
// Spare keys are reused round-robin. One typed event holds at most 20 symbols and a few
// modifiers may be held meanwhile; a key in use is never rebound, so the pool covers both.
constexpr std::size_t sparePoolSize = 32;

struct FreeReply {
    void operator()(void* reply) const { std::free(reply); }
};

struct FakeInput {
    std::uint8_t type;
    std::uint8_t detail;
    std::int16_t x = 0;
    std::int16_t y = 0;
};

}  // namespace

std::string XTestAction::describe() const {
    char buffer[64];
    std::visit(base::Overloaded{
                   [&](const MoveTo& a) { std::snprintf(buffer, sizeof buffer, "moveTo(%d, %d)", a.x, a.y); },
                   [&](const Button& a) {
                       std::snprintf(buffer, sizeof buffer, "button(%u, %s)", a.number,
                                     a.down ? "down" : "up");
                   },
                   [&](const Key& a) {
                       std::snprintf(buffer, sizeof buffer, "key(0x%X, %s)", static_cast<unsigned>(a.keysym),
                                     a.down ? "down" : "up");
                   },
                   [&](const Type& a) {
                       std::snprintf(buffer, sizeof buffer, "type(0x%X)", static_cast<unsigned>(a.keysym));
                   },
               },
               value_);
    return buffer;
}

std::uint8_t KeyboardMap::maxKeycode() const {
    if (perKeycode == 0 || keysyms.empty()) {
        return minKeycode;
    }
    std::size_t count = keysyms.size() / perKeycode;
    return static_cast<std::uint8_t>(std::min<std::size_t>(minKeycode + count - 1, 255));
}

std::optional<KeyboardMap::Placement> KeyboardMap::find(std::uint32_t keysym) const {
    if (perKeycode == 0 || keysym == noSymbol) {
        return std::nullopt;
    }
    std::size_t count = keysyms.size() / perKeycode;
    for (std::uint8_t level = 0; level < std::min<std::uint8_t>(perKeycode, 2); ++level) {
        for (std::size_t key = 0; key < count && minKeycode + key <= 255; ++key) {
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

void KeyboardMap::bind(std::uint8_t keycode, std::uint32_t keysym) {
    if (perKeycode == 0 || keycode < minKeycode || keycode > maxKeycode()) {
        return;
    }
    std::size_t start = static_cast<std::size_t>(keycode - minKeycode) * perKeycode;
    for (std::size_t level = 0; level < perKeycode; ++level) {
        keysyms[start + level] = level < 2 ? keysym : noSymbol;
    }
}

struct XTestBackend::State {
    X11Connection connection;
    // Spare keycodes this backend has bound, oldest binding first.
    std::vector<std::uint8_t> boundSpares;
    // Keys this backend pressed and has not yet seen released, by keysym: the release must
    // reach the keycode that went down, even if the keysym has moved since.
    std::vector<std::pair<std::uint32_t, std::uint8_t>> heldKeys;

    struct Plan {
        std::vector<FakeInput> inputs;
        std::vector<std::pair<std::uint32_t, std::uint8_t>> pressed;
        std::vector<std::uint32_t> released;
    };

    std::optional<std::uint8_t> heldKeycode(std::uint32_t keysym) const {
        auto it = std::find_if(heldKeys.begin(), heldKeys.end(),
                               [keysym](const auto& held) { return held.first == keysym; });
        return it != heldKeys.end() ? std::optional(it->second) : std::nullopt;
    }

    // Downs may have happened even when the batch failed; ups count only once it succeeded.
    void commit(const Plan& plan, bool succeeded) {
        for (const auto& [keysym, keycode] : plan.pressed) {
            if (!heldKeycode(keysym)) {
                heldKeys.emplace_back(keysym, keycode);
            }
        }
        if (!succeeded) {
            return;
        }
        for (std::uint32_t keysym : plan.released) {
            std::erase_if(heldKeys, [keysym](const auto& held) { return held.first == keysym; });
        }
    }

    explicit State(X11Connection c) : connection(std::move(c)) {}

    ~State() {
        if (boundSpares.empty() || !connection.isHealthy()) {
            return;
        }
        std::expected<KeyboardMap, InputError> map = fetchMap();
        if (!map) {
            return;
        }
        std::vector<std::uint32_t> empty(map->perKeycode, noSymbol);
        for (std::uint8_t keycode : boundSpares) {
            xcb_change_keyboard_mapping(connection.raw(), 1, keycode, map->perKeycode, empty.data());
        }
        roundTrip();
    }

    void roundTrip() const {
        std::unique_ptr<xcb_get_input_focus_reply_t, FreeReply> reply{
            xcb_get_input_focus_reply(connection.raw(), xcb_get_input_focus(connection.raw()), nullptr)};
    }

    std::expected<KeyboardMap, InputError> fetchMap() const {
        const xcb_setup_t* setup = xcb_get_setup(connection.raw());
        KeyboardMap map;
        map.minKeycode = setup->min_keycode;
        auto count = static_cast<std::uint8_t>(setup->max_keycode - setup->min_keycode + 1);
        xcb_generic_error_t* error = nullptr;
        std::unique_ptr<xcb_get_keyboard_mapping_reply_t, FreeReply> reply{xcb_get_keyboard_mapping_reply(
            connection.raw(), xcb_get_keyboard_mapping(connection.raw(), setup->min_keycode, count), &error)};
        if (error != nullptr) {
            std::uint8_t code = error->error_code;
            std::free(error);
            return std::unexpected(InputError::requestFailed(code));
        }
        if (!reply) {
            return std::unexpected(InputError::serverUnavailable("connection lost"));
        }
        map.perKeycode = reply->keysyms_per_keycode;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply.get());
        int length = xcb_get_keyboard_mapping_keysyms_length(reply.get());
        map.keysyms.assign(syms, syms + std::max(length, 0));
        return map;
    }

    // The key for keysym, binding a spare key when none carries it. Keys in busy (used
    // earlier in this batch, whose inputs are sent only after every binding, or held
    // down) are never rebound.
    std::expected<KeyboardMap::Placement, InputError> resolve(KeyboardMap& map, std::uint32_t keysym,
                                                              const std::vector<std::uint8_t>& busy) {
        if (std::optional<KeyboardMap::Placement> found = map.find(keysym)) {
            return *found;
        }
        std::optional<std::uint8_t> keycode;
        if (boundSpares.size() < sparePoolSize) {
            std::vector<std::uint8_t> spare = map.spareKeycodes();
            if (!spare.empty()) {
                keycode = spare.front();
                boundSpares.push_back(*keycode);
            }
        }
        if (!keycode) {
            // Rebind the oldest of ours that is free and move it to the back.
            auto oldest = std::find_if(boundSpares.begin(), boundSpares.end(), [&busy](std::uint8_t k) {
                return std::find(busy.begin(), busy.end(), k) == busy.end();
            });
            if (oldest != boundSpares.end()) {
                keycode = *oldest;
                std::rotate(oldest, oldest + 1, boundSpares.end());
            }
        }
        if (!keycode || map.perKeycode == 0) {
            return std::unexpected(InputError::keysymUnavailable(keysym));
        }
        map.bind(*keycode, keysym);
        std::size_t start = static_cast<std::size_t>(*keycode - map.minKeycode) * map.perKeycode;
        xcb_void_cookie_t cookie = xcb_change_keyboard_mapping_checked(
            connection.raw(), 1, *keycode, map.perKeycode, map.keysyms.data() + start);
        if (xcb_generic_error_t* error = xcb_request_check(connection.raw(), cookie)) {
            std::uint8_t code = error->error_code;
            std::free(error);
            return std::unexpected(InputError::requestFailed(code));
        }
        return KeyboardMap::Placement{*keycode, 0};
    }

    std::expected<Plan, InputError> plan(std::span<const XTestAction> actions) {
        bool needsKeys = std::any_of(actions.begin(), actions.end(), [](const XTestAction& a) {
            return !std::holds_alternative<XTestAction::MoveTo>(a.value()) &&
                   !std::holds_alternative<XTestAction::Button>(a.value());
        });
        KeyboardMap map;
        if (needsKeys) {
            // Fetched per batch: another client may have changed the layout since.
            std::expected<KeyboardMap, InputError> fetched = fetchMap();
            if (!fetched) {
                return std::unexpected(fetched.error());
            }
            map = std::move(*fetched);
        }
        Plan result;
        std::vector<FakeInput>& inputs = result.inputs;
        std::vector<std::uint8_t> busy;
        for (const auto& held : heldKeys) {
            busy.push_back(held.second);
        }
        for (const XTestAction& action : actions) {
            std::optional<InputError> failure;
            std::visit(
                base::Overloaded{
                    [&](const XTestAction::MoveTo& a) {
                        inputs.push_back(FakeInput{XCB_MOTION_NOTIFY, 0, a.x, a.y});
                    },
                    [&](const XTestAction::Button& a) {
                        inputs.push_back(FakeInput{
                            static_cast<std::uint8_t>(a.down ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE),
                            a.number});
                    },
                    [&](const XTestAction::Key& a) {
                        std::optional<std::uint8_t> keycode = heldKeycode(a.keysym);
                        if (!keycode) {
                            std::expected<KeyboardMap::Placement, InputError> key =
                                resolve(map, a.keysym, busy);
                            if (!key) {
                                failure = key.error();
                                return;
                            }
                            keycode = key->keycode;
                        }
                        busy.push_back(*keycode);
                        if (a.down) {
                            result.pressed.emplace_back(a.keysym, *keycode);
                        } else {
                            result.released.push_back(a.keysym);
                        }
                        inputs.push_back(FakeInput{
                            static_cast<std::uint8_t>(a.down ? XCB_KEY_PRESS : XCB_KEY_RELEASE), *keycode});
                    },
                    [&](const XTestAction::Type& a) {
                        std::expected<KeyboardMap::Placement, InputError> key = resolve(map, a.keysym, busy);
                        if (!key) {
                            failure = key.error();
                            return;
                        }
                        busy.push_back(key->keycode);
                        std::optional<KeyboardMap::Placement> shift;
                        if (key->level == 1) {
                            shift = map.find(keysymShiftLeft);
                            if (!shift) {
                                failure = InputError::keysymUnavailable(keysymShiftLeft);
                                return;
                            }
                            inputs.push_back(FakeInput{XCB_KEY_PRESS, shift->keycode});
                        }
                        inputs.push_back(FakeInput{XCB_KEY_PRESS, key->keycode});
                        inputs.push_back(FakeInput{XCB_KEY_RELEASE, key->keycode});
                        if (shift) {
                            inputs.push_back(FakeInput{XCB_KEY_RELEASE, shift->keycode});
                        }
                    },
                },
                action.value());
            if (failure) {
                return std::unexpected(*failure);
            }
        }
        return result;
    }
};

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
        return std::unexpected(InputError::extensionMissing("XTEST"));
    }
    return XTestBackend(std::make_unique<State>(std::move(*connection)));
}

const X11Connection& XTestBackend::connection() const {
    return state_->connection;
}

std::expected<void, InputError> XTestBackend::perform(std::span<const XTestAction> actions) {
    xcb_connection_t* c = state_->connection.raw();
    if (!state_->connection.isHealthy()) {
        return std::unexpected(InputError::serverUnavailable("connection lost"));
    }
    std::expected<State::Plan, InputError> plan = state_->plan(actions);
    if (!plan) {
        return std::unexpected(plan.error());
    }
    std::vector<xcb_void_cookie_t> cookies;
    cookies.reserve(plan->inputs.size());
    for (const FakeInput& input : plan->inputs) {
        cookies.push_back(xcb_test_fake_input_checked(c, input.type, input.detail, XCB_CURRENT_TIME,
                                                      state_->connection.root(), input.x, input.y, 0));
    }
    xcb_flush(c);
    std::optional<InputError> failure;
    for (xcb_void_cookie_t cookie : cookies) {
        // Every cookie is checked so none of the replies is left queued.
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            if (!failure) {
                failure = InputError::requestFailed(error->error_code);
            }
            std::free(error);
        }
    }
    bool healthy = state_->connection.isHealthy();
    state_->commit(*plan, healthy && !failure);
    if (!healthy) {
        return std::unexpected(InputError::serverUnavailable("connection lost"));
    }
    if (failure) {
        return std::unexpected(*failure);
    }
    return {};
}

}  // namespace platform::input
