/*
 * Condenses a stream of per-second readings into one summary per minute, counted from the start of
 * the first reading. Each accepted reading passes through record, which works out how much time it
 * covers, splits that time at a minute boundary and adds the reading's values to the minute in
 * which it ends. Durations and values are added by separate helpers because a split reading has
 * two shares of time but must be counted once. When a reading falls into a later minute, the open
 * accumulator becomes a summary and starts afresh. Readings have to arrive in rising time order,
 * and nothing is taken after a stop.
 */
#include "MorvitDiagnostics/SessionRecorder.h"

#include <algorithm>
#include <cmath>

namespace morvit_diagnostics {

using diagnostics_json::Json;
using diagnostics_json::ObjectReader;

namespace {

// Nanoseconds to whole seconds, halves up.
std::int64_t roundedSeconds(base::Duration nanos) {
    // 1.5 s gives 2 and 1.499 s gives 1. Each duration is rounded on its own, so routes need not
    // add up to the minute: 20.5 s and 39.5 s become 21 and 40 beside a total of 60.
    return static_cast<std::int64_t>((nanos + base::Duration::milliseconds(500)).count() / 1'000'000'000);
}

// Takes a copy, so sorting leaves the accumulator's samples as they were and an open minute can go
// on collecting.
template <class T>
std::optional<T> median(std::vector<T> values) {
    std::sort(values.begin(), values.end());
    return nearestRankPercentile<T>(values, 0.5);
}

}  // namespace

SecondRecord SecondRecord::make(base::Instant at, base::Duration nanos, std::optional<DiagRoute> route,
                                std::optional<DelaySummary> delay, std::uint64_t lost, std::int64_t reconnected,
                                bool routeChanged, std::optional<std::int64_t> roundTripMs, OutputCounters counters,
                                LatencyHistogram receiveToPost, std::optional<double> cpuPercent,
                                std::optional<std::uint64_t> footprintBytes, std::optional<ThermalLevel> thermal) {
    // The finite check is needed besides the sign check: NaN < 0 is false, and a single NaN would
    // spoil the CPU sum of its whole minute.
    if (cpuPercent && (!std::isfinite(*cpuPercent) || *cpuPercent < 0)) {
        cpuPercent.reset();
    }
    // A negative reconnect count becomes 0, as it would otherwise lower the minute's total.
    return {at,       nanos,         route,          delay,      lost,     std::max<std::int64_t>(reconnected, 0),
            routeChanged, roundTripMs, counters, std::move(receiveToPost), cpuPercent, footprintBytes, thermal};
}

Json RouteSeconds::toJson() const {
    return Json{{"usb", usb}, {"wifi", wifi}, {"direct", direct}, {"none", none}};
}

diagnostics_json::JsonResult<RouteSeconds> RouteSeconds::fromJson(const Json& json) {
    ObjectReader read(json);
    RouteSeconds routes;
    routes.usb = read.required<std::int64_t>("usb");
    routes.wifi = read.required<std::int64_t>("wifi");
    routes.direct = read.required<std::int64_t>("direct");
    routes.none = read.required<std::int64_t>("none");
    return read.finish(routes);
}

Json MinuteSummary::toJson() const {
    using diagnostics_json::put;
    // Members written with put are the optional ones and are read back with optional; the rest are
    // required. The two functions have to agree on this for each name.
    Json json = Json::object();
    json["minute"] = minute;
    json["seconds"] = seconds;
    json["routes"] = routes.toJson();
    json["drawingSeconds"] = drawingSeconds;
    put(json, "delayTypicalMs", delayTypicalMs);
    put(json, "delayWorstMs", delayWorstMs);
    json["lost"] = lost;
    json["reconnects"] = reconnects;
    json["routeChanges"] = routeChanges;
    put(json, "roundTripMs", roundTripMs);
    json["posted"] = posted;
    json["postFailures"] = postFailures;
    json["releaseFailures"] = releaseFailures;
    json["malformed"] = malformed;
    put(json, "receiveToPost", receiveToPost);
    put(json, "cpuMeanPercent", cpuMeanPercent);
    put(json, "cpuMaxPercent", cpuMaxPercent);
    put(json, "memoryMB", memoryMB);
    put(json, "thermal", thermal);
    return json;
}

diagnostics_json::JsonResult<MinuteSummary> MinuteSummary::fromJson(const Json& json) {
    ObjectReader read(json);
    MinuteSummary m;
    m.minute = read.required<std::int64_t>("minute");
    m.seconds = read.required<std::int64_t>("seconds");
    m.routes = read.required<RouteSeconds>("routes");
    m.drawingSeconds = read.required<std::int64_t>("drawingSeconds");
    m.delayTypicalMs = read.optional<double>("delayTypicalMs");
    m.delayWorstMs = read.optional<double>("delayWorstMs");
    m.lost = read.required<std::uint64_t>("lost");
    m.reconnects = read.required<std::int64_t>("reconnects");
    m.routeChanges = read.required<std::int64_t>("routeChanges");
    m.roundTripMs = read.optional<std::int64_t>("roundTripMs");
    m.posted = read.required<std::uint64_t>("posted");
    m.postFailures = read.required<std::uint64_t>("postFailures");
    m.releaseFailures = read.required<std::uint64_t>("releaseFailures");
    m.malformed = read.required<std::uint64_t>("malformed");
    m.receiveToPost = read.optional<LatencyStats>("receiveToPost");
    m.cpuMeanPercent = read.optional<double>("cpuMeanPercent");
    m.cpuMaxPercent = read.optional<double>("cpuMaxPercent");
    m.memoryMB = read.optional<double>("memoryMB");
    m.thermal = read.optional<ThermalLevel>("thermal");
    return read.finish(m);
}

// Only reads the accumulator, so it serves closed minutes and the open one alike. Callers pass the
// index plus one, since minutes are numbered from 1.
MinuteSummary SessionRecorder::summary(std::int64_t minute, const Accumulator& a) {
    MinuteSummary s;
    s.minute = minute;
    s.seconds = roundedSeconds(a.cover);
    s.routes = {roundedSeconds(a.usb), roundedSeconds(a.wifi), roundedSeconds(a.direct), roundedSeconds(a.none)};
    s.drawingSeconds = roundedSeconds(a.drawing);
    s.delayTypicalMs = median(a.delays);
    s.delayWorstMs = cleanMeasurement(a.worst);
    s.lost = a.lost;
    s.reconnects = a.reconnects;
    s.routeChanges = a.routeChanges;
    s.roundTripMs = median(a.rtts);
    s.posted = a.counters.posted;
    s.postFailures = a.counters.postFailures;
    s.releaseFailures = a.counters.releaseFailures;
    s.malformed = a.counters.malformed;
    s.receiveToPost = LatencyStats::make(a.receiveToPost);
    s.cpuMeanPercent = weightedMean(a.cpuWeighted, a.cpuNanos);
    s.cpuMaxPercent = cleanMeasurement(a.cpuMax);
    s.memoryMB = megabytes(a.footprint);
    s.thermal = a.thermal;
    return s;
}

// Leaves currentIndex_ alone; record moves it on afterwards, because the summary still needs the
// old index. The reset also keeps minuteSummaries from listing the last minute twice after a stop.
void SessionRecorder::closeMinute() {
    if (current_.readings > 0) {
        minutes_.push_back(summary(currentIndex_ + 1, current_));
    }
    current_ = Accumulator{};
}

// May run twice for one reading, once on each side of a minute boundary, so only amounts that
// scale with time belong here.
void SessionRecorder::addCover(Accumulator& a, const SecondRecord& second, base::Duration n) {
    a.cover += n;
    if (!second.route) {
        a.none += n;
    } else {
        switch (*second.route) {
            case DiagRoute::usb:
                a.usb += n;
                break;
            case DiagRoute::wifi:
                a.wifi += n;
                break;
            case DiagRoute::direct:
                a.direct += n;
                break;
        }
    }
    // A reading with a delay counts its whole share as drawing time.
    if (second.delay) {
        a.drawing += n;
    }
    if (second.cpuPercent) {
        // A second that covers (next to) nothing still counts its share once.
        const std::uint64_t weight = n.count() <= 1 ? 1 : n.count();
        // The mean is this sum divided by cpuNanos: 10 percent for 1 s and 40 percent for 2 s give
        // (10 + 80) / 3 = 30 percent.
        a.cpuWeighted += *second.cpuPercent * static_cast<double>(weight);
        a.cpuNanos += weight;
        a.cpuMax = a.cpuMax ? std::max(*a.cpuMax, *second.cpuPercent) : *second.cpuPercent;
    }
}

// Runs once per accepted reading, for the minute in which it ends, so counts are not doubled when
// its time is split.
void SessionRecorder::addValues(Accumulator& a, const SecondRecord& second) {
    a.readings += 1;
    if (second.delay) {
        // Past 600 samples the median no longer changes, but the worst delay below still takes in
        // later readings.
        if (a.delays.size() < maxSamples) {
            a.delays.push_back(millisecondsFromNanos(second.delay->medianNanos()));
        }
        a.worst = std::max(a.worst.value_or(0.0), millisecondsFromNanos(second.delay->worstNanos()));
    }
    a.lost += second.lost;
    a.reconnects += second.reconnected;
    if (second.routeChanged) {
        a.routeChanges += 1;
    }
    if (second.roundTripMs && a.rtts.size() < maxSamples) {
        a.rtts.push_back(*second.roundTripMs);
    }
    a.counters += second.counters;
    a.receiveToPost.merge(second.receiveToPost);
    if (second.footprintBytes) {
        a.footprint = std::max(a.footprint.value_or(0), *second.footprintBytes);
    }
    if (second.thermal) {
        a.thermal = higher(a.thermal, *second.thermal);
    }
}

void SessionRecorder::record(const SecondRecord& second) {
    if (stopped_) {
        return;
    }
    const base::Instant at = second.at;
    if (!origin_) {
        // The first reading reaches back by its own length, at most 5 s and not past the clock's
        // zero. A reading at 100 s covering 1 s puts the origin at 99 s; one covering nothing puts
        // it at 100 s.
        const base::Duration lead = std::min({second.nanos, at - base::Instant(), maxSecondNanos});
        origin_ = at - lead;
    }
    const base::Instant origin = *origin_;
    if (at < origin) {
        return;
    }
    // Time must strictly rise. A repeated or older reading is dropped whole, before any of its
    // values are added.
    if (latest_ && *latest_ >= at) {
        return;
    }
    // Limited by the gap since the last reading, so no time is counted twice, and by 5 s: after a
    // gap of 8 s, at least 3 s stay uncovered.
    base::Duration f = std::min({at - latest_.value_or(origin), second.nanos, maxSecondNanos});
    const base::Instant d = at - f;
    // A reading at exactly four hours is still taken and falls into minute 240. The first one
    // beyond it ends the session and is not counted itself.
    if (at - origin > maxDuration) {
        closeMinute();
        stopped_ = true;
        hitCap_ = true;
        return;
    }
    // Subtracting one nanosecond keeps a reading that ends right on a boundary in the minute it
    // closes: 60 s gives index 0, one nanosecond more gives 1. The origin itself has nothing to
    // subtract from and is handled apart.
    const std::int64_t u =
        at == origin ? 0 : static_cast<std::int64_t>(((at - origin).count() - 1) / minuteNanos.count());
    const base::Instant v = origin + minuteNanos * static_cast<std::uint64_t>(u);
    // A reading from 59.4 s to 60.4 s has index 1, gives 0.6 s to the open minute 0 and keeps 0.4
    // s. If the minute before is not the open one, its share is dropped, as that minute has no
    // reading.
    if (d < v) {
        // The part of the span before the minute's start belongs to the minute before.
        if (u - 1 == currentIndex_) {
            addCover(current_, second, v - d);
        }
        f = at - v;
    }
    // Has to follow the split above, or the earlier share would land in the new minute.
    if (u != currentIndex_) {
        closeMinute();
        currentIndex_ = u;
    }
    addCover(current_, second, f);
    addValues(current_, second);
    // Kept for the whole session, apart from the minute's own histogram, which is reset when the
    // minute closes.
    receiveToPost_.merge(second.receiveToPost);
    // Set last, because the cover above is measured from the previous reading.
    latest_ = at;
}

// Leaves hitCap_ false, which tells a stop by the caller from one at the time limit.
void SessionRecorder::stop() {
    if (stopped_) {
        return;
    }
    closeMinute();
    stopped_ = true;
}

std::uint64_t SessionRecorder::elapsedSeconds() const {
    if (!origin_ || !latest_ || *latest_ < *origin_) {
        return 0;
    }
    // Cuts off fractions, unlike the rounded seconds of a minute: 1.9 s gives 1.
    return (*latest_ - *origin_).count() / 1'000'000'000;
}

std::vector<MinuteSummary> SessionRecorder::minuteSummaries() const {
    std::vector<MinuteSummary> all = minutes_;
    if (current_.readings > 0) {
        // The open minute is summarised afresh on each call and stays open, under the number it
        // will have once closed.
        all.push_back(summary(currentIndex_ + 1, current_));
    }
    return all;
}

}  // namespace morvit_diagnostics
