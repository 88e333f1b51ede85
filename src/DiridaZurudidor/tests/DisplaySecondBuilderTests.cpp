/*
 * Checks how a builder turns one second of sender counters, plus an optional receiver report, into
 * the values of a recorded second. One builder serves the whole test because it remembers which
 * report it has already used. The test therefore depends on call order: first no report, then a
 * new one, then the same one again, and last the inputs that yield no second at all.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/DisplaySecondBuilder.h"

namespace dirida_zurudidor {
namespace {

using tablet_protocol::LatencySummary;

DisplaySecondBuilder::Input streaming() {
    DisplaySecondBuilder::Sender stats;
    stats.captured = 58;
    stats.captureRate = 60;
    stats.displayRate = 60;
    stats.bytesSent = 1'000'000;
    stats.bitRate = 12'345'678;
    // The nanosecond latencies come out as milliseconds to two decimals, so 1'234'567 is expected
    // as 1.23.
    stats.sendQueue = *LatencySummary::make(10, 1'234'567, 2'000'000, 3'000'000);
    return {.hasStreamer = true, .stats = stats, .report = std::nullopt, .reportAt = std::nullopt};
}

TEST(DisplaySecondBuilder, SenderCountersAndReportsOnce) {
    DisplaySecondBuilder builder;
    auto input = streaming();
    auto second = builder.second(input, 0);
    ASSERT_TRUE(second);
    // 1'000'000 bytes are 8'000'000 bits, hence 8000 kbit; the bit rate below drops its remainder,
    // 12'345'678 to 12345.
    EXPECT_EQ(second->sentKbps, 8000);
    EXPECT_EQ(second->bitrateKbps, 12345);
    EXPECT_EQ(second->sendQueue, (morvit_deep_recording::HopStats{1.23, 2, 3}));
    EXPECT_EQ(second->captureToEncoded, std::nullopt);
    EXPECT_EQ(second->presentFps, std::nullopt);
    EXPECT_EQ(second->ipadIncomplete, std::nullopt);

    display_core::ReceiverReport report;
    report.windowNanos = 2'000'000'000;
    report.framesPresented = 119;
    report.framesIncomplete = 3;
    report.stages.insert_or_assign(display_core::FrameStage::decode, *LatencySummary::make(5, 1000000, 2000000, 4000000));
    // A stage with an empty summary must read the same as transport, which is never inserted: no
    // value rather than zeros.
    report.stages.insert_or_assign(display_core::FrameStage::present, LatencySummary::empty);
    input.report = report;
    input.reportAt = 1'000'000'000;
    second = builder.second(input, 2'000'000'000);
    ASSERT_TRUE(second);
    // 119 frames over the report's own 2 s window, not over the time between calls.
    EXPECT_EQ(second->presentFps, 59.5);
    EXPECT_EQ(second->ipadIncomplete, 3);
    EXPECT_EQ(second->decode, (morvit_deep_recording::HopStats{1, 2, 4}));
    EXPECT_EQ(second->present, std::nullopt);
    EXPECT_EQ(second->transport, std::nullopt);

    // The same report again: the Mac's counters only.
    second = builder.second(input, 2'500'000'000);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->ipadIncomplete, std::nullopt);
    EXPECT_EQ(second->decode, std::nullopt);
    EXPECT_EQ(second->presentFps, 59.5);
    // Too old a report gives no presented rate.
    EXPECT_EQ(builder.second(input, 4'000'000'001)->presentFps, std::nullopt);

    // A rate that does not come out even is written to 0.1 (60 frames in 1.001 s).
    report.windowNanos = 1'001'000'000;
    report.framesPresented = 60;
    input.report = report;
    EXPECT_EQ(builder.second(input, 2'000'000'000)->presentFps, 59.9);

    // A capture rate of zero suppresses the whole second, even with a report present.
    input.stats->captureRate = 0;
    EXPECT_EQ(builder.second(input, 0), std::nullopt);
    input = streaming();
    input.hasStreamer = false;
    EXPECT_EQ(builder.second(input, 0), std::nullopt);
}

}  // namespace
}  // namespace dirida_zurudidor
