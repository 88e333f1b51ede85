#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform::wifi_radio {

// The band a channel frequency lies in.
enum class Band : std::uint8_t { unknown, ghz2_4, ghz5, ghz6 };

// What the kernel reports of this machine's associated wireless station.
struct Reading {
    std::string interface;
    std::optional<std::uint32_t> frequencyMHz;
    // The signal of the access point as heard here; only -127 ... -1 dBm counts.
    std::optional<int> signalDBm;
    bool operator==(const Reading&) const = default;
};

// 2400-2500 MHz, 5150-5895 MHz, 5925-7125 MHz; anything else is unknown.
Band bandOf(std::optional<std::uint32_t> frequencyMHz);
// A signal is kept only between -127 and -1 dBm.
std::optional<int> usableSignal(int dBm);

// The first station-mode wireless interface through nl80211: its channel
// frequency and the signal of its access point. None without nl80211, without
// a wireless interface, or when it reports neither. Blocks for one netlink
// round trip per request; the caller keeps it off latency-critical threads.
std::optional<Reading> readStation();

}  // namespace platform::wifi_radio
