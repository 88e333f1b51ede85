/*
 * Feeds SystemSuspension scripted events, observations and instants, and compares the action each
 * call returns with the reasons, headline and start times left behind. Two more tests hold the
 * neighbouring pieces to their contracts: LoginSession, which turns a login session's state into
 * the observations used here, and SuspendOrder, which runs four steps in turn. Time is passed in
 * with each call, so no test sleeps or reads a clock. A SystemSuspension remembers earlier events,
 * so the order of calls within a sequence is part of what is tested.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "DuroroDavedCore/SystemSuspension.h"

namespace duroro_daved_core {
namespace {

using Action = SystemSuspension::Action;
using Event = SystemSuspension::Event;
using Observed = SystemSuspension::Observed;
using Reason = SystemSuspension::Reason;
using Away = link_framing::MacAway::Reason;

using namespace base::literals;
// Both fields are empty here, meaning nothing was seen. In a filled Observed the first field says
// whether the screen is locked and the second whether the session is on the console, so awake
// means unlocked and on the console.
const Observed unknown{};
const Observed awake{false, true};

// One call to handle and the action it must return.
struct Step {
    Event event;
    Observed observed;
    base::Instant at;
    Action action;
};

// The reasons and the headline are compared once, after the last step; in between, only the
// returned actions are checked.
struct Sequence {
    std::string name;
    std::vector<Step> steps;
    std::set<Reason> reasons;
    std::optional<Away> headline;
};

TEST(SystemSuspensionTests, EventsAndPollsSuspendAndResume) {
    // Starting 100 s after the clock's zero leaves room for the case that polls at t - 5 s.
    const base::Instant t = base::Instant() + 100_s;
    // An action marks a change only: the first reason gives suspend, losing the last gives resume,
    // and anything between gives none. A poll that sees the session awake leaves a lock alone at 1
    // s but clears it at 3 s, and leaves a sleep alone at 59 s but clears it at 60 s. When several
    // reasons hold, the headline prefers locked to switchedAway, and switchedAway to asleep.
    const std::vector<Sequence> cases{
        {"sleep then wake",
         {{Event::willSleep, unknown, t, Action::suspend}, {Event::didWake, awake, t + 1_s, Action::resume}},
         {},
         std::nullopt},
        {"a poll within two seconds of a lock keeps it",
         {{Event::screenLocked, unknown, t, Action::suspend}, {Event::poll, awake, t + 1_s, Action::none}},
         {Reason::screenLocked},
         Away::locked},
        {"a poll three seconds after a lock clears it",
         {{Event::screenLocked, unknown, t, Action::suspend}, {Event::poll, awake, t + 3_s, Action::resume}},
         {},
         std::nullopt},
        {"waking with the screen still locked",
         {{Event::willSleep, unknown, t, Action::suspend},
          {Event::screenLocked, unknown, t + 1_s, Action::none},
          {Event::didWake, Observed{true, true}, t + 10_s, Action::none}},
         {Reason::screenLocked},
         Away::locked},
        {"a poll off the console",
         {{Event::poll, Observed{false, false}, t, Action::suspend}},
         {Reason::sessionInactive},
         Away::switchedAway},
        {"switched away and locked",
         {{Event::poll, Observed{true, false}, t, Action::suspend}},
         {Reason::sessionInactive, Reason::screenLocked},
         Away::locked},
        {"a poll 59 s after sleep keeps it",
         {{Event::willSleep, unknown, t, Action::suspend}, {Event::poll, awake, t + 59_s, Action::none}},
         {Reason::asleep},
         Away::asleep},
        {"a poll 60 s after sleep forgets it",
         {{Event::willSleep, unknown, t, Action::suspend},
          {Event::launched, awake, t + 60_s, Action::resume}},
         {},
         std::nullopt},
        {"a poll that sees nothing changes nothing",
         {{Event::screenLocked, unknown, t, Action::suspend}, {Event::poll, unknown, t + 30_s, Action::none}},
         {Reason::screenLocked},
         Away::locked},
        {"asleep and switched away",
         {{Event::willSleep, unknown, t, Action::suspend},
          {Event::sessionResigned, unknown, t, Action::none}},
         {Reason::asleep, Reason::sessionInactive},
         Away::switchedAway},
        {"unlocking also clears a forgotten sleep",
         {{Event::willSleep, unknown, t, Action::suspend},
          {Event::screenLocked, unknown, t, Action::none},
          {Event::screenUnlocked, awake, t + 1_s, Action::resume}},
         {},
         std::nullopt},
        {"activating the session clears it at once",
         {{Event::sessionResigned, unknown, t, Action::suspend},
          {Event::sessionActivated, awake, t + 1_s, Action::resume}},
         {},
         std::nullopt},
        {"a poll before a notification's time cannot clear it",
         {{Event::screenLocked, unknown, t, Action::suspend}, {Event::poll, awake, t - 5_s, Action::none}},
         {Reason::screenLocked},
         Away::locked},
    };
    for (const Sequence& c : cases) {
        SCOPED_TRACE(c.name);
        // A new object for each sequence keeps the reasons of one case out of the next.
        SystemSuspension suspension;
        for (const Step& step : c.steps) {
            EXPECT_EQ(suspension.handle(step.event, step.observed, step.at), step.action)
                << rawValue(step.event);
        }
        EXPECT_EQ(suspension.reasons(), c.reasons);
        // Being suspended is the same as having at least one reason, and since() below holds one
        // start time per reason.
        EXPECT_EQ(suspension.isSuspended(), !c.reasons.empty());
        EXPECT_EQ(suspension.headline(), c.headline);
        EXPECT_EQ(suspension.since().size(), c.reasons.size());
    }
}

// The poll at t + 6 s is 6 s after the first lock but 1 s after the second, so none proves that
// the later time counts. For sleep it is the reverse: t + 60 s is only 30 s after the second
// willSleep, so resume proves that the first time was kept.
TEST(SystemSuspensionTests, RepeatedLocksRenewTheirTimeButRepeatedSleepsDoNot) {
    const base::Instant t = base::Instant() + 100_s;
    SystemSuspension locked;
    locked.handle(Event::screenLocked, unknown, t);
    locked.handle(Event::screenLocked, unknown, t + 5_s);
    EXPECT_EQ(locked.handle(Event::poll, awake, t + 6_s), Action::none);
    EXPECT_EQ(locked.since().at(Reason::screenLocked), t + 5_s);

    SystemSuspension asleep;
    asleep.handle(Event::willSleep, unknown, t);
    asleep.handle(Event::willSleep, unknown, t + 30_s);
    EXPECT_EQ(asleep.since().at(Reason::asleep), t);
    EXPECT_EQ(asleep.handle(Event::poll, awake, t + 60_s), Action::resume);
}

TEST(SystemSuspensionTests, RawValuesRoundTripAndNothingElseParses) {
    // Looping over allCases brings a newly listed enumerator into the round trip without a change
    // here.
    for (const Reason reason : base::allCases<SystemSuspension::Reason>) {
        EXPECT_EQ(base::fromRaw<SystemSuspension::Reason>(rawValue(reason)), reason);
    }
    for (const Event event : base::allCases<SystemSuspension::Event>) {
        EXPECT_EQ(base::fromRaw<SystemSuspension::Event>(rawValue(event)), event);
    }
    // These texts are fixed values: changing one breaks whatever compares or parses the old text.
    // They need not match the enumerator's name.
    EXPECT_EQ(rawValue(Reason::sessionInactive), "switched away");
    EXPECT_EQ(rawValue(Reason::screenLocked), "screen locked");
    EXPECT_EQ(rawValue(Event::screensDidWake), "screensDidWake");
    // Parsing is exact, with no trimming: "screen locked " fails on its last space, and
    // "sessionInactive" fails as a Reason because that enumerator's raw value is "switched away".
    for (const std::string raw : {"", "sessionInactive", "Asleep", "screen locked ", "wake"}) {
        EXPECT_EQ(base::fromRaw<SystemSuspension::Reason>(raw), std::nullopt) << raw;
        EXPECT_EQ(base::fromRaw<SystemSuspension::Event>(raw), std::nullopt) << raw;
    }
}

TEST(SystemSuspensionTests, LoginSessionStatesBecomeObservations) {
    struct Case {
        platform::session::LoginSessionState state;
        Observed observed;
    };
    // Only a missing lock state is filled in, and only when the console state is known. A missing
    // console state stays empty, as the last row shows.
    const std::vector<Case> cases{
        // A session that says nothing stays unknown.
        {{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}},
        // One that gives no lock state counts as unlocked.
        {{std::nullopt, true}, {false, true}},
        {{true, false}, {true, false}},
        {{false, true}, {false, true}},
        {{true, std::nullopt}, {true, std::nullopt}},
    };
    // The test and the session share this reader, so a state set after the session was built shows
    // up in its next current().
    auto reader = std::make_shared<platform::session::InMemoryLoginSession>();
    const LoginSession session(reader);
    for (const Case& c : cases) {
        reader->set(c.state);
        EXPECT_EQ(session.current(), c.observed);
        EXPECT_EQ(LoginSession::observed(c.state), c.observed);
    }
    // A session without a reader observes nothing, which gives the same value as unknown.
    EXPECT_EQ(LoginSession(nullptr).current(), Observed{});
}

// Each step appends its own number, so the final list shows both the order and that each step ran
// exactly once.
TEST(SystemSuspensionTests, SuspendOrderRunsItsStepsInOrder) {
    std::vector<int> ran;
    SuspendOrder::run([&] { ran.push_back(1); }, [&] { ran.push_back(2); }, [&] { ran.push_back(3); },
                      [&] { ran.push_back(4); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace duroro_daved_core
