/*
 * Checks the order in which waiting messages are handed out and when they are held back. A caller
 * queues pens, transitions, control messages and bulk, asks next for one item at a time, and
 * reports completions to free places. The pen goes first and has its own in-flight limit;
 * transitions, control and bulk follow in that order and share another. Time enters only through
 * the instant given to next, so the tests decide exactly when a pen in flight stops counting.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "MorvitLink/LaneScheduler.h"

namespace morvit_link {
namespace lane_scheduler_tests {
namespace {

using namespace base::literals;
using Item = LaneScheduler::Item;
using Bytes = LaneScheduler::Bytes;

const base::Instant t0 = base::Instant::fromNanoseconds(10'000'000'000);

Bytes tagged(std::uint8_t tag, std::size_t size = 1) {
    return Bytes(size, tag);
}

// Takes items until next has none to give. It reports no completion, so each item stays in flight
// and the limits can end the drain before the queues are empty.
std::vector<Item> drain(LaneScheduler& lanes, base::Instant now) {
    std::vector<Item> items;
    while (auto item = lanes.next(now)) {
        items.push_back(*item);
    }
    return items;
}

TEST(LaneScheduler, ClampsItsLimits) {
    struct Case {
        int control, inFlight, bulk, pen;
        int expectedControl, expectedInFlight, expectedBulk, expectedPen;
    };
    // Each row gives the four inputs and then the four results. Bulk may go down to 0, which
    // switches it off, while the other limits stay at 1 or more so that their lanes can move.
    const Case cases[] = {
        {0, 0, -1, 0, 1, 1, 0, 1},
        {-5, 100, 2 * 1'048'576, 100, 1, 64, 1'048'576, 64},
        {5000, 4, 262'144, 64, 1024, 4, 262'144, 64},
    };
    for (const Case& c : cases) {
        const LaneScheduler lanes(c.control, c.inFlight, c.bulk, c.pen);
        EXPECT_EQ(lanes.controlCapacity(), c.expectedControl);
        EXPECT_EQ(lanes.controlInFlightLimit(), c.expectedInFlight);
        EXPECT_EQ(lanes.bulkByteCapacity(), c.expectedBulk);
        EXPECT_EQ(lanes.penInFlightLimit(), c.expectedPen);
    }
    const LaneScheduler defaults;
    EXPECT_EQ(defaults.controlCapacity(), 32);
    EXPECT_EQ(defaults.controlInFlightLimit(), 4);
    EXPECT_EQ(defaults.bulkByteCapacity(), 262'144);
    EXPECT_EQ(defaults.penInFlightLimit(), 64);
}

TEST(LaneScheduler, PriorityAndOrder) {
    // The in-flight limit of 64 is wide enough not to interfere. The lanes are filled in reverse
    // order of priority, so the order of arrival cannot explain the result.
    LaneScheduler lanes(32, 64, 1000, 64);
    ASSERT_TRUE(lanes.enqueueBulk({tagged(30), tagged(31)}));
    ASSERT_TRUE(lanes.enqueueControl(tagged(20)));
    ASSERT_TRUE(lanes.enqueueControl(tagged(21)));
    lanes.enqueueTransition(tagged(10));
    lanes.offerPen(tagged(1));
    lanes.offerPen(tagged(2));
    // Only the newest pen waits: the second offer replaced the first before it was taken.
    EXPECT_EQ(lanes.penSuperseded(), 1u);
    const std::vector<Item> expected = {
        Item::pen(tagged(2)),      Item::control(tagged(10)), Item::control(tagged(20)),
        Item::control(tagged(21)), Item::control(tagged(30)), Item::control(tagged(31)),
    };
    EXPECT_EQ(drain(lanes, t0), expected);
    EXPECT_EQ(lanes.queuedBulkBytes(), 0);
}

TEST(LaneScheduler, ControlGateStopsTheStreamButNotThePen) {
    LaneScheduler lanes(32, 2, 1000, 64);
    for (std::uint8_t tag = 0; tag < 3; ++tag) {
        lanes.enqueueControl(tagged(tag));
    }
    lanes.enqueueTransition(tagged(9));
    lanes.enqueueBulk({tagged(8)});
    // Two places are shared by the whole stream. The transition takes one and the oldest control
    // message the other; the rest waits.
    EXPECT_EQ(drain(lanes, t0), (std::vector<Item>{Item::control(tagged(9)), Item::control(tagged(0))}));
    lanes.offerPen(tagged(1));
    EXPECT_EQ(drain(lanes, t0), (std::vector<Item>{Item::pen(tagged(1))}));
    // One completion frees exactly one place, and the next control message takes it ahead of the
    // waiting bulk.
    lanes.controlCompleted();
    EXPECT_EQ(drain(lanes, t0), (std::vector<Item>{Item::control(tagged(1))}));

    LaneScheduler idle;
    // A completion with nothing in flight must leave the count at 0; below zero it would let more
    // through than the limit allows.
    idle.controlCompleted();
    EXPECT_EQ(idle.controlInFlight(), 0);
    idle.penCompleted();
    EXPECT_EQ(idle.penInFlightCount(), 0u);
}

TEST(LaneScheduler, PenInFlightLimitAndLifetime) {
    LaneScheduler lanes;
    // Fills all 64 places with pens handed out 1 µs apart and never completed, so each one expires
    // at its own instant.
    for (int i = 0; i < 64; ++i) {
        lanes.offerPen(tagged(1));
        ASSERT_TRUE(lanes.next(t0 + base::Duration::microseconds(static_cast<std::uint64_t>(i))));
    }
    const base::Instant last = t0 + 63_us;
    lanes.offerPen(tagged(2));
    lanes.enqueueControl(tagged(5));
    // Held once, however often asked; control still flows.
    EXPECT_EQ(drain(lanes, last), (std::vector<Item>{Item::control(tagged(5))}));
    EXPECT_EQ(lanes.next(last), std::nullopt);
    EXPECT_EQ(lanes.penHeld(), 1u);
    EXPECT_TRUE(lanes.hasPendingPen());
    // 49,999,999 ns after the first hand-out it still counts.
    EXPECT_EQ(lanes.next(t0 + 49'999'999_ns), std::nullopt);
    // Exactly 50 ms after it, it no longer does.
    EXPECT_EQ(lanes.next(t0 + 50_ms), Item::pen(tagged(2)));
    EXPECT_EQ(lanes.penHeld(), 1u);

    // A newer pen clears the held mark, so it can be counted again.
    lanes.offerPen(tagged(3));
    // The pen just handed out took the place that had expired. The next one to expire left at 1
    // µs, so at 50 ms it is still 1 µs short and the lane is full again.
    EXPECT_EQ(lanes.next(t0 + 50_ms), std::nullopt);
    lanes.offerPen(tagged(4));
    EXPECT_EQ(lanes.next(t0 + 50_ms), std::nullopt);
    EXPECT_EQ(lanes.penHeld(), 3u);
    EXPECT_EQ(lanes.penSuperseded(), 1u);
    // A completion frees a place at once, without waiting for an expiry.
    lanes.penCompleted();
    EXPECT_EQ(lanes.next(t0 + 50_ms), Item::pen(tagged(4)));
}

TEST(LaneScheduler, TransitionsKeepTheNewestEight) {
    LaneScheduler lanes(32, 64, 0, 64);
    for (std::uint8_t tag = 0; tag < 9; ++tag) {
        lanes.enqueueTransition(tagged(tag));
    }
    // Unlike control messages, a ninth transition is not refused: the oldest one waiting, tag 0,
    // makes way for it.
    EXPECT_EQ(lanes.transitionsDropped(), 1u);
    std::vector<Item> expected;
    for (std::uint8_t tag = 1; tag < 9; ++tag) {
        expected.push_back(Item::control(tagged(tag)));
    }
    EXPECT_EQ(drain(lanes, t0), expected);
}

TEST(LaneScheduler, ControlCapacity) {
    LaneScheduler lanes(2, 64, 0, 64);
    EXPECT_TRUE(lanes.enqueueControl(tagged(1)));
    EXPECT_TRUE(lanes.enqueueControl(tagged(2)));
    EXPECT_FALSE(lanes.enqueueControl(tagged(3)));
    EXPECT_EQ(lanes.queuedControlCount(), 2u);
    // Taking an item frees its place in the queue at once, even though it is still in flight.
    lanes.next(t0);
    EXPECT_TRUE(lanes.enqueueControl(tagged(3)));
}

TEST(LaneScheduler, BulkIsAllOrNothing) {
    LaneScheduler lanes(32, 64, 10, 64);
    EXPECT_TRUE(lanes.enqueueBulk({tagged(1, 4)}));
    // The pieces add up to 7 bytes, and with the 4 queued that is 11 of 10. The first piece alone
    // would fit, but a partly queued message must not remain, so the count stays at 1.
    EXPECT_FALSE(lanes.enqueueBulk({tagged(2, 3), tagged(3, 4)}));
    EXPECT_EQ(lanes.queuedBulkCount(), 1u);
    // Now 4 + 3 + 3 fills the 10 bytes exactly. The empty piece is skipped, so the count rises by
    // two.
    EXPECT_TRUE(lanes.enqueueBulk({tagged(2, 3), Bytes{}, tagged(3, 3)}));
    EXPECT_EQ(lanes.queuedBulkCount(), 3u);
    EXPECT_EQ(lanes.queuedBulkBytes(), 10);
    EXPECT_TRUE(lanes.enqueueBulk({}));
    lanes.clearBulk();
    EXPECT_EQ(lanes.queuedBulkCount(), 0u);
    EXPECT_EQ(lanes.queuedBulkBytes(), 0);

    LaneScheduler none(32, 64, 0, 64);
    // Empty pieces need no room, so the call succeeds even with a capacity of 0, and nothing is
    // queued.
    EXPECT_TRUE(none.enqueueBulk({Bytes{}, Bytes{}}));
    EXPECT_EQ(none.queuedBulkCount(), 0u);
    EXPECT_FALSE(none.enqueueBulk({tagged(1)}));
}

TEST(LaneScheduler, ControlStorageCompactsAfterManyTakes) {
    // After 65 takes, 35 of 100 entries are left but 135 of 200. The taken entries are removed
    // from storage in the first case and stay in front of the head in the second.
    for (const std::size_t count : {std::size_t{100}, std::size_t{200}}) {
        LaneScheduler lanes(1024, 64, 0, 64);
        for (std::size_t i = 0; i < count; ++i) {
            ASSERT_TRUE(lanes.enqueueControl(tagged(static_cast<std::uint8_t>(i))));
        }
        for (int i = 0; i < 64; ++i) {
            lanes.next(t0);
            // Completing each item keeps the in-flight count below its limit of 64; otherwise the
            // takes after this loop would return nothing.
            lanes.controlCompleted();
        }
        EXPECT_EQ(lanes.controlHead(), 64u);
        EXPECT_EQ(lanes.next(t0), Item::control(tagged(64)));
        if (count == 100) {
            EXPECT_EQ(lanes.controlStorageCount(), 35u);
            EXPECT_EQ(lanes.controlHead(), 0u);
        } else {
            EXPECT_EQ(lanes.controlStorageCount(), 200u);
            EXPECT_EQ(lanes.controlHead(), 65u);
        }
        // The next item must be the same whether or not the storage was compacted, so the head has
        // to move together with the entries.
        EXPECT_EQ(lanes.next(t0), Item::control(tagged(65)));
    }
    // Once everything was taken, the next append starts from an empty array.
    LaneScheduler lanes;
    lanes.enqueueControl(tagged(1));
    lanes.next(t0);
    lanes.enqueueControl(tagged(2));
    EXPECT_EQ(lanes.controlStorageCount(), 1u);
    EXPECT_EQ(lanes.controlHead(), 0u);
}

}  // namespace
}  // namespace lane_scheduler_tests
}  // namespace morvit_link
