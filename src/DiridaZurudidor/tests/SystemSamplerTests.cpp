/*
 * Runs the sampler against a throwaway directory that stands in for the file system root, so the
 * proc and sys files it reads hold exactly what a test wrote. Station and power saver readings
 * come through callbacks into the fixture instead. Tests write files, sample with a hand-picked
 * monotonic time, then rewrite files and sample again to see rates and caching. The last test
 * needs no tree and checks the static conversions.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "DiridaZurudidor/SystemSampler.h"

namespace dirida_zurudidor {
namespace system_sampler_tests {
namespace {

namespace fs = std::filesystem;

// Owns the temporary tree and the values behind the sampler's callbacks. A missing file is itself
// a test case: whatever a test does not put there is absent for the sampler.
class SamplerTree : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/sampler-tree-XXXXXX";
        const char* made = ::mkdtemp(pattern);
        // A full disk or an unwritable /tmp fails the test by name, not inside a null path.
        ASSERT_NE(made, nullptr) << "mkdtemp: " << std::strerror(errno);
        root_ = made;
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when root_ is still empty and there is nothing
        // to remove.
        if (!root_.empty()) {
            fs::remove_all(root_);
        }
    }
    // The path must be relative: joining an absolute one would discard root_ and write to the real
    // system.
    void put(const std::string& path, const std::string& text) {
        fs::create_directories((root_ / path).parent_path());
        // The temporary stream closes at the end of the statement, so the text is on file before
        // the next sample; an existing file is replaced.
        std::ofstream(root_ / path) << text;
    }
    // The callbacks capture the fixture and read its members when called, so a test may change
    // station_ after making the sampler. The sampler must not be used beyond the fixture's life.
    SystemSampler sampler() {
        return SystemSampler({.root = root_,
                              .station = [this] { return station_; },
                              .powerSaver = [this] { ++powerReads_; return powerSaver_; }});
    }
    fs::path root_;
    std::optional<platform::wifi_radio::Reading> station_;
    std::optional<bool> powerSaver_;
    int powerReads_ = 0;
};

constexpr std::uint64_t second = 1'000'000'000;

TEST_F(SamplerTree, RatesCachesAndMemory) {
    put("proc/stat", "cpu  100 0 100 1000 0 0 0 0\n");
    put("proc/meminfo", "SwapTotal: 4096 kB\nSwapFree: 3072 kB\n");
    put("proc/pressure/memory", "some avg10=0.00 avg60=0 avg300=0 total=0\nfull avg10=0.00 avg60=0 avg300=0 total=0\n");
    auto s = sampler();
    const MacState first = s.sample(10 * second, 1'000'000'000, 157'286'400);
    // Both CPU figures are rates and need an earlier sample, so the first one has none.
    EXPECT_EQ(first.cpu, std::nullopt);
    EXPECT_EQ(first.cpuApp, std::nullopt);
    // 157'286'400 bytes divided by 1'048'576 is 150; swap in use is 4096 - 3072 = 1024 kB, or 1
    // MB.
    EXPECT_EQ(first.appMB, 150.0);
    EXPECT_EQ(first.swapMB, 1.0);
    EXPECT_EQ(first.compressedMB, std::nullopt);
    EXPECT_EQ(first.mem, "normal");
    EXPECT_EQ(first.thermal, std::nullopt);
    // A desktop without any supply entry: on mains, no battery, power saver not running.
    EXPECT_EQ(first.power, (PowerState{"ac", std::nullopt, std::nullopt, false}));
    EXPECT_EQ(first.wifi, std::nullopt);

    put("proc/stat", "cpu  250 50 200 1700 0 0 0 0\n");  // 300 busy, 700 idle
    const MacState next = s.sample(11 * second, std::nullopt, std::nullopt);
    // Only the growth since the first sample counts: 300 busy out of 1000 ticks is 30 percent.
    EXPECT_EQ(next.cpu, 30.0);
    EXPECT_EQ(next.cpuApp, std::nullopt);
    EXPECT_EQ(next.appMB, std::nullopt);
    // The CPU time kept from the first sample serves the third.
    const MacState third = s.sample(12 * second, 1'500'000'000, std::nullopt);
    // 0.5 s of CPU time over the 2 s since the first sample gives 25 percent; the second sample
    // carried no CPU time and must not reset that base.
    EXPECT_EQ(third.cpuApp, 25.0);
    EXPECT_EQ(s.sample(12 * second, 1'600'000'000, std::nullopt).cpuApp, std::nullopt);  // same mono

    // Power is read at most every 10 s; a clock that went back reads again.
    EXPECT_EQ(powerReads_, 1);
    // 11 s after the read at 10 s, so the cached value has expired; the samples at 11 s and 12 s
    // reused it.
    s.sample(21 * second, std::nullopt, std::nullopt);
    EXPECT_EQ(powerReads_, 2);
    s.sample(5 * second, std::nullopt, std::nullopt);
    EXPECT_EQ(powerReads_, 3);
}

TEST_F(SamplerTree, LaptopOnBatteryWithPowerSaver) {
    put("sys/class/power_supply/BAT0/type", "Battery\n");
    put("sys/class/power_supply/BAT0/capacity", "64\n");
    put("sys/class/power_supply/BAT0/status", "Discharging\n");
    // Thermal files are in thousandths of a degree: 85 degrees is past the passive trip point of
    // 80, which gives "fair".
    put("sys/class/thermal/thermal_zone0/temp", "85000\n");
    put("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
    put("sys/class/thermal/thermal_zone0/trip_point_0_temp", "80000\n");
    powerSaver_ = true;
    auto s = sampler();
    const MacState state = s.sample(0, std::nullopt, std::nullopt);
    EXPECT_EQ(state.power, (PowerState{"battery", 64, false, true}));
    EXPECT_EQ(state.thermal, "fair");
    EXPECT_EQ(state.mem, std::nullopt);  // no PSI
}

TEST_F(SamplerTree, WifiReadings) {
    auto s = sampler();
    EXPECT_EQ(s.readWifi(), std::nullopt);
    // Only the wireless directory matters here; the empty file is a way to have put create it.
    put("sys/class/net/wlan0/wireless/.keep", "");
    // The lowest bit, which marks an interface as up, is clear in 0x1002, so Wi-Fi is reported as
    // off rather than unknown.
    put("sys/class/net/wlan0/flags", "0x1002\n");
    EXPECT_EQ(s.readWifi(), WifiState::make(false, {}, {}, {}, {}, {}, {}));
    // The flags file still says down, yet a station reading is enough to report Wi-Fi as on.
    station_ = platform::wifi_radio::Reading{.interface = "wlan0", .frequencyMHz = 5180, .signalDBm = -61,
                                             .txMbps = {}, .noiseDBm = {}, .widthMHz = {}};
    const auto on = s.readWifi();
    ASSERT_TRUE(on);
    EXPECT_TRUE(on->on);
    EXPECT_EQ(on->rssi, -61);
    // (5180 - 5000) / 5 = 36.
    EXPECT_EQ(on->channel, 36);
    EXPECT_EQ(on->band, "5");
    EXPECT_EQ(on->txMbps, std::nullopt) << "absent where the driver gives none";
    // Transmit rate, noise and width as nl80211 gives them, in the state's steps.
    station_ = platform::wifi_radio::Reading{.interface = "wlan0",
                                             .frequencyMHz = 5180,
                                             .signalDBm = -61,
                                             .txMbps = 866.66,
                                             .noiseDBm = -92,
                                             .widthMHz = 80};
    s = sampler();
    EXPECT_EQ(s.readWifi(), WifiState::make(true, -61, -92, 866.7, 36, "5", 80));
    EXPECT_EQ(SystemSampler::channelOf(2412), 1);
    // Channel 14 lies off the 5 MHz grid that gives 2412 channel 1, so it needs its own case. 5955
    // is channel 1 again, in the 6 GHz band, so a channel number alone does not identify a
    // frequency.
    EXPECT_EQ(SystemSampler::channelOf(2484), 14);
    EXPECT_EQ(SystemSampler::channelOf(5955), 1);
    EXPECT_EQ(SystemSampler::channelOf(900), std::nullopt);
}

TEST(SystemSamplerDisplays, ListOfAtMostSixteen) {
    platform::displays::DisplayList list;
    for (std::uint32_t i = 0; i < 18; ++i) {
        list.displays.push_back({.id = i, .x = 0, .y = 0, .width = 1920, .height = 1080, .primary = i == 0});
    }
    const auto infos = SystemSampler::displays(list);
    // Two displays more than the limit go in, and the list is cut to 16 with the primary one still
    // first.
    ASSERT_EQ(infos.size(), 16u);
    EXPECT_EQ(infos[0], DisplayInfo::make(1920, 1080, std::nullopt, true, false));
    EXPECT_FALSE(infos[1].main);
    EXPECT_EQ(SystemSampler::thermalText(3), "critical");
    // Levels above 3 stay at the top text instead of running past it.
    EXPECT_EQ(SystemSampler::thermalText(7), "critical");
}

}  // namespace
}  // namespace system_sampler_tests
}  // namespace dirida_zurudidor
