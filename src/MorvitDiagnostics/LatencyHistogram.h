#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "Base/Time.h"

namespace morvit_diagnostics {

// Delays counted in 191 fixed buckets: 100 of 0.1 ms up to 10 ms, 90 of 1 ms
// up to 100 ms, and one for everything longer. Recording is constant time and
// never allocates; copies of the histogram subtract to give one interval.
class LatencyHistogram {
public:
    static constexpr std::size_t fineBuckets = 100;
    static constexpr std::uint64_t fineWidthNanos = 100'000;
    static constexpr std::size_t coarseBuckets = 90;
    static constexpr std::uint64_t coarseWidthNanos = 1'000'000;
    static constexpr std::size_t overflowBucket = fineBuckets + coarseBuckets;
    static constexpr std::size_t bucketCount = overflowBucket + 1;

    using Counts = std::array<std::uint64_t, bucketCount>;

    static constexpr std::size_t bucketIndex(std::uint64_t nanos) {
        if (nanos <= 9'999'999) {
            return static_cast<std::size_t>(nanos / fineWidthNanos);
        }
        if (nanos <= 99'999'999) {
            return fineBuckets + static_cast<std::size_t>((nanos - 10'000'000) / coarseWidthNanos);
        }
        return overflowBucket;
    }

    // The exclusive upper edge of a bucket in nanoseconds; none for the
    // overflow bucket (and for indices past it).
    static constexpr std::optional<std::uint64_t> upperEdgeNanos(std::size_t index) {
        if (index < fineBuckets) {
            return (index + 1) * fineWidthNanos;
        }
        if (index < overflowBucket) {
            return index * coarseWidthNanos - 89'000'000;
        }
        return std::nullopt;
    }

    const Counts& counts() const { return counts_; }
    std::uint64_t total() const { return total_; }
    std::uint64_t maxNanos() const { return maxNanos_; }

    void record(base::Duration value);

    // An upper bound of the q-quantile: the edge of the bucket that holds the
    // ranked sample, never above the largest value recorded. None when the
    // histogram is empty or q is not finite; q is clamped to 0...1.
    std::optional<base::Duration> percentile(double q) const;

    // Adds another histogram's samples into this one.
    void merge(const LatencyHistogram& other);

    // The samples recorded between older and this histogram. When older is not
    // an earlier state of this one (it was reset or replaced), this histogram
    // unchanged. The interval's maximum is not kept: the edge of the highest
    // changed bucket stands in for it, capped by this histogram's maximum.
    LatencyHistogram deltaSince(const LatencyHistogram& older) const;

    bool operator==(const LatencyHistogram&) const = default;

private:
    Counts counts_{};
    std::uint64_t total_ = 0;
    std::uint64_t maxNanos_ = 0;
};

}  // namespace morvit_diagnostics
