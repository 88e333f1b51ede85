/*
 * Places X keysyms on evdev keys, either by fixed US tables or by the layout read from an X
 * server. The X variant reads its layout at first use and at each refresh; placing keys and
 * starting text share that copy, and text must be started before its characters are placed.
 * Symbols missing from the layout get spare keys.
 */
#include "DuroroDavedCG/EvdevKeyLayout.h"

#include <linux/input-event-codes.h>

#include "DuroroDavedCG/LinuxKeyMap.h"

namespace duroro_daved_cg {

namespace {

constexpr std::uint32_t keysymReturn = 0xFF0D;
constexpr std::uint32_t keysymTab = 0xFF09;
// X keycodes are evdev key codes plus 8.
constexpr std::uint8_t evdevOffset = 8;

// An X keycode as an evdev key the virtual keyboard announces.
std::optional<std::uint16_t> evdevOf(std::uint8_t keycode) {
    // Keycodes up to 8 have no evdev key: 8 itself would give 0. Keycode 38 gives 30, which is
    // KEY_A.
    if (keycode <= evdevOffset || keycode - evdevOffset > KEY_MICMUTE) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(keycode - evdevOffset);
}

}  // namespace

std::optional<EvdevPlacement> UsEvdevLayout::place(std::uint32_t keysym, platform::input::XkbLayout::For) {
    if (std::optional<std::uint16_t> key = evdevKeyForKeysym(keysym)) {
        return EvdevPlacement{*key, {}};
    }
    std::optional<EvdevKeyStroke> stroke;
    if (keysym == keysymReturn) {
        stroke = evdevCharacter(U'\n');
    } else if (keysym == keysymTab) {
        stroke = evdevCharacter(U'\t');
    } else if (keysym >= 0x20 && keysym < 0x7F) {
        // Keysyms from 0x20 to 0x7E equal their ASCII codes, so the cast is the whole conversion.
        stroke = evdevCharacter(static_cast<char32_t>(keysym));
    }
    if (!stroke) {
        return std::nullopt;
    }
    return EvdevPlacement{stroke->key, stroke->shift ? std::vector<std::uint16_t>{KEY_LEFTSHIFT}
                                                     : std::vector<std::uint16_t>{}};
}

void XkbEvdevLayout::refresh() {
    // From here on the spare keys may be bound anew, so the events of earlier placements must be
    // written before a refresh.
    busy_.clear();
    std::expected<platform::input::XkbLayout, platform::input::InputError> read =
        platform::input::XkbLayout::read(connection_);
    // The old layout goes even when the read failed, so that place() turns to the US layout and
    // not to a stale one.
    layout_.reset();
    if (read) {
        layout_.emplace(std::move(*read));
    }
}

std::optional<EvdevPlacement> XkbEvdevLayout::place(std::uint32_t keysym,
                                                    platform::input::XkbLayout::For use) {
    if (!layout_) {
        refresh();
    }
    if (!layout_) {
        // The server's layout cannot be read now: the US layout rather than no key at all.
        return UsEvdevLayout{}.place(keysym, use);
    }
    std::optional<platform::input::KeyPlacement> found = layout_->find(keysym, use);
    if (!found) {
        std::expected<std::uint8_t, platform::input::InputError> bound = spares_.bind(keysym, busy_);
        if (!bound) {
            return std::nullopt;
        }
        // Marked busy so that the next symbol of the same posting does not take this key over.
        busy_.push_back(*bound);
        found = platform::input::KeyPlacement{*bound, {}};
    }
    std::optional<std::uint16_t> key = evdevOf(found->keycode);
    if (!key) {
        return std::nullopt;
    }
    EvdevPlacement placement{*key, {}};
    for (std::uint8_t modifier : found->modifiers) {
        std::optional<std::uint16_t> modifierKey = evdevOf(modifier);
        if (!modifierKey) {
            // Without one of its modifiers the key would give another symbol, so the whole
            // placement fails.
            return std::nullopt;
        }
        placement.modifiers.push_back(*modifierKey);
    }
    return placement;
}

std::optional<std::uint16_t> XkbEvdevLayout::beginTyping() {
    if (!layout_) {
        refresh();
    }
    if (!layout_ || !layout_->capsLocked() || !layout_->capsLockKey()) {
        return std::nullopt;
    }
    std::optional<std::uint16_t> toggle = evdevOf(*layout_->capsLockKey());
    if (toggle) {
        // Only when there is a key to press: the placements that follow then count on Caps Lock
        // being off.
        layout_->assumeCapsUnlocked();
    }
    return toggle;
}

}  // namespace duroro_daved_cg
