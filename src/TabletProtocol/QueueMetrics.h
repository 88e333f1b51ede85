#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "Base/Time.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireScalars.h"

namespace tablet_protocol {

// Count, median, 95th percentile and maximum of recorded nanosecond durations.
class LatencySummary {
public:
    static const LatencySummary empty;

    // Fails with inconsistent("percentiles must satisfy p50 <= p95 <= max") first,
    // then with inconsistent("an empty summary has zero percentiles").
    static WireResult<LatencySummary> make(std::uint32_t count, std::uint64_t p50, std::uint64_t p95,
                                           std::uint64_t max);

    std::uint32_t count() const { return count_; }
    std::uint64_t p50() const { return p50_; }
    std::uint64_t p95() const { return p95_; }
    std::uint64_t max() const { return max_; }

    bool operator==(const LatencySummary&) const = default;

private:
    constexpr LatencySummary(std::uint32_t count, std::uint64_t p50, std::uint64_t p95, std::uint64_t max)
        : count_(count), p50_(p50), p95_(p95), max_(max) {}

    std::uint32_t count_;
    std::uint64_t p50_;
    std::uint64_t p95_;
    std::uint64_t max_;
};

inline constexpr LatencySummary LatencySummary::empty{0, 0, 0, 0};

// The latest nanosecond durations of one pipeline step in a fixed-size ring.
class LatencyRecorder {
public:
    static constexpr std::int64_t maxCapacity = 65536;

    // The capacity is clamped into 1...65536.
    explicit LatencyRecorder(std::int64_t capacity);

    std::int64_t capacity() const { return capacity_; }
    // The latest min(totalRecorded, capacity) samples, in no particular order.
    const std::vector<std::uint64_t>& ring() const { return ring_; }
    // The slot the next sample overwrites once the ring is full.
    std::int64_t nextIndex() const { return nextIndex_; }
    std::uint64_t totalRecorded() const { return totalRecorded_; }

    void record(std::uint64_t nanoseconds);
    // Nearest rank; none for an empty ring or p outside 1...100.
    std::optional<std::uint64_t> percentile(std::int64_t p) const;
    LatencySummary summary() const;

    bool operator==(const LatencyRecorder&) const = default;

private:
    std::int64_t capacity_;
    std::vector<std::uint64_t> ring_;
    std::int64_t nextIndex_ = 0;
    std::uint64_t totalRecorded_ = 0;
};

enum class OverflowPolicy : std::uint8_t { closeSession, dropOldest };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::OverflowPolicy> {
    static constexpr std::array all{tablet_protocol::OverflowPolicy::closeSession,
                                    tablet_protocol::OverflowPolicy::dropOldest};
};

namespace tablet_protocol {

// How many elements a lane may hold, what a full lane does, and how old an element may get.
class LanePolicy {
public:
    // maxQueued below 1 becomes 1.
    LanePolicy(std::int64_t maxQueued, OverflowPolicy overflow, std::optional<base::Duration> maxAge);

    // The fixed policy of each lane.
    static LanePolicy policy(Lane lane);

    std::int64_t maxQueued() const { return maxQueued_; }
    OverflowPolicy overflow() const { return overflow_; }
    // None means no age limit.
    std::optional<base::Duration> maxAge() const { return maxAge_; }

    bool operator==(const LanePolicy&) const = default;

private:
    std::int64_t maxQueued_;
    OverflowPolicy overflow_;
    std::optional<base::Duration> maxAge_;
};

// A bounded queue of one lane: refuses or drops the oldest when full, discards
// elements older than the age limit when they are taken out, and records the
// queueing delay of every element it delivers.
template <class Element>
class LaneQueue {
public:
    enum class EnqueueResult : std::uint8_t { enqueued, enqueuedDroppingOldest, refusedFull };

    struct Entry {
        Element element;
        base::Instant enqueuedAt;
    };

    struct Dequeued {
        Element element;
        base::Duration age;
    };

    LaneQueue(LanePolicy policy, std::int64_t ageCapacity) : policy_(policy), ages_(ageCapacity) {}

    const LanePolicy& policy() const { return policy_; }
    // Oldest first.
    const std::deque<Entry>& entries() const { return entries_; }
    const LatencyRecorder& ages() const { return ages_; }
    std::uint64_t droppedOverflow() const { return droppedOverflow_; }
    std::uint64_t droppedExpired() const { return droppedExpired_; }
    std::size_t count() const { return entries_.size(); }

    EnqueueResult enqueue(Element element, base::Instant at) {
        if (static_cast<std::int64_t>(entries_.size()) < policy_.maxQueued()) {
            entries_.push_back({std::move(element), at});
            return EnqueueResult::enqueued;
        }
        if (policy_.overflow() == OverflowPolicy::closeSession) {
            return EnqueueResult::refusedFull;
        }
        entries_.pop_front();
        ++droppedOverflow_;
        entries_.push_back({std::move(element), at});
        return EnqueueResult::enqueuedDroppingOldest;
    }

    std::optional<Dequeued> dequeue(base::Instant now) {
        while (!entries_.empty()) {
            Entry entry = std::move(entries_.front());
            entries_.pop_front();
            // A stamp from the future counts as no wait at all.
            const base::Duration age = now.since(entry.enqueuedAt);
            const auto limit = policy_.maxAge();
            if (!limit || age <= *limit) {
                ages_.record(age.count());
                return Dequeued{std::move(entry.element), age};
            }
            ++droppedExpired_;
        }
        return std::nullopt;
    }

private:
    LanePolicy policy_;
    std::deque<Entry> entries_;
    LatencyRecorder ages_;
    std::uint64_t droppedOverflow_ = 0;
    std::uint64_t droppedExpired_ = 0;
};

}  // namespace tablet_protocol
