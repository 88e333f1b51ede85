#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Readings of this machine for the per-second samples, from /proc and /sys.
// Every reader takes the root folder the system's files hang under ("/" on the
// machine itself, a fixture tree in tests) and answers none when a file is
// missing or does not read as expected; nothing here fails loudly.
namespace platform::system_sampler {

// The CPU tick counters of /proc/stat's "cpu" line folded into four: user,
// system (with irq, softirq and steal), idle (with iowait) and nice.
std::optional<std::array<std::uint64_t, 4>> readCpuTicks(const std::filesystem::path& root);

// The memory-pressure level from /proc/pressure/memory: "critical" when the
// full stall share over 10 s is at least 10 %, "warning" when the partial one
// is, else "normal". None without PSI.
std::optional<std::string> readMemoryPressure(const std::filesystem::path& root);

// Swap in use (SwapTotal - SwapFree) and the compressed swap cache (Zswap) of
// /proc/meminfo, in bytes.
std::optional<std::uint64_t> readSwapUsedBytes(const std::filesystem::path& root);
std::optional<std::uint64_t> readCompressedBytes(const std::filesystem::path& root);

// This process's resident memory (VmRSS of /proc/self/status) in bytes, and its
// user plus system CPU time (/proc/self/stat) in nanoseconds.
std::optional<std::uint64_t> readProcessFootprint(const std::filesystem::path& root);
std::optional<std::uint64_t> readProcessCpuNanos(const std::filesystem::path& root);

// The thermal level over every zone of /sys/class/thermal: 3 at or above a
// "critical" trip point, 2 at or above a "hot" one, 1 at or above a "passive"
// one, else 0. None when no zone has a temperature.
std::optional<int> readThermalLevel(const std::filesystem::path& root);

// The power supplies of /sys/class/power_supply.
struct PowerReading {
    // "ac" (mains online, or no system battery at all: a desktop), "battery"
    // (a system battery discharging), "ups", or "unknown".
    std::string source = "unknown";
    // Charge of the system batteries in percent, only within 0...100.
    std::optional<std::int64_t> battery;
    std::optional<bool> charging;
    bool operator==(const PowerReading&) const = default;
};
PowerReading readPowerSupply(const std::filesystem::path& root);

// The model name of the machine from /sys/class/dmi/id (vendor and product).
std::optional<std::string> readHardwareModel(const std::filesystem::path& root);

// Whether /sys/class/net/<name>/flags has the interface up.
std::optional<bool> readInterfaceUp(const std::filesystem::path& root, const std::string& interface);
// The first wireless interface (one with a "wireless" folder) of /sys/class/net.
std::optional<std::string> findWirelessInterface(const std::filesystem::path& root);

}  // namespace platform::system_sampler
