/*
 * Measures how long sent pen states wait for completion and sums this up per route and per minute.
 * Each recording call checks its times, then gives its event time to advance, which closes the
 * open minute if the event belongs to a later one; only then does it add to the totals. Route
 * totals gather in the lanes and the minute's share in current_. After stop, or once the cap is
 * reached, nothing more is recorded.
 */
#include "MorvitDiagnostics/SendQueueRecorder.h"

#include <algorithm>
#include <cmath>

namespace morvit_diagnostics {

using diagnostics_json::Json;
using diagnostics_json::ObjectReader;

namespace {

// The two-slot arrays of Accumulator follow this order, and summary reads slot 0 as usb and slot 1
// as wifi, so the two must change together.
std::size_t indexOf(SendQueueRecorder::Route route) {
    return route == SendQueueRecorder::Route::usb ? 0 : 1;
}

}  // namespace

Json SendQueueRecorder::Minute::toJson() const {
    using diagnostics_json::put;
    Json json = Json::object();
    json["minute"] = minute;
    put(json, "usb", usb);
    put(json, "wifi", wifi);
    json["usbFailed"] = usbFailed;
    json["wifiFailed"] = wifiFailed;
    json["usbSuperseded"] = usbSuperseded;
    json["wifiSuperseded"] = wifiSuperseded;
    json["usbDropped"] = usbDropped;
    json["wifiDropped"] = wifiDropped;
    put(json, "cpuMeanPercent", cpuMeanPercent);
    put(json, "cpuMaxPercent", cpuMaxPercent);
    put(json, "memoryMB", memoryMB);
    put(json, "thermal", thermal);
    return json;
}

// The latency stats and process readings may be absent, since a minute can pass without a
// completed send on a route or without a reading. The counters are required.
diagnostics_json::JsonResult<SendQueueRecorder::Minute> SendQueueRecorder::Minute::fromJson(const Json& json) {
    ObjectReader read(json);
    Minute m;
    m.minute = read.required<std::int64_t>("minute");
    m.usb = read.optional<LatencyStats>("usb");
    m.wifi = read.optional<LatencyStats>("wifi");
    m.usbFailed = read.required<std::uint64_t>("usbFailed");
    m.wifiFailed = read.required<std::uint64_t>("wifiFailed");
    m.usbSuperseded = read.required<std::uint64_t>("usbSuperseded");
    m.wifiSuperseded = read.required<std::uint64_t>("wifiSuperseded");
    m.usbDropped = read.required<std::uint64_t>("usbDropped");
    m.wifiDropped = read.required<std::uint64_t>("wifiDropped");
    m.cpuMeanPercent = read.optional<double>("cpuMeanPercent");
    m.cpuMaxPercent = read.optional<double>("cpuMaxPercent");
    m.memoryMB = read.optional<double>("memoryMB");
    m.thermal = read.optional<ThermalLevel>("thermal");
    return read.finish(m);
}

SendQueueRecorder::Minute SendQueueRecorder::summary(std::int64_t minute, const Accumulator& a) {
    Minute m;
    m.minute = minute;
    m.usb = LatencyStats::make(a.age[0]);
    m.wifi = LatencyStats::make(a.age[1]);
    m.usbFailed = a.failed[0];
    m.wifiFailed = a.failed[1];
    m.usbSuperseded = a.superseded[0];
    m.wifiSuperseded = a.superseded[1];
    m.usbDropped = a.dropped[0];
    m.wifiDropped = a.dropped[1];
    m.cpuMeanPercent = weightedMean(a.cpuWeighted, a.cpuNanos);
    m.cpuMaxPercent = cleanMeasurement(a.cpuMax);
    m.memoryMB = megabytes(a.footprint);
    m.thermal = a.thermal;
    return m;
}

void SendQueueRecorder::closeMinute() {
    minutes_.push_back(summary(currentIndex_ + 1, current_));
    // Clearing brings events back to 0, which keeps allMinutes from adding the closed minute a
    // second time.
    current_ = Accumulator{};
}

// Callers must have checked that the time is not before origin_. When this returns false they must
// add nothing, because the recording has ended.
bool SendQueueRecorder::advance(base::Instant to) {
    const base::Duration elapsed = to - origin_;
    // An event at exactly 240 minutes already ends the recording and is not counted itself.
    if (elapsed >= maxDuration) {
        if (current_.events > 0) {
            closeMinute();
        }
        stopped_ = true;
        hitCap_ = true;
        return false;
    }
    const auto index = static_cast<std::int64_t>(elapsed.count() / minuteNanos.count());
    // A late event from an earlier minute does not move the index back; it counts in the minute
    // now open. Minutes without events leave no entry, so events at 10 s and 125 s give minutes 1
    // and 3.
    if (currentIndex_ < index) {
        if (current_.events > 0) {
            closeMinute();
        }
        currentIndex_ = index;
    }
    latest_ = std::max(latest_, to);
    return true;
}

void SendQueueRecorder::recordSend(Route route, base::Instant takenAt, base::Instant completedAt, bool failed) {
    if (stopped_) {
        return;
    }
    if (takenAt < origin_ || completedAt < takenAt) {
        ++refused_;
        return;
    }
    // The completion time picks the minute: a send taken at 59 s and completed at 61 s counts in
    // minute 2.
    if (!advance(completedAt)) {
        return;
    }
    Lane& lane = laneOf(route);
    const std::size_t index = indexOf(route);
    // Failures count as events too, so a minute holding nothing but failed sends still gets its
    // entry.
    current_.events += 1;
    if (failed) {
        lane.failed += 1;
        current_.failed[index] += 1;
        return;
    }
    const base::Duration age = completedAt - takenAt;
    lane.age.record(age);
    current_.age[index].record(age);
}

// The two member pointers name the same counter in the lane and in the open minute, so superseded
// and dropped states share one set of checks.
void SendQueueRecorder::count(Route route, std::uint64_t Lane::*laneField,
                              std::array<std::uint64_t, 2> Accumulator::*minuteField, base::Instant at) {
    if (stopped_) {
        return;
    }
    if (at < origin_) {
        ++refused_;
        return;
    }
    if (!advance(at)) {
        return;
    }
    laneOf(route).*laneField += 1;
    (current_.*minuteField)[indexOf(route)] += 1;
    current_.events += 1;
}

void SendQueueRecorder::recordSuperseded(Route route, base::Instant at) {
    count(route, &Lane::superseded, &Accumulator::superseded, at);
}

void SendQueueRecorder::recordDropped(Route route, base::Instant at) {
    count(route, &Lane::dropped, &Accumulator::dropped, at);
}

// A reading from before origin_ is ignored without raising refused_, unlike sends and counts.
void SendQueueRecorder::noteProcess(const ProcessSample& sample, base::Instant at) {
    if (stopped_ || at < origin_) {
        return;
    }
    if (!advance(at)) {
        return;
    }
    if (lastProcessAt_ && at > *lastProcessAt_ && sample.cpuNanos >= lastCPUNanos_) {
        // The whole interval is credited to the minute of the later reading, even if it began in
        // the one before, because advance has already run.
        const base::Duration interval = at - *lastProcessAt_;
        // CPU time over elapsed time: 0.5 s of CPU in 2 s is 25 %. Several busy cores can take it
        // above 100 %.
        const double percent = static_cast<double>((sample.cpuNanos - lastCPUNanos_).count()) /
                               static_cast<double>(interval.count()) * 100.0;
        if (std::isfinite(percent)) {
            // Weighted by interval length so that uneven readings average correctly: 50 % over 1 s
            // and 20 % over 2 s make 30 %, not 35 %.
            current_.cpuWeighted += percent * static_cast<double>(interval.count());
            current_.cpuNanos += interval.count();
            current_.cpuMax = current_.cpuMax ? std::max(*current_.cpuMax, percent) : percent;
        }
    }
    // Updated even when no share was taken, for instance after CPU time fell, so the next reading
    // is measured from this one.
    lastProcessAt_ = at;
    lastCPUNanos_ = sample.cpuNanos;
    current_.footprint = std::max(current_.footprint.value_or(0), sample.footprintBytes);
    current_.thermal = higher(current_.thermal, sample.thermal);
    current_.events += 1;
}

void SendQueueRecorder::stop() {
    if (stopped_) {
        return;
    }
    if (current_.events > 0) {
        closeMinute();
    }
    // hitCap_ is left alone, which tells a requested stop from one forced by the cap.
    stopped_ = true;
}

// Works on a copy, so the open minute can be reported during a recording without being closed.
std::vector<SendQueueRecorder::Minute> SendQueueRecorder::allMinutes() const {
    std::vector<Minute> all = minutes_;
    if (current_.events > 0) {
        all.push_back(summary(currentIndex_ + 1, current_));
    }
    return all;
}

}  // namespace morvit_diagnostics
