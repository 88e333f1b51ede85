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
    static constexpr base::Duration fineWidth = base::Duration::microseconds(100);
    static constexpr std::size_t coarseBuckets = 90;
    static constexpr base::Duration coarseWidth = base::Duration::milliseconds(1);
    static constexpr std::size_t overflowBucket = fineBuckets + coarseBuckets;
    // Where the fine buckets end (10 ms) and where the overflow bucket begins (100 ms).
    static constexpr base::Duration fineEnd = fineBuckets * fineWidth;
    static constexpr base::Duration coarseEnd = fineEnd + coarseBuckets * coarseWidth;
    static_assert(fineEnd == base::Duration::milliseconds(10) &&
                  coarseEnd == base::Duration::milliseconds(100));
    static constexpr std::size_t bucketCount = overflowBucket + 1;

    using Counts = std::array<std::uint64_t, bucketCount>;

    static constexpr std::size_t bucketIndex(base::Duration value) {
        if (value < fineEnd) {
            return static_cast<std::size_t>(value.count() / fineWidth.count());
        }
        if (value < coarseEnd) {
            return fineBuckets + static_cast<std::size_t>((value - fineEnd).count() / coarseWidth.count());
        }
        return overflowBucket;
    }

    // The exclusive upper edge of a bucket; none for the overflow bucket (and
    // for indices past it).
    static constexpr std::optional<base::Duration> upperEdge(std::size_t index) {
        if (index < fineBuckets) {
            return (index + 1) * fineWidth;
        }
        if (index < overflowBucket) {
            return fineEnd + (index - fineBuckets + 1) * coarseWidth;
        }
        return std::nullopt;
    }

    const Counts& counts() const { return counts_; }
    std::uint64_t total() const { return total_; }
    // The largest value recorded; zero when nothing was.
    base::Duration maximum() const { return maximum_; }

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
    base::Duration maximum_;
};

}  // namespace morvit_diagnostics
