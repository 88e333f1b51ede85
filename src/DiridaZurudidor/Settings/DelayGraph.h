#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DiridaZurudidor/Settings/SettingsWindow.h"
#include "MorvitDiagnostics/DelayHistory.h"

namespace dirida_zurudidor::settings {

using morvit_diagnostics::DelayHistory;
using morvit_diagnostics::DiagRoute;
using morvit_diagnostics::HistoryRange;

// How a route's delay is drawn.
struct RouteStyle {
    Rgb colour;
    // Dashed 4 on, 3 off.
    bool dashed = false;
    static RouteStyle of(DiagRoute route);
    bool operator==(const RouteStyle&) const = default;
};

// The four numbers and the legend above the graph.
struct DelayCard {
    struct Readout {
        std::string label;
        std::string value;
        bool operator==(const Readout&) const = default;
    };
    struct LegendEntry {
        std::string_view label;
        DiagRoute route;
    };

    // Now, Typical, Worst and Lost.
    static std::array<Readout, 4> readouts(const DelayHistory& history, HistoryRange range);
    // USB and Wi-Fi: the routes this computer draws. (A direct peer-to-peer link, which
    // Linux does not offer, keeps its dashed style should a reading name it.)
    static std::array<LegendEntry, 2> legend();
};

struct GraphPoint {
    double x = 0;
    double y = 0;
    bool operator==(const GraphPoint&) const = default;
};

// The delay graph's pieces for a canvas of a given size, origin top left,
// drawn in this order: the scale, the route marks, the line (strokes, then
// a dot for a lone newest point) and, without data, the empty text.
struct DelayGraph {
    struct Bucket {
        std::uint32_t t = 0;
        std::optional<DiagRoute> route;
        std::optional<double> ms;
        bool operator==(const Bucket&) const = default;
    };
    struct ScaleLine {
        int value = 0;
        double y = 0;
        // White at this opacity: 12 % for the 0 line, 6 % for the others.
        double opacity = 0;
        bool operator==(const ScaleLine&) const = default;
    };
    struct Mark {
        double x = 0;
        std::string text;
        bool operator==(const Mark&) const = default;
    };
    // One route run, stroked as one path.
    struct Stroke {
        DiagRoute route;
        std::vector<GraphPoint> points;
        bool operator==(const Stroke&) const = default;
    };
    struct Dot {
        DiagRoute route;
        GraphPoint centre;
        bool operator==(const Dot&) const = default;
    };

    static constexpr double left = 24;
    static constexpr double top = 16;
    static constexpr double maxMs = 50;
    static constexpr double preferredHeight = 112;
    static constexpr std::string_view emptyText = "Draw with the Pencil to see the delay";

    std::vector<ScaleLine> scale;
    std::vector<Mark> marks;
    std::vector<Stroke> strokes;
    std::optional<Dot> dot;
    // Where the empty text is centred, without data.
    std::optional<GraphPoint> emptyTextAt;

    // One bucket per 1 s (one minute) or 3 s (ten minutes) of the window.
    static std::vector<Bucket> buckets(const DelayHistory& history, HistoryRange range);
    static DelayGraph draw(const DelayHistory& history, HistoryRange range, double width, double height);

    // "Delay over the last minute", "Delay over the last 10 minutes".
    static std::string_view accessibilityLabel(HistoryRange range);
    // The window's route marks, joined by ", ".
    static std::string accessibilityValue(const DelayHistory& history, HistoryRange range);
};

}  // namespace dirida_zurudidor::settings
