#include "TabletProtocol/ChordText.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>
#include <vector>

namespace tablet_protocol {
namespace chord_text_tests {
namespace {

const KeyModifiers cmd = KeyModifiers::command;
const KeyModifiers shift = KeyModifiers::shift;
const KeyModifiers opt = KeyModifiers::option;
const KeyModifiers ctrl = KeyModifiers::control;

// Chords shown to the user are written as this desktop writes them: Command and Control
// both press Ctrl, Option is Alt, and a PC keyboard's names for the keys.
TEST(ChordText, WritesChordsTheLinuxWay) {
    const std::vector<std::tuple<std::uint16_t, KeyModifiers, std::string>> cases = {
        {6, cmd, "Ctrl+Z"},
        {6, shift | cmd, "Ctrl+Shift+Z"},
        {40, ctrl | cmd, "Ctrl+K"},
        {46, ctrl | opt | cmd, "Ctrl+Alt+M"},
        {122, KeyModifiers::function | opt, "Alt+Fn+F1"},
        {51, cmd, "Ctrl+Backspace"},
        {117, KeyModifiers{}, "Delete"},
        {36, shift, "Shift+Enter"},
        {49, ctrl, "Ctrl+Space"},
        {0, KeyModifiers{}, "A"},
        {0x7F, ctrl, "Ctrl+Key 0x7F"},
        {43, KeyModifiers{0xFF}, "Ctrl+Alt+Shift+Fn+,"},
    };
    for (const auto& [code, modifiers, text] : cases) {
        EXPECT_EQ(linuxChordName(code, modifiers), text) << text;
    }
}

TEST(ChordText, ModifiersAloneJoinedTheSameWay) {
    const std::vector<std::pair<KeyModifiers, std::string>> cases = {
        {KeyModifiers{}, ""},        {cmd, "Ctrl"}, {ctrl, "Ctrl"},
        {shift | cmd, "Ctrl+Shift"}, {opt, "Alt"},  {KeyModifiers{0xE0}, ""},
    };
    for (const auto& [modifiers, text] : cases) {
        EXPECT_EQ(linuxModifierNames(modifiers), text) << text;
    }
}

}  // namespace
}  // namespace chord_text_tests
}  // namespace tablet_protocol
