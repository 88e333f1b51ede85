#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "Platform/Executor/SerialQueue.h"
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

TEST_F(Folders, ABurstOfChangesCallsOnceAfterTheQuietIntervalAndStopEndsIt) {
    executor::SerialQueue queue("watch-test");
    std::atomic<int> calls = 0;
    std::unique_ptr<InotifyFolderWatcher> watcher;
    queue.invokeSync([&] {
        watcher = InotifyFolderWatcher::start(queue, {root / "missing", root / "a", root / "b"}, [&] { ++calls; },
                                              base::Duration::milliseconds(300));
    });
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(watcher->watchedFolders(), 2u);  // the missing folder is skipped
    for (int i = 0; i < 10; ++i) {
        std::ofstream(root / (i % 2 == 0 ? "a" : "b") / ("app" + std::to_string(i) + ".desktop")) << "x";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(calls.load(), 0);  // still within the quiet interval after the last change
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(calls.load(), 1);
    queue.invokeSync([&] { watcher->stop(); });
    std::filesystem::remove(root / "a" / "app0.desktop");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(calls.load(), 1);
    queue.invokeSync([&] { watcher.reset(); });
    queue.shutdown();
}

}  // namespace
}  // namespace platform::folder_watch
