/*
 * Translates Mac key codes, characters and modifiers into evdev keys and X keysyms, and turns an X
 * key-and-button mask back into modifiers and held buttons. Ordinary keys and symbols come from
 * two constant tables that are scanned from the top, while modifiers go through switches that also
 * take the CommandKey setting. A lookup that finds no match returns an empty optional, which
 * callers must check. There is no mutable state, so the functions can be called in any order.
 */
#include "DuroroDavedCG/LinuxKeyMap.h"

#include <linux/input-event-codes.h>

#include <array>

#include "Platform/Input/X11Connection.h"

namespace duroro_daved_cg {

using duroro_daved_core::HeldInput;
using duroro_daved_core::KeyModifiers;
using duroro_daved_core::ModifierKey;
using platform::input::X11Mask;

namespace {

// Code 0 is a real key here (A), so a missing key has to be signalled by a null row or an empty
// optional and not by zero. For printable keys the keysym is simply the character's code.
struct KeyRow {
    std::uint16_t macCode;
    std::uint16_t evdev;
    std::uint32_t keysym;
};

// The Mac US-layout virtual key codes with their evdev key and unshifted X keysym.
constexpr std::array<KeyRow, 73> keyRows{{
    {0, KEY_A, 'a'},
    {11, KEY_B, 'b'},
    {8, KEY_C, 'c'},
    {2, KEY_D, 'd'},
    {14, KEY_E, 'e'},
    {3, KEY_F, 'f'},
    {5, KEY_G, 'g'},
    {4, KEY_H, 'h'},
    {34, KEY_I, 'i'},
    {38, KEY_J, 'j'},
    {40, KEY_K, 'k'},
    {37, KEY_L, 'l'},
    {46, KEY_M, 'm'},
    {45, KEY_N, 'n'},
    {31, KEY_O, 'o'},
    {35, KEY_P, 'p'},
    {12, KEY_Q, 'q'},
    {15, KEY_R, 'r'},
    {1, KEY_S, 's'},
    {17, KEY_T, 't'},
    {32, KEY_U, 'u'},
    {9, KEY_V, 'v'},
    {13, KEY_W, 'w'},
    {7, KEY_X, 'x'},
    {16, KEY_Y, 'y'},
    {6, KEY_Z, 'z'},
    {29, KEY_0, '0'},
    {18, KEY_1, '1'},
    {19, KEY_2, '2'},
    {20, KEY_3, '3'},
    {21, KEY_4, '4'},
    {23, KEY_5, '5'},
    {22, KEY_6, '6'},
    {26, KEY_7, '7'},
    {28, KEY_8, '8'},
    {25, KEY_9, '9'},
    {49, KEY_SPACE, ' '},
    {36, KEY_ENTER, 0xFF0D},
    {48, KEY_TAB, 0xFF09},
    {53, KEY_ESC, 0xFF1B},
    {51, KEY_BACKSPACE, 0xFF08},
    {117, KEY_DELETE, 0xFFFF},
    {123, KEY_LEFT, 0xFF51},
    {124, KEY_RIGHT, 0xFF53},
    {126, KEY_UP, 0xFF52},
    {125, KEY_DOWN, 0xFF54},
    {115, KEY_HOME, 0xFF50},
    {119, KEY_END, 0xFF57},
    {116, KEY_PAGEUP, 0xFF55},
    {121, KEY_PAGEDOWN, 0xFF56},
    {27, KEY_MINUS, '-'},
    {24, KEY_EQUAL, '='},
    {33, KEY_LEFTBRACE, '['},
    {30, KEY_RIGHTBRACE, ']'},
    {42, KEY_BACKSLASH, '\\'},
    {41, KEY_SEMICOLON, ';'},
    {39, KEY_APOSTROPHE, '\''},
    {43, KEY_COMMA, ','},
    {47, KEY_DOT, '.'},
    {44, KEY_SLASH, '/'},
    {50, KEY_GRAVE, '`'},
    {122, KEY_F1, 0xFFBE},
    {120, KEY_F2, 0xFFBF},
    {99, KEY_F3, 0xFFC0},
    {118, KEY_F4, 0xFFC1},
    {96, KEY_F5, 0xFFC2},
    {97, KEY_F6, 0xFFC3},
    {98, KEY_F7, 0xFFC4},
    {100, KEY_F8, 0xFFC5},
    {101, KEY_F9, 0xFFC6},
    {109, KEY_F10, 0xFFC7},
    {103, KEY_F11, 0xFFC8},
    {111, KEY_F12, 0xFFC9},
}};

// The returned pointer refers to the constant table and stays valid for the whole run. Modifier
// codes such as 55 have no row and give null.
const KeyRow* findRow(std::uint16_t macCode) {
    for (const KeyRow& row : keyRows) {
        if (row.macCode == macCode) {
            return &row;
        }
    }
    return nullptr;
}

// Two characters on the same key take two rows that differ in shift: '1' is KEY_1 without it and
// '!' is KEY_1 with it.
struct CharacterRow {
    char character;
    std::uint16_t key;
    bool shift;
};

// Printable ASCII on the US layout besides letters, and the keys of line breaks and tab.
constexpr std::array<CharacterRow, 46> symbolRows{{
    {' ', KEY_SPACE, false},     {'!', KEY_1, true},           {'@', KEY_2, true},
    {'#', KEY_3, true},          {'$', KEY_4, true},           {'%', KEY_5, true},
    {'^', KEY_6, true},          {'&', KEY_7, true},           {'*', KEY_8, true},
    {'(', KEY_9, true},          {')', KEY_0, true},           {'-', KEY_MINUS, false},
    {'_', KEY_MINUS, true},      {'=', KEY_EQUAL, false},      {'+', KEY_EQUAL, true},
    {'[', KEY_LEFTBRACE, false}, {'{', KEY_LEFTBRACE, true},   {']', KEY_RIGHTBRACE, false},
    {'}', KEY_RIGHTBRACE, true}, {'\\', KEY_BACKSLASH, false}, {'|', KEY_BACKSLASH, true},
    {';', KEY_SEMICOLON, false}, {':', KEY_SEMICOLON, true},   {'\'', KEY_APOSTROPHE, false},
    {'"', KEY_APOSTROPHE, true}, {',', KEY_COMMA, false},      {'<', KEY_COMMA, true},
    {'.', KEY_DOT, false},       {'>', KEY_DOT, true},         {'/', KEY_SLASH, false},
    {'?', KEY_SLASH, true},      {'`', KEY_GRAVE, false},      {'~', KEY_GRAVE, true},
    {'\n', KEY_ENTER, false},    {'\r', KEY_ENTER, false},     {'\t', KEY_TAB, false},
    {'0', KEY_0, false},         {'1', KEY_1, false},          {'2', KEY_2, false},
    {'3', KEY_3, false},         {'4', KEY_4, false},          {'5', KEY_5, false},
    {'6', KEY_6, false},         {'7', KEY_7, false},          {'8', KEY_8, false},
    {'9', KEY_9, false},
}};

}  // namespace

// Code 6, for example, finds the row of Z and gives KEY_Z.
std::optional<std::uint16_t> evdevKey(std::uint16_t macCode) {
    const KeyRow* row = findRow(macCode);
    return row != nullptr ? std::optional(row->evdev) : std::nullopt;
}

std::optional<std::uint32_t> keysym(std::uint16_t macCode) {
    const KeyRow* row = findRow(macCode);
    return row != nullptr ? std::optional(row->keysym) : std::nullopt;
}

// Searches the table by its third column. Because the rows hold unshifted keysyms, 'a' gives KEY_A
// while 'A' gives none.
std::optional<std::uint16_t> evdevKeyForKeysym(std::uint32_t sym) {
    for (const KeyRow& row : keyRows) {
        if (row.keysym == sym) {
            return row.evdev;
        }
    }
    return std::nullopt;
}

// Must name the same physical keys as modifierKeysym below, so a change to one switch needs the
// matching change in the other.
std::optional<std::uint16_t> evdevModifierKey(ModifierKey key, CommandKey command) {
    switch (key) {
        case ModifierKey::control:
            return KEY_LEFTCTRL;
        case ModifierKey::option:
            return KEY_LEFTALT;
        case ModifierKey::shift:
            return KEY_LEFTSHIFT;
        case ModifierKey::command:
            return command == CommandKey::control ? KEY_RIGHTCTRL : KEY_LEFTMETA;
        case ModifierKey::function:
            return std::nullopt;
    }
    // Reached only by a value that is none of the enumerators; the switch has no default.
    return std::nullopt;
}

std::optional<std::uint32_t> modifierKeysym(ModifierKey key, CommandKey command) {
    switch (key) {
        case ModifierKey::control:
            return 0xFFE3;  // Control_L
        case ModifierKey::option:
            return 0xFFE9;  // Alt_L
        case ModifierKey::shift:
            return 0xFFE1;  // Shift_L
        case ModifierKey::command:
            return command == CommandKey::control ? 0xFFE4 : 0xFFEB;  // Control_R, Super_L
        case ModifierKey::function:
            return std::nullopt;
    }
    return std::nullopt;
}

// Inverts keyCode by trying each modifier in turn, so the codes are not written down a second time
// here. An ordinary key's code matches none and gives an empty result.
std::optional<ModifierKey> modifierKeyForCode(std::uint16_t macCode) {
    for (ModifierKey key : base::allCases<duroro_daved_core::ModifierKey>) {
        if (duroro_daved_core::keyCode(key) == macCode) {
            return key;
        }
    }
    return std::nullopt;
}

// Letters are computed from their position in the alphabet, capitals reuse the lowercase answer,
// and everything else is searched for in symbolRows.
std::optional<EvdevKeyStroke> evdevCharacter(char32_t character) {
    if (character >= U'a' && character <= U'z') {
        // The letter keys by their Mac code, looked up through the key table.
        static constexpr std::array<std::uint16_t, 26> letterCodes{
            0, 11, 8, 2, 14, 3, 5, 4, 34, 38, 40, 37, 46, 45, 31, 35, 12, 15, 1, 17, 32, 9, 13, 7, 16, 6};
        // The dereference relies on each of the 26 codes having a row in keyRows, so a letter row
        // must not be removed from there. For 'c' the index is 2, the code is 8 and the row gives
        // KEY_C.
        return EvdevKeyStroke{*evdevKey(letterCodes[character - U'a']), false};
    }
    if (character >= U'A' && character <= U'Z') {
        // Recurses once at most, since the argument is now lowercase: 'C' is 67 - 65 + 97 = 99,
        // which is 'c'. That branch always returns a value, so lower can be dereferenced.
        std::optional<EvdevKeyStroke> lower = evdevCharacter(character - U'A' + U'a');
        return EvdevKeyStroke{lower->key, true};
    }
    for (const CharacterRow& row : symbolRows) {
        // The table holds ASCII only, so widening the char keeps its value even where char is
        // signed.
        if (static_cast<char32_t>(row.character) == character) {
            return EvdevKeyStroke{row.key, row.shift};
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> characterKeysym(char32_t character) {
    // Line breaks and tab have to be handled before the control range below, which would otherwise
    // reject them.
    if (character == U'\n' || character == U'\r') {
        return 0xFF0D;
    }
    if (character == U'\t') {
        return 0xFF09;
    }
    // Excludes the control codes on both sides of printable ASCII, including delete at 0x7F; 0xA0
    // is the first value accepted again.
    if (character < 0x20 || (character >= 0x7F && character < 0xA0)) {
        return std::nullopt;
    }
    // Surrogate halves are not characters by themselves, so they have no keysym.
    if (character >= 0xD800 && character <= 0xDFFF) {
        return std::nullopt;
    }
    if (character < 0x100) {
        return static_cast<std::uint32_t>(character);
    }
    if (character > 0x10FFFF) {
        return std::nullopt;
    }
    // The largest scalar, 0x10FFFF, fits in the low 24 bits, so the marker in the top byte never
    // overlaps it. The euro sign 0x20AC becomes 0x010020AC.
    return 0x01000000U | static_cast<std::uint32_t>(character);
}

// Tests each bit separately, so several modifiers can be reported together. Function is never
// reported.
KeyModifiers modifiersFromX11Mask(std::uint16_t mask, CommandKey command) {
    KeyModifiers result;
    if ((mask & X11Mask::shift) != 0) {
        result.insert(KeyModifiers::shift);
    }
    if ((mask & X11Mask::control) != 0) {
        // The mask has one Control bit for both Ctrl keys, so the right-hand one standing in for
        // Command cannot be told from the left. Both modifiers are therefore inserted.
        result.insert(KeyModifiers::control);
        if (command == CommandKey::control) {
            result.insert(KeyModifiers::command);
        }
    }
    if ((mask & X11Mask::mod1) != 0) {
        result.insert(KeyModifiers::option);
    }
    // With Command on Ctrl, Mod4 is ignored, so holding Super adds nothing to the result.
    if (command == CommandKey::super && (mask & X11Mask::mod4) != 0) {
        result.insert(KeyModifiers::command);
    }
    return result;
}

HeldInput heldInputFromX11Mask(std::uint16_t mask, CommandKey command) {
    // The first two values are positional, primary before secondary. Other button bits are
    // dropped.
    return HeldInput{(mask & X11Mask::button1) != 0, (mask & X11Mask::button3) != 0,
                     modifiersFromX11Mask(mask, command)};
}

}  // namespace duroro_daved_cg
