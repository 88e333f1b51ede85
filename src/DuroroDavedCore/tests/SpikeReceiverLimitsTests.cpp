/*
 * Checks the rate limiter with exact instants, and the default limits it is built from. The
 * limiter keeps the instants of what it allowed, drops those a full window old, and then tests the
 * spacing and the count. Asking with wouldAllow records nothing, while a successful allow does.
 * The last test pins defaults and the raw values, names and order of the link routes.
 */
#include <gtest/gtest.h>

#include "DuroroDavedCore/SpikeReceiverLimits.h"
#include "DuroroDavedCore/tests/TestInstants.h"

namespace duroro_daved_core {
namespace spike_receiver_limits_tests {
namespace {

constexpr base::Duration ms = base::Duration::milliseconds(1);

TEST(SpikeLaunchLimiterTest, SameInstantUpToTheMaximum) {
    const SpikeReceiverLimits limits;
    SpikeLaunchLimiter icons(limits.appIcon);
    for (int n = 0; n < 120; ++n) {
        ASSERT_TRUE(icons.allow(sinceZero(5 * ms))) << n;
    }
    // All 120 places are taken at one instant, so this limit has no minimum spacing; the window
    // alone refuses.
    EXPECT_FALSE(icons.wouldAllow(sinceZero(5 * ms)));
    EXPECT_FALSE(icons.allow(sinceZero(5 * ms + 9'999 * ms)));
    EXPECT_EQ(icons.recent().size(), 120u);
    // Exactly one window old is pruned.
    EXPECT_TRUE(icons.allow(sinceZero(5 * ms + 10'000 * ms)));
    // The 120 entries share one instant and expire together, leaving the new one.
    EXPECT_EQ(icons.recent().size(), 1u);
}

TEST(SpikeLaunchLimiterTest, KeyActionsSpacingAndWindow) {
    const SpikeReceiverLimits limits;
    SpikeLaunchLimiter keys(limits.keyAction);
    base::Instant t = base::Instant() + 1'000 * ms;
    for (int n = 0; n < 20; ++n, t += 30 * ms) {
        ASSERT_TRUE(keys.allow(t)) << n;
    }
    // The loop stamps 1,000 to 1,570 ms and leaves t at 1,600. The spacing of 30 ms is met, so it
    // is the full window of twenty that refuses.
    EXPECT_FALSE(keys.allow(t));
    EXPECT_FALSE(keys.allow(sinceZero(1'000 * ms + 999 * ms)));
    // The oldest is a full second old: room again.
    EXPECT_TRUE(keys.wouldAllow(sinceZero(2'000 * ms)));
    EXPECT_TRUE(keys.allow(sinceZero(2'000 * ms)));
    // A spacing just below the minimum is refused; exactly the minimum passes.
    EXPECT_FALSE(keys.allow(sinceZero(2'000 * ms + 29 * ms)));
    // At 2,030 ms the entry of 1,030 also leaves the window, which makes room under the maximum of
    // twenty.
    EXPECT_TRUE(keys.allow(sinceZero(2'000 * ms + 30 * ms)));
}

TEST(SpikeLaunchLimiterTest, RefusalsRecordNothingAndClockGoingBack) {
    SpikeLaunchLimiter limiter(
        SpikeRateLimit{base::Duration::nanoseconds(10), base::Duration::nanoseconds(1000), 5});
    EXPECT_TRUE(limiter.allow(sinceZero(500)));
    EXPECT_FALSE(limiter.allow(sinceZero(400)));
    EXPECT_FALSE(limiter.allow(sinceZero(505)));
    EXPECT_EQ(limiter.recent(), std::vector<base::Instant>{sinceZero(500)});
    // Passes because 510 is 10 ns after 500. Had the refused 505 been recorded, the gap would be 5
    // and this would fail.
    EXPECT_TRUE(limiter.allow(sinceZero(510)));
}

TEST(SpikeLaunchLimiterTest, MaximumBelowOneActsAsOne) {
    // A maximum of 0 or -3 is raised to 1 when the limiter is built, so one launch per 100 ns
    // window still gets through.
    for (std::int64_t max : {0, -3}) {
        SpikeLaunchLimiter limiter(
            SpikeRateLimit{base::Duration::zero(), base::Duration::nanoseconds(100), max});
        EXPECT_EQ(limiter.limit().maxPerWindow, 1);
        EXPECT_TRUE(limiter.allow(sinceZero(0)));
        EXPECT_FALSE(limiter.allow(sinceZero(99)));
        EXPECT_TRUE(limiter.allow(sinceZero(100)));
    }
}

TEST(SpikeReceiverLimitsTest, DefaultsAndRoutes) {
    const SpikeReceiverLimits limits;
    EXPECT_EQ(limits.quietRelease, 350 * ms);
    EXPECT_EQ(limits.scroll.momentumStep, base::Duration::nanoseconds(8'333'333));
    EXPECT_EQ(limits.typing.maxQueued, 4);
    SpikeReceiverLimits changed = limits;
    // One nanosecond in a nested member must make the limits unequal, so the comparison has to
    // reach into the scroll limits.
    changed.scroll.quietEnd += base::Duration::nanoseconds(1);
    EXPECT_NE(changed, limits);

    EXPECT_EQ(base::fromRaw<SpikeLinkRoute>(0), SpikeLinkRoute::wifi);
    EXPECT_EQ(base::fromRaw<SpikeLinkRoute>(1), SpikeLinkRoute::usb);
    EXPECT_EQ(base::fromRaw<SpikeLinkRoute>(2), std::nullopt);
    EXPECT_EQ(describe(SpikeLinkRoute::wifi), "Wi-Fi");
    EXPECT_EQ(describe(SpikeLinkRoute::usb), "USB");
    EXPECT_LT(SpikeLinkRoute::wifi, SpikeLinkRoute::usb);
}

}  // namespace
}  // namespace spike_receiver_limits_tests
}  // namespace duroro_daved_core
