/*
 * Checks latency statistics and the bounded queues that feed them. A recorder keeps the latest
 * samples in a ring and derives a summary of percentiles from them, while a lane's policy sets how
 * many elements a queue holds, what happens when it is full and how old an element may get. The
 * queue tests pass the time in explicitly on both enqueue and dequeue, so ages are exact and no
 * test has to wait.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TabletProtocol/QueueMetrics.h"

namespace tablet_protocol {
namespace {

using base::Duration;
using Samples = std::vector<std::uint64_t>;

// Records the samples in the given order, which decides the slot each one lands in. The capacity
// goes in unclamped so that tests can pass out-of-range values.
LatencyRecorder recorded(std::int64_t capacity, const Samples& samples) {
    LatencyRecorder recorder(capacity);
    for (const std::uint64_t sample : samples) {
        recorder.record(sample);
    }
    return recorder;
}

TEST(LatencyRecorderTest, RingOverwritesOldestSlotOnceFull) {
    const LatencyRecorder recorder = recorded(4, {10, 20, 30, 40, 50});
    // The fifth sample wraps round to slot 0 and replaces 10, leaving slot 1 as the next to be
    // written. The ring is therefore not in order of arrival, and the total still counts the lost
    // sample.
    EXPECT_EQ(recorder.ring(), (Samples{50, 20, 30, 40}));
    EXPECT_EQ(recorder.nextIndex(), 1);
    EXPECT_EQ(recorder.totalRecorded(), 5u);
    // The summary covers the four samples still held. Sorted they are 20, 30, 40, 50, so p50 takes
    // rank 2, which is 30, and p95 takes rank 3.8 rounded up to 4, which is 50.
    EXPECT_EQ(recorder.summary(), LatencySummary::make(4, 30, 50, 50).value());
}

TEST(LatencyRecorderTest, CapacityIsClamped) {
    struct Case {
        std::int64_t requested;
        std::int64_t expected;
    };
    // Requests are forced into 1 to 65536, with values on and just past both limits.
    for (const Case c : {Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{65536, 65536}, Case{65537, 65536}}) {
        SCOPED_TRACE(c.requested);
        EXPECT_EQ(LatencyRecorder(c.requested).capacity(), c.expected);
    }
    // Capacity 1 keeps only the latest sample.
    const LatencyRecorder single = recorded(0, {7, 8, 9});
    EXPECT_EQ(single.ring(), Samples{9});
    // With one slot the index wraps back to 0 after each write.
    EXPECT_EQ(single.nextIndex(), 0);
}

TEST(LatencyRecorderTest, SummaryUsesNearestRank) {
    struct Case {
        const char* name;
        Samples samples;
        std::uint32_t count;
        std::uint64_t p50, p95, max;
    };
    Samples oneToTwenty;
    // The counter is unsigned, so the loop must stop when it reaches 0; testing for >= 0 would
    // never end.
    for (std::uint64_t value = 20; value >= 1; --value) {
        oneToTwenty.push_back(value);  // unsorted on purpose
    }
    // Nearest rank returns a recorded sample and does not interpolate. For 9 and 5, p50 is rank 1,
    // which is 5 and not 7. For 1 to 20, p95 is rank 0.95 * 20 = 19.
    const std::vector<Case> cases = {
        {"empty", {}, 0, 0, 0, 0},
        {"one", {7}, 1, 7, 7, 7},
        {"two", {9, 5}, 2, 5, 9, 9},
        {"twenty", oneToTwenty, 20, 10, 19, 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recorded(64, c.samples).summary(),
                  LatencySummary::make(c.count, c.p50, c.p95, c.max).value());
    }
}

TEST(LatencyRecorderTest, PercentileOutsideOneToHundredOrEmptyGivesNone) {
    const LatencyRecorder recorder = recorded(8, {4, 1, 3, 2});
    EXPECT_EQ(recorder.percentile(1), 1u);
    // 26 percent of four samples is 1.04, which rounds up to rank 2; 25 percent would still be
    // rank 1.
    EXPECT_EQ(recorder.percentile(26), 2u);
    EXPECT_EQ(recorder.percentile(100), 4u);
    EXPECT_EQ(recorder.percentile(0), std::nullopt);
    EXPECT_EQ(recorder.percentile(101), std::nullopt);
    // An empty recorder has no percentile to give, although its summary reports zeros.
    EXPECT_EQ(LatencyRecorder(8).percentile(50), std::nullopt);
}

TEST(LatencySummaryTest, ValidatesOrderingBeforeEmptiness) {
    const std::string ordering = "percentiles must satisfy p50 <= p95 <= max";
    const std::string emptyText = "an empty summary has zero percentiles";
    struct Case {
        std::uint32_t count;
        std::uint64_t p50, p95, max;
        const std::string* message;  // null: accepted
    };
    // The last row breaks both rules, since 2 > 1 and the count is 0, and the ordering message
    // wins. Equal percentiles are in order, and with a count of 0 even a lone non-zero max is
    // refused.
    const std::vector<Case> cases = {
        {0, 0, 0, 0, nullptr},   {1, 5, 5, 5, nullptr},   {0, 1, 1, 1, &emptyText}, {0, 0, 0, 1, &emptyText},
        {3, 5, 4, 9, &ordering}, {3, 1, 2, 1, &ordering}, {0, 2, 1, 3, &ordering},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " " << c.p50 << " " << c.p95 << " " << c.max);
        const auto summary = LatencySummary::make(c.count, c.p50, c.p95, c.max);
        if (c.message == nullptr) {
            ASSERT_TRUE(summary);
            EXPECT_EQ(summary->p95(), c.p95);
        } else {
            EXPECT_EQ(summary, std::unexpected(WireError::inconsistent(*c.message)));
        }
    }
    EXPECT_EQ(LatencySummary::empty, LatencySummary::make(0, 0, 0, 0).value());
}

TEST(LanePolicyTest, FixedPoliciesAndClamp) {
    struct Row {
        Lane lane;
        std::int64_t maxQueued;
        OverflowPolicy overflow;
        std::optional<Duration> maxAge;
    };
    const std::vector<Row> rows = {
        {Lane::control, 64, OverflowPolicy::closeSession, std::nullopt},
        {Lane::inputTransition, 256, OverflowPolicy::closeSession, std::nullopt},
        {Lane::inputStream, 8, OverflowPolicy::dropOldest, Duration::nanoseconds(32'000'000)},
        {Lane::video, 1024, OverflowPolicy::dropOldest, Duration::nanoseconds(16'666'667)},
        {Lane::diagnostics, 64, OverflowPolicy::dropOldest, std::nullopt},
    };
    // A lane added without a row here fails at once instead of going untested.
    ASSERT_EQ(rows.size(), allCases<Lane>.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.lane));
        EXPECT_EQ(LanePolicy::policy(row.lane), LanePolicy(row.maxQueued, row.overflow, row.maxAge));
        // The expected policy above passes through the same constructor, so a limit imposed there
        // would change both sides alike. Comparing with the plain number exposes it.
        EXPECT_EQ(LanePolicy::policy(row.lane).maxQueued(), row.maxQueued);
    }
    // A lane holds at least one element, whatever is asked for.
    EXPECT_EQ(LanePolicy(0, OverflowPolicy::dropOldest, std::nullopt).maxQueued(), 1);
    EXPECT_EQ(LanePolicy(-3, OverflowPolicy::dropOldest, std::nullopt).maxQueued(), 1);
}

base::Instant at(std::uint64_t nanoseconds) {
    return base::Instant::fromNanoseconds(nanoseconds);
}

TEST(LaneQueueTest, VideoLaneDiscardsExpiredAndKeepsTheExactLimit) {
    LaneQueue<int> queue(LanePolicy::policy(Lane::video), 16);
    queue.enqueue(1, at(0));
    queue.enqueue(2, at(10'000'000));
    // At 20 ms element 1 is 20 ms old, past the limit of 16,666,667 ns, so the same call discards
    // it and goes on to element 2, which is 10 ms old.
    const auto delivered = queue.dequeue(at(20'000'000));
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->element, 2);
    EXPECT_EQ(delivered->age, Duration::nanoseconds(10'000'000));
    EXPECT_EQ(queue.droppedExpired(), 1u);
    // The recorded ages cover delivered elements; the discarded element's 20 ms is not among them.
    EXPECT_EQ(queue.ages().ring(), Samples{10'000'000});

    queue.enqueue(3, at(100));
    // An age equal to the limit is still delivered, and one nanosecond more is expired.
    const auto exact = queue.dequeue(at(100 + 16'666'667));
    ASSERT_TRUE(exact);
    EXPECT_EQ(exact->element, 3);
    queue.enqueue(4, at(100));
    EXPECT_EQ(queue.dequeue(at(100 + 16'666'668)), std::nullopt);
    EXPECT_EQ(queue.droppedExpired(), 2u);
    EXPECT_EQ(queue.count(), 0u);
}

// Unsigned 100 - 500 would wrap to a huge age and expire the element, so a stamp later than now
// must count as age zero.
TEST(LaneQueueTest, StampFromTheFutureHasAgeZero) {
    LaneQueue<int> queue(LanePolicy::policy(Lane::inputStream), 4);
    queue.enqueue(9, at(500));
    const auto delivered = queue.dequeue(at(100));
    ASSERT_TRUE(delivered);
    EXPECT_EQ(delivered->age, Duration::nanoseconds(0));
}

TEST(LaneQueueTest, FullLaneDropsOldestOrRefuses) {
    using Result = LaneQueue<int>::EnqueueResult;
    struct Case {
        Lane lane;
        Result overflowResult;
        int expectedFront;
        std::uint64_t droppedOverflow;
    };
    // The stream lane holds 0 to 7, so adding 8 pushes out 0 and leaves 1 in front. The control
    // lane keeps 0 to 63 and turns 64 away, which is not counted as a drop.
    for (const Case c : {Case{Lane::inputStream, Result::enqueuedDroppingOldest, 1, 1},
                         Case{Lane::control, Result::refusedFull, 0, 0}}) {
        SCOPED_TRACE(static_cast<int>(c.lane));
        LaneQueue<int> queue(LanePolicy::policy(c.lane), 4);
        const auto capacity = static_cast<int>(LanePolicy::policy(c.lane).maxQueued());
        for (int element = 0; element < capacity; ++element) {
            ASSERT_EQ(queue.enqueue(element, at(0)), Result::enqueued);
        }
        EXPECT_EQ(queue.enqueue(capacity, at(0)), c.overflowResult);
        // Both outcomes leave the queue exactly full.
        EXPECT_EQ(queue.count(), static_cast<std::size_t>(capacity));
        EXPECT_EQ(queue.entries().front().element, c.expectedFront);
        EXPECT_EQ(queue.droppedOverflow(), c.droppedOverflow);
    }
}

TEST(LaneQueueTest, EmptyQueueGivesNoneAndMovesOnlyElements) {
    // unique_ptr cannot be copied, so this test compiles only if elements are moved through the
    // queue. The lane has no age limit.
    LaneQueue<std::unique_ptr<int>> queue(LanePolicy::policy(Lane::diagnostics), 4);
    EXPECT_EQ(queue.dequeue(at(0)), std::nullopt);
    queue.enqueue(std::make_unique<int>(5), at(1));
    auto delivered = queue.dequeue(at(3));
    ASSERT_TRUE(delivered);
    EXPECT_EQ(*delivered->element, 5);
    EXPECT_EQ(delivered->age, Duration::nanoseconds(2));
}

}  // namespace
}  // namespace tablet_protocol
