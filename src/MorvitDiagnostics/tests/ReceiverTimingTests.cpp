#include <gtest/gtest.h>

#include <cstdint>

#include "MorvitDiagnostics/ReceiverTiming.h"

namespace morvit_diagnostics {
namespace receiver_timing_tests {
namespace {

using base::Duration;
using base::Instant;

Instant at(std::uint64_t nanos) {
    return Instant::fromNanoseconds(nanos);
}

TEST(ReceiverTiming, ReceiveToPostNeverGoesNegative) {
    ReceiverTiming timing;
    timing.noteReceiveToPost(at(1'000), at(1'501'000));
    timing.noteReceiveToPost(at(5'000), at(4'000));
    EXPECT_EQ(timing.receiveToPost.total(), 2u);
    EXPECT_EQ(timing.receiveToPost.counts()[15], 1u);
    EXPECT_EQ(timing.receiveToPost.counts()[0], 1u);
    EXPECT_NE(timing, ReceiverTiming());
}

TEST(ReceiverTiming, LossAndReconnect) {
    ReceiverTiming timing;
    // A loss before the first controller is ignored.
    timing.noteLoss(at(10));
    EXPECT_EQ(timing.lostAt, std::nullopt);
    // The first controller is no reconnect.
    timing.noteSample(at(20));
    EXPECT_EQ(timing.reconnects, 0);
    EXPECT_TRUE(timing.hadController);

    timing.noteLoss(at(1'000'000'000));
    timing.noteLoss(at(2'000'000'000));  // a second loss keeps the first time
    EXPECT_EQ(timing.lostAt, at(1'000'000'000));
    timing.noteSample(at(1'250'999'999));
    EXPECT_EQ(timing.reconnects, 1);
    EXPECT_EQ(timing.reconnectMillis, std::vector<std::uint32_t>{250});
    EXPECT_EQ(timing.lostAt, std::nullopt);

    // A sample before the loss time closes the loss without a reconnect.
    timing.noteLoss(at(5'000'000'000));
    timing.noteSample(at(4'000'000'000));
    EXPECT_EQ(timing.reconnects, 1);
    EXPECT_EQ(timing.lostAt, std::nullopt);

    // clearLoss forgets a pending loss but not that a controller was seen.
    timing.noteLoss(at(6'000'000'000));
    timing.clearLoss();
    EXPECT_EQ(timing.lostAt, std::nullopt);
    EXPECT_TRUE(timing.hadController);

    // 5,000,000 s saturates the 32-bit milliseconds.
    timing.noteLoss(at(7'000'000'000));
    timing.noteSample(at(7'000'000'000 + 5'000'000ULL * 1'000'000'000ULL));
    EXPECT_EQ(timing.reconnectMillis.back(), 4'294'967'295u);
}

TEST(ReceiverTiming, KeepsTheLast256Reconnects) {
    ReceiverTiming timing;
    timing.noteSample(at(0));
    std::uint64_t now = 0;
    for (std::uint32_t i = 1; i <= 300; ++i) {
        timing.noteLoss(at(now));
        now += std::uint64_t{i} * 1'000'000;
        timing.noteSample(at(now));
    }
    EXPECT_EQ(timing.reconnects, 300);
    ASSERT_EQ(timing.reconnectMillis.size(), 256u);
    EXPECT_EQ(timing.reconnectMillis.front(), 45u);
    EXPECT_EQ(timing.reconnectMillis.back(), 300u);
}

}  // namespace
}  // namespace receiver_timing_tests
}  // namespace morvit_diagnostics
