#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Base/Clock.h"
#include "Base/Time.h"

namespace platform::executor {

using Task = std::function<void()>;

// Cancels a scheduled timer or a descriptor watch when cancelled or destroyed.
// Move-only; an empty handle does nothing. Safe to cancel from the executor's
// own thread while the task is running (it simply does not run again).
class TaskHandle {
public:
    struct State;

    TaskHandle() = default;
    explicit TaskHandle(std::shared_ptr<State> state);
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&& other) noexcept;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle();

    void cancel();
    // True while the timer or watch may still fire.
    bool isActive() const;

private:
    std::shared_ptr<State> state_;
};

// A serial executor: tasks run one at a time, in the order posted; timers run
// in deadline order (equal deadlines in scheduling order). It is also the
// clock its timers follow, so code confined to it reads the time from it.
class Executor : public base::Clock {
public:
    ~Executor() override = default;

    // The executor's clock: CLOCK_MONOTONIC, or virtual time in tests.
    base::Instant now() const override = 0;

    virtual void post(Task task) = 0;
    // Runs task once at or after the deadline.
    virtual TaskHandle postAt(base::Instant deadline, Task task) = 0;
    // Runs task every interval, first at now() + interval, until cancelled.
    // Ticks missed while the executor was busy are skipped, not run back to
    // back. A zero interval schedules nothing and gives an inactive handle.
    virtual TaskHandle every(base::Duration interval, Task task) = 0;

    // Calls onReadable on this executor whenever fd is readable (or has hung up
    // or failed), until the handle is cancelled. The descriptor stays owned by
    // the caller, who cancels the watch before closing it; its flags are left
    // alone. A descriptor that cannot be watched gives an inactive handle.
    virtual TaskHandle watchReadable(int fd, Task onReadable) = 0;
    // The same for writability (or hang-up or failure): how a non-blocking
    // connect learns that it finished. Level-triggered, like watchReadable:
    // cancel it once the descriptor has been dealt with.
    virtual TaskHandle watchWritable(int fd, Task onWritable) = 0;

    // True when called from a task running on this executor.
    virtual bool isCurrent() const = 0;

    // Runs task on the executor and waits for it. Calling it from the
    // executor's own thread would deadlock, so that aborts the process.
    virtual void invokeSync(Task task) = 0;
};

}  // namespace platform::executor
