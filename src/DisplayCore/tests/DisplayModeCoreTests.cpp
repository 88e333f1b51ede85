/*
 * Drives DisplayModeCore by hand with made-up times and Mac replies, and compares the effects it
 * returns, its phase, its scene and its failure count. The core is handed the time on each timed
 * call, so the tests need no real clock and can stand one millisecond on either side of a limit. A
 * usual run sets a route and switches the display on, which yields a request with a new session
 * number; replies carrying that number then accept, refuse or end it. Timeouts and retries take
 * effect only when tick is called. Expected effect lists are compared whole, so an extra effect or
 * a different order fails a test too.
 */
#include <gtest/gtest.h>

#include <vector>

#include "DisplayCore/DisplayModeCore.h"
#include "DisplayCore/DisplaySourcesPage.h"

namespace display_core {
namespace display_mode_core_tests {
namespace {

using Core = DisplayModeCore;
using Effects = Core::Effects;
using R = DisplayStopReason;
using State = DisplayReply::State;

// Turns test milliseconds into an Instant, so every limit below can be read as plain milliseconds
// from zero.
base::Instant at(std::uint64_t ms) {
    return base::Instant::fromNanoseconds(ms * 1'000'000);
}

// Proofs that tell which request they were drawn for.
VideoProofs proofsAt(base::Instant now) {
    VideoProofs proofs;
    proofs.mac.bytes.fill(1);
    proofs.iPad.bytes.fill(2);
    // The first byte follows the whole second of the request: at(0) gives 3 and at(4000) gives 4 +
    // 3 = 7. The remainder plus 3 stays within 3 to 253, so it fits a byte. Two requests within
    // the same second get equal proofs and differ only by session.
    proofs.mac.bytes[0] = static_cast<std::uint8_t>(now.nanoseconds() / 1'000'000'000 % 251 + 3);
    return proofs;
}

// proofsAt takes the place of a random source, so a test can work out the exact proofs the core
// will put in a request.
Core makeCore() {
    return Core(2732, 2048, VideoCodecKind::hevc, proofsAt);
}

// Reads source, crop, quality and hiDPI from the core at the moment of the call, so the core must
// already hold the choices the request is expected to carry. The result is dereferenced unchecked:
// the session must not be 0 and the core's size must be one that makeStart accepts.
DisplayRequest startFor(const Core& core, std::uint32_t session, base::Instant now) {
    return *DisplayRequest::makeStart(session, core.maxSize(), proofsAt(now), VideoCodecKind::hevc,
                                      core.source(), core.crop(), core.quality(), core.hiDPI());
}

// The two effects every request is made of, in order: Expect with session, proofs and route, then
// Send with the message holding the same session and proofs. The route is read from the core, so
// call this once the new route is set.
Effects requestEffects(const Core& core, std::uint32_t session, base::Instant now) {
    return {Core::Expect{session, proofsAt(now), core.route()}, Core::Send{startFor(core, session, now)}};
}

// Builds a reply that DisplayReply::make accepts for each state. Only starting and streaming may
// carry display and native sizes; for the other states make refuses anything but zeros there, and
// the dereference would then have no value.
DisplayReply replyFor(std::uint32_t session, State state, R reason = R::none) {
    if (state == State::starting || state == State::streaming) {
        return *DisplayReply::make(state, reason, session, 1512, 982, {0, 0}, DisplaySource::display(1),
                                   {3024, 1964});
    }
    return *DisplayReply::make(state, reason, session, 0, 0, {0, 0}, DisplaySource::mainDisplay(), {0, 0});
}

// The session must not be 0, because DisplayRequest::stop returns nothing for it.
Core::Effect sendStop(std::uint32_t session) {
    return Core::Send{*DisplayRequest::stop(session)};
}

// A core on Wi-Fi with an accepted session 1.
Core acceptedOnWifi() {
    // Session 1 is requested at 0 ms and accepted at 100 ms. Tests that start here count the
    // ten-second picture wait from 100, so it ends at 10100.
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, at(0));
    core.setWantsDisplay(true, at(0));
    core.handleReply(replyFor(1, State::starting), at(100));
    return core;
}

// The last flag is handed through into the Request unchanged, while a sources request is ignored
// as soon as the first flag is false.
TEST(DisplayLinkPolicyTests, classifiesPayloads) {
    const auto request = *DisplayRequest::stop(3);
    EXPECT_EQ(DisplayLinkPolicy::action(request.encode(), true, true, false),
              DisplayLinkPolicy::Action(DisplayLinkPolicy::Request{request, false}));
    EXPECT_EQ(DisplayLinkPolicy::action(request.encode(), true, true, true),
              DisplayLinkPolicy::Action(DisplayLinkPolicy::Request{request, true}));
    auto sources = DisplaySourcesRequest::encode();
    EXPECT_EQ(DisplayLinkPolicy::action(sources, true, true, true),
              DisplayLinkPolicy::Action(DisplayLinkPolicy::SendSources{}));
    EXPECT_EQ(DisplayLinkPolicy::action(sources, false, true, true),
              DisplayLinkPolicy::Action(DisplayLinkPolicy::Ignore{}));
    // One changed byte makes the payload no longer a sources request, so it is ignored even with
    // all the flags true.
    sources[7] = 1;
    EXPECT_EQ(DisplayLinkPolicy::action(sources, true, true, true),
              DisplayLinkPolicy::Action(DisplayLinkPolicy::Ignore{}));
    EXPECT_TRUE(DisplayLinkPolicy::maySendSources(true, true));
    EXPECT_FALSE(DisplayLinkPolicy::maySendSources(true, false));
}

// Sizes are scaled down until the longer side is 8192, keep their shape and end on even numbers.
// For 3000 x 9000 the width is 3000 * 8192 / 9000 = 2730.67, which becomes 2730. A side never
// drops below 2, as 1 x 2 shows.
TEST(DisplayModeCoreTests, panelSizes) {
    EXPECT_EQ(makeCore().maxSize(), (PixelSize{2732, 2048}));
    EXPECT_EQ(Core(16385, 4097, VideoCodecKind::h264, proofsAt).maxSize(), (PixelSize{8192, 2048}));
    EXPECT_EQ(Core(3000, 9000, VideoCodecKind::h264, proofsAt).maxSize(), (PixelSize{2730, 8192}));
    EXPECT_EQ(Core(1, 2, VideoCodecKind::h264, proofsAt).maxSize(), (PixelSize{2, 2}));
    Core core = makeCore();
    // A size with a zero side is ignored and the earlier panel size stays.
    core.setPanelSize(0, 100);
    EXPECT_EQ(core.maxSize(), (PixelSize{2732, 2048}));
    // 33 lies under 64, the smallest side makeStart accepts, so no request can be built from this
    // panel.
    core.setPanelSize(33, 100);
    // Too small to ask for: the first request falls back with notAllowed.
    core.setRoute(DisplayRoute::wifi, false, at(0));
    // The session number is drawn before the size is checked, so the Mac is told to stop it.
    EXPECT_EQ(core.setWantsDisplay(true, at(0)),
              (Effects{Core::StopVideo{}, sendStop(1), Core::FallBack{R::notAllowed}}));
    EXPECT_FALSE(core.isActive());
    EXPECT_EQ(core.lastFallback(), R::notAllowed);
}

// Without a route, switching on has no effects and shows Disconnected; the route arriving is what
// sends the request. The false passed for the listener does not hold it back on Wi-Fi, though it
// does on the cable.
TEST(DisplayModeCoreTests, switchingOnOverWifiRequestsAtOnce) {
    Core core = makeCore();
    EXPECT_EQ(core.setWantsDisplay(true, at(0)), Effects{});
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::Disconnected{}));
    const auto effects = core.setRoute(DisplayRoute::wifi, false, at(10));
    EXPECT_EQ(effects, requestEffects(core, 1, at(10)));
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::Syncing{}));
    EXPECT_EQ(core.phase(), Core::Phase(Core::Requested{1, at(10)}));
}

// Losing the wait for a listener costs one failure per 5 s: one at 5000, two at 10000, and the
// third at 15000 ends the mode.
TEST(DisplayModeCoreTests, cableWithoutListenerCountsFailuresEveryFiveSeconds) {
    Core core = makeCore();
    core.setWantsDisplay(true, at(0));
    EXPECT_EQ(core.setRoute(DisplayRoute::usb, false, at(0)), Effects{});
    EXPECT_EQ(core.phase(), Core::Phase(Core::Waiting{}));
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::Syncing{}));
    EXPECT_EQ(core.tick(at(4999)), Effects{});
    EXPECT_EQ(core.tick(at(5000)), Effects{});
    EXPECT_EQ(core.failures(), 1);
    EXPECT_EQ(core.tick(at(10000)), Effects{});
    // No request went out during the wait, so the list has no stop message for the Mac, only
    // StopVideo and FallBack.
    EXPECT_EQ(core.tick(at(15000)), (Effects{Core::StopVideo{}, Core::FallBack{R::videoStreamFailed}}));
    EXPECT_FALSE(core.isActive());
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::Off{}));

    // Switched on while already on the cable: idle, nothing counted.
    Core idle = makeCore();
    // The order of these two calls matters. With the cable set first, switching on leaves the core
    // Idle; with the display wanted first, as above, the new route puts it in Waiting, where time
    // is counted.
    idle.setRoute(DisplayRoute::usb, false, at(0));
    idle.setWantsDisplay(true, at(0));
    EXPECT_EQ(idle.phase(), Core::Phase(Core::Idle{}));
    EXPECT_EQ(idle.tick(at(20000)), Effects{});
    EXPECT_EQ(idle.failures(), 0);
    // The route is the same as before; the listener flag turning true is enough to send the first
    // request.
    const auto effects = idle.setRoute(DisplayRoute::usb, true, at(21000));
    EXPECT_EQ(effects, requestEffects(idle, 1, at(21000)));

    // While the Mac is away the wait is not counted.
    Core away = makeCore();
    // The steps match the first part of this test except for the away reason, so the uncounted 5 s
    // come from that alone.
    away.setMacAway(R::asleep);
    away.setWantsDisplay(true, at(0));
    away.setRoute(DisplayRoute::usb, false, at(0));
    EXPECT_EQ(away.tick(at(5000)), Effects{});
    EXPECT_EQ(away.failures(), 0);
}

TEST(DisplayModeCoreTests, repliesForOtherSessionsChangeNothing) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, at(0));
    core.setWantsDisplay(true, at(0));
    // The core is waiting for session 1, so a stop for session 2 neither ends the request nor
    // alters the phase.
    EXPECT_EQ(core.handleReply(replyFor(2, State::stopped, R::busy), at(100)), Effects{});
    EXPECT_EQ(core.phase(), Core::Phase(Core::Requested{1, at(0)}));
    // A streaming reply accepts the session even when no starting reply came before it, and brings
    // the native size, source and display size with it.
    EXPECT_EQ(core.handleReply(replyFor(1, State::streaming), at(200)), Effects{});
    EXPECT_EQ(core.phase(), Core::Phase(Core::Accepted{1}));
    EXPECT_EQ(core.native(), (PixelSize{3024, 1964}));
    EXPECT_EQ(core.shownSource(), DisplaySource::display(1));
    EXPECT_EQ(core.display(), (Core::PointSize{1512, 982}));
}

// The retry time runs from the refusal: 1000 + 3000 = 4000, and the tick at 3999 still does
// nothing. Each retry draws a new session number, so late replies to the old one no longer match.
TEST(DisplayModeCoreTests, refusalRetriesThreeSecondsLater) {
    Core core = acceptedOnWifi();
    EXPECT_EQ(core.handleReply(replyFor(1, State::stopped, R::busy), at(1000)), Effects{Core::StopVideo{}});
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::Refused{R::busy}));
    EXPECT_EQ(core.tick(at(3999)), Effects{});
    EXPECT_EQ(core.tick(at(4000)), requestEffects(core, 2, at(4000)));
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::Refused{R::busy}));  // until the Mac answers

    // Session 2 was only requested and never accepted, yet its reply is handled the same way: the
    // scene changes and the next retry is set for 5000 + 3000 = 8000.
    EXPECT_EQ(core.handleReply(replyFor(2, State::permissionNeeded, R::permissionDenied), at(5000)),
              Effects{Core::StopVideo{}});
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::PermissionNeeded{true}));
    EXPECT_EQ(core.phase(), Core::Phase(Core::Retry{at(8000)}));
}

TEST(DisplayModeCoreTests, stopReasonsSetTheirSceneAndRetryDelay) {
    struct Case {
        R reason;
        DisplayScene scene;
        std::uint64_t retryMs;
    };
    // Reasons that point to the state of the Mac, a permission or the source wait 3 s and get a
    // scene that tells the user; the last three keep Syncing and retry after 1 s. A reason that
    // moves between these groups must change both columns.
    const std::vector<Case> cases{
        {R::asleep, DisplayScene::MacUnavailable{R::asleep}, 3000},
        {R::permissionRevoked, DisplayScene::PermissionNeeded{true}, 3000},
        {R::permissionNotAsked, DisplayScene::PermissionNeeded{false}, 3000},
        {R::windowNotFront, DisplayScene::Refused{R::windowNotFront}, 3000},
        {R::sourceHidden, DisplayScene::SourceHidden{}, 3000},
        {R::macStopped, DisplayScene::Syncing{}, 1000},
        {R::displayChanged, DisplayScene::Syncing{}, 1000},
        {R::captureFailed, DisplayScene::Syncing{}, 1000},
    };
    for (const Case& c : cases) {
        Core core = acceptedOnWifi();
        EXPECT_EQ(core.handleReply(replyFor(1, State::stopped, c.reason), at(1000)),
                  Effects{Core::StopVideo{}})
            << describe(c.reason);
        EXPECT_EQ(core.scene(), c.scene) << describe(c.reason);
        // Retry holds a point in time and not a delay, so the delay is added to the 1000 ms at
        // which the reply arrived.
        EXPECT_EQ(core.phase(), Core::Phase(Core::Retry{at(1000 + c.retryMs)})) << describe(c.reason);
    }
    // A permission reply is asked only when the reason says the permission was denied.
    for (const R reason : {R::permissionNotAsked, R::none}) {
        Core core = acceptedOnWifi();
        core.handleReply(replyFor(1, State::permissionNeeded, reason), at(1000));
        EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::PermissionNeeded{false})) << describe(reason);
    }
}

// The failures come at 1000, 2200 and 3400, each of the first two followed by a retry 1 s later.
// Being accepted in between does not clear the count. The first failure counts although the route
// was set only 1 s before, so setting the first route is not treated as a move.
TEST(DisplayModeCoreTests, threeCountedFailuresFallBack) {
    Core core = acceptedOnWifi();
    EXPECT_EQ(core.handleReply(replyFor(1, State::stopped, R::captureFailed), at(1000)),
              Effects{Core::StopVideo{}});
    EXPECT_EQ(core.phase(), Core::Phase(Core::Retry{at(2000)}));
    core.tick(at(2000));
    core.handleReply(replyFor(2, State::starting), at(2100));
    core.handleReply(replyFor(2, State::stopped, R::captureFailed), at(2200));
    core.tick(at(3200));
    core.handleReply(replyFor(3, State::starting), at(3300));
    // The third failure also sends a stop for session 3, which the first failure did not do for
    // its session. Falling back sets the count to 0, so a later switch-on starts afresh.
    EXPECT_EQ(core.handleReply(replyFor(3, State::stopped, R::captureFailed), at(3400)),
              (Effects{Core::StopVideo{}, sendStop(3), Core::FallBack{R::captureFailed}}));
    EXPECT_FALSE(core.isActive());
    EXPECT_EQ(core.failures(), 0);
}

TEST(DisplayModeCoreTests, failuresSoonAfterARouteMoveDoNotCountUnlessFlapping) {
    const auto failAfterMove = [](std::uint64_t moveMs, std::uint64_t failMs, int moves) {
        Core core = makeCore();
        core.setWantsDisplay(true, at(0));
        core.setRoute(DisplayRoute::wifi, false, at(0));
        // Places the moves 1 s apart so that the last one falls on moveMs. Three moves ending at
        // 100000 happen at 98000, 99000 and 100000.
        std::uint64_t ms = moveMs - static_cast<std::uint64_t>(moves - 1) * 1000;
        for (int move = 0; move < moves; ++move, ms += 1000) {
            // The core starts on Wi-Fi, so beginning with the cable makes every pass a real change
            // of route. The listener is true so that a cable move does not wait for one.
            core.setRoute(move % 2 == 0 ? DisplayRoute::usb : DisplayRoute::wifi, true, at(ms));
        }
        // The session is read from the core because the moves may have drawn new numbers. No tick
        // is called in this helper, so requests left unanswered for a long time do not time out
        // and add failures of their own.
        core.handleReply(replyFor(core.session(), State::starting), at(failMs - 1));
        core.handleReply(replyFor(core.session(), State::stopped, R::encoderFailed), at(failMs));
        return core.failures();
    };
    // A failure is forgiven for less than 5 s after the last move: 4999 ms still gives 0, exactly
    // 5000 ms gives 1. With three moves the route is flapping, so even 2 s after the move the
    // failure counts.
    EXPECT_EQ(failAfterMove(100'000, 102'000, 1), 0);
    EXPECT_EQ(failAfterMove(100'000, 104'999, 2), 0);
    EXPECT_EQ(failAfterMove(100'000, 105'000, 1), 1);
    EXPECT_EQ(failAfterMove(100'000, 106'000, 1), 1);
    EXPECT_EQ(failAfterMove(100'000, 102'000, 3), 1);

    // Three moves are flapping only while the oldest is less than 60 s old.
    const auto failWithOldestMoveAt = [](std::uint64_t oldestMs) {
        Core core = makeCore();
        core.setWantsDisplay(true, at(0));
        core.setRoute(DisplayRoute::wifi, false, at(0));
        core.setRoute(DisplayRoute::usb, true, at(oldestMs));
        core.setRoute(DisplayRoute::wifi, true, at(100'000));
        core.setRoute(DisplayRoute::usb, true, at(100'500));
        core.handleReply(replyFor(core.session(), State::starting), at(100'600));
        core.handleReply(replyFor(core.session(), State::stopped, R::encoderFailed), at(101'000));
        return core.failures();
    };
    EXPECT_EQ(failWithOldestMoveAt(41'000), 0);  // exactly 60 s old
    EXPECT_EQ(failWithOldestMoveAt(41'001), 1);
}

TEST(DisplayModeCoreTests, aGoneWindowFallsBackToTheMainDisplayAndAsksAgainAtOnce) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, at(0));
    // The last flag asks for hiDPI, which a window source drops. The crop and the sharp quality
    // are set away from their plain values so the test can tell which of them survive the window
    // going away.
    core.setSource(DisplaySource::window(7), *DisplayCrop::make(0, 0, 30000, 30000), DisplayQuality::sharp,
                   true, at(0));
    EXPECT_FALSE(core.hiDPI());  // only the virtual display keeps it
    core.setWantsDisplay(true, at(0));
    core.handleReply(replyFor(1, State::starting), at(100));
    // SourceGone names the window that was lost, since by then the core's own source is already
    // the main display.
    EXPECT_EQ(core.handleReply(replyFor(1, State::stopped, R::sourceGone), at(200)),
              (Effects{Core::StopVideo{}, Core::SourceGone{DisplaySource::window(7), R::sourceGone}}));
    EXPECT_EQ(core.source(), DisplaySource::mainDisplay());
    EXPECT_TRUE(core.crop().isFull());
    EXPECT_EQ(core.quality(), DisplayQuality::sharp);
    // The tick carries the same time as the reply, which shows that this retry has no delay,
    // unlike the other stop reasons.
    EXPECT_EQ(core.tick(at(200)), requestEffects(core, 2, at(200)));
}

TEST(DisplayModeCoreTests, unansweredRequestsShowMacTooOld) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, at(0));
    core.setWantsDisplay(true, at(0));
    // A repeated request first stops the video of the unanswered one, so StopVideo goes in front
    // of the usual Expect and Send.
    Effects second{Core::StopVideo{}};
    for (const auto& effect : requestEffects(core, 2, at(3000))) {
        second.push_back(effect);
    }
    EXPECT_EQ(core.tick(at(2999)), Effects{});
    EXPECT_EQ(core.tick(at(3000)), second);
    // Three effects again: StopVideo, Expect and Send, this time for session 3.
    EXPECT_EQ(core.tick(at(6000)).size(), 3u);
    // The third request in a row has gone 3 s without an answer, so the core shows MacTooOld and
    // pauses instead of asking again at once. It does not fall back: it keeps asking, next at 9000
    // + 3000 = 12000 with session 4.
    EXPECT_EQ(core.tick(at(9000)), Effects{Core::StopVideo{}});
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::MacTooOld{}));
    EXPECT_EQ(core.tick(at(11999)), Effects{});
    EXPECT_EQ(core.tick(at(12000)), requestEffects(core, 4, at(12000)));
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::MacTooOld{}));
}

TEST(DisplayModeCoreTests, newSourceChoicesWhileAccepted) {
    Core core = acceptedOnWifi();
    const auto crop = *DisplayCrop::make(100, 100, 20000, 20000);
    // These are the choices the core already holds, so the running session is left alone.
    EXPECT_EQ(core.setSource(DisplaySource::mainDisplay(), DisplayCrop::full(), DisplayQuality::drawing,
                             false, at(500)),
              Effects{});
    // Only the crop differs, and that is enough for a new session. No stop is sent for session 1;
    // the new request follows StopVideo directly.
    const auto effects =
        core.setSource(DisplaySource::mainDisplay(), crop, DisplayQuality::drawing, false, at(600));
    Effects expected{Core::StopVideo{}};
    for (const auto& effect : requestEffects(core, 2, at(600))) {
        expected.push_back(effect);
    }
    EXPECT_EQ(effects, expected);
}

TEST(DisplayModeCoreTests, sessionNumbersWrapToOne) {
    Core core = makeCore();
    // The largest 32-bit number is followed by 1 and not 0, because 0 is refused as a session by
    // both makeStart and stop.
    core.setNextSession(4'294'967'295u);
    core.setRoute(DisplayRoute::wifi, false, at(0));
    core.setWantsDisplay(true, at(0));
    EXPECT_EQ(core.session(), 1u);
}

TEST(DisplayModeCoreTests, switchingOffAsksTheMacToStop) {
    Core core = acceptedOnWifi();
    // Here the user ends the session and the Mac does not know yet, so a stop message follows
    // StopVideo. When the Mac itself reports a stop, as in the refusal test, none is sent.
    EXPECT_EQ(core.setWantsDisplay(false, at(500)), (Effects{Core::StopVideo{}, sendStop(1)}));
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::Off{}));
    EXPECT_FALSE(core.display());
}

// Two ten-second clocks are tested: one without a live picture, which ends the session, and one
// with it, which clears the failure count.
TEST(DisplayModeCoreTests, pictureLivenessAndItsTimeouts) {
    Core core = acceptedOnWifi();
    // No live picture within 10 s of acceptance: stop the video and ask the Mac to stop.
    EXPECT_EQ(core.tick(at(10099)), Effects{});
    EXPECT_EQ(core.tick(at(10100)), (Effects{Core::StopVideo{}, sendStop(1)}));
    EXPECT_EQ(core.failures(), 1);

    Core live = acceptedOnWifi();
    live.pictureChanged(true, at(200));
    EXPECT_EQ(live.scene(), DisplayScene(DisplayScene::Live{}));
    // While the picture is live the wait does not run. It starts anew when the picture is lost, so
    // 21000 + 10000 = 31000 is the next limit.
    EXPECT_EQ(live.tick(at(20000)), Effects{});
    live.pictureChanged(false, at(21000));
    EXPECT_EQ(live.scene(), DisplayScene(DisplayScene::Syncing{}));
    EXPECT_EQ(live.tick(at(30999)), Effects{});
    EXPECT_EQ(live.tick(at(31000)), (Effects{Core::StopVideo{}, sendStop(1)}));

    // Ten seconds of live picture clear the failure count; a picture that stopped being live does not.
    Core counted = acceptedOnWifi();
    counted.handleReply(replyFor(1, State::stopped, R::captureFailed), at(1000));
    counted.tick(at(2000));
    counted.handleReply(replyFor(2, State::starting), at(2100));
    counted.pictureChanged(true, at(2200));
    counted.pictureChanged(false, at(3000));
    // Ten seconds after the picture first went live, but it was live for only 800 ms, so the count
    // stays. The wait begun at 3000 would end at 13000, so this tick does not end the session
    // either.
    counted.tick(at(12200));
    EXPECT_EQ(counted.failures(), 1);
    // The live time starts again from zero here, which puts the clearing at 12300 + 10000 = 22300.
    counted.pictureChanged(true, at(12300));
    counted.tick(at(22299));
    EXPECT_EQ(counted.failures(), 1);
    counted.tick(at(22300));
    EXPECT_EQ(counted.failures(), 0);

    Core failing = acceptedOnWifi();
    // A failure reported for a session other than the current one is dropped and not counted.
    EXPECT_EQ(failing.videoFailed(2, at(300)), Effects{});
    EXPECT_EQ(failing.videoFailed(1, at(300)), Effects{Core::StopVideo{}});
    EXPECT_EQ(failing.failures(), 1);
}

TEST(DisplayModeCoreTests, macAwayScenes) {
    Core core = acceptedOnWifi();
    core.setMacAway(R::asleep);
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::MacUnavailable{R::asleep}));
    // With the Mac away the stop is not counted as a failure, and the retry waits 3 s: 500 + 3000
    // = 3500.
    EXPECT_EQ(core.handleReply(replyFor(1, State::stopped, R::encoderFailed), at(500)),
              Effects{Core::StopVideo{}});
    EXPECT_EQ(core.failures(), 0);
    EXPECT_EQ(core.phase(), Core::Phase(Core::Retry{at(3500)}));
    core.setMacAway(R::none);
    EXPECT_EQ(core.scene(), DisplayScene(DisplayScene::Syncing{}));
    EXPECT_FALSE(core.macAway());

    // The Mac coming back clears only the scene of the reason it was away for.
    Core locked = acceptedOnWifi();
    locked.setMacAway(R::screenLocked);
    // The stop reply replaces the screenLocked scene with one for asleep. Clearing the away reason
    // then finds a scene that belongs to another reason and leaves it.
    locked.handleReply(replyFor(1, State::stopped, R::asleep), at(500));
    locked.setMacAway(R::none);
    EXPECT_EQ(locked.scene(), DisplayScene(DisplayScene::MacUnavailable{R::asleep}));
}

}  // namespace
}  // namespace display_mode_core_tests
}  // namespace display_core
