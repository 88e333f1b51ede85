#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "DiridaZurudidor/App/QtMainExecutor.h"
#include "DiridaZurudidor/tests/CompanionModelFixture.h"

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
    // One instant for all three: each timer's deadline is its own, however
    // long the calls between them take on a loaded machine.
    const base::Instant start = main.now();
    auto late = main.postAt(start + base::Duration::milliseconds(200), [&] { fired.push_back("late"); });
    auto early = main.postAt(start + base::Duration::milliseconds(20), [&] { fired.push_back("early"); });
    auto cancelled = main.postAt(start + base::Duration::milliseconds(10), [&] { fired.push_back("cancelled"); });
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

// A timer asked for from another thread while the main thread is busy keeps
// its deadline: the wait is not counted again from when the main thread gets
// to it. Here the other thread's timer is due at 300 ms and the main thread is
// busy for the first 250 ms; a timer made on the main thread after that is due
// at 500 ms and must fire second (counted from the hand-over, the first would
// fire near 550 ms).
TEST(QtMainExecutor, ATimerAskedForFromAnotherThreadKeepsItsDeadline) {
    QtMainExecutor main;
    std::vector<std::string> fired;
    const base::Instant start = main.now();
    platform::executor::TaskHandle fromOther;
    std::thread other([&] {
        fromOther = main.postAt(start + base::Duration::milliseconds(300), [&] { fired.push_back("other"); });
    });
    other.join();
    std::this_thread::sleep_until(std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
    auto onMain = main.postAt(start + base::Duration::milliseconds(500), [&] { fired.push_back("main"); });
    ASSERT_TRUE(spinUntil([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired, (std::vector<std::string>{"other", "main"}));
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

// A call from the main thread to wait for the main thread could never run:
// a programming error, which ends the program at once rather than hang it.
TEST(QtMainExecutorDeathTest, InvokeSyncFromTheMainThreadAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            QtMainExecutor main;
            main.invokeSync([] {});
        },
        "");
}

// Notes the thread it is let go on.
struct GoneOn {
    explicit GoneOn(std::optional<std::thread::id>& where) : where_(where) {}
    ~GoneOn() { where_ = std::this_thread::get_id(); }
    std::optional<std::thread::id>& where_;
};

// Once the event loop has ended for good and the executor is closed, nothing
// runs on it again, whenever and wherever it was handed over: what was queued
// or scheduled before the close is let go at the close; what is posted later
// on the main thread is let go at once, there; what another thread posts later
// is kept, not run and not let go on that thread, until the executor goes.
TEST(QtMainExecutor, NothingRunsAfterTheCloseAndWhatTasksHoldGoesOnTheMainThread) {
    const auto mainThread = std::this_thread::get_id();
    auto main = std::make_unique<QtMainExecutor>();
    std::vector<std::string> ran;
    std::map<std::string, std::optional<std::thread::id>> gone;
    const auto holding = [&](const std::string& name) { return std::make_shared<GoneOn>(gone[name]); };

    main->post([&ran, held = holding("queued")] { ran.push_back("queued"); });
    auto timer = main->postAt(main->now(), [&ran, held = holding("timer")] { ran.push_back("timer"); });
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    ASSERT_EQ(::write(ends[1], "x", 1), 1);
    auto watch = main->watchReadable(ends[0], [&ran, held = holding("watch")] { ran.push_back("watch"); });
    main->close();
    EXPECT_EQ(gone["queued"], mainThread);
    EXPECT_EQ(gone["timer"], mainThread);
    EXPECT_EQ(gone["watch"], mainThread);
    EXPECT_FALSE(timer.isActive());

    main->post([&ran, held = holding("posted here")] { ran.push_back("posted here"); });
    EXPECT_EQ(gone["posted here"], mainThread);
    auto late = main->postAt(main->now(), [&ran, held = holding("timer here")] { ran.push_back("timer here"); });
    EXPECT_EQ(gone["timer here"], mainThread);
    EXPECT_FALSE(late.isActive());

    bool invoked = false;
    std::thread other([&] {
        main->post([&ran, held = holding("posted there")] { ran.push_back("posted there"); });
        auto there =
            main->postAt(main->now(), [&ran, held = holding("timer there")] { ran.push_back("timer there"); });
        EXPECT_FALSE(there.isActive());
        // Returns rather than wait for a loop that will not run again.
        main->invokeSync([&invoked] { invoked = true; });
    });
    other.join();
    EXPECT_FALSE(gone["posted there"].has_value());
    EXPECT_FALSE(gone["timer there"].has_value());
    spinUntil([] { return false; }, 50);
    main.reset();
    EXPECT_EQ(gone["posted there"], mainThread);
    EXPECT_EQ(gone["timer there"], mainThread);
    EXPECT_TRUE(ran.empty()) << ran.front();
    EXPECT_FALSE(invoked);
    ::close(ends[0]);
    ::close(ends[1]);
}

// A close that comes between invokeSync's look at the executor and the
// queuing of its call must not leave the caller waiting for a loop that will
// not run again. The seam holds the caller at that very moment while the main
// thread closes; it lets go once the close is done, or after a while when the
// close cannot be done before the call is queued.
// The main executor with the test's step at the moment a call from another
// thread is about to be queued.
class SteppedQtMainExecutor final : public QtMainExecutor {
public:
    explicit SteppedQtMainExecutor(std::function<void()> step) : step_(std::move(step)) {}

private:
    void queuingSyncCall() override { step_(); }
    std::function<void()> step_;
};

TEST(QtMainExecutor, ACloseAsAnInvokeSyncQueuesItsCallNeverLeavesTheCallerWaiting) {
    using namespace std::chrono_literals;
    std::mutex mutex;
    std::condition_variable changed;
    bool looked = false;
    bool closed = false;
    bool returned = false;
    std::unique_ptr<QtMainExecutor> main = std::make_unique<SteppedQtMainExecutor>([&] {
        std::unique_lock lock(mutex);
        looked = true;
        changed.notify_all();
        changed.wait_for(lock, 300ms, [&] { return closed; });
    });
    bool ran = false;
    std::thread other([&] {
        main->invokeSync([&ran] { ran = true; });
        const std::lock_guard lock(mutex);
        returned = true;
        changed.notify_all();
    });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return looked; }));
    }
    main->close();
    {
        std::unique_lock lock(mutex);
        closed = true;
        changed.notify_all();
        // The event loop does not run again: the caller must return without it.
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return returned; })) << "the caller still waits";
    }
    // A caller left waiting is let go as the executor goes.
    main.reset();
    other.join();
    EXPECT_FALSE(ran);
}

// The model hands a call for the receiver to the main executor with itself in
// it (withReceiver). One handed over after the close (a window that goes as
// the delegate goes, letting go of the pairing it showed) must not keep the
// model beyond its last owner's reset: the model goes there, on the main
// thread, and its receiver with it, before the program looks at what is left
// running.
struct ClosedMainTest : dirida_zurudidor::testing::ModelFixture {};

TEST_F(ClosedMainTest, TheModelGoesAtItsOwnersResetThoughItPostedAfterTheClose) {
    QtMainExecutor qt;
    auto made = parts();
    made.main = &qt;
    auto model = dirida_zurudidor::CompanionModel::make(std::move(made));
    model->start();
    ASSERT_TRUE(spinUntil([&] { return only("receiver.start").size() == 1; }));
    model->shutdown();
    qt.close();
    model->setPairingVisible(false);
    model->openPairing();
    const std::weak_ptr<dirida_zurudidor::CompanionModel> watched = model;
    model.reset();
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(only("receiver.openPairing").empty());
}

}  // namespace
}  // namespace dirida_zurudidor_app
