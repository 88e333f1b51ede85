#pragma once

#include "Platform/Executor/Executor.h"

#include <cstddef>
#include <memory>
#include <optional>

namespace platform::executor {

// The executor in virtual time, for tests: nothing runs until the test drives
// it, and timers fire when the test moves the clock, never by sleeping.
// Watched descriptors are polled without blocking while it is driven, so
// loopback sockets work. Tasks run on the driving thread; other threads may
// post, schedule and cancel.
class ManualExecutor final : public Executor {
public:
    // A drive that keeps finding ready descriptors stops after this many
    // polls instead of spinning on a watch that never drains its descriptor.
    static constexpr int kMaxIoRounds = 100;
    // A drive that fires more timers than this without the clock moving ends
    // the process with a message: some timer keeps being scheduled for the
    // instant it fires at, and the drive would otherwise never return.
    static constexpr std::size_t kMaxTimersPerInstant = 10'000;

    explicit ManualExecutor(base::Instant start = {});
    // Cancels whatever is still scheduled or watched.
    ~ManualExecutor() override;
    ManualExecutor(const ManualExecutor&) = delete;
    ManualExecutor& operator=(const ManualExecutor&) = delete;

    base::Instant now() const override;
    void post(Task task) override;
    TaskHandle postAt(base::Instant deadline, Task task) override;
    TaskHandle every(base::Duration interval, Task task) override;
    TaskHandle watchReadable(int fd, Task onReadable) override;
    TaskHandle watchWritable(int fd, Task onWritable) override;
    bool isCurrent() const override;
    // Runs the tasks posted before it, then the task, on the calling thread,
    // as a serial queue would order them.
    void invokeSync(Task task) override;

    // Moves the clock forward, stopping at each deadline on the way to run
    // what falls due there (timers in deadline order, equal deadlines in
    // scheduling order, tasks they post before the next timer). The clock
    // never moves back: an earlier time only runs what is already due.
    void advanceBy(base::Duration delta);
    void advanceTo(base::Instant time);

    // Runs posted tasks, timers due now and callbacks of ready descriptors
    // until none is left. False when descriptors were still ready after
    // kMaxIoRounds polls.
    bool runUntilIdle();
    // Runs the first posted task, or else one timer due now; false when
    // neither is there. For a test that lets one step of a queue through.
    bool runOne();
    // Moves the clock on without running anything: time that passes while
    // another thread is busy (a call that is slow to answer). What falls due
    // runs at the next drive. Callable from another executor's task.
    void passTime(base::Duration delta);

    // Polls the watched descriptors once and runs the callbacks of the ready
    // ones; returns how many ran.
    std::size_t pollIo();

    std::size_t pendingTaskCount() const;
    std::optional<base::Instant> nextDeadline() const;

private:
    class Core;

    std::shared_ptr<Core> core_;
};

}  // namespace platform::executor
