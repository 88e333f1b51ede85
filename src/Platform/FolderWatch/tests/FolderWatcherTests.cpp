#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/FolderWatch/FolderWatcher.h"

namespace platform::folder_watch {
namespace {

struct Folders : ::testing::Test {
    void SetUp() override {
        char pattern[] = "/tmp/vesk-watch-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        std::filesystem::create_directories(root / "a");
        std::filesystem::create_directories(root / "b");
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

// The executor runs in virtual time: a change is in the inotify queue once the call that
// made it returns, and driving the executor reads it, so only the clock the test moves
// decides when the quiet interval ends.
TEST_F(Folders, ABurstOfChangesCallsOnceAfterTheQuietIntervalAndStopEndsIt) {
    using base::Duration;
    executor::ManualExecutor executor;
    int calls = 0;
    auto watcher = InotifyFolderWatcher::start(
        executor, {root / "missing", root / "a", root / "b"}, [&] { ++calls; }, Duration::milliseconds(300));
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->watchedFolders(), 2u);  // the missing folder is skipped
    // A burst of changes 200 ms apart: each starts the quiet interval again.
    for (int i = 0; i < 10; ++i) {
        std::ofstream(root / (i % 2 == 0 ? "a" : "b") / ("app" + std::to_string(i) + ".desktop")) << "x";
        executor.runUntilIdle();
        executor.advanceBy(Duration::milliseconds(200));
    }
    EXPECT_EQ(calls, 0) << "within the quiet interval after the last change";
    executor.advanceBy(Duration::milliseconds(99));
    EXPECT_EQ(calls, 0) << "1 ms before the quiet interval ends";
    executor.advanceBy(Duration::milliseconds(1));
    EXPECT_EQ(calls, 1);
    executor.advanceBy(Duration::seconds(10));
    EXPECT_EQ(calls, 1) << "one call for the burst";
    // A change after the call starts another interval.
    std::filesystem::remove(root / "b" / "app1.desktop");
    executor.runUntilIdle();
    executor.advanceBy(Duration::milliseconds(300));
    EXPECT_EQ(calls, 2);
    // A change just before the stop: nothing more.
    std::filesystem::remove(root / "a" / "app0.desktop");
    executor.runUntilIdle();
    watcher->stop();
    std::filesystem::remove(root / "a" / "app2.desktop");
    executor.runUntilIdle();
    executor.advanceBy(Duration::seconds(10));
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace platform::folder_watch
