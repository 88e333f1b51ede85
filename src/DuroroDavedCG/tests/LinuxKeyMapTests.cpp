/*
 * Checks the tables that turn Mac key codes, characters and modifiers into Linux key codes and X11
 * keysyms, and an X pointer mask back into held buttons and modifiers. The key table and the
 * character table are compared with each other as well as with fixed values, so a change to one
 * that is not made in the other fails here. The command setting decides which Linux key stands for
 * Command, and the mask has to be read with the same setting.
 */
#include "DuroroDavedCG/LinuxKeyMap.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>

#include <set>

#include "Platform/Input/X11Connection.h"
#include "TabletProtocol/MacKeys.h"

namespace duroro_daved_cg {
namespace {

using duroro_daved_core::HeldInput;
using duroro_daved_core::KeyModifiers;
using duroro_daved_core::ModifierKey;
using platform::input::X11Mask;
using tablet_protocol::MacKey;
using tablet_protocol::MacKeys;

TEST(LinuxKeyMap, EveryNamedMacKeyHasItsOwnLinuxKeyAndKeysym) {
    // Sets drop duplicates, so a size equal to the number of Mac keys proves that no two of them
    // share a Linux key or a keysym.
    std::set<std::uint16_t> keys;
    std::set<std::uint32_t> syms;
    for (const MacKey& mac : MacKeys::all()) {
        std::optional<std::uint16_t> key = evdevKey(mac.code);
        std::optional<std::uint32_t> sym = keysym(mac.code);
        ASSERT_TRUE(key && sym) << mac.name;
        keys.insert(*key);
        syms.insert(*sym);
    }
    EXPECT_EQ(keys.size(), MacKeys::all().size());
    EXPECT_EQ(syms.size(), MacKeys::all().size());
    // Code 55 belongs to a modifier, and modifiers have their own lookup, so the plain key tables
    // must not answer for it. 65535 is the largest code the type can hold.
    for (std::uint16_t unnamed : std::initializer_list<std::uint16_t>{10, 54, 55, 56, 63, 108, 127, 65535}) {
        EXPECT_FALSE(evdevKey(unnamed)) << unnamed;
        EXPECT_FALSE(keysym(unnamed)) << unnamed;
    }
}

// The key a Mac key code presses types the character it is named after, on both paths.
TEST(LinuxKeyMap, KeyTableAndCharacterTableAgree) {
    int checked = 0;
    for (const MacKey& mac : MacKeys::all()) {
        // Longer names describe a key and are not the character it types. Space is one of those,
        // so it is checked by its code after the loop.
        if (mac.name.size() != 1) {
            continue;
        }
        // An unshifted letter key types lower case, so the name is lowered and the stroke expects
        // no Shift. The cast to unsigned char is needed because std::tolower is undefined for
        // negative values other than EOF.
        char32_t character = static_cast<char32_t>(std::tolower(static_cast<unsigned char>(mac.name[0])));
        EXPECT_EQ(evdevCharacter(character), (EvdevKeyStroke{*evdevKey(mac.code), false})) << mac.name;
        EXPECT_EQ(characterKeysym(character), keysym(mac.code)) << mac.name;
        ++checked;
    }
    // Letters, digits and punctuation make 47. The count keeps the test from passing because the
    // loop skipped keys.
    EXPECT_EQ(checked, 26 + 10 + 11);
    EXPECT_EQ(evdevCharacter(U' '), (EvdevKeyStroke{*evdevKey(MacKeys::spaceCode), false}));
}

TEST(LinuxKeyMap, CharactersOnTheUsLayoutAndAsKeysyms) {
    struct Case {
        char32_t character;
        std::optional<EvdevKeyStroke> stroke;
        std::optional<std::uint32_t> sym;
    };
    // Up to U+00FF a printable character's keysym equals its code point, and above that it is
    // 0x1000000 plus the code point, so U+20AC gives 0x10020AC. Keysyms reach characters that have
    // no US key, such as é. The surrogate is written as a number because a character literal
    // cannot name one.
    const Case cases[] = {
        {U'Q', EvdevKeyStroke{KEY_Q, true}, 0x51},
        {U'~', EvdevKeyStroke{KEY_GRAVE, true}, 0x7E},
        {U'"', EvdevKeyStroke{KEY_APOSTROPHE, true}, 0x22},
        {U'\n', EvdevKeyStroke{KEY_ENTER, false}, 0xFF0D},
        {U'\r', EvdevKeyStroke{KEY_ENTER, false}, 0xFF0D},
        {U'\t', EvdevKeyStroke{KEY_TAB, false}, 0xFF09},
        {U'\x1B', std::nullopt, std::nullopt},
        {U'\x7F', std::nullopt, std::nullopt},
        {U'\u0085', std::nullopt, std::nullopt},
        {U'\u00A0', std::nullopt, 0xA0},
        {U'é', std::nullopt, 0xE9},
        {U'€', std::nullopt, 0x10020AC},
        {U'\U0001F600', std::nullopt, 0x101F600},
        {0xD800, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evdevCharacter(c.character), c.stroke)
            << std::hex << static_cast<std::uint32_t>(c.character);
        EXPECT_EQ(characterKeysym(c.character), c.sym) << std::hex << static_cast<std::uint32_t>(c.character);
    }
}

TEST(LinuxKeyMap, ModifierKeysFollowTheCommandSetting) {
    struct Case {
        ModifierKey key;
        CommandKey command;
        std::optional<std::uint16_t> evdev;
        std::optional<std::uint32_t> sym;
    };
    // With the control setting Command becomes the right Ctrl key and Control the left one, so the
    // two stay separate keys when held together. The setting changes nothing for Shift.
    const Case cases[] = {
        {ModifierKey::control, CommandKey::control, KEY_LEFTCTRL, 0xFFE3},
        {ModifierKey::option, CommandKey::control, KEY_LEFTALT, 0xFFE9},
        {ModifierKey::shift, CommandKey::super, KEY_LEFTSHIFT, 0xFFE1},
        {ModifierKey::command, CommandKey::control, KEY_RIGHTCTRL, 0xFFE4},
        {ModifierKey::command, CommandKey::super, KEY_LEFTMETA, 0xFFEB},
        {ModifierKey::function, CommandKey::control, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evdevModifierKey(c.key, c.command), c.evdev) << static_cast<int>(c.key);
        EXPECT_EQ(modifierKeysym(c.key, c.command), c.sym) << static_cast<int>(c.key);
    }
    // Round trip: each modifier's own key code has to lead back to that modifier.
    for (ModifierKey key : base::allCases<duroro_daved_core::ModifierKey>) {
        EXPECT_EQ(modifierKeyForCode(duroro_daved_core::keyCode(key)), key);
    }
    EXPECT_FALSE(modifierKeyForCode(54));
    EXPECT_FALSE(modifierKeyForCode(0));
}

TEST(LinuxKeyMap, HeldStateFromTheXMask) {
    struct Case {
        std::uint16_t mask;
        CommandKey command;
        HeldInput expected;
    };
    // The X mask has one bit for both Ctrl keys, so under the control setting it reads as Control
    // and Command together, and under super as Control alone. Mod4 counts as Command only under
    // super. Lock, mod2 and button 2 are ignored.
    const Case cases[] = {
        {0, CommandKey::control, HeldInput{}},
        {X11Mask::button1 | X11Mask::shift, CommandKey::control, HeldInput{true, false, KeyModifiers::shift}},
        {X11Mask::button3 | X11Mask::control, CommandKey::control,
         HeldInput{false, true, KeyModifiers::of({KeyModifiers::control, KeyModifiers::command})}},
        {X11Mask::control, CommandKey::super, HeldInput{false, false, KeyModifiers::control}},
        {X11Mask::mod4 | X11Mask::mod1, CommandKey::super,
         HeldInput{false, false, KeyModifiers::of({KeyModifiers::command, KeyModifiers::option})}},
        {X11Mask::mod4 | X11Mask::lock | X11Mask::mod2 | X11Mask::button2, CommandKey::control, HeldInput{}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(heldInputFromX11Mask(c.mask, c.command), c.expected) << c.mask;
    }
}

}  // namespace
}  // namespace duroro_daved_cg
