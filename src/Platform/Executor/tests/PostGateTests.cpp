#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Executor/PostGate.h"

namespace platform::executor {
namespace {

TEST(PostGate, PostsUntilClosedAndDropsAfterwards) {
    ManualExecutor executor;
    const auto gate = PostGate::make(executor);
    int ran = 0;
    EXPECT_TRUE(gate->post([&] { ++ran; }));
    gate->close();
    EXPECT_FALSE(gate->post([&] { ++ran; }));
    executor.runUntilIdle();
    EXPECT_EQ(ran, 1);
}

// Another thread posting while the owner closes: every post the gate accepted
// reached the executor before close returned, and none after.
TEST(PostGate, AClosedGateHasNoPostUnderWay) {
    ManualExecutor executor;
    const auto gate = PostGate::make(executor);
    std::atomic<int> accepted = 0;
    std::atomic<bool> started = false;
    std::thread poster([&] {
        // Bounded, so that a gate that never closes fails rather than hangs.
        while (accepted < 100'000 && gate->post([] {})) {
            ++accepted;
            started = true;
        }
    });
    while (!started) {
        std::this_thread::yield();
    }
    gate->close();
    const auto pendingAtClose = executor.pendingTaskCount();
    poster.join();
    EXPECT_EQ(executor.pendingTaskCount(), pendingAtClose);
    EXPECT_EQ(pendingAtClose, static_cast<std::size_t>(accepted.load()));
}

}  // namespace
}  // namespace platform::executor
