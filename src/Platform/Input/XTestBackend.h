#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Input/InputError.h"
#include "Platform/Input/X11Connection.h"

namespace platform::input {

// One thing to fake through the XTEST extension. Coordinates are root-window pixels.
class XTestAction {
public:
    struct MoveTo {
        std::int16_t x;
        std::int16_t y;
        bool operator==(const MoveTo&) const = default;
    };
    // Core button numbers: 1 left, 2 middle, 3 right, 4/5 wheel up/down, 6/7 wheel left/right.
    struct Button {
        std::uint8_t number;
        bool down;
        bool operator==(const Button&) const = default;
    };
    // Presses or lets go of the key that carries this keysym, with its level's modifiers.
    struct Key {
        std::uint32_t keysym;
        bool down;
        bool operator==(const Key&) const = default;
    };
    // Types this keysym with one full key press: with the modifiers of the level it sits
    // on, on a spare key bound to it when no key gives it.
    struct Type {
        std::uint32_t keysym;
        bool operator==(const Type&) const = default;
    };
    using Value = std::variant<MoveTo, Button, Key, Type>;

    static XTestAction moveTo(std::int16_t x, std::int16_t y) { return XTestAction{MoveTo{x, y}}; }
    static XTestAction button(std::uint8_t number, bool down) { return XTestAction{Button{number, down}}; }
    static XTestAction key(std::uint32_t keysym, bool down) { return XTestAction{Key{keysym, down}}; }
    static XTestAction type(std::uint32_t keysym) { return XTestAction{Type{keysym}}; }

    const Value& value() const { return value_; }
    // e.g. "moveTo(10, 20)", "button(1, down)", "key(0x61, up)", "type(0x1000394)".
    std::string describe() const;
    bool operator==(const XTestAction&) const = default;

private:
    explicit XTestAction(Value value) : value_(value) {}
    Value value_;
};

// The server's core keyboard mapping: perKeycode keysyms for each keycode from minKeycode.
struct KeyboardMap {
    std::uint8_t minKeycode = 8;
    std::uint8_t perKeycode = 0;
    std::vector<std::uint32_t> keysyms;

    struct Placement {
        std::uint8_t keycode;
        // 0 unshifted, 1 shifted.
        std::uint8_t level;
        bool operator==(const Placement&) const = default;
    };

    std::uint8_t maxKeycode() const;
    // The first key that carries keysym on level 0, else the first on level 1 (first group only).
    std::optional<Placement> find(std::uint32_t keysym) const;
    // Keycodes that carry no symbol at all, highest first.
    std::vector<std::uint8_t> spareKeycodes() const;
    // Replaces a key's symbols with keysym on its first two levels.
    void bind(std::uint8_t keycode, std::uint32_t keysym);
    bool operator==(const KeyboardMap&) const = default;
};

// Spare keycodes (no symbol on any level) bound through the core keyboard mapping to
// symbols the layout lacks, so any character can be typed; they are set back to no symbol
// when this goes away. The connection must outlive it.
class SpareKeys {
public:
    explicit SpareKeys(xcb_connection_t* connection) : connection_(connection) {}
    SpareKeys(SpareKeys&& other) noexcept;
    SpareKeys& operator=(SpareKeys&&) = delete;
    SpareKeys(const SpareKeys&) = delete;
    ~SpareKeys();

    // A key bound to keysym on its first two levels: a free spare, else the oldest of ours
    // that is not in busy (keys used earlier in a batch or held down are never rebound).
    std::expected<std::uint8_t, InputError> bind(std::uint32_t keysym, std::span<const std::uint8_t> busy);
    std::expected<KeyboardMap, InputError> fetchMap() const;

private:
    xcb_connection_t* connection_;
    // Spare keycodes bound here, oldest binding first.
    std::vector<std::uint8_t> bound_;
};

// Fakes pointer and key input on an X server. Keys are placed on the server's live XKB
// layout with the modifier keys of their level (Shift, AltGr), so a symbol arrives as
// itself on any layout and whatever Caps Lock says; symbols the layout lacks go to spare keys. Keys bound to
// spare keycodes are set back to no symbol when the backend goes away.
class XTestBackend {
public:
    // nullptr takes $DISPLAY. Fails when the server lacks XTEST.
    static std::expected<XTestBackend, InputError> connect(const char* displayName = nullptr);

    XTestBackend(XTestBackend&&) noexcept;
    XTestBackend& operator=(XTestBackend&&) noexcept;
    ~XTestBackend();

    // Resolves every key first, so a symbol that cannot be typed fails before anything
    // is faked; then sends the actions in order and waits for the server's answer. When the
    // server refuses part of a batch, every key and button the batch pressed and did not
    // let go is released again before the error is returned.
    std::expected<void, InputError> perform(std::span<const XTestAction> actions);

    const X11Connection& connection() const;

private:
    struct State;
    explicit XTestBackend(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace platform::input
