/*
 * Feeds ScrollOutput gesture messages at chosen times and checks the wheel events it posts and the
 * state it keeps. A gesture goes through handle as began, changed and ended or cancelled; a fast
 * release turns it into momentum, which the caller drives by calling stepMomentum at the time
 * given by nextMomentumStepAt. The tick method ends a gesture that has gone quiet, and end stops
 * whatever runs. Outcomes tell posted, held, refused and failed calls apart, with the number of
 * events that went out. Time is passed in with the calls, so no test waits.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "DuroroDavedCore/ScrollOutput.h"
#include "DuroroDavedCore/tests/TestInstants.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace duroro_daved_core {
namespace scroll_output_tests {
namespace {

using link_framing::ScrollGesture;
using recording_sink::RecordingSink;
using Phase = ScrollGesture::Phase;
using Outcome = ScrollOutput::Outcome;
using Refusal = ScrollOutput::Refusal;

constexpr base::Duration ms = base::Duration::milliseconds(1);
constexpr base::Instant t0 = base::Instant() + 1'000 * ms;
const ScreenPoint here{100, 200};
const ScrollOutput::Scale scale1000{1000, 1000};

ScrollGesture gesture(Phase phase, std::uint32_t sequence, double dx = 0, double dy = 0, double vx = 0,
                      double vy = 0, std::uint16_t id = 1) {
    return ScrollGesture::make({phase, id, sequence, dx, dy, vx, vy, 0.5, 0.5});
}

std::vector<ScrollWheelInput> wheels(const RecordingSink& sink) {
    std::vector<ScrollWheelInput> result;
    for (const auto& posted : sink.posted()) {
        if (const auto* input = std::get_if<ScrollWheelInput>(&posted)) {
            result.push_back(*input);
        }
    }
    return result;
}

// Takes horizontal before vertical, while ScrollWheelInput takes vertical first, so the two are
// swapped here. The location is fixed because the gestures in these tests start at here.
ScrollWheelInput event(std::int32_t h, std::int32_t v, ScrollPhase phase,
                       MomentumPhase momentum = MomentumPhase::none) {
    return ScrollWheelInput{here, v, h, phase, momentum};
}

// A running gesture 1 begun at t0 with sequence 1.
struct Scrolling {
    RecordingSink sink;
    ScrollOutput output;
    // The began event is attempt 1 at the sink, so failures planned by a test count on from 2.
    // EXPECT is used because the ASSERT macros return from the function, which a constructor does
    // not allow.
    explicit Scrolling(const ScrollOutput::Limits& limits = {}) : output(limits) {
        EXPECT_EQ(output.handle(gesture(Phase::began, 1), here, t0, sink, scale1000), Outcome::posted(1));
    }
    // Passes no location: a start needs one, while later events are posted where the gesture
    // began.
    Outcome send(Phase phase, std::uint32_t sequence, base::Instant at, double dx = 0, double dy = 0,
                 double vx = 0, double vy = 0, ScrollOutput::Scale scale = scale1000) {
        return output.handle(gesture(phase, sequence, dx, dy, vx, vy), std::nullopt, at, sink, scale);
    }
};

// Points are the delta times the scale of its axis, cut to a whole number: 0.015625 * 1024 = 16.
// Turning natural off flips both signs. A delta of 0.5 counts as 0.25, so a scale of 100 gives 25,
// and 0.25 * 100,000 = 25,000 points are cut to 2000 for one event.
TEST(ScrollOutputTests, ChangesPostWholePointsInTheSystemsDirection) {
    struct Case {
        std::string name;
        bool natural;
        double dx;
        double dy;
        ScrollOutput::Scale scale;
        std::int32_t h;
        std::int32_t v;
    };
    const std::vector<Case> cases{
        {"natural", true, 0.015625, -0.03125, {1024, 512}, 16, -16},
        {"not natural", false, 0.015625, -0.03125, {1024, 512}, -16, 16},
        {"a float just below 0.01 truncates", true, 0.01, 0, {1000, 1000}, 9, 0},
        {"a delta beyond the bound is clamped", true, 0.5, -0.5, {100, 100}, 25, -25},
        {"the per-event bound", true, 0.25, 0, {100'000, 1}, 2000, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scrolling s;
        s.output.setNatural(c.natural);
        EXPECT_EQ(s.send(Phase::changed, 2, t0 + 10 * ms, c.dx, c.dy, 0, 0, c.scale), Outcome::posted(1));
        EXPECT_EQ(wheels(s.sink), (std::vector<ScrollWheelInput>{event(0, 0, ScrollPhase::began),
                                                                 event(c.h, c.v, ScrollPhase::changed)}));
    }
}

// The changes at 6 and 7 ms come too soon after the post at 4 ms, so their movement is added up
// and goes out with the one at 10 ms: 16 + 0.4 + 16 = 32.4, posted as 32. The 0.4 left and the
// last 0.1 make less than a point, so nothing is posted.
TEST(ScrollOutputTests, ChangesFasterThanTheEventSpacingAreHeldAndCoalesced) {
    Scrolling s;
    EXPECT_EQ(s.send(Phase::changed, 2, t0 + 4 * ms, 0.016), Outcome::posted(1));
    EXPECT_EQ(s.send(Phase::changed, 3, t0 + 6 * ms, 0.016), Outcome::held());
    EXPECT_EQ(s.send(Phase::changed, 4, t0 + 7 * ms, 0.0004), Outcome::held());
    EXPECT_EQ(s.send(Phase::changed, 5, t0 + 10 * ms, 0.016), Outcome::posted(1));
    const std::vector<ScrollWheelInput> posted = wheels(s.sink);
    ASSERT_EQ(posted.size(), 3u);
    // 0.016 is a float slightly above 0.016: 16 points each, with the fractions carried.
    EXPECT_EQ(posted[1].horizontal, 16);
    EXPECT_EQ(posted[2].horizontal, 32);
    // A movement below one point is held even when due.
    EXPECT_EQ(s.send(Phase::changed, 6, t0 + 20 * ms, 0.0001), Outcome::held());
}

// Newer is judged by the distance modulo 2^32, so 0 follows 4,294,967,295. A distance of exactly
// half the range, from 0 to 2,147,483,648, counts as stale. A refused message leaves the last
// sequence as it was.
TEST(ScrollOutputTests, SequencesMustBeNewerAcrossWrapAround) {
    struct Case {
        std::uint32_t last;
        std::uint32_t next;
        bool accepted;
    };
    const std::vector<Case> cases{
        {7, 5, false}, {7, 7, false}, {7, 8, true}, {4'294'967'295u, 0, true}, {0, 2'147'483'648u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.last) + " then " + std::to_string(c.next));
        RecordingSink sink;
        ScrollOutput output;
        ASSERT_EQ(output.handle(gesture(Phase::began, c.last), here, t0, sink, scale1000),
                  Outcome::posted(1));
        const Outcome outcome =
            output.handle(gesture(Phase::changed, c.next, 0.01), std::nullopt, t0 + 10 * ms, sink, scale1000);
        EXPECT_EQ(outcome, c.accepted ? Outcome::posted(1) : Outcome::refused(Refusal::stale));
        EXPECT_EQ(output.lastSequence(), c.accepted ? c.next : c.last);
    }
}

// The sequences used here are all newer than 1, so the refusals come from the other gesture id and
// from a location that is absent or not a number. Comparing with the copy shows that a refused
// message does not use up its sequence either.
TEST(ScrollOutputTests, RefusalsLeaveTheRunningGestureAlone) {
    Scrolling s;
    const ScrollOutput before = s.output;
    EXPECT_EQ(s.output.handle(gesture(Phase::changed, 2, 0.1, 0, 0, 0, 3), std::nullopt, t0 + 10 * ms, s.sink,
                              scale1000),
              Outcome::refused(Refusal::outOfOrder));
    EXPECT_EQ(s.output.handle(gesture(Phase::began, 3), std::nullopt, t0 + 10 * ms, s.sink, scale1000),
              Outcome::refused(Refusal::nowhere));
    EXPECT_EQ(s.output.handle(gesture(Phase::began, 4), ScreenPoint{std::nan(""), 1}, t0 + 10 * ms, s.sink,
                              scale1000),
              Outcome::refused(Refusal::nowhere));
    EXPECT_EQ(s.output, before);
    EXPECT_EQ(wheels(s.sink).size(), 1u);

    ScrollOutput idle;
    EXPECT_EQ(idle.handle(gesture(Phase::ended, 1), std::nullopt, t0, s.sink, scale1000),
              Outcome::refused(Refusal::outOfOrder));
}

// Eight starts at 0 to 7 ms fill the limit, so the one at 500 ms is refused, and gesture 7 runs on
// with sequence 8. At 1000 ms the first start is exactly a second old and no longer counts. The
// accepted start posts two events, the end of gesture 7 and its own beginning.
TEST(ScrollOutputTests, TheNinthStartWithinASecondIsRateLimited) {
    RecordingSink sink;
    ScrollOutput output;
    for (std::uint32_t i = 0; i < 8; ++i) {
        const Outcome outcome =
            output.handle(gesture(Phase::began, i + 1, 0, 0, 0, 0, static_cast<std::uint16_t>(i)), here,
                          t0 + i * ms, sink, scale1000);
        // Each new start first ends the gesture before it.
        EXPECT_EQ(outcome, Outcome::posted(i == 0 ? 1 : 2));
    }
    EXPECT_EQ(output.handle(gesture(Phase::began, 9, 0, 0, 0, 0, 9), here, t0 + 500 * ms, sink, scale1000),
              Outcome::refused(Refusal::rateLimited));
    EXPECT_EQ(output.activeGesture(), 7);
    EXPECT_EQ(output.lastSequence(), 8u);
    EXPECT_EQ(output.handle(gesture(Phase::began, 10, 0, 0, 0, 0, 9), here, t0 + 1000 * ms, sink, scale1000),
              Outcome::posted(2));
}

// An empty result means the message would be accepted. A message that starts a session is not
// measured against the last sequence, so a start with sequence 1 passes there but is stale
// otherwise. It has to be a start, though: a change is out of order even with a newer sequence.
TEST(ScrollOutputTests, CheckAgreesWithHandleWithoutChangingAnything) {
    struct Case {
        std::string name;
        ScrollGesture g;
        bool startsSession;
        std::optional<Refusal> refusal;
    };
    const std::vector<Case> cases{
        {"a change for the running gesture", gesture(Phase::changed, 2), false, std::nullopt},
        {"a stale change", gesture(Phase::changed, 1), false, Refusal::stale},
        {"a change for another gesture", gesture(Phase::changed, 2, 0, 0, 0, 0, 5), false,
         Refusal::outOfOrder},
        {"a change cannot start a session", gesture(Phase::changed, 2), true, Refusal::outOfOrder},
        {"a new session does not judge the sequence", gesture(Phase::began, 1), true, std::nullopt},
        {"a stale start", gesture(Phase::began, 1), false, Refusal::stale},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scrolling s;
        const ScrollOutput before = s.output;
        EXPECT_EQ(s.output.check(c.g, c.startsSession, t0 + 10 * ms), c.refusal);
        EXPECT_EQ(s.output, before);
    }
}

// With 1000 points per unit the release speeds are 50 and 200 points per second, and only the
// latter starts momentum, in either direction. The release itself posts the end of the scroll
// phase. Momentum events come from the later steps, carry no scroll phase, and begin once before
// they continue.
TEST(ScrollOutputTests, AFastReleaseStartsMomentumAndASlowOneEnds) {
    struct Case {
        double vx;
        bool momentum;
    };
    for (const Case& c : std::vector<Case>{{0.05, false}, {0.2, true}, {-0.2, true}}) {
        SCOPED_TRACE(c.vx);
        Scrolling s;
        EXPECT_EQ(s.send(Phase::ended, 2, t0 + 20 * ms, 0, 0, c.vx), Outcome::posted(1));
        EXPECT_EQ(s.output.isMomentum(), c.momentum);
        EXPECT_EQ(s.output.isActive(), c.momentum);
        EXPECT_EQ(wheels(s.sink).back(), event(0, 0, ScrollPhase::ended));
        if (c.momentum) {
            EXPECT_EQ(s.output.nextMomentumStepAt(), t0 + 20 * ms + base::Duration::nanoseconds(8'333'333));
            EXPECT_EQ(s.output.stepMomentum(t0 + 30 * ms, s.sink), Outcome::posted(1));
            const ScrollWheelInput first = wheels(s.sink).back();
            EXPECT_EQ(first.momentum, MomentumPhase::began);
            EXPECT_EQ(first.phase, ScrollPhase::none);
            EXPECT_EQ(first.horizontal > 0, c.vx > 0);
            EXPECT_EQ(s.output.stepMomentum(t0 + 40 * ms, s.sink), Outcome::posted(1));
            EXPECT_EQ(wheels(s.sink).back().momentum, MomentumPhase::continued);
        } else {
            EXPECT_EQ(s.output.nextMomentumStepAt(), std::nullopt);
        }
    }
}

// An ending does not wait for the event spacing. The first change posts 11 points and keeps
// 0.71875; the second brings the sum to 12.4375, of which 12 are flushed before the ended event
// and 0.4375 is dropped.
TEST(ScrollOutputTests, EndingFlushesWholePointsAndDropsTheRest) {
    Scrolling s;
    // 3/256 of a unit is 11.71875 points.
    EXPECT_EQ(s.send(Phase::changed, 2, t0 + 4 * ms, 0.01171875), Outcome::posted(1));
    EXPECT_EQ(s.send(Phase::changed, 3, t0 + 5 * ms, 0.01171875), Outcome::held());
    EXPECT_EQ(s.send(Phase::cancelled, 4, t0 + 6 * ms), Outcome::posted(2));
    const std::vector<ScrollWheelInput> posted = wheels(s.sink);
    ASSERT_EQ(posted.size(), 4u);
    EXPECT_EQ(posted[1].horizontal, 11);
    EXPECT_EQ(posted[2], event(12, 0, ScrollPhase::changed));
    EXPECT_EQ(posted[3], event(0, 0, ScrollPhase::ended));
    EXPECT_FALSE(s.output.isActive());
}

// A step 200 ms late moves no further than one 50 ms late, so a stalled caller causes no jump. The
// next step is then timed from the late one, and the missed steps are not made up.
TEST(ScrollOutputTests, ALateMomentumStepCatchesUpFiftyMillisecondsOnly) {
    std::vector<ScrollWheelInput> steps;
    for (const base::Duration late : {50 * ms, 200 * ms}) {
        Scrolling s;
        ASSERT_EQ(s.send(Phase::ended, 2, t0, 0, 0, 0.5), Outcome::posted(1));
        ASSERT_EQ(s.output.stepMomentum(t0 + late, s.sink), Outcome::posted(1));
        steps.push_back(wheels(s.sink).back());
        EXPECT_EQ(s.output.nextMomentumStepAt(), t0 + late + base::Duration::nanoseconds(8'333'333));
    }
    EXPECT_GT(steps[0].horizontal, 0);
    EXPECT_EQ(steps[0], steps[1]);
}

TEST(ScrollOutputTests, MomentumDecaysBelowTheStopSpeedThenEnds) {
    Scrolling s;
    ASSERT_EQ(s.send(Phase::ended, 2, t0, 0, 0, 0.2), Outcome::posted(1));
    base::Instant now = t0;
    std::int64_t moved = 0;
    // The time bound keeps the loop finite if momentum should fail to stop. Each step posts one
    // event, even when it carries no whole point.
    while (s.output.isMomentum() && now < t0 + 5'000 * ms) {
        now = *s.output.nextMomentumStepAt();
        ASSERT_EQ(s.output.stepMomentum(now, s.sink), Outcome::posted(1));
        moved += wheels(s.sink).back().horizontal;
    }
    // 200 points/s keeps 0.135 per second: below 12 after ln(0.06)/ln(0.135), about 1.4 s.
    EXPECT_GT(now, t0 + 1'380 * ms);
    EXPECT_LT(now, t0 + 1'430 * ms);
    EXPECT_EQ(wheels(s.sink).back(), event(0, 0, ScrollPhase::none, MomentumPhase::ended));
    // The distance is the integral of the decaying speed, 200 * (1 - 0.06) / ln(1/0.135), less the fractions
    // left.
    EXPECT_GE(moved, 88);
    EXPECT_LE(moved, 94);
    EXPECT_EQ(s.output.nextMomentumStepAt(), std::nullopt);
}

// Keeping all of the speed rules out an end by slowing down, so only the time limit can stop this
// loop. 480 steps of 8,333,333 ns fall 160 ns short of 4 s, so step 481 is the one that ends it,
// less than one step past the limit.
TEST(ScrollOutputTests, MomentumEndsAfterFourSecondsWhateverItsSpeed) {
    ScrollOutput::Limits limits;
    limits.momentumKeptPerSecond = 1.0;
    Scrolling s(limits);
    ASSERT_EQ(s.send(Phase::ended, 2, t0, 0, 0, 1.0), Outcome::posted(1));
    base::Instant now = t0;
    while (s.output.isMomentum()) {
        now = *s.output.nextMomentumStepAt();
        ASSERT_EQ(s.output.stepMomentum(now, s.sink), Outcome::posted(1));
    }
    EXPECT_GE(now, t0 + 4'000 * ms);
    EXPECT_LT(now, t0 + 4'000 * ms + base::Duration::nanoseconds(8'333'333));
    EXPECT_EQ(wheels(s.sink).back(), event(0, 0, ScrollPhase::none, MomentumPhase::ended));
}

// The quiet time runs from the last change at 10 ms, not from the start: 249 ms is too short and
// 250 ms ends the gesture. A later tick finds nothing to end.
TEST(ScrollOutputTests, AQuietGestureIsEndedByTheTick) {
    Scrolling s;
    EXPECT_EQ(s.send(Phase::changed, 2, t0 + 10 * ms, 0.01), Outcome::posted(1));
    EXPECT_EQ(s.output.tick(t0 + 259 * ms, s.sink), 0);
    EXPECT_TRUE(s.output.isScrolling());
    EXPECT_EQ(s.output.tick(t0 + 260 * ms, s.sink), 1);
    EXPECT_EQ(wheels(s.sink).back(), event(0, 0, ScrollPhase::ended));
    EXPECT_FALSE(s.output.isActive());
    EXPECT_EQ(s.output.tick(t0 + 900 * ms, s.sink), 0);
}

// The release has already posted the end of the scroll phase, so momentum that has posted no event
// can stop silently. Once a step has gone out, its momentum phase has to be closed by an event. A
// step after the end posts nothing.
TEST(ScrollOutputTests, EndStopsWhateverRuns) {
    struct Case {
        std::string name;
        int momentumSteps;
        std::vector<ScrollWheelInput> endPosts;
    };
    const std::vector<Case> cases{
        {"momentum that posted nothing", 0, {}},
        {"momentum under way", 1, {event(0, 0, ScrollPhase::none, MomentumPhase::ended)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scrolling s;
        ASSERT_EQ(s.send(Phase::ended, 2, t0, 0, 0, 1.0), Outcome::posted(1));
        for (int i = 0; i < c.momentumSteps; ++i) {
            ASSERT_EQ(s.output.stepMomentum(*s.output.nextMomentumStepAt(), s.sink), Outcome::posted(1));
        }
        s.sink.clear();
        EXPECT_EQ(s.output.end(s.sink), static_cast<std::int64_t>(c.endPosts.size()));
        EXPECT_EQ(wheels(s.sink), c.endPosts);
        EXPECT_FALSE(s.output.isActive());
        EXPECT_EQ(s.output.stepMomentum(t0 + 100 * ms, s.sink), Outcome::posted(0));
    }
    Scrolling running;
    running.sink.clear();
    EXPECT_EQ(running.output.end(running.sink), 1);
    EXPECT_EQ(wheels(running.sink), (std::vector<ScrollWheelInput>{event(0, 0, ScrollPhase::ended)}));
}

// Attempt 1 was the start and the held change made none, so the release flushes 9 points as
// attempt 2 and its ended event fails as attempt 3. One event went out, the gesture stays active
// and its sequence is used. The later tick posts the missing end, and the release speed starts no
// momentum.
TEST(ScrollOutputTests, AFailedEndingKeepsTheGestureForARetry) {
    Scrolling s;
    ASSERT_EQ(s.send(Phase::changed, 2, t0 + 2 * ms, 0.01), Outcome::held());
    s.sink.failAttempt(3);
    EXPECT_EQ(s.send(Phase::ended, 3, t0 + 3 * ms, 0, 0, 0.5), Outcome::failed(1));
    EXPECT_EQ(s.output.activeGesture(), 1);
    EXPECT_EQ(s.output.lastSequence(), 3u);
    EXPECT_EQ(s.output.tick(t0 + 300 * ms, s.sink), 1);
    EXPECT_EQ(wheels(s.sink), (std::vector<ScrollWheelInput>{event(0, 0, ScrollPhase::began),
                                                             event(9, 0, ScrollPhase::changed),
                                                             event(0, 0, ScrollPhase::ended)}));
    EXPECT_FALSE(s.output.isActive());
}

TEST(ScrollOutputTests, PostingFailuresReportWhatWentOut) {
    {
        // A new start whose ending of the old gesture fails still takes over.
        Scrolling s;
        // Attempt 2 is the end of gesture 1, so nothing goes out in this call, yet gesture 2
        // becomes the active one.
        s.sink.failAttempt(2);
        EXPECT_EQ(
            s.output.handle(gesture(Phase::began, 2, 0, 0, 0, 0, 2), here, t0 + 5 * ms, s.sink, scale1000),
            Outcome::failed(0));
        EXPECT_EQ(s.output.activeGesture(), 2);
    }
    {
        Scrolling s;
        s.sink.failAttempt(2);
        // The 9 whole points of the failed event are given up, not sent again: the next change of
        // 0.001 posts 1 point, where a resend would have made it 10.
        EXPECT_EQ(s.send(Phase::changed, 2, t0 + 5 * ms, 0.01), Outcome::failed(0));
        EXPECT_EQ(s.send(Phase::changed, 3, t0 + 10 * ms, 0.001), Outcome::posted(1));
        EXPECT_EQ(wheels(s.sink).back().horizontal, 1);
    }
    {
        // A failed momentum step stops the motion; the next step ends it.
        Scrolling s;
        ASSERT_EQ(s.send(Phase::ended, 2, t0, 0, 0, 1.0), Outcome::posted(1));
        // The start and the release took attempts 1 and 2, so this fails the first momentum event.
        // Momentum stays on after the failure so that the following step can still post its end.
        s.sink.failAttempt(3);
        EXPECT_EQ(s.output.stepMomentum(t0 + 10 * ms, s.sink), Outcome::failed(0));
        EXPECT_TRUE(s.output.isMomentum());
        EXPECT_EQ(s.output.stepMomentum(t0 + 20 * ms, s.sink), Outcome::posted(1));
        EXPECT_EQ(wheels(s.sink).back(), event(0, 0, ScrollPhase::none, MomentumPhase::ended));
        EXPECT_FALSE(s.output.isActive());
    }
}

}  // namespace
}  // namespace scroll_output_tests
}  // namespace duroro_daved_core
