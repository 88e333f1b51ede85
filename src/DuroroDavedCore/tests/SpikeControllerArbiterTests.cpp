#include <gtest/gtest.h>

#include <string>

#include "DuroroDavedCore/SpikeControllerArbiter.h"

namespace duroro_daved_core {
namespace {

using Arbiter = SpikeControllerArbiter<std::string>;
using Admission = Arbiter::Admission;
using Decision = Arbiter::PenDecision;
constexpr std::uint64_t ms = 1'000'000;
constexpr std::uint64_t s = 1'000 * ms;

Arbiter withMax(std::int64_t maxEndpoints) {
    SpikeReceiverLimits limits;
    limits.maxEndpoints = maxEndpoints;
    return Arbiter{limits};
}

TEST(SpikeControllerArbiterTest, AdmissionEvictsWifiThenOldest) {
    Arbiter arbiter = withMax(4);
    EXPECT_EQ(arbiter.admit("usb", SpikeLinkRoute::usb, 0), Admission::admitted(std::nullopt));
    EXPECT_EQ(arbiter.penDecision("usb", 1), Decision::newSession(std::nullopt));
    arbiter.admit("w20", SpikeLinkRoute::wifi, 20);
    arbiter.admit("w10", SpikeLinkRoute::wifi, 10);
    arbiter.admit("w30", SpikeLinkRoute::wifi, 30);
    EXPECT_EQ(arbiter.admit("new", SpikeLinkRoute::wifi, 40), Admission::admitted(std::string("w10")));
    EXPECT_EQ(arbiter.ids(), (std::vector<std::string>{"usb", "w20", "w30", "new"}));
    // Re-admitting refreshes lastSeen but keeps the first route.
    EXPECT_EQ(arbiter.admit("w20", SpikeLinkRoute::usb, 50), Admission::admitted(std::nullopt));
    EXPECT_EQ(arbiter.routeOf("w20"), SpikeLinkRoute::wifi);
    EXPECT_EQ(arbiter.entries()[1].lastSeen, 50u);
    EXPECT_EQ(arbiter.routeOf("w10"), std::nullopt);
}

TEST(SpikeControllerArbiterTest, KeepsAtLeastTwoAndRefusesOnlyWhenAllAreController) {
    Arbiter arbiter = withMax(1);
    EXPECT_EQ(arbiter.maxEndpoints(), 2u);
    arbiter.admit("a", SpikeLinkRoute::usb, 0);
    arbiter.admit("b", SpikeLinkRoute::usb, 0);
    EXPECT_EQ(arbiter.ids().size(), 2u);
    arbiter.penDecision("a", 1);
    // Equal routes and times: the earliest candidate goes; the controller never does.
    EXPECT_EQ(arbiter.admit("c", SpikeLinkRoute::wifi, 2), Admission::admitted(std::string("b")));

    // With distinct ids there is always a candidate: the controller survives every admission.
    for (int n = 0; n < 10; ++n) {
        const std::string id = "n" + std::to_string(n);
        EXPECT_NE(arbiter.admit(id, SpikeLinkRoute::usb, 3), Admission::refused());
        EXPECT_EQ(arbiter.ids(), (std::vector<std::string>{"a", id}));
    }
}

TEST(SpikeControllerArbiterTest, PenDecisions) {
    Arbiter arbiter = withMax(4);
    arbiter.admit("wifi", SpikeLinkRoute::wifi, 0);
    arbiter.admit("usb", SpikeLinkRoute::usb, 0);
    arbiter.admit("wifi2", SpikeLinkRoute::wifi, 0);
    EXPECT_EQ(arbiter.penDecision("nobody", 1 * ms), Decision::ignore());
    EXPECT_EQ(arbiter.penDecision("wifi", 1 * ms), Decision::newSession(std::nullopt));
    EXPECT_EQ(arbiter.penDecision("wifi", 2 * ms), Decision::deliver());
    EXPECT_EQ(arbiter.activeLastAccepted(), 1 * ms);
    arbiter.recordAccepted("wifi", 2 * ms);
    EXPECT_EQ(arbiter.penDecision("wifi2", 3 * ms), Decision::ignore());
    // USB takes over from Wi-Fi at once.
    EXPECT_EQ(arbiter.previewDecision("usb", 3 * ms), Decision::newSession(std::string("wifi")));
    EXPECT_EQ(arbiter.active(), std::string("wifi"));
    EXPECT_EQ(arbiter.penDecision("usb", 3 * ms), Decision::newSession(std::string("wifi")));
    EXPECT_EQ(arbiter.active(), std::string("usb"));
    // Wi-Fi must wait for the USB controller to be quiet.
    EXPECT_EQ(arbiter.penDecision("wifi", 3 * ms + s - 1), Decision::ignore());
    EXPECT_FALSE(arbiter.mayControl("wifi", 3 * ms + s - 1));
    EXPECT_TRUE(arbiter.mayControl("wifi", 3 * ms + s));
    EXPECT_EQ(arbiter.penDecision("wifi", 3 * ms + s), Decision::newSession(std::string("usb")));
    // A controller quiet for the takeover time starts a new session of its own.
    arbiter.recordAccepted("wifi", 3 * ms + s);
    EXPECT_EQ(arbiter.penDecision("wifi", 3 * ms + s + 1200 * ms), Decision::newSession(std::string("wifi")));
    // A time at or before the last acceptance is never quiet.
    arbiter.recordAccepted("wifi", 10 * s);
    EXPECT_EQ(arbiter.penDecision("wifi2", 9 * s), Decision::ignore());
    EXPECT_EQ(arbiter.penDecision("wifi2", 10 * s), Decision::ignore());
}

TEST(SpikeControllerArbiterTest, MayControlNeedsAnEntryAndDoesNotLetUsbOverride) {
    Arbiter arbiter = withMax(4);
    EXPECT_FALSE(arbiter.mayControl("a", 0));
    arbiter.admit("a", SpikeLinkRoute::wifi, 0);
    arbiter.admit("u", SpikeLinkRoute::usb, 0);
    EXPECT_TRUE(arbiter.mayControl("u", 0));
    arbiter.penDecision("a", 5);
    EXPECT_TRUE(arbiter.mayControl("a", 6));
    EXPECT_FALSE(arbiter.mayControl("u", 6));
}

TEST(SpikeControllerArbiterTest, IdleEvictionRemoveAndDrop) {
    Arbiter arbiter = withMax(4);
    arbiter.admit("w1", SpikeLinkRoute::wifi, 1 * s);
    arbiter.admit("u0", SpikeLinkRoute::usb, 0);
    arbiter.admit("w2", SpikeLinkRoute::wifi, 2 * s);
    arbiter.penDecision("w1", 1 * s);
    EXPECT_TRUE(arbiter.noteSeen("w2", 1 * s));
    EXPECT_EQ(arbiter.entries()[2].lastSeen, 2 * s);
    EXPECT_FALSE(arbiter.noteSeen("zz", 1 * s));
    const auto evicted = arbiter.evictIdle(6 * s);
    EXPECT_EQ(evicted.evicted, std::vector<std::string>{"w1"});
    EXPECT_TRUE(evicted.controllerEvicted);
    EXPECT_EQ(arbiter.active(), std::nullopt);
    EXPECT_EQ(arbiter.ids(), (std::vector<std::string>{"u0", "w2"}));

    arbiter.penDecision("u0", 7 * s);
    EXPECT_FALSE(arbiter.dropController("w2"));
    EXPECT_TRUE(arbiter.dropController("u0"));
    EXPECT_EQ(arbiter.ids().size(), 2u);
    EXPECT_FALSE(arbiter.remove("u0"));
    EXPECT_EQ(arbiter.ids(), std::vector<std::string>{"w2"});
}

}  // namespace
}  // namespace duroro_daved_core
