/*
 * Counts delays in fixed buckets and answers quantile and interval questions from the counts
 * alone. record, merge and deltaSince keep counts, total and maximum in step, and percentile
 * relies on all three.
 */
#include "MorvitDiagnostics/LatencyHistogram.h"

#include <algorithm>
#include <cmath>

namespace morvit_diagnostics {

void LatencyHistogram::record(base::Duration value) {
    ++counts_[bucketIndex(value)];
    ++total_;
    maximum_ = std::max(maximum_, value);
}

std::optional<base::Duration> LatencyHistogram::percentile(double q) const {
    if (total_ == 0 || !std::isfinite(q)) {
        return std::nullopt;
    }
    // With 4 samples, q 0.5 gives rank 2. q 0 gives rank 0, which is raised to 1 so that it names
    // the first sample.
    const double rank = std::ceil(std::clamp(q, 0.0, 1.0) * static_cast<double>(total_));
    // A total near 2^64 rounds up in double precision; the last sample is the most a rank can name.
    const std::uint64_t target = rank >= static_cast<double>(total_)
                                     ? total_
                                     : std::max<std::uint64_t>(static_cast<std::uint64_t>(rank), 1);
    std::uint64_t seen = 0;
    for (std::size_t index = 0; index < bucketCount; ++index) {
        if (counts_[index] == 0) {
            continue;
        }
        seen += counts_[index];
        if (seen >= target) {
            const auto edge = upperEdge(index);
            // A single 0.32 ms sample lies in the bucket ending at 0.4 ms; the cap brings the
            // answer back to 0.32 ms.
            return edge ? std::min(*edge, maximum_) : maximum_;
        }
    }
    return maximum_;
}

void LatencyHistogram::merge(const LatencyHistogram& other) {
    for (std::size_t index = 0; index < bucketCount; ++index) {
        counts_[index] = base::saturatingAdd(counts_[index], other.counts_[index]);
    }
    total_ = base::saturatingAdd(total_, other.total_);
    maximum_ = std::max(maximum_, other.maximum_);
}

LatencyHistogram LatencyHistogram::deltaSince(const LatencyHistogram& older) const {
    if (total_ < older.total_) {
        return *this;
    }
    for (std::size_t index = 0; index < bucketCount; ++index) {
        // A bucket that shrank shows that older is no earlier state. Checking them all first keeps
        // the unsigned subtraction below from wrapping.
        if (counts_[index] < older.counts_[index]) {
            return *this;
        }
    }
    LatencyHistogram delta;
    std::optional<std::size_t> highest;
    for (std::size_t index = 0; index < bucketCount; ++index) {
        delta.counts_[index] = counts_[index] - older.counts_[index];
        if (delta.counts_[index] != 0) {
            highest = index;
        }
    }
    delta.total_ = total_ - older.total_;
    if (highest) {
        const auto edge = upperEdge(*highest);
        delta.maximum_ = edge ? std::min(*edge, maximum_) : maximum_;
    }
    return delta;
}

}  // namespace morvit_diagnostics
