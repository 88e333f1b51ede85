#include <gtest/gtest.h>

#include "Platform/WifiRadio/WifiRadio.h"

namespace platform::wifi_radio {
namespace {

TEST(WifiRadio, BandsFollowTheChannelFrequency) {
    const struct {
        std::optional<std::uint32_t> frequency;
        Band band;
    } cases[] = {
        {std::nullopt, Band::unknown},
        {2412, Band::ghz2_4},
        {2484, Band::ghz2_4},
        {5180, Band::ghz5},
        {5825, Band::ghz5},
        {5955, Band::ghz6},
        {7115, Band::ghz6},
        {60480, Band::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bandOf(c.frequency), c.band) << c.frequency.value_or(0);
    }
}

TEST(WifiRadio, OnlyPlausibleSignalsCount) {
    EXPECT_EQ(usableSignal(-55), -55);
    EXPECT_EQ(usableSignal(-127), -127);
    EXPECT_EQ(usableSignal(0), std::nullopt);
    EXPECT_EQ(usableSignal(-128), std::nullopt);
}

TEST(WifiRadio, ReadingNeverFailsLoudlyWhereThereIsNoWirelessInterface) {
    // In a container there is usually no wireless interface; either way the
    // call returns and any reading it gives is well-formed.
    const auto reading = readStation();
    if (reading) {
        EXPECT_TRUE(reading->frequencyMHz || reading->signalDBm);
    }
}

}  // namespace
}  // namespace platform::wifi_radio
