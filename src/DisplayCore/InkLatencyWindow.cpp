/*
 * Collects the delay between pen samples and the frames that show them, one period at a time. Each
 * record call either parks its samples in a carry, when the frame was not presented, or measures
 * carried and new samples against the presentation instant. Sorting and percentiles wait until
 * summarize, which works on sorted copies, fills the summary that qaLine prints and empties the
 * period's lists and counters.
 */
#include "DisplayCore/InkLatencyWindow.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace display_core {

namespace {

// The count is in nanoseconds: 12,345,678 plus 5,000 for rounding is 12,350,678, which gives 12
// whole and 35 hundredths, so 12.35.
std::string milliseconds(std::optional<base::Duration> span) {
    if (!span) {
        return "-";
    }
    // Rounded to the nearest hundredth (the sum saturates).
    const std::uint64_t value = (*span + base::Duration::microseconds(5)).count();
    const std::uint64_t hundredths = (value / 10'000) % 100;
    return std::to_string(value / 1'000'000) + "." + (hundredths < 10 ? "0" : "") +
           std::to_string(hundredths);
}

std::string share(double value) {
    if (std::isnan(value) || std::isinf(value) || value < 0) {
        return "-";
    }
    // Rounding happens before the split, so 0.9996 carries over to 1.000. The fraction is then
    // padded to three digits: 0.0456 becomes 46 and prints as 0.046.
    const auto thousandths = static_cast<std::int64_t>(std::round(std::min(value, 1.0) * 1000));
    const std::int64_t fraction = thousandths % 1000;
    std::string digits = std::to_string(fraction);
    digits.insert(0, 3 - digits.size(), '0');
    return std::to_string(thousandths / 1000) + "." + digits;
}

}  // namespace

std::string InkLatencySummary::qaLine() const {
    return "qa: ink-latency n=" + std::to_string(n) + " p50_ms=" + milliseconds(p50) +
           " p95_ms=" + milliseconds(p95) + " max_ms=" + milliseconds(max) +
           " newest_n=" + std::to_string(newestN) + " newest_p50_ms=" + milliseconds(newestP50) +
           " newest_p95_ms=" + milliseconds(newestP95) + " within1=" + share(withinOneRefresh) +
           " within2=" + share(withinTwoRefreshes) + " refresh_ms=" + milliseconds(refreshNanos) +
           " frame_gap_p50_ms=" + milliseconds(frameIntervalP50) + " frames=" + std::to_string(frames) +
           " unshown=" + std::to_string(unshownFrames) + " overflow=" + std::to_string(overflow) +
           " invalid=" + std::to_string(invalid);
}

void InkLatencyWindow::record(std::span<const base::Instant> samples,
                              std::optional<base::Instant> presentedAt) {
    if (!presentedAt || *presentedAt == base::Instant{}) {
        ++unshownFrames_;
        // These samples wait for the next presented frame, so their latency includes the time lost
        // here. One that finds the carry full is counted as overflow and never measured.
        for (const base::Instant sample : samples) {
            if (carry_.size() < carryCapacity) {
                carry_.push_back(sample);
            } else {
                ++overflow_;
            }
        }
        return;
    }
    const base::Instant presented = *presentedAt;
    if (!lastPresented_) {
        lastPresented_ = presented;
    } else if (presented > *lastPresented_) {
        const base::Duration gap = presented.since(*lastPresented_);
        // A longer gap is a pause rather than a frame interval and would raise the median. The
        // last presentation still moves on below, so the next gap starts from this frame.
        if (gap <= longestFrameIntervalNanos && frameIntervals_.size() < latencyCapacity) {
            frameIntervals_.push_back(gap);
        }
        lastPresented_ = presented;
    }
    // A frame without new ink feeds only the frame gaps and is not counted in frames_.
    if (carry_.empty() && samples.empty()) {
        return;
    }
    ++frames_;
    std::optional<base::Instant> newestValid;
    auto measure = [&](base::Instant sample) {
        // A sample stamped after the presentation has no meaningful delay, and it must not become
        // the newest one either.
        if (sample > presented) {
            ++invalid_;
            return;
        }
        if (latencies_.size() < latencyCapacity) {
            latencies_.push_back(presented.since(sample));
        } else {
            ++overflow_;
        }
        // Runs even when latencies_ is full, because newestLatencies_ has its own limit.
        newestValid = std::max(newestValid.value_or(base::Instant{}), sample);
    };
    for (const base::Instant sample : carry_) {
        measure(sample);
    }
    carry_.clear();
    for (const base::Instant sample : samples) {
        measure(sample);
    }
    if (newestValid && newestLatencies_.size() < latencyCapacity) {
        newestLatencies_.push_back(presented.since(*newestValid));
    }
}

std::optional<base::Duration> InkLatencyWindow::percentile(std::span<const base::Duration> sortedValues,
                                                           double fraction) {
    if (sortedValues.empty() || !std::isfinite(fraction)) {
        return std::nullopt;
    }
    const double q = std::clamp(fraction, 0.0, 1.0);
    const auto count = static_cast<std::int64_t>(sortedValues.size());
    // Ranks count from 1: five values at 0.5 give ceil(2.5) = 3, the third value. The clamp turns
    // rank 0, from a fraction of 0, into the first value.
    const auto rank = std::clamp<std::int64_t>(
        static_cast<std::int64_t>(std::ceil(q * static_cast<double>(count))), 1, count);
    return sortedValues[static_cast<std::size_t>(rank - 1)];
}

std::optional<InkLatencySummary> InkLatencyWindow::summarize(std::optional<base::Duration> refreshNanos) {
    std::optional<InkLatencySummary> result;
    // Without a measured latency there is no summary, yet the counters below are still reset, so
    // such a period's unshown and invalid counts do not pass into the next.
    if (!latencies_.empty()) {
        std::vector<base::Duration> sorted = latencies_;
        std::vector<base::Duration> newest = newestLatencies_;
        std::vector<base::Duration> intervals = frameIntervals_;
        std::sort(sorted.begin(), sorted.end());
        std::sort(newest.begin(), newest.end());
        std::sort(intervals.begin(), intervals.end());

        InkLatencySummary summary;
        summary.frameIntervalP50 = percentile(intervals, 0.5);
        const std::optional<base::Duration> refresh =
            refreshNanos && *refreshNanos != base::Duration::zero() ? refreshNanos : summary.frameIntervalP50;
        summary.refreshNanos = refresh;
        summary.n = static_cast<std::int64_t>(sorted.size());
        summary.p50 = percentile(sorted, 0.5).value_or(base::Duration::zero());
        summary.p95 = percentile(sorted, 0.95).value_or(base::Duration::zero());
        summary.max = sorted.back();
        summary.newestN = static_cast<std::int64_t>(newest.size());
        summary.newestP50 = percentile(newest, 0.5);
        summary.newestP95 = percentile(newest, 0.95);
        if (refresh) {
            // Saturates rather than wrapping.
            const base::Duration twice = *refresh * 2;
            const auto within = [&](base::Duration limit) {
                // A latency equal to the limit counts as inside. With 8, 16, 20 and 40 ms and a
                // refresh of 16 ms the shares are 2/4 = 0.5 and, for 32 ms, 3/4 = 0.75.
                const auto count = std::upper_bound(sorted.begin(), sorted.end(), limit) - sorted.begin();
                return static_cast<double>(count) / static_cast<double>(sorted.size());
            };
            summary.withinOneRefresh = within(*refresh);
            summary.withinTwoRefreshes = within(twice);
        } else {
            summary.withinOneRefresh = std::numeric_limits<double>::quiet_NaN();
            summary.withinTwoRefreshes = std::numeric_limits<double>::quiet_NaN();
        }
        summary.frames = frames_;
        summary.unshownFrames = unshownFrames_;
        summary.overflow = overflow_;
        summary.invalid = invalid_;
        result = summary;
    }
    latencies_.clear();
    newestLatencies_.clear();
    frameIntervals_.clear();
    frames_ = 0;
    unshownFrames_ = 0;
    overflow_ = 0;
    invalid_ = 0;
    return result;
}

}  // namespace display_core
