/*
 * Plays timelines of requests and events against the host's session logic and compares the
 * complete effect lists, order included. The core returns starts, stops and replies as values, so
 * a test needs no capture, network or clock: time enters as an argument. Small builders make the
 * expected effects, request() wraps an incoming start as a deferred event, and run() feeds a list
 * of such events to one core. Whatever an earlier step left behind, such as a session, a pause or
 * a remembered start time, therefore decides what a later step gives.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "DisplayCore/DisplayHostCore.h"

namespace display_core {
namespace {

using Core = DisplayHostCore<std::string>;
using Effects = Core::Effects;
using Permission = Core::Permission;
using State = DisplayReply::State;
using R = DisplayStopReason;

// The usual source: 1512 x 982 at scale 2, which gives the native size below, 3024 x 1964. Change
// the two together, since expected sessions and replies use both.
const Core::SourceState screen = Core::Available{1512, 982, 2};
const PixelSize screenNative{3024, 1964};

// Everything but the session number and the source is fixed, so session() can rebuild the same
// request and compare equal. The result is dereferenced unchecked, so the fixed values must stay
// acceptable to makeStart.
DisplayRequest start(std::uint32_t session, DisplaySource source = DisplaySource::display(1)) {
    VideoProofs proofs;
    proofs.mac.bytes.fill(1);
    proofs.iPad.bytes.fill(2);
    return *DisplayRequest::makeStart(session, {2732, 2048}, proofs, VideoCodecKind::hevc, source,
                                      DisplayCrop::full(), DisplayQuality::drawing, false);
}

// The session the core must hold after accepting start(id): the request's fields carried over,
// plus the endpoint that asked and the native size worked out from the source state.
Core::Session session(const std::string& endpoint, std::uint32_t id, PixelSize native = screenNative) {
    const auto request = start(id);
    return Core::Session{endpoint,         id,
                         request.proofs(), request.maxSize(),
                         request.codec(),  request.source(),
                         request.crop(),   request.quality(),
                         request.hiDPI(),  native};
}

// A reply that carries no picture: the sizes are zero and the source is the main display, whatever
// source was requested.
Core::Effect reply(State state, R reason, std::uint32_t id, const std::string& to) {
    return Core::Reply{
        *DisplayReply::make(state, reason, id, 0, 0, {0, 0}, DisplaySource::mainDisplay(), {0, 0}), to};
}

// Matches a start of display 1 with the state `screen`. The {0, 0} is the stream size, which is
// filled in later, once streamStarted reports it.
Core::Effect starting(std::uint32_t id, const std::string& to) {
    return Core::Reply{*DisplayReply::make(State::starting, R::none, id, 1512, 982, {0, 0},
                                           DisplaySource::display(1), screenNative),
                       to};
}

Core::Effect startOf(const std::string& endpoint, std::uint32_t id) {
    return Core::Start{session(endpoint, id)};
}

// The effect holds the whole session that ended, not just its number, so a wrong endpoint or
// native size fails the comparison too.
Core::Effect stopOf(const std::string& endpoint, std::uint32_t id, R reason) {
    return Core::Stop{session(endpoint, id), reason};
}

// One event at a virtual time (milliseconds) and the effects it must give.
struct Step {
    // Counted from zero and turned into nanoseconds by run(). Steps run in list order, not by
    // time, so a list may step the clock back.
    std::uint64_t ms;
    std::function<Effects(Core&, base::Instant)> event;
    Effects expected;
};

std::function<Effects(Core&, base::Instant)> request(const std::string& endpoint, std::uint32_t id,
                                                     bool allowed = true,
                                                     Permission permission = Permission::granted,
                                                     Core::SourceState state = screen) {
    // Captures by value because the event runs later, inside run(), when the arguments of this
    // call are gone.
    return [=](Core& core, base::Instant now) {
        return core.handle(start(id), endpoint, allowed, permission, state, now);
    };
}

// All steps share the one core, and a mismatch does not end the loop. After a failure, look at the
// first reported step, since later ones may fail only as a result of it.
void run(Core& core, const std::vector<Step>& steps) {
    for (std::size_t index = 0; index < steps.size(); ++index) {
        const auto& step = steps[index];
        EXPECT_EQ(step.event(core, base::Instant::fromNanoseconds(step.ms * 1'000'000)), step.expected)
            << "step " << index << " at " << step.ms << " ms";
    }
}

// Several cases give more than one ground for refusal at once, and just the one with the highest
// rank may appear in the reply. The order shown is not allowed, asleep, locked, paused by the
// owner, then permission, then the state of the source.
TEST(DisplayHostCoreTests, refusalOrder) {
    struct Case {
        const char* what;
        std::function<void(Core&)> setUp;
        bool allowed;
        Permission permission;
        Core::SourceState state;
        Core::Effect expected;
    };
    const auto none = [](Core&) {};
    const std::vector<Case> cases{
        {"not allowed before everything",
         [](Core& core) {
             // Suspended, paused, permission denied and source gone all at once: an endpoint that
             // is not allowed learns none of this, only that it is not allowed.
             core.suspend(R::asleep);
             core.pauseByOwner();
         },
         false, Permission::denied, Core::Gone{}, reply(State::stopped, R::notAllowed, 5, "A")},
        {"asleep before locked",
         [](Core& core) {
             // The lock is set first, so a rule that reports the earliest suspension would fail
             // here.
             core.suspend(R::screenLocked);
             core.suspend(R::asleep);
         },
         true, Permission::granted, screen, reply(State::stopped, R::asleep, 5, "A")},
        {"locked after asleep resumed",
         [](Core& core) {
             // Suspensions are held side by side: lifting the sleep leaves the lock in force
             // instead of clearing both.
             core.suspend(R::screenLocked);
             core.suspend(R::asleep);
             core.resume(R::asleep);
         },
         true, Permission::granted, screen, reply(State::stopped, R::screenLocked, 5, "A")},
        {"session inactive", [](Core& core) { core.suspend(R::sessionInactive); }, true, Permission::granted,
         screen, reply(State::stopped, R::sessionInactive, 5, "A")},
        {"other suspension reasons refuse nothing", [](Core& core) { core.suspend(R::displayChanged); }, true,
         Permission::granted, Core::Hidden{}, reply(State::stopped, R::sourceHidden, 5, "A")},
        {"pause before permission", [](Core& core) { core.pauseByOwner(); }, true, Permission::notAsked,
         screen, reply(State::stopped, R::pausedOnMac, 5, "A")},
        {"input paused", [](Core& core) { core.setInputPaused(true); }, true, Permission::notAsked, screen,
         reply(State::stopped, R::inputPaused, 5, "A")},
        {"pause before input pause",
         [](Core& core) {
             // Input is paused first, so the answer shows rank and not the order of the calls.
             core.setInputPaused(true);
             core.pauseByOwner();
         },
         true, Permission::granted, screen, reply(State::stopped, R::pausedOnMac, 5, "A")},
        {"permission not asked", none, true, Permission::notAsked, Core::Gone{},
         reply(State::permissionNeeded, R::permissionNotAsked, 5, "A")},
        {"permission denied", none, true, Permission::denied, Core::Gone{},
         reply(State::permissionNeeded, R::permissionDenied, 5, "A")},
        {"source gone", none, true, Permission::granted, Core::Gone{},
         reply(State::stopped, R::sourceGone, 5, "A")},
        {"source unsupported", none, true, Permission::granted, Core::Unsupported{},
         reply(State::stopped, R::extendUnavailable, 5, "A")},
    };
    // A fresh core for each case keeps one case's suspensions and pauses out of the next.
    for (const auto& c : cases) {
        Core core;
        c.setUp(core);
        EXPECT_EQ(core.handle(start(5), "A", c.allowed, c.permission, c.state, base::Instant()),
                  Effects{c.expected})
            << c.what;
        EXPECT_FALSE(core.isActive()) << c.what;
    }
}

// Refusal is decided before the running session is touched. An acceptable request from B would
// take over, as in the next test, but these two get a reply to B and no stop for A.
TEST(DisplayHostCoreTests, aRefusedRequestLeavesTheRunningSessionAlone) {
    Core core;
    run(core, {
                  {0, request("A", 1), {startOf("A", 1), starting(1, "A")}},
                  {1000, request("B", 2, false), {reply(State::stopped, R::notAllowed, 2, "B")}},
                  {2000,
                   request("B", 3, true, Permission::granted, Core::Gone{}),
                   {reply(State::stopped, R::sourceGone, 3, "B")}},
              });
    EXPECT_EQ(core.current(), session("A", 1));
}

// An accepted start from another endpoint replaces the session. The order matters: the old capture
// stops, A is told it is busy, and only then does B's start and its reply follow. Afterwards the
// late failure of session 1 and the loss of endpoint A find nothing to end, so B keeps running.
TEST(DisplayHostCoreTests, takeoverByANewerRequest) {
    Core core;
    run(core, {
                  {0, request("A", 1), {startOf("A", 1), starting(1, "A")}},
                  {100,
                   [](Core& c, base::Instant) {
                       return c.streamStarted(1, {1920, 1246}, 1512, 982);
                   },
                   {Core::Reply{*DisplayReply::make(State::streaming, R::none, 1, 1512, 982, {1920, 1246},
                                                    DisplaySource::display(1), screenNative),
                                "A"}}},
                  {150,
                   [](Core& c, base::Instant) {
                       // The same report a second time gives no effects, so A is not told twice
                       // that it is streaming.
                       return c.streamStarted(1, {1920, 1246}, 1512, 982);
                   },
                   {}},
                  {200,
                   request("B", 9),
                   {stopOf("A", 1, R::busy), reply(State::stopped, R::busy, 1, "A"), startOf("B", 9),
                    starting(9, "B")}},
                  {300, [](Core& c, base::Instant) { return c.fail(1, R::captureFailed); }, {}},
                  {400, [](Core& c, base::Instant) { return c.endpointGone("A"); }, {}},
                  {500,
                   [](Core& c, base::Instant) { return c.endpointGone("B"); },
                   {stopOf("B", 9, R::disconnected)}},
              });
    // When an endpoint is gone its session is stopped without a reply, as there is nobody left to
    // receive one. The reason can still be read after the session has ended.
    EXPECT_EQ(core.lastStop(), R::disconnected);
}

// A start is remembered per endpoint for the guard. A's start at 1000 makes its repeat at 1400
// stop the session without starting a new one, and the repeat at 1450 is refused as well. Refused
// repeats do not extend the wait: 1500 is accepted, 500 ms after the start. B has its own entry
// and may start at 1499. When the same endpoint restarts, as at 2100, the old session gets a stop
// effect but no separate reply.
TEST(DisplayHostCoreTests, restartGuardOfHalfASecond) {
    Core core;
    run(core,
        {
            {1000, request("A", 1), {startOf("A", 1), starting(1, "A")}},
            {1400, request("A", 2), {stopOf("A", 1, R::iPadStopped), reply(State::stopped, R::none, 2, "A")}},
            {1450, request("A", 3), {reply(State::stopped, R::none, 3, "A")}},
            {1499, request("B", 4), {startOf("B", 4), starting(4, "B")}},
            {1500,
             request("A", 5),
             {stopOf("B", 4, R::busy), reply(State::stopped, R::busy, 4, "B"), startOf("A", 5),
              starting(5, "A")}},
            {2100, request("A", 6), {stopOf("A", 5, R::iPadStopped), startOf("A", 6), starting(6, "A")}},
            // A clock that steps back drops the remembered start.
            {100, request("A", 7), {stopOf("A", 6, R::iPadStopped), startOf("A", 7), starting(7, "A")}},
        });
    // The time of the accepted start replaces the later one, 1500 or 2100, so the guard counts
    // from the stepped-back clock.
    EXPECT_EQ(core.lastStart().at("A"), base::Instant::fromNanoseconds(100'000'000));

    // A guarded endpoint's repeat never stops another endpoint's session.
    Core other;
    // At 1200 A is 200 ms past its own start and is held off, but the running session is B's by
    // then. The stop that a guarded repeat gives its own session must not reach it.
    run(other, {
                   {1000, request("A", 1), {startOf("A", 1), starting(1, "A")}},
                   {1100,
                    request("B", 2),
                    {stopOf("A", 1, R::busy), reply(State::stopped, R::busy, 1, "A"), startOf("B", 2),
                     starting(2, "B")}},
                   {1200, request("A", 3), {reply(State::stopped, R::none, 3, "A")}},
               });
    EXPECT_EQ(other.current()->endpoint, "B");

    // The guard ends exactly 0.5 s after the start: 1 ns earlier is still refused.
    Core edge;
    const auto first = base::Instant::fromNanoseconds(1'000'000'000);
    edge.handle(start(1), "A", true, Permission::granted, screen, first);
    // 499,999,999 ns after the start the repeat still ends session 1 but begins nothing. One
    // nanosecond later the limit is reached and the next start passes, with no stop because
    // nothing is running.
    EXPECT_EQ(edge.handle(start(2), "A", true, Permission::granted, screen,
                          base::Instant::fromNanoseconds(1'499'999'999)),
              (Effects{stopOf("A", 1, R::iPadStopped), reply(State::stopped, R::none, 2, "A")}));
    EXPECT_EQ(edge.handle(start(3), "A", true, Permission::granted, screen,
                          base::Instant::fromNanoseconds(1'500'000'000)),
              (Effects{startOf("A", 3), starting(3, "A")}));

    // The last argument, true, bypasses the guard: two starts at the same instant both go through.
    // Such starts are not remembered either, so they cannot hold off a later one.
    Core skipping;
    const auto now = base::Instant::fromNanoseconds(1);
    skipping.handle(start(1), "A", true, Permission::granted, screen, now, true);
    EXPECT_EQ(skipping.handle(start(2), "A", true, Permission::granted, screen, now, true),
              (Effects{stopOf("A", 1, R::iPadStopped), startOf("A", 2),
                       Core::Reply{*DisplayReply::make(State::starting, R::none, 2, 1512, 982, {0, 0},
                                                       DisplaySource::display(1), screenNative),
                                   "A"}}));
    EXPECT_TRUE(skipping.lastStart().empty());
}

// The times are nanoseconds apart, so entries leave because of the cap and not because of their
// age. E0 started at 1000 ns and is the oldest; the 33rd endpoint pushes it out while E1, at 1001
// ns, stays. Each start also takes over the session before it, which does not remove that
// endpoint's entry.
TEST(DisplayHostCoreTests, rememberedStartsAreCappedAtThirtyTwo) {
    Core core;
    for (std::uint32_t index = 0; index < 32; ++index) {
        core.handle(start(index + 1), "E" + std::to_string(index), true, Permission::granted, screen,
                    base::Instant::fromNanoseconds(1000 + index));
    }
    EXPECT_EQ(core.lastStart().size(), 32u);
    core.handle(start(99), "late", true, Permission::granted, screen, base::Instant::fromNanoseconds(2000));
    EXPECT_EQ(core.lastStart().size(), 32u);
    EXPECT_FALSE(core.lastStart().contains("E0"));
    EXPECT_TRUE(core.lastStart().contains("E1"));
    EXPECT_TRUE(core.lastStart().contains("late"));
}

// Starts are at least a second apart, which keeps the half-second guard out of the picture. A
// suspension or pause outlives the session it ended and refuses new requests until it is lifted. A
// window that is not in front ends just the session: the next request, at 11000, is accepted.
TEST(DisplayHostCoreTests, suspensionPauseAndStopsAsSequences) {
    Core core;
    run(core, {
                  {0, request("A", 1), {startOf("A", 1), starting(1, "A")}},
                  {1000,
                   [](Core& c, base::Instant) { return c.suspend(R::screenLocked); },
                   {stopOf("A", 1, R::screenLocked), reply(State::stopped, R::screenLocked, 1, "A")}},
                  {2000, request("A", 2), {reply(State::stopped, R::screenLocked, 2, "A")}},
                  {3000,
                   [](Core& c, base::Instant) {
                       // Lifting the lock does not bring session 1 back. The request at 4000 gives
                       // a start with no stop before it, so nothing was running in between.
                       c.resume(R::screenLocked);
                       return Effects{};
                   },
                   {}},
                  {4000, request("A", 3), {startOf("A", 3), starting(3, "A")}},
                  {5000, [](Core& c, base::Instant) { return c.pauseSession(99); }, {}},
                  {5100,
                   [](Core& c, base::Instant) { return c.pauseSession(3); },
                   {stopOf("A", 3, R::pausedOnMac), reply(State::stopped, R::pausedOnMac, 3, "A")}},
                  {6000, request("A", 4), {reply(State::stopped, R::pausedOnMac, 4, "A")}},
                  {7000,
                   [](Core& c, base::Instant) {
                       // The owner's pause was given for session 3 but also refused request 4, so
                       // it needs this explicit lifting before A can start again.
                       c.resumeByOwner();
                       return Effects{};
                   },
                   {}},
                  {8000, request("A", 5), {startOf("A", 5), starting(5, "A")}},
                  {9000,
                   [](Core& c, base::Instant) { return c.setInputPaused(true); },
                   {stopOf("A", 5, R::inputPaused), reply(State::stopped, R::inputPaused, 5, "A")}},
                  {9100, [](Core& c, base::Instant) { return c.setInputPaused(false); }, {}},
                  {10000, request("A", 6), {startOf("A", 6), starting(6, "A")}},
                  {10100,
                   [](Core& c, base::Instant) { return c.sourceChanged(6, Core::SourceEvent::notFront); },
                   {stopOf("A", 6, R::windowNotFront), reply(State::stopped, R::windowNotFront, 6, "A")}},
                  {11000, request("A", 7), {startOf("A", 7), starting(7, "A")}},
                  {11100,
                   [](Core& c, base::Instant) { return c.stopByMac(); },
                   {stopOf("A", 7, R::macStopped), reply(State::stopped, R::macStopped, 7, "A")}},
                  {11200, [](Core& c, base::Instant) { return c.permissionRevoked(); }, {}},
              });
}

// Clearing a pause that was never set must not be taken as a change of state that ends the
// session.
TEST(DisplayHostCoreTests, clearingTheInputPauseLeavesARunningSessionAlone) {
    Core core;
    run(core, {
                  {0, request("A", 1), {startOf("A", 1), starting(1, "A")}},
                  {100, [](Core& c, base::Instant) { return c.setInputPaused(false); }, {}},
              });
    EXPECT_TRUE(core.isActive());
}

TEST(DisplayHostCoreTests, stopRequestsMatchEndpointAndSession) {
    Core core;
    core.handle(start(4), "A", true, Permission::granted, screen, base::Instant());
    const auto stop = *DisplayRequest::stop(4);
    // The number is right but B does not own session 4. Without the endpoint check, one iPad could
    // end another's session by its number.
    EXPECT_EQ(core.handle(stop, "B", true, Permission::granted, screen, base::Instant()), Effects{});
    EXPECT_EQ(core.handle(*DisplayRequest::stop(5), "A", true, Permission::granted, screen, base::Instant()),
              Effects{});
    // A stop skips the checks that a start must pass: it works for an endpoint no longer allowed,
    // with permission denied and the source gone. There is no reply, as the iPad itself asked for
    // the stop.
    EXPECT_EQ(core.handle(stop, "A", false, Permission::denied, Core::Gone{}, base::Instant()),
              Effects{stopOf("A", 4, R::iPadStopped)});
}

TEST(DisplayHostCoreTests, unusableSourceSizes) {
    Core core;
    core.handle(start(1), "A", true, Permission::granted, screen, base::Instant());
    // The request comes 600 ms after the first start, past the guard, so the size is what refuses
    // it. Unlike the refusals in refusalOrder, this one is found after the endpoint's old session
    // has been stopped, and the core ends up idle.
    EXPECT_EQ(core.handle(start(2), "A", true, Permission::granted, Core::Available{0, 0, 2},
                          base::Instant::fromNanoseconds(600'000'000)),
              (Effects{stopOf("A", 1, R::iPadStopped), reply(State::stopped, R::captureFailed, 2, "A")}));
    EXPECT_FALSE(core.isActive());
    EXPECT_EQ(core.handle(start(3), "A", true, Permission::granted, Core::Available{NAN, 10, 1},
                          base::Instant::fromNanoseconds(2'000'000'000)),
              Effects{reply(State::stopped, R::captureFailed, 3, "A")});

    // The native side is side times scale, rounded and kept within 0 to 65535: 1512 x 2 gives
    // 3024, while 40000 x 2 = 80000 is capped. A scale of zero or one that is not finite counts as
    // 1, so a usable side is not lost to it. A side that is infinite or negative becomes 0.
    EXPECT_EQ(Core::nativeSide(1512, 2), 3024);
    EXPECT_EQ(Core::nativeSide(1512, 0), 1512);
    EXPECT_EQ(Core::nativeSide(1512, NAN), 1512);
    EXPECT_EQ(Core::nativeSide(1512, INFINITY), 1512);
    EXPECT_EQ(Core::nativeSide(40000, 2), 65535);
    EXPECT_EQ(Core::nativeSide(INFINITY, 2), 0);
    EXPECT_EQ(Core::nativeSide(0.25, 2), 1);  // 0.5 rounds away from zero
    EXPECT_EQ(Core::nativeSide(-5, 2), 0);
}

// Hidden is a state a window can be in; for a display the same state is reported as gone. A source
// that is gone keeps that reason, and one that is still available, or is unsupported, puts the
// loss down to the capture itself.
TEST(DisplayHostCoreTests, captureLossReasons) {
    const auto window = DisplaySource::window(3);
    EXPECT_EQ(Core::captureLossReason(window, Core::Hidden{}), R::sourceHidden);
    EXPECT_EQ(Core::captureLossReason(window, Core::Gone{}), R::sourceGone);
    EXPECT_EQ(Core::captureLossReason(window, Core::Unsupported{}), R::captureFailed);
    EXPECT_EQ(Core::captureLossReason(window, screen), R::captureFailed);
    EXPECT_EQ(Core::captureLossReason(DisplaySource::display(1), Core::Hidden{}), R::sourceGone);
}

}  // namespace
}  // namespace display_core
