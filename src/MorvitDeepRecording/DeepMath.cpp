/*
 * Turns raw readings into the rounded figures a recording stores: delays in nanoseconds become
 * p50, p95 and maximum milliseconds, and pairs of CPU counter readings become percentages. Both
 * CPU methods end in roundTenth, so they share the limits of roundToStep. Input that gives no
 * meaningful figure, such as a counter that went back or a span of zero length, yields none
 * instead of a misleading number.
 */
#include "MorvitDeepRecording/DeepMath.h"

#include <algorithm>
#include <cmath>

#include "MorvitDiagnostics/DiagVocabulary.h"

namespace morvit_deep_recording {

std::optional<double> roundToStep(std::optional<double> value, double stepsPerUnit) {
    if (!value || !std::isfinite(*value) || *value < 0) {
        return std::nullopt;
    }
    // With the cap, the scaled value is at most 1e14 for hundredths, which a double still holds to
    // the whole step. At ten steps per unit 12.34 becomes 123.4, then 123, then 12.3.
    const double capped = std::min(*value, 1e12);
    return std::round(capped * stepsPerUnit) / stepsPerUnit;
}

double millisecondsFromNanos(std::uint64_t nanos) {
    return static_cast<double>((nanos + 5'000) / 10'000) / 100.0;
}

std::optional<HopStats> HopStats::from(std::vector<std::uint64_t> nanos) {
    if (nanos.empty()) {
        return std::nullopt;
    }
    // nearestRank expects ascending values, and back() is the maximum only once they are sorted.
    std::sort(nanos.begin(), nanos.end());
    return HopStats{
        .p50 = millisecondsFromNanos(nearestRank(nanos, 0.5)),
        .p95 = millisecondsFromNanos(nearestRank(nanos, 0.95)),
        .max = millisecondsFromNanos(nanos.back()),
    };
}

std::uint64_t HopStats::nearestRank(std::span<const std::uint64_t> sorted, double fraction) {
    return morvit_diagnostics::nearestRankPercentile(sorted, fraction).value_or(0);
}

std::optional<double> HopStats::median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return morvit_diagnostics::nearestRankPercentile(std::span<const double>(values), 0.5);
}

std::optional<double> CPUMath::total(std::span<const std::uint64_t> previous,
                                     std::span<const std::uint64_t> current) {
    if (previous.size() != 4 || current.size() != 4) {
        return std::nullopt;
    }
    std::uint64_t differences[4] = {};
    std::uint64_t all = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        if (current[i] < previous[i]) {
            return std::nullopt;
        }
        differences[i] = current[i] - previous[i];
        all += differences[i];
    }
    if (all == 0) {
        return std::nullopt;
    }
    // Index 2, idle, counts in all but not in busy: differences of 30, 10, 50 and 10 give 50 of
    // 100, so 50.0.
    const std::uint64_t busy = differences[0] + differences[1] + differences[3];
    return roundTenth(static_cast<double>(busy) / static_cast<double>(all) * 100.0);
}

std::optional<double> CPUMath::app(std::uint64_t previousNanos, std::uint64_t currentNanos,
                                   std::uint64_t elapsedNanos) {
    if (currentNanos < previousNanos || elapsedNanos == 0) {
        return std::nullopt;
    }
    return roundTenth(static_cast<double>(currentNanos - previousNanos) / static_cast<double>(elapsedNanos) *
                      100.0);
}

}  // namespace morvit_deep_recording
