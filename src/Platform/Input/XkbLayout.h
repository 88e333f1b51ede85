#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Input/InputError.h"

struct xcb_connection_t;
struct xkb_context;
struct xkb_keymap;

namespace platform::input {

// Where a symbol sits on the keyboard: the X keycode to press (an evdev key code plus 8)
// and the modifier keys to hold around it so that the key gives that symbol.
struct KeyPlacement {
    std::uint8_t keycode = 0;
    std::vector<std::uint8_t> modifiers;
    bool operator==(const KeyPlacement&) const = default;
};

struct XkbContextDeleter {
    void operator()(xkb_context* context) const;
};
struct XkbKeymapDeleter {
    void operator()(xkb_keymap* keymap) const;
};

// The keyboard layout an X server uses right now, read through XKB: the keymap, the
// active group and the locked and latched modifiers (Caps Lock among them).
class XkbLayout {
public:
    // Which held modifiers the placement must work with.
    enum class Held : std::uint8_t {
        // The modifiers the server reports as held stay held (a uinput keyboard cannot
        // let go of another keyboard's keys).
        kept,
        // Held modifiers are let go before the keys are pressed (XTest can).
        released,
    };

    // What a key is placed for.
    enum class For : std::uint8_t {
        // A typed character, which must arrive as itself.
        character,
        // A key of a chord: the key of that symbol with no modifier held (the chord's own
        // modifiers apply on top of it), a letter in whichever case Caps Lock gives it, so
        // that Caps Lock never adds Shift to the chord.
        key,
    };

    static std::expected<XkbLayout, InputError> read(xcb_connection_t* connection, Held held = Held::kept);

    // The key of the active group and the modifier keys (Shift, AltGr) that give keysym with
    // the server's locks as they are; the lowest such key. None when no key does. For a
    // chord's key, level modifiers already held are left out of the placement.
    std::optional<KeyPlacement> find(std::uint32_t keysym, For use = For::character) const;
    // The first key that gives keysym on its first level in any group (for modifier keys).
    std::optional<std::uint8_t> keyOf(std::uint32_t keysym) const;
    // Caps Lock is on; the key that toggles it, if the layout has one.
    bool capsLocked() const;
    std::optional<std::uint8_t> capsLockKey() const { return capsLockKey_; }
    // Places keys as if Caps Lock were off (for text typed between two presses of its key).
    void assumeCapsUnlocked();
    // The XKB modifier masks the server reported when the layout was read.
    std::uint32_t depressedModifiers() const { return depressed_; }
    std::uint32_t lockedModifiers() const { return locked_; }

private:
    XkbLayout() = default;
    // The modifiers the key sets are all held already.
    bool held(std::uint8_t modifierKey) const;
    bool gives(std::uint32_t key, std::span<const std::uint8_t> modifiers, std::uint32_t keysym,
               bool byCharacter, For use) const;

    std::unique_ptr<xkb_context, XkbContextDeleter> context_;
    std::unique_ptr<xkb_keymap, XkbKeymapDeleter> keymap_;
    std::uint32_t depressed_ = 0;
    std::uint32_t latched_ = 0;
    std::uint32_t locked_ = 0;
    std::uint32_t depressedGroup_ = 0;
    std::uint32_t latchedGroup_ = 0;
    std::uint32_t lockedGroup_ = 0;
    std::uint32_t group_ = 0;
    std::optional<std::uint8_t> shiftKey_;
    std::optional<std::uint8_t> levelThreeKey_;
    std::optional<std::uint8_t> capsLockKey_;
    std::uint32_t capsMask_ = 0;
};

}  // namespace platform::input
