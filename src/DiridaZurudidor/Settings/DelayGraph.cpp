/*
 * Turns the delay history into the geometry of a graph, along with the texts around it.
 * DelayGraph::draw() sets up one Plot that maps seconds and milliseconds to coordinates, so scale
 * lines, route marks and curve line up. buckets() thins the points, and a single pass over the
 * result cuts the curve into strokes at gaps and route changes.
 */
#include "DiridaZurudidor/Settings/DelayGraph.h"

#include <algorithm>

#include "DiridaZurudidorCore/DiagnosticsFeed.h"

namespace dirida_zurudidor::settings {

namespace {

using morvit_diagnostics::DelayPoint;
using morvit_diagnostics::RouteMark;

// Seconds merged into one bucket; the longer range is thinned to a third of its seconds.
std::uint32_t bucketWidth(HistoryRange range) {
    return range == HistoryRange::oneMinute ? 1 : 3;
}
// Distance between the first and last second, one less than their number: 60 seconds run from 0 to
// 59.
double span(HistoryRange range) {
    return range == HistoryRange::oneMinute ? 59 : 599;
}

struct Plot {
    double width;
    double height;
    double start;
    double seconds;

    double x(double t) const { return DelayGraph::left + width * (t - start) / seconds; }
    double y(double ms) const {
        const double bottom = DelayGraph::top + height;
        // Written as a negation so that NaN also lands on the bottom line. Delays above maxMs stay
        // at the top edge.
        if (!(ms > 0)) {
            return bottom;
        }
        return DelayGraph::top + height * (1 - std::min(ms, DelayGraph::maxMs) / DelayGraph::maxMs);
    }
};

}  // namespace

RouteStyle RouteStyle::of(DiagRoute route) {
    switch (route) {
        case DiagRoute::usb:
            return {{243, 243, 245}, false};
        case DiagRoute::wifi:
            return {{142, 142, 150}, false};
        case DiagRoute::direct:
            return {{91, 91, 98}, true};
    }
    // Reached by a value that matches none of the cases; it is styled like the direct route.
    return {{91, 91, 98}, true};
}

std::array<DelayCard::Readout, 4> DelayCard::readouts(const DelayHistory& history, HistoryRange range) {
    using dirida_zurudidor_core::DiagnosticsFeed;
    const auto readouts = morvit_diagnostics::DelayReadouts::make(history, range);
    return {Readout{"Now", DiagnosticsFeed::msText(readouts.nowMs)},
            Readout{"Typical", DiagnosticsFeed::msText(readouts.typicalMs)},
            Readout{"Worst", DiagnosticsFeed::msText(readouts.worstMs)},
            Readout{"Lost", std::to_string(readouts.lost)}};
}

std::array<DelayCard::LegendEntry, 2> DelayCard::legend() {
    return {LegendEntry{morvit_diagnostics::title(DiagRoute::usb), DiagRoute::usb},
            LegendEntry{morvit_diagnostics::title(DiagRoute::wifi), DiagRoute::wifi}};
}

std::vector<DelayGraph::Bucket> DelayGraph::buckets(const DelayHistory& history, HistoryRange range) {
    const std::uint32_t width = bucketWidth(range);
    std::vector<Bucket> buckets;
    std::optional<std::uint32_t> group;
    for (const DelayPoint& point : history.window(range).points) {
        // The empty group differs from any number, so the first point always opens a bucket and
        // back() is valid. Groups follow absolute time, not the window's start: with width 3,
        // seconds 9, 10 and 11 share group 3 however the window slides.
        if (group != point.t / width) {
            group = point.t / width;
            buckets.push_back({point.t, std::nullopt, std::nullopt});
        }
        Bucket& bucket = buckets.back();
        // A bucket stands at its latest second and keeps the last known route.
        bucket.t = point.t;
        if (point.route) {
            bucket.route = point.route;
        }
        // The largest delay wins, so a spike survives thinning: 4, 20 and 7 ms give 20.
        if (point.delayMs && (!bucket.ms || *point.delayMs > *bucket.ms)) {
            bucket.ms = point.delayMs;
        }
    }
    return buckets;
}

DelayGraph DelayGraph::draw(const DelayHistory& history, HistoryRange range, double width, double height) {
    // The newest second falls on the right edge: with last second 100 and the one-minute range,
    // the start is 41. The lower limits of 1 keep the plot area positive in a tiny view.
    const Plot plot{std::max(width - left, 1.0), std::max(height - 20, 1.0),
                    static_cast<double>(history.lastSecond().value_or(0)) - span(range), span(range)};
    DelayGraph graph;
    for (int value = 0; value <= 50; value += 10) {
        graph.scale.push_back({value, plot.y(value), value == 0 ? 0.12 : 0.06});
    }
    for (const RouteMark& mark : history.window(range).marks) {
        graph.marks.push_back({plot.x(mark.t), std::string(mark.text())});
    }

    const std::vector<Bucket> all = buckets(history, range);
    std::optional<Stroke> open;
    // A stroke needs two points to form a line, so a lone point is dropped here. Either way no
    // stroke is left open.
    const auto close = [&graph, &open] {
        if (open && open->points.size() >= 2) {
            graph.strokes.push_back(std::move(*open));
        }
        open.reset();
    };
    for (const Bucket& bucket : all) {
        // A bucket without a delay or route ends the stroke, leaving a gap rather than a line
        // across it.
        if (!bucket.ms || !bucket.route) {
            close();
            continue;
        }
        const GraphPoint at{plot.x(bucket.t), plot.y(*bucket.ms)};
        if (!open) {
            open = Stroke{*bucket.route, {at}};
            continue;
        }
        // On a route change this point ends the old stroke and also starts the new one, so the
        // curve stays connected.
        open->points.push_back(at);
        if (*bucket.route != open->route) {
            // The joining segment keeps the earlier route's colour.
            close();
            open = Stroke{*bucket.route, {at}};
        }
    }
    // Must come before the final close(), which would discard a single point. Only the last stroke
    // gets a dot; isolated points earlier in the curve are not drawn.
    if (open && open->points.size() == 1) {
        graph.dot = Dot{open->route, open->points.front()};
        open.reset();
    }
    close();

    // Looks at delays, not strokes, so a delay without a route still suppresses the empty text.
    const bool hasData = std::ranges::any_of(all, [](const Bucket& bucket) { return bucket.ms.has_value(); });
    if (!hasData) {
        graph.emptyTextAt = GraphPoint{left + plot.width / 2, top + plot.height / 2};
    }
    return graph;
}

std::string_view DelayGraph::accessibilityLabel(HistoryRange range) {
    return range == HistoryRange::oneMinute ? "Delay over the last minute" : "Delay over the last 10 minutes";
}

std::string DelayGraph::accessibilityValue(const DelayHistory& history, HistoryRange range) {
    std::string value;
    for (const RouteMark& mark : history.window(range).marks) {
        if (!value.empty()) {
            value += ", ";
        }
        value += mark.text();
    }
    return value;
}

}  // namespace dirida_zurudidor::settings
