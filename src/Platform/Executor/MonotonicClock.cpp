#include "Platform/Executor/MonotonicClock.h"

#include <time.h>

#include <cstdint>

namespace platform::executor {

base::Instant MonotonicClock::read() {
    timespec ts{};
    // CLOCK_MONOTONIC cannot fail with a valid timespec; zero is a safe floor.
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0 || ts.tv_sec < 0 || ts.tv_nsec < 0) {
        return {};
    }
    return base::Instant::fromNanoseconds(static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
                                          static_cast<std::uint64_t>(ts.tv_nsec));
}

}  // namespace platform::executor
