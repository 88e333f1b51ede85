#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

#include "Platform/Executor/SerialQueue.h"
#include "Platform/Signals/StopSignals.h"
#include "Platform/Signals/tests/ProcessState.h"

namespace platform::signals {
namespace {

// Each signal is sent to this process while blocked in every thread of the
// test, so only the signalfd can take it and the default action never runs.
TEST(StopSignals, EachStopSignalArrivesOnTheExecutorAndKillsNothing) {
    const signal_tests::RestoredProcessState restored;
    ASSERT_TRUE(blockStopSignals());
    executor::SerialQueue queue("signals-test");
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> seen;
    std::unique_ptr<SignalFdStopSignals> signals;
    queue.invokeSync([&] {
        auto started = SignalFdStopSignals::start(queue, [&](int number) {
            EXPECT_TRUE(queue.isCurrent());
            std::lock_guard lock(mutex);
            seen.push_back(number);
            changed.notify_all();
        });
        ASSERT_TRUE(started.has_value());
        signals = std::move(*started);
    });
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::kill(::getpid(), number), 0);
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30),
                                     [&] { return !seen.empty() && seen.back() == number; }));
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT, SIGHUP}));
    queue.invokeSync([&] { signals.reset(); });
    queue.shutdown();
}

// Before an event loop runs, a wait takes a blocked stop signal that is
// pending or comes meanwhile, with its number; without one it ends with none.
TEST(StopSignals, AWaitTakesAPendingStopSignal) {
    const signal_tests::RestoredProcessState restored;
    ASSERT_TRUE(blockStopSignals());
    EXPECT_EQ(waitForStopSignal(std::chrono::milliseconds(20)), std::nullopt);
    for (int number : {SIGTERM, SIGINT, SIGHUP}) {
        ASSERT_EQ(::raise(number), 0);  // to this thread, which has it blocked
        EXPECT_EQ(waitForStopSignal(std::chrono::seconds(30)), number);
    }
    EXPECT_EQ(waitForStopSignal(std::chrono::milliseconds(0)), std::nullopt) << "each was taken once";
}

}  // namespace
}  // namespace platform::signals
