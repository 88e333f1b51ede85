/*
 * Builds a diagnostics report from local values, writes it to the wire and reads it back. Encoding
 * checks no report rules itself, because a report only comes out of make or decode, which both
 * enforce them. Decoding does not pass through make: it applies the same rules as the bytes
 * arrive, so the error reported for a report with several faults can differ. It also demands
 * strictly ascending metric bytes, which is the order in which the map makes encode write them.
 */
#include "TabletProtocol/DiagnosticsRecords.h"

#include <utility>

#include "TabletProtocol/RecordCoding.h"

namespace tablet_protocol {
namespace {

constexpr ClosedRange metricCountRange{0, static_cast<std::int64_t>(DiagnosticsReport::maxMetrics)};

// Equal instants pass, so a window of zero length is valid.
WireResult<void> checkWindow(MonotonicInstant windowStart, MonotonicInstant windowEnd) {
    if (windowEnd < windowStart) {
        return std::unexpected(WireError::inconsistent("window ends before it starts"));
    }
    return {};
}

// The chain stops at the first failed read, and decode then returns in.failure(). The field order
// must match the run of u32 calls in encode, or the counters would silently swap values.
bool readCounters(RecordReader& in, ReceiveCounters& out) {
    return in.read(out.accepted, "accepted") && in.read(out.rejectedMalformed, "rejectedMalformed") &&
           in.read(out.rejectedStale, "rejectedStale") &&
           in.read(out.rejectedWrongSession, "rejectedWrongSession") &&
           in.read(out.rejectedOversize, "rejectedOversize") && in.read(out.droppedExpired, "droppedExpired");
}

}  // namespace

WireResult<DiagnosticsReport> DiagnosticsReport::make(ClockDomain clock, MonotonicInstant windowStart,
                                                      MonotonicInstant windowEnd, ReceiveCounters counters,
                                                      Metrics metrics) {
    if (auto checked = checkWindow(windowStart, windowEnd); !checked) {
        return std::unexpected(checked.error());
    }
    const auto count = static_cast<std::int64_t>(metrics.size());
    // Only six metrics exist and map keys are unique, so a seventh entry must have a stray key.
    // Testing the count first reports that case as countOutOfRange, not as an unknown metric.
    if (!metricCountRange.contains(count)) {
        return std::unexpected(WireError::countOutOfRange("metrics", count, metricCountRange));
    }
    // A key cast from a stray byte would encode an entry the decoder refuses.
    for (const auto& entry : metrics) {
        if (!fromRaw<DiagnosticMetric>(std::to_underlying(entry.first))) {
            return std::unexpected(WireError::unknownEnumValue("metric", std::to_underlying(entry.first)));
        }
    }
    return DiagnosticsReport(clock, windowStart, windowEnd, counters, std::move(metrics));
}

WireResult<void> DiagnosticsReport::encode(WireWriter& into) const {
    RecordWriter out(into);
    out.raw(clock_)
        .instant(windowStart_)
        .instant(windowEnd_)
        .u32(counters_.accepted)
        .u32(counters_.rejectedMalformed)
        .u32(counters_.rejectedStale)
        .u32(counters_.rejectedWrongSession)
        .u32(counters_.rejectedOversize)
        .u32(counters_.droppedExpired)
        // make keeps the count within 0...6.
        .u8(static_cast<std::uint8_t>(metrics_.size()));
    // The map is ordered by metric, so entries go out by ascending byte.
    for (const auto& [metric, summary] : metrics_) {
        // One entry is 1 + 4 + 3 * 8 = 29 bytes, so six metrics add 174 to the fixed 42.
        out.raw(metric).u32(summary.count()).u64(summary.p50()).u64(summary.p95()).u64(summary.max());
    }
    return out.result();
}

WireResult<DiagnosticsReport> DiagnosticsReport::decode(WireReader& from) {
    RecordReader in(from);
    ClockDomain clock{};
    MonotonicInstant windowStart;
    MonotonicInstant windowEnd;
    ReceiveCounters counters;
    std::uint8_t count = 0;
    if (!in.readEnum(clock, "clock") || !in.read(windowStart, "windowStart") ||
        !in.read(windowEnd, "windowEnd") || !readCounters(in, counters) || !in.read(count, "metricCount")) {
        return in.failure();
    }
    // A count of 7 is refused here, before any entry is read.
    if (!metricCountRange.contains(count)) {
        return std::unexpected(WireError::countOutOfRange("metrics", count, metricCountRange));
    }
    Metrics metrics;
    // No metric has the value 0, so starting here lets the first entry hold any valid byte, while
    // a first byte of 0 fails the order test.
    std::uint8_t previous = 0;
    for (std::uint8_t index = 0; index < count; ++index) {
        std::uint8_t raw = 0;
        if (!in.read(raw, "metric")) {
            return in.failure();
        }
        // Bytes 1, 3, 3 fail at the third entry and 3, 1 at the second. A byte of 9 after 3 passes
        // this test and is refused below as an unknown metric.
        if (raw <= previous) {
            return std::unexpected(
                WireError::inconsistent("metrics must be unique and in ascending id order"));
        }
        const auto metric = fromRaw<DiagnosticMetric>(raw);
        if (!metric) {
            return std::unexpected(WireError::unknownEnumValue("metric", raw));
        }
        previous = raw;
        std::uint32_t samples = 0;
        std::uint64_t p50 = 0;
        std::uint64_t p95 = 0;
        std::uint64_t max = 0;
        if (!in.read(samples, "count") || !in.read(p50, "p50") || !in.read(p95, "p95") ||
            !in.read(max, "max")) {
            return in.failure();
        }
        auto summary = LatencySummary::make(samples, p50, p95, max);
        if (!summary) {
            return std::unexpected(summary.error());
        }
        // Strictly ascending bytes mean the key is never present yet, so each entry read ends up
        // in the map.
        metrics.emplace(*metric, *summary);
    }
    // A report with both a reversed window and a cut-off entry therefore fails with the read
    // error.
    if (auto checked = checkWindow(windowStart, windowEnd); !checked) {
        return std::unexpected(checked.error());
    }
    return DiagnosticsReport(clock, windowStart, windowEnd, counters, std::move(metrics));
}

}  // namespace tablet_protocol
