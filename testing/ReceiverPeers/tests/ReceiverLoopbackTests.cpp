#include <gtest/gtest.h>

#include <algorithm>

#include "MorvitLink/PairingCode.h"
#include "testing/ReceiverPeers/WifiLoopback.h"

namespace receiver_peers {
namespace {

using duroro_daved_core::ProbeAction;
using duroro_daved_core::SpikePacket;
using Kind = SpikePacket::Kind;
using enum ProbeAction;
using morvit_link::LinkCloseReason;
using morvit_link::PairResult;
using namespace base::literals;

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
                           ": not paired. Choose Pair an iPad on this computer, then pair with its code.");
    }));
    EXPECT_FALSE(road.established());
}

// In virtual time over real QUIC: an iPad guesses codes for this receiver, one
// connection per guess, waiting out each lock-out. A guess during a lock-out is
// refused and not counted; the fifth wrong code ends the offer, after which
// even the printed code is refused.
TEST(ReceiverLoopback, FiveWrongCodesEndTheOffer) {
    recording_sink::RecordingSink sink;
    VirtualWifiLoopback road(sink);
    ASSERT_TRUE(road.start());
    ASSERT_TRUE(road.await([&] {
        const auto status = road.status();
        return status && status->pairingCode &&
               status->wifi.is<morvit_receiver::ReceiverStatus::Transport::Ready>();
    }));
    const std::string printed = *road.status()->pairingCode;
    EXPECT_EQ(road.status()->pairingAttemptsLeft, 5);
    const auto right = morvit_link::PairingCode::parse(printed);
    ASSERT_TRUE(right.has_value());
    // Codes made for this receiver, so the iPad takes them for its own and
    // offers a proof, but with another secret.
    const auto wrongCode = [&](std::uint32_t n) {
        return morvit_link::PairingCode::make(right->secret() + n, road.macFingerprint()).text();
    };
    const std::string name = "\"Drawing iPad\" ";

    // One dial: a fresh connection with the code typed, until it closes.
    const auto attempt = [&](const std::string& code) -> std::optional<LinkCloseReason> {
        road.hangUp();
        road.clearPhases();
        if (!road.dial(code) || !road.await([&] { return road.closed(); })) {
            return std::nullopt;
        }
        return road.closeReason();
    };
    const base::Instant first = road.now();
    const auto at = [&](base::Duration offset) {
        if (road.now() < first + offset) {
            road.advance(first + offset - road.now());
        }
    };

    const struct {
        base::Duration at;
        std::uint8_t attemptsLeft;
    } wrong[] = {{0_ms, 4}, {1500_ms, 3}, {4_s, 2}, {9_s, 1}, {20_s, 0}};
    for (std::uint32_t i = 0; i < std::size(wrong); ++i) {
        at(wrong[i].at);
        EXPECT_EQ(attempt(wrongCode(i + 1)),
                  LinkCloseReason::pairingRefused(PairResult::wrongCode(wrong[i].attemptsLeft)))
            << "guess " << i + 1;
        if (i == 0) {
            // Half a second into the first lock-out: refused, and the count stays.
            at(500_ms);
            EXPECT_EQ(attempt(wrongCode(9)), LinkCloseReason::pairingRefused(PairResult::lockedOut(1)));
            EXPECT_EQ(road.status()->pairingAttemptsLeft, 4);
        }
        if (wrong[i].attemptsLeft > 0) {
            EXPECT_EQ(road.status()->pairingAttemptsLeft, wrong[i].attemptsLeft) << "guess " << i + 1;
        }
    }
    EXPECT_TRUE(road.logged("Wrong pairing code from " + name + road.padFingerprint().shortText() +
                            " (1 try left)."));
    EXPECT_TRUE(road.logged("Wrong pairing code from " + name + road.padFingerprint().shortText() +
                            " (0 tries left)."));

    const auto logs = road.logs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& line) { return line.starts_with("Wrong pairing code"); }),
              5);

    // The offer is gone: no code, no attempts, nobody trusted.
    const auto status = road.status();
    EXPECT_FALSE(status->pairingCode.has_value());
    EXPECT_FALSE(status->pairingAttemptsLeft.has_value());
    EXPECT_FALSE(status->pairingSecondsLeft.has_value());
    EXPECT_TRUE(status->trustedIPads.empty());

    // The printed code, a sixth time, meets no offer: refused at the handshake.
    at(40_s);
    const auto sixth = attempt(printed);
    ASSERT_TRUE(sixth.has_value());
    EXPECT_FALSE(road.established());
    EXPECT_TRUE(road.logged("Refused " + name + road.padFingerprint().shortText() +
                            ": not paired. Choose Pair an iPad on this computer, then pair with its code."));
    EXPECT_TRUE(road.status()->trustedIPads.empty());
}

}  // namespace
}  // namespace receiver_peers
