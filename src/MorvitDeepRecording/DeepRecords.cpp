/*
 * Brings raw readings within the limits of the record types: numbers rounded, unusable readings
 * made absent, text clipped, lists capped. The make functions keep no state and report no failure,
 * so a bad reading shows only as a missing or adjusted field. The structs are open aggregates, and
 * a value filled in field by field skips these rules. Event kinds are tied to their texts by one
 * table that serves both directions of the conversion.
 */
#include "MorvitDeepRecording/DeepRecords.h"

#include <algorithm>

#include "MorvitDeepRecording/DeepText.h"

namespace morvit_deep_recording {

RawPenSample RawPenSample::make(Transport transport, std::uint8_t kind, std::uint64_t receivedAt,
                                std::uint64_t postStart, std::uint64_t postEnd, std::optional<std::uint64_t> sentAt,
                                std::optional<std::uint64_t> excessNanos) {
    RawPenSample sample;
    sample.transport = transport;
    sample.kind = kind <= 3 ? kind : 255;
    sample.receivedAt = receivedAt;
    // Each bound builds on the one before: with receivedAt 100, postStart 90 and postEnd 95, both
    // post times become 100. Comparing postEnd with the raw postStart instead would leave it at
    // 95, before the receipt.
    sample.postStart = std::max(postStart, receivedAt);
    sample.postEnd = std::max(postEnd, sample.postStart);
    if (transport == Transport::wifi) {
        sample.sentAt = sentAt;
        sample.excessNanos = excessNanos;
    }
    return sample;
}

WifiState WifiState::make(bool on, std::optional<std::int64_t> rssi, std::optional<std::int64_t> noise,
                          std::optional<double> txMbps, std::optional<std::int64_t> channel,
                          std::optional<std::string> band, std::optional<std::int64_t> widthMHz) {
    // Tests for zero, not sign, because dBm readings are normally negative: -60 stays, 0 becomes
    // none.
    const auto nonZero = [](std::optional<std::int64_t> v) { return v && *v != 0 ? v : std::nullopt; };
    const auto positive = [](std::optional<std::int64_t> v) { return v && *v > 0 ? v : std::nullopt; };
    return WifiState{
        .on = on,
        .rssi = nonZero(rssi),
        .noise = nonZero(noise),
        .txMbps = roundTenth(txMbps),
        .channel = positive(channel),
        .band = std::move(band),
        .widthMHz = positive(widthMHz),
    };
}

MacState MacState::make(std::optional<double> cpu, std::optional<double> cpuApp, std::optional<std::string> mem,
                        std::optional<double> swapMB, std::optional<double> compressedMB,
                        std::optional<double> appMB, std::optional<std::string> thermal,
                        std::optional<PowerState> power, std::optional<WifiState> wifi) {
    return MacState{
        .cpu = roundTenth(cpu),
        .cpuApp = roundTenth(cpuApp),
        .mem = std::move(mem),
        .swapMB = roundTenth(swapMB),
        .compressedMB = roundTenth(compressedMB),
        .appMB = roundTenth(appMB),
        .thermal = std::move(thermal),
        .power = std::move(power),
        .wifi = std::move(wifi),
    };
}

DisplayInfo DisplayInfo::make(std::int64_t width, std::int64_t height, std::optional<double> hz, bool main,
                              bool builtin) {
    auto rounded = roundTenth(hz);
    // Tested after rounding, since 0.04 is positive but rounds to 0.0. The negated comparison
    // would also drop a NaN.
    if (rounded && !(*rounded > 0)) {
        rounded.reset();
    }
    return DisplayInfo{
        .width = std::max<std::int64_t>(width, 0),
        .height = std::max<std::int64_t>(height, 0),
        .hz = rounded,
        .main = main,
        .builtin = builtin,
    };
}

namespace {
// Indexed by the enumerator's number, so the order must match DeepEventKind. A new kind needs its
// text at the same position and an entry in allDeepEventKinds; a raised array size with no text
// added still compiles and leaves an empty text.
constexpr std::array<std::string_view, 17> kindTexts = {
    "connected", "disconnected", "reconnected", "route",    "error",  "transport", "app",
    "displays",  "power",        "thermal",     "memory",   "system", "receiver",  "coaching",
    "freeze",    "hotkey",       "gap",
};
}  // namespace

std::string_view rawValue(DeepEventKind kind) {
    return kindTexts[static_cast<std::size_t>(kind)];
}

// Searches through rawValue, so the two directions cannot disagree. The match is exact, case
// included, and an unknown text gives none.
std::optional<DeepEventKind> deepEventKindFromRaw(std::string_view raw) {
    for (DeepEventKind kind : allDeepEventKinds) {
        if (rawValue(kind) == raw) {
            return kind;
        }
    }
    return std::nullopt;
}

DeepEvent DeepEvent::make(DeepEventKind kind, Fields fields) {
    DeepEvent event;
    event.kind = kind;
    event.route = std::move(fields.route);
    event.ms = roundHundredth(fields.ms);
    // Clipping gives none for text that is blank once cleaned, so these fields are either absent
    // or hold something visible to count.
    event.code = DeepText::clip(fields.code, 64);
    event.text = DeepText::clip(fields.text, 600);
    event.id = DeepText::clip(fields.id, 160);
    event.name = DeepText::clip(fields.name, 120);
    event.value = DeepText::clip(fields.value, 64);
    event.displays = std::move(fields.displays);
    // Keeps the first 16. The size check matters because resize on a shorter list would pad it
    // with default displays.
    if (event.displays && event.displays->size() > maxDisplays) {
        event.displays->resize(maxDisplays);
    }
    event.power = std::move(fields.power);
    return event;
}

}  // namespace morvit_deep_recording
