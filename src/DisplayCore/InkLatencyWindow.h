#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace display_core {

// One measuring period of ink latency, summarised.
struct InkLatencySummary {
    std::int64_t n = 0;
    std::uint64_t p50 = 0;
    std::uint64_t p95 = 0;
    std::uint64_t max = 0;
    std::int64_t newestN = 0;
    std::optional<std::uint64_t> newestP50;
    std::optional<std::uint64_t> newestP95;
    // Not a number when the refresh period is unknown.
    double withinOneRefresh = 0;
    double withinTwoRefreshes = 0;
    std::optional<std::uint64_t> refreshNanos;
    std::optional<std::uint64_t> frameIntervalP50;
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
    static constexpr std::uint64_t longestFrameIntervalNanos = 50'000'000;

    // The capture times of the samples a frame newly shows; an absent or zero
    // presentedAt means the frame was not presented.
    void record(std::span<const std::uint64_t> samples, std::optional<std::uint64_t> presentedAt);
    // Summarises and starts the next period (the carry and the last presentation stay).
    std::optional<InkLatencySummary> summarize(std::optional<std::uint64_t> refreshNanos);
    bool isEmpty() const { return latencies_.empty() && unshownFrames_ == 0 && invalid_ == 0; }

    // Nearest rank of an ascending list.
    static std::optional<std::uint64_t> percentile(std::span<const std::uint64_t> sortedValues,
                                                   double fraction);

    std::int64_t frames() const { return frames_; }
    std::int64_t unshownFrames() const { return unshownFrames_; }
    std::int64_t overflow() const { return overflow_; }
    std::int64_t invalid() const { return invalid_; }
    const std::vector<std::uint64_t>& carry() const { return carry_; }
    std::optional<std::uint64_t> lastPresented() const { return lastPresented_; }

    bool operator==(const InkLatencyWindow&) const = default;

private:
    std::vector<std::uint64_t> latencies_;
    std::vector<std::uint64_t> newestLatencies_;
    std::vector<std::uint64_t> frameIntervals_;
    std::int64_t frames_ = 0;
    std::int64_t unshownFrames_ = 0;
    std::int64_t overflow_ = 0;
    std::int64_t invalid_ = 0;
    std::vector<std::uint64_t> carry_;
    std::optional<std::uint64_t> lastPresented_;
};

}  // namespace display_core
