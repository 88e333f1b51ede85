#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Base/Time.h"
#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitDiagnostics/DiagnosticsJson.h"
#include "MorvitDiagnostics/LatencyHistogram.h"
#include "MorvitDiagnostics/LatencyStats.h"

namespace morvit_diagnostics {

// One diagnostics second as the session recorder takes it.
struct SecondRecord {
    base::Instant at{};
    // Time since the previous tick; zero when there was none.
    base::Duration nanos{};
    std::optional<DiagRoute> route{};
    std::optional<DelaySummary> delay{};
    std::uint64_t lost = 0;
    std::int64_t reconnected = 0;
    bool routeChanged = false;
    std::optional<std::int64_t> roundTripMs{};
    // The second's counts, not running totals.
    OutputCounters counters{};
    LatencyHistogram receiveToPost{};
    std::optional<double> cpuPercent{};
    std::optional<std::uint64_t> footprintBytes{};
    std::optional<ThermalLevel> thermal{};

    // Keeps reconnected at least 0 and a CPU share only when finite and not negative.
    static SecondRecord make(base::Instant at, base::Duration nanos, std::optional<DiagRoute> route,
                             std::optional<DelaySummary> delay, std::uint64_t lost, std::int64_t reconnected,
                             bool routeChanged, std::optional<std::int64_t> roundTripMs, OutputCounters counters,
                             LatencyHistogram receiveToPost, std::optional<double> cpuPercent,
                             std::optional<std::uint64_t> footprintBytes, std::optional<ThermalLevel> thermal);

    bool operator==(const SecondRecord&) const = default;
};

// Whole seconds per route within one minute; "none" is time without a link.
struct RouteSeconds {
    std::int64_t usb = 0;
    std::int64_t wifi = 0;
    std::int64_t direct = 0;
    std::int64_t none = 0;

    diagnostics_json::Json toJson() const;
    static diagnostics_json::JsonResult<RouteSeconds> fromJson(const diagnostics_json::Json& json);

    bool operator==(const RouteSeconds&) const = default;
};

class SessionRecorder;

// One recorded minute.
struct MinuteSummary {
    // From 1; minutes without a second have no summary, so numbers can jump.
    std::int64_t minute = 0;
    std::int64_t seconds = 0;
    RouteSeconds routes{};
    std::int64_t drawingSeconds = 0;
    std::optional<double> delayTypicalMs{};
    std::optional<double> delayWorstMs{};
    std::uint64_t lost = 0;
    std::int64_t reconnects = 0;
    std::int64_t routeChanges = 0;
    std::optional<std::int64_t> roundTripMs{};
    std::uint64_t posted = 0;
    std::uint64_t postFailures = 0;
    std::uint64_t releaseFailures = 0;
    std::uint64_t malformed = 0;
    std::optional<LatencyStats> receiveToPost{};
    std::optional<double> cpuMeanPercent{};
    std::optional<double> cpuMaxPercent{};
    std::optional<double> memoryMB{};
    std::optional<ThermalLevel> thermal{};

    diagnostics_json::Json toJson() const;
    static diagnostics_json::JsonResult<MinuteSummary> fromJson(const diagnostics_json::Json& json);

    bool operator==(const MinuteSummary&) const = default;
};

// Condenses a recorded session, one second at a time, into minute summaries
// counted on the monotonic clock from the session's first second. Stops by
// itself four hours after that.
class SessionRecorder {
public:
    static constexpr std::int64_t maxMinutes = 240;
    static constexpr base::Duration minuteNanos = base::Duration::seconds(60);
    static constexpr base::Duration maxDuration = minuteNanos * maxMinutes;
    // No second covers more than this.
    static constexpr base::Duration maxSecondNanos = base::Duration::seconds(5);
    // Delays and round trips kept per minute for the medians.
    static constexpr std::size_t maxSamples = 600;

    // The minute in progress.
    struct Accumulator {
        std::int64_t readings = 0;
        base::Duration cover{};
        base::Duration usb{};
        base::Duration wifi{};
        base::Duration direct{};
        base::Duration none{};
        base::Duration drawing{};
        std::vector<double> delays{};
        std::optional<double> worst{};
        std::uint64_t lost = 0;
        std::int64_t reconnects = 0;
        std::int64_t routeChanges = 0;
        std::vector<std::int64_t> rtts{};
        OutputCounters counters{};
        LatencyHistogram receiveToPost{};
        double cpuWeighted = 0;
        std::uint64_t cpuNanos = 0;
        std::optional<double> cpuMax{};
        std::optional<std::uint64_t> footprint{};
        std::optional<ThermalLevel> thermal{};

        bool operator==(const Accumulator&) const = default;
    };

    SessionRecorder() = default;

    // Ignored once stopped and for a second out of order.
    void record(const SecondRecord& second);
    // Closes the minute in progress and stops; nothing when already stopped.
    void stop();

    // Whole seconds from the start of the first second to the latest second.
    std::uint64_t elapsedSeconds() const;
    // The closed minutes and, when it has a reading, the minute in progress.
    std::vector<MinuteSummary> minuteSummaries() const;

    const std::vector<MinuteSummary>& minutes() const { return minutes_; }
    bool stopped() const { return stopped_; }
    bool hitCap() const { return hitCap_; }
    const LatencyHistogram& receiveToPost() const { return receiveToPost_; }
    std::optional<base::Instant> origin() const { return origin_; }
    std::optional<base::Instant> latest() const { return latest_; }
    std::int64_t currentIndex() const { return currentIndex_; }
    const Accumulator& current() const { return current_; }

    static MinuteSummary summary(std::int64_t minute, const Accumulator& accumulator);

    bool operator==(const SessionRecorder&) const = default;

private:
    void closeMinute();
    static void addCover(Accumulator& accumulator, const SecondRecord& second, base::Duration n);
    static void addValues(Accumulator& accumulator, const SecondRecord& second);

    std::vector<MinuteSummary> minutes_{};
    bool stopped_ = false;
    bool hitCap_ = false;
    LatencyHistogram receiveToPost_{};
    std::optional<base::Instant> origin_{};
    std::optional<base::Instant> latest_{};
    std::int64_t currentIndex_ = 0;
    Accumulator current_{};
};

}  // namespace morvit_diagnostics
