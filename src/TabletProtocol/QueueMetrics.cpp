/*
 * Turns recorded durations into percentiles and sets the limits that each lane's queue works
 * under. LatencyRecorder fills a ring, then overwrites its oldest sample; percentile and summary
 * sort a copy of that ring and pick nearest ranks from it. LaneQueue in the header takes its
 * limits from a LanePolicy and records the age of each element it delivers.
 */
#include "TabletProtocol/QueueMetrics.h"

#include <algorithm>
#include <limits>

namespace tablet_protocol {
namespace {

// Element ceil(p * n / 100) - 1 of an ascending list, for 1 <= p <= 100 and n >= 1.
std::uint64_t nearestRank(const std::vector<std::uint64_t>& sorted, std::int64_t p) {
    const auto n = static_cast<std::int64_t>(sorted.size());
    // Adding 99 before the division rounds up: n = 10 and p = 95 give 1049 / 100 = 10, the last
    // element.
    const std::int64_t rank = (p * n + 99) / 100;
    return sorted[static_cast<std::size_t>(rank - 1)];
}

// Sorting the ring in place would lose the slot order, and record would then overwrite some sample
// other than the oldest.
std::vector<std::uint64_t> sortedCopy(const std::vector<std::uint64_t>& ring) {
    std::vector<std::uint64_t> sorted = ring;
    std::ranges::sort(sorted);
    return sorted;
}

}  // namespace

WireResult<LatencySummary> LatencySummary::make(std::uint32_t count, std::uint64_t p50, std::uint64_t p95,
                                                std::uint64_t max) {
    if (p50 > p95 || p95 > max) {
        return std::unexpected(WireError::inconsistent("percentiles must satisfy p50 <= p95 <= max"));
    }
    if (count == 0 && (p50 != 0 || p95 != 0 || max != 0)) {
        return std::unexpected(WireError::inconsistent("an empty summary has zero percentiles"));
    }
    return LatencySummary(count, p50, p95, max);
}

LatencyRecorder::LatencyRecorder(std::int64_t capacity)
    : capacity_(std::clamp<std::int64_t>(capacity, 1, maxCapacity)) {
    ring_.reserve(static_cast<std::size_t>(capacity_));
}

void LatencyRecorder::record(std::uint64_t nanoseconds) {
    ++totalRecorded_;
    if (static_cast<std::int64_t>(ring_.size()) < capacity_) {
        ring_.push_back(nanoseconds);
    } else {
        ring_[static_cast<std::size_t>(nextIndex_)] = nanoseconds;
    }
    // Wraps to 0 just as the ring fills, which is the oldest slot: with capacity 3, the fourth
    // sample replaces the first.
    nextIndex_ = (nextIndex_ + 1) % capacity_;
}

std::optional<std::uint64_t> LatencyRecorder::percentile(std::int64_t p) const {
    if (ring_.empty() || p < 1 || p > 100) {
        return std::nullopt;
    }
    return nearestRank(sortedCopy(ring_), p);
}

LatencySummary LatencyRecorder::summary() const {
    if (ring_.empty()) {
        return LatencySummary::empty;
    }
    const std::vector<std::uint64_t> sorted = sortedCopy(ring_);
    const auto count = static_cast<std::uint32_t>(
        std::min<std::size_t>(sorted.size(), std::numeric_limits<std::uint32_t>::max()));
    // Nearest ranks of an ascending list are ordered, so this cannot fail.
    return LatencySummary::make(count, nearestRank(sorted, 50), nearestRank(sorted, 95), sorted.back())
        .value();
}

// The floor of 1 matters to LaneQueue::enqueue: with a limit of 0 and dropOldest it would pop from
// an empty deque.
LanePolicy::LanePolicy(std::int64_t maxQueued, OverflowPolicy overflow, std::optional<base::Duration> maxAge)
    : maxQueued_(std::max<std::int64_t>(maxQueued, 1)), overflow_(overflow), maxAge_(maxAge) {}

LanePolicy LanePolicy::policy(Lane lane) {
    switch (lane) {
        case Lane::control:
            return {64, OverflowPolicy::closeSession, std::nullopt};
        case Lane::inputTransition:
            return {256, OverflowPolicy::closeSession, std::nullopt};
        case Lane::inputStream:
            return {8, OverflowPolicy::dropOldest, base::Duration::milliseconds(32)};
        case Lane::video:
            // One 60 Hz frame.
            return {1024, OverflowPolicy::dropOldest, base::Duration::nanoseconds(16'666'667)};
        // Shares the return below with values outside the enumeration.
        case Lane::diagnostics:
            break;
    }
    return {64, OverflowPolicy::dropOldest, std::nullopt};
}

}  // namespace tablet_protocol
