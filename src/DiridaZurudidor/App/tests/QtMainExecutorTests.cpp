#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

#include "DiridaZurudidor/App/QtMainExecutor.h"

namespace dirida_zurudidor_app {
namespace {

// Runs the Qt loop until done() or the time is up.
bool spinUntil(const std::function<bool()>& done, int millis = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < millis) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

TEST(QtMainExecutor, TasksFromAnyThreadRunOnTheMainThreadInOrder) {
    QtMainExecutor main;
    std::vector<int> order;
    std::thread other([&] {
        EXPECT_FALSE(main.isCurrent());
        for (int i = 0; i < 3; ++i) {
            main.post([&, i] {
                EXPECT_TRUE(main.isCurrent());
                order.push_back(i);
            });
        }
    });
    other.join();
    ASSERT_TRUE(spinUntil([&] { return order.size() == 3; }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(QtMainExecutor, TimersRunAtTheirDeadlinesAndStopWhenCancelled) {
    QtMainExecutor main;
    std::vector<std::string> fired;
    auto late = main.postAt(main.now() + base::Duration::milliseconds(60), [&] { fired.push_back("late"); });
    auto early = main.postAt(main.now() + base::Duration::milliseconds(20), [&] { fired.push_back("early"); });
    auto cancelled = main.postAt(main.now() + base::Duration::milliseconds(10), [&] { fired.push_back("cancelled"); });
    cancelled.cancel();
    int ticks = 0;
    auto repeating = main.every(base::Duration::milliseconds(10), [&] { ++ticks; });
    ASSERT_TRUE(spinUntil([&] { return fired.size() == 2 && ticks >= 3; }));
    EXPECT_EQ(fired, (std::vector<std::string>{"early", "late"}));
    EXPECT_FALSE(late.isActive());
    repeating.cancel();
    const int stopped = ticks;
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(ticks, stopped);
    EXPECT_FALSE(main.every(base::Duration::nanoseconds(0), [] {}).isActive());
}

TEST(QtMainExecutor, WatchesADescriptorAndInvokesSyncFromAnotherThread) {
    QtMainExecutor main;
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    int reads = 0;
    auto watch = main.watchReadable(ends[0], [&] {
        char byte;
        if (::read(ends[0], &byte, 1) == 1) {
            ++reads;
        }
    });
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    ASSERT_TRUE(spinUntil([&] { return reads == 1; }));
    watch.cancel();
    ASSERT_EQ(::write(ends[1], "y", 1), 1);
    spinUntil([] { return false; }, 50);
    EXPECT_EQ(reads, 1);
    bool ran = false;
    std::thread other([&] { main.invokeSync([&] { ran = main.isCurrent(); }); });
    ASSERT_TRUE(spinUntil([&] { return ran; }));
    other.join();
    ::close(ends[0]);
    ::close(ends[1]);
}

// Once the event loop has ended for good, the tasks still queued are dropped
// without running, and what they hold is let go there and then.
TEST(QtMainExecutor, DroppedTasksNeverRunAndLetGoOfWhatTheyHold) {
    QtMainExecutor main;
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watched = held;
    bool ran = false;
    main.post([&ran, held = std::move(held)] { ran = true; });
    main.dropQueued();
    EXPECT_TRUE(watched.expired());
    spinUntil([] { return false; }, 50);
    EXPECT_FALSE(ran);
    // Posting still works afterwards.
    main.post([&ran] { ran = true; });
    EXPECT_TRUE(spinUntil([&] { return ran; }));
}

}  // namespace
}  // namespace dirida_zurudidor_app
