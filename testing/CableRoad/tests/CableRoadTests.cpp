/*
 * Runs pen packets from a fake usbmuxd through the link service, the test owner and the receiver
 * core into a recording sink, and checks the tablet events that come out. Time is manual: it moves
 * only when a test advances the executor, so gaps and release delays can be compared exactly. Road
 * builds the whole chain and offers plugging in, sending a packet and letting time pass; the tests
 * then compare the sink's events with the owner's records.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "DuroroDavedCore/ProbeLimits.h"
#include "DuroroDavedCore/SpikePacket.h"
#include "Platform/Executor/ManualExecutor.h"
#include "testing/CableRoad/CableTestOwner.h"
#include "testing/FakeUsbmuxd/FakeUsbmuxd.h"
#include "testing/RecordingSink/RecordingSink.h"

namespace cable_road {
namespace {

using duroro_daved_core::ProbeAction;
using duroro_daved_core::ProbeEvent;
using duroro_daved_core::ProbeLimits;
using duroro_daved_core::SpikeLinkRoute;
using duroro_daved_core::SpikePacket;
using fake_usbmuxd::FakeUsbmuxd;
using morvit_usb::UsbLinkID;
using platform::executor::ManualExecutor;
using recording_sink::RecordingSink;
using Core = CableTestOwner::Core;
using Kind = SpikePacket::Kind;
using base::Duration;
using base::Instant;
using namespace base::literals;
using enum ProbeAction;

constexpr std::int64_t iPadID = 1;
// About the pencil's report rate.
constexpr Duration packetGap = 8_ms;
// Taken from default limits, which are also what the owner gets here, as Road passes none of its
// own.
constexpr Duration quietRelease = duroro_daved_core::SpikeReceiverLimits{}.quietRelease;
// The same default rectangle the owner is made with, so expected positions can be computed from
// it.
const CableTestOwner::Display display{};

struct PenStep {
    Kind kind;
    float x;
    float y;
    float pressure = 0;
};

// The pencil from hovering near the screen to the middle of a stroke.
const PenStep strokeBegun[] = {
    {Kind::hover, 0.20f, 0.30f},
    {Kind::contact, 0.22f, 0.32f, 0.0f},
    {Kind::contact, 0.26f, 0.35f, 0.40f},
    {Kind::contact, 0.31f, 0.39f, 0.65f},
};

// Starting at from lets a test look only at what was posted after a moment it noted, by passing
// the event count of that moment.
std::vector<ProbeAction> actionsOf(const std::vector<ProbeEvent>& events, std::size_t from = 0) {
    std::vector<ProbeAction> actions;
    for (std::size_t i = from; i < events.size(); ++i) {
        actions.push_back(events[i].action);
    }
    return actions;
}

// What the Mac believes after every posted event: a pressed button, a pen in proximity.
struct Held {
    bool button = false;
    bool proximity = false;
    bool operator==(const Held&) const = default;
};

// Folds the events into the final state. For example, proximityEnter, down, drag leaves both flags
// true; a following up clears the button and proximityExit clears the proximity. Actions such as
// hover or drag change neither.
Held replay(const std::vector<ProbeEvent>& events) {
    Held held;
    for (const ProbeEvent& event : events) {
        held.button = event.action == down || (held.button && event.action != up);
        held.proximity = event.action == proximityEnter || (held.proximity && event.action != proximityExit);
    }
    return held;
}

// The whole road on one manual executor: fake usbmuxd, link service, test owner, core
// and sink. Members are destroyed in reverse, so the owner's last release still finds the sink.
struct Road {
    RecordingSink sink;
    ManualExecutor executor{Instant() + 1000_ms};
    // Null when the fake daemon cannot start. The owner is then not made either, so each test
    // asserts the daemon before using the road.
    std::unique_ptr<FakeUsbmuxd> daemon = FakeUsbmuxd::start();
    std::shared_ptr<CableTestOwner> owner;
    std::uint32_t sequence = 0;

    Road() {
        if (daemon) {
            owner = CableTestOwner::make(daemon->address(), executor, sink);
            owner->start();
            settle();
        }
    }

    // Over a Unix socket, every byte the daemon was sent is handled before snapshot()
    // returns and every byte it sent is readable then; a few rounds carry each exchange.
    void settle() {
        // One exchange needs several turns, since an answer handled in one round can cause bytes
        // that only the next round carries.
        for (int round = 0; round < 4; ++round) {
            (void)daemon->snapshot();
            executor.runUntilIdle();
        }
    }

    // Moves time in strides and settles after each, so socket traffic is handled close to the
    // moment it belongs to. The total is rounded up to whole strides: 1000 ms in strides of 50 ms
    // makes 20 of them.
    void advance(Duration total, Duration stride = 10_ms) {
        for (Duration done; done < total; done += stride) {
            executor.advanceBy(stride);
            settle();
        }
    }

    // Attaches the iPad and waits until its link is admitted; the iPad's pencil counts afresh.
    std::optional<UsbLinkID> plugIn() {
        // Admissions are never removed from the owner's list, so a new link shows as a higher
        // count, also when an earlier link was admitted before.
        const std::size_t admitted = owner->admissions().size();
        daemon->attach(FakeUsbmuxd::Device{.deviceID = iPadID});
        settle();
        // Waits at most 100 times 50 ms, that is 5 s of manual time, and then gives nothing.
        for (int i = 0; i < 100 && owner->admissions().size() == admitted; ++i) {
            advance(50_ms);
        }
        if (owner->admissions().size() == admitted) {
            return std::nullopt;
        }
        sequence = 0;
        return owner->admissions().back().id;
    }

    // One packet from the iPad, a packet gap after the last moment.
    bool pen(const PenStep& step) {
        SpikePacket packet;
        // Incremented before use, so the first packet after plugging in carries sequence 1.
        packet.sequence = ++sequence;
        packet.kind = step.kind;
        packet.x = step.x;
        packet.y = step.y;
        packet.pressure = step.pressure;
        // Contact packets share stroke number 1; hover, lift and exit packets carry 0.
        packet.stroke = step.kind == Kind::contact ? 1 : 0;
        const auto bytes = packet.encode();
        // Time moves before the packet is sent, so two packets in a row are handled exactly 8 ms
        // apart.
        executor.advanceBy(packetGap);
        const bool sent = daemon->ipadSend(iPadID, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        settle();
        return sent;
    }
};

// Sends one complete stroke, from hover to leaving proximity, and checks order, timing, position
// and pressure of what the sink got.
TEST(CableRoadTest, AStrokeFromTheIPadReachesTheSinkAsItsTabletEventsInOrder) {
    Road road;
    ASSERT_TRUE(road.daemon);
    const std::optional<UsbLinkID> link = road.plugIn();
    ASSERT_TRUE(link);

    // Hellos went both ways before the link was admitted as a USB endpoint.
    const auto records = road.daemon->snapshot().links;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(records[0].macHello);
    EXPECT_FALSE(records[0].framingError);
    ASSERT_EQ(road.owner->admissions().size(), 1u);
    EXPECT_EQ(road.owner->admissions()[0].admission, Core::Admission::admitted(std::nullopt));
    EXPECT_EQ(road.owner->core().arbiter().routeOf(*link), SpikeLinkRoute::usb);

    // A packet together with the actions it must cause, in order.
    struct Row {
        PenStep packet;
        std::vector<ProbeAction> actions;
    };
    // Seven packets make eight events: the first hover also brings the pen into proximity, and the
    // others cause one event apiece.
    const Row stroke[] = {
        {strokeBegun[0], {proximityEnter, hover}},
        {strokeBegun[1], {down}},
        {strokeBegun[2], {drag}},
        {strokeBegun[3], {drag}},
        {{Kind::contact, 0.37f, 0.42f, 0.50f}, {drag}},
        {{Kind::lift, 0.37f, 0.42f}, {up}},
        {{Kind::exitProximity, 0.37f, 0.42f}, {proximityExit}},
    };
    std::vector<ProbeAction> expected;
    for (const Row& row : stroke) {
        ASSERT_TRUE(road.pen(row.packet));
        expected.insert(expected.end(), row.actions.begin(), row.actions.end());
    }

    // Each payload was handled as a pen packet of this link at the moment it arrived.
    const auto& handled = road.owner->handled();
    ASSERT_EQ(handled.size(), std::size(stroke));
    for (std::size_t i = 0; i < handled.size(); ++i) {
        EXPECT_EQ(handled[i].from, *link) << i;
        EXPECT_NE(handled[i].result.as<Core::DatagramResult::Pen>(), nullptr) << handled[i].result.describe();
        if (i > 0) {
            EXPECT_EQ(handled[i].at - handled[i - 1].at, packetGap) << i;
        }
    }

    const std::vector<ProbeEvent> events = road.sink.events();
    ASSERT_EQ(actionsOf(events), expected);
    EXPECT_EQ(road.sink.posted().size(), events.size());
    // k runs over all events while the loops go through rows and their actions, so each event is
    // compared with the packet that caused it.
    std::size_t k = 0;
    const ProbeEvent* lastPressed = nullptr;
    for (const Row& row : stroke) {
        for (std::size_t a = 0; a < row.actions.size(); ++a, ++k) {
            const ProbeEvent& event = events[k];
            // An up event must sit exactly where the last pressed event was, so it is compared
            // with that event and not with a computed position.
            if (event.action == up) {
                ASSERT_NE(lastPressed, nullptr);
                EXPECT_EQ(event.sample.location, lastPressed->sample.location);
            } else {
                // The packet holds fractions of the display: x 0.20 of 1920 gives 384 and y 0.30
                // of 1080 gives 324. The tolerance covers the rounding of the float fractions.
                EXPECT_NEAR(event.sample.location.x, display.width * static_cast<double>(row.packet.x), 1e-3)
                    << k;
                EXPECT_NEAR(event.sample.location.y, display.height * static_cast<double>(row.packet.y), 1e-3)
                    << k;
            }
            // Events without contact must have pressure 0. Pressed ones carry the packet's
            // pressure but at least the minimum, which matters for the first contact, sent with
            // 0.0.
            double pressure = 0;
            if (event.action == down || event.action == drag) {
                pressure =
                    std::max(static_cast<double>(row.packet.pressure), ProbeLimits::minimumContactPressure);
                // The pointer stays valid because events is a constant local copy that outlives
                // the loop.
                lastPressed = &event;
            }
            EXPECT_DOUBLE_EQ(event.sample.pressure, pressure) << k;
        }
    }

    // With nothing held, later steps have nothing to let go and the link stays open.
    road.advance(1000_ms, 50_ms);
    EXPECT_EQ(road.sink.events().size(), events.size());
    EXPECT_TRUE(road.owner->steps().empty());
    EXPECT_EQ(road.owner->links().openLinks(), std::vector<UsbLinkID>{*link});
}

// Cuts the same half-finished stroke in four ways. Three close the link and must release the pen
// through the link's removal; silence leaves the link open and must release it through a periodic
// step. The last checks are common to all four.
TEST(CableRoadTest, EveryWayTheRoadEndsMidStrokeLetsGoOfThePen) {
    struct Cut {
        const char* name;
        std::function<void(FakeUsbmuxd&)> cut;
        bool closesLink;
    };
    // closesLink selects which of the two release paths is expected.
    const Cut cuts[] = {
        {"unplugged", [](FakeUsbmuxd& d) { d.detach(iPadID); }, true},
        {"the iPad app closes the link", [](FakeUsbmuxd& d) { ASSERT_TRUE(d.ipadClose(iPadID)); }, true},
        {"usbmuxd goes away", [](FakeUsbmuxd& d) { d.stopDaemon(); }, true},
        {"the iPad goes silent", [](FakeUsbmuxd&) {}, false},
    };
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        Road road;
        ASSERT_TRUE(road.daemon);
        const std::optional<UsbLinkID> link = road.plugIn();
        ASSERT_TRUE(link);
        for (const PenStep& step : strokeBegun) {
            ASSERT_TRUE(road.pen(step));
        }
        // Moment of the last packet, from which the silent case measures its quiet time.
        const Instant lastPacket = road.executor.now();
        const std::vector<ProbeEvent> stroke = road.sink.events();
        // Checks the starting point: without a pressed button and a pen in proximity, the release
        // checks below would prove nothing.
        ASSERT_EQ(replay(stroke), (Held{true, true}));

        cut.cut(*road.daemon);
        road.settle();
        if (cut.closesLink) {
            // A closed link lets go at once, not after the quiet time.
            EXPECT_EQ(actionsOf(road.sink.events(), stroke.size()),
                      (std::vector<ProbeAction>{up, proximityExit}));
            // The removal record must name the same two actions as the sink, which ties the
            // release to the closed link and not to a step.
            ASSERT_EQ(road.owner->removals().size(), 1u);
            EXPECT_EQ(road.owner->removals()[0].id, *link);
            ASSERT_TRUE(road.owner->removals()[0].release);
            EXPECT_EQ(road.owner->removals()[0].release->posted,
                      (std::vector<ProbeAction>{up, proximityExit}));
            EXPECT_EQ(road.owner->core().arbiter().routeOf(*link), std::nullopt);
        }
        // Run for closed links too: the second that passes must not add another release, which the
        // later check on the event list would show.
        road.advance(1000_ms, 50_ms);

        if (!cut.closesLink) {
            ASSERT_EQ(road.owner->steps().size(), 1u);
            const CableTestOwner::Stepped& step = road.owner->steps()[0];
            // The release comes at the first step after the quiet time has passed. Steps are 100
            // ms apart, so it can be late by up to one interval but never early.
            EXPECT_GT(step.at - lastPacket, quietRelease);
            EXPECT_LE(step.at - lastPacket, quietRelease + CableTestOwner::tickInterval);
            ASSERT_TRUE(step.tick.release);
            EXPECT_EQ(step.tick.release->posted, (std::vector<ProbeAction>{up, proximityExit}));
            // A silent cable link stays open and tracked.
            EXPECT_TRUE(road.owner->removals().empty());
            EXPECT_EQ(road.owner->core().arbiter().routeOf(*link), SpikeLinkRoute::usb);
        }

        const std::vector<ProbeEvent> events = road.sink.events();
        // Counted over everything since the cut, so a repeated up or proximityExit fails here,
        // whichever path released the pen.
        ASSERT_EQ(actionsOf(events, stroke.size()), (std::vector<ProbeAction>{up, proximityExit}));
        // The first event after the stroke is the up. It must stay at the last drag, about (595.2,
        // 421.2) for the fractions 0.31 and 0.39, and must not jump elsewhere.
        const ProbeEvent& released = events[stroke.size()];
        EXPECT_EQ(released.sample.location, stroke.back().sample.location);
        EXPECT_EQ(released.sample.pressure, 0.0);
        EXPECT_EQ(replay(events), Held{});
        EXPECT_FALSE(road.owner->core().holdsSomething());
    }
}

// Unplugs the iPad with the pen down and plugs it in again. The device number stays the same, so
// the serial is what tells the two links apart.
TEST(CableRoadTest, APluggedBackIPadIsANewEndpointThatStartsAFreshStroke) {
    Road road;
    ASSERT_TRUE(road.daemon);
    const std::optional<UsbLinkID> first = road.plugIn();
    ASSERT_TRUE(first);
    ASSERT_TRUE(road.pen(strokeBegun[0]));
    ASSERT_TRUE(road.pen(strokeBegun[1]));
    // The pen is still in contact here, so the old link ends with a stroke open.
    road.daemon->detach(iPadID);
    road.settle();

    const std::optional<UsbLinkID> second = road.plugIn();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->deviceID, iPadID);
    EXPECT_NE(second->serial, first->serial);
    // Only the second link may remain in the arbiter; a leftover first one would mean that its
    // removal was missed.
    EXPECT_EQ(road.owner->core().arbiter().ids(), std::vector<UsbLinkID>{*second});

    // The new link's pencil counts from 1 again and still takes control.
    const std::size_t before = road.sink.events().size();
    ASSERT_TRUE(road.pen(strokeBegun[1]));
    // The first packet on the new link is already a contact, with no hover before it, so
    // proximityEnter has to be supplied ahead of the down.
    EXPECT_EQ(actionsOf(road.sink.events(), before), (std::vector<ProbeAction>{proximityEnter, down}));
    const auto* pen = road.owner->handled().back().result.as<Core::DatagramResult::Pen>();
    ASSERT_NE(pen, nullptr);
    ASSERT_TRUE(pen->newSession);
    // Nothing is replaced, because the first link's endpoint was removed when it closed, before
    // this session began.
    EXPECT_EQ(pen->newSession->replacing, std::nullopt);
}

}  // namespace
}  // namespace cable_road
