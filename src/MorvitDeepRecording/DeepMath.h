#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace morvit_deep_recording {

// Rounding to a step with cap: not finite or negative gives none; above 10^12
// becomes 10^12; then the value is rounded to the step, halves away from zero.
std::optional<double> roundToStep(std::optional<double> value, double stepsPerUnit);
inline std::optional<double> roundTenth(std::optional<double> value) { return roundToStep(value, 10.0); }
inline std::optional<double> roundHundredth(std::optional<double> value) { return roundToStep(value, 100.0); }

// Nanoseconds as milliseconds with two decimals, rounded half up to 10 µs:
// floor((ns + 5,000) / 10,000) / 100.
double millisecondsFromNanos(std::uint64_t nanos);

// Delay summary in milliseconds: p50, p95 and max.
struct HopStats {
    double p50 = 0;
    double p95 = 0;
    double max = 0;

    // Nearest-rank p50 and p95 and the largest value; none for an empty list.
    static std::optional<HopStats> from(std::vector<std::uint64_t> nanos);
    // The diagnostics' nearest-rank percentile of sorted values: rank =
    // ceil(fraction * n) held within 1...n; 0 for an empty list.
    static std::uint64_t nearestRank(std::span<const std::uint64_t> sorted, double fraction);
    // The same rule at 0.5 over the values sorted (the lower middle for even counts).
    static std::optional<double> median(std::vector<double> values);

    bool operator==(const HopStats&) const = default;
};

// CPU percentages of the per-second machine state.
struct CPUMath {
    CPUMath() = delete;

    // Busy share of all cores from two readings of the counters user, system,
    // idle, nice: (user + system + nice differences) / all differences * 100,
    // to 0.1. None unless both have four counters, none went back and some moved.
    static std::optional<double> total(std::span<const std::uint64_t> previous,
                                       std::span<const std::uint64_t> current);
    // Share of one core: CPU time used / elapsed * 100, to 0.1; may exceed 100.
    static std::optional<double> app(std::uint64_t previousNanos, std::uint64_t currentNanos,
                                     std::uint64_t elapsedNanos);
};

}  // namespace morvit_deep_recording
