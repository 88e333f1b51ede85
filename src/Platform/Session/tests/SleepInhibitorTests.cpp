/*
 * Takes a sleep inhibitor over D-Bus and checks how the attempt ends. One test names a socket path
 * where no bus listens and expects an error. The other runs a private bus with a fake logind on
 * it, then follows one lock from being taken to being released, as seen from both sides.
 */
#include <gtest/gtest.h>

#include "Platform/Session/SleepInhibitor.h"
#include "Platform/Session/tests/LogindFixture.h"

namespace platform::session::testing {
namespace {

TEST(SleepInhibitor, FailsWithTheErrnoWithoutABus) {
    LogindOptions options;
    options.busAddress = "unix:path=/nonexistent/vesk-no-bus";
    const auto taken = SleepInhibitor::take(options, "Vesk XT", "stop the receiver first");
    ASSERT_FALSE(taken.has_value());
    EXPECT_NE(taken.error(), 0);
}

TEST(SleepInhibitor, HoldsADelayLockUntilReleased) {
    PrivateBus bus;
    if (!bus.ready()) {
        GTEST_SKIP() << "dbus-daemon is not available";
    }
    FakeLogind logind(bus.address());
    ASSERT_TRUE(logind.ready());
    LogindOptions options;
    options.busAddress = bus.address();
    auto taken = SleepInhibitor::take(options, "Vesk XT", "stop the receiver first");
    ASSERT_TRUE(taken.has_value());
    // The fake records what was asked of it, so this pins a delay lock on sleep.
    EXPECT_EQ(logind.inhibits(), std::vector<std::string>{"sleep:delay"});
    EXPECT_TRUE(taken->isHeld());
    EXPECT_TRUE(logind.inhibitorHeld(0));
    taken->release();
    EXPECT_FALSE(taken->isHeld());
    EXPECT_TRUE(logind.releasedWithin(0, 5000));
}

}  // namespace
}  // namespace platform::session::testing
