#pragma once

// Rounding done for every pen sample, inline. On the baseline x86-64 target std::round,
// std::lround and std::floor are library calls; these give the same results for the
// values the pen path holds without one.

#include <cmath>
#include <cstdint>

namespace duroro_daved_core {

// std::lround(value) as an std::int32_t (halfway cases away from zero) for a finite value;
// outside the std::int32_t range the library call decides, as it did before.
inline std::int32_t roundedInt32(double value) {
    constexpr double limit = 2147483648.0;  // 2^31
    if (!(value > -limit && value < limit)) {
        return static_cast<std::int32_t>(std::lround(value));
    }
    // Truncation toward zero is in range here, and value - whole is exact (whole is 0, or
    // within a factor of two of value).
    const auto whole = static_cast<std::int64_t>(value);
    const double rest = value - static_cast<double>(whole);
    std::int64_t result = whole;
    if (rest >= 0.5) {
        ++result;
    } else if (rest <= -0.5) {
        --result;
    }
    return static_cast<std::int32_t>(result);
}

// std::floor(value) for a finite value, but for the sign of a zero result.
inline double flooredWhole(double value) {
    constexpr double whole = 4503599627370496.0;  // 2^52: every double this large is whole
    if (!(value > -whole && value < whole)) {
        return value;
    }
    const auto truncated = static_cast<double>(static_cast<std::int64_t>(value));
    return truncated > value ? truncated - 1 : truncated;
}

}  // namespace duroro_daved_core
