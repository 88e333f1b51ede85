/*
 * Holds the pen delay second by second, together with the moments the route changed, and condenses
 * a range of it into a few numbers. A new second enters through append, and later data for that
 * same second through merge; both note the route first and prune the marks last. Points stay in
 * strictly ascending time and marks in ascending time, which lets window cut both lists at one
 * start second. DelayReadouts works only on what window and points return and changes nothing in
 * the history.
 */
#include "MorvitDiagnostics/DelayHistory.h"

#include <algorithm>
#include <limits>

namespace morvit_diagnostics {

using diagnostics_json::Json;
using diagnostics_json::ObjectReader;

namespace {

// Raises worst to the delay when there is a delay.
std::optional<double> raisedWorst(std::optional<double> delayMs, std::optional<double> worstMs) {
    if (!delayMs) {
        return worstMs;
    }
    return worstMs ? std::max(*worstMs, *delayMs) : *delayMs;
}

}  // namespace

DelayPoint DelayPoint::make(std::uint32_t t, std::optional<DiagRoute> route, std::optional<double> delayMs,
                            std::optional<double> worstMs, std::uint32_t lost) {
    const auto delay = cleanMeasurement(delayMs);
    // Both values are rounded before they are compared, so worst cannot end up below the delay: a
    // delay of 12.34 with a worst of 5 is stored as 12.3 and 12.3.
    return {t, route, delay, raisedWorst(delay, cleanMeasurement(worstMs)), lost};
}

Json DelayPoint::toJson() const {
    Json json = Json::object();
    json["t"] = t;
    diagnostics_json::put(json, "route", route);
    diagnostics_json::put(json, "delayMs", delayMs);
    diagnostics_json::put(json, "worstMs", worstMs);
    json["lost"] = lost;
    return json;
}

diagnostics_json::JsonResult<DelayPoint> DelayPoint::fromJson(const Json& json) {
    ObjectReader read(json);
    DelayPoint point;
    point.t = read.required<std::uint32_t>("t");
    point.route = read.optional<DiagRoute>("route");
    point.delayMs = read.optional<double>("delayMs");
    point.worstMs = read.optional<double>("worstMs");
    point.lost = read.required<std::uint32_t>("lost");
    return read.finish(point);
}

// The cable decides the label before anything else: any change to usb is "Cable in", any other
// change from usb is "Cable out", and wifi to direct falls through to "Direct".
std::string_view RouteMark::text() const {
    if (to == DiagRoute::usb) {
        return "Cable in";
    }
    if (from == DiagRoute::usb) {
        return "Cable out";
    }
    return title(to);
}

Json RouteMark::toJson() const {
    Json json = Json::object();
    json["t"] = t;
    diagnostics_json::put(json, "from", from);
    json["to"] = diagnostics_json::encode(to);
    return json;
}

diagnostics_json::JsonResult<RouteMark> RouteMark::fromJson(const Json& json) {
    ObjectReader read(json);
    RouteMark mark;
    mark.t = read.required<std::uint32_t>("t");
    mark.from = read.optional<DiagRoute>("from");
    mark.to = read.required<DiagRoute>("to");
    return read.finish(mark);
}

void DelayHistory::noteRoute(const DelayPoint& point) {
    // A second without a link does not end the route before it.
    if (!point.route) {
        return;
    }
    // The first route seen only sets lastRoute_, since there is nothing to change from. With usb,
    // no link, wifi, the mark carries the wifi second and from usb; with usb, no link, usb, there
    // is no mark.
    if (lastRoute_ && *lastRoute_ != *point.route) {
        marks_.push_back(RouteMark{point.t, lastRoute_, *point.route});
    }
    lastRoute_ = point.route;
}

void DelayHistory::pruneMarks() {
    if (!points_.empty()) {
        const std::uint32_t oldest = points_.front().t;
        // A mark in the same second as the oldest point is kept, because that point is still on
        // the graph.
        std::erase_if(marks_, [&](const RouteMark& mark) { return mark.t < oldest; });
    }
    if (marks_.size() > maxMarks) {
        marks_.erase(marks_.begin(), marks_.end() - static_cast<std::ptrdiff_t>(maxMarks));
    }
}

bool DelayHistory::append(const DelayPoint& point) {
    // This test must come before noteRoute, so that a refused point leaves neither a mark nor a
    // changed lastRoute_. It also keeps the seconds strictly ascending, which window relies on.
    if (!points_.empty() && points_.back().t >= point.t) {
        return false;
    }
    noteRoute(point);
    points_.push_back(point);
    if (points_.size() > maxPoints) {
        // The limit counts points, not seconds, so a history with skipped seconds can reach back
        // further than ten minutes.
        points_.erase(points_.begin(), points_.end() - static_cast<std::ptrdiff_t>(maxPoints));
    }
    pruneMarks();
    return true;
}

bool DelayHistory::merge(const DelayPoint& point) {
    if (points_.empty() || points_.back().t != point.t) {
        return false;
    }
    // A route change inside one second adds a mark with that second's t, so several marks may
    // share the same t.
    noteRoute(point);
    DelayPoint& stored = points_.back();
    stored.route = point.route;
    const auto delay = cleanMeasurement(point.delayMs ? point.delayMs : stored.delayMs);
    std::optional<double> worst = stored.worstMs;
    if (point.worstMs) {
        worst = worst ? std::max(*worst, *point.worstMs) : *point.worstMs;
    }
    stored.delayMs = delay;
    // The worst is raised again because the delay may have grown: a stored delay of 10 and worst
    // of 20, merged with a delay of 25 and no worst, becomes 25 and 25.
    stored.worstMs = raisedWorst(delay, cleanMeasurement(worst));
    // Added in 64 bits and then capped, so a full counter stays at its maximum instead of wrapping
    // to a small number.
    const std::uint64_t lost = std::uint64_t{stored.lost} + point.lost;
    stored.lost = static_cast<std::uint32_t>(std::min<std::uint64_t>(lost, std::numeric_limits<std::uint32_t>::max()));
    // No point was added, but noteRoute may have pushed the marks over their limit.
    pruneMarks();
    return true;
}

std::optional<std::uint32_t> DelayHistory::lastSecond() const {
    if (points_.empty()) {
        return std::nullopt;
    }
    return points_.back().t;
}

DelayHistory::Window DelayHistory::window(HistoryRange range) const {
    if (points_.empty()) {
        return {};
    }
    const std::uint32_t last = points_.back().t;
    const auto seconds = static_cast<std::uint32_t>(range);
    // The newest second counts as part of the range: with last 1000 and 60 seconds the start is
    // 941. The comparison keeps the unsigned subtraction from wrapping early on, so last 59 starts
    // at 0 and last 60 at 1.
    const std::uint32_t start = last < seconds ? 0 : last - (seconds - 1);
    const auto firstPoint = std::find_if(points_.begin(), points_.end(),
                                         [&](const DelayPoint& point) { return point.t >= start; });
    const auto firstMark = std::find_if(marks_.begin(), marks_.end(),
                                        [&](const RouteMark& mark) { return mark.t >= start; });
    // The spans point into the history's own vectors, so use them before the next append or merge,
    // which may move or erase the elements.
    return {std::span<const DelayPoint>(firstPoint, points_.end()), std::span<const RouteMark>(firstMark, marks_.end())};
}

DelayReadouts DelayReadouts::make(const DelayHistory& history, HistoryRange range) {
    const auto window = history.window(range);
    DelayReadouts readouts;
    std::vector<double> delays;
    for (const DelayPoint& point : window.points) {
        if (point.delayMs) {
            delays.push_back(*point.delayMs);
        }
        if (point.worstMs) {
            readouts.worstMs = readouts.worstMs ? std::max(*readouts.worstMs, *point.worstMs) : *point.worstMs;
        }
        readouts.lost += point.lost;
    }
    std::sort(delays.begin(), delays.end());
    // The percentile needs ascending input, hence the sort. For 4, 8, 10 and 12 it gives 8, and
    // without any delays it gives none.
    readouts.typicalMs = nearestRankPercentile<double>(delays, 0.5);
    if (!history.points().empty()) {
        // Taken from the newest point even when that point has no delay; an older value is not
        // shown as the current one.
        readouts.nowMs = history.points().back().delayMs;
    }
    return readouts;
}

}  // namespace morvit_diagnostics
