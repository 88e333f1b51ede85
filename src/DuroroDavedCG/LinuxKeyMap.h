#pragma once

#include <cstdint>
#include <optional>

#include "Base/EnumCases.h"
#include "DuroroDavedCore/OutputValues.h"

namespace duroro_daved_cg {

// Which Linux key stands in for the Mac's Command key. Ctrl by default, so the usual
// shortcuts (Cmd-Z, Cmd-C) do what they do on the Mac.
enum class CommandKey : std::uint8_t { control, super };
}  // namespace duroro_daved_cg

template <>
struct base::EnumCases<duroro_daved_cg::CommandKey> {
    static constexpr std::array all{duroro_daved_cg::CommandKey::control, duroro_daved_cg::CommandKey::super};
};

namespace duroro_daved_cg {

struct LinuxOutputSettings {
    CommandKey command = CommandKey::control;
    bool operator==(const LinuxOutputSettings&) const = default;
};

// A key of the US layout and whether Shift must be held to type a character with it.
struct EvdevKeyStroke {
    std::uint16_t key;
    bool shift;
    bool operator==(const EvdevKeyStroke&) const = default;
};

// Mac virtual key codes (the US-layout keys of MacKeys) to Linux keys. Modifier keys go
// through evdevModifierKey/modifierKeysym instead.
std::optional<std::uint16_t> evdevKey(std::uint16_t macCode);
std::optional<std::uint32_t> keysym(std::uint16_t macCode);
// The evdev key of the Mac key table's row with this unshifted keysym (the US layout).
std::optional<std::uint16_t> evdevKeyForKeysym(std::uint32_t keysym);

// Command becomes the right-hand Ctrl (or left Super), so it never shares a key with
// Control. Function has no Linux key: none.
std::optional<std::uint16_t> evdevModifierKey(duroro_daved_core::ModifierKey key, CommandKey command);
std::optional<std::uint32_t> modifierKeysym(duroro_daved_core::ModifierKey key, CommandKey command);
// The modifier whose Mac key code this is (control 59, option 58, shift 56, command 55, function 63).
std::optional<duroro_daved_core::ModifierKey> modifierKeyForCode(std::uint16_t macCode);

// A character on the US layout: printable ASCII, line feed and carriage return (Enter)
// and tab. None for anything else.
std::optional<EvdevKeyStroke> evdevCharacter(char32_t character);
// The X keysym that types a character: Latin-1 directly, other scalars as Unicode
// keysyms, line feed and carriage return as Return, tab as Tab. None for control characters.
std::optional<std::uint32_t> characterKeysym(char32_t character);

// The modifiers an X key-and-button mask shows: Shift, Control (which is Command too when
// Command maps to Ctrl), Mod1 as Option, Mod4 as Command when Command maps to Super.
duroro_daved_core::KeyModifiers modifiersFromX11Mask(std::uint16_t mask, CommandKey command);
// Button 1 primary, button 3 secondary, and the modifiers.
duroro_daved_core::HeldInput heldInputFromX11Mask(std::uint16_t mask, CommandKey command);

}  // namespace duroro_daved_cg
