#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "MorvitDiagnostics/ArrivalLateness.h"
#include "MorvitDiagnostics/DiagVocabulary.h"

namespace morvit_diagnostics {
namespace {

using namespace base::literals;

TEST(DiagVocabulary, ClassifiesReceiverErrorTextsByPrefixAndSuffix) {
    const struct {
        std::optional<std::string_view> text;
        std::optional<DiagErrorCode> code;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {"Posting keyDown failed", DiagErrorCode::postFailed},
        {"Posting failed", DiagErrorCode::postFailed},
        {"Release failed: keyUp", DiagErrorCode::releaseFailed},
        {"Release failed", DiagErrorCode::releaseFailed},
        {"Posting keyDown failed.", DiagErrorCode::other},
        {"posting keyDown failed", DiagErrorCode::other},
        {"", DiagErrorCode::other},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify(c.text), c.code) << c.text.value_or("(none)");
    }
}

TEST(DiagVocabulary, RawValuesAndTitles) {
    EXPECT_EQ(base::fromRaw<DiagRoute>("usb"), DiagRoute::usb);
    EXPECT_EQ(base::fromRaw<DiagRoute>("direct"), DiagRoute::direct);
    // The raw values are lower case.
    EXPECT_EQ(base::fromRaw<DiagRoute>("USB"), std::nullopt);
    EXPECT_EQ(title(DiagRoute::wifi), "Wi-Fi");
    EXPECT_EQ(title(DiagRoute::direct), "Direct");
    EXPECT_EQ(rawValue(DiagErrorCode::appMissing), "app_key.app_missing");
    EXPECT_EQ(rawValue(DiagErrorCode::loginItemFailed), "login_item.failed");
    EXPECT_EQ(base::fromRaw<DiagErrorCode>("receiver.start_failed"), DiagErrorCode::receiverStartFailed);
    EXPECT_EQ(base::fromRaw<ThermalLevel>("Fair"), std::nullopt);
    EXPECT_LT(ThermalLevel::fair, ThermalLevel::serious);
    EXPECT_EQ(higher(ThermalLevel::critical, ThermalLevel::fair), ThermalLevel::critical);
    EXPECT_EQ(higher(std::nullopt, ThermalLevel::fair), ThermalLevel::fair);
}

TEST(DiagVocabulary, DelaySummaryKeepsItsInvariants) {
    const DelaySummary summary(5_ms, 3_ms, -2);
    EXPECT_EQ(summary.medianNanos(), 5_ms);
    EXPECT_EQ(summary.worstNanos(), 5_ms);
    EXPECT_EQ(summary.samples(), 0);
    EXPECT_EQ(DelaySummary(1_ms, 7_ms, 3).worstNanos(), 7_ms);
}

TEST(DiagVocabulary, CountersSinceAnEarlierReadingAndTheirSum) {
    const OutputCounters now{10, 5, 2, 9};
    const OutputCounters earlier{25, 1, 2, 4};
    // A count that went back is taken whole, not as a wrapped difference.
    EXPECT_EQ(now.since(earlier), (OutputCounters{10, 4, 0, 5}));
    const OutputCounters big{std::numeric_limits<std::uint64_t>::max(), 1, 2, 3};
    EXPECT_EQ((big + OutputCounters{2, 1, 1, 1}), (OutputCounters{1, 2, 3, 4}));
}

TEST(DiagVocabulary, FrameRateReadingIsCleaned) {
    const auto reading = FrameRateReading::cleaned(59.94, 0, 1001, std::numeric_limits<double>::infinity());
    EXPECT_EQ(reading, (FrameRateReading{59.9, std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_FALSE(reading.isEmpty());
    EXPECT_TRUE(FrameRateReading::cleaned(-1.0, std::nullopt, -5, std::nan("")).isEmpty());
    EXPECT_EQ(FrameRateReading::cleaned(std::nullopt, 1, 1000, 0.0), (FrameRateReading{std::nullopt, 1, 1000, 0.0}));
}

TEST(DiagVocabulary, NumericRules) {
    EXPECT_EQ(roundTenth(0.25), 0.3);
    EXPECT_EQ(roundTenth(-0.25), -0.3);
    EXPECT_EQ(roundTenth(2'000'000), 1'000'000);
    EXPECT_EQ(roundTenth(1'000'000.04), 1'000'000);
    EXPECT_EQ(millisecondsFromNanos(149'999_ns), 0.1);
    EXPECT_EQ(millisecondsFromNanos(150'000_ns), 0.2);
    EXPECT_EQ(millisecondsFromNanos(0_ns), 0);
    EXPECT_EQ(cleanMeasurement(std::nullopt), std::nullopt);
    EXPECT_EQ(cleanMeasurement(-0.01), std::nullopt);
    EXPECT_EQ(cleanMeasurement(0.0), 0.0);
    EXPECT_EQ(cleanMeasurement(3.14159), 3.1);

    const std::vector<int> four{1, 2, 3, 4};
    EXPECT_EQ(nearestRankPercentile<int>(four, 0.5), 2);
    EXPECT_EQ(nearestRankPercentile<int>(four, 0.51), 3);
    EXPECT_EQ(nearestRankPercentile<int>(four, 0.0), 1);
    EXPECT_EQ(nearestRankPercentile<int>(four, 1.5), 4);
    EXPECT_EQ(nearestRankPercentile<int>(std::vector<int>{7}, 0.5), 7);
    EXPECT_EQ(nearestRankPercentile<int>(std::vector<int>{}, 0.5), std::nullopt);
    EXPECT_EQ(nearestRankPercentile<double>(std::vector<double>{1.5, 2.5, 3.5}, 0.5), 2.5);
}

std::vector<base::Instant> evenly(std::size_t count, base::Duration gap, base::Instant from = base::Instant()) {
    std::vector<base::Instant> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(from + gap * i);
    }
    return out;
}

TEST(ArrivalLateness, NeedsEightUsableGaps) {
    EXPECT_EQ(ArrivalLateness::summary({}), std::nullopt);
    EXPECT_EQ(ArrivalLateness::summary(evenly(1, 4_ms)), std::nullopt);
    EXPECT_EQ(ArrivalLateness::summary(evenly(8, 4_ms)), std::nullopt);
    EXPECT_EQ(ArrivalLateness::summary(evenly(9, 4_ms)), DelaySummary(0_ns, 0_ns, 8));
}

TEST(ArrivalLateness, OneLateArrivalAgainstTheMeanRhythm) {
    auto arrivals = evenly(20, 4_ms);
    arrivals[10] = arrivals[10] + 3_ms;
    // 17 gaps of 4 ms, one of 7 ms, one of 1 ms: mean 4 ms, one lateness of 3 ms.
    EXPECT_EQ(ArrivalLateness::summary(arrivals), DelaySummary(0_ns, 3_ms, 19));
}

TEST(ArrivalLateness, PausesAndClockStepsAreSkipped) {
    // Eight gaps of 4 ms around one of exactly 50 ms (kept) and one of 50 ms + 1 ns (skipped).
    std::vector<base::Instant> arrivals = evenly(5, 4_ms);
    arrivals.push_back(arrivals.back() + 50_ms);
    arrivals.push_back(arrivals.back() + 50_ms + 1_ns);
    for (int i = 0; i < 4; ++i) {
        arrivals.push_back(arrivals.back() + 4_ms);
    }
    // Gaps: 4 x 4 ms, 50 ms, 4 x 4 ms = 9; the mean (9,111,111 ns) sits above every 4 ms gap.
    const auto summary = ArrivalLateness::summary(arrivals);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->samples(), 9);
    EXPECT_EQ(summary->medianNanos(), 0_ns);
    EXPECT_EQ(summary->worstNanos(), 50_ms - 82'000'000_ns / 9);

    // A step back gives no gap and the next gap is measured from the earlier instant.
    std::vector<base::Instant> stepped = evenly(9, 4_ms, base::Instant() + 1_s);
    stepped.insert(stepped.begin() + 5, base::Instant() + 500_ms);
    stepped.insert(stepped.begin() + 6, base::Instant() + 504_ms);
    // The step back to 500 ms gives no gap, 500 to 504 ms is one, and 504 ms back up to
    // 1,020 ms is a pause: 4 + 1 + 3 gaps.
    const auto after = ArrivalLateness::summary(stepped);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->samples(), 8);
}

TEST(ArrivalLateness, OnlyTheNewestArrivalsCountAndAnEvenCountTakesTheLowerMiddle) {
    std::vector<base::Instant> arrivals = evenly(5000, 4_ms);
    // Make a late gap among the oldest 904 instants: it must not count.
    for (std::size_t i = 100; i < arrivals.size(); ++i) {
        arrivals[i] = arrivals[i] + 10_ms;
    }
    const auto summary = ArrivalLateness::summary(arrivals);
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->samples(), 4095);
    EXPECT_EQ(summary->worstNanos(), 0_ns);

    // Ten gaps: five of 2 ms and five of 6 ms, mean 4 ms; lateness five 0 and five 2 ms.
    std::vector<base::Instant> mixed{base::Instant()};
    for (int i = 0; i < 10; ++i) {
        mixed.push_back(mixed.back() + (i % 2 == 0 ? 2_ms : 6_ms));
    }
    EXPECT_EQ(ArrivalLateness::summary(mixed), DelaySummary(0_ns, 2_ms, 10));
}

}  // namespace
}  // namespace morvit_diagnostics
