#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/Video/RateBucket.h"

namespace platform::video {
namespace {

constexpr std::int64_t second = 1'000'000'000;

TEST(RateBucket, StartsFullAndRefillsAtItsRateUpToItsCapacity) {
    RateBucket bucket(500'000, 2'000'000);
    EXPECT_EQ(bucket.levelAt(0), 500'000);
    EXPECT_DOUBLE_EQ(bucket.fillAt(7 * second), 1.0);
    bucket.spend(400'000, 10 * second);
    EXPECT_EQ(bucket.levelAt(10 * second), 100'000);
    // 2 Mbit a second: 100 ms brings 200 kbit.
    EXPECT_EQ(bucket.levelAt(10 * second + second / 10), 300'000);
    EXPECT_DOUBLE_EQ(bucket.fillAt(10 * second + second / 10), 0.6);
    // Never above the capacity, however long it waits.
    EXPECT_EQ(bucket.levelAt(10 * second + second / 5), 500'000);
    EXPECT_EQ(bucket.levelAt(1000 * second), 500'000);
    // What came in counts from the last packet on.
    bucket.spend(100'000, 10 * second + second / 20);
    EXPECT_EQ(bucket.levelAt(10 * second + second / 20), 100'000);
}

TEST(RateBucket, OverspendingRunsIntoDebtThatFillShowsAsEmpty) {
    RateBucket bucket(500'000, 1'000'000);
    bucket.spend(800'000, second);
    EXPECT_EQ(bucket.levelAt(second), -300'000);
    EXPECT_DOUBLE_EQ(bucket.fillAt(second), 0.0);
    // The debt is paid back first: 0.3 s to reach zero, 0.5 s more to be full.
    EXPECT_EQ(bucket.levelAt(second + 3 * second / 10), 0);
    EXPECT_EQ(bucket.levelAt(second + 4 * second / 10), 100'000);
    EXPECT_EQ(bucket.levelAt(second + 8 * second / 10), 500'000);
}

TEST(RateBucket, ATimeBeforeTheLastCountsAsTheLast) {
    RateBucket bucket(500'000, 1'000'000);
    bucket.spend(300'000, 2 * second);
    EXPECT_EQ(bucket.levelAt(second), 200'000);
    // A packet stamped earlier gains nothing and does not move the clock back.
    bucket.spend(100'000, second);
    EXPECT_EQ(bucket.levelAt(2 * second), 100'000);
    EXPECT_EQ(bucket.levelAt(2 * second + second / 10), 200'000);
}

TEST(RateBucket, ANewCapacityKeepsWhatWasSpent) {
    RateBucket bucket(500'000, 1'000'000);
    bucket.spend(200'000, second);
    bucket.reset(1'000'000, 4'000'000);
    EXPECT_EQ(bucket.capacity(), 1'000'000);
    EXPECT_EQ(bucket.rate(), 4'000'000);
    EXPECT_EQ(bucket.levelAt(second), 800'000);
    EXPECT_EQ(bucket.levelAt(second + second / 20), 1'000'000);
    // A smaller one keeps the debt but not more than it holds.
    bucket.spend(900'000, 2 * second);
    bucket.reset(300'000, 1'000'000);
    EXPECT_EQ(bucket.levelAt(2 * second), -600'000);
    RateBucket full(500'000, 1'000'000);
    full.reset(200'000, 1'000'000);
    EXPECT_EQ(full.levelAt(0), 200'000);
}

TEST(RateBucket, NoCapacityOrRateIsNoRoomAndLargeRatesDoNotOverflow) {
    RateBucket none;
    EXPECT_DOUBLE_EQ(none.fillAt(second), 1.0);
    RateBucket negative(-5, -7);
    EXPECT_EQ(negative.capacity(), 0);
    EXPECT_EQ(negative.rate(), 0);
    // Without a rate nothing comes back.
    RateBucket still(1'000, 0);
    still.spend(600, second);
    EXPECT_EQ(still.levelAt(100 * second), 400);
    // A terabit a second for an hour: the level stops at the capacity.
    RateBucket large(4'000'000'000'000, 1'000'000'000'000);
    large.spend(4'000'000'000'000, 0);
    EXPECT_EQ(large.levelAt(3600 * second), 4'000'000'000'000);
    EXPECT_EQ(large.levelAt(second), 1'000'000'000'000);
}

}  // namespace
}  // namespace platform::video
