#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/Time.h"
#include "MorvitDiagnostics/DelayHistory.h"
#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitDiagnostics/DiagnosticsJson.h"
#include "MorvitDiagnostics/LatencyHistogram.h"
#include "MorvitDiagnostics/SessionRecorder.h"

namespace morvit_diagnostics {

// What the application hands the collector once a second.
struct DiagnosticsTick {
    static constexpr std::size_t maxReconnectMillis = 256;
    static constexpr std::int64_t maxRoundTripMs = 99'999;

    base::Instant at{};
    // Absent when no iPad holds the pen.
    std::optional<DiagRoute> route{};
    std::optional<DelaySummary> delay{};
    // The live link's running total of lost pen samples.
    std::uint64_t lostTotal = 0;
    std::optional<std::int64_t> roundTripMs{};
    // The receiver's running totals.
    OutputCounters counters{};
    std::optional<DiagErrorCode> error{};
    LatencyHistogram receiveToPost{};
    std::int64_t reconnectTotal = 0;
    // The newest reconnect durations, oldest first.
    std::vector<std::uint32_t> reconnectMillis{};
    std::optional<ProcessSample> process{};
    std::optional<FrameRateReading> frameRates{};

    // Keeps the newest 256 durations, a round trip only within 0...99,999 ms,
    // a reconnect total of at least 0 and a frame-rate reading only when it
    // holds a value.
    static DiagnosticsTick make(base::Instant at, std::optional<DiagRoute> route, std::optional<DelaySummary> delay,
                                std::uint64_t lostTotal, std::optional<std::int64_t> roundTripMs,
                                OutputCounters counters, std::optional<DiagErrorCode> error,
                                LatencyHistogram receiveToPost, std::int64_t reconnectTotal,
                                std::vector<std::uint32_t> reconnectMillis, std::optional<ProcessSample> process,
                                std::optional<FrameRateReading> frameRates);

    bool operator==(const DiagnosticsTick&) const = default;
};

// One event of the collector.
struct DiagEvent {
    enum class Kind : std::uint8_t { disconnected, reconnected, routeChanged, error };

    std::uint32_t t = 0;
    Kind kind = Kind::disconnected;
    std::optional<DiagRoute> route{};
    // Error events only.
    std::optional<DiagErrorCode> code{};
    // Reconnect events only: how long the pen was without its iPad.
    std::optional<std::uint32_t> ms{};

    diagnostics_json::Json toJson() const;
    static diagnostics_json::JsonResult<DiagEvent> fromJson(const diagnostics_json::Json& json);

    bool operator==(const DiagEvent&) const = default;
};

constexpr std::string_view rawValue(DiagEvent::Kind kind) {
    switch (kind) {
        case DiagEvent::Kind::disconnected:
            return "disconnected";
        case DiagEvent::Kind::reconnected:
            return "reconnected";
        case DiagEvent::Kind::routeChanged:
            return "routeChanged";
        case DiagEvent::Kind::error:
            return "error";
    }
    return "error";
}

// The live diagnostics: the delay history, a bounded list of events, the
// reconnects, the output counters, the latest frame rates and, while the user
// records one, the session. Fed one tick a second; every list is bounded.
class DiagnosticsCollector {
public:
    static constexpr std::size_t maxEvents = 256;
    static constexpr std::size_t maxReconnectMillis = 256;

    DiagnosticsCollector() = default;

    // False (and nothing changed) for a tick before the first one or not
    // later than the previous one.
    bool ingest(const DiagnosticsTick& tick);

    // A new empty session, replacing any earlier one.
    void startSession();
    // Stops a running session; nothing otherwise.
    void stopSession();
    bool isRecording() const { return session_ && !session_->stopped(); }

    // Whole seconds since the first tick, rounded to the nearest second and
    // held at 4,294,967,295; none before the first tick.
    std::optional<std::uint32_t> second(base::Instant at) const;

    const DelayHistory& history() const { return history_; }
    const std::vector<DiagEvent>& events() const { return events_; }
    std::int64_t reconnects() const { return reconnects_; }
    const std::vector<std::uint32_t>& reconnectMillis() const { return reconnectMillis_; }
    const std::optional<SessionRecorder>& session() const { return session_; }
    std::optional<DiagErrorCode> lastError() const { return lastError_; }
    const OutputCounters& counters() const { return counters_; }
    const std::optional<FrameRateReading>& frameRates() const { return frameRates_; }
    std::optional<std::uint32_t> frameRatesAt() const { return frameRatesAt_; }
    std::optional<base::Instant> startAt() const { return startAt_; }
    const std::optional<DiagnosticsTick>& last() const { return last_; }
    std::optional<DiagRoute> lastPointRoute() const { return lastPointRoute_; }
    std::int64_t reconnectTotalSeen() const { return reconnectTotalSeen_; }

    bool operator==(const DiagnosticsCollector&) const = default;

private:
    void addEvent(DiagEvent event);
    static std::optional<double> cpuPercent(const DiagnosticsTick& tick, const DiagnosticsTick& prev);

    DelayHistory history_{};
    std::vector<DiagEvent> events_{};
    std::int64_t reconnects_ = 0;
    std::vector<std::uint32_t> reconnectMillis_{};
    std::optional<SessionRecorder> session_{};
    std::optional<DiagErrorCode> lastError_{};
    OutputCounters counters_{};
    std::optional<FrameRateReading> frameRates_{};
    std::optional<std::uint32_t> frameRatesAt_{};
    std::optional<base::Instant> startAt_{};
    std::optional<DiagnosticsTick> last_{};
    std::optional<DiagRoute> lastPointRoute_{};
    std::int64_t reconnectTotalSeen_ = 0;
};

}  // namespace morvit_diagnostics

template <>
struct base::EnumCases<morvit_diagnostics::DiagEvent::Kind> {
    using E = morvit_diagnostics::DiagEvent::Kind;
    static constexpr std::array all{E::disconnected, E::reconnected, E::routeChanged, E::error};
};
