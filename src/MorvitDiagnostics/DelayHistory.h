#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitDiagnostics/DiagnosticsJson.h"

namespace morvit_diagnostics {

// One second of the delay history.
struct DelayPoint {
    // The collector second.
    std::uint32_t t = 0;
    // Absent when no iPad held the pen.
    std::optional<DiagRoute> route{};
    std::optional<double> delayMs{};
    // Never below delayMs.
    std::optional<double> worstMs{};
    std::uint32_t lost = 0;

    // Cleans both delays (measurement rule) and raises worst to the delay.
    static DelayPoint make(std::uint32_t t, std::optional<DiagRoute> route, std::optional<double> delayMs,
                           std::optional<double> worstMs, std::uint32_t lost);

    diagnostics_json::Json toJson() const;
    // Decoding does not clean.
    static diagnostics_json::JsonResult<DelayPoint> fromJson(const diagnostics_json::Json& json);

    bool operator==(const DelayPoint&) const = default;
};

// A change of route, at the first point on the new route.
struct RouteMark {
    std::uint32_t t = 0;
    std::optional<DiagRoute> from{};
    DiagRoute to = DiagRoute::usb;

    // The graph's label: "Cable in", "Cable out", or the new route's title.
    std::string_view text() const;

    diagnostics_json::Json toJson() const;
    static diagnostics_json::JsonResult<RouteMark> fromJson(const diagnostics_json::Json& json);

    bool operator==(const RouteMark&) const = default;
};

// The span the delay card and graph show; the raw value is its seconds.
enum class HistoryRange : std::uint16_t { oneMinute = 60, tenMinutes = 600 };

// "1 min", "10 min".
constexpr std::string_view title(HistoryRange range) {
    return range == HistoryRange::oneMinute ? "1 min" : "10 min";
}

// One point a second for the last ten minutes, with the route changes among them.
class DelayHistory {
public:
    static constexpr std::size_t maxPoints = 600;
    static constexpr std::size_t maxMarks = 64;

    struct Window {
        std::span<const DelayPoint> points{};
        std::span<const RouteMark> marks{};
    };

    // Adds a point later than the newest one; false (nothing changed) otherwise.
    bool append(const DelayPoint& point);
    // Folds a point of the newest point's second into it; false (nothing
    // changed) when the history is empty or the second differs.
    bool merge(const DelayPoint& point);

    std::optional<std::uint32_t> lastSecond() const;
    // The points and marks of the range's seconds ending at the newest point.
    Window window(HistoryRange range) const;

    const std::vector<DelayPoint>& points() const { return points_; }
    const std::vector<RouteMark>& marks() const { return marks_; }
    std::optional<DiagRoute> lastRoute() const { return lastRoute_; }

    bool operator==(const DelayHistory&) const = default;

private:
    void noteRoute(const DelayPoint& point);
    void pruneMarks();

    std::vector<DelayPoint> points_{};
    std::vector<RouteMark> marks_{};
    std::optional<DiagRoute> lastRoute_{};
};

// The numbers of the delay card for one range.
struct DelayReadouts {
    // The newest point's delay, of the whole history.
    std::optional<double> nowMs{};
    // Median of the range's delays.
    std::optional<double> typicalMs{};
    std::optional<double> worstMs{};
    std::uint64_t lost = 0;

    static DelayReadouts make(const DelayHistory& history, HistoryRange range);

    bool operator==(const DelayReadouts&) const = default;
};

}  // namespace morvit_diagnostics

template <>
struct base::EnumCases<morvit_diagnostics::HistoryRange> {
    using E = morvit_diagnostics::HistoryRange;
    static constexpr std::array all{E::oneMinute, E::tenMinutes};
};
