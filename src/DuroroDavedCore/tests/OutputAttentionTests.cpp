/*
 * Checks the tracker that decides whether to warn about inputs that stay held or about output that
 * failed. Inputs to watch and failures are noted as they occur; each poll then passes what is held
 * now, what the receiver itself holds, and the time. From these the tracker narrows its watch,
 * lets an old failure lapse and picks the one warning to show.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/OutputAttention.h"

namespace duroro_daved_core {
namespace {

using tablet_protocol::KeyModifiers;

using namespace base::literals;

// Instants a number of seconds after the clock's start.
base::Instant at(base::Duration since) {
    return base::Instant() + since;
}

// No mouse button held, only the given modifiers.
HeldInput mods(KeyModifiers modifiers) {
    return HeldInput{false, false, modifiers};
}
const HeldInput nothing{};
// The fields are the primary button, the secondary button and the modifiers, in that order.
const HeldInput secondary{false, true, {}};

TEST(OutputAttentionTests, StillHeldInputsNarrowTheWatch) {
    struct Poll {
        HeldInput held;
        HeldInput own;
        std::optional<OutputAttention> attention;
        // What must be left on the watch after this poll.
        HeldInput watching;
    };
    struct Case {
        std::string name;
        HeldInput watched;
        std::vector<Poll> polls;
    };
    const KeyModifiers commandOption = KeyModifiers::command | KeyModifiers::option;
    // In each row the new watch is the old watch, cut down to what is still held, minus what the
    // receiver holds itself. Watching command and option with only option held leaves option; when
    // command is held again in the next poll it is not picked up, since a poll never widens the
    // watch. For the same reason the secondary button in the last row is ignored.
    const std::vector<Case> cases{
        {"shift stays, then goes",
         mods(KeyModifiers::shift),
         {{mods(KeyModifiers::shift), nothing, OutputAttention::stillHeld(mods(KeyModifiers::shift)),
           mods(KeyModifiers::shift)},
          {nothing, nothing, std::nullopt, nothing}}},
        {"held by the receiver itself", secondary, {{secondary, secondary, std::nullopt, nothing}}},
        {"command dropped from the watch for good",
         mods(commandOption),
         {{mods(KeyModifiers::option), nothing, OutputAttention::stillHeld(mods(KeyModifiers::option)),
           mods(KeyModifiers::option)},
          {mods(commandOption), nothing, OutputAttention::stillHeld(mods(KeyModifiers::option)),
           mods(KeyModifiers::option)}}},
        {"primary button",
         HeldInput{true, false, {}},
         {{HeldInput{true, true, {}}, nothing, OutputAttention::stillHeld(HeldInput{true, false, {}}),
           HeldInput{true, false, {}}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputAttentionTracker tracker;
        tracker.watch(c.watched);
        // The polls of a case share one tracker, so each starts from the watch the previous one
        // left.
        for (const Poll& poll : c.polls) {
            tracker.observe(poll.held, poll.own, at(1_s));
            EXPECT_EQ(tracker.attention(), poll.attention);
            EXPECT_EQ(tracker.watching(), poll.watching);
        }
    }
}

TEST(OutputAttentionTests, AFailureShowsForFiveSeconds) {
    struct Case {
        base::Instant pollAt;
        bool shown;
    };
    const base::Instant t = at(100_s);
    // A failure shows from its own instant up to, but not including, 5 seconds later: 4.9 s shows,
    // 5 s does not. A poll 1 ns before the failure clears it as well, so a time that lies in the
    // past does not keep it on screen.
    const std::vector<Case> cases{{t, true}, {t + 4'900_ms, true}, {t + 5_s, false}, {t - 1_ns, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pollAt.nanoseconds());
        OutputAttentionTracker tracker;
        tracker.noteFailure(t);
        // The warning is there at once, before any poll.
        EXPECT_EQ(tracker.attention(), OutputAttention::outputFailed());
        tracker.observe(nothing, nothing, c.pollAt);
        EXPECT_EQ(tracker.attention().has_value(), c.shown);
        EXPECT_EQ(tracker.failedAt().has_value(), c.shown);
        EXPECT_EQ(tracker.isBusy(), c.shown);
    }
}

TEST(OutputAttentionTests, AStillHeldInputOutranksAFailureThatShowsAfterwards) {
    OutputAttentionTracker tracker;
    tracker.watch(mods(KeyModifiers::shift));
    tracker.noteFailure(at(1_s));
    // The watched shift is not reported until a poll finds it still held, so the failure shows
    // first.
    EXPECT_EQ(tracker.attention(), OutputAttention::outputFailed());
    // The failure is only 1 second old and still counts, but the held input wins.
    tracker.observe(mods(KeyModifiers::shift), nothing, at(2_s));
    EXPECT_EQ(tracker.attention(), OutputAttention::stillHeld(mods(KeyModifiers::shift)));
    // Noted behind the held-input warning and replaces the earlier failure time, as the last check
    // shows.
    tracker.noteFailure(at(2_s));
    EXPECT_EQ(tracker.attention(), OutputAttention::stillHeld(mods(KeyModifiers::shift)));
    // Shift is gone, so the watch empties and the failure of 2 s, now 1 second old, comes through.
    tracker.observe(nothing, nothing, at(3_s));
    EXPECT_EQ(tracker.attention(), OutputAttention::outputFailed());
    EXPECT_EQ(tracker.failedAt(), at(2_s));
}

TEST(OutputAttentionTests, BusyOnlyWithSomethingToWatchOrShow) {
    OutputAttentionTracker tracker;
    EXPECT_FALSE(tracker.isBusy());
    // Watching an empty input must not make the tracker busy.
    tracker.watch(nothing);
    EXPECT_FALSE(tracker.isBusy());
    tracker.watch(secondary);
    EXPECT_TRUE(tracker.isBusy());
    // A second watch adds to the first instead of replacing it.
    tracker.watch(mods(KeyModifiers::control));
    EXPECT_EQ(tracker.watching(), (HeldInput{false, true, KeyModifiers::control}));
}

}  // namespace
}  // namespace duroro_daved_core
