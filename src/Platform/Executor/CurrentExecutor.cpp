/*
 * Remembers per thread which executor is running a task. A scope sets the pointer and its
 * destructor restores the earlier one, so scopes can nest. Misuse prints a message and aborts.
 */
#include "Platform/Executor/CurrentExecutor.h"

#include <cstdio>
#include <cstdlib>

namespace platform::executor::detail {

namespace {
thread_local const void* tlsCurrent = nullptr;
}

const void* currentExecutor() {
    return tlsCurrent;
}

CurrentExecutorScope::CurrentExecutorScope(const void* executor) : previous_(tlsCurrent) {
    tlsCurrent = executor;
}

CurrentExecutorScope::~CurrentExecutorScope() {
    tlsCurrent = previous_;
}

void abortMisuse(const char* message) {
    std::fprintf(stderr, "executor misuse: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

}  // namespace platform::executor::detail
