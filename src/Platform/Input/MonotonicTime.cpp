/*
 * Reads and waits on CLOCK_MONOTONIC, converting between timespec and a single count of
 * nanoseconds.
 */
#include "Platform/Input/MonotonicTime.h"

#include <time.h>

namespace platform::input {

namespace {
constexpr std::uint64_t nanosPerSecond = 1'000'000'000;
}

std::uint64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * nanosPerSecond + static_cast<std::uint64_t>(now.tv_nsec);
}

void sleepUntilMonotonic(std::uint64_t deadline) {
    timespec until{};
    until.tv_sec = static_cast<time_t>(deadline / nanosPerSecond);
    // tv_nsec must stay below one second: a deadline of 2,500,000,000 splits into 2 s and
    // 500,000,000 ns.
    until.tv_nsec = static_cast<long>(deadline % nanosPerSecond);
    clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr);
}

}  // namespace platform::input
