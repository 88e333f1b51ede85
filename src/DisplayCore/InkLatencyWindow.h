#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Base/Time.h"

namespace display_core {

// One measuring period of ink latency, summarised.
struct InkLatencySummary {
    std::int64_t n = 0;
    base::Duration p50;
    base::Duration p95;
    base::Duration max;
    std::int64_t newestN = 0;
    std::optional<base::Duration> newestP50;
    std::optional<base::Duration> newestP95;
    // Not a number when the refresh period is unknown.
    double withinOneRefresh = 0;
    double withinTwoRefreshes = 0;
    std::optional<base::Duration> refreshNanos;
    std::optional<base::Duration> frameIntervalP50;
    std::int64_t frames = 0;
    std::int64_t unshownFrames = 0;
    std::int64_t overflow = 0;
    std::int64_t invalid = 0;

    // "qa: ink-latency n=... invalid=..." with milliseconds to two decimals and shares to three.
    std::string qaLine() const;

    bool operator==(const InkLatencySummary&) const = default;
};

// The delay from a pen sample to the first presented frame that shows it.
// Every list is bounded, so recording stays cheap however long a period runs.
class InkLatencyWindow {
public:
    static constexpr std::size_t latencyCapacity = 4096;
    static constexpr std::size_t carryCapacity = 512;
    static constexpr base::Duration longestFrameIntervalNanos = base::Duration::milliseconds(50);

    // The capture times of the samples a frame newly shows; an absent presentedAt,
    // or the clock's zero, means the frame was not presented.
    void record(std::span<const base::Instant> samples, std::optional<base::Instant> presentedAt);
    // Summarises and starts the next period (the carry and the last presentation
    // stay); an absent or zero refresh period is unknown.
    std::optional<InkLatencySummary> summarize(std::optional<base::Duration> refreshNanos);
    bool isEmpty() const { return latencies_.empty() && unshownFrames_ == 0 && invalid_ == 0; }

    // Nearest rank of an ascending list.
    static std::optional<base::Duration> percentile(std::span<const base::Duration> sortedValues,
                                                    double fraction);

    std::int64_t frames() const { return frames_; }
    std::int64_t unshownFrames() const { return unshownFrames_; }
    std::int64_t overflow() const { return overflow_; }
    std::int64_t invalid() const { return invalid_; }
    const std::vector<base::Instant>& carry() const { return carry_; }
    std::optional<base::Instant> lastPresented() const { return lastPresented_; }

    bool operator==(const InkLatencyWindow&) const = default;

private:
    std::vector<base::Duration> latencies_;
    std::vector<base::Duration> newestLatencies_;
    std::vector<base::Duration> frameIntervals_;
    std::int64_t frames_ = 0;
    std::int64_t unshownFrames_ = 0;
    std::int64_t overflow_ = 0;
    std::int64_t invalid_ = 0;
    std::vector<base::Instant> carry_;
    std::optional<base::Instant> lastPresented_;
};

}  // namespace display_core
