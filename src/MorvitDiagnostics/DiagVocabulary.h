#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "Base/EnumCases.h"
#include "Base/Time.h"
#include "MorvitDiagnostics/DiagnosticsJson.h"

namespace morvit_diagnostics {

// The route of the pen link in one second; the raw value is its JSON text.
enum class DiagRoute : std::uint8_t { usb, wifi, direct };

constexpr std::string_view rawValue(DiagRoute route) {
    switch (route) {
        case DiagRoute::usb:
            return "usb";
        case DiagRoute::wifi:
            return "wifi";
        case DiagRoute::direct:
            return "direct";
    }
    return "usb";
}

// "USB", "Wi-Fi", "Direct".
constexpr std::string_view title(DiagRoute route) {
    switch (route) {
        case DiagRoute::usb:
            return "USB";
        case DiagRoute::wifi:
            return "Wi-Fi";
        case DiagRoute::direct:
            return "Direct";
    }
    return "USB";
}

// The stable error codes the diagnostics keep in place of any error text.
enum class DiagErrorCode : std::uint8_t {
    postFailed,
    releaseFailed,
    receiverStartFailed,
    appMissing,
    appOpenFailed,
    loginItemFailed,
    other,
};

constexpr std::string_view rawValue(DiagErrorCode code) {
    switch (code) {
        case DiagErrorCode::postFailed:
            return "output.post_failed";
        case DiagErrorCode::releaseFailed:
            return "output.release_failed";
        case DiagErrorCode::receiverStartFailed:
            return "receiver.start_failed";
        case DiagErrorCode::appMissing:
            return "app_key.app_missing";
        case DiagErrorCode::appOpenFailed:
            return "app_key.open_failed";
        case DiagErrorCode::loginItemFailed:
            return "login_item.failed";
        case DiagErrorCode::other:
            return "other";
    }
    return "other";
}

// The code of the receiver's last error text: "Posting <action> failed" and
// "Release failed: <detail>" have codes of their own, any other text is other.
std::optional<DiagErrorCode> classify(const std::optional<std::string_view>& text);

// The machine's thermal state as the diagnostics record it, ordered from
// nominal (lowest) to critical.
enum class ThermalLevel : std::uint8_t { nominal, fair, serious, critical };

constexpr std::string_view rawValue(ThermalLevel level) {
    switch (level) {
        case ThermalLevel::nominal:
            return "nominal";
        case ThermalLevel::fair:
            return "fair";
        case ThermalLevel::serious:
            return "serious";
        case ThermalLevel::critical:
            return "critical";
    }
    return "nominal";
}

// The larger of an optional level and a new one.
constexpr ThermalLevel higher(std::optional<ThermalLevel> held, ThermalLevel level) {
    return held ? std::max(*held, level) : level;
}

// The pen delay of one second. The worst is never below the median and the
// sample count never negative.
class DelaySummary {
public:
    DelaySummary(base::Duration medianNanos, base::Duration worstNanos, std::int64_t samples)
        : medianNanos_(medianNanos),
          worstNanos_(std::max(medianNanos, worstNanos)),
          samples_(std::max<std::int64_t>(samples, 0)) {}

    base::Duration medianNanos() const { return medianNanos_; }
    base::Duration worstNanos() const { return worstNanos_; }
    std::int64_t samples() const { return samples_; }

    bool operator==(const DelaySummary&) const = default;

private:
    base::Duration medianNanos_{};
    base::Duration worstNanos_{};
    std::int64_t samples_{};
};

// The receiver's running totals of its event output.
struct OutputCounters {
    std::uint64_t posted = 0;
    std::uint64_t postFailures = 0;
    std::uint64_t releaseFailures = 0;
    std::uint64_t malformed = 0;

    // The counts since an earlier reading; a count that went back (the
    // receiver restarted) is taken whole.
    OutputCounters since(const OutputCounters& earlier) const;

    // Field by field, wrapping.
    OutputCounters operator+(const OutputCounters& other) const;
    OutputCounters& operator+=(const OutputCounters& other) { return *this = *this + other; }

    bool operator==(const OutputCounters&) const = default;
};

// One reading of this application's own process.
struct ProcessSample {
    // CPU time used since the process started.
    base::Duration cpuNanos{};
    std::uint64_t footprintBytes = 0;
    ThermalLevel thermal = ThermalLevel::nominal;

    bool operator==(const ProcessSample&) const = default;
};

// The Display mode frame rates of one second; every field may be absent.
struct FrameRateReading {
    std::optional<double> captureFps{};
    std::optional<std::int64_t> captureTarget{};
    std::optional<std::int64_t> displayHz{};
    std::optional<double> presentFps{};

    // The cleaned reading: rates through the measurement rule, the target and
    // the display rate only within 1...1000.
    static FrameRateReading cleaned(std::optional<double> captureFps, std::optional<std::int64_t> captureTarget,
                                    std::optional<std::int64_t> displayHz, std::optional<double> presentFps);

    bool isEmpty() const { return !captureFps && !captureTarget && !displayHz && !presentFps; }

    // Decoding does not clean.
    diagnostics_json::Json toJson() const;
    static diagnostics_json::JsonResult<FrameRateReading> fromJson(const diagnostics_json::Json& json);

    bool operator==(const FrameRateReading&) const = default;
};

// Nanoseconds as milliseconds with one decimal, halves rounded up.
double millisecondsFromNanos(base::Duration nanos);

// Capped at 1,000,000, then one decimal with halves away from zero.
double roundTenth(double value);

// A measurement as the diagnostics keep it: absent, not finite or negative
// gives none, anything else its roundTenth.
std::optional<double> cleanMeasurement(std::optional<double> value);

// A time-weighted mean share: none without weight, else cleaned.
std::optional<double> weightedMean(double weightedSum, std::uint64_t weight);

// Bytes in units of 1,048,576, one decimal.
std::optional<double> megabytes(std::optional<std::uint64_t> bytes);

// The nearest-rank percentile of an ascending array: rank = ceil(p x n) held
// within 1...n; none for an empty array. The median (p = 0.5) of an even
// count is the lower middle element.
template <class T>
std::optional<T> nearestRankPercentile(std::span<const T> sorted, double p) {
    if (sorted.empty()) {
        return std::nullopt;
    }
    const double n = static_cast<double>(sorted.size());
    const double wanted = std::ceil(p * n);
    std::size_t rank = 1;
    if (wanted >= n) {
        rank = sorted.size();
    } else if (wanted > 1) {
        rank = static_cast<std::size_t>(wanted);
    }
    return sorted[rank - 1];
}

}  // namespace morvit_diagnostics

template <>
struct base::EnumCases<morvit_diagnostics::DiagRoute> {
    using E = morvit_diagnostics::DiagRoute;
    static constexpr std::array all{E::usb, E::wifi, E::direct};
};

template <>
struct base::EnumCases<morvit_diagnostics::DiagErrorCode> {
    using E = morvit_diagnostics::DiagErrorCode;
    static constexpr std::array all{E::postFailed,      E::releaseFailed,   E::receiverStartFailed, E::appMissing,
                                    E::appOpenFailed,   E::loginItemFailed, E::other};
};

template <>
struct base::EnumCases<morvit_diagnostics::ThermalLevel> {
    using E = morvit_diagnostics::ThermalLevel;
    static constexpr std::array all{E::nominal, E::fair, E::serious, E::critical};
};
