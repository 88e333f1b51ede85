#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "MorvitDeepRecording/DeepRecords.h"
#include "Platform/Displays/X11Displays.h"
#include "Platform/WifiRadio/WifiRadio.h"

namespace dirida_zurudidor {

using morvit_deep_recording::DisplayInfo;
using morvit_deep_recording::MacState;
using morvit_deep_recording::PowerState;
using morvit_deep_recording::WifiState;

// Measures this machine once a second for the deep recording, from /proc,
// /sys, nl80211 and power-profiles-daemon. Keeps the previous counters that
// rates need and caches the slow readings (Wi-Fi 2 s, power 10 s). Used on the
// recording host's queue only.
class SystemSampler {
public:
    static constexpr std::uint64_t wifiEveryNanos = 2'000'000'000;
    static constexpr std::uint64_t powerEveryNanos = 10'000'000'000;

    // Where the readings come from; tests give a fixture tree and fixed answers.
    struct Sources {
        std::filesystem::path root = "/";
        std::function<std::optional<platform::wifi_radio::Reading>()> station = platform::wifi_radio::readStation;
        std::function<std::optional<bool>()> powerSaver;
    };

    SystemSampler();
    explicit SystemSampler(Sources sources);

    MacState sample(std::uint64_t mono, std::optional<std::uint64_t> cpuNanos,
                    std::optional<std::uint64_t> footprintBytes);

    std::optional<std::string> hardwareModel() const;
    std::optional<WifiState> readWifi() const;
    PowerState readPower() const;

    // The displays of the X server as the recording lists them.
    static std::vector<DisplayInfo> displays(const platform::displays::DisplayList& list);
    static std::vector<DisplayInfo> displays();

    // The thermal level's text: nominal, fair, serious, critical.
    static std::string thermalText(int level);
    // The channel number of a frequency in MHz; none outside the three bands.
    static std::optional<std::int64_t> channelOf(std::uint32_t frequencyMHz);

private:
    struct Process {
        std::uint64_t cpuNanos = 0;
        std::uint64_t mono = 0;
    };

    Sources sources_;
    std::optional<std::array<std::uint64_t, 4>> lastTicks_;
    std::optional<Process> lastProcess_;
    std::optional<WifiState> wifi_;
    std::optional<std::uint64_t> wifiAt_;
    std::optional<PowerState> power_;
    std::optional<std::uint64_t> powerAt_;
};

}  // namespace dirida_zurudidor
