/*
 * Presses chords, holds keys and modifiers, clicks the secondary button and releases them through
 * a recording sink, then compares the exact inputs with their flags. The output object remembers
 * what it may have left down; holds add to that record and releases clear it as postings succeed.
 * When posting fails during a hold, chord, click or release of a single key, everything that may
 * be down is released at once and the outcome carries that release. When releaseAll itself fails
 * on an input, that input stays recorded for the next call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "DuroroDavedCore/SyntheticOutput.h"
#include "DuroroDavedCore/tests/TestInstants.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace duroro_daved_core {
namespace synthetic_output_tests {
namespace {

using recording_sink::RecordingSink;
using Input = SyntheticInput;
using Outcome = SyntheticOutput::Outcome;

constexpr KeyModifiers none{};
constexpr KeyModifiers control = KeyModifiers::control;
constexpr KeyModifiers option = KeyModifiers::option;
constexpr KeyModifiers shift = KeyModifiers::shift;
constexpr KeyModifiers command = KeyModifiers::command;
constexpr base::Duration ms = base::Duration::milliseconds(1);

// The pressure is nonzero so that the click tests can show it being set to 0.
const PenSample sample{{300, 200}, {5000, 6000}, 0.8, {0.25, -0.5}, 45};

Input key(std::uint16_t code, bool down, std::uint64_t f) {
    return Input::key(code, down, f);
}
Input mod(ModifierKey k, bool down, std::uint64_t f) {
    return Input::modifier(k, down, f);
}

// What the machine would believe is down after the posted inputs.
struct Machine {
    std::set<std::uint16_t> keys;
    std::set<ModifierKey> modifiers;
    bool secondary = false;

    explicit Machine(const std::vector<Input>& inputs) {
        for (const Input& input : inputs) {
            if (const auto* k = std::get_if<Input::Key>(&input.value())) {
                k->down ? (void)keys.insert(k->code) : (void)keys.erase(k->code);
            } else if (const auto* m = std::get_if<Input::Modifier>(&input.value())) {
                m->down ? (void)modifiers.insert(m->key) : (void)modifiers.erase(m->key);
            } else {
                secondary = std::get<Input::SecondaryButton>(input.value()).down;
            }
        }
    }
    // True as well when nothing was posted, so it proves the absence of stuck input and not that
    // something happened.
    bool nothingDown() const { return keys.empty() && modifiers.empty() && !secondary; }
};

TEST(SyntheticOutputTests, PressChordPostsOnlyTheModifiersNotAlreadyDown) {
    // Flags describe the state after the event. For shift and command, the second down carries
    // both, the command up carries shift alone, and the final shift up carries 0.
    const std::uint64_t cmdFlags = 0x100008;
    const std::uint64_t shiftCmdFlags = 0x100008 | 0x20002;
    struct Case {
        std::string name;
        KeyModifiers userHolds;
        std::uint16_t code;
        KeyModifiers modifiers;
        std::vector<Input> expected;
    };
    // A modifier the user already holds is neither pressed nor lifted, though the key still
    // carries its flag; lifting it would take it from under the user's finger. Modifier key codes
    // post nothing, not even the chord's modifiers.
    const std::vector<Case> cases{
        {"command",
         none,
         6,
         command,
         {mod(ModifierKey::command, true, cmdFlags), key(6, true, cmdFlags), key(6, false, cmdFlags),
          mod(ModifierKey::command, false, 0)}},
        {"command held by the user", command, 6, command, {key(6, true, cmdFlags), key(6, false, cmdFlags)}},
        {"shift and command, pressed in case order and lifted in reverse",
         none,
         6,
         shift | command,
         {mod(ModifierKey::shift, true, 0x20002), mod(ModifierKey::command, true, shiftCmdFlags),
          key(6, true, shiftCmdFlags), key(6, false, shiftCmdFlags),
          mod(ModifierKey::command, false, 0x20002), mod(ModifierKey::shift, false, 0)}},
        {"a modifier key code", none, 56, command, {}},
        {"the last modifier key code", none, 63, none, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        sink.setHeldModifiers(c.userHolds);
        SyntheticOutput output;
        EXPECT_EQ(output.pressChord(c.code, c.modifiers, sink),
                  Outcome::posted(static_cast<std::int64_t>(c.expected.size())));
        EXPECT_EQ(sink.inputs(), c.expected);
        EXPECT_FALSE(output.anythingMayBeDown());
    }
}

TEST(SyntheticOutputTests, HeldModifiersCarryIntoChordsAndLiftControlFirst) {
    RecordingSink sink;
    SyntheticOutput output;
    const std::uint64_t both = 0x40001 | 0x100008;
    EXPECT_EQ(output.holdModifiers(control | command, sinceZero(10 * ms), sink), Outcome::posted(2));
    // Command is already down, so nothing is posted, but the call still renews the hold time that
    // the quiet release depends on.
    EXPECT_EQ(output.holdModifiers(command, sinceZero(20 * ms), sink), Outcome::posted(0));
    EXPECT_EQ(output.lastHoldAt(), sinceZero(20 * ms));
    EXPECT_EQ(output.mayBeHeld(), (HeldInput{false, false, control | command}));
    // The output already holds command, so the chord is two inputs, and both also carry the held
    // control. Command stays down afterwards because the chord did not press it.
    EXPECT_EQ(output.pressChord(6, command, sink), Outcome::posted(2));
    // Shift was not held and is skipped, hence 2. Control goes up first here, unlike in
    // releaseAll, which lifts in reverse.
    EXPECT_EQ(output.releaseModifiers(control | command | shift, sink), Outcome::posted(2));
    EXPECT_EQ(sink.inputs(), (std::vector<Input>{
                                 mod(ModifierKey::control, true, 0x40001),
                                 mod(ModifierKey::command, true, both),
                                 key(6, true, both),
                                 key(6, false, both),
                                 mod(ModifierKey::control, false, 0x100008),
                                 mod(ModifierKey::command, false, 0),
                             }));
    EXPECT_FALSE(output.anythingMayBeDown());
}

TEST(SyntheticOutputTests, KeyHoldsRefreshTheHoldTimeAndIgnoreModifierCodes) {
    RecordingSink sink;
    SyntheticOutput output;
    EXPECT_EQ(output.holdKey(63, sinceZero(5 * ms), sink), Outcome::posted(0));
    // A refused modifier code does not count as a hold, so the time is untouched.
    EXPECT_EQ(output.lastHoldAt(), base::Instant());
    EXPECT_EQ(output.releaseKey(49, sink), Outcome::posted(0));
    EXPECT_EQ(output.holdKey(49, sinceZero(10 * ms), sink), Outcome::posted(1));
    EXPECT_FALSE(output.isKeyNotHeld(49));
    EXPECT_EQ(output.holdKey(49, sinceZero(30 * ms), sink), Outcome::posted(0));
    EXPECT_EQ(output.lastHoldAt(), sinceZero(30 * ms));
    // An earlier instant does not move the hold time back from 30 to 20 ms.
    EXPECT_EQ(output.holdKey(49, sinceZero(20 * ms), sink), Outcome::posted(0));
    EXPECT_EQ(output.lastHoldAt(), sinceZero(30 * ms));
    EXPECT_EQ(output.releaseKey(49, sink), Outcome::posted(1));
    EXPECT_EQ(sink.inputs(), (std::vector<Input>{key(49, true, 0), key(49, false, 0)}));
    EXPECT_TRUE(output.isKeyNotHeld(49));
    EXPECT_FALSE(output.anythingMayBeDown());
}

TEST(SyntheticOutputTests, SecondaryClickIsAtTheSampleWithoutPressure) {
    RecordingSink sink;
    SyntheticOutput output;
    PenSample light = sample;
    light.pressure = 0;
    EXPECT_EQ(output.secondaryClick(sample, sink), Outcome::posted(2));
    EXPECT_EQ(sink.inputs(), (std::vector<Input>{Input::secondaryButton(true, light),
                                                 Input::secondaryButton(false, light)}));
    EXPECT_FALSE(output.secondaryMayBeDown());
    // The sample is kept after the click is over, with the pressure already at 0.
    EXPECT_EQ(output.secondarySample(), light);
}

TEST(SyntheticOutputTests, ReleaseAllLiftsKeysInCodeOrderThenModifiersInReverse) {
    RecordingSink sink;
    SyntheticOutput output;
    ASSERT_EQ(output.holdModifiers(shift | command, sinceZero(0), sink), Outcome::posted(2));
    ASSERT_EQ(output.holdKey(12, sinceZero(0), sink), Outcome::posted(1));
    ASSERT_EQ(output.holdKey(0, sinceZero(0), sink), Outcome::posted(1));
    // Drops the inputs of the holds, so that the recording below contains the release alone.
    sink.clear();
    const std::uint64_t both = 0x100008 | 0x20002;
    const SyntheticOutput::Release release = output.releaseAll(sink);
    const std::vector<Input> expected{key(0, false, both), key(12, false, both),
                                      mod(ModifierKey::command, false, 0x20002),
                                      mod(ModifierKey::shift, false, 0)};
    // The held part tells what was down before the release. It shows shift and command but not the
    // ordinary keys 0 and 12, which appear in the posted inputs.
    EXPECT_EQ(release, (SyntheticOutput::Release{expected, {}, HeldInput{false, false, shift | command}}));
    EXPECT_EQ(sink.inputs(), expected);
    EXPECT_EQ(output, SyntheticOutput{});
}

TEST(SyntheticOutputTests, AFailedReleaseInputStaysForTheNextRelease) {
    const std::uint64_t both = 0x100008 | 0x20002;
    const std::string reason = SinkError::postingFailed("planned failure").describe();
    struct Case {
        std::string name;
        std::size_t failingAttempt;
        std::vector<Input> posted;
        Input failed;
        std::vector<Input> retried;
    };
    // The release attempts are key up, command up, shift up, and a failure does not stop those
    // after it. In the first case the key up is retried with flags 0, because both modifiers have
    // gone up by then.
    const std::vector<Case> cases{
        {"key up",
         1,
         {mod(ModifierKey::command, false, 0x20002), mod(ModifierKey::shift, false, 0)},
         key(12, false, both),
         {key(12, false, 0)}},
        {"command up: the shift up still carries command",
         2,
         {key(12, false, both), mod(ModifierKey::shift, false, 0x100008)},
         mod(ModifierKey::command, false, 0x20002),
         {mod(ModifierKey::command, false, 0)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        SyntheticOutput output;
        ASSERT_EQ(output.holdModifiers(shift | command, sinceZero(0), sink), Outcome::posted(2));
        ASSERT_EQ(output.holdKey(12, sinceZero(0), sink), Outcome::posted(1));
        sink.clear();
        // Clearing the sink also restarted its attempt count, so attempt 1 is the first input of
        // the release and not the first hold.
        sink.failAttempt(c.failingAttempt);
        const SyntheticOutput::Release first = output.releaseAll(sink);
        EXPECT_EQ(first.posted, c.posted);
        EXPECT_EQ(first.failures, (std::vector<SyntheticReleaseFailure>{{c.failed, reason}}));
        EXPECT_TRUE(output.anythingMayBeDown());
        EXPECT_EQ(output.releaseAll(sink).posted, c.retried);
        EXPECT_FALSE(output.anythingMayBeDown());
        // The recording covers the first release and the retry, so together they must have lifted
        // everything.
        EXPECT_TRUE(Machine(sink.inputs()).nothingDown());
    }
}

TEST(SyntheticOutputTests, AFailureAnywhereReleasesEverythingAtOnce) {
    // Every step of a session of holds, chords and clicks, with each posting attempt failing in turn.
    const std::vector<std::function<Outcome(SyntheticOutput&, RecordingSink&)>> steps{
        [](SyntheticOutput& o, RecordingSink& s) { return o.holdModifiers(option, sinceZero(1), s); },
        [](SyntheticOutput& o, RecordingSink& s) { return o.holdKey(49, sinceZero(2), s); },
        [](SyntheticOutput& o, RecordingSink& s) { return o.pressChord(6, shift | command, s); },
        [](SyntheticOutput& o, RecordingSink& s) { return o.secondaryClick(sample, s); },
        [](SyntheticOutput& o, RecordingSink& s) { return o.releaseKey(49, s); },
        [](SyntheticOutput& o, RecordingSink& s) { return o.releaseModifiers(option, s); },
    };
    // A run without failures counts the postings: one for each hold, six for the chord, two for
    // the click and one for each release, 12 in all. That count sets the range of attempts to fail
    // below.
    RecordingSink clean;
    SyntheticOutput reference;
    for (const auto& step : steps) {
        ASSERT_TRUE(std::holds_alternative<Outcome::Posted>(step(reference, clean).value()));
    }
    const std::size_t attempts = clean.attempts();
    ASSERT_EQ(attempts, 12u);
    // If a step is added or changed, the expected 12 has to follow; the loop then covers the new
    // attempts by itself.
    for (std::size_t k = 1; k <= attempts; ++k) {
        SCOPED_TRACE("failing attempt " + std::to_string(k));
        RecordingSink sink;
        sink.failAttempt(k);
        SyntheticOutput output;
        bool failed = false;
        for (const auto& step : steps) {
            const Outcome outcome = step(output, sink);
            if (const auto* f = std::get_if<Outcome::Failed>(&outcome.value())) {
                // Just one attempt is set to fail, so the release that follows at once goes
                // through completely.
                EXPECT_TRUE(f->release.failures.empty());
                failed = true;
                break;
            }
        }
        // Guards against a run in which the planned failure was never reached, where the checks
        // below would prove nothing.
        EXPECT_TRUE(failed);
        EXPECT_FALSE(output.anythingMayBeDown());
        EXPECT_TRUE(Machine(sink.inputs()).nothingDown());
    }
}

TEST(SyntheticOutputTests, AFailedSecondModifierLeavesBothForTheRelease) {
    RecordingSink sink;
    // Attempt 1 presses shift and attempt 2, the command down, fails.
    sink.failAttempt(2);
    SyntheticOutput output;
    const Outcome outcome = output.pressChord(6, shift | command, sink);
    // Command is lifted although its down was reported as failed: an input that failed may still
    // have had an effect, so it is recorded as possibly down before it is posted.
    const SyntheticOutput::Release release{
        {mod(ModifierKey::command, false, 0x20002), mod(ModifierKey::shift, false, 0)},
        {},
        HeldInput{false, false, shift | command}};
    EXPECT_EQ(outcome, Outcome::failed(mod(ModifierKey::command, true, 0x100008 | 0x20002), release));
}

TEST(SyntheticOutputTests, AFailedSecondaryUpIsPostedAgainByTheRelease) {
    RecordingSink sink;
    sink.failAttempt(2);
    SyntheticOutput output;
    PenSample light = sample;
    light.pressure = 0;
    const Outcome outcome = output.secondaryClick(sample, sink);
    EXPECT_EQ(outcome,
              Outcome::failed(Input::secondaryButton(false, light),
                              {{Input::secondaryButton(false, light)}, {}, HeldInput{false, true, none}}));
    EXPECT_FALSE(output.secondaryMayBeDown());
}

TEST(SyntheticOutputTests, ReleaseIfQuietNeedsSomethingDownAndMoreThanTheTimeout) {
    const base::Duration timeout = 350 * ms;
    struct Case {
        bool holdKey;
        base::Instant now;
        bool releases;
    };
    // The key is held at 1,000 ms and the timeout is 350 ms. At 1,350 ms nothing happens yet; one
    // nanosecond later the key is released. A clock reading of 500 ms, before the hold, releases
    // nothing.
    const std::vector<Case> cases{
        {false, sinceZero(10'000 * ms), false},
        {true, sinceZero(1000 * ms), false},
        {true, sinceZero(1000 * ms + timeout), false},
        {true, sinceZero(1000 * ms + timeout + base::Duration::nanoseconds(1)), true},
        {true, sinceZero(500 * ms), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.now.nanoseconds());
        RecordingSink sink;
        SyntheticOutput output;
        if (c.holdKey) {
            ASSERT_EQ(output.holdKey(49, sinceZero(1000 * ms), sink), Outcome::posted(1));
        }
        const auto release = output.releaseIfQuiet(c.now, timeout, sink);
        EXPECT_EQ(release.has_value(), c.releases);
        EXPECT_EQ(output.anythingMayBeDown(), c.holdKey && !c.releases);
    }
}

TEST(SyntheticOutputTests, NeedsModifiersCountsOnlyModifiersDownNowhere) {
    struct Case {
        KeyModifiers ownDown;
        KeyModifiers userHolds;
        KeyModifiers asked;
        bool needs;
    };
    // A modifier counts as present whether the output or the user holds it, so shift and command
    // may come from different sides. The value 32 matches no modifier, so nothing is needed for
    // it.
    const std::vector<Case> cases{
        {none, none, none, false},
        {none, none, shift, true},
        {shift, none, shift, false},
        {none, shift, shift, false},
        {shift, command, shift | command, false},
        {shift, command, shift | option, true},
        {none, none, KeyModifiers{32}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.asked.rawValue));
        RecordingSink sink;
        SyntheticOutput output;
        // One input is expected for each modifier in the set, and none for the empty one.
        ASSERT_EQ(output.holdModifiers(c.ownDown, sinceZero(0), sink),
                  Outcome::posted(static_cast<std::int64_t>(modifierKeys(c.ownDown).size())));
        sink.setHeldModifiers(c.userHolds);
        EXPECT_EQ(output.needsModifiers(c.asked, sink), c.needs);
    }
}

}  // namespace
}  // namespace synthetic_output_tests
}  // namespace duroro_daved_core
