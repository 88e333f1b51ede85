/*
 * Checks the host readers against small made-up /proc and /sys trees, and the power profile reader
 * against a bus address that leads nowhere. Each fixture test starts with an empty folder, writes
 * the files one reader needs, and rewrites or removes some of them to move on to the next case.
 * The steps within a test therefore build on each other, and their order matters.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "Platform/SystemSampler/HostReadings.h"
#include "Platform/SystemSampler/PowerProfiles.h"

namespace platform::system_sampler {
namespace {

namespace fs = std::filesystem;

class FixtureTree : public ::testing::Test {
protected:
    void SetUp() override {
        // A writable array, since mkdtemp replaces the six X in place with the name it made.
        char pattern[] = "/tmp/host-tree-XXXXXX";
        root_ = ::mkdtemp(pattern);
    }
    void TearDown() override { fs::remove_all(root_); }
    // Makes the missing parent folders and replaces the file's old text, so a second put changes a
    // reading. The path must be relative: an absolute one would replace the root when joined and
    // land outside the tree.
    void put(const std::string& path, const std::string& text) {
        fs::create_directories((root_ / path).parent_path());
        std::ofstream(root_ / path) << text;
    }
    fs::path root_;
};

TEST_F(FixtureTree, DesktopWithoutBatteryOnMains) {
    put("sys/class/power_supply/.keep", "");
    EXPECT_EQ(readPowerSupply(root_), (PowerReading{"ac", std::nullopt, std::nullopt}));
    // A mouse battery is no system battery.
    put("sys/class/power_supply/hidpp_battery_0/type", "Battery\n");
    // The scope sets this battery apart. Were it counted, the reading would be "battery", 40 and
    // not charging.
    put("sys/class/power_supply/hidpp_battery_0/scope", "Device\n");
    put("sys/class/power_supply/hidpp_battery_0/capacity", "40\n");
    put("sys/class/power_supply/hidpp_battery_0/status", "Discharging\n");
    EXPECT_EQ(readPowerSupply(root_), (PowerReading{"ac", std::nullopt, std::nullopt}));
}

TEST_F(FixtureTree, LaptopOnBatteryAndOddCapacities) {
    put("sys/class/power_supply/AC/type", "Mains\n");
    put("sys/class/power_supply/AC/online", "0\n");
    put("sys/class/power_supply/BAT0/type", "Battery\n");
    put("sys/class/power_supply/BAT0/capacity", "57\n");
    put("sys/class/power_supply/BAT0/status", "Discharging\n");
    EXPECT_EQ(readPowerSupply(root_), (PowerReading{"battery", 57, false}));
    // An empty battery is a real charge of 0, not a missing one.
    put("sys/class/power_supply/BAT0/capacity", "0\n");
    EXPECT_EQ(readPowerSupply(root_).battery, 0);

    put("sys/class/power_supply/AC/online", "1\n");
    put("sys/class/power_supply/BAT0/status", "Charging\n");
    // A charge above 100 is dropped rather than cut to 100, while the source and the charging
    // state are still told.
    put("sys/class/power_supply/BAT0/capacity", "101\n");
    EXPECT_EQ(readPowerSupply(root_), (PowerReading{"ac", std::nullopt, true}));

    // Without a capacity file, the energy counters give the share.
    fs::remove(root_ / "sys/class/power_supply/BAT0/capacity");
    put("sys/class/power_supply/BAT0/energy_now", "41250000\n");
    put("sys/class/power_supply/BAT0/energy_full", "50000000\n");
    // 41250000 of 50000000 is 82.5 %, so cutting off the fraction would give 82 and fail here.
    EXPECT_EQ(readPowerSupply(root_).battery, 83);
    // An undecided status gives no answer, which differs from the false of a discharging battery.
    put("sys/class/power_supply/BAT0/status", "Unknown\n");
    EXPECT_EQ(readPowerSupply(root_).charging, std::nullopt);
}

TEST_F(FixtureTree, ProcReadings) {
    EXPECT_EQ(readMemoryPressure(root_), std::nullopt);  // no PSI
    EXPECT_EQ(readCpuTicks(root_), std::nullopt);
    put("proc/stat", "cpu  100 5 50 1000 20 1 2 3 0 0\ncpu0 1 2 3 4\nintr 1\n");
    // System is 50 + 1 + 2 + 3 = 56 and idle is 1000 + 20 = 1020; nice, second in the file, comes
    // last here.
    EXPECT_EQ(readCpuTicks(root_), (std::array<std::uint64_t, 4>{100, 56, 1020, 5}));
    put("proc/stat", "cpu  100 x 50 1000\n");
    EXPECT_EQ(readCpuTicks(root_), std::nullopt);

    // The last case has a full share of exactly 10.00, which pins the bound as inclusive; the
    // middle one has only its partial share above it.
    const std::pair<std::string, std::string> pressure[] = {
        {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n",
         "normal"},
        {"some avg10=12.50 avg60=1 avg300=0 total=9\nfull avg10=2.00 avg60=0 avg300=0 total=1\n", "warning"},
        {"some avg10=40.00 avg60=1 avg300=0 total=9\nfull avg10=10.00 avg60=0 avg300=0 total=1\n", "critical"},
    };
    for (const auto& [text, level] : pressure) {
        put("proc/pressure/memory", text);
        EXPECT_EQ(readMemoryPressure(root_), level) << text;
    }

    put("proc/pressure/memory", "some avg10=abc avg60=0 total=0\n");
    EXPECT_EQ(readMemoryPressure(root_), std::nullopt);

    put("proc/meminfo", "MemTotal: 100 kB\nSwapTotal:  2048 kB\nSwapFree:   1024 kB\nZswap:  512 kB\n");
    EXPECT_EQ(readSwapUsedBytes(root_), 1024u * 1024u);
    EXPECT_EQ(readCompressedBytes(root_), 512u * 1024u);
    // A machine without swap uses 0 bytes, a valid answer, while the absent Zswap line gives none.
    put("proc/meminfo", "SwapTotal: 0 kB\nSwapFree: 0 kB\n");
    EXPECT_EQ(readSwapUsedBytes(root_), 0u);
    EXPECT_EQ(readCompressedBytes(root_), std::nullopt);

    put("proc/self/status", "Name:\tvesk\nVmRSS:\t  153600 kB\n");
    EXPECT_EQ(readProcessFootprint(root_), 157'286'400u);
    // The process name holds a space and a closing parenthesis, so fields can only be counted from
    // the last parenthesis. User 150 and system 50 make 200 ticks, which is 2 s at 100 ticks a
    // second.
    put("proc/self/stat", "42 (a b) c) S 1 1 1 0 -1 4194560 0 0 0 0 150 50 0 0 20 0 1 0 1 1 1\n");
    // The tick rate is asked of the machine running the test, so the expected value holds at other
    // rates too.
    const long hz = ::sysconf(_SC_CLK_TCK);
    EXPECT_EQ(readProcessCpuNanos(root_), 200u * (1'000'000'000u / static_cast<std::uint64_t>(hz)));
}

TEST_F(FixtureTree, ThermalZonesAndModel) {
    EXPECT_EQ(readThermalLevel(root_), std::nullopt);
    put("sys/class/thermal/cooling_device0/type", "Fan\n");
    put("sys/class/thermal/thermal_zone0/temp", "45000\n");
    put("sys/class/thermal/thermal_zone0/trip_point_0_type", "passive\n");
    put("sys/class/thermal/thermal_zone0/trip_point_0_temp", "80000\n");
    put("sys/class/thermal/thermal_zone0/trip_point_1_type", "critical\n");
    put("sys/class/thermal/thermal_zone0/trip_point_1_temp", "100000\n");
    EXPECT_EQ(readThermalLevel(root_), 0);
    // The first zone still stands at level 0, so the 2 shows that the highest zone decides.
    put("sys/class/thermal/thermal_zone1/temp", "92000\n");
    put("sys/class/thermal/thermal_zone1/trip_point_0_type", "hot\n");
    put("sys/class/thermal/thermal_zone1/trip_point_0_temp", "90000\n");
    EXPECT_EQ(readThermalLevel(root_), 2);
    // Exactly at the critical trip point, which already counts as reached.
    put("sys/class/thermal/thermal_zone0/temp", "100000\n");
    EXPECT_EQ(readThermalLevel(root_), 3);

    EXPECT_EQ(readHardwareModel(root_), std::nullopt);
    put("sys/class/dmi/id/sys_vendor", "LENOVO\n");
    put("sys/class/dmi/id/product_name", "20XW\n");
    EXPECT_EQ(readHardwareModel(root_), "LENOVO 20XW");
}

TEST_F(FixtureTree, WirelessInterfaces) {
    EXPECT_EQ(findWirelessInterface(root_), std::nullopt);
    // The lowest flag bit means up: set in 0x1003, clear in 0x1002.
    put("sys/class/net/eth0/flags", "0x1003\n");
    put("sys/class/net/wlp2s0/wireless/.keep", "");
    put("sys/class/net/wlp2s0/flags", "0x1002\n");
    EXPECT_EQ(findWirelessInterface(root_), "wlp2s0");
    EXPECT_EQ(readInterfaceUp(root_, "wlp2s0"), false);
    EXPECT_EQ(readInterfaceUp(root_, "eth0"), true);
    // This name would climb from sys/class/net to sys/etc, where the tree has no flags file.
    EXPECT_EQ(readInterfaceUp(root_, "../../etc"), std::nullopt);
}

// No socket exists at this address, so the connection fails before any profile is asked for,
// whatever daemon the machine itself runs.
TEST(PowerProfiles, NoDaemonMeansNoAnswer) {
    EXPECT_EQ(readPowerSaver("unix:path=/nonexistent/bus"), std::nullopt);
}

}  // namespace
}  // namespace platform::system_sampler
