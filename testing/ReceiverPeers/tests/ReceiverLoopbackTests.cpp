#include <gtest/gtest.h>

#include "testing/ReceiverPeers/WifiLoopback.h"

namespace receiver_peers {
namespace {

using duroro_daved_core::ProbeAction;
using duroro_daved_core::SpikePacket;
using Kind = SpikePacket::Kind;
using enum ProbeAction;

// Over real QUIC on loopback: a fresh receiver opens an offer, the simulated
// iPad pairs with the printed code, says hello and draws; the trusted list
// then holds it; once forgotten, the same iPad is refused.
TEST(ReceiverLoopback, AnIpadPairsWithThePrintedCodeDrawsAndIsRefusedOnceForgotten) {
    recording_sink::RecordingSink sink;
    WifiLoopback road(sink);
    ASSERT_TRUE(road.start());
    ASSERT_TRUE(WifiLoopback::waitUntil([&] {
        const auto status = road.status();
        return status && status->pairingCode &&
               status->wifi.is<morvit_receiver::ReceiverStatus::Transport::Ready>();
    }));
    const std::string code = *road.status()->pairingCode;

    ASSERT_TRUE(road.dial(code));
    ASSERT_TRUE(WifiLoopback::waitUntil([&] { return road.established(); }));
    ASSERT_TRUE(WifiLoopback::waitUntil([&] {
        const auto status = road.status();
        return status && status->trustedIPads.size() == 1;
    }));
    EXPECT_EQ(road.status()->trustedIPads[0].fingerprintHex, road.padFingerprint().hex());
    EXPECT_EQ(road.status()->trustedIPads[0].pairedBy, "code");
    EXPECT_TRUE(road.logged("Paired with \"Drawing iPad\" " + road.padFingerprint().shortText() +
                            " using the code."));

    const struct {
        Kind kind;
        float x, y;
    } stroke[] = {{Kind::hover, 0.2f, 0.3f},
                  {Kind::contact, 0.25f, 0.35f},
                  {Kind::contact, 0.6f, 0.7f},
                  {Kind::lift, 0.6f, 0.7f},
                  {Kind::exitProximity, 0.6f, 0.7f}};
    std::uint32_t sequence = 0;
    for (const auto& step : stroke) {
        ASSERT_TRUE(road.sendPen(ReceiverRig::pen(step.kind, ++sequence, step.x, step.y)));
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    std::vector<duroro_daved_core::ProbeEvent> events;
    ASSERT_TRUE(WifiLoopback::waitUntil([&] {
        road.onReceiver([&](morvit_receiver::TabletReceiver&) { events = sink.events(); });
        return events.size() >= 6;
    }));
    std::vector<ProbeAction> actions;
    for (const auto& event : events) {
        actions.push_back(event.action);
    }
    EXPECT_EQ(actions, (std::vector<ProbeAction>{proximityEnter, hover, down, drag, up, proximityExit}));
    EXPECT_NEAR(events.back().sample.location.x, 0.6 * 1920, 1.0);
    EXPECT_NEAR(events.back().sample.location.y, 0.7 * 1080, 1.0);

    // Forgotten: the connection closes and the same iPad, dialling again, is refused.
    road.onReceiver([&](morvit_receiver::TabletReceiver& receiver) {
        receiver.forgetTrusted(road.padFingerprint().hex());
        receiver.closePairing();
    });
    ASSERT_TRUE(WifiLoopback::waitUntil([&] { return road.closed(); }));
    road.hangUp();
    ASSERT_TRUE(road.dial(std::nullopt));
    EXPECT_TRUE(WifiLoopback::waitUntil([&] {
        return road.logged("Refused \"Drawing iPad\" " + road.padFingerprint().shortText() +
                           ": not paired. Choose Pair an iPad on this Mac, then pair with its code.");
    }));
    EXPECT_FALSE(road.established());
}

}  // namespace
}  // namespace receiver_peers
