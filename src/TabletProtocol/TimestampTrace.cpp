/*
 * Records when an event passes the points of the input and video paths, and measures the time
 * between two points. The points lie on two clocks, iPad and Mac, whose readings cannot be
 * subtracted directly. Intervals on one clock are plain differences; those across clocks need a
 * ClockOffsetEstimate, made from one ping/pong exchange, and carry its uncertainty. The table of
 * points decides which clock a point belongs to, and so which way is taken.
 */
#include "TabletProtocol/TimestampTrace.h"

#include <cinttypes>
#include <cstdio>
#include <limits>

namespace tablet_protocol {
namespace {

// Instants below this limit convert to int64_t without changing value, which the signed arithmetic
// below depends on.
constexpr std::uint64_t signedLimit = std::uint64_t{1} << 63;

struct PointRow {
    TimestampPoint point;
    std::string_view label;
    ClockDomain clock;
};

// A point without a row would get the label and clock of the first one, so a new point needs a row
// here.
constexpr std::array<PointRow, 13> pointRows{{
    {TimestampPoint::penCapture, "capture", ClockDomain::iPad},
    {TimestampPoint::inputEnqueue, "enqueue", ClockDomain::iPad},
    {TimestampPoint::inputSend, "send", ClockDomain::iPad},
    {TimestampPoint::inputReceive, "receive", ClockDomain::mac},
    {TimestampPoint::inputPost, "post", ClockDomain::mac},
    {TimestampPoint::screenCapture, "screen capture", ClockDomain::mac},
    {TimestampPoint::encodeStart, "encode start", ClockDomain::mac},
    {TimestampPoint::encodeEnd, "encode end", ClockDomain::mac},
    {TimestampPoint::videoSend, "video send", ClockDomain::mac},
    {TimestampPoint::videoReceive, "video receive", ClockDomain::iPad},
    {TimestampPoint::decodeStart, "decode start", ClockDomain::iPad},
    {TimestampPoint::decodeEnd, "decode end", ClockDomain::iPad},
    {TimestampPoint::present, "present", ClockDomain::iPad},
}};

const PointRow& rowOf(TimestampPoint point) {
    for (const PointRow& row : pointRows) {
        if (row.point == point) {
            return row;
        }
    }
    // Only a value cast from an unchecked byte lands here.
    return pointRows.front();
}

}  // namespace

std::string_view label(TimestampPoint point) {
    return rowOf(point).label;
}

ClockDomain clock(TimestampPoint point) {
    return rowOf(point).clock;
}

MeasuredInterval MeasuredInterval::sameClock(std::uint64_t nanoseconds) {
    return MeasuredInterval(SameClock{nanoseconds});
}

MeasuredInterval MeasuredInterval::crossClock(std::int64_t nanoseconds, std::uint64_t uncertainty) {
    return MeasuredInterval(CrossClock{nanoseconds, uncertainty});
}

MeasuredInterval MeasuredInterval::roundTrip(std::uint64_t nanoseconds) {
    return MeasuredInterval(RoundTrip{nanoseconds});
}

std::string MeasuredInterval::describe() const {
    // The longest text is crossClock with two 20-character numbers: 24 + 20 + 15 + 20 + 1 = 80
    // characters, plus the terminator.
    char line[96];
    if (const auto* same = as<SameClock>()) {
        std::snprintf(line, sizeof line, "sameClock(nanoseconds: %" PRIu64 ")", same->nanoseconds);
    } else if (const auto* cross = as<CrossClock>()) {
        std::snprintf(line, sizeof line, "crossClock(nanoseconds: %" PRId64 ", uncertainty: %" PRIu64 ")",
                      cross->nanoseconds, cross->uncertainty);
    } else {
        std::snprintf(line, sizeof line, "roundTrip(nanoseconds: %" PRIu64 ")", as<RoundTrip>()->nanoseconds);
    }
    return line;
}

WireResult<ClockOffsetEstimate> ClockOffsetEstimate::make(ClockDomain local, ClockDomain remote,
                                                          std::uint64_t pingSent, std::uint64_t pingReceived,
                                                          std::uint64_t pongSent,
                                                          std::uint64_t pongReceived) {
    // t0 and t3 are read on the local clock, t1 and t2 on the remote one.
    const std::uint64_t t0 = pingSent;
    const std::uint64_t t1 = pingReceived;
    const std::uint64_t t2 = pongSent;
    const std::uint64_t t3 = pongReceived;
    if (local == remote) {
        return std::unexpected(WireError::inconsistent("a clock offset needs two different clocks"));
    }
    for (const std::uint64_t instant : {t0, t1, t2, t3}) {
        if (instant >= signedLimit) {
            return std::unexpected(WireError::valueOutOfRange("instant"));
        }
    }
    // This has to come before the next check, whose unsigned differences would wrap if either pair
    // ran backwards.
    if (t3 < t0 || t2 < t1) {
        return std::unexpected(WireError::inconsistent("ping/pong instants run backwards"));
    }
    if (t2 - t1 > t3 - t0) {
        return std::unexpected(WireError::inconsistent("responder held the ping longer than the round trip"));
    }
    // All four are below 2^63, so both differences fit a signed 64-bit value.
    const std::int64_t a = static_cast<std::int64_t>(t1) - static_cast<std::int64_t>(t0);
    const std::int64_t b = static_cast<std::int64_t>(t2) - static_cast<std::int64_t>(t3);
    // The offset is remote minus local, the mean of a and b. Halving before adding avoids
    // overflow, and the last term restores what two odd halves lose: 5 and 3 give 2 + 1 + 1 = 4.
    // With instants 100, 1110, 1120 and 130, a is 1010, b is 990 and the offset is 1000.
    const std::int64_t offset = a / 2 + b / 2 + (a % 2 + b % 2) / 2;
    const std::uint64_t delta = (t3 - t0) - (t2 - t1);
    // Half the round trip without the responder's holding time, rounded up: 30 - 10 = 20 gives 10,
    // and 21 would give 11.
    const std::uint64_t uncertainty = delta / 2 + delta % 2;
    return ClockOffsetEstimate(local, remote, offset, uncertainty, MeasuredInterval::roundTrip(delta));
}

void TimestampTrace::mark(TimestampPoint point, MonotonicInstant instant) {
    // Marking a point again replaces its earlier instant.
    instants_[point] = instant;
}

std::optional<MonotonicInstant> TimestampTrace::instant(TimestampPoint point) const {
    const auto found = instants_.find(point);
    if (found == instants_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<MeasuredInterval> TimestampTrace::interval(TimestampPoint start, TimestampPoint end) const {
    if (clock(start) != clock(end)) {
        return std::nullopt;
    }
    const auto from = instant(start);
    const auto to = instant(end);
    // An end before its start gives no interval, as the unsigned difference would wrap; equal
    // instants give 0.
    if (!from || !to || *to < *from) {
        return std::nullopt;
    }
    return MeasuredInterval::sameClock(to->nanoseconds - from->nanoseconds);
}

std::optional<MeasuredInterval> TimestampTrace::intervalAcrossClocks(
    TimestampPoint start, TimestampPoint end, const ClockOffsetEstimate& estimate) const {
    const ClockDomain startClock = clock(start);
    const ClockDomain endClock = clock(end);
    if (startClock == endClock) {
        return interval(start, end);
    }
    const auto from = instant(start);
    const auto to = instant(end);
    if (!from || !to) {
        return std::nullopt;
    }
    // The estimate may have been made from either side, as long as it joins these two clocks.
    const bool fits = (estimate.local() == startClock && estimate.remote() == endClock) ||
                      (estimate.local() == endClock && estimate.remote() == startClock);
    if (!fits || from->nanoseconds >= signedLimit || to->nanoseconds >= signedLimit) {
        return std::nullopt;
    }
    std::int64_t startLocal = static_cast<std::int64_t>(from->nanoseconds);
    std::int64_t endLocal = static_cast<std::int64_t>(to->nanoseconds);
    // A reference, so the subtraction below moves the remote reading onto the local clock in
    // place. With offset 1000, a local start of 100 and a remote end of 1110, the end becomes 110
    // and the span 10.
    std::int64_t& remoteInstant = estimate.remote() == startClock ? startLocal : endLocal;
    if (__builtin_sub_overflow(remoteInstant, estimate.offsetNanoseconds(), &remoteInstant)) {
        return std::nullopt;
    }
    std::int64_t span = 0;
    // The shifted reading may be negative, so this difference can overflow too. A negative span
    // that fits is returned as it is, unlike in interval, because an error in the offset can put
    // the end before the start.
    if (__builtin_sub_overflow(endLocal, startLocal, &span)) {
        return std::nullopt;
    }
    return MeasuredInterval::crossClock(span, estimate.uncertaintyNanoseconds());
}

}  // namespace tablet_protocol
