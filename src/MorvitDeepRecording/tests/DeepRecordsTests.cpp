/*
 * Checks the small value types and calculations behind the records. Their make, from and clip
 * functions tidy odd input instead of failing: long text is cut, numbers are rounded or held to a
 * range, and a reading without meaning becomes nullopt. No state is shared, so the cases do not
 * depend on each other.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "MorvitDeepRecording/DeepRecords.h"
#include "MorvitDeepRecording/DeepText.h"

namespace morvit_deep_recording {
namespace {

TEST(DeepText, ClipsControlsBlanksAndGraphemes) {
    EXPECT_EQ(DeepText::clip("\tHello\u200B\n", 64), "Hello");
    EXPECT_EQ(DeepText::clip("   ", 64), std::nullopt);
    // The cut comes after the trimming, so a blank that ends up last stays.
    EXPECT_EQ(DeepText::clip("ab cd", 3), "ab ");
    EXPECT_EQ(DeepText::clip(std::optional<std::string>(), 3), std::nullopt);
    // e + combining acute, twice: cut between clusters, never inside one.
    EXPECT_EQ(DeepText::clip("e\u0301e\u0301", 1), "e\u0301");
    EXPECT_EQ(DeepText::clip("\u00A0x\u00A0", 5), "x");
    EXPECT_EQ(DeepText::clip("ab", 2), "ab");
}

TEST(DeepEvent, NormalisesItsFields) {
    std::vector<DisplayInfo> displays(17, DisplayInfo::make(1, 1, 60, false, false));
    const std::string hundred(100, 'x');
    // The texts and the display list are longer than their limits; route alone comes back whole.
    // 0.125 is exact in binary, so it shows that a half goes up, to 0.13.
    const auto event = DeepEvent::make(
        DeepEventKind::error, {.route = hundred, .ms = 0.125, .code = hundred, .text = std::string(700, 'y'),
                               .id = std::string(200, 'i'), .name = std::string(130, 'n'), .value = hundred,
                               .displays = displays});
    ASSERT_TRUE(event.displays);
    EXPECT_EQ(event.displays->size(), 16u);
    EXPECT_EQ(event.ms, 0.13);
    EXPECT_EQ(event.route, hundred);
    EXPECT_EQ(event.code->size(), 64u);
    EXPECT_EQ(event.text->size(), 600u);
    EXPECT_EQ(event.id->size(), 160u);
    EXPECT_EQ(event.name->size(), 120u);
    EXPECT_EQ(event.value->size(), 64u);

    // Negative and NaN durations are dropped, zero is valid, and 5e13 is held at the ceiling of
    // 1e12.
    const std::pair<double, std::optional<double>> ms[] = {
        {-1, std::nullopt}, {std::nan(""), std::nullopt}, {12.3456, 12.35}, {5e13, 1e12}, {0, 0.0}};
    for (const auto& [given, expected] : ms) {
        EXPECT_EQ(DeepEvent::make(DeepEventKind::gap, {.ms = given}).ms, expected) << given;
    }
}

TEST(DeepEventKind, RawValuesRoundTrip) {
    for (DeepEventKind kind : allDeepEventKinds) {
        EXPECT_EQ(deepEventKindFromRaw(rawValue(kind)), kind);
    }
    EXPECT_EQ(rawValue(DeepEventKind::gap), "gap");
    EXPECT_EQ(rawValue(DeepEventKind::connected), "connected");
    EXPECT_EQ(deepEventKindFromRaw("Gap"), std::nullopt);
}

TEST(RawPenSample, KeepsTimesOrderedAndCableFieldsAway) {
    // Kind 7 becomes 255. The start of 50 is raised to the arrival at 100, and the end of 40 with
    // it, so differences between these unsigned times cannot wrap. Send time and excess are kept
    // for wifi only.
    const auto odd = RawPenSample::make(RawPenSample::Transport::usb, 7, 100, 50, 40, 9, 9);
    EXPECT_EQ(odd.kind, 255);
    EXPECT_EQ(odd.postStart, 100u);
    EXPECT_EQ(odd.postEnd, 100u);
    EXPECT_EQ(odd.sentAt, std::nullopt);
    EXPECT_EQ(odd.excessNanos, std::nullopt);
    const auto wifi = RawPenSample::make(RawPenSample::Transport::wifi, 3, 100, 150, 160, 9, 8);
    EXPECT_EQ(wifi.kind, 3);
    EXPECT_EQ(wifi.postStart, 150u);
    EXPECT_EQ(wifi.postEnd, 160u);
    EXPECT_EQ(wifi.sentAt, 9u);
    EXPECT_EQ(wifi.excessNanos, 8u);
    EXPECT_TRUE(RawPenSample::make(RawPenSample::Transport::usb, 1, 0, 0, 0).isDraw());
    EXPECT_TRUE(RawPenSample::make(RawPenSample::Transport::usb, 2, 0, 0, 0).isDraw());
    EXPECT_FALSE(RawPenSample::make(RawPenSample::Transport::usb, 3, 0, 0, 0).isDraw());
}

TEST(HopStats, NearestRankAndRounding) {
    EXPECT_EQ(HopStats::from({1'000'000}), (HopStats{1, 1, 1}));
    EXPECT_EQ(HopStats::from({}), std::nullopt);
    // Nanoseconds become milliseconds with two decimals. For two samples 0.5 * 2 gives rank 1, the
    // 1.23, and 0.95 * 2 = 1.9 goes up to rank 2, the 1.24.
    EXPECT_EQ(HopStats::from({1'234'567, 1'235'000}), (HopStats{1.23, 1.24, 1.24}));
    std::vector<std::uint64_t> twenty;
    for (std::uint64_t i = 1; i <= 20; ++i) {
        twenty.push_back(i);
    }
    // The rank is the fraction times the count, rounded up: 0.95 * 20 = 19, and 0.01 * 20 = 0.2
    // gives 1. A fraction above 1 is held to the last value.
    EXPECT_EQ(HopStats::nearestRank(twenty, 0.95), 19u);
    EXPECT_EQ(HopStats::nearestRank(twenty, 0.5), 10u);
    EXPECT_EQ(HopStats::nearestRank(twenty, 0.01), 1u);
    EXPECT_EQ(HopStats::nearestRank(twenty, 1.5), 20u);
    EXPECT_EQ(HopStats::nearestRank(std::vector<std::uint64_t>{7}, 0.95), 7u);
    EXPECT_EQ(HopStats::nearestRank({}, 0.5), 0u);
    // The input need not be sorted. An even count takes the lower middle value, 2 and not 2.5.
    EXPECT_EQ(HopStats::median({4, 1, 3, 2}), 2);
    EXPECT_EQ(HopStats::median({3, 1, 2}), 2);
    EXPECT_EQ(HopStats::median({}), std::nullopt);
}

TEST(CPUMath, SharesAndRefusals) {
    const std::vector<std::uint64_t> before{100, 100, 100, 100};
    // The counters grow by 200, 50, 700 and 50, together 1000. The third is not counted as busy,
    // so the share is 300 / 1000, or 30 percent.
    EXPECT_EQ(CPUMath::total(before, std::vector<std::uint64_t>{300, 150, 800, 150}), 30.0);
    // A counter that fell, a differing number of counters or no growth at all gives no figure.
    EXPECT_EQ(CPUMath::total(before, std::vector<std::uint64_t>{99, 100, 100, 100}), std::nullopt);
    EXPECT_EQ(CPUMath::total(before, std::vector<std::uint64_t>{100, 100, 100}), std::nullopt);
    EXPECT_EQ(CPUMath::total(before, before), std::nullopt);
    // 1.5 s of processor time within 1 s: shares above 100 are not cut off.
    EXPECT_EQ(CPUMath::app(0, 1'500'000'000, 1'000'000'000), 150.0);
    EXPECT_EQ(CPUMath::app(0, 1, 0), std::nullopt);
    EXPECT_EQ(CPUMath::app(5, 4, 10), std::nullopt);
    EXPECT_EQ(CPUMath::app(5, 5, 10), 0.0);
}

TEST(MachineRecords, DropMeaninglessReadings) {
    const auto wifi = WifiState::make(true, 0, -90, 866.66, -1, "5", 0);
    // A signal strength of 0 means no reading, as do the negative channel and the zero width.
    EXPECT_EQ(wifi.rssi, std::nullopt);
    EXPECT_EQ(wifi.noise, -90);
    EXPECT_EQ(wifi.txMbps, 866.7);
    EXPECT_EQ(wifi.channel, std::nullopt);
    EXPECT_EQ(wifi.widthMHz, std::nullopt);
    EXPECT_EQ(WifiState::make(true, -50, 0, std::nullopt, 36, std::nullopt, 80).channel, 36);
    // 0.04 rounds to 0.0 at one decimal and is dropped, while the -5 is raised to 0.
    EXPECT_EQ(DisplayInfo::make(-5, 10, 0.04, true, false), (DisplayInfo{0, 10, std::nullopt, true, false}));
    EXPECT_EQ(DisplayInfo::make(1, 1, 59.95, false, true).hz, 60.0);
    const auto mac = MacState::make(-1, std::numeric_limits<double>::infinity(), "normal", 1.26, 0, 150, "fair",
                                    std::nullopt, std::nullopt);
    EXPECT_EQ(mac.cpu, std::nullopt);
    EXPECT_EQ(mac.cpuApp, std::nullopt);
    EXPECT_EQ(mac.swapMB, 1.3);
    // For memory, zero is a real reading and is kept.
    EXPECT_EQ(mac.compressedMB, 0.0);
    EXPECT_EQ(mac.appMB, 150.0);
}

}  // namespace
}  // namespace morvit_deep_recording
