#pragma once

#include <cstdint>

namespace display_core::testing {

// How many times operator new has been called in this test program so far.
// Tests compare two readings around the code they measure.
std::uint64_t allocationCount();

}  // namespace display_core::testing
