/*
 * Pins down the modifier bit set, the table of key codes and names, the text shown for a chord and
 * the chords that are refused. The modifier constants below are combined into the masks that the
 * chord tests pass in next to a key code. The key table is compared row by row, so a changed code,
 * name or position fails the test.
 */
#include "TabletProtocol/MacKeys.h"

#include <gtest/gtest.h>

#include <set>

namespace tablet_protocol {
namespace mac_keys_tests {
namespace {

const KeyModifiers cmd = KeyModifiers::command;
const KeyModifiers shift = KeyModifiers::shift;
const KeyModifiers opt = KeyModifiers::option;
const KeyModifiers ctrl = KeyModifiers::control;
const KeyModifiers fn = KeyModifiers::function;

TEST(KeyModifiersTest, IsAPlainBitSetThatKeepsUnknownBits) {
    EXPECT_EQ(KeyModifiers::all, KeyModifiers::of({cmd, shift, opt, ctrl, fn}));
    // The five named modifiers fill the low five bits, 1 + 2 + 4 + 8 + 16 = 31. The bits above
    // them have no name but must survive, so 0xFF without 31 leaves 0xE0.
    EXPECT_EQ(KeyModifiers::all.rawValue, 31);
    const KeyModifiers everything{0xFF};
    EXPECT_EQ(everything.rawValue, 0xFF);
    EXPECT_EQ((everything & KeyModifiers::all), KeyModifiers::all);
    EXPECT_EQ((cmd | shift).rawValue, 3);
    // Shift is on both sides and cancels out, leaving command and option.
    EXPECT_EQ(((cmd | shift) ^ (shift | opt)), (cmd | opt));
    EXPECT_EQ(everything.subtracting(KeyModifiers::all).rawValue, 0xE0);
    EXPECT_TRUE((cmd | shift).contains(cmd));
    // contains() needs all the bits asked for; an overlap is not enough.
    EXPECT_FALSE(cmd.contains(cmd | shift));

    KeyModifiers set;
    EXPECT_TRUE(set.isEmpty());
    // insert() tells whether the set changed. remove() gives back the part that was really
    // present: removing command and shift from a set with only command yields command, and nullopt
    // means nothing was there to remove.
    EXPECT_TRUE(set.insert(cmd));
    EXPECT_FALSE(set.insert(cmd));
    EXPECT_EQ(set.remove(shift), std::nullopt);
    EXPECT_EQ(set.remove(cmd | shift), cmd);
    EXPECT_TRUE(set.isEmpty());
}

TEST(MacKeysTest, TableHoldsSeventyThreeDistinctKeys) {
    const auto& keys = MacKeys::all();
    ASSERT_EQ(keys.size(), 73u);
    // A code used twice would leave fewer than 73 entries in this set, even though the table size
    // is right.
    std::set<std::uint16_t> codes;
    for (const auto& key : keys) {
        codes.insert(key.code);
        EXPECT_EQ(MacKeys::name(key.code), key.name);
    }
    EXPECT_EQ(codes.size(), 73u);
    EXPECT_EQ(MacKeys::names().size(), 73u);
    // Every row, in order: letters, digits, named keys, punctuation, function keys.
    const std::vector<MacKey> expected{
        {0, "A"},         {11, "B"},          {8, "C"},
        {2, "D"},         {14, "E"},          {3, "F"},
        {5, "G"},         {4, "H"},           {34, "I"},
        {38, "J"},        {40, "K"},          {37, "L"},
        {46, "M"},        {45, "N"},          {31, "O"},
        {35, "P"},        {12, "Q"},          {15, "R"},
        {1, "S"},         {17, "T"},          {32, "U"},
        {9, "V"},         {13, "W"},          {7, "X"},
        {16, "Y"},        {6, "Z"},           {29, "0"},
        {18, "1"},        {19, "2"},          {20, "3"},
        {21, "4"},        {23, "5"},          {22, "6"},
        {26, "7"},        {28, "8"},          {25, "9"},
        {49, "Space"},    {36, "Return"},     {48, "Tab"},
        {53, "Esc"},      {51, "Delete"},     {117, "Forward Delete"},
        {123, "←"},       {124, "→"},         {126, "↑"},
        {125, "↓"},       {115, "Home"},      {119, "End"},
        {116, "Page Up"}, {121, "Page Down"}, {27, "-"},
        {24, "="},        {33, "["},          {30, "]"},
        {42, "\\"},       {41, ";"},          {39, "'"},
        {43, ","},        {47, "."},          {44, "/"},
        {50, "`"},        {122, "F1"},        {120, "F2"},
        {99, "F3"},       {118, "F4"},        {96, "F5"},
        {97, "F6"},       {98, "F7"},         {100, "F8"},
        {101, "F9"},      {109, "F10"},       {103, "F11"},
        {111, "F12"},
    };
    ASSERT_EQ(expected.size(), 73u);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.front(), (MacKey{0, "A"}));
    // The 26 letters take indexes 0 to 25, so the digits start at 26.
    EXPECT_EQ(keys[26], (MacKey{29, "0"}));
    EXPECT_EQ(keys.back(), (MacKey{111, "F12"}));
    EXPECT_EQ(MacKeys::name(MacKeys::spaceCode), "Space");
    EXPECT_EQ(MacKeys::name(53), "Esc");
    EXPECT_EQ(MacKeys::name(117), "Forward Delete");
    EXPECT_EQ(MacKeys::name(42), "\\");
    EXPECT_EQ(MacKeys::name(10), std::nullopt);
}

TEST(MacKeysTest, ChordNamesPutSymbolsInFixedOrder) {
    // The symbols come out as ⌃⌥⇧⌘fn whatever order the flags are combined in. Bits without a name
    // add nothing, so 0xFF reads like all five modifiers and 0xE0 gives no symbol. A code missing
    // from the table falls back to its hex value, as with 127 and "Key 0x7F".
    const std::vector<std::tuple<std::uint16_t, KeyModifiers, std::string>> cases = {
        {40, cmd | shift, "⇧⌘K"},
        {6, shift | cmd, "⇧⌘Z"},
        {127, ctrl, "⌃Key 0x7F"},
        {49, fn | cmd, "⌘fnSpace"},
        {0, KeyModifiers{}, "A"},
        {255, KeyModifiers{}, "Key 0xFF"},
        {122, KeyModifiers::all, "⌃⌥⇧⌘fnF1"},
        {122, KeyModifiers{0xFF}, "⌃⌥⇧⌘fnF1"},
        {0xABCD, KeyModifiers{0xE0}, "Key 0xABCD"},
    };
    for (const auto& [code, modifiers, text] : cases) {
        EXPECT_EQ(MacKeys::chordName(code, modifiers), text);
    }
    EXPECT_EQ(MacKeys::modifierSymbols(KeyModifiers{}), "");
}

TEST(MacKeysTest, RefusesOnlyTheReservedChords) {
    // Extra modifiers do not lift a refusal: Esc (53) with command and option stays refused when
    // shift is added. Esc with command alone, Tab (48) with option and Q (12) with control stay
    // allowed, so neither the key nor one modifier decides by itself.
    const std::vector<std::tuple<std::uint16_t, KeyModifiers, bool>> cases = {
        {53, cmd, false},       {53, cmd | opt, true}, {53, cmd | opt | shift, true},
        {49, shift, false},     {49, cmd, true},       {49, ctrl, true},
        {12, ctrl | cmd, true}, {12, ctrl, false},     {48, opt, false},
        {48, cmd, true},        {13, cmd, false},      {53, KeyModifiers::all, true},
    };
    for (const auto& [code, modifiers, refused] : cases) {
        EXPECT_EQ(MacKeys::isRefusedChord(code, modifiers), refused)
            << code << " " << int{modifiers.rawValue};
    }
}

}  // namespace
}  // namespace mac_keys_tests
}  // namespace tablet_protocol
