#include "Platform/Input/XkbLayout.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <array>
#include <string_view>

namespace platform::input {

void XkbContextDeleter::operator()(xkb_context* context) const {
    xkb_context_unref(context);
}
void XkbKeymapDeleter::operator()(xkb_keymap* keymap) const {
    xkb_keymap_unref(keymap);
}

namespace {

constexpr std::uint32_t keysymShiftLeft = 0xFFE1;
constexpr std::uint32_t keysymShiftRight = 0xFFE2;
constexpr std::uint32_t keysymLevelThreeShift = 0xFE03;
constexpr std::uint32_t keysymCapsLock = 0xFFE5;

struct StateDeleter {
    void operator()(xkb_state* state) const { xkb_state_unref(state); }
};
using State = std::unique_ptr<xkb_state, StateDeleter>;

// The same symbol: the same keysym, or one that stands for the same character (the
// layout may carry a legacy keysym where the typed character's is a Unicode one).
bool same(xkb_keysym_t sym, xkb_keysym_t keysym, bool byCharacter) {
    if (!byCharacter) {
        return sym == keysym;
    }
    std::uint32_t character = xkb_keysym_to_utf32(keysym);
    return character != 0 && xkb_keysym_to_utf32(sym) == character;
}

// The key carries the symbol (or, for a letter, its other case, which Caps Lock may give)
// on some level of the group.
bool carries(xkb_keymap* keymap, xkb_keycode_t key, xkb_layout_index_t group, xkb_keysym_t keysym,
             bool byCharacter) {
    xkb_keysym_t lower = xkb_keysym_to_lower(keysym);
    xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap, key, group);
    for (xkb_level_index_t level = 0; level < levels; ++level) {
        const xkb_keysym_t* syms = nullptr;
        int count = xkb_keymap_key_get_syms_by_level(keymap, key, group, level, &syms);
        for (int i = 0; i < count; ++i) {
            if (same(syms[i], keysym, byCharacter) ||
                same(xkb_keysym_to_lower(syms[i]), lower, byCharacter)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

std::expected<XkbLayout, InputError> XkbLayout::read(xcb_connection_t* connection, Held held) {
    if (xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                    XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr,
                                    nullptr) == 0) {
        return std::unexpected(InputError::extensionMissing("XKEYBOARD"));
    }
    std::int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
    if (device < 0) {
        return std::unexpected(InputError::serverUnavailable("no core keyboard"));
    }
    XkbLayout layout;
    layout.context_.reset(xkb_context_new(
        static_cast<xkb_context_flags>(XKB_CONTEXT_NO_DEFAULT_INCLUDES | XKB_CONTEXT_NO_ENVIRONMENT_NAMES)));
    if (!layout.context_) {
        return std::unexpected(InputError::serverUnavailable("out of memory"));
    }
    layout.keymap_.reset(xkb_x11_keymap_new_from_device(layout.context_.get(), connection, device,
                                                        XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!layout.keymap_) {
        return std::unexpected(InputError::serverUnavailable("the keyboard layout cannot be read"));
    }
    State state{xkb_x11_state_new_from_device(layout.keymap_.get(), connection, device)};
    if (!state) {
        return std::unexpected(InputError::serverUnavailable("the keyboard state cannot be read"));
    }
    layout.depressed_ = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
    layout.latched_ = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LATCHED);
    layout.locked_ = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_LOCKED);
    layout.depressedGroup_ = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_DEPRESSED);
    layout.latchedGroup_ = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_LATCHED);
    layout.lockedGroup_ = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_LOCKED);
    layout.group_ = xkb_state_serialize_layout(state.get(), XKB_STATE_LAYOUT_EFFECTIVE);
    if (held == Held::released) {
        layout.depressed_ = 0;
        layout.depressedGroup_ = 0;
    }
    layout.shiftKey_ = layout.keyOf(keysymShiftLeft);
    if (!layout.shiftKey_) {
        layout.shiftKey_ = layout.keyOf(keysymShiftRight);
    }
    layout.levelThreeKey_ = layout.keyOf(keysymLevelThreeShift);
    layout.capsLockKey_ = layout.keyOf(keysymCapsLock);
    xkb_mod_index_t caps = xkb_keymap_mod_get_index(layout.keymap_.get(), XKB_MOD_NAME_CAPS);
    layout.capsMask_ = caps == XKB_MOD_INVALID ? 0 : (1U << caps);
    return layout;
}

bool XkbLayout::capsLocked() const {
    return (locked_ & capsMask_) != 0;
}

void XkbLayout::assumeCapsUnlocked() {
    locked_ &= ~capsMask_;
}

bool XkbLayout::gives(std::uint32_t key, std::span<const std::uint8_t> modifiers, std::uint32_t keysym,
                      bool byCharacter, For use) const {
    State state{xkb_state_new(keymap_.get())};
    if (!state) {
        return false;
    }
    // A chord's key is the key of its unmodified symbol: the modifiers held for the chord
    // (Shift among them) apply on top of it, so Shift with the key of "1" gives "!" on a
    // US layout. Typed characters must come out as themselves with what is held.
    std::uint32_t depressed = use == For::key ? 0 : depressed_;
    xkb_state_update_mask(state.get(), depressed, latched_, locked_, depressedGroup_, latchedGroup_,
                          lockedGroup_);
    for (std::uint8_t modifier : modifiers) {
        xkb_state_update_key(state.get(), modifier, XKB_KEY_DOWN);
    }
    // The one symbol an application reads, Caps Lock's capitalisation included.
    xkb_keysym_t sym = xkb_state_key_get_one_sym(state.get(), key);
    if (use == For::key) {
        return same(xkb_keysym_to_lower(sym), xkb_keysym_to_lower(keysym), byCharacter);
    }
    return same(sym, keysym, byCharacter);
}

bool XkbLayout::held(std::uint8_t modifierKey) const {
    State state{xkb_state_new(keymap_.get())};
    if (!state) {
        return false;
    }
    xkb_state_update_key(state.get(), modifierKey, XKB_KEY_DOWN);
    std::uint32_t mask = xkb_state_serialize_mods(state.get(), XKB_STATE_MODS_DEPRESSED);
    return mask != 0 && (depressed_ & mask) == mask;
}

std::optional<KeyPlacement> XkbLayout::find(std::uint32_t keysym, For use) const {
    if (keysym == XKB_KEY_NoSymbol) {
        return std::nullopt;
    }
    std::vector<std::vector<std::uint8_t>> choices{{}};
    if (shiftKey_) {
        choices.push_back({*shiftKey_});
    }
    if (levelThreeKey_) {
        choices.push_back({*levelThreeKey_});
        if (shiftKey_) {
            choices.push_back({*shiftKey_, *levelThreeKey_});
        }
    }
    xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_.get()), 255);
    // The keysym itself first, then any that gives the same character.
    for (bool byCharacter : {false, true}) {
        for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_.get()); key <= last; ++key) {
            if (!carries(keymap_.get(), key, group_, keysym, byCharacter)) {
                continue;
            }
            for (const std::vector<std::uint8_t>& modifiers : choices) {
                if (gives(key, modifiers, keysym, byCharacter, use)) {
                    KeyPlacement placement{static_cast<std::uint8_t>(key), modifiers};
                    if (use == For::key) {
                        // A level modifier the chord already holds is not pressed again:
                        // letting go of it after the key would end the chord's own.
                        std::erase_if(placement.modifiers,
                                      [&](std::uint8_t modifier) { return held(modifier); });
                    }
                    return placement;
                }
            }
        }
    }
    return std::nullopt;
}

std::optional<std::uint8_t> XkbLayout::keyOf(std::uint32_t keysym) const {
    xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_.get()), 255);
    for (xkb_keycode_t key = xkb_keymap_min_keycode(keymap_.get()); key <= last; ++key) {
        // Keymaps name a few keys no keyboard has, to hang modifiers on; a real key is pressed.
        const char* name = xkb_keymap_key_get_name(keymap_.get(), key);
        if (name != nullptr && (std::string_view(name) == "LVL3" || std::string_view(name) == "MDSW")) {
            continue;
        }
        xkb_layout_index_t groups = xkb_keymap_num_layouts_for_key(keymap_.get(), key);
        for (xkb_layout_index_t group = 0; group < groups; ++group) {
            const xkb_keysym_t* syms = nullptr;
            int count = xkb_keymap_key_get_syms_by_level(keymap_.get(), key, group, 0, &syms);
            if (count == 1 && syms[0] == keysym) {
                return static_cast<std::uint8_t>(key);
            }
        }
    }
    return std::nullopt;
}

}  // namespace platform::input
