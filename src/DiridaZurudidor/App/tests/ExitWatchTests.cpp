#include "DiridaZurudidor/App/ExitWatch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace dirida_zurudidor_app {
namespace {

// A static made after the watch is armed, as a table first used by a worker
// thread is: exit() destroys it before any exit handler registered earlier.
// Destroying it ends the process with status 9.
struct LateTable {
    std::vector<int> values{1, 2, 3};
    ~LateTable() { std::_Exit(9); }
};
const LateTable& lateTable() {
    static const LateTable table;
    return table;
}

// Where a child writes through a buffered stream: read back by the parent. One file per
// test process, so that runs at the same time never share it: the child, started again
// from the same program, inherits the name its parent chose.
std::string hookFile() {
    const std::string mine = ::testing::TempDir() + "exit-watch-hook-" + std::to_string(::getpid()) + ".txt";
    ::setenv("VESK_EXIT_WATCH_HOOK_FILE", mine.c_str(), 0);
    return ::getenv("VESK_EXIT_WATCH_HOOK_FILE");
}

// Each case runs in a child process of its own.
struct ExitWatchDeathTest : ::testing::Test {
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ExitWatchDeathTest, AnExitOnTheMainThreadRunsTheHookFirstAndEndsWithItsStatus) {
    std::remove(hookFile().c_str());
    EXPECT_EXIT(
        {
            ExitWatch::arm([] {
                // Read while it still lives: a destroyed table is a use after free.
                std::fprintf(stderr, "hook ran, table ends with %d\n", lateTable().values.back());
                // Left in the stream's buffer: the end flushes it.
                std::FILE* file = std::fopen(hookFile().c_str(), "w");
                std::fputs("written by the hook", file);
                return 7;
            });
            (void)lateTable();
            std::exit(1);
        },
        ::testing::ExitedWithCode(7), "hook ran, table ends with 3");
    std::ifstream written(hookFile());
    std::string line;
    std::getline(written, line);
    EXPECT_EQ(line, "written by the hook");
    std::remove(hookFile().c_str());
}

TEST_F(ExitWatchDeathTest, WithoutAMainQueueAnExitFromAnotherThreadRunsTheHookThere) {
    EXPECT_EXIT(
        {
            const auto mainThread = std::this_thread::get_id();
            ExitWatch::arm([mainThread] {
                std::fprintf(
                    stderr, "hook ran on %s\n",
                    std::this_thread::get_id() == mainThread ? "the main thread" : "the exiting thread");
                return 6;
            });
            std::thread([] { std::exit(1); }).join();
            std::this_thread::sleep_for(std::chrono::seconds(60));
        },
        ::testing::ExitedWithCode(6), "hook ran on the exiting thread");
}

TEST_F(ExitWatchDeathTest, AnExitFromAnotherThreadRunsTheHookOnTheMainThread) {
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EXIT(
        {
            std::mutex mutex;
            std::condition_variable posted;
            std::deque<std::function<void()>> tasks;
            const auto mainThread = std::this_thread::get_id();
            ExitWatch::arm(
                [mainThread] {
                    std::fprintf(
                        stderr, "hook ran on %s\n",
                        std::this_thread::get_id() == mainThread ? "the main thread" : "another thread");
                    return 0;
                },
                [&](std::function<void()> task) {
                    const std::lock_guard lock(mutex);
                    tasks.push_back(std::move(task));
                    posted.notify_one();
                });
            std::thread([] { std::exit(1); }).detach();
            // The event loop.
            while (true) {
                std::unique_lock lock(mutex);
                posted.wait(lock, [&] { return !tasks.empty(); });
                auto task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                task();
            }
        },
        ::testing::ExitedWithCode(0), "hook ran on the main thread");
    // The exiting thread ends the process as soon as the hook has run, not
    // when its wait for the main thread runs out.
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::seconds(ExitWatch::otherThreadWaitSeconds));
}

TEST_F(ExitWatchDeathTest, AnExitFromInsideTheHookEndsAtOnceWithItsStatus) {
    EXPECT_EXIT(
        {
            ExitWatch::arm([] {
                std::fprintf(stderr, "hook ran\n");
                std::exit(5);
                return 0;
            });
            std::exit(1);
        },
        ::testing::ExitedWithCode(5), "hook ran");
}

TEST_F(ExitWatchDeathTest, ADisarmedWatchLetsExitRunAsUsual) {
    EXPECT_EXIT(
        {
            ExitWatch::arm([] { return 0; });
            ExitWatch::arm([] { return 4; });
            ExitWatch::disarm();
            // Registered last, so exit() runs it first among its handlers; an
            // armed watch would have ended the process before.
            std::atexit([] {
                std::fprintf(stderr, "exit ran its handlers\n");
                std::_Exit(3);
            });
            std::exit(1);
        },
        ::testing::ExitedWithCode(3), "exit ran its handlers");
}

}  // namespace
}  // namespace dirida_zurudidor_app
