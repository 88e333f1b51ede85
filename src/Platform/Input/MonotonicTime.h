#pragma once

#include <cstdint>

namespace platform::input {

// Nanoseconds of CLOCK_MONOTONIC.
std::uint64_t monotonicNow();

// One absolute sleep on CLOCK_MONOTONIC until deadline. Returns at once for a deadline
// that has passed, and early when a signal interrupts the sleep.
void sleepUntilMonotonic(std::uint64_t deadline);

}  // namespace platform::input
