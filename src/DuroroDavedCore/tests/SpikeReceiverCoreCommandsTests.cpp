/*
 * Checks how the receiver core answers commands that press keys, hold keys, click, open apps or
 * run shortcuts. Most tests admit one or two endpoints, send encoded commands at chosen instants
 * and compare the returned result, the statistics and what reached the recording sink. A command
 * may be refused because of its sender, paused input, an allow list or spacing from an earlier
 * one, so the instants are chosen to let one reason show at a time. Held keys belong to the
 * endpoint that pressed them, and many tests end by checking that nothing stays held.
 */
#include "SpikeReceiverCoreTests.h"

namespace duroro_daved_core::receiver_core_tests {
namespace {

using enum ProbeAction;
using tablet_protocol::KeyModifiers;

const KeyModifiers cmd = KeyModifiers::command;
const KeyModifiers shift = KeyModifiers::shift;
const KeyModifiers ctrl = KeyModifiers::control;
const KeyModifiers option = KeyModifiers::option;

// Runs chords one after another through the same core, so the counters at the end cover the whole
// table.
TEST_F(SpikeReceiverCoreTest, KeystrokesPassOnlyAllowedChords) {
    admit("A");
    struct Case {
        const char* name;
        std::uint16_t keyCode;
        KeyModifiers modifiers;
        bool posted;
        // What takeRefusedChord must return after the case. It is empty both for posted chords and
        // for refused ones that must not be offered.
        std::optional<KeyChord> recorded;
    };
    const Case cases[] = {
        {"Cmd-Z", 6, cmd, true, std::nullopt},
        {"Shift-Cmd-Z", 6, cmd | shift, true, std::nullopt},
        {"Ctrl-Z is offered to the user", 6, ctrl, false, KeyChord{6, ctrl}},
        {"Cmd-Q is never posted nor offered", 12, cmd, false, std::nullopt},
        {"Cmd-Space is never posted nor offered", 49, cmd, false, std::nullopt},
    };
    base::Instant t = start;
    for (const Case& c : cases) {
        // Each case comes one second after the previous one, so the spacing between key actions
        // never causes a refusal here.
        const Result result =
            send("A", command(SpikeCommand::keystroke(c.keyCode, c.modifiers)), t += seconds);
        if (c.posted) {
            const auto* key = result.as<Result::Key>();
            ASSERT_NE(key, nullptr) << c.name << ": " << result.describe();
            // The key itself takes two events and each modifier two more: Cmd-Z gives 2 + 2 * 1 =
            // 4, Shift-Cmd-Z gives 2 + 2 * 2 = 6.
            EXPECT_EQ(key->outcome, SyntheticOutput::Outcome::posted(
                                        2 + 2 * static_cast<std::int64_t>(modifierKeys(c.modifiers).size())))
                << c.name;
            EXPECT_FALSE(key->handover) << c.name;
        } else {
            EXPECT_EQ(result, Result::ignored(Reason::chordNotAllowed)) << c.name;
        }
        // Read after every case, because the Ctrl-Z chord must not survive into the Cmd-Q case,
        // which expects nothing.
        EXPECT_EQ(core.takeRefusedChord(), c.recorded) << c.name;
    }
    EXPECT_EQ(core.stats().keyActions, 2);
    EXPECT_EQ(core.stats().keyActionsRefused, 3);
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

// The missing offer at the end is the telling part: Ctrl-Z without a held Shift is recorded for
// the user, as the table in the test above shows.
TEST_F(SpikeReceiverCoreTest, AKeystrokeIsJudgedWithTheModifiersTheIPadHolds) {
    admit("A");
    ASSERT_NE(send("A", command(SpikeCommand::holdModifiers(shift, true)), start).as<Result::Key>(), nullptr);
    // Cmd-Z with Shift held is Shift-Cmd-Z, which is allowed.
    EXPECT_NE(send("A", command(SpikeCommand::keystroke(6, cmd)), start + 100 * ms).as<Result::Key>(),
              nullptr);
    // Ctrl-Z with Shift held is refused and, not being what the iPad asked for, not offered.
    EXPECT_EQ(send("A", command(SpikeCommand::keystroke(6, ctrl)), start + 200 * ms),
              Result::ignored(Reason::chordNotAllowed));
    EXPECT_EQ(core.takeRefusedChord(), std::nullopt);
}

TEST_F(SpikeReceiverCoreTest, KeyActionsAreSpacedButLiftsNeverWait) {
    admit("A");
    const Bytes stroke = command(SpikeCommand::keystroke(6, cmd));
    EXPECT_NE(send("A", stroke, start).as<Result::Key>(), nullptr);
    // The stroke 10 ms after the first is turned down, while the one at 40 ms passes.
    EXPECT_EQ(send("A", stroke, start + 10 * ms), Result::ignored(Reason::keyRateLimited));
    EXPECT_NE(send("A", stroke, start + 40 * ms).as<Result::Key>(), nullptr);

    // A fresh second keeps the strokes above from affecting the holds below.
    const base::Instant t = start + seconds;
    EXPECT_NE(send("A", command(SpikeCommand::holdModifiers(option, true)), t).as<Result::Key>(), nullptr);
    EXPECT_NE(send("A", command(SpikeCommand::holdKey(49, true)), t + 30 * ms).as<Result::Key>(), nullptr);
    // Asking again for what is already down needs no allowance.
    EXPECT_NE(send("A", command(SpikeCommand::holdKey(49, true)), t + 31 * ms).as<Result::Key>(), nullptr);
    // These lifts follow the accepted hold by 2 and 3 ms, far closer than the 10 ms that got a
    // stroke refused. A lift that had to wait would leave the key down.
    EXPECT_NE(send("A", command(SpikeCommand::holdKey(49, false)), t + 32 * ms).as<Result::Key>(), nullptr);
    EXPECT_NE(send("A", command(SpikeCommand::holdModifiers(option, false)), t + 33 * ms).as<Result::Key>(),
              nullptr);
    // Only the stroke at 10 ms was refused; neither the repeated hold nor the lifts count.
    EXPECT_EQ(core.stats().keyActionsRefused, 1);
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

// The modifiers are pressed first and the space key after them, so the hold is judged by what is
// already down and not by modifiers in its own command.
TEST_F(SpikeReceiverCoreTest, HeldKeysAreLimitedToSpaceChords) {
    admit("A");
    struct Case {
        const char* name;
        KeyModifiers held;
        bool allowed;
    };
    const Case cases[] = {
        {"space", {}, true},
        {"space with option", option, true},
        {"space with command", cmd, false},
        {"space with control", ctrl, false},
    };
    base::Instant t = start;
    for (const Case& c : cases) {
        if (!c.held.isEmpty()) {
            send("A", command(SpikeCommand::holdModifiers(c.held, true)), t += seconds);
        }
        // The 100 ms after the modifier hold rule out a refusal for spacing, leaving the chord as
        // the only possible reason.
        const Result result = send("A", command(SpikeCommand::holdKey(49, true)), t += 100 * ms);
        EXPECT_EQ(result.as<Result::Key>() != nullptr, c.allowed) << c.name << ": " << result.describe();
        if (!c.allowed) {
            EXPECT_EQ(result, Result::ignored(Reason::chordNotAllowed)) << c.name;
        }
        // There is something to release even in the refused cases, since the command or control
        // modifier itself went down. Releasing also keeps one case's modifiers out of the next.
        EXPECT_TRUE(core.releaseAll().eventCount() > 0) << c.name;
    }
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

TEST_F(SpikeReceiverCoreTest, LaunchesNeedControlInputAnAllowedAppAndSpacing) {
    admit("A");
    admit("B");
    takeControl("A", 1, start);
    const Bytes paint = command(SpikeCommand::openApp("com.example.Paint"));
    struct Case {
        const char* name;
        std::string endpoint;
        Bytes payload;
        base::Instant at;
        Result expected;
    };
    // The rows depend on their order and times. The launch at 30 ms passes although refusals came
    // at 10 and 20 ms. The one at 400 ms is only 370 ms after it and fails, and the one at 530 ms
    // is exactly 500 ms after it and passes, so the refusal at 400 ms did not restart the wait.
    const Case cases[] = {
        {"from another endpoint", "B", paint, start + 10 * ms,
         Result::ignored(Reason::launchNotFromController)},
        {"from an unknown endpoint", "X", paint, start + 10 * ms,
         Result::ignored(Reason::launchNotFromController)},
        {"not allowed", "A", command(SpikeCommand::openApp("com.example.Mail")), start + 20 * ms,
         Result::ignored(Reason::launchNotAllowed)},
        {"allowed", "A", paint, start + 30 * ms, Result::launch("com.example.Paint")},
        {"too soon", "A", paint, start + 400 * ms, Result::ignored(Reason::launchRateLimited)},
        {"spaced", "A", paint, start + 530 * ms, Result::launch("com.example.Paint")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(send(c.endpoint, c.payload, c.at), c.expected) << c.name;
    }
    core.setInputEnabled(false);
    // By now the spacing has long passed and the app is allowed, so paused input is the only
    // reason left.
    EXPECT_EQ(send("A", paint, start + 2 * seconds), Result::ignored(Reason::inputPaused));
    EXPECT_EQ(core.stats().launches, 2);
    // Four refusals come from the table and one from paused input. They have their own counter, so
    // the key counter stays at zero.
    EXPECT_EQ(core.stats().launchesRefused, 5);
    EXPECT_EQ(core.stats().keyActionsRefused, 0);
}

TEST_F(SpikeReceiverCoreTest, ShortcutsShareTheLaunchSpacing) {
    admit("A");
    // The empty name, the 65-character name and the name with a tab are dropped without affecting
    // the good one.
    core.setAllowedShortcuts({"Make GIF", "", std::string(65, 'x'), "Tab\tName"});
    EXPECT_EQ(core.allowedShortcuts(), std::set<std::string>{"Make GIF"});
    // Names are compared with case, so "Make Gif" does not match "Make GIF".
    EXPECT_EQ(send("A", command(SpikeCommand::runShortcut("Make Gif")), start),
              Result::ignored(Reason::shortcutNotAllowed));
    // No pen has taken control here, and the launch is accepted all the same. The refused shortcut
    // 10 ms earlier did not use up the spacing.
    EXPECT_EQ(send("A", command(SpikeCommand::openApp("com.example.Paint")), start + 10 * ms),
              Result::launch("com.example.Paint"));
    // Only 200 ms after the launch, so too soon; the next try is 500 ms after it and passes. The
    // refusal is reported and counted as a key action, though the wait is shared with launches.
    EXPECT_EQ(send("A", command(SpikeCommand::runShortcut("Make GIF")), start + 210 * ms),
              Result::ignored(Reason::keyRateLimited));
    EXPECT_EQ(send("A", command(SpikeCommand::runShortcut("Make GIF")), start + 510 * ms),
              Result::runShortcut("Make GIF"));
    EXPECT_EQ(core.stats().shortcuts, 1);
    EXPECT_EQ(core.stats().keyActionsRefused, 2);
    // Launches and shortcuts are only returned as results; the core posts no input for them.
    EXPECT_TRUE(sink.posted().empty());
}

TEST_F(SpikeReceiverCoreTest, SecondaryClickLandsOnThePenOrThePointer) {
    admit("A");
    const Bytes click = command(SpikeCommand::secondaryClick());
    // No pen is near and the sink has not been given a pointer location, so there is no point to
    // click at.
    EXPECT_EQ(send("A", click, start), Result::ignored(Reason::secondaryClickNowhere));

    // Out of proximity: at the pointer, clamped into the mapped area.
    sink.setPointerLocation(ScreenPoint{5000, -20});
    EXPECT_NE(send("A", click, start + seconds).as<Result::Key>(), nullptr);
    // A copy, so the references taken from it stay valid while later clicks add to the sink.
    const std::vector<SyntheticInput> inputs = sink.inputs();
    ASSERT_EQ(inputs.size(), 2u);
    const auto& down = std::get<SyntheticInput::SecondaryButton>(inputs[0].value());
    EXPECT_TRUE(down.down);
    // 5000 is cut to 1919, the last column of a 1920-wide area, and -20 to 0. The tablet point
    // below follows the clamped location.
    EXPECT_EQ(down.sample.location, (ScreenPoint{1919, 0}));
    EXPECT_EQ(down.sample.tabletPoint, (TabletPoint{32750, 0}));
    EXPECT_EQ(down.sample.pressure, 0);

    // Hovering: at the pen; touching: refused.
    takeControl("A", 1, start + 2 * seconds);
    // Taking control left the pen hovering at the centre of the screen, and that now wins over the
    // pointer location set earlier.
    EXPECT_NE(send("A", click, start + 3 * seconds).as<Result::Key>(), nullptr);
    EXPECT_EQ(std::get<SyntheticInput::SecondaryButton>(sink.inputs().back().value()).sample.location,
              (ScreenPoint{960, 540}));
    send("A", pen(2, Kind::contact), start + 3 * seconds + 8 * ms);
    EXPECT_EQ(send("A", click, start + 4 * seconds), Result::ignored(Reason::secondaryClickWhileTouching));
    // The two accepted clicks count as key actions; the two refused ones do not.
    EXPECT_EQ(core.stats().keyActions, 2);
    // The pen is still in contact, so the core has to be stopped before checking that nothing
    // stays held.
    core.stop();
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

TEST_F(SpikeReceiverCoreTest, AKeyActionFromAnotherEndpointReleasesTheFormerOwnersKeysFirst) {
    admit("A");
    admit("B");
    ASSERT_NE(send("A", command(SpikeCommand::holdModifiers(cmd | shift, true)), start).as<Result::Key>(),
              nullptr);
    // Holding modifiers is enough to own the keys; no pen session is needed.
    ASSERT_EQ(core.keysOwner(), "A");
    const std::size_t before = sink.inputs().size();
    const Result result = send("B", command(SpikeCommand::keystroke(6, cmd)), start + 100 * ms);
    const auto* key = result.as<Result::Key>();
    ASSERT_NE(key, nullptr) << result.describe();
    ASSERT_TRUE(key->handover);
    // This list holds pen actions, and A had no pen near. The key-ups are listed separately, one
    // each for Command and Shift.
    EXPECT_TRUE(key->handover->posted.empty());
    EXPECT_EQ(key->handover->keys.lifted.modifiers, cmd | shift);
    EXPECT_EQ(key->handover->keys.posted.size(), 2u);
    // The handover's key-ups come before B's chord.
    const std::vector<SyntheticInput> inputs = sink.inputs();
    // Guards the indexing below, which starts at the first input added by B's command.
    ASSERT_GE(inputs.size(), before + 2);
    for (std::size_t i = before; i < before + 2; ++i) {
        EXPECT_FALSE(std::get<SyntheticInput::Modifier>(inputs[i].value()).down);
    }
    // A keystroke presses and lifts within one command, so B holds nothing afterwards and does not
    // become the owner.
    EXPECT_FALSE(core.keysOwner());
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

TEST_F(SpikeReceiverCoreTest, ModifiersAboutToBeHandedOverDoNotWidenAChord) {
    admit("A");
    admit("B");
    // Replaces the whole list, leaving Shift-Cmd-Z alone. If A's Shift were counted, B's Cmd-Z
    // would wrongly match it.
    core.setAllowedChords({{6, cmd | shift}});
    ASSERT_NE(send("A", command(SpikeCommand::holdModifiers(shift, true)), start).as<Result::Key>(), nullptr);
    // A's Shift would be let go before B's Cmd-Z, so Cmd-Z alone is what is judged.
    EXPECT_EQ(send("B", command(SpikeCommand::keystroke(6, cmd)), start + 100 * ms),
              Result::ignored(Reason::chordNotAllowed));
    // The judged chord is the one B asked for, so it is offered to the user.
    EXPECT_EQ(core.takeRefusedChord(), (KeyChord{6, cmd}));
    // A refused command causes no handover: A keeps its Shift, and the same Cmd-Z sent by A then
    // passes as Shift-Cmd-Z.
    EXPECT_EQ(core.keysOwner(), "A");
    EXPECT_NE(send("A", command(SpikeCommand::keystroke(6, cmd)), start + 200 * ms).as<Result::Key>(),
              nullptr);
    core.stop();
    EXPECT_EQ(stillHeld(sink), std::vector<std::string>{});
}

TEST_F(SpikeReceiverCoreTest, KeyCommandsNeedTheControllerAndInput) {
    admit("A");
    admit("B");
    takeControl("A", 1, start);
    EXPECT_EQ(send("B", command(SpikeCommand::keystroke(6, cmd)), start + ms),
              Result::ignored(Reason::keyNotFromController));
    core.setInputEnabled(false);
    EXPECT_EQ(send("A", command(SpikeCommand::keystroke(6, cmd)), start + 2 * ms),
              Result::ignored(Reason::inputPaused));
    // Passed directly to handleCommand, an open-app command is malformed rather than paused, even
    // with input switched off. It adds to neither refusal counter checked below.
    EXPECT_EQ(core.handleCommand(SpikeCommand::openApp("com.example.Paint"), "A", start + 3 * ms),
              Result::ignored(Reason::malformed));
    EXPECT_EQ(core.stats().keyActionsRefused, 2);
    EXPECT_EQ(core.stats().launchesRefused, 0);
}

TEST(SpikeReceiverCoreAllowListTest, OnlyAcceptableMembersAreKept) {
    RecordingSink sink;
    Core core = makeCore(sink);
    // Only the first chord is kept. The last one is Cmd-Q, which cannot be allowed even by listing
    // it.
    core.setAllowedChords({{7, cmd}, {200, cmd}, {56, {}}, {8, KeyModifiers{0x21}}, {12, cmd}});
    EXPECT_EQ(core.allowedChords(), (std::unordered_set<KeyChord>{{7, cmd}}));
    EXPECT_TRUE(core.isChordAllowed({7, cmd}));
    EXPECT_FALSE(core.isChordAllowed({6, cmd}));
    // The name without a dot and the one containing slashes are both dropped.
    core.setAllowedApps({"com.example.Paint", "Paint", "com.example.Paint/../x"});
    EXPECT_EQ(core.allowedApps(), paintApp);
}

}  // namespace
}  // namespace duroro_daved_core::receiver_core_tests
