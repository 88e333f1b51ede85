/*
 * Turns the receiver's status and the logged pen arrivals into one diagnostics tick. tick settles
 * the route first, because the source of the delay, and whether Wi-Fi loss and round trip count at
 * all, depend on it. ReceiverTickSource::next adds the only lasting state, the instant of the
 * previous tick, from which it selects the arrivals to pass on.
 */
#include "MorvitDiagnostics/ReceiverFeed/ReceiverTickSource.h"

#include <algorithm>

#include "MorvitDiagnostics/ArrivalLateness.h"

namespace morvit_diagnostics {

namespace ReceiverFeed {

std::optional<DiagRoute> route(const morvit_receiver::ReceiverStatus& status) {
    if (!status.controller) {
        return std::nullopt;
    }
    // The cable is decided before link quality is looked at, so a leftover direct reading cannot
    // turn a usb controller into a direct one.
    if (status.controller->route == morvit_receiver::ReceiverRoute::usb) {
        return DiagRoute::usb;
    }
    if (status.linkQuality && status.linkQuality->route == morvit_link::LinkQualityRoute::direct) {
        return DiagRoute::direct;
    }
    return DiagRoute::wifi;
}

std::optional<DelaySummary> delay(const morvit_receiver::ReceiverStatus& status, std::optional<DiagRoute> route,
                                  std::span<const base::Instant> usbArrivals) {
    if (!route) {
        return std::nullopt;
    }
    if (*route == DiagRoute::usb) {
        return ArrivalLateness::summary(usbArrivals);
    }
    const auto& pen = status.wifiPen;
    if (!pen || pen->delayIsEarlier || !pen->delayMedianNanos || !pen->delayWorstNanos) {
        return std::nullopt;
    }
    // The worst is never reported below the median: a median of 6 ms with a worst of 4 ms becomes
    // 6 ms and 6 ms.
    return DelaySummary(*pen->delayMedianNanos, std::max(*pen->delayWorstNanos, *pen->delayMedianNanos), 0);
}

DiagnosticsTick tick(const morvit_receiver::ReceiverStatus& status, base::Instant at,
                     std::span<const base::Instant> usbArrivals, std::optional<DiagErrorCode> errorCode,
                     std::optional<ProcessSample> process, std::optional<FrameRateReading> frameRates) {
    const auto linkRoute = route(status);
    // Also false without a controller, so a status with no route reports zero lost samples and no
    // round trip.
    const bool overWifi = linkRoute && *linkRoute != DiagRoute::usb;
    std::optional<std::int64_t> roundTrip;
    if (overWifi && status.linkQuality && status.linkQuality->displayMs) {
        roundTrip = *status.linkQuality->displayMs;
    }
    // Negative counts become 0 before the cast; -3 would otherwise turn into 18446744073709551613.
    const auto count = [](std::int64_t value) { return static_cast<std::uint64_t>(std::max<std::int64_t>(value, 0)); };
    const OutputCounters counters{count(status.eventsPosted), count(status.postFailures),
                                  count(status.releaseFailures), count(status.malformed)};
    // The fallback to errorCode covers two cases: no error text at all, and a text for which
    // classify finds no code.
    auto error = classify(status.lastError ? std::optional<std::string_view>(*status.lastError) : std::nullopt);
    if (!error) {
        error = errorCode;
    }
    return DiagnosticsTick::make(at, linkRoute, delay(status, linkRoute, usbArrivals),
                                 overWifi && status.wifiPen ? status.wifiPen->lostSamples : 0, roundTrip, counters,
                                 error, status.timing.receiveToPost, status.timing.reconnects,
                                 status.timing.reconnectMillis, process, frameRates);
}

}  // namespace ReceiverFeed

DiagnosticsTick ReceiverTickSource::next(const morvit_receiver::ReceiverStatus& status, const PenArrivalLog& arrivals,
                                         base::Instant at, std::optional<DiagErrorCode> errorCode,
                                         std::optional<ProcessSample> process,
                                         std::optional<FrameRateReading> frameRates) {
    // Arrivals at the previous tick's instant were that tick's.
    const base::Instant since = previous_ ? *previous_ + base::Duration::nanoseconds(1) : base::Instant();
    const auto recent = arrivals.arrivals(since);
    // Stored even when no arrivals were found, so the next tick starts just after this instant
    // either way. After a tick at 1 s, the next one asks for arrivals from 1.000000001 s on.
    previous_ = at;
    return ReceiverFeed::tick(status, at, recent, errorCode, process, frameRates);
}

}  // namespace morvit_diagnostics
