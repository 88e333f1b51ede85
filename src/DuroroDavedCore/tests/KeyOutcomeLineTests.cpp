/*
 * Checks the log line written for a key command from its payload bytes and the result of handling
 * them. The payload supplies what was asked for, such as the chord's symbols, and the result
 * supplies how it ended. The first test feeds hand-made pairs to the formatter; the second sends
 * payloads through the receiver core and formats what comes back, so a change in the core's real
 * results shows up too.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/KeyOutcomeLine.h"
#include "DuroroDavedCore/SpikeCommand.h"
#include "SpikeReceiverCoreTests.h"

namespace duroro_daved_core {
namespace key_outcome_line_tests {
namespace {

using Result = SpikeDatagramResult<std::string>;
using Reason = SpikeIgnoreReason;
using Outcome = SyntheticOutput::Outcome;
using Bytes = std::vector<std::uint8_t>;

constexpr KeyModifiers command = KeyModifiers::command;
constexpr KeyModifiers shift = KeyModifiers::shift;

// Builds a release that lifted the given number of keys. The line only shows how many were lifted,
// so the codes simply count up from 0.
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
    // The failure line names the input that could not be posted, here modifierDown.
    const Outcome failedDown =
        Outcome::failed(SyntheticInput::modifier(ModifierKey::command, true, 0x100008), {});
    struct Case {
        std::string name;
        Bytes payload;
        Result result;
        std::optional<std::string> line;
    };
    // Event counts are printed as the result states them. A chord that posted 0 events still gets
    // a line, while a hold or lift that posted 0 gets none. A failure line leaves out the handover
    // even when one took place. Launch results, refused app and shortcut commands, cut-off
    // payloads and pen packets give no line; the 3-byte and 4-byte prefixes cover a payload too
    // short to hold a command.
    const std::vector<Case> cases{
        {"chord", chord, Result::key(Outcome::posted(4), std::nullopt), "key: ⌘Z posted (4 events)"},
        {"chord that posted nothing", chord, Result::key(Outcome::posted(0), std::nullopt),
         "key: ⌘Z posted (0 events)"},
        {"chord after a handover", SpikeCommand::keystroke(6, shift | command).encode(),
         Result::key(Outcome::posted(4), handover(2)),
         "key: ⇧⌘Z posted (4 events after lifting 2 of another iPad's)"},
        {"chord failed", chord, Result::key(failedDown, handover(1)),
         "key: ⌘Z failed posting modifierDown; everything held was released"},
        {"refused", rightClick, Result::ignored(Reason::secondaryClickWhileTouching),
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
        {"held key refused", SpikeCommand::holdKey(49, true).encode(),
         Result::ignored(Reason::keyRateLimited), "key: hold Space down refused: keyRateLimited"},
        {"a launch result", chord, Result::launch("com.example.App"), std::nullopt},
        {"open app", SpikeCommand::openApp("com.example.App").encode(),
         Result::ignored(Reason::launchNotAllowed), std::nullopt},
        {"shortcut", SpikeCommand::runShortcut("Clean").encode(), Result::ignored(Reason::shortcutNotAllowed),
         std::nullopt},
        {"magic alone", Bytes(chord.begin(), chord.begin() + 4), Result::ignored(Reason::malformed),
         std::nullopt},
        {"three bytes", Bytes(chord.begin(), chord.begin() + 3), Result::ignored(Reason::malformed),
         std::nullopt},
        {"pen packet", Bytes(36, 0x30), Result::ignored(Reason::invalidSample), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KeyOutcomeLine::text(c.payload, c.result), c.line);
    }
}

}  // namespace
}  // namespace key_outcome_line_tests

namespace receiver_core_tests {
namespace key_outcome_line_tests {
namespace {

// Runs as one sequence: the held key, the injected failure and the pen contact each depend on the
// steps before them.
TEST_F(SpikeReceiverCoreTest, KeyOutcomeLinesFromTheCoresOwnResults) {
    admit("A");
    base::Instant t = start;
    // Captures the time by reference, so each call sends at whatever t has been advanced to.
    const auto lineFor = [&](const Bytes& payload) {
        return KeyOutcomeLine::text(payload, send("A", payload, t));
    };

    // Here command turns a SpikeCommand into payload bytes; it is not the modifier constant of
    // that name in the other namespace above.
    const Bytes undo = command(SpikeCommand::keystroke(6, KeyModifiers::command));
    EXPECT_EQ(lineFor(undo), "key: ⌘Z posted (4 events)");
    t += seconds;
    EXPECT_EQ(lineFor(command(SpikeCommand::keystroke(6, KeyModifiers::control))),
              "key: ⌃Z refused: chordNotAllowed");
    t += seconds;
    // Space has not been pressed yet, so the lift posts nothing and stays silent. Moved below the
    // press, the same call would have a key to lift.
    EXPECT_EQ(lineFor(command(SpikeCommand::holdKey(49, false))), std::nullopt);
    t += seconds;
    EXPECT_EQ(lineFor(command(SpikeCommand::holdKey(49, true))), "key: hold Space down posted (1 events)");

    // The next posting call fails: the key-down of the chord's first modifier.
    t += seconds;
    // Counts from the attempts made so far, so posting calls added earlier in the test do not
    // shift the failure.
    sink.failAttempt(sink.attempts() + 1);
    EXPECT_EQ(lineFor(undo), "key: ⌘Z failed posting modifierDown; everything held was released");

    t += seconds;
    // The pen sequence runs 1, 2, 3 from here, with the contact at 2 putting the pen down.
    takeControl("A", 1, t);
    // Advances t inside the call, so the right-click below is sent at the same instant as this
    // contact.
    send("A", pen(2, Kind::contact), t += 8 * ms);
    EXPECT_EQ(lineFor(command(SpikeCommand::secondaryClick())),
              "key: right-click refused: secondaryClickWhileTouching");
    // A pen packet is not a key command and gives no line, whatever its result.
    EXPECT_EQ(lineFor(pen(3, Kind::contact)), std::nullopt);
}

}  // namespace
}  // namespace key_outcome_line_tests
}  // namespace receiver_core_tests
}  // namespace duroro_daved_core
