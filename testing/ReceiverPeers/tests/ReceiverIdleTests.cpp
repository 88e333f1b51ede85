#include <gtest/gtest.h>

#include <algorithm>

#include "MorvitReceiver/ReceiverSteps.h"
#include "testing/ReceiverPeers/ReceiverRig.h"
#include "testing/ReceiverPeers/WifiPad.h"

namespace receiver_peers {
namespace {

using duroro_daved_core::ProbeAction;
using duroro_daved_core::SpikePacket;
using morvit_receiver::ReceiverWork;
using platform::quic::ListenerState;

TEST(ReceiverSteps, RunOnlyWhileRunningAndSomethingIsToDo) {
    const struct {
        bool ReceiverWork::*reason;
        bool fast;
    } cases[] = {
        {&ReceiverWork::linkOpenOrConnecting, true},
        {&ReceiverWork::endpointsTracked, true},
        {&ReceiverWork::inputHeld, true},
        {&ReceiverWork::delayedStepPending, true},
        {&ReceiverWork::releaseWatched, false},
        {&ReceiverWork::pairingPending, false},
        {&ReceiverWork::linkStateDue, false},
    };
    ReceiverWork running;
    running.running = true;
    EXPECT_FALSE(morvit_receiver::needsFastStep(running)) << "running with nothing to do sleeps";
    EXPECT_FALSE(morvit_receiver::needsSlowStep(running));
    for (const auto& c : cases) {
        ReceiverWork work = running;
        work.*c.reason = true;
        EXPECT_EQ(morvit_receiver::needsFastStep(work), c.fast);
        EXPECT_TRUE(morvit_receiver::needsSlowStep(work)) << "the slow step runs whenever anything is to do";
        work.running = false;
        EXPECT_FALSE(morvit_receiver::needsFastStep(work)) << "a stopped receiver never steps";
        EXPECT_FALSE(morvit_receiver::needsSlowStep(work));
    }
}

// A fresh computer shows a pairing code for two minutes: only the slow step
// runs for it. After that, with no iPad, nothing wakes the receiver's queue;
// an iPad wakes both steps at once, its held pen is still released after the
// quiet period, and once its link is gone the steps sleep again.
TEST(ReceiverIdle, NoIpadMeansNoStepsAndAConnectionStartsThemAgain) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    const auto expectSteps = [&](bool fast, bool slow, bool server, const char* when) {
        road.rig.on([&] {
            EXPECT_EQ(road.rig.receiver->fastStepRunning(), fast) << when;
            EXPECT_EQ(road.rig.receiver->slowStepRunning(), slow) << when;
            EXPECT_EQ(road.rig.receiver->server()->tickRunning(), server) << when;
        });
    };
    road.rig.advance(1_s, 100_ms);
    ASSERT_TRUE(road.rig.lastStatus()->pairingSecondsLeft.has_value());
    expectSteps(false, true, false, "the pairing code counts down");
    road.rig.advance(125_s, 500_ms);
    EXPECT_FALSE(road.rig.lastStatus()->pairingSecondsLeft.has_value());
    expectSteps(false, false, false, "the pairing code ran out");
    for (int second = 0; second < 60; ++second) {
        road.rig.advance(1_s, 100_ms);
        expectSteps(false, false, false, "idle");
    }

    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    expectSteps(true, true, true, "an iPad connected");
    ASSERT_TRUE(road.pen(pad, SpikePacket::Kind::contact, 0.5f, 0.5f));
    const base::Instant lastPacketAt = road.rig.executor.now();
    road.rig.advance(100_ms, 1_ms);
    ASSERT_EQ(road.rig.sink.events().back().action, ProbeAction::down);
    // Silence with the pen down: released after the quiet period and one step more.
    while (road.rig.sink.events().back().action != ProbeAction::proximityExit &&
           road.rig.executor.now() - lastPacketAt < 2_s) {
        road.rig.advance(1_ms, 1_ms);
    }
    EXPECT_EQ(road.rig.sink.events().back().action, ProbeAction::proximityExit);
    EXPECT_LE(road.rig.executor.now() - lastPacketAt, 450_ms);

    // The silent iPad's link times out; with it gone the steps sleep again.
    road.rig.advance(20_s, 10_ms);
    EXPECT_EQ(road.peers(), 0U);
    expectSteps(false, false, false, "the iPad left");
}


// A release the system does not let go of is watched with no iPad linked: the
// iPad that held the button leaves, the still-held notice stays, the check goes
// on, and once the physical mouse is clicked the notice goes and the steps sleep.
TEST(ReceiverIdle, AStillHeldButtonIsCheckedWithNoIpadLinked) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    ASSERT_TRUE(road.pen(pad, SpikePacket::Kind::contact, 0.5f, 0.5f));
    road.rig.advance(20_ms, 1_ms);
    road.rig.held.held.primaryButton = true;
    // The iPad's link fails: its pen is released, and the system keeps the button down.
    road.rig.on([&] { pad.group->reportState(platform::quic::ConnectionState::failed); });
    road.rig.advance(300_ms, 10_ms);
    ASSERT_EQ(road.peers(), 0U);
    ASSERT_EQ(road.rig.countLogs("Still held after release."), 1U);
    ASSERT_TRUE(road.rig.lastStatus()->attention);

    // Long after the pairing code ran out, with no iPad, the check still runs.
    road.rig.advance(130_s, 500_ms);
    road.rig.on([&] { EXPECT_TRUE(road.rig.receiver->slowStepRunning()) << "the watch stopped with the iPad"; });
    EXPECT_TRUE(road.rig.lastStatus()->attention);
    road.rig.held.held = {};
    road.rig.advance(600_ms, 50_ms);
    const auto diagnostics = road.rig.diagnostics();
    EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), "output: nothing held"), diagnostics.end());
    EXPECT_FALSE(road.rig.lastStatus()->attention);
    road.rig.advance(1_s, 100_ms);
    road.rig.on([&] {
        EXPECT_FALSE(road.rig.receiver->fastStepRunning());
        EXPECT_FALSE(road.rig.receiver->slowStepRunning()) << "nothing left to watch";
    });
}

// Events that wake the steps leave a step that already runs alone: display
// changes every 100 ms while the pairing code counts down neither start a second
// slow step, nor put its beat off for ever, nor stop it. Each slow step reads the
// input permission once, so the reads count the steps.
TEST(ReceiverIdle, EventsDoNotRestartOrStopARunningSlowStep) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    road.rig.advance(1_s, 100_ms);
    road.rig.on([&] {
        ASSERT_FALSE(road.rig.receiver->fastStepRunning());
        ASSERT_TRUE(road.rig.receiver->slowStepRunning()) << "the pairing code counts down";
    });
    const std::size_t before = road.rig.permissionReads;
    for (int i = 0; i < 50; ++i) {
        road.rig.on([&] { road.rig.receiver->displaysChanged(); });
        road.rig.advance(100_ms, 100_ms);
    }
    const std::size_t steps = road.rig.permissionReads - before;
    EXPECT_GE(steps, 9U) << "the slow step stopped or was put off";
    EXPECT_LE(steps, 11U) << "the slow step was started again";
    road.rig.on([&] { EXPECT_TRUE(road.rig.receiver->slowStepRunning()); });
}


// A release that failed to post leaves a notice with nothing watched: it is taken
// down after its few seconds even with no iPad linked and no pairing code showing.
TEST(ReceiverIdle, AFailedReleaseNoticeClearsWithNoIpadLinked) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    // The pairing code runs out while the iPad stays linked.
    for (int second = 0; second < 125; ++second) {
        bool alive = false;
        road.rig.on([&] { alive = pad.keepAlive(road.rig.executor.now()); });
        ASSERT_TRUE(alive) << second;
        road.rig.advance(1_s, 100_ms);
    }
    ASSERT_EQ(road.peers(), 1U);
    ASSERT_FALSE(road.rig.lastStatus()->pairingSecondsLeft.has_value());
    ASSERT_TRUE(road.pen(pad, SpikePacket::Kind::contact, 0.5f, 0.5f));
    road.rig.advance(20_ms, 1_ms);
    // The release's first posting fails; the system reports nothing held.
    road.rig.sink.failAttempt(road.rig.sink.attempts() + 1);
    road.rig.on([&] { pad.group->reportState(platform::quic::ConnectionState::failed); });
    road.rig.advance(300_ms, 10_ms);
    ASSERT_EQ(road.peers(), 0U);
    ASSERT_GE(road.rig.countLogs("RELEASE FAILED"), 1U);
    ASSERT_TRUE(road.rig.lastStatus()->attention) << "the failed release is shown";
    road.rig.advance(6_s, 100_ms);
    EXPECT_FALSE(road.rig.lastStatus()->attention) << "the notice stayed with nothing to take it down";
    road.rig.on([&] {
        EXPECT_FALSE(road.rig.receiver->fastStepRunning());
        EXPECT_FALSE(road.rig.receiver->slowStepRunning());
    });
}

}  // namespace
}  // namespace receiver_peers
