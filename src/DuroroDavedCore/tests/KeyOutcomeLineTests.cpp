#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/KeyOutcomeLine.h"
#include "DuroroDavedCore/SpikeCommand.h"

namespace duroro_daved_core {
namespace {

using Result = KeyOutcomeLine::Result;
using Outcome = SyntheticOutput::Outcome;
using Bytes = std::vector<std::uint8_t>;

constexpr KeyModifiers command = KeyModifiers::command;
constexpr KeyModifiers shift = KeyModifiers::shift;

SpikePenOutput::Release handover(std::size_t keysPosted) {
    SpikePenOutput::Release release;
    for (std::size_t i = 0; i < keysPosted; ++i) {
        release.keys.posted.push_back(SyntheticInput::key(static_cast<std::uint16_t>(i), false, 0));
    }
    return release;
}

TEST(KeyOutcomeLineTests, LinesForKeyCommands) {
    const Bytes chord = SpikeCommand::keystroke(6, command).encode();
    const Bytes rightClick = SpikeCommand::secondaryClick().encode();
    const Outcome failedDown =
        Outcome::failed(SyntheticInput::modifier(ModifierKey::command, true, 0x100008), {});
    struct Case {
        std::string name;
        Bytes payload;
        Result result;
        std::optional<std::string> line;
    };
    const std::vector<Case> cases{
        {"chord", chord, Result::key(Outcome::posted(4), std::nullopt), "key: ⌘Z posted (4 events)"},
        {"chord that posted nothing", chord, Result::key(Outcome::posted(0), std::nullopt),
         "key: ⌘Z posted (0 events)"},
        {"chord after a handover", SpikeCommand::keystroke(6, shift | command).encode(),
         Result::key(Outcome::posted(4), handover(2)),
         "key: ⇧⌘Z posted (4 events after lifting 2 of another iPad's)"},
        {"chord failed", chord, Result::key(failedDown, handover(1)),
         "key: ⌘Z failed posting modifierDown; everything held was released"},
        {"refused", rightClick, Result::ignored("secondaryClickWhileTouching"),
         "key: right-click refused: secondaryClickWhileTouching"},
        {"right-click failed", rightClick,
         Result::key(Outcome::failed(SyntheticInput::secondaryButton(false, {}), {}), std::nullopt),
         "key: right-click failed posting rightMouseUp; everything held was released"},
        {"held key", SpikeCommand::holdKey(49, true).encode(), Result::key(Outcome::posted(1), std::nullopt),
         "key: hold Space down posted (1 events)"},
        {"lifted key that posted nothing", SpikeCommand::holdKey(49, false).encode(),
         Result::key(Outcome::posted(0), std::nullopt), std::nullopt},
        {"lifted modifiers", SpikeCommand::holdModifiers(shift | command, false).encode(),
         Result::key(Outcome::posted(2), std::nullopt), "key: hold ⇧⌘ up posted (2 events)"},
        {"held modifiers that posted nothing", SpikeCommand::holdModifiers(command, true).encode(),
         Result::key(Outcome::posted(0), std::nullopt), std::nullopt},
        {"held key refused", SpikeCommand::holdKey(49, true).encode(), Result::ignored("keyRateLimited"),
         "key: hold Space down refused: keyRateLimited"},
        {"some other result", chord, Result::other(), std::nullopt},
        {"open app", SpikeCommand::openApp("com.example.App").encode(), Result::ignored("launchNotAllowed"),
         std::nullopt},
        {"shortcut", SpikeCommand::runShortcut("Clean").encode(), Result::ignored("shortcutNotAllowed"),
         std::nullopt},
        {"magic alone", Bytes(chord.begin(), chord.begin() + 4), Result::ignored("malformed"), std::nullopt},
        {"three bytes", Bytes(chord.begin(), chord.begin() + 3), Result::ignored("malformed"), std::nullopt},
        {"pen packet", Bytes(36, 0x30), Result::ignored("invalidSample"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyOutcomeLine::text(c.payload, c.result), c.line);
    }
}

}  // namespace
}  // namespace duroro_daved_core
