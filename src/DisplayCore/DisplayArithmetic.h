#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "DisplayCore/ProgrammingFault.h"

// Arithmetic whose overflow is a programming fault: real displays, bitrates and
// counters never reach it, so reaching it stops the program with a message
// instead of computing a wrapped value.
namespace display_core::arithmetic {

[[noreturn]] inline void fault(const char* what) {
    const std::string message = std::string("arithmetic overflow in ") + what;
    programmingFault(message.c_str());
}

inline std::int64_t add(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t result = 0;
    if (__builtin_add_overflow(a, b, &result)) {
        fault(what);
    }
    return result;
}

inline std::int64_t mul(std::int64_t a, std::int64_t b, const char* what) {
    std::int64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        fault(what);
    }
    return result;
}

inline std::uint64_t mulU(std::uint64_t a, std::uint64_t b, const char* what) {
    std::uint64_t result = 0;
    if (__builtin_mul_overflow(a, b, &result)) {
        fault(what);
    }
    return result;
}

// A counter step; the largest value is a fault.
inline void increment(int& counter, const char* what) {
    if (counter == std::numeric_limits<int>::max()) {
        fault(what);
    }
    ++counter;
}

// A finite double inside the signed 64-bit range, truncated toward zero.
inline std::int64_t truncated(double value, const char* what) {
    if (!std::isfinite(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0) {
        fault(what);
    }
    return static_cast<std::int64_t>(value);
}

// Rounded to the nearest integer, halves away from zero; a fault outside the range.
inline std::int64_t rounded(double value, const char* what) {
    return truncated(std::round(value), what);
}

}  // namespace display_core::arithmetic
