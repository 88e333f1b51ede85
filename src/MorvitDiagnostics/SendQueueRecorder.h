#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/Time.h"
#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitDiagnostics/DiagnosticsJson.h"
#include "MorvitDiagnostics/LatencyHistogram.h"
#include "MorvitDiagnostics/LatencyStats.h"

namespace morvit_diagnostics {

// The iPad's side: how long each pen state the iPad sends waits on the iPad
// before the network stack reports it processed, per route, with the states
// superseded, dropped or failed and the iPad app's own process readings,
// summarised per minute. All times are one monotonic clock of the iPad's.
class SendQueueRecorder {
public:
    enum class Route : std::uint8_t { usb, wifi };

    // The totals of one route since the recording began.
    struct Lane {
        LatencyHistogram age{};
        std::uint64_t failed = 0;
        std::uint64_t superseded = 0;
        std::uint64_t dropped = 0;
        bool operator==(const Lane&) const = default;
    };

    // One closed minute.
    struct Minute {
        // From 1 at the recorder's creation.
        std::int64_t minute = 0;
        std::optional<LatencyStats> usb{};
        std::optional<LatencyStats> wifi{};
        std::uint64_t usbFailed = 0;
        std::uint64_t wifiFailed = 0;
        std::uint64_t usbSuperseded = 0;
        std::uint64_t wifiSuperseded = 0;
        std::uint64_t usbDropped = 0;
        std::uint64_t wifiDropped = 0;
        std::optional<double> cpuMeanPercent{};
        std::optional<double> cpuMaxPercent{};
        std::optional<double> memoryMB{};
        std::optional<ThermalLevel> thermal{};

        diagnostics_json::Json toJson() const;
        static diagnostics_json::JsonResult<Minute> fromJson(const diagnostics_json::Json& json);
        bool operator==(const Minute&) const = default;
    };

    // The open minute.
    struct Accumulator {
        std::int64_t events = 0;
        std::array<LatencyHistogram, 2> age{};
        std::array<std::uint64_t, 2> failed{};
        std::array<std::uint64_t, 2> superseded{};
        std::array<std::uint64_t, 2> dropped{};
        double cpuWeighted = 0;
        std::uint64_t cpuNanos = 0;
        std::optional<double> cpuMax{};
        std::optional<std::uint64_t> footprint{};
        std::optional<ThermalLevel> thermal{};
        bool operator==(const Accumulator&) const = default;
    };

    static constexpr base::Duration minuteNanos = base::Duration::seconds(60);
    static constexpr std::int64_t maxMinutes = 240;
    static constexpr base::Duration maxDuration = minuteNanos * maxMinutes;

    explicit SendQueueRecorder(base::Instant now) : origin_(now), latest_(now) {}

    // A pen state taken to send at takenAt whose completion arrived at
    // completedAt; a failed completion records no age. A send taken before
    // the recording or completing before it was taken is refused.
    void recordSend(Route route, base::Instant takenAt, base::Instant completedAt, bool failed);
    void recordSuperseded(Route route, base::Instant at);
    void recordDropped(Route route, base::Instant at);
    // A process reading of the iPad app: the CPU share between two readings,
    // the largest footprint and the worst thermal level.
    void noteProcess(const ProcessSample& sample, base::Instant at);
    // Ends the recording, closing the open minute.
    void stop();

    const Lane& lane(Route route) const { return route == Route::usb ? usb_ : wifi_; }
    // Whole seconds from the creation to the latest accepted event.
    std::uint64_t seconds() const { return (latest_ - origin_).count() / 1'000'000'000; }
    // The closed minutes and, when it holds events, the open one.
    std::vector<Minute> allMinutes() const;

    const Lane& usb() const { return usb_; }
    const Lane& wifi() const { return wifi_; }
    std::uint64_t refused() const { return refused_; }
    const std::vector<Minute>& minutes() const { return minutes_; }
    bool stopped() const { return stopped_; }
    bool hitCap() const { return hitCap_; }
    base::Instant origin() const { return origin_; }
    base::Instant latest() const { return latest_; }
    std::int64_t currentIndex() const { return currentIndex_; }
    const Accumulator& current() const { return current_; }

    static Minute summary(std::int64_t minute, const Accumulator& accumulator);

    bool operator==(const SendQueueRecorder&) const = default;

private:
    Lane& laneOf(Route route) { return route == Route::usb ? usb_ : wifi_; }
    // Moves the open minute on to the event's minute; false at the cap.
    bool advance(base::Instant to);
    void closeMinute();
    void count(Route route, std::uint64_t Lane::*laneField, std::array<std::uint64_t, 2> Accumulator::*minuteField,
               base::Instant at);

    Lane usb_{};
    Lane wifi_{};
    std::uint64_t refused_ = 0;
    std::vector<Minute> minutes_{};
    bool stopped_ = false;
    bool hitCap_ = false;
    base::Instant origin_{};
    base::Instant latest_{};
    std::int64_t currentIndex_ = 0;
    Accumulator current_{};
    std::optional<base::Instant> lastProcessAt_{};
    base::Duration lastCPUNanos_{};
};

constexpr std::string_view rawValue(SendQueueRecorder::Route route) {
    return route == SendQueueRecorder::Route::usb ? "usb" : "wifi";
}

}  // namespace morvit_diagnostics

template <>
struct base::EnumCases<morvit_diagnostics::SendQueueRecorder::Route> {
    using E = morvit_diagnostics::SendQueueRecorder::Route;
    static constexpr std::array all{E::usb, E::wifi};
};
