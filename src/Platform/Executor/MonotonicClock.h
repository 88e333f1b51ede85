#pragma once

#include "Platform/Executor/Executor.h"

namespace platform::executor {

// CLOCK_MONOTONIC in nanoseconds: the clock every `now` in the program reads.
struct MonotonicClock {
    static Nanos now();
};

}  // namespace platform::executor
