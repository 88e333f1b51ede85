#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitDeepRecording/DeepMath.h"

namespace morvit_deep_recording {

// The timing of one pen sample as the receiver recorded it.
struct RawPenSample {
    enum class Transport : std::uint8_t { usb = 0, wifi = 1 };

    Transport transport = Transport::usb;
    // 0 hover, 1 contact, 2 lift, 3 exit; 255 any other value.
    std::uint8_t kind = 255;
    std::uint64_t receivedAt = 0;
    std::uint64_t postStart = 0;
    std::uint64_t postEnd = 0;
    // Wi-Fi only: the iPad's send time and the extra arrival delay.
    std::optional<std::uint64_t> sentAt;
    std::optional<std::uint64_t> excessNanos;

    // Keeps receivedAt <= postStart <= postEnd and drops the Wi-Fi fields of a cable sample.
    static RawPenSample make(Transport transport, std::uint8_t kind, std::uint64_t receivedAt,
                             std::uint64_t postStart, std::uint64_t postEnd,
                             std::optional<std::uint64_t> sentAt = std::nullopt,
                             std::optional<std::uint64_t> excessNanos = std::nullopt);

    // The Pencil on the glass: contact and lift.
    bool isDraw() const { return kind == 1 || kind == 2; }

    bool operator==(const RawPenSample&) const = default;
};

struct PowerState {
    std::string source;
    std::optional<std::int64_t> battery;
    std::optional<bool> charging;
    bool lowPower = false;

    bool operator==(const PowerState&) const = default;
};

struct WifiState {
    bool on = false;
    std::optional<std::int64_t> rssi;
    std::optional<std::int64_t> noise;
    std::optional<double> txMbps;
    std::optional<std::int64_t> channel;
    std::optional<std::string> band;
    std::optional<std::int64_t> widthMHz;

    // A reading of 0 dBm means none; channel and width count only when positive.
    static WifiState make(bool on, std::optional<std::int64_t> rssi, std::optional<std::int64_t> noise,
                          std::optional<double> txMbps, std::optional<std::int64_t> channel,
                          std::optional<std::string> band, std::optional<std::int64_t> widthMHz);

    bool operator==(const WifiState&) const = default;
};

// The machine during one second; numbers to 0.1, meaningless readings absent.
struct MacState {
    std::optional<double> cpu;
    std::optional<double> cpuApp;
    std::optional<std::string> mem;
    std::optional<double> swapMB;
    std::optional<double> compressedMB;
    std::optional<double> appMB;
    std::optional<std::string> thermal;
    std::optional<PowerState> power;
    std::optional<WifiState> wifi;

    static MacState make(std::optional<double> cpu, std::optional<double> cpuApp, std::optional<std::string> mem,
                         std::optional<double> swapMB, std::optional<double> compressedMB,
                         std::optional<double> appMB, std::optional<std::string> thermal,
                         std::optional<PowerState> power, std::optional<WifiState> wifi);

    bool operator==(const MacState&) const = default;
};

struct DisplayInfo {
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::optional<double> hz;
    bool main = false;
    bool builtin = false;

    // Sizes at least 0; hz to 0.1 and only when positive after rounding.
    static DisplayInfo make(std::int64_t width, std::int64_t height, std::optional<double> hz, bool main,
                            bool builtin);

    bool operator==(const DisplayInfo&) const = default;
};

// One second of Display mode; every field absent in a fresh value.
struct DisplaySecond {
    std::optional<std::int64_t> captured;
    std::optional<std::int64_t> captureRate;
    std::optional<std::int64_t> displayHz;
    std::optional<std::int64_t> encoded;
    std::optional<std::int64_t> encoderDropped;
    std::optional<std::int64_t> skippedBusy;
    std::optional<std::int64_t> skippedSendBusy;
    std::optional<std::int64_t> skippedUnchanged;
    std::optional<std::int64_t> encodeErrors;
    std::optional<std::int64_t> sentKbps;
    std::optional<std::int64_t> bitrateKbps;
    std::optional<HopStats> captureToEncoded;
    std::optional<HopStats> sendQueue;
    std::optional<double> presentFps;
    std::optional<std::int64_t> ipadIncomplete;
    std::optional<std::int64_t> ipadAwaitingKeyframe;
    std::optional<std::int64_t> ipadSkippedByPresenter;
    std::optional<std::int64_t> ipadDecodeErrors;
    std::optional<HopStats> transport;
    std::optional<HopStats> decode;
    std::optional<HopStats> present;
    std::optional<HopStats> captureToGlass;

    bool operator==(const DisplaySecond&) const = default;
};

enum class DeepEventKind : std::uint8_t {
    connected,
    disconnected,
    reconnected,
    route,
    error,
    transport,
    app,
    displays,
    power,
    thermal,
    memory,
    system,
    receiver,
    coaching,
    freeze,
    hotkey,
    gap,
};

inline constexpr std::array<DeepEventKind, 17> allDeepEventKinds = {
    DeepEventKind::connected, DeepEventKind::disconnected, DeepEventKind::reconnected, DeepEventKind::route,
    DeepEventKind::error,     DeepEventKind::transport,    DeepEventKind::app,         DeepEventKind::displays,
    DeepEventKind::power,     DeepEventKind::thermal,      DeepEventKind::memory,      DeepEventKind::system,
    DeepEventKind::receiver,  DeepEventKind::coaching,     DeepEventKind::freeze,      DeepEventKind::hotkey,
    DeepEventKind::gap,
};

std::string_view rawValue(DeepEventKind kind);
std::optional<DeepEventKind> deepEventKindFromRaw(std::string_view raw);

// What a DeepEvent may carry, before normalisation.
struct DeepEventFields {
    std::optional<std::string> route = std::nullopt;
    std::optional<double> ms = std::nullopt;
    std::optional<std::string> code = std::nullopt;
    std::optional<std::string> text = std::nullopt;
    std::optional<std::string> id = std::nullopt;
    std::optional<std::string> name = std::nullopt;
    std::optional<std::string> value = std::nullopt;
    std::optional<std::vector<DisplayInfo>> displays = std::nullopt;
    std::optional<PowerState> power = std::nullopt;
};

// One event of the recording, normalised when made.
struct DeepEvent {
    using Fields = DeepEventFields;

    static constexpr std::size_t maxDisplays = 16;

    DeepEventKind kind = DeepEventKind::connected;
    std::optional<std::string> route;
    std::optional<double> ms;
    std::optional<std::string> code;
    std::optional<std::string> text;
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::optional<std::string> value;
    std::optional<std::vector<DisplayInfo>> displays;
    std::optional<PowerState> power;

    // ms to 0.01 (none when negative or not finite); code 64, text 600, id 160,
    // name 120 and value 64 characters; at most 16 displays; route unchanged.
    static DeepEvent make(DeepEventKind kind, Fields fields = {});

    bool operator==(const DeepEvent&) const = default;
};

// One finished line and the local day whose file it belongs to.
struct DeepLine {
    std::string day;
    std::string text;

    bool operator==(const DeepLine&) const = default;
};

}  // namespace morvit_deep_recording
