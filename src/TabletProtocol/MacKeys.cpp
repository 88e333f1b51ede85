/*
 * Turns Mac key codes and modifier sets into display text and decides which chords are refused.
 * One literal table feeds both the ordered list and the lookup map, and chord names are built from
 * that map plus the modifier symbols. The refusal check works from code constants alone and does
 * not consult the table.
 */
#include "TabletProtocol/MacKeys.h"

#include <cstdio>

namespace tablet_protocol {
namespace {

// These repeat codes from the table below, so a change to one of them must be made in both places.
constexpr std::uint16_t kEscCode = 53;
constexpr std::uint16_t kTabCode = 48;
constexpr std::uint16_t kQCode = 12;

// Code 0 is a real key, A, so zero cannot be used to mean "no key".
std::vector<MacKey> makeTable() {
    return {
        // Letters.
        {0, "A"},
        {11, "B"},
        {8, "C"},
        {2, "D"},
        {14, "E"},
        {3, "F"},
        {5, "G"},
        {4, "H"},
        {34, "I"},
        {38, "J"},
        {40, "K"},
        {37, "L"},
        {46, "M"},
        {45, "N"},
        {31, "O"},
        {35, "P"},
        {12, "Q"},
        {15, "R"},
        {1, "S"},
        {17, "T"},
        {32, "U"},
        {9, "V"},
        {13, "W"},
        {7, "X"},
        {16, "Y"},
        {6, "Z"},
        // Digits.
        {29, "0"},
        {18, "1"},
        {19, "2"},
        {20, "3"},
        {21, "4"},
        {23, "5"},
        {22, "6"},
        {26, "7"},
        {28, "8"},
        {25, "9"},
        // Named keys.
        {49, "Space"},
        {36, "Return"},
        {48, "Tab"},
        {53, "Esc"},
        {51, "Delete"},
        {117, "Forward Delete"},
        {123, "←"},
        {124, "→"},
        {126, "↑"},
        {125, "↓"},
        {115, "Home"},
        {119, "End"},
        {116, "Page Up"},
        {121, "Page Down"},
        // Punctuation.
        {27, "-"},
        {24, "="},
        {33, "["},
        {30, "]"},
        {42, "\\"},
        {41, ";"},
        {39, "'"},
        {43, ","},
        {47, "."},
        {44, "/"},
        {50, "`"},
        // Function keys.
        {122, "F1"},
        {120, "F2"},
        {99, "F3"},
        {118, "F4"},
        {96, "F5"},
        {97, "F6"},
        {98, "F7"},
        {100, "F8"},
        {101, "F9"},
        {109, "F10"},
        {103, "F11"},
        {111, "F12"},
    };
}

}  // namespace

// The tables are never destroyed: a receiver's queue may read them while the
// process ends.
const std::vector<MacKey>& MacKeys::all() {
    // A function-local static is built once, on the first call, even if several threads arrive
    // together.
    static const std::vector<MacKey>* const table = new std::vector<MacKey>(makeTable());
    return *table;
}

// The map is built from all() inside its own initialiser, so callers need not call all() first.
const std::unordered_map<std::uint16_t, std::string>& MacKeys::names() {
    static const auto* const map = [] {
        auto* byCode = new std::unordered_map<std::uint16_t, std::string>;
        for (const MacKey& key : all()) {
            // emplace keeps the first entry, so if two rows shared a code, the later name would
            // appear in all() but not here.
            byCode->emplace(key.code, key.name);
        }
        return byCode;
    }();
    return *map;
}

std::optional<std::string> MacKeys::name(std::uint16_t code) {
    const auto& table = names();
    const auto found = table.find(code);
    if (found == table.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::string MacKeys::modifierSymbols(KeyModifiers modifiers) {
    std::string symbols;
    if (modifiers.contains(KeyModifiers::control)) {
        symbols += "⌃";
    }
    if (modifiers.contains(KeyModifiers::option)) {
        symbols += "⌥";
    }
    if (modifiers.contains(KeyModifiers::shift)) {
        symbols += "⇧";
    }
    if (modifiers.contains(KeyModifiers::command)) {
        symbols += "⌘";
    }
    // Bits that name no modifier add no text: a raw value of 32 gives an empty string.
    if (modifiers.contains(KeyModifiers::function)) {
        symbols += "fn";
    }
    return symbols;
}

std::string MacKeys::chordName(std::uint16_t code, KeyModifiers modifiers) {
    std::string chord = modifierSymbols(modifiers);
    if (const auto keyName = name(code)) {
        return chord + *keyName;
    }
    // A 16-bit code needs at most four digits and the terminator, so eight bytes suffice. There is
    // no zero padding: code 10 ends as "Key 0xA".
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
    return chord + "Key 0x" + hex;
}

bool MacKeys::isRefusedChord(std::uint16_t code, KeyModifiers modifiers) {
    switch (code) {
        case kEscCode:
            // The union asks for both bits at once: command is 1 and option 4, so the set must
            // cover 5. A raw value of 1 fails, while 7, with shift added, passes.
            return modifiers.contains(KeyModifiers::command | KeyModifiers::option);
        case spaceCode:
            // Two separate tests, because either modifier alone is enough here.
            return modifiers.contains(KeyModifiers::command) || modifiers.contains(KeyModifiers::control);
        case kTabCode:
        case kQCode:
            return modifiers.contains(KeyModifiers::command);
        default:
            return false;
    }
}

}  // namespace tablet_protocol
