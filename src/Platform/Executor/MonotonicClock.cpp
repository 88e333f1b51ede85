#include "Platform/Executor/MonotonicClock.h"

#include <time.h>

namespace platform::executor {

Nanos MonotonicClock::now() {
    timespec ts{};
    // CLOCK_MONOTONIC cannot fail with a valid timespec; zero is a safe floor.
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0 || ts.tv_sec < 0 || ts.tv_nsec < 0) {
        return 0;
    }
    return static_cast<Nanos>(ts.tv_sec) * 1'000'000'000u + static_cast<Nanos>(ts.tv_nsec);
}

}  // namespace platform::executor
