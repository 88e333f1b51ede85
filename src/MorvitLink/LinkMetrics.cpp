/*
 * Turns raw link measurements into figures for the logs. Ping round trips go one at a time into a
 * smoothing estimator, and pen delays go one at a time into a ring that is summarised on demand.
 * The rows then print the estimator's results and the connection's counters without changing
 * either. The arithmetic is ordered with care here, because durations are subtracted, halved and
 * scaled as whole nanoseconds.
 */
#include "MorvitLink/LinkMetrics.h"

#include <algorithm>

namespace morvit_link {

namespace {

constexpr const char* dot = " \u00B7 ";

std::string number(std::uint64_t value) {
    return std::to_string(value);
}

}  // namespace

// The first ping sets the average outright and half of itself as the variation; later pings only
// nudge both. After a first ping of 8 ms (average 8, variation 4), a ping of 16 ms deviates by 8,
// so variation becomes 4 - 1 + 2 = 5 ms and the average 8 - 1 + 2 = 9 ms.
base::Duration RoundTripEstimator::add(base::Duration rtt) {
    ++samples;
    latest = rtt;
    minimum = minimum ? std::min(*minimum, rtt) : rtt;
    if (!smoothed || !variation) {
        smoothed = rtt;
        variation = rtt / 2;
        return rtt;
    }
    // The deviation is measured against the average before this ping, so the old value is kept
    // until both updates are done.
    const base::Duration old = *smoothed;
    // Subtracts the smaller from the larger, so the difference never goes below zero.
    const base::Duration deviation = old > rtt ? old - rtt : rtt - old;
    variation = *variation - *variation / 4 + deviation / 4;
    smoothed = old - old / 8 + rtt / 8;
    return rtt;
}

void PenDelayWindow::record(base::Duration excess, base::Instant at) {
    if (ring_.size() < capacity) {
        if (ring_.empty()) {
            // The whole ring at once: growing it step by step would copy it
            // on the pen's path every time it doubles.
            ring_.reserve(capacity);
        }
        ring_.push_back({at, excess});
        return;
    }
    // Once the ring is full, head_ is the oldest sample and the next to be overwritten; after slot
    // 2047 it wraps to 0. Until then it stays 0.
    ring_[head_] = {at, excess};
    head_ = (head_ + 1) % capacity;
}

std::optional<PenDelayWindow::Summary> PenDelayWindow::summary(base::Instant now) const {
    std::vector<base::Duration> excesses;
    for (const Sample& sample : ring_) {
        // The order test comes first, so the age is never computed for a sample later than now. A
        // sample exactly 5 s old still counts.
        if (sample.at <= now && now - sample.at <= span) {
            excesses.push_back(sample.excess);
        }
    }
    if (excesses.empty()) {
        return std::nullopt;
    }
    // Sorting a copy leaves the ring's order alone. With an even count the median is the lower
    // middle value: index 1 of 4 samples, index 2 of 5.
    std::sort(excesses.begin(), excesses.end());
    return Summary{static_cast<int>(excesses.size()), excesses[(excesses.size() - 1) / 2], excesses.back()};
}

std::string LinkMetrics::formatMs(base::Duration duration) {
    // Halving first keeps the rounding offset from overflowing and gives the
    // same digits as (n + 50,000) / 1,000,000.
    const std::uint64_t half = duration.count() / 2 + 25'000;
    // Both parts come from the same rounded value, so a carry reaches the whole milliseconds:
    // 9,960,000 ns gives half = 5,005,000, then 10 and 100 % 10 = 0, hence "10.0 ms".
    return number(half / 500'000) + "." + number((half / 50'000) % 10) + " ms";
}

std::vector<LinkMetrics::Row> LinkMetrics::rows() const {
    std::vector<Row> result;
    if (negotiatedDatagramPayload) {
        result.push_back({"Datagram payload", std::to_string(*negotiatedDatagramPayload) + " bytes"});
    }
    const DatagramFreshness::Counters& d = datagrams;
    // Malformed datagrams are counted apart from the freshness counters, so either count alone is
    // enough to show these rows.
    if (d.received != 0 || malformedDatagrams != 0) {
        result.push_back(
            {"Pen datagrams", number(d.received) + " received" + dot + number(d.delivered) + " used"});
        result.push_back({"Dropped", number(d.duplicates) + " duplicate" + dot + number(d.reordered) +
                                         " reordered" + dot + number(d.tooOld) + " too old" + dot +
                                         number(d.late) + " late" + dot + number(d.sequenceJumps) + " jump" +
                                         dot + number(malformedDatagrams) + " malformed"});
        result.push_back({"Lost", number(d.lost)});
    }
    if (d.recovered != 0 || d.recoveredLate != 0) {
        result.push_back({"Filled from the next datagram",
                          number(d.recovered) + dot + number(d.recoveredLate) + " too late"});
    }
    if (d.reliableReceived != 0) {
        result.push_back({"Lift copies", number(d.reliableReceived) + " received" + dot +
                                             number(d.reliableDelivered) + " arrived first"});
    }
    const SenderCounters& s = sender;
    if (s.penSent != 0 || s.penRefused != 0 || s.penSendErrors != 0) {
        result.push_back({"Pen sent", number(s.penSent) + dot + number(s.penRefused) + " refused" + dot +
                                          number(s.penSendErrors) + " errors"});
        if (s.penRepeated != 0) {
            result.push_back({"Samples repeated", number(s.penRepeated)});
        }
        result.push_back({"Congestion", number(s.penHeld) + " held" + dot + number(s.penSuperseded) +
                                            " replaced by newer"});
    }
    if (s.transitionsSent != 0 || s.transitionsDropped != 0) {
        result.push_back({"Lift copies sent",
                          number(s.transitionsSent) + dot + number(s.transitionsDropped) + " dropped"});
    }
    if (pathChanges != 0) {
        result.push_back(
            {"Network changes", number(pathChanges) + dot + number(pathProbesAnswered) + " answered"});
    }
    // Unlike the groups above, this row is present even with nothing measured. The estimator fills
    // all three values on its first ping.
    if (!rtt.latest || !rtt.minimum || !rtt.smoothed) {
        result.push_back({"Round trip (ping)", "Not measured"});
    } else {
        result.push_back({"Round trip (ping)", formatMs(*rtt.latest) + " latest" + dot +
                                                   formatMs(*rtt.smoothed) + " smoothed" + dot +
                                                   formatMs(*rtt.minimum) + " min"});
    }
    if (path) {
        result.push_back({"Round trip (QUIC)", formatMs(path->smoothedRTTNanos) + " smoothed" + dot +
                                                   formatMs(path->minimumRTTNanos) + " min"});
        result.push_back({"Retransmitted",
                          number(path->retransmittedBytes) + " of " + number(path->sentBytes) + " bytes"});
    }
    return result;
}

}  // namespace morvit_link
