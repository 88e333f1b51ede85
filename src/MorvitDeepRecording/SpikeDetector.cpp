/*
 * Judges whether a second of pen input was a delay spike, and times the answer to a single probe.
 * evaluate compares the second's p95 total with a threshold drawn from earlier seconds of the same
 * route kind, and falls back to the stall rule when that finds nothing.
 */
#include "MorvitDeepRecording/SpikeDetector.h"

#include <algorithm>
#include <cmath>

namespace morvit_deep_recording {

std::optional<double> SpikeDetector::typical(bool wifi) const {
    const auto& values = history(wifi);
    if (values.size() < minHistory) {
        return std::nullopt;
    }
    return HopStats::median(values);
}

double SpikeDetector::threshold(bool wifi) const {
    const auto value = typical(wifi);
    if (!value) {
        return defaultThresholdMs;
    }
    // Doubling rules above 4 ms, the fixed margin below: 8 gives 16, 3 gives 7.
    return std::max(factor * *value, *value + addMs);
}

std::optional<SpikeDetector::Verdict> SpikeDetector::evaluate(const PenSecond& second, bool wifi) {
    if (second.total && second.totalSamples >= minSamples) {
        // Both are read before the push, so a second is never judged against itself.
        const auto typicalNow = typical(wifi);
        const double thresholdNow = threshold(wifi);
        auto& values = wifi ? wifi_ : usb_;
        values.push_back(second.total->p95);
        if (values.size() > historyLimit) {
            values.erase(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() - historyLimit));
        }
        if (second.total->p95 > thresholdNow) {
            return Verdict{
                .reason = "p95",
                .p95 = second.total->p95,
                .typical = typicalNow,
                .threshold = std::round(thresholdNow * 100.0) / 100.0,
                .stallMs = std::nullopt,
            };
        }
    }
    // Reached also with too few samples for the p95 test.
    if (second.stallMaxMs && *second.stallMaxMs >= stallSpikeMs) {
        return Verdict{.reason = "stall", .stallMs = second.stallMaxMs};
    }
    return std::nullopt;
}

std::optional<std::uint64_t> StallDetector::begin(std::uint64_t now) {
    if (inFlight_) {
        return std::nullopt;
    }
    inFlight_ = now;
    return now;
}

std::optional<std::uint64_t> StallDetector::end(std::uint64_t sentAt, std::uint64_t now) {
    // A stamp that differs from the probe in flight leaves that probe pending.
    if (!inFlight_ || *inFlight_ != sentAt) {
        return std::nullopt;
    }
    inFlight_.reset();
    if (now >= sentAt && now - sentAt > freezeNanos) {
        return now - sentAt;
    }
    return std::nullopt;
}

}  // namespace morvit_deep_recording
