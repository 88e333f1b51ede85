/*
 * Checks which key command, if any, an express key action produces when the key is pressed and
 * when it is released. One table pairs each action with both expected commands, and a single loop
 * asks for the two in turn. A produced press command is also encoded and decoded again, so a range
 * accepted here but refused by the decoder fails the test.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/ExpressKeyCommand.h"

namespace duroro_daved_core {
namespace {

using tablet_protocol::BoundedText;
using tablet_protocol::ExpressKeyAction;
using tablet_protocol::KeyModifiers;

constexpr KeyModifiers command = KeyModifiers::command;
constexpr KeyModifiers shift = KeyModifiers::shift;

// Dereferences the result without a check, so the text passed in must satisfy the rule.
BoundedText textUnder(const char* text, const tablet_protocol::TextRule& rule) {
    return *BoundedText::make(text, rule);
}

TEST(ExpressKeyCommandTests, CommandsAtPressAndRelease) {
    struct Case {
        std::string name;
        ExpressKeyAction action;
        // Empty means the action sends no command at that moment.
        std::optional<SpikeCommand> atPress;
        std::optional<SpikeCommand> atRelease;
    };
    // Key codes pass up to 127, except the modifier keys' own codes: 54 and 63 are refused while
    // 64 passes. Modifier value 31 passes, but 32 and 33 are refused, so one unknown bit is enough
    // to drop the whole command, even next to a known one. Holding an empty set gives nothing.
    // Only the held modifiers have a release command, which repeats the same set with false.
    const std::vector<Case> cases{
        {"keystroke", ExpressKeyAction::keystroke(6, command), SpikeCommand::keystroke(6, command),
         std::nullopt},
        {"highest key code", ExpressKeyAction::keystroke(127, KeyModifiers{31}),
         SpikeCommand::keystroke(127, KeyModifiers{31}), std::nullopt},
        {"key code 128", ExpressKeyAction::keystroke(128, {}), std::nullopt, std::nullopt},
        {"first modifier key code", ExpressKeyAction::keystroke(54, {}), std::nullopt, std::nullopt},
        {"last modifier key code", ExpressKeyAction::keystroke(63, command), std::nullopt, std::nullopt},
        {"key code after the modifiers", ExpressKeyAction::keystroke(64, {}), SpikeCommand::keystroke(64, {}),
         std::nullopt},
        {"unknown modifier bit", ExpressKeyAction::keystroke(6, KeyModifiers{32}), std::nullopt,
         std::nullopt},
        {"held modifiers", ExpressKeyAction::holdModifiers(shift | command),
         SpikeCommand::holdModifiers(shift | command, true),
         SpikeCommand::holdModifiers(shift | command, false)},
        {"no modifiers to hold", ExpressKeyAction::holdModifiers({}), std::nullopt, std::nullopt},
        {"unknown modifier to hold", ExpressKeyAction::holdModifiers(KeyModifiers{33}), std::nullopt,
         std::nullopt},
        {"shortcut", ExpressKeyAction::runShortcut(textUnder("Clean", ExpressKeyAction::shortcutNameRule())),
         SpikeCommand::runShortcut("Clean"), std::nullopt},
        {"open application",
         ExpressKeyAction::openApplication(
             textUnder("com.example.App", ExpressKeyAction::bundleIdentifierRule())),
         std::nullopt, std::nullopt},
        {"type text", ExpressKeyAction::typeText(textUnder("hello", ExpressKeyAction::textRule())),
         std::nullopt, std::nullopt},
        {"unassigned", ExpressKeyAction::unassigned(), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ExpressKeyCommand::make(c.action, true), c.atPress);
        EXPECT_EQ(ExpressKeyCommand::make(c.action, false), c.atRelease);
        // What is sent must survive the Mac's decoder.
        if (c.atPress) {
            EXPECT_EQ(SpikeCommand::decode(c.atPress->encode()), c.atPress);
        }
    }
}

}  // namespace
}  // namespace duroro_daved_core
