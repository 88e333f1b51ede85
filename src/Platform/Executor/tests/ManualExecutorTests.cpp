/*
 * Drives a ManualExecutor from the test's own thread: posts, timers and descriptor watches are set
 * up first, then run by calls such as runUntilIdle, advanceTo, advanceBy, pollIo or invokeSync,
 * and the clock moves only when a test moves it. Callbacks append to local vectors or counters,
 * which are compared once the drive has returned. Handles are kept in locals, because dropping one
 * cancels its timer or watch. The death tests cover misuse that ends the process, and the table at
 * the end checks nextTick without an executor.
 */
#include "Platform/Executor/ManualExecutor.h"

#include "Platform/Executor/TimerQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace platform::executor {
namespace {

using base::Duration;
using base::Instant;
using ::testing::ElementsAre;
using namespace base::literals;

constexpr Instant at(std::uint64_t nanos) {
    return Instant::fromNanoseconds(nanos);
}
constexpr Instant kEndOfTime = Instant::max();

// A connected pair of loopback sockets, closed at the end of the test.
struct SocketPair {
    SocketPair() {
        int fds[2] = {-1, -1};
        // On Linux a failing socketpair leaves fds alone, so both members stay at -1 and the
        // destructor closes nothing.
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        peer = fds[1];
    }
    ~SocketPair() {
        closeFd(ours);
        closeFd(peer);
    }
    // Sets the descriptor to -1 so that a test can close one end early. The destructor then skips
    // it instead of closing a number that may have been reused since.
    static void closeFd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    void send(char byte) const { EXPECT_EQ(write(peer, &byte, 1), 1); }
    // One byte, 0 at end of stream, -1 on error.
    ssize_t receive(char& byte) const { return read(ours, &byte, 1); }

    int ours = -1;
    int peer = -1;
};

TEST(ManualExecutorTest, PostedTasksWaitForTheDriveAndRunInPostOrder) {
    ManualExecutor executor;
    std::vector<std::string> ran;
    executor.post([&] {
        ran.push_back("a");
        // Posted while the drive is under way, so it joins the end of the queue behind b, and the
        // same drive still runs it.
        executor.post([&] { ran.push_back("c"); });
    });
    executor.post([&] { ran.push_back("b"); });
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(executor.pendingTaskCount(), 2u);

    EXPECT_TRUE(executor.runUntilIdle());
    EXPECT_THAT(ran, ElementsAre("a", "b", "c"));
    EXPECT_EQ(executor.pendingTaskCount(), 0u);
}

TEST(ManualExecutorTest, TimersFireInDeadlineOrderThenSchedulingOrderAtTheirOwnTime) {
    ManualExecutor executor(at(1'000));
    std::vector<std::pair<std::string, std::uint64_t>> ran;
    const auto record = [&](std::string name) {
        // Notes the clock as the task sees it, which shows that each timer runs at its own
        // deadline and not at the end of the advance.
        return [&ran, &executor, name] { ran.emplace_back(name, executor.now().nanoseconds()); };
    };
    std::vector<TaskHandle> handles;
    // Scheduled out of order and with two pairs of equal deadlines, so the expected list needs
    // both rules: deadline first, then scheduling order.
    handles.push_back(executor.postAt(at(1'030), record("30a")));
    handles.push_back(executor.postAt(at(1'010), record("10a")));
    handles.push_back(executor.postAt(at(1'020), record("20")));
    handles.push_back(executor.postAt(at(1'010), record("10b")));
    handles.push_back(executor.postAt(at(1'030), record("30b")));
    handles.push_back(executor.postAt(at(1'031), record("31")));
    EXPECT_EQ(executor.nextDeadline(), at(1'010));

    // Stops at 1029, one short of 30a and 30b, so only the three timers at 1010 and 1020 have run.
    // The advance to 1030 then shows that the end point itself is included.
    executor.advanceBy(29_ns);
    EXPECT_EQ(ran.size(), 3u);
    executor.advanceTo(at(1'030));

    const std::vector<std::pair<std::string, std::uint64_t>> expected{
        {"10a", 1'010}, {"10b", 1'010}, {"20", 1'020}, {"30a", 1'030}, {"30b", 1'030}};
    EXPECT_EQ(ran, expected);
    EXPECT_EQ(executor.now(), at(1'030));
    EXPECT_EQ(executor.nextDeadline(), at(1'031));
    EXPECT_FALSE(handles[0].isActive());
    EXPECT_TRUE(handles[5].isActive());
}

TEST(ManualExecutorTest, WorkScheduledByTasksDuringAnAdvanceRunsInTheSameAdvance) {
    ManualExecutor executor;
    std::vector<std::pair<std::string, std::uint64_t>> ran;
    const auto record = [&](std::string name) {
        ran.emplace_back(std::move(name), executor.now().nanoseconds());
    };
    TaskHandle inner;
    TaskHandle late;
    TaskHandle past;
    TaskHandle outer = executor.postAt(at(10), [&] {
        record("outer");
        // Posted work runs before the next timer, as on a queue.
        executor.post([&] { record("posted"); });
        // 15 lies within the advance to 20 and runs in it, while 25 lies beyond and stays queued.
        inner = executor.postAt(at(15), [&] { record("inner"); });
        late = executor.postAt(at(25), [&] { record("late"); });
        // Already due; its earlier deadline puts it before the sibling.
        past = executor.postAt(at(5), [&] { record("past"); });
    });
    // Shares the deadline but was scheduled first.
    TaskHandle sibling = executor.postAt(at(10), [&] { record("sibling"); });

    executor.advanceTo(at(20));

    // The past timer was due at 5 but records 10, because the clock does not go back for a late
    // deadline.
    const std::vector<std::pair<std::string, std::uint64_t>> expected{
        {"outer", 10}, {"posted", 10}, {"past", 10}, {"sibling", 10}, {"inner", 15}};
    EXPECT_EQ(ran, expected);
    EXPECT_TRUE(late.isActive());
    EXPECT_EQ(executor.now(), at(20));
}

TEST(ManualExecutorTest, CancelledTimersNeverRun) {
    struct Case {
        const char* name;
        // Schedules through the executor and cancels in the way under test.
        std::function<void(ManualExecutor&, TaskHandle&, const Task&)> arrange;
        int expectedRuns;
    };
    const std::vector<Case> cases{
        {"cancel before due",
         [](ManualExecutor& e, TaskHandle& h, const Task& t) {
             h = e.postAt(at(10), t);
             h.cancel();
         },
         0},
        {"destroy the handle",
         [](ManualExecutor& e, TaskHandle&, const Task& t) { TaskHandle scoped = e.postAt(at(10), t); }, 0},
        {"assign another handle over it",
         [](ManualExecutor& e, TaskHandle& h, const Task& t) {
             h = e.postAt(at(10), t);
             // The assignment cancels the timer at 10 before taking over the new state. The
             // replacement is parked at the end of time, so this is the one case that leaves the
             // handle active.
             h = e.postAt(kEndOfTime, [] {});
         },
         0},
        {"cancelled by an earlier task",
         [](ManualExecutor& e, TaskHandle& h, const Task& t) {
             h = e.postAt(at(20), t);
             // The posted task runs before the clock gets to 20, so the cancel comes first.
             e.post([&h] { h.cancel(); });
         },
         0},
        {"repeating timer cancels itself on its third run",
         [](ManualExecutor& e, TaskHandle& h, const Task& t) {
             // The counter lives in the lambda, hence mutable. The task runs at 10, 20 and 30 and
             // cancels from inside the third run, so nothing follows at 40 although the advance
             // goes on to 1000.
             h = e.every(10_ns, [&h, t, runs = 0]() mutable {
                 t();
                 if (++runs == 3) {
                     h.cancel();
                 }
             });
         },
         3},
        {"moved handle still cancels",
         [](ManualExecutor& e, TaskHandle& h, const Task& t) {
             TaskHandle first = e.postAt(at(10), t);
             // Moving hands over the shared state and leaves first empty, so the destructor of
             // first cancels nothing and the cancel has to work through h.
             h = std::move(first);
             h.cancel();
         },
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualExecutor executor;
        TaskHandle handle;
        int runs = 0;
        c.arrange(executor, handle, [&runs] { ++runs; });
        executor.advanceTo(at(1'000));
        EXPECT_EQ(runs, c.expectedRuns);
        // After a cancel the executor must have no deadline left at all: a cancelled timer is
        // removed, not merely skipped when its time comes. Only the reassigned handle still has
        // its parked timer.
        if (handle.isActive()) {
            EXPECT_EQ(executor.nextDeadline(), kEndOfTime);
        } else {
            EXPECT_EQ(executor.nextDeadline(), std::nullopt);
        }
    }
}

TEST(ManualExecutorTest, OneShotIsInactiveOnceItRan) {
    ManualExecutor executor;
    bool activeWhileRunning = true;
    TaskHandle handle;
    // The task asks about its own handle, so the handle is declared first and captured by
    // reference. A one-shot leaves the active phase before its body starts, which is why it
    // already reads false in there.
    handle = executor.postAt(at(5), [&] { activeWhileRunning = handle.isActive(); });
    EXPECT_TRUE(handle.isActive());
    executor.advanceBy(5_ns);
    EXPECT_FALSE(activeWhileRunning);
    EXPECT_FALSE(handle.isActive());
}

TEST(ManualExecutorTest, EveryKeepsItsCadenceFromThePreviousDeadline) {
    // The same cadence whether the clock moves in one jump or in uneven steps.
    for (const Duration step : {1'000_ns, 7_ns, 250_ns, 333_ns}) {
        SCOPED_TRACE(step.count());
        ManualExecutor executor(at(1'000));
        std::vector<std::uint64_t> ticks;
        TaskHandle handle = executor.every(250_ns, [&] { ticks.push_back(executor.now().nanoseconds()); });
        while (executor.now() < at(2'000)) {
            // The last step is shortened so that each pass ends on exactly 2000. Steps of 333 go
            // to 1333, 1666 and 1999, and the final one is 1.
            executor.advanceBy(std::min(step, at(2'000) - executor.now()));
        }
        EXPECT_THAT(ticks, ElementsAre(1'250, 1'500, 1'750, 2'000));

        handle.cancel();
        // Without the cancel, ticks at 2250, 2500, 2750 and 3000 would fall into this advance.
        executor.advanceBy(1'000_ns);
        EXPECT_EQ(ticks.size(), 4u);
    }
}

TEST(ManualExecutorTest, DegenerateSchedulesNeitherRunNorHang) {
    ManualExecutor executor;
    int runs = 0;
    // An interval of zero would make the timer due again at the same instant for good, so it is
    // refused with an inactive handle, as is an empty task.
    TaskHandle zero = executor.every(Duration::zero(), [&] { ++runs; });
    EXPECT_FALSE(zero.isActive());
    TaskHandle empty = executor.postAt(at(1), Task{});
    EXPECT_FALSE(empty.isActive());

    // The second tick would lie past the end of the clock: the timer retires.
    TaskHandle huge = executor.every(Duration::max() / 2 + 1_ns, [&] { ++runs; });
    TaskHandle last = executor.postAt(kEndOfTime, [&] { ++runs; });
    // Jumps to the last instant the clock can show. The huge interval fits once and the timer at
    // the end of time runs too, which makes the two runs.
    executor.advanceBy(Duration::max());
    EXPECT_EQ(executor.now(), kEndOfTime);
    EXPECT_EQ(runs, 2);
    EXPECT_FALSE(huge.isActive());
    EXPECT_FALSE(last.isActive());
}

TEST(ManualExecutorTest, ClockNeverMovesBack) {
    ManualExecutor executor(at(500));
    bool ran = false;
    TaskHandle due = executor.postAt(at(400), [&] { ran = true; });
    // An earlier target leaves the clock at 500, yet the call still counts as a drive and runs the
    // timer that was due at 400.
    executor.advanceTo(at(100));
    EXPECT_EQ(executor.now(), at(500));
    EXPECT_TRUE(ran);
}

TEST(ManualExecutorTest, WatchCallsBackWhileReadableAndOnHangUp) {
    ManualExecutor executor;
    SocketPair sockets;
    // Kept for comparison at the end: watching must not change the status flags, such as
    // O_NONBLOCK, of a descriptor the caller owns.
    const int flagsBefore = fcntl(sockets.ours, F_GETFL);
    std::vector<std::string> seen;
    TaskHandle watch;
    watch = executor.watchReadable(sockets.ours, [&] {
        EXPECT_TRUE(executor.isCurrent());
        char byte = 0;
        // Takes one byte per call, so y is still unread after the first callback and the watch has
        // to report the descriptor a second time.
        const ssize_t got = sockets.receive(byte);
        if (got == 1) {
            seen.emplace_back(1, byte);
        } else {
            seen.emplace_back("eof");
            // A socket at end of stream stays readable, so the watch would keep calling back if it
            // were not cancelled here.
            watch.cancel();
        }
    });
    ASSERT_TRUE(watch.isActive());

    EXPECT_EQ(executor.pollIo(), 0u);
    sockets.send('x');
    sockets.send('y');
    EXPECT_TRUE(executor.runUntilIdle());
    EXPECT_THAT(seen, ElementsAre("x", "y"));

    SocketPair::closeFd(sockets.peer);
    executor.advanceBy(10_ns);
    EXPECT_THAT(seen, ElementsAre("x", "y", "eof"));
    EXPECT_FALSE(watch.isActive());
    EXPECT_EQ(executor.pollIo(), 0u);
    EXPECT_EQ(fcntl(sockets.ours, F_GETFL), flagsBefore);
}

TEST(ManualExecutorTest, WatchThatNeverDrainsStopsTheDriveInsteadOfSpinning) {
    ManualExecutor executor;
    SocketPair sockets;
    int calls = 0;
    TaskHandle watch = executor.watchReadable(sockets.ours, [&] { ++calls; });
    sockets.send('x');
    // The byte is never read, so each round finds the socket readable again. The drive gives up
    // after kMaxIoRounds and returns false, meaning it did not become idle.
    EXPECT_FALSE(executor.runUntilIdle());
    EXPECT_EQ(calls, ManualExecutor::kMaxIoRounds);
}

TEST(ManualExecutorTest, WritableWatchCallsBackOnlyWhileTheSocketTakesData) {
    ManualExecutor executor;
    SocketPair sockets;
    // Non-blocking, so the fill and drain loops below end with an error return when the buffer is
    // full or empty instead of hanging the test.
    for (const int fd : {sockets.ours, sockets.peer}) {
        ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    }
    int calls = 0;
    TaskHandle watch = executor.watchWritable(sockets.ours, [&] { ++calls; });
    ASSERT_TRUE(watch.isActive());
    EXPECT_EQ(executor.pollIo(), 1u);

    // A full send buffer is not writable: no callback until the peer reads.
    const std::vector<char> chunk(4096, 'x');
    while (write(sockets.ours, chunk.data(), chunk.size()) > 0) {
    }
    // Drops the callback from the first poll, so the final count of 1 belongs to the poll after
    // the drain.
    calls = 0;
    EXPECT_EQ(executor.pollIo(), 0u);
    std::vector<char> sink(1 << 20);
    while (read(sockets.peer, sink.data(), sink.size()) > 0) {
    }
    EXPECT_EQ(executor.pollIo(), 1u);
    EXPECT_EQ(calls, 1);

    watch.cancel();
    EXPECT_EQ(executor.pollIo(), 0u);
    EXPECT_FALSE(executor.watchWritable(-1, [] {}).isActive());
}

TEST(ManualExecutorTest, UnwatchableDescriptorsGiveInactiveHandles) {
    ManualExecutor executor;
    SocketPair sockets;
    // A number that was open a moment ago and is closed now, as opposed to -1, which can never
    // name a descriptor.
    const int closedFd = dup(sockets.ours);
    close(closedFd);
    for (const int fd : {-1, closedFd}) {
        SCOPED_TRACE(fd);
        EXPECT_FALSE(executor.watchReadable(fd, [] {}).isActive());
    }
    EXPECT_FALSE(executor.watchReadable(sockets.ours, Task{}).isActive());
}

TEST(ManualExecutorTest, IsCurrentOnlyInsideItsOwnTasks) {
    ManualExecutor executor;
    ManualExecutor other;
    std::vector<bool> inside;
    executor.post([&] { inside.push_back(executor.isCurrent()); });
    // Runs as a task of executor, so the other one must say no even though a task is running on
    // this thread.
    executor.post([&] { inside.push_back(other.isCurrent()); });
    TaskHandle timer = executor.postAt(at(1), [&] { inside.push_back(executor.isCurrent()); });
    // Runs the two earlier posts before its own task, and the timer follows in the advance. That
    // gives the order true, false, true, true in the last check.
    executor.invokeSync([&] { inside.push_back(executor.isCurrent()); });
    executor.advanceBy(1_ns);
    EXPECT_FALSE(executor.isCurrent());
    EXPECT_THAT(inside, ElementsAre(true, false, true, true));
}

TEST(ManualExecutorTest, InvokeSyncRunsAfterEarlierPostsButBeforeTheirFollowUps) {
    ManualExecutor executor;
    std::vector<std::string> ran;
    executor.post([&] {
        ran.push_back("earlier");
        executor.post([&] { ran.push_back("follow-up"); });
    });
    executor.invokeSync([&] { ran.push_back("sync"); });
    EXPECT_THAT(ran, ElementsAre("earlier", "sync"));
    // The follow-up was posted while invokeSync was already under way, so it is left waiting for a
    // later drive.
    EXPECT_EQ(executor.pendingTaskCount(), 1u);
}

TEST(ManualExecutorDeathTest, MisuseFromItsOwnTaskAborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each string is a pattern that must turn up in the error output of the dying process. The
    // misuse itself runs inside a posted task, since the same calls from outside a task are legal.
    const std::vector<std::pair<std::string, std::function<void(ManualExecutor&)>>> misuses{
        {"deadlock", [](ManualExecutor& e) { e.invokeSync([] {}); }},
        {"driven from one of its own tasks", [](ManualExecutor& e) { e.runUntilIdle(); }},
        {"driven from one of its own tasks", [](ManualExecutor& e) { e.advanceBy(1_ns); }},
    };
    for (const auto& [message, misuse] : misuses) {
        SCOPED_TRACE(message);
        EXPECT_DEATH(
            {
                ManualExecutor executor;
                executor.post([&executor, &misuse] { misuse(executor); });
                executor.runUntilIdle();
            },
            message);
    }
}

// The drive stalls at 5, the deadline of the first timer, which is why the expected message names
// 5 ns.
TEST(ManualExecutorDeathTest, ATimerRearmedForTheInstantItFiresAtFailsAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Code that re-arms a timer for "now" each time it fires would keep the
    // drive from ever returning; the executor ends the test with a message.
    EXPECT_DEATH(
        {
            ManualExecutor executor;
            TaskHandle handle;
            std::function<void()> rearm = [&] { handle = executor.postAt(executor.now(), rearm); };
            handle = executor.postAt(at(5), rearm);
            executor.advanceBy(1_s);
        },
        "timers at 5 ns in one drive: a timer keeps being scheduled for the instant it fires at");
}

TEST(ManualExecutorTest, ManyTimersAtOneInstantAcrossDrivesStillRun) {
    ManualExecutor executor;
    std::size_t runs = 0;
    std::vector<TaskHandle> handles;
    for (int drive = 0; drive < 3; ++drive) {
        // Each drive gets exactly the limit, all due at instant 0. Three times the limit can pass
        // only if the count starts afresh with each drive.
        for (std::size_t i = 0; i < ManualExecutor::kMaxTimersPerInstant; ++i) {
            handles.push_back(executor.postAt(at(0), [&] { ++runs; }));
        }
        executor.runUntilIdle();
        handles.clear();
    }
    EXPECT_EQ(runs, 3 * ManualExecutor::kMaxTimersPerInstant);
}

TEST(ManualExecutorTest, HandlesOutliveTheExecutor) {
    TaskHandle timer;
    TaskHandle watch;
    SocketPair sockets;
    {
        ManualExecutor executor;
        timer = executor.every(10_ns, [] {});
        watch = executor.watchReadable(sockets.ours, [] {});
        ASSERT_TRUE(timer.isActive());
        ASSERT_TRUE(watch.isActive());
    }
    // The executor's end makes both handles inactive, though they still own their states.
    // Cancelling one and overwriting the other afterwards must work with no executor to reach.
    EXPECT_FALSE(timer.isActive());
    EXPECT_FALSE(watch.isActive());
    timer.cancel();
    watch = TaskHandle{};
}

TEST(NextTickTest, KeepsTheCadenceAndSkipsMissedTicks) {
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::uint64_t previous, interval, now;
        std::optional<std::uint64_t> expected;
    };
    // For now = 1,000,000, the 999,000 elapsed hold exactly 3,996 intervals of 250, so the last
    // tick falls on now and the next is 1,000,250. From kMax - 10 there is no room for 100 more,
    // while from kMax - 100 the tick lands on kMax itself and still counts.
    const std::vector<Case> cases{
        {1'000, 250, 1'000, 1'250},          // on time
        {1'000, 250, 1'100, 1'250},          // a little late
        {1'000, 250, 1'250, 1'500},          // exactly one tick late
        {1'000, 250, 1'600, 1'750},          // missed one tick
        {1'000, 250, 1'000'000, 1'000'250},  // missed many
        {kMax - 10, 100, kMax - 10, std::nullopt},
        {kMax - 100, 100, kMax - 100, kMax},
        {1'000, 0, 1'000, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.previous << " + " << c.interval << " at " << c.now);
        const auto next = detail::nextTick(at(c.previous), Duration::nanoseconds(c.interval), at(c.now));
        // transform turns a present instant into its number and leaves an absent one absent, so
        // both outcomes compare directly with expected.
        EXPECT_EQ(next.transform([](Instant instant) { return instant.nanoseconds(); }), c.expected);
    }
}

}  // namespace
}  // namespace platform::executor
