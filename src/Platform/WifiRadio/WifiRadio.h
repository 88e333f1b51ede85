#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform::wifi_radio {

// The band a channel frequency lies in.
enum class Band : std::uint8_t { unknown, ghz2_4, ghz5, ghz6 };

// What the kernel reports of this machine's associated wireless station.
// Each reading is absent where the driver does not give it.
struct Reading {
    std::string interface;
    std::optional<std::uint32_t> frequencyMHz;
    // The signal of the access point as heard here; only -127 ... -1 dBm counts.
    std::optional<int> signalDBm;
    // The rate of the last frames sent to the access point, Mbit/s.
    std::optional<double> txMbps;
    // The noise floor of the channel in use, from the channel survey; -127 ... -1 dBm.
    std::optional<int> noiseDBm;
    // The width of the channel: 20, 40, 80, 160 or 320 MHz.
    std::optional<std::uint32_t> widthMHz;
    bool operator==(const Reading&) const = default;
};

// 2400-2500 MHz, 5150-5895 MHz, 5925-7125 MHz; anything else is unknown.
Band bandOf(std::optional<std::uint32_t> frequencyMHz);
// A signal is kept only between -127 and -1 dBm.
std::optional<int> usableSignal(int dBm);

// What one nl80211 answer says. Each parser takes one whole netlink message
// (header included) as the kernel sent it, checks every length before it
// reads, and ignores what it does not know; nothing for a message too short
// or cut off, or without the attributes it needs.

// An answer to GET_INTERFACE.
struct InterfaceAnswer {
    std::uint32_t index = 0;
    std::string name;
    bool station = false;
    std::optional<std::uint32_t> frequencyMHz;
    // From the channel width code; none for the narrow 1-16 MHz and 5/10 MHz widths.
    std::optional<std::uint32_t> widthMHz;
    bool operator==(const InterfaceAnswer&) const = default;
};
std::optional<InterfaceAnswer> parseInterface(std::span<const std::uint8_t> message);

// An answer to GET_STATION: the access point's signal and the transmit rate.
struct StationAnswer {
    std::optional<int> signalDBm;
    std::optional<double> txMbps;
    bool operator==(const StationAnswer&) const = default;
};
std::optional<StationAnswer> parseStation(std::span<const std::uint8_t> message);

// An answer to GET_SURVEY: one channel's noise, and whether it is the one in use.
struct SurveyAnswer {
    std::optional<std::uint32_t> frequencyMHz;
    std::optional<int> noiseDBm;
    bool inUse = false;
    bool operator==(const SurveyAnswer&) const = default;
};
std::optional<SurveyAnswer> parseSurvey(std::span<const std::uint8_t> message);

// The first station-mode wireless interface through nl80211: its channel
// frequency and width, the signal of its access point, the transmit rate and
// the channel's noise. None without nl80211, without a wireless interface, or
// when it reports none of them. Blocks for a few netlink round trips; the
// caller keeps it off latency-critical threads.
std::optional<Reading> readStation();

}  // namespace platform::wifi_radio
