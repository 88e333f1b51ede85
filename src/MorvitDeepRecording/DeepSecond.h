#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "MorvitDeepRecording/DeepRecords.h"
#include "MorvitDeepRecording/LocalStamp.h"
#include "MorvitDiagnostics/DiagVocabulary.h"

namespace morvit_deep_recording {

// Wi-Fi and direct Wi-Fi count alike as the wireless route kind of the spike
// baselines; the route's raw value is what the lines write.
constexpr bool isWireless(morvit_diagnostics::DiagRoute route) {
    return route != morvit_diagnostics::DiagRoute::usb;
}

// One second of application state handed to the recorder.
struct DeepSecond {
    static constexpr std::size_t maxReconnectMillis = 256;

    WallTime wall;
    std::uint64_t mono = 0;
    std::optional<morvit_diagnostics::DiagRoute> route;
    std::optional<std::string> pen;
    std::uint64_t lostTotal = 0;
    std::uint64_t filledTotal = 0;
    std::optional<std::int64_t> rttMs;
    std::optional<std::string> grade;
    std::optional<std::string> smoothing;
    bool inputEnabled = true;
    // Running totals; the lines carry the increase since the previous second.
    morvit_diagnostics::OutputCounters counters;
    // Written as its raw text ("output.post_failed", ...), clipped to 64.
    std::optional<morvit_diagnostics::DiagErrorCode> errorCode;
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
