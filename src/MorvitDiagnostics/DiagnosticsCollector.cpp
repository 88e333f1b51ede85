/*
 * Turns a stream of running totals into live diagnostics held in bounded lists. A tick is first
 * normalised by make, then ingest compares it with the previous accepted tick to get what happened
 * in between: losses, reconnects, route changes and new errors. Those differences become events, a
 * point in the delay history and, while a session records, one entry in it. Ticks must arrive in
 * increasing time order, because all later seconds are measured from the first accepted tick.
 */
#include "MorvitDiagnostics/DiagnosticsCollector.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvit_diagnostics {

using diagnostics_json::Json;
using diagnostics_json::ObjectReader;

namespace {

// Held as 64 bits so that std::min below compares two values of the same type before narrowing.
constexpr std::uint64_t secondMax = std::numeric_limits<std::uint32_t>::max();

// Saturates instead of wrapping: 4,294,967,296 becomes 4,294,967,295, where a plain cast would
// give 0.
std::uint32_t heldAt32(std::uint64_t value) {
    return static_cast<std::uint32_t>(std::min(value, secondMax));
}

}  // namespace

DiagnosticsTick DiagnosticsTick::make(base::Instant at, std::optional<DiagRoute> route,
                                      std::optional<DelaySummary> delay, std::uint64_t lostTotal,
                                      std::optional<std::int64_t> roundTripMs, OutputCounters counters,
                                      std::optional<DiagErrorCode> error, LatencyHistogram receiveToPost,
                                      std::int64_t reconnectTotal, std::vector<std::uint32_t> reconnectMillis,
                                      std::optional<ProcessSample> process,
                                      std::optional<FrameRateReading> frameRates) {
    // Durations run oldest first, so the excess is cut from the front: of 300, the first 44 go.
    // The size test also keeps the iterator arithmetic inside the vector.
    if (reconnectMillis.size() > maxReconnectMillis) {
        reconnectMillis.erase(reconnectMillis.begin(),
                              reconnectMillis.end() - static_cast<std::ptrdiff_t>(maxReconnectMillis));
    }
    // An out-of-range round trip becomes absent rather than clamped, so it cannot pass for a
    // measurement. 0 and 99,999 are both kept.
    if (roundTripMs && (*roundTripMs < 0 || *roundTripMs > maxRoundTripMs)) {
        roundTripMs.reset();
    }
    if (frameRates && frameRates->isEmpty()) {
        frameRates.reset();
    }
    return {at,
            route,
            delay,
            lostTotal,
            roundTripMs,
            counters,
            error,
            std::move(receiveToPost),
            std::max<std::int64_t>(reconnectTotal, 0),
            std::move(reconnectMillis),
            process,
            frameRates};
}

Json DiagEvent::toJson() const {
    Json json = Json::object();
    json["t"] = t;
    json["kind"] = diagnostics_json::encode(kind);
    diagnostics_json::put(json, "route", route);
    diagnostics_json::put(json, "code", code);
    diagnostics_json::put(json, "ms", ms);
    return json;
}

// Names and types here must stay in step with toJson. The reads share one reader, and its finish
// call decides whether the caller gets the event or a failure.
diagnostics_json::JsonResult<DiagEvent> DiagEvent::fromJson(const Json& json) {
    ObjectReader read(json);
    DiagEvent event;
    event.t = read.required<std::uint32_t>("t");
    event.kind = read.required<Kind>("kind");
    event.route = read.optional<DiagRoute>("route");
    event.code = read.optional<DiagErrorCode>("code");
    event.ms = read.optional<std::uint32_t>("ms");
    return read.finish(event);
}

// Rounds half up: 1.499999999 s gives 1 and 1.5 s gives 2. Testing the remainder avoids adding
// half a second first, which could overflow near the top of the 64-bit range.
std::optional<std::uint32_t> DiagnosticsCollector::second(base::Instant at) const {
    if (!startAt_ || at < *startAt_) {
        return std::nullopt;
    }
    const std::uint64_t nanos = (at - *startAt_).count();
    const std::uint64_t whole = nanos / 1'000'000'000 + (nanos % 1'000'000'000 > 499'999'999 ? 1 : 0);
    return heldAt32(whole);
}

void DiagnosticsCollector::addEvent(DiagEvent event) {
    events_.push_back(event);
    if (events_.size() > maxEvents) {
        events_.erase(events_.begin(), events_.end() - static_cast<std::ptrdiff_t>(maxEvents));
    }
}

// Only the session is replaced. The last tick stays, so the first second recorded can still be
// measured against the tick before the start.
void DiagnosticsCollector::startSession() {
    session_ = SessionRecorder();
}

void DiagnosticsCollector::stopSession() {
    if (isRecording()) {
        session_->stop();
    }
}

// CPU time used between two ticks as a share of the elapsed time: 500 ms used over 1 s gives 50.
// None when either sample is absent, the CPU total went down or the gap is longer than a session
// second may be.
std::optional<double> DiagnosticsCollector::cpuPercent(const DiagnosticsTick& tick, const DiagnosticsTick& prev) {
    if (!tick.process || !prev.process || tick.process->cpuNanos < prev.process->cpuNanos) {
        return std::nullopt;
    }
    const base::Duration span = tick.at - prev.at;
    if (span > SessionRecorder::maxSecondNanos) {
        return std::nullopt;
    }
    const double percent = static_cast<double>((tick.process->cpuNanos - prev.process->cpuNanos).count()) /
                           static_cast<double>(span.count()) * 100.0;
    // Floating-point division by a zero span gives infinity or NaN, which ends here as no reading.
    if (!std::isfinite(percent) || percent < 0) {
        return std::nullopt;
    }
    return percent;
}

bool DiagnosticsCollector::ingest(const DiagnosticsTick& tick) {
    if (startAt_ && tick.at < *startAt_) {
        return false;
    }
    if (last_ && last_->at >= tick.at) {
        return false;
    }
    // Must come before the call to second, which has no value until a start exists; the
    // dereference below relies on it. The first tick is therefore second 0.
    if (!startAt_) {
        startAt_ = tick.at;
    }
    const std::uint32_t t = *second(tick.at);
    // The earlier tick is set aside before last_ is overwritten, since every difference below
    // needs both.
    const std::optional<DiagnosticsTick> prev = std::move(last_);
    last_ = tick;

    counters_ = tick.counters;
    // A tick without a reading leaves the older one in place, and frameRatesAt_ tells which second
    // it came from.
    if (tick.frameRates) {
        frameRates_ = tick.frameRates;
        frameRatesAt_ = t;
    }

    // The first tick only sets the baseline and counts no loss. After that 10 then 14 gives 4,
    // while a total that fell, 14 then 3, is taken as restarted and gives 3. A total following a
    // tick without a route also counts whole.
    std::uint64_t lost = 0;
    if (tick.route) {
        if (prev) {
            lost = !prev->route || tick.lostTotal < prev->lostTotal ? tick.lostTotal
                                                                     : tick.lostTotal - prev->lostTotal;
        }
    } else if (prev && prev->route) {
        // Raised only on the step from a route to none, and carries the route that was lost.
        addEvent({t, DiagEvent::Kind::disconnected, prev->route, std::nullopt, std::nullopt});
    }

    // Unlike the loss total, the first reconnect total counts in full, because the seen total
    // starts at 0. Later 5 then 7 gives 2, and a restart from 7 to 1 gives 1.
    const std::int64_t fresh = tick.reconnectTotal >= reconnectTotalSeen_ ? tick.reconnectTotal - reconnectTotalSeen_
                                                                          : tick.reconnectTotal;
    reconnectTotalSeen_ = tick.reconnectTotal;
    reconnects_ += fresh;
    // The newest durations sit at the end, so only the last fresh ones are read and older ones are
    // not reported twice. With 3 fresh reconnects but 2 durations, the count rises by 3 and two
    // events are added.
    const std::size_t taken =
        fresh > 0 ? std::min(static_cast<std::size_t>(fresh), tick.reconnectMillis.size()) : 0;
    for (auto it = tick.reconnectMillis.end() - static_cast<std::ptrdiff_t>(taken); it != tick.reconnectMillis.end();
         ++it) {
        reconnectMillis_.push_back(*it);
        addEvent({t, DiagEvent::Kind::reconnected, tick.route, std::nullopt, *it});
    }
    if (reconnectMillis_.size() > maxReconnectMillis) {
        reconnectMillis_.erase(reconnectMillis_.begin(),
                               reconnectMillis_.end() - static_cast<std::ptrdiff_t>(maxReconnectMillis));
    }

    // Compared with the last route seen, not with the previous tick: USB, none, Wi-Fi is a change,
    // while USB, none, USB is not.
    bool routeChanged = false;
    if (tick.route) {
        routeChanged = lastPointRoute_ && *lastPointRoute_ != *tick.route;
        if (routeChanged) {
            addEvent({t, DiagEvent::Kind::routeChanged, tick.route, std::nullopt, std::nullopt});
        }
        lastPointRoute_ = tick.route;
    }

    // A lasting error gives one event, not one a second. A tick without an error clears the
    // memory, so the same code afterwards is reported again.
    if (!tick.error) {
        lastError_.reset();
    } else if (tick.error != lastError_) {
        lastError_ = tick.error;
        addEvent({t, DiagEvent::Kind::error, std::nullopt, tick.error, std::nullopt});
    }

    std::optional<double> delayMs;
    std::optional<double> worstMs;
    if (tick.delay) {
        delayMs = millisecondsFromNanos(tick.delay->medianNanos());
        worstMs = millisecondsFromNanos(tick.delay->worstNanos());
    }
    const DelayPoint point = DelayPoint::make(t, tick.route, delayMs, worstMs, heldAt32(lost));
    // Two ticks can round to the same second, such as 0.6 s and 1.4 s after the start, which both
    // give 1. They share one point.
    if (history_.lastSecond() == t) {
        history_.merge(point);
    } else {
        history_.append(point);
    }

    // The session receives per-interval differences, not running totals. Without a previous tick
    // the span is zero and the differences are empty.
    if (isRecording()) {
        session_->record(SecondRecord::make(
            tick.at, prev ? tick.at - prev->at : base::Duration(), tick.route, tick.delay, lost, fresh, routeChanged,
            tick.roundTripMs, prev ? tick.counters.since(prev->counters) : OutputCounters{},
            prev ? tick.receiveToPost.deltaSince(prev->receiveToPost) : LatencyHistogram{},
            prev ? cpuPercent(tick, *prev) : std::nullopt,
            tick.process ? std::optional(tick.process->footprintBytes) : std::nullopt,
            tick.process ? std::optional(tick.process->thermal) : std::nullopt));
    }
    return true;
}

}  // namespace morvit_diagnostics
