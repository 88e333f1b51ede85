/*
 * Tests SerialQueue with real threads, sockets and the system clock, after a short check of
 * MonotonicClock. Callbacks run on the queue's thread, and the tests wait for them through Signal
 * or through an invokeSync, which returns after the earlier posts have run. Plain containers
 * filled on the queue are read inside an invokeSync or after one, so that two threads do not touch
 * them at once. Timing checks are lower bounds with a generous limit on waiting, so a slow machine
 * does not fail them. The last tests cover shutdown and destruction, including from the queue's
 * own task.
 */
#include "Platform/Executor/SerialQueue.h"

#include "Platform/Executor/MonotonicClock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform::executor {
namespace serial_queue_tests {
namespace {

using ::testing::ElementsAre;
using namespace std::chrono_literals;

constexpr base::Duration kMillisecond = base::Duration::milliseconds(1);
// Only a limit for waits that would otherwise hang; a passing test goes on as soon as its signal
// arrives.
constexpr auto kGenerous = 10s;

// Waits for a task on the queue to say it ran.
struct Signal {
    // A promise can be set only once and throws the second time, so a callback that may run again
    // has to cancel itself or be triggered a single time.
    void set() { promise.set_value(); }
    bool wait() { return future.wait_for(kGenerous) == std::future_status::ready; }

    std::promise<void> promise;
    // Must stay below promise: members are initialised in declaration order, and this one is taken
    // from it.
    std::future<void> future = promise.get_future();
};

struct SocketPair {
    SocketPair() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        peer = fds[1];
    }
    ~SocketPair() {
        closeFd(ours);
        closeFd(peer);
    }
    // Leaves -1 behind, so an end closed early by a test is not closed again by the destructor.
    static void closeFd(int& fd) {
        if (fd >= 0) {
            close(fd);
            fd = -1;
        }
    }
    void send(char byte) const { EXPECT_EQ(trySend(byte), 1); }
    // MSG_NOSIGNAL makes a send to a closed peer return -1 with EPIPE. Without it, SIGPIPE would
    // end the whole test process.
    ssize_t trySend(char byte) const { return ::send(peer, &byte, 1, MSG_NOSIGNAL); }

    int ours = -1;
    int peer = -1;
};

TEST(MonotonicClockTest, ReadsClockMonotonicInNanoseconds) {
    const auto read = [] {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
               static_cast<std::uint64_t>(ts.tv_nsec);
    };
    const MonotonicClock clock;
    // Read once through the interface and once through the static function, so both are held to
    // the same system clock.
    const base::Clock& asClock = clock;
    // The direct readings enclose the clock's own, so a value in another unit or from a clock with
    // another origin would fall outside them.
    const std::uint64_t before = read();
    const std::uint64_t now = asClock.now().nanoseconds();
    const std::uint64_t after = read();
    const std::uint64_t later = MonotonicClock::read().nanoseconds();
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    EXPECT_LE(after, later);
}

TEST(SerialQueueTest, TasksRunOneAtATimeInPostOrderFromEachThread) {
    SerialQueue queue("order");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 2'000;
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    std::vector<std::vector<int>> seen(kThreads);

    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                queue.post([&, t, i] {
                    // fetch_add returns the value from before: anything but 0 means that another
                    // task had entered and not yet left.
                    if (inside.fetch_add(1) != 0) {
                        overlapped = true;
                    }
                    // Appended to by queue tasks alone, so it needs no lock as long as tasks do
                    // not overlap.
                    seen[static_cast<std::size_t>(t)].push_back(i);
                    inside.fetch_sub(1);
                });
            }
        });
    }
    for (auto& poster : posters) {
        poster.join();
    }
    // The posters have been joined, so all 8,000 tasks are queued ahead of this empty one and have
    // run when it returns.
    queue.invokeSync([] {});

    EXPECT_FALSE(overlapped);
    for (const auto& perThread : seen) {
        ASSERT_EQ(perThread.size(), static_cast<std::size_t>(kPerThread));
        // Checks the order within each poster only, as the threads may interleave in any way.
        EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
    }
}

TEST(SerialQueueTest, RunsOnOneThreadNamedAfterItsLabel) {
    // Linux allows 15 bytes for a thread name besides the terminator. The first label fits exactly
    // and the second is cut after 15. In the third, the two-byte letter would fill bytes 15 and
    // 16, so it is dropped whole.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"morvit.receiver", "morvit.receiver"},
        {"a.much.longer.queue.label", "a.much.longer.q"},
        // Never cut inside a UTF-8 sequence: 14 bytes, then a 2-byte letter.
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"},
    };
    for (const auto& [label, expected] : cases) {
        SCOPED_TRACE(label);
        SerialQueue queue(label);
        EXPECT_EQ(queue.label(), label);
        std::array<char, 32> name{};
        std::thread::id first;
        std::thread::id second;
        bool current = false;
        // The locals can be captured by reference and read afterwards, because invokeSync does not
        // return before the lambda has run.
        queue.invokeSync([&] {
            pthread_getname_np(pthread_self(), name.data(), name.size());
            first = std::this_thread::get_id();
            current = queue.isCurrent();
        });
        queue.invokeSync([&] { second = std::this_thread::get_id(); });
        EXPECT_EQ(std::string(name.data()), expected);
        EXPECT_TRUE(current);
        EXPECT_FALSE(queue.isCurrent());
        EXPECT_EQ(first, second);
        EXPECT_NE(first, std::this_thread::get_id());
    }
}

TEST(SerialQueueTest, TimersFireInDeadlineOrderAndNotBeforeTheirDeadline) {
    SerialQueue queue("timers");
    std::vector<std::pair<std::string, base::Instant>> ran;  // touched on the queue only
    Signal done;
    // Set 20 ms ahead to leave time for queueing the timers out of order before the first one is
    // due.
    const base::Instant first = queue.now() + kMillisecond * 20;
    const auto record = [&](std::string name) {
        return [&ran, &queue, name] { ran.emplace_back(name, queue.now()); };
    };
    std::vector<TaskHandle> handles;
    handles.push_back(queue.postAt(first + kMillisecond * 10, record("10a")));
    handles.push_back(queue.postAt(first, record("0a")));
    handles.push_back(queue.postAt(first + kMillisecond * 5, record("5")));
    handles.push_back(queue.postAt(first, record("0b")));
    handles.push_back(queue.postAt(first + kMillisecond * 10, record("10b")));
    // Due 2 ms after the last recorder, so by deadline order its signal means that the five others
    // have run.
    handles.push_back(queue.postAt(first + kMillisecond * 12, [&] { done.set(); }));
    ASSERT_TRUE(done.wait());

    std::vector<std::string> order;
    const std::vector<base::Instant> deadlines{first, first, first + kMillisecond * 5,
                                               first + kMillisecond * 10, first + kMillisecond * 10};
    queue.invokeSync([&] {
        // A failed ASSERT leaves only this lambda, not the test. The order list then stays empty,
        // so the check after it fails as well.
        ASSERT_EQ(ran.size(), deadlines.size());
        for (std::size_t i = 0; i < ran.size(); ++i) {
            order.push_back(ran[i].first);
            EXPECT_GE(ran[i].second, deadlines[i]) << ran[i].first;
        }
    });
    EXPECT_THAT(order, ElementsAre("0a", "0b", "5", "10a", "10b"));
    EXPECT_FALSE(handles[0].isActive());
}

TEST(SerialQueueTest, CancelledTimersNeverRun) {
    struct Case {
        const char* name;
        std::function<void(SerialQueue&, TaskHandle&, const Task&)> arrange;
        int expectedRuns;
    };
    const auto soon = [](SerialQueue& q) { return q.now() + kMillisecond * 5; };
    const std::vector<Case> cases{
        {"cancel from another thread before due",
         [&](SerialQueue& q, TaskHandle& h, const Task& t) {
             h = q.postAt(soon(q), t);
             h.cancel();
         },
         0},
        {"destroy the handle",
         [&](SerialQueue& q, TaskHandle&, const Task& t) { TaskHandle scoped = q.postAt(soon(q), t); }, 0},
        {"cancelled by a task on the queue",
         [&](SerialQueue& q, TaskHandle& h, const Task& t) {
             // Both calls are made within one task, so the cancel is already posted when the queue
             // next looks for work.
             q.invokeSync([&] {
                 h = q.postAt(soon(q), t);
                 q.post([&h] { h.cancel(); });
             });
         },
         0},
        {"repeating timer cancels itself on its third run",
         [](SerialQueue& q, TaskHandle& h, const Task& t) {
             // Assigned from a queue task, so the first tick cannot run until h is set. Assigned
             // from the test thread, h could still be empty or half written when the callback uses
             // it.
             q.invokeSync([&] {
                 h = q.every(kMillisecond, [&h, t, runs = 0]() mutable {
                     t();
                     if (++runs == 3) {
                         h.cancel();
                     }
                 });
             });
         },
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerialQueue queue("cancel");
        TaskHandle handle;
        std::atomic<int> runs{0};
        c.arrange(queue, handle, [&runs] { ++runs; });
        // A timer that runs before its cancel has its runs first, however slow the machine.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (runs.load() < c.expectedRuns && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Well after the cancelled timer would have fired again.
        Signal later;
        // The handle has to be kept: as a discarded temporary it would cancel the sentinel at
        // once, and the wait would time out.
        TaskHandle sentinel = queue.postAt(queue.now() + kMillisecond * 30, [&] { later.set(); });
        ASSERT_TRUE(later.wait());
        EXPECT_EQ(runs.load(), c.expectedRuns);
        EXPECT_FALSE(handle.isActive());
    }
}

TEST(SerialQueueTest, EveryTicksOnItsCadenceUntilCancelled) {
    SerialQueue queue("every");
    constexpr base::Duration kInterval = kMillisecond * 3;
    std::vector<base::Instant> ticks;  // touched on the queue only
    Signal fifth;
    TaskHandle handle;
    base::Instant start;
    queue.invokeSync([&] {
        // Read before every() is called, so start + interval is no later than the first deadline
        // and the lower bounds below hold.
        start = queue.now();
        handle = queue.every(kInterval, [&] {
            ticks.push_back(queue.now());
            if (ticks.size() == 5) {
                // Cancelled before the signal, so no further tick can follow once the test thread
                // goes on.
                handle.cancel();
                fifth.set();
            }
        });
    });
    ASSERT_TRUE(fifth.wait());
    Signal later;
    // Four more intervals, 12 ms, give a sixth tick the time to show up if the cancel had not
    // held.
    TaskHandle sentinel = queue.postAt(queue.now() + kInterval * 4, [&] { later.set(); });
    ASSERT_TRUE(later.wait());

    queue.invokeSync([&] {
        ASSERT_EQ(ticks.size(), 5u);
        for (std::size_t i = 0; i < ticks.size(); ++i) {
            // Tick i is due no earlier than 3 ms * (i + 1) after start, so the third one, i = 2,
            // not before 9 ms. How late it ran is left open.
            EXPECT_GE(ticks[i], start + kInterval * (i + 1)) << i;
        }
    });
    EXPECT_FALSE(handle.isActive());
    EXPECT_FALSE(queue.every(base::Duration::zero(), [] {}).isActive());
}

TEST(SerialQueueTest, WatchCallsBackOnReadableAndHangUpAndLeavesTheDescriptorAlone) {
    SerialQueue queue("watch");
    SocketPair sockets;
    const int flagsBefore = fcntl(sockets.ours, F_GETFL);
    std::vector<std::string> seen;  // touched on the queue only
    Signal gotByte;
    Signal gotEof;
    // Nothing is readable until the send below, so the callback cannot run before this assignment
    // is complete and may use the handle.
    TaskHandle watch = queue.watchReadable(sockets.ours, [&] {
        EXPECT_TRUE(queue.isCurrent());
        char byte = 0;
        if (read(sockets.ours, &byte, 1) == 1) {
            seen.emplace_back(1, byte);
            gotByte.set();
        } else {
            seen.emplace_back("eof");
            watch.cancel();
            gotEof.set();
        }
    });
    ASSERT_TRUE(watch.isActive());
    EXPECT_EQ(fcntl(sockets.ours, F_GETFL), flagsBefore);

    sockets.send('x');
    ASSERT_TRUE(gotByte.wait());
    // Closed only after the byte was seen, so the callback meets the data and the end of stream in
    // separate calls.
    SocketPair::closeFd(sockets.peer);
    ASSERT_TRUE(gotEof.wait());

    queue.invokeSync([&] { EXPECT_THAT(seen, ElementsAre("x", "eof")); });
    EXPECT_FALSE(watch.isActive());
    EXPECT_EQ(fcntl(sockets.ours, F_GETFL), flagsBefore);
}

TEST(SerialQueueTest, WatchCancelledFromAnotherThreadIsSilentAndLetsGoAtOnce) {
    SerialQueue queue("unwatch");
    SocketPair cancelled;
    SocketPair control;
    std::atomic<int> cancelledCalls{0};
    Signal controlRead;
    TaskHandle watch = queue.watchReadable(cancelled.ours, [&] {
        char byte = 0;
        (void)read(cancelled.ours, &byte, 1);
        ++cancelledCalls;
    });
    // Shows that the queue was watching sockets after the cancel. Without it, zero calls on the
    // other socket could just mean that the queue had not looked yet.
    TaskHandle controlWatch = queue.watchReadable(control.ours, [&] {
        char byte = 0;
        (void)read(control.ours, &byte, 1);
        controlRead.set();
    });

    watch.cancel();
    // Sent before the control byte, so by the time the control callback runs, the cancelled socket
    // has been readable as well.
    cancelled.send('x');
    control.send('y');
    ASSERT_TRUE(controlRead.wait());
    queue.invokeSync([] {});
    EXPECT_EQ(cancelledCalls.load(), 0);

    // Nothing of ours keeps the socket open once the caller closes it.
    const int closedFd = cancelled.ours;
    SocketPair::closeFd(cancelled.ours);
    // The send fails only when no descriptor for our end is left open, so a duplicate still held
    // by the queue would let it succeed.
    EXPECT_EQ(cancelled.trySend('z'), -1);
    EXPECT_EQ(errno, EPIPE);

    EXPECT_FALSE(queue.watchReadable(-1, [] {}).isActive());
    EXPECT_FALSE(queue.watchReadable(closedFd, [] {}).isActive());
}

TEST(SerialQueueTest, WritableWatchCallsBackOnceTheSocketTakesData) {
    SerialQueue queue("writable");
    SocketPair sockets;
    for (const int fd : {sockets.ours, sockets.peer}) {
        ASSERT_EQ(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
    }
    // Fill the send buffer so the watch starts out quiet.
    const std::vector<char> chunk(4096, 'x');
    while (write(sockets.ours, chunk.data(), chunk.size()) > 0) {
    }
    std::atomic<int> calls{0};
    Signal writable;
    TaskHandle watch;
    // Scheduled on the queue, so the callback cannot run before watch has been assigned.
    queue.invokeSync([&] {
        watch = queue.watchWritable(sockets.ours, [&] {
            ++calls;
            // A socket with free space stays writable, so without the cancel the callback would
            // come again and set the promise a second time.
            watch.cancel();
            writable.set();
        });
    });
    ASSERT_TRUE(watch.isActive());
    // A round trip through the queue while the buffer is still full, which must not have produced
    // a callback.
    queue.invokeSync([] {});
    EXPECT_EQ(calls.load(), 0);

    std::vector<char> sink(1 << 20);
    while (read(sockets.peer, sink.data(), sink.size()) > 0) {
    }
    ASSERT_TRUE(writable.wait());
    // Lets the queue finish the callback that set the signal, and whatever was posted before this
    // call, ahead of the count.
    queue.invokeSync([] {});
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(watch.isActive());
    EXPECT_FALSE(queue.watchWritable(-1, [] {}).isActive());
}

TEST(SerialQueueTest, InvokeSyncReturnsAfterTheTaskAndEarlierPostsRan) {
    SerialQueue queue("sync");
    std::vector<std::string> ran;  // touched on the queue, read after invokeSync
    Signal release;
    // Holds the queue so the post below is still waiting when invokeSync posts.
    queue.post([&] { ASSERT_TRUE(release.wait()); });
    queue.post([&] { ran.push_back("posted"); });
    // Needs a thread of its own, because invokeSync blocks this one until the queue gets past the
    // held task.
    std::thread releaser([&] { release.set(); });
    queue.invokeSync([&] { ran.push_back("sync"); });
    releaser.join();
    EXPECT_THAT(ran, ElementsAre("posted", "sync"));
}

TEST(SerialQueueDeathTest, InvokeSyncFromItsOwnThreadAborts) {
    // Runs the statement in a re-executed test binary instead of a bare fork, the style meant for
    // programs with threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("death");
            queue.invokeSync([&queue] { queue.invokeSync([] {}); });
        },
        "invokeSync called from a task on its own queue would deadlock");
}

TEST(SerialQueueTest, DestroyingTheQueueRunsWhatWasAlreadyPosted) {
    std::atomic<int> posted{0};
    Signal release;
    // Declared outside the block so that it can be joined after the queue's destructor, which has
    // to wait for the release this thread gives.
    std::thread releaser;
    {
        SerialQueue queue("drain");
        queue.post([&] { ASSERT_TRUE(release.wait()); });
        for (int i = 0; i < 100; ++i) {
            queue.post([&] { ++posted; });
        }
        // Likely still holding the queue when the destructor starts.
        releaser = std::thread([&] { release.set(); });
    }
    releaser.join();
    EXPECT_EQ(posted.load(), 100);
}

TEST(SerialQueueTest, ShutdownFromItsOwnTaskDrainsPostsAndStopsTimersAndWatches) {
    auto queue = std::make_unique<SerialQueue>("shutdown");
    SocketPair sockets;
    // Readable before the watch exists, so a silent watch is due to the shutdown and not to a lack
    // of data.
    sockets.send('x');
    std::atomic<int> posted{0};
    bool timerRan = false;
    bool watchRan = false;
    TaskHandle timer;
    TaskHandle watch;
    Signal allPosted;
    Signal stopRequested;
    queue->post([&] {
        // Holds the queue until the 100 posts are lined up behind this task, so the shutdown meets
        // all of them still waiting.
        ASSERT_TRUE(allPosted.wait());
        // Due at once, but it cannot run before this task returns, and by then the shutdown has
        // stopped it.
        timer = queue->postAt(queue->now(), [&] { timerRan = true; });
        watch = queue->watchReadable(sockets.ours, [&] { watchRan = true; });
        queue->shutdown();
        // Comes after the shutdown and must be dropped. It adds 1,000 and not 1, so a wrong run
        // would stand out in the count.
        queue->post([&] { posted += 1'000; });
        stopRequested.set();
    });
    for (int i = 0; i < 100; ++i) {
        queue->post([&] { ++posted; });
    }
    allPosted.set();
    ASSERT_TRUE(stopRequested.wait());

    // Runs here, once the queue's thread has finished.
    bool current = false;
    // Having waited for that thread also allows the plain bools written by its callbacks to be
    // read here.
    queue->invokeSync([&] { current = queue->isCurrent(); });
    EXPECT_TRUE(current);
    EXPECT_EQ(posted.load(), 100);
    EXPECT_FALSE(timerRan);
    EXPECT_FALSE(watchRan);
    EXPECT_FALSE(timer.isActive());
    EXPECT_FALSE(watch.isActive());

    // From here on the post is dropped and new timers and watches come back inactive, which the
    // unchanged count of 100 confirms.
    queue->post([&] { ++posted; });
    EXPECT_FALSE(queue->postAt(base::Instant(), [&] { timerRan = true; }).isActive());
    EXPECT_FALSE(queue->every(kMillisecond, [] {}).isActive());
    EXPECT_FALSE(queue->watchReadable(sockets.ours, [] {}).isActive());
    EXPECT_FALSE(queue->watchWritable(sockets.ours, [] {}).isActive());
    // A repeated shutdown has to be accepted, as does destroying a queue that has already stopped.
    queue->shutdown();
    queue.reset();
    EXPECT_EQ(posted.load(), 100);
    EXPECT_FALSE(timerRan);
}

TEST(SerialQueueTest, DestroyedFromItsOwnTask) {
    auto queue = std::make_unique<SerialQueue>("self");
    // Keeps a repeating timer live while the queue is destroyed. Its handle goes away later, with
    // no queue left to cancel in.
    TaskHandle timer = queue->every(kMillisecond, [] {});
    Signal destroyed;
    queue->post([&] {
        // The destructor runs on the queue's own thread here, and a thread cannot join itself, so
        // it has to finish without waiting for that thread.
        queue.reset();
        destroyed.set();
    });
    ASSERT_TRUE(destroyed.wait());
    // The wait on the signal orders this read after the reset made on the other thread.
    EXPECT_EQ(queue, nullptr);
}

}  // namespace
}  // namespace serial_queue_tests
}  // namespace platform::executor
