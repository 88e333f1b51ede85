#include "MorvitDiagnostics/ArrivalLateness.h"

#include <algorithm>
#include <vector>

namespace morvit_diagnostics::ArrivalLateness {

std::optional<DelaySummary> summary(std::span<const base::Instant> arrivals) {
    if (arrivals.size() > windowStamps) {
        arrivals = arrivals.last(windowStamps);
    }
    std::vector<base::Duration> gaps;
    gaps.reserve(arrivals.size());
    for (std::size_t index = 1; index < arrivals.size(); ++index) {
        const base::Instant before = arrivals[index - 1];
        const base::Instant at = arrivals[index];
        // A clock step back gives no gap; the next one is measured from here.
        if (at >= before && at - before <= maxIntervalNanos) {
            gaps.push_back(at - before);
        }
    }
    if (gaps.size() < minimumIntervals) {
        return std::nullopt;
    }
    // At most 4095 gaps of at most 50 ms: the sum cannot overflow.
    std::uint64_t sum = 0;
    for (const base::Duration gap : gaps) {
        sum += gap.count();
    }
    const base::Duration mean = base::Duration::nanoseconds(sum / gaps.size());
    std::vector<base::Duration> lateness;
    lateness.reserve(gaps.size());
    for (const base::Duration gap : gaps) {
        // An early arrival is not negative lateness.
        lateness.push_back(gap - mean);
    }
    std::sort(lateness.begin(), lateness.end());
    const auto median = nearestRankPercentile<base::Duration>(lateness, 0.5);
    return DelaySummary(*median, lateness.back(), static_cast<std::int64_t>(gaps.size()));
}

}  // namespace morvit_diagnostics::ArrivalLateness
