#include <gtest/gtest.h>

#include "DiridaZurudidor/MainThreadWatchdog.h"
#include "Platform/Executor/ManualExecutor.h"

namespace dirida_zurudidor {
namespace {

using base::Duration;
using platform::executor::ManualExecutor;

struct Rig {
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
    ManualExecutor main;
    std::vector<std::uint64_t> freezes;
    std::shared_ptr<MainThreadWatchdog> watchdog = MainThreadWatchdog::make(
        queue, main, queue, [this](std::uint64_t nanos) { freezes.push_back(nanos); });
};

TEST(MainThreadWatchdog, OneFreezeForALongStall) {
    Rig rig;
    rig.watchdog->start();
    // A main thread that answers at once reports nothing.
    for (int i = 0; i < 10; ++i) {
        rig.queue->advanceBy(Duration::milliseconds(50));
        rig.main.runUntilIdle();
    }
    EXPECT_TRUE(rig.freezes.empty());
    // Blocked for a second: twenty timer ticks, one ping, one freeze.
    rig.queue->advanceBy(Duration::milliseconds(50));
    rig.queue->advanceBy(Duration::seconds(1));
    EXPECT_EQ(rig.main.pendingTaskCount(), 1u);
    rig.main.runUntilIdle();
    ASSERT_EQ(rig.freezes.size(), 1u);
    EXPECT_EQ(rig.freezes[0], 1'000'000'000u);
    rig.watchdog->stop();
}

TEST(MainThreadWatchdog, ThresholdAndStop) {
    Rig rig;
    rig.watchdog->start();
    rig.queue->advanceBy(Duration::milliseconds(50));
    rig.queue->advanceBy(Duration::milliseconds(100));
    rig.main.runUntilIdle();
    EXPECT_TRUE(rig.freezes.empty());  // exactly 100 ms is no freeze

    rig.queue->advanceBy(Duration::milliseconds(50));  // the next ping
    rig.queue->advanceBy(Duration::nanoseconds(100'000'001));
    rig.main.runUntilIdle();
    ASSERT_EQ(rig.freezes.size(), 1u);
    EXPECT_EQ(rig.freezes[0], 100'000'001u);

    // A ping posted before the stop reports nothing after it.
    rig.queue->advanceBy(Duration::milliseconds(50));
    rig.queue->advanceBy(Duration::milliseconds(500));
    rig.watchdog->stop();
    rig.main.runUntilIdle();
    EXPECT_EQ(rig.freezes.size(), 1u);
    rig.queue->advanceBy(Duration::seconds(1));
    EXPECT_EQ(rig.main.pendingTaskCount(), 0u);
}

}  // namespace
}  // namespace dirida_zurudidor
