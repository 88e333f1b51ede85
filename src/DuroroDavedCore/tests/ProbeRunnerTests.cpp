/*
 * Runs ProbeRunner through whole plans in virtual time and checks what reached the sink, at which
 * deadlines, and what the outcome reports. A Rig holds the sink, clock, cancellation flag and
 * permission switch of one run and hands them to the runner, the last two as callbacks. Tests
 * interfere through the clock's sleep hook: the runner sleeps once before posting a step, so sleep
 * number n comes just before step n, counted from 1. Sink failures are planned beforehand by
 * attempt number. The countdown and the report text are tested without a plan.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "DuroroDavedCore/ProbeLimits.h"
#include "DuroroDavedCore/ProbeRunner.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace duroro_daved_core {
namespace probe_runner_tests {
namespace {

using recording_sink::RecordingSink;

// Virtual time: a sleep moves the clock to its deadline (plus a chosen lateness)
// and then lets the test act, as another thread or a signal would.
class FakeClock final : public ProbeClock {
public:
    explicit FakeClock(base::Instant start = base::Instant() + base::Duration::seconds(1)) : now_(start) {}
    base::Instant now() const override { return now_; }
    // The sleep is recorded before the hook runs, so the hook sees 1 during the first sleep. A
    // deadline already reached is still recorded and still calls the hook, but cannot set the
    // clock back. With 3 ms of lateness, waiting from 1 s for 1.5 s leaves the clock at 1.503 s.
    void sleepUntil(base::Instant instant) override {
        sleeps.push_back(instant);
        if (instant > now_) {
            now_ = instant + lateness;
        }
        if (onSleep) {
            onSleep(sleeps.size());
        }
    }

    std::vector<base::Instant> sleeps;
    base::Duration lateness;
    // Called with the number of sleeps so far.
    std::function<void(std::size_t)> onSleep;

private:
    base::Instant now_;
};

const DisplayRect display{0, 0, 1920, 1080};

// The counts in the tests below rest on this plan: 964 steps, with the pen entering proximity at
// index 0, hovering, and pressing at index 241. Changing the display, the inset or the planner's
// defaults can shift those numbers.
ProbePlan defaultPlan() {
    return ProbePlanner::plan(ProbeConfiguration{}, TabletSpace::standard(), *display.inset(0.2), display)
        .value();
}

// Take a new one for each run, since the sink keeps its events and the clock its sleeps. The
// callbacks read flag and permitted when they are called, so a sleep hook can change either in
// mid-run.
struct Rig {
    explicit Rig(ProbeOutputMode mode = ProbeOutputMode::tablet) : sink(encoder(mode)) {}

    // Static because the constructor calls it to build sink, the first member, when the others do
    // not exist yet.
    static ProbeEventEncoder encoder(ProbeOutputMode mode) {
        ProbeEventEncoder e;
        e.mode = mode;
        return e;
    }

    ProbeOutcome run(const ProbePlan& plan) {
        return ProbeRunner::run(
            plan, sink, clock, [this] { return flag.isCancelled(); },
            [this] {
                ++permissionChecks;
                return permitted;
            });
    }

    RecordingSink sink;
    FakeClock clock;
    CancellationFlag flag;
    bool permitted = true;
    int permissionChecks = 0;
};

std::vector<ProbeAction> actions(const std::vector<ProbeEvent>& events) {
    std::vector<ProbeAction> result;
    for (const ProbeEvent& e : events) {
        result.push_back(e.action);
    }
    return result;
}

// A deadline is the start time plus the step's offset, not the last wake-up plus a gap. If the 3
// ms of lateness were carried along, the last deadline would be almost 3 s off after 963 earlier
// sleeps.
TEST(ProbeRunnerTest, ACompleteRunPostsEveryStepOnAbsoluteDeadlines) {
    Rig rig;
    // Every wake-up comes 3 ms late; the deadlines must not drift with it.
    rig.clock.lateness = base::Duration::milliseconds(3);
    const ProbePlan plan = defaultPlan();
    const ProbeOutcome outcome = rig.run(plan);

    EXPECT_EQ(outcome.ending, ProbeOutcome::Ending::completed());
    EXPECT_EQ(outcome.posted, 964);
    EXPECT_TRUE(outcome.released.empty());
    EXPECT_FALSE(outcome.buttonMayBeDown || outcome.mayBeInProximity || outcome.permissionLost);
    EXPECT_TRUE(outcome.isClean());
    EXPECT_EQ(outcome.lines(),
              (std::vector<std::string>{"done: 964 events posted", "pen lifted and out of proximity"}));

    std::vector<ProbeEvent> expected;
    for (const ProbeStep& step : plan.steps) {
        expected.push_back(step.event);
    }
    EXPECT_EQ(rig.sink.events(), expected);
    ASSERT_EQ(rig.clock.sleeps.size(), plan.steps.size());
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        ASSERT_EQ(rig.clock.sleeps[k], base::Instant() + base::Duration::seconds(1) + plan.steps[k].offset)
            << k;
    }
    // At step 0 and every 24th after it (40 times over 964 steps), then once at the end.
    EXPECT_EQ(rig.permissionChecks, 41 + 1);
}

// A cancellation during sleep n is seen before step n is posted, so n - 1 steps went out. The
// releases depend on what is held: nothing before the pen has entered, an exit while hovering, an
// up and then an exit during the drag. Sleep 400 gives 399 steps and 2 releases, 401 posts.
TEST(ProbeRunnerTest, CancellationEndsTheRunAndReleasesWhatIsHeld) {
    const ProbePlan plan = defaultPlan();
    struct Case {
        const char* name;
        // Cancel during the sleep before this step (1-based), 0 for before the run.
        std::size_t cancelAtSleep;
        std::int64_t posted;
        std::vector<ProbeAction> released;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {"before the first step", 0, 0, {}, {"cancelled: 0 events posted", "nothing was posted"}},
        {"at the first step", 1, 0, {}, {"cancelled: 0 events posted", "nothing was posted"}},
        {"while hovering in",
         100,
         99 + 1,
         {ProbeAction::proximityExit},
         {"cancelled: 100 events posted", "release posted: proximityExit",
          "pen lifted and out of proximity"}},
        {"during the drag",
         400,
         399 + 2,
         {ProbeAction::up, ProbeAction::proximityExit},
         {"cancelled: 401 events posted", "release posted: up, proximityExit",
          "pen lifted and out of proximity"}},
    };
    for (const Case& c : cases) {
        Rig rig;
        if (c.cancelAtSleep == 0) {
            rig.flag.cancel();
        }
        rig.clock.onSleep = [&rig, &c](std::size_t sleeps) {
            if (sleeps == c.cancelAtSleep) {
                rig.flag.cancel();
            }
        };
        const ProbeOutcome outcome = rig.run(plan);
        EXPECT_EQ(outcome.ending, ProbeOutcome::Ending::cancelled()) << c.name;
        EXPECT_EQ(outcome.posted, c.posted) << c.name;
        EXPECT_EQ(outcome.released, c.released) << c.name;
        EXPECT_EQ(outcome.lines(), c.lines) << c.name;
        EXPECT_FALSE(outcome.isClean()) << c.name;
        // The release goes where the pen last was.
        if (!c.released.empty()) {
            const std::vector<ProbeEvent> events = rig.sink.events();
            // The step being waited for was not posted, so the last posted one has index n - 2:
            // sleep 400 gives index 398. The check on released keeps out n = 0 and n = 1, where
            // the unsigned subtraction would wrap.
            const PenSample& last = plan.steps[c.cancelAtSleep - 2].event.sample;
            EXPECT_EQ(events.back().sample.location, last.location) << c.name;
            EXPECT_EQ(events.back().action, ProbeAction::proximityExit) << c.name;
        }
    }
}

// Permission is asked at intervals of 24 steps, so posting goes on for a while after it is gone.
// Steps 30 to 47 still go out, and the check at index 48 ends the run. The exit is released all
// the same, and the final check leads to the warning.
TEST(ProbeRunnerTest, RevokedPermissionIsNoticedAtTheNextCheck) {
    Rig rig;
    // Permission goes away once step 30 (index 30) has been slept for.
    rig.clock.onSleep = [&rig](std::size_t sleeps) { rig.permitted = sleeps <= 30; };
    const ProbeOutcome outcome = rig.run(defaultPlan());
    EXPECT_EQ(outcome.ending, ProbeOutcome::Ending::permissionRevoked());
    EXPECT_EQ(outcome.posted, 48 + 1);
    EXPECT_EQ(outcome.released, std::vector{ProbeAction::proximityExit});
    EXPECT_TRUE(outcome.permissionLost);
    EXPECT_EQ(
        outcome.lines(),
        (std::vector<std::string>{
            "error: event-posting permission was revoked mid-run; 49 events posted",
            "release posted: proximityExit", "pen lifted and out of proximity",
            "WARNING: posting permission is missing, and the system may drop events silently without it, so "
            "the release may not have arrived. Click the physical mouse or trackpad once."}));
    // The checks at steps 0, 24 and 48, then the final one.
    EXPECT_EQ(rig.permissionChecks, 4);
}

// In tablet mode no step is skipped, so attempt numbers equal 1-based step numbers, and the
// releases take the numbers that follow. The posted count covers successes only.
TEST(ProbeRunnerTest, SinkFailuresEndTheRunOrStayHeld) {
    const ProbePlan plan = defaultPlan();
    const std::string reason = SinkError::postingFailed("planned failure").describe();
    struct Case {
        const char* name;
        // Attempts (1-based) that fail, and the step before which the run is cancelled (0: never).
        std::vector<std::size_t> failing;
        std::size_t cancelAtSleep;
        ProbeOutcome expected;
    };
    // The closing booleans are buttonMayBeDown, mayBeInProximity and permissionLost. When attempt
    // 242 fails, 241 steps and 2 releases make 243 posts. Cancelling at sleep 400 makes attempt
    // 400 the up, and the exit still goes out as attempt 401 although the up failed. Cancelling at
    // sleep 300 makes 300 and 301 the two releases, so both the button and proximity are reported
    // as possibly held.
    const Case cases[] = {
        // The down step's post fails: its button is still released.
        {"down fails",
         {242},
         0,
         {ProbeOutcome::Ending::failed(reason),
          241 + 2,
          {ProbeAction::up, ProbeAction::proximityExit},
          {},
          false,
          false,
          false}},
        {"release up fails",
         {400},
         400,
         {ProbeOutcome::Ending::cancelled(),
          399 + 1,
          {ProbeAction::proximityExit},
          {ReleaseFailure{ProbeAction::up, reason}},
          true,
          false,
          false}},
        {"both releases fail",
         {300, 301},
         300,
         {ProbeOutcome::Ending::cancelled(),
          299,
          {},
          {{ProbeAction::up, reason}, {ProbeAction::proximityExit, reason}},
          true,
          true,
          false}},
    };
    for (const Case& c : cases) {
        Rig rig;
        for (std::size_t attempt : c.failing) {
            rig.sink.failAttempt(attempt);
        }
        rig.clock.onSleep = [&rig, &c](std::size_t sleeps) {
            if (sleeps == c.cancelAtSleep) {
                rig.flag.cancel();
            }
        };
        const ProbeOutcome outcome = rig.run(plan);
        EXPECT_EQ(outcome, c.expected) << c.name << ": " << outcome.ending.describe();
        EXPECT_FALSE(outcome.isClean()) << c.name;
    }

    Rig rig;
    rig.sink.failAttempt(400);
    rig.clock.onSleep = [&rig](std::size_t sleeps) {
        if (sleeps == 400) {
            rig.flag.cancel();
        }
    };
    EXPECT_EQ(
        rig.run(plan).lines(),
        (std::vector<std::string>{"cancelled: 400 events posted", "release posted: proximityExit",
                                  "RELEASE FAILED: up (" + reason + ")",
                                  "WARNING: the left button may still be down. Click the physical mouse or "
                                  "trackpad once to clear it."}));
}

// An action that does not fit the pen's state ends the run as a failure, and that step does not go
// out. Indexes 0 to 4 are posted, index 5 is refused, and the exit makes 6.
TEST(ProbeRunnerTest, AnInvalidTransitionStopsBeforePosting) {
    ProbePlan plan = defaultPlan();
    // A drag while still hovering.
    plan.steps[5].event.action = ProbeAction::drag;
    Rig rig;
    const ProbeOutcome outcome = rig.run(plan);
    EXPECT_EQ(outcome.ending, ProbeOutcome::Ending::failed("invalid pen transition: drag while hovering"));
    EXPECT_EQ(outcome.posted, 5 + 1);
    const std::vector<ProbeAction> posted = actions(rig.sink.events());
    EXPECT_EQ(posted.back(), ProbeAction::proximityExit);
    EXPECT_EQ(std::count(posted.begin(), posted.end(), ProbeAction::drag), 0);
    EXPECT_EQ(outcome.lines().front(),
              "error: posting failed (invalid pen transition: drag while hovering); 6 events posted");
}

TEST(ProbeRunnerTest, EmptyAndOversizedPlans) {
    Rig empty;
    empty.permitted = false;
    // With no steps there is no sleep, but permission is still asked once at the end. Its absence
    // alone makes a completed run unclean.
    const ProbeOutcome none = empty.run(ProbePlan{});
    EXPECT_TRUE(empty.clock.sleeps.empty());
    EXPECT_EQ(empty.permissionChecks, 1);
    EXPECT_EQ(none.ending, ProbeOutcome::Ending::completed());
    EXPECT_FALSE(none.isClean());
    EXPECT_EQ(none.lines(),
              (std::vector<std::string>{
                  "done: 0 events posted", "nothing was posted",
                  "WARNING: posting permission is missing, and the system may drop events silently "
                  "without it, so the release may not have arrived. Click the physical mouse or "
                  "trackpad once."}));

    // Enter, then more hover steps than one run may post.
    ProbePlan huge = defaultPlan();
    huge.steps.resize(2);
    // The copies share one offset, so virtual time stands still after the first of them while the
    // sleeps are still counted. The run stops after 10,000 of the 10,005 steps and ends as
    // completed. The exit is not held back by that limit, which gives 10,001 posts.
    huge.steps.resize(10'005, huge.steps[1]);
    Rig rig;
    const ProbeOutcome outcome = rig.run(huge);
    EXPECT_EQ(outcome.ending, ProbeOutcome::Ending::completed());
    EXPECT_EQ(rig.clock.sleeps.size(), 10'000u);
    EXPECT_EQ(outcome.posted, 10'000 + 1);
    EXPECT_EQ(outcome.released, std::vector{ProbeAction::proximityExit});
}

// This mode skips the enter and exit steps instead of posting them, so 964 steps give 962 posts,
// and the run still counts as clean.
TEST(ProbeRunnerTest, PlainMouseSkipsProximityYetLeavesNothingHeld) {
    const ProbePlan plan = defaultPlan();
    Rig complete(ProbeOutputMode::plainMouse);
    const ProbeOutcome outcome = complete.run(plan);
    EXPECT_EQ(outcome.posted, 962);
    EXPECT_EQ(complete.sink.skipped(), 2u);
    EXPECT_TRUE(outcome.isClean());

    Rig cancelled(ProbeOutputMode::plainMouse);
    cancelled.clock.onSleep = [&cancelled](std::size_t sleeps) {
        if (sleeps == 400) {
            cancelled.flag.cancel();
        }
    };
    const ProbeOutcome released = cancelled.run(plan);
    EXPECT_EQ(released.released, std::vector{ProbeAction::up});
    EXPECT_FALSE(released.mayBeInProximity);
    // Of the 399 steps before sleep 400 the enter was skipped, which leaves 398, and the released
    // up makes 399. No exit is due, as the sink was sent no enter.
    EXPECT_EQ(released.posted, 398 + 1);
}

// The clock starts 10 ns below the greatest instant and the second step is due 100 ns after the
// start. The sum has to stop at the greatest instant, because a wrapped one would be a deadline
// far in the past. The two steps leave the pen hovering, hence the third post.
TEST(ProbeRunnerTest, DeadlinesBeyondSixtyFourBitsSaturate) {
    Rig rig;
    rig.clock = FakeClock(base::Instant::max() - base::Duration::nanoseconds(10));
    ProbePlan plan = defaultPlan();
    plan.steps.resize(2);
    plan.steps[1].offset = base::Duration::nanoseconds(100);
    EXPECT_EQ(rig.run(plan).posted, 2 + 1);
    EXPECT_EQ(rig.clock.sleeps.back(), base::Instant::max());
}

// The seconds left are announced at the start of each second, followed by ten sleeps of 100 ms.
// Sleep 15 of a 3 s countdown falls in its second second, so 3 and 2 were announced by then. Zero
// and negative lengths finish at once, and 61 is cut to 60.
TEST(ProbeRunnerTest, CountdownTicksEveryTenthOfASecond) {
    struct Case {
        std::int64_t seconds;
        // Cancel during this sleep (1-based), 0: never.
        std::size_t cancelAtSleep;
        bool finished;
        std::vector<std::int64_t> announced;
        std::size_t sleeps;
    };
    const Case cases[] = {
        {3, 0, true, {3, 2, 1}, 30}, {3, 15, false, {3, 2}, 15}, {0, 0, true, {}, 0},
        {-4, 0, true, {}, 0},        {61, 1, false, {60}, 1},
    };
    for (const Case& c : cases) {
        FakeClock clock;
        CancellationFlag flag;
        clock.onSleep = [&](std::size_t sleeps) {
            if (sleeps == c.cancelAtSleep) {
                flag.cancel();
            }
        };
        std::vector<std::int64_t> announced;
        const bool finished = ProbeRunner::countdown(
            c.seconds, clock, [&flag] { return flag.isCancelled(); },
            [&announced](std::int64_t n) { announced.push_back(n); });
        EXPECT_EQ(finished, c.finished) << c.seconds;
        EXPECT_EQ(announced, c.announced) << c.seconds;
        ASSERT_EQ(clock.sleeps.size(), c.sleeps) << c.seconds;
        for (std::size_t i = 0; i < clock.sleeps.size(); ++i) {
            // Deadlines lie on a fixed grid from the clock's start at 1 s: the third is
            // 1,300,000,000 ns.
            EXPECT_EQ(clock.sleeps[i].nanoseconds(), 1'000'000'000 + (i + 1) * 100'000'000) << i;
        }
    }
    // Cancelled before it starts: no second is announced.
    FakeClock clock;
    std::vector<std::int64_t> announced;
    EXPECT_FALSE(ProbeRunner::countdown(
        5, clock, [] { return true; }, [&announced](std::int64_t n) { announced.push_back(n); }));
    EXPECT_TRUE(announced.empty());
}

// Outcomes are built by hand here, so the wording can be checked for combinations that are hard to
// reach in a run. A count of 0 does not bring the line about nothing being posted when a release
// has failed. The closing line follows the two held flags alone: in the last case both are false,
// so the pen is reported as lifted despite the failed up.
TEST(ProbeOutcomeTest, ReportLinesForEachEnding) {
    struct Case {
        ProbeOutcome outcome;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{ProbeOutcome::Ending::failed("eventCreationFailed(mouseMoved)"), 3, {}, {}, false, true, false},
         {"error: posting failed (eventCreationFailed(mouseMoved)); 3 events posted",
          "WARNING: the pen may still be in proximity. Move the physical mouse to reset the pointer."}},
        {{ProbeOutcome::Ending::completed(),
          0,
          {},
          {{ProbeAction::proximityExit, "gone"}},
          false,
          true,
          false},
         {"done: 0 events posted", "RELEASE FAILED: proximityExit (gone)",
          "WARNING: the pen may still be in proximity. Move the physical mouse to reset the pointer."}},
        // The button warning wins over the proximity one.
        {{ProbeOutcome::Ending::cancelled(), 1, {}, {}, true, true, false},
         {"cancelled: 1 events posted",
          "WARNING: the left button may still be down. Click the physical mouse or trackpad once to clear "
          "it."}},
        {{ProbeOutcome::Ending::cancelled(), 0, {}, {{ProbeAction::up, "x"}}, false, false, false},
         {"cancelled: 0 events posted", "RELEASE FAILED: up (x)", "pen lifted and out of proximity"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.outcome.lines(), c.lines) << c.outcome.ending.describe();
        EXPECT_FALSE(c.outcome.isClean());
    }
}

}  // namespace
}  // namespace probe_runner_tests
}  // namespace duroro_daved_core
