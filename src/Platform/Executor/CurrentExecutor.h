#pragma once

namespace platform::executor::detail {

// Which executor is running a task on this thread (an opaque identity), so
// isCurrent needs no thread ids that the system may reuse.
const void* currentExecutor();

class CurrentExecutorScope {
public:
    explicit CurrentExecutorScope(const void* executor);
    ~CurrentExecutorScope();
    CurrentExecutorScope(const CurrentExecutorScope&) = delete;
    CurrentExecutorScope& operator=(const CurrentExecutorScope&) = delete;

private:
    const void* previous_;
};

// Ends the process on a misuse that would otherwise deadlock or break the
// one-task-at-a-time rule.
[[noreturn]] void abortMisuse(const char* message);

}  // namespace platform::executor::detail
