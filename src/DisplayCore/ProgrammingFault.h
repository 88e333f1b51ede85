#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace display_core {

// Stops the program: a caller broke a rule that no outside input can break.
[[noreturn]] inline void programmingFault(const char* message) {
    std::fprintf(stderr, "display core: programming fault: %s\n", message);
    std::fflush(stderr);
    std::abort();
}

// a + 1 for counters whose wrap would be a fault.
inline std::uint64_t checkedIncrement(std::uint64_t value, const char* what) {
    if (value == std::numeric_limits<std::uint64_t>::max()) {
        programmingFault(what);
    }
    return value + 1;
}

}  // namespace display_core
