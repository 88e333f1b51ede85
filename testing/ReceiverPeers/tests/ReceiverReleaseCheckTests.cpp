#include <gtest/gtest.h>

#include <algorithm>

#include "DuroroDavedCore/SpikeCommand.h"
#include "LinkFraming/ScrollGesture.h"
#include "TabletProtocol/MacKeys.h"
#include "testing/ReceiverPeers/WifiPad.h"

namespace receiver_peers {
namespace {

using duroro_daved_core::SpikeCommand;
using Kind = duroro_daved_core::SpikePacket::Kind;
using tablet_protocol::KeyModifiers;

// A trusted iPad connected over Wi-Fi.
struct ConnectedPad {
    ConnectedPad() : pad(road.padKeys, "Drawing iPad") {
        if (!road.rig.receiver) {
            return;
        }
        road.rig.on([&] { road.listener().reportState(ListenerState::ready); });
        road.trust(pad);
        connected = road.connect(pad);
    }
    bool command(const Bytes& payload) {
        bool ok = false;
        road.rig.on([&] { ok = pad.control->deliver(*ControlRecord::command(payload).encode()); });
        return ok;
    }
    bool keepAlive() {
        bool ok = false;
        road.rig.on([&] { ok = pad.keepAlive(road.rig.executor.now()); });
        return ok;
    }
    std::size_t pendingSteps() {
        std::size_t n = 0;
        road.rig.on([&] { n = road.rig.receiver->pendingSteps(); });
        return n;
    }
    std::size_t scrollPosts() const {
        return static_cast<std::size_t>(std::count_if(
            road.rig.sink.posted().begin(), road.rig.sink.posted().end(), [](const auto& posted) {
                return std::holds_alternative<duroro_daved_core::ScrollWheelInput>(posted);
            }));
    }
    bool modifierReleased() const {
        for (const auto& input : road.rig.sink.inputs()) {
            if (input.name() == "modifierUp") {
                return true;
            }
        }
        return false;
    }

    WifiRoad road;
    WifiPad pad;
    bool connected = false;
};

// Each kind of delayed step (held check, typing, scroll momentum) keeps at
// most one pending item: a thousand strokes ended by Wi-Fi silence and a
// minute of flings leave no growing pile of scheduled work behind.
TEST(ReceiverReleaseCheck, DelayedStepsStayBoundedOverAThousandStrokesAndAMinuteOfMomentum) {
    ConnectedPad c;
    ASSERT_TRUE(c.connected);
    std::size_t mostSteps = 0;
    std::size_t mostTasks = 0;
    const auto note = [&] {
        mostSteps = std::max(mostSteps, c.pendingSteps());
        mostTasks = std::max(mostTasks, c.road.rig.executor.pendingTaskCount());
    };
    for (int stroke = 0; stroke < 1000; ++stroke) {
        ASSERT_TRUE(c.keepAlive()) << stroke;
        ASSERT_TRUE(c.road.pen(c.pad, Kind::contact, 0.5f, 0.5f)) << stroke;
        c.road.rig.advance(450_ms, 50_ms);
        note();
    }
    EXPECT_GE(c.road.rig.countLogs("Controller"), 1U);
    EXPECT_LE(mostSteps, 1U);
    const std::size_t tasksAfterStrokes = mostTasks;

    std::uint16_t gesture = 0;
    std::uint32_t sequence = 0;
    // Scrolling happens where the pointer is.
    c.road.rig.sink.setPointerLocation(duroro_daved_core::ScreenPoint{960, 540});
    const std::size_t scrollsBefore = c.scrollPosts();
    for (int second = 0; second < 60; ++second) {
        ASSERT_TRUE(c.keepAlive());
        ++gesture;
        for (const auto phase :
             {link_framing::ScrollGesture::Phase::began, link_framing::ScrollGesture::Phase::changed,
              link_framing::ScrollGesture::Phase::ended}) {
            link_framing::ScrollGesture::Fields fields;
            fields.phase = phase;
            fields.gesture = gesture;
            fields.sequence = ++sequence;
            fields.dy = 0.05;
            fields.vy = 40;
            fields.x = 0.5;
            fields.y = 0.5;
            ASSERT_TRUE(c.command(link_framing::ScrollGesture::make(fields).encode()));
            c.road.rig.advance(10_ms, 2_ms);
        }
        for (int step = 0; step < 97; ++step) {
            c.road.rig.advance(10_ms, 2_ms);
            note();
        }
    }
    EXPECT_GT(c.scrollPosts() - scrollsBefore, 60U * 50U) << "momentum ran after every fling";
    EXPECT_LE(mostSteps, 3U);
    EXPECT_LE(mostTasks, tasksAfterStrokes + 2) << "the executor holds no pile of momentum steps";
}

// After a release the system's held buttons and modifiers are compared with
// what this receiver holds itself. A modifier the iPad holds again right after
// an idle release is not stuck; one nobody holds that the system still reports is.
TEST(ReceiverReleaseCheck, OnlyInputNobodyHoldsIsReportedStillHeld) {
    for (const bool heldAgain : {true, false}) {
        SCOPED_TRACE(heldAgain ? "held again by the iPad" : "stuck in the system");
        ConnectedPad c;
        ASSERT_TRUE(c.connected);
        ASSERT_TRUE(c.command(SpikeCommand::holdModifiers(KeyModifiers::shift, true).encode()));
        c.road.rig.held.held.modifiers = KeyModifiers::shift;
        // No further holds: the idle release lifts shift after 350 ms.
        for (int i = 0; i < 100 && !c.modifierReleased(); ++i) {
            c.road.rig.advance(10_ms, 1_ms);
        }
        ASSERT_TRUE(c.modifierReleased());
        if (heldAgain) {
            ASSERT_TRUE(c.command(SpikeCommand::holdModifiers(KeyModifiers::shift, true).encode()));
        }
        c.road.rig.advance(200_ms, 10_ms);
        const std::size_t told =
            c.road.rig.countLogs("Still held after release. Click the physical mouse or trackpad once.");
        EXPECT_EQ(told, heldAgain ? 0U : 1U);
        if (!heldAgain) {
            // Told once; cleared once the system lets go.
            c.road.rig.advance(1_s, 50_ms);
            EXPECT_EQ(c.road.rig.countLogs("Still held after release."), 1U);
            c.road.rig.held.held = {};
            c.road.rig.advance(600_ms, 50_ms);
            const auto diagnostics = c.road.rig.diagnostics();
            EXPECT_NE(std::find(diagnostics.begin(), diagnostics.end(), "output: nothing held"),
                      diagnostics.end());
        }
    }
}

// A pen button the system keeps down after the pen was released is reported.
TEST(ReceiverReleaseCheck, AButtonTheSystemKeepsDownIsReported) {
    ConnectedPad c;
    ASSERT_TRUE(c.connected);
    ASSERT_TRUE(c.road.pen(c.pad, Kind::hover, 0.5f, 0.5f));
    c.road.rig.advance(20_ms, 1_ms);
    ASSERT_TRUE(c.road.pen(c.pad, Kind::contact, 0.5f, 0.5f));
    c.road.rig.advance(20_ms, 1_ms);
    c.road.rig.held.held.primaryButton = true;
    c.road.rig.on([&] { c.road.rig.receiver->releaseAll(); });
    EXPECT_TRUE(c.road.rig.logged("receiver stopped: pen lifted and out of proximity."));
    c.road.rig.advance(200_ms, 10_ms);
    EXPECT_EQ(c.road.rig.countLogs("Still held after release."), 1U);
    ASSERT_TRUE(c.road.rig.lastStatus()->attention);
}

}  // namespace
}  // namespace receiver_peers
