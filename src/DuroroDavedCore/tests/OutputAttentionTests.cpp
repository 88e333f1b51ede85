#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/OutputAttention.h"

namespace duroro_daved_core {
namespace {

using tablet_protocol::KeyModifiers;

constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t s = 1'000 * ms;

HeldInput mods(KeyModifiers modifiers) {
    return HeldInput{false, false, modifiers};
}
const HeldInput nothing{};
const HeldInput secondary{false, true, {}};

TEST(OutputAttentionTests, StillHeldInputsNarrowTheWatch) {
    struct Poll {
        HeldInput held;
        HeldInput own;
        std::optional<OutputAttention> attention;
        HeldInput watching;
    };
    struct Case {
        std::string name;
        HeldInput watched;
        std::vector<Poll> polls;
    };
    const KeyModifiers commandOption = KeyModifiers::command | KeyModifiers::option;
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
        for (const Poll& poll : c.polls) {
            tracker.observe(poll.held, poll.own, 1 * s);
            EXPECT_EQ(tracker.attention(), poll.attention);
            EXPECT_EQ(tracker.watching(), poll.watching);
        }
    }
}

TEST(OutputAttentionTests, AFailureShowsForFiveSeconds) {
    struct Case {
        std::uint64_t pollAt;
        bool shown;
    };
    const std::uint64_t t = 100 * s;
    const std::vector<Case> cases{{t, true}, {t + 4'900 * ms, true}, {t + 5 * s, false}, {t - 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pollAt);
        OutputAttentionTracker tracker;
        tracker.noteFailure(t);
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
    tracker.noteFailure(1 * s);
    EXPECT_EQ(tracker.attention(), OutputAttention::outputFailed());
    tracker.observe(mods(KeyModifiers::shift), nothing, 2 * s);
    EXPECT_EQ(tracker.attention(), OutputAttention::stillHeld(mods(KeyModifiers::shift)));
    tracker.noteFailure(2 * s);
    EXPECT_EQ(tracker.attention(), OutputAttention::stillHeld(mods(KeyModifiers::shift)));
    tracker.observe(nothing, nothing, 3 * s);
    EXPECT_EQ(tracker.attention(), OutputAttention::outputFailed());
    EXPECT_EQ(tracker.failedAt(), 2 * s);
}

TEST(OutputAttentionTests, BusyOnlyWithSomethingToWatchOrShow) {
    OutputAttentionTracker tracker;
    EXPECT_FALSE(tracker.isBusy());
    tracker.watch(nothing);
    EXPECT_FALSE(tracker.isBusy());
    tracker.watch(secondary);
    EXPECT_TRUE(tracker.isBusy());
    tracker.watch(mods(KeyModifiers::control));
    EXPECT_EQ(tracker.watching(), (HeldInput{false, true, KeyModifiers::control}));
}

}  // namespace
}  // namespace duroro_daved_core
