#include <gtest/gtest.h>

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
    EXPECT_FALSE(morvit_receiver::needsSteps(ReceiverWork{}));
    ReceiverWork running;
    running.running = true;
    EXPECT_FALSE(morvit_receiver::needsSteps(running)) << "running with nothing to do sleeps";
    bool ReceiverWork::* const reasons[] = {
        &ReceiverWork::linkOpenOrConnecting, &ReceiverWork::endpointsTracked, &ReceiverWork::inputHeld,
        &ReceiverWork::releaseWatched,       &ReceiverWork::pairingPending,   &ReceiverWork::linkStateDue,
        &ReceiverWork::delayedStepPending};
    for (auto reason : reasons) {
        ReceiverWork work = running;
        work.*reason = true;
        EXPECT_TRUE(morvit_receiver::needsSteps(work));
        work.running = false;
        EXPECT_FALSE(morvit_receiver::needsSteps(work)) << "a stopped receiver never steps";
    }
}

// With no iPad the receiver's queue has no timer left: nothing wakes it for a minute.
TEST(ReceiverIdle, NoIpadMeansNoWakeUpsAndAConnectionStartsTheStepsAgain) {
    WifiRoad road;
    ASSERT_TRUE(road.rig.receiver);
    road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
    // With no iPad trusted yet a pairing code counts down, which is work; once it is closed nothing is.
    road.rig.on([&] { road.rig.receiver->closePairing(); });
    road.rig.advance(1_s, 100_ms);
    road.rig.on([&] {
        EXPECT_FALSE(road.rig.receiver->stepsRunning());
        EXPECT_FALSE(road.rig.receiver->server()->tickRunning());
    });
    // A minute of virtual time: neither the receiver's steps nor the server's tick ever run.
    for (int second = 0; second < 60; ++second) {
        road.rig.advance(1_s, 100_ms);
        road.rig.on([&] {
            EXPECT_FALSE(road.rig.receiver->stepsRunning()) << "at " << second << " s";
            EXPECT_FALSE(road.rig.receiver->server()->tickRunning()) << "at " << second << " s";
        });
    }

    WifiPad pad(road.padKeys, "Drawing iPad");
    road.trust(pad);
    ASSERT_TRUE(road.connect(pad));
    road.rig.on([&] {
        EXPECT_TRUE(road.rig.receiver->stepsRunning());
        EXPECT_TRUE(road.rig.receiver->server()->tickRunning());
    });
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
}

}  // namespace
}  // namespace receiver_peers
