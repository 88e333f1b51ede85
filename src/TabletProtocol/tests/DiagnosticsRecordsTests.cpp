/*
 * Checks the byte form of a diagnostics report: a fixed part with clock, time window and counters,
 * followed by one entry for each metric. Reports made through the factory are encoded and compared
 * with bytes written by hand, and damaged bytes are decoded to see which error comes back. The
 * byte helpers do no checking, so they can build payloads that the factory would refuse. Factory
 * and decoder enforce the same window rule but reach it at different moments, and the tests pin
 * both orders.
 */
#include <gtest/gtest.h>

#include "RecordTesting.h"
#include "TabletProtocol/DiagnosticsRecords.h"

namespace tablet_protocol {
namespace {

using namespace record_testing;

// The first counter has four different bytes, which makes a wrong byte order visible, and the last
// has all bits set to show that the full width is kept.
const ReceiveCounters kCounters{0x01020304, 5, 6, 7, 8, 0xFFFFFFFF};

LatencySummary summary(std::uint32_t count, std::uint64_t p50, std::uint64_t p95, std::uint64_t max) {
    return LatencySummary::make(count, p50, p95, max).value();
}

// Fills every metric with different numbers, so swapped entries or fields would show. The first
// gets count 1 and 1, 2, 3, the second count 2 and 1000, 2000, 3000. Multiples of one base also
// keep the percentiles in the rising order that LatencySummary requires.
DiagnosticsReport::Metrics allMetrics() {
    DiagnosticsReport::Metrics metrics;
    std::uint32_t count = 1;
    std::uint64_t base = 1;
    for (const DiagnosticMetric metric : allCases<DiagnosticMetric>) {
        metrics.emplace(metric, summary(count++, base, base * 2, base * 3));
        base *= 1000;
    }
    return metrics;
}

// value() throws if the window or the metrics are refused, so only valid reports come out.
DiagnosticsReport report(DiagnosticsReport::Metrics metrics, MonotonicInstant start = {100},
                         MonotonicInstant end = {200}) {
    return DiagnosticsReport::make(ClockDomain::mac, start, end, kCounters, std::move(metrics)).value();
}

// The fixed 42 bytes: iPad clock, window 1...2, all counters 0, then the count.
Bytes header(std::uint8_t count, std::uint64_t start = 1, std::uint64_t end = 2) {
    Bytes bytes{1};
    // Least significant byte first; the two instants fill bytes 1 to 16.
    for (const std::uint64_t instant : {start, end}) {
        for (int shift = 0; shift < 64; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(instant >> shift));
        }
    }
    // Grows from 17 to 41 bytes with zeros, which are the six 32-bit counters. The metric count
    // then lands at offset 41.
    bytes.resize(41, 0);
    bytes.push_back(count);
    return bytes;
}

// Writes 29 bytes: the metric id, a 32-bit count and three 64-bit values. Nothing is checked, so
// an id of 0 or falling percentiles can reach the decoder.
Bytes entry(std::uint8_t metric, std::uint32_t count, std::uint64_t p50, std::uint64_t p95,
            std::uint64_t max) {
    Bytes bytes{metric};
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(count >> shift));
    }
    for (const std::uint64_t value : {p50, p95, max}) {
        for (int shift = 0; shift < 64; shift += 8) {
            bytes.push_back(static_cast<std::uint8_t>(value >> shift));
        }
    }
    return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

TEST(DiagnosticsReportTest, EncodesTheFixedPartAndSortedEntries) {
    DiagnosticsReport::Metrics metrics;
    // Added before the metric with the lower id, yet the expected bytes hold entry 1 ahead of
    // entry 4, so the order of insertion does not reach the wire.
    metrics.emplace(DiagnosticMetric::roundTrip, summary(2, 10, 20, 30));
    metrics.emplace(DiagnosticMetric::inputSendQueueAge, LatencySummary::empty);
    const auto made = report(metrics, {0x0102030405060708}, {0x1112131415161718});
    const Bytes expected = concat({
        {2, 8, 7, 6, 5, 4, 3, 2, 1, 0x18, 0x17, 0x16, 0x15, 0x14, 0x13, 0x12, 0x11, 4,    3,    2,    1,
         5, 0, 0, 0, 6, 0, 0, 0, 7, 0,    0,    0,    8,    0,    0,    0,    0xFF, 0xFF, 0xFF, 0xFF, 2},
        entry(1, 0, 0, 0, 0),
        entry(4, 2, 10, 20, 30),
    });
    EXPECT_EQ(encoded(made), expected);
    // 42 fixed bytes and two entries of 29 make 100.
    expectRoundTrip(made, 42 + 2 * 29);
}

TEST(DiagnosticsReportTest, SizesRunFromFortyTwoToTheTypeMaximum) {
    expectRoundTrip(report({}), 42);
    // With all six metrics the size is 42 + 6 * 29 = 216 bytes, which must equal the limit for
    // this message type.
    expectRoundTrip(report(allMetrics()), maxPayloadBytes(MessageType::diagnosticsReport));
    EXPECT_TRUE(isRoundTrip(DiagnosticMetric::roundTrip));
    EXPECT_FALSE(isRoundTrip(DiagnosticMetric::captureToSend));
}

// When several things are wrong, the window is reported first, then the number of metrics, then an
// unknown metric.
TEST(DiagnosticsReportTest, MakeChecksWindowThenMetrics) {
    // An equal end is a window of no length, which is allowed.
    EXPECT_TRUE(DiagnosticsReport::make(ClockDomain::iPad, {5}, {5}, {}, {}));
    expectFailure(DiagnosticsReport::make(ClockDomain::iPad, {5}, {4}, {}, {}),
                  WireError::inconsistent("window ends before it starts"));
    // Seven metrics, one of them with an unknown id, so the report breaks two rules at once and a
    // third when the window is reversed too.
    auto stray = allMetrics();
    stray.emplace(static_cast<DiagnosticMetric>(9), LatencySummary::empty);
    expectFailure(DiagnosticsReport::make(ClockDomain::iPad, {5}, {4}, {}, stray),
                  WireError::inconsistent("window ends before it starts"));
    // The window is now valid, and the count error comes before the one for id 9.
    expectFailure(DiagnosticsReport::make(ClockDomain::iPad, {5}, {6}, {}, stray),
                  WireError::countOutOfRange("metrics", 7, {0, 6}));
    // A key that is no metric would encode bytes the decoder refuses.
    expectFailure(DiagnosticsReport::make(ClockDomain::iPad, {5}, {6}, {},
                                          {{static_cast<DiagnosticMetric>(0), LatencySummary::empty}}),
                  WireError::unknownEnumValue("metric", 0));
}

// Fields are checked as they are read, so the first bad byte decides the error.
TEST(DiagnosticsReportTest, DecodeChecksInWireOrder) {
    struct Case {
        const char* name;
        Bytes bytes;
        WireError error;
    };
    const auto order = WireError::inconsistent("metrics must be unique and in ascending id order");
    const auto window = WireError::inconsistent("window ends before it starts");
    Bytes macClock = header(0);
    macClock[0] = 3;
    // Some payloads stop early on purpose: a lone clock byte of 0, or a count of 7 with no
    // entries, must be refused for its value before more bytes are needed. Ids must strictly rise,
    // so a repeated id gives the same error as a falling one.
    const std::vector<Case> cases{
        {"clock 0", {0}, WireError::unknownEnumValue("clock", 0)},
        {"clock 3", macClock, WireError::unknownEnumValue("clock", 3)},
        {"count 7", header(7), WireError::countOutOfRange("metrics", 7, {0, 6})},
        {"repeated metric", concat({header(2), entry(2, 0, 0, 0, 0), entry(2, 0, 0, 0, 0)}), order},
        {"descending", concat({header(2), entry(3, 0, 0, 0, 0), entry(2, 0, 0, 0, 0)}), order},
        // 0 is no metric either, but the order test comes first.
        {"first metric 0", concat({header(1), entry(0, 0, 0, 0, 0)}), order},
        {"metric 7", concat({header(1), entry(7, 0, 0, 0, 0)}), WireError::unknownEnumValue("metric", 7)},
        {"empty with p50", concat({header(1), entry(1, 0, 5, 5, 5)}),
         WireError::inconsistent("an empty summary has zero percentiles")},
        {"p95 below p50", concat({header(1), entry(1, 3, 9, 5, 9)}),
         WireError::inconsistent("percentiles must satisfy p50 <= p95 <= max")},
        {"max below p95", concat({header(1), entry(1, 3, 1, 5, 4)}),
         WireError::inconsistent("percentiles must satisfy p50 <= p95 <= max")},
        {"ends 1 ns early", concat({header(1, 10, 9), entry(1, 0, 0, 0, 0)}), window},
        // The window is tested only after every entry was read.
        {"window after entries", concat({header(1, 10, 9), entry(9, 0, 0, 0, 0)}),
         WireError::unknownEnumValue("metric", 9)},
        {"window after a short entry", header(1, 10, 9), WireError::truncated("metric")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expectFailure(decoded<DiagnosticsReport>(c.bytes), c.error);
    }
    // Start and end are both 10, so this window has no length and must decode.
    const auto sameInstant = decoded<DiagnosticsReport>(concat({header(1, 10, 10), entry(6, 1, 1, 1, 1)}));
    ASSERT_TRUE(sameInstant) << sameInstant.error().describe();
    EXPECT_EQ(sameInstant->clock(), ClockDomain::iPad);
    EXPECT_EQ(sameInstant->metrics().at(DiagnosticMetric::videoDecodeToPresent), summary(1, 1, 1, 1));
}

TEST(DiagnosticsReportTest, EveryTruncationIsRejected) {
    // Pairs the offset at which each field starts with the name of that field. The six counters
    // run from 17 to 40 in steps of four.
    std::vector<FieldAt> layout{{0, "clock"},
                                {1, "windowStart"},
                                {9, "windowEnd"},
                                {17, "accepted"},
                                {21, "rejectedMalformed"},
                                {25, "rejectedStale"},
                                {29, "rejectedWrongSession"},
                                {33, "rejectedOversize"},
                                {37, "droppedExpired"},
                                {41, "metricCount"}};
    // Repeats the five entry fields six times, 29 bytes apart from offset 42, so the metric ids
    // are at 42, 71 and so on up to 187.
    const auto entries =
        repeated({{0, "metric"}, {1, "count"}, {5, "p50"}, {13, "p95"}, {21, "max"}}, 29, 6, 42);
    layout.insert(layout.end(), entries.begin(), entries.end());
    // Uses the largest report, so the cuts reach into every entry and not just the fixed part.
    expectEveryTruncationRejected<DiagnosticsReport>(encoded(report(allMetrics())), layout);
}

}  // namespace
}  // namespace tablet_protocol
