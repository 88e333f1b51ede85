/*
 * Drives the arbiter that decides which of several connected endpoints may steer the pen, using
 * strings as ids and made-up instants, so no test waits on a clock. Endpoints are admitted first,
 * then pen decisions choose or change the one active controller, and accepted packets are reported
 * back with recordAccepted. Route and time settle conflicts: USB outranks Wi-Fi, and a quiet
 * controller can be replaced. The tests also cover who leaves when the table is full or an
 * endpoint is idle.
 */
#include <gtest/gtest.h>

#include <string>

#include "DuroroDavedCore/SpikeControllerArbiter.h"
#include "DuroroDavedCore/tests/TestInstants.h"

namespace duroro_daved_core {
namespace spike_controller_arbiter_tests {
namespace {

using Arbiter = SpikeControllerArbiter<std::string>;
using Admission = Arbiter::Admission;
using Decision = Arbiter::PenDecision;
constexpr base::Duration ms = base::Duration::milliseconds(1);
constexpr base::Duration s = base::Duration::seconds(1);

// Changes the endpoint limit alone; the other limits, such as the quiet and idle times, keep their
// defaults, and the tests below depend on those.
Arbiter withMax(std::int64_t maxEndpoints) {
    SpikeReceiverLimits limits;
    limits.maxEndpoints = maxEndpoints;
    return Arbiter{limits};
}

TEST(SpikeControllerArbiterTest, AdmissionEvictsWifiThenOldest) {
    Arbiter arbiter = withMax(4);
    EXPECT_EQ(arbiter.admit("usb", SpikeLinkRoute::usb, sinceZero(0)), Admission::admitted(std::nullopt));
    // The first pen packet makes "usb" the controller; there is no earlier controller to name.
    EXPECT_EQ(arbiter.penDecision("usb", sinceZero(1)), Decision::newSession(std::nullopt));
    arbiter.admit("w20", SpikeLinkRoute::wifi, sinceZero(20));
    arbiter.admit("w10", SpikeLinkRoute::wifi, sinceZero(10));
    arbiter.admit("w30", SpikeLinkRoute::wifi, sinceZero(30));
    // The table is full with four entries. "usb" has the oldest time but is the controller and on
    // USB, so the Wi-Fi entry seen longest ago, "w10" at 10, makes room. The newcomer goes to the
    // end of the list.
    EXPECT_EQ(arbiter.admit("new", SpikeLinkRoute::wifi, sinceZero(40)),
              Admission::admitted(std::string("w10")));
    EXPECT_EQ(arbiter.ids(), (std::vector<std::string>{"usb", "w20", "w30", "new"}));
    // Re-admitting refreshes lastSeen but keeps the first route.
    EXPECT_EQ(arbiter.admit("w20", SpikeLinkRoute::usb, sinceZero(50)), Admission::admitted(std::nullopt));
    EXPECT_EQ(arbiter.routeOf("w20"), SpikeLinkRoute::wifi);
    EXPECT_EQ(arbiter.entries()[1].lastSeen, sinceZero(50));
    EXPECT_EQ(arbiter.routeOf("w10"), std::nullopt);
}

TEST(SpikeControllerArbiterTest, KeepsAtLeastTwoAndRefusesOnlyWhenAllAreController) {
    Arbiter arbiter = withMax(1);
    // A limit of 1 is raised to 2. With a single slot the controller could fill the table and
    // leave nobody to evict.
    EXPECT_EQ(arbiter.maxEndpoints(), 2u);
    arbiter.admit("a", SpikeLinkRoute::usb, sinceZero(0));
    arbiter.admit("b", SpikeLinkRoute::usb, sinceZero(0));
    EXPECT_EQ(arbiter.ids().size(), 2u);
    arbiter.penDecision("a", sinceZero(1));
    // Equal routes and times: the earliest candidate goes; the controller never does.
    EXPECT_EQ(arbiter.admit("c", SpikeLinkRoute::wifi, sinceZero(2)), Admission::admitted(std::string("b")));

    // With distinct ids there is always a candidate: the controller survives every admission.
    for (int n = 0; n < 10; ++n) {
        // Each new id pushes out the one before it: first "c", then "n0", "n1" and so on, while
        // "a" keeps its place.
        const std::string id = "n" + std::to_string(n);
        EXPECT_NE(arbiter.admit(id, SpikeLinkRoute::usb, sinceZero(3)), Admission::refused());
        EXPECT_EQ(arbiter.ids(), (std::vector<std::string>{"a", id}));
    }
}

TEST(SpikeControllerArbiterTest, PenDecisions) {
    Arbiter arbiter = withMax(4);
    arbiter.admit("wifi", SpikeLinkRoute::wifi, sinceZero(0));
    arbiter.admit("usb", SpikeLinkRoute::usb, sinceZero(0));
    arbiter.admit("wifi2", SpikeLinkRoute::wifi, sinceZero(0));
    EXPECT_EQ(arbiter.penDecision("nobody", sinceZero(1 * ms)), Decision::ignore());
    EXPECT_EQ(arbiter.penDecision("wifi", sinceZero(1 * ms)), Decision::newSession(std::nullopt));
    EXPECT_EQ(arbiter.penDecision("wifi", sinceZero(2 * ms)), Decision::deliver());
    // Deliver does not move the time of last acceptance, which still shows the start of the
    // session. The caller has to report the packet through recordAccepted, or the controller would
    // soon look quiet.
    EXPECT_EQ(arbiter.activeLastAccepted(), sinceZero(1 * ms));
    arbiter.recordAccepted("wifi", sinceZero(2 * ms));
    EXPECT_EQ(arbiter.penDecision("wifi2", sinceZero(3 * ms)), Decision::ignore());
    // USB takes over from Wi-Fi at once.
    EXPECT_EQ(arbiter.previewDecision("usb", sinceZero(3 * ms)), Decision::newSession(std::string("wifi")));
    // A preview gives the same answer as penDecision but leaves the controller as it was.
    EXPECT_EQ(arbiter.active(), std::string("wifi"));
    EXPECT_EQ(arbiter.penDecision("usb", sinceZero(3 * ms)), Decision::newSession(std::string("wifi")));
    EXPECT_EQ(arbiter.active(), std::string("usb"));
    // Wi-Fi must wait for the USB controller to be quiet.
    EXPECT_EQ(arbiter.penDecision("wifi", sinceZero(3 * ms + s - base::Duration::nanoseconds(1))),
              Decision::ignore());
    EXPECT_FALSE(arbiter.mayControl("wifi", sinceZero(3 * ms + s - base::Duration::nanoseconds(1))));
    EXPECT_TRUE(arbiter.mayControl("wifi", sinceZero(3 * ms + s)));
    EXPECT_EQ(arbiter.penDecision("wifi", sinceZero(3 * ms + s)), Decision::newSession(std::string("usb")));
    // A controller quiet for the takeover time starts a new session of its own.
    arbiter.recordAccepted("wifi", sinceZero(3 * ms + s));
    // After 1200 ms of silence the session is renewed, and the previous controller named is the
    // endpoint itself.
    EXPECT_EQ(arbiter.penDecision("wifi", sinceZero(3 * ms + s + 1200 * ms)),
              Decision::newSession(std::string("wifi")));
    // A time at or before the last acceptance is never quiet.
    arbiter.recordAccepted("wifi", sinceZero(10 * s));
    EXPECT_EQ(arbiter.penDecision("wifi2", sinceZero(9 * s)), Decision::ignore());
    EXPECT_EQ(arbiter.penDecision("wifi2", sinceZero(10 * s)), Decision::ignore());
}

TEST(SpikeControllerArbiterTest, MayControlNeedsAnEntryAndDoesNotLetUsbOverride) {
    Arbiter arbiter = withMax(4);
    // An id that was not admitted may not control, even while there is no controller.
    EXPECT_FALSE(arbiter.mayControl("a", sinceZero(0)));
    arbiter.admit("a", SpikeLinkRoute::wifi, sinceZero(0));
    arbiter.admit("u", SpikeLinkRoute::usb, sinceZero(0));
    EXPECT_TRUE(arbiter.mayControl("u", sinceZero(0)));
    arbiter.penDecision("a", sinceZero(5));
    EXPECT_TRUE(arbiter.mayControl("a", sinceZero(6)));
    // penDecision would let USB take over from Wi-Fi at once, but mayControl grants nothing to
    // others while the controller is still fresh.
    EXPECT_FALSE(arbiter.mayControl("u", sinceZero(6)));
}

TEST(SpikeControllerArbiterTest, IdleEvictionRemoveAndDrop) {
    Arbiter arbiter = withMax(4);
    arbiter.admit("w1", SpikeLinkRoute::wifi, sinceZero(1 * s));
    arbiter.admit("u0", SpikeLinkRoute::usb, sinceZero(0));
    arbiter.admit("w2", SpikeLinkRoute::wifi, sinceZero(2 * s));
    arbiter.penDecision("w1", sinceZero(1 * s));
    // The result says that the entry exists. The older time is not taken over, so lastSeen stays
    // at 2 s.
    EXPECT_TRUE(arbiter.noteSeen("w2", sinceZero(1 * s)));
    EXPECT_EQ(arbiter.entries()[2].lastSeen, sinceZero(2 * s));
    EXPECT_FALSE(arbiter.noteSeen("zz", sinceZero(1 * s)));
    // At 6 s "w1" has been idle for 5 s and goes, while "w2" with 4 s stays. "u0" has been idle
    // longest, 6 s, but is kept because it is on USB.
    const auto evicted = arbiter.evictIdle(sinceZero(6 * s));
    EXPECT_EQ(evicted.evicted, std::vector<std::string>{"w1"});
    EXPECT_TRUE(evicted.controllerEvicted);
    EXPECT_EQ(arbiter.active(), std::nullopt);
    EXPECT_EQ(arbiter.ids(), (std::vector<std::string>{"u0", "w2"}));

    arbiter.penDecision("u0", sinceZero(7 * s));
    EXPECT_FALSE(arbiter.dropController("w2"));
    // Dropping ends control but keeps the entry, so both ids remain.
    EXPECT_TRUE(arbiter.dropController("u0"));
    EXPECT_EQ(arbiter.ids().size(), 2u);
    // False although the entry does go: the result tells whether the removed endpoint was the
    // controller, and "u0" had already lost that role.
    EXPECT_FALSE(arbiter.remove("u0"));
    EXPECT_EQ(arbiter.ids(), std::vector<std::string>{"w2"});
}

}  // namespace
}  // namespace spike_controller_arbiter_tests
}  // namespace duroro_daved_core
