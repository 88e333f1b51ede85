#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitDeepRecording/DeepRecords.h"
#include "MorvitDeepRecording/LocalStamp.h"

namespace morvit_deep_recording {

// The live pen link's route as the recording writes it: "usb", "wifi", "direct".
enum class DeepRoute : std::uint8_t { usb, wifi, direct };
std::string_view rawValue(DeepRoute route);
// Wi-Fi and direct Wi-Fi count alike as the wireless route kind.
inline bool isWireless(DeepRoute route) { return route != DeepRoute::usb; }

// Running totals of the output engine.
struct OutputTotals {
    std::uint64_t posted = 0;
    std::uint64_t postFailures = 0;
    std::uint64_t releaseFailures = 0;
    std::uint64_t malformed = 0;
    bool operator==(const OutputTotals&) const = default;
};

// One second of application state handed to the recorder.
struct DeepSecond {
    static constexpr std::size_t maxReconnectMillis = 256;

    WallTime wall;
    std::uint64_t mono = 0;
    std::optional<DeepRoute> route;
    std::optional<std::string> pen;
    std::uint64_t lostTotal = 0;
    std::uint64_t filledTotal = 0;
    std::optional<std::int64_t> rttMs;
    std::optional<std::string> grade;
    std::optional<std::string> smoothing;
    bool inputEnabled = true;
    OutputTotals counters;
    // The raw text of the diagnostics error code ("output.post_failed", ...).
    std::optional<std::string> errorCode;
    std::optional<std::string> errorText;
    std::int64_t reconnectTotal = 0;
    std::vector<std::uint32_t> reconnectMillis;
    std::string wifiListener;
    std::string usbListener;
    std::optional<std::string> app;
    std::optional<DisplaySecond> display;

    // errorText clipped to 120 and app to 160 characters, reconnectTotal at
    // least 0, the last 256 reconnect durations.
    static DeepSecond make(DeepSecond fields);

    bool operator==(const DeepSecond&) const = default;
};

}  // namespace morvit_deep_recording
