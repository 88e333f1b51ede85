/*
 * Covers the numbers behind the link statistics and the text rows made from them.
 * RoundTripEstimator smooths ping times, PenDelayWindow keeps recent delays in a ring and
 * summarises the last five seconds, and LinkMetrics turns counters into labelled rows. The rows
 * are compared whole, so wording, order and the absence of a row are all part of what is fixed
 * here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "MorvitLink/LinkMetrics.h"

namespace morvit_link {
namespace {

using namespace base::literals;
using Row = LinkMetrics::Row;

TEST(RoundTripEstimator, SmoothsWithIntegerGains) {
    RoundTripEstimator rtt;
    EXPECT_EQ(rtt.add(10_ms), 10_ms);
    EXPECT_EQ(rtt.smoothed, 10_ms);
    EXPECT_EQ(rtt.variation, 5_ms);
    EXPECT_EQ(rtt.minimum, 10_ms);
    EXPECT_EQ(rtt.latest, 10_ms);
    // The first sample set smoothed to 10 ms and variation to half of it. Now variation becomes (3
    // × 5 + 8) / 4 = 5.75 ms, and smoothed becomes (7 × 10 + 18) / 8 = 11 ms. Variation has to be
    // updated first: measured against the new 11 ms, the difference would be 7 and the result 5.5
    // ms.
    rtt.add(18_ms);
    EXPECT_EQ(rtt.variation, 5750_us);
    EXPECT_EQ(rtt.smoothed, 11_ms);
    EXPECT_EQ(rtt.minimum, 10_ms);
    EXPECT_EQ(rtt.latest, 18_ms);
    EXPECT_EQ(rtt.samples, 2u);
}

TEST(PenDelayWindow, RingWrapsAtCapacity) {
    PenDelayWindow window;
    const base::Instant t = base::Instant::fromNanoseconds(1'000);
    for (std::size_t i = 0; i < PenDelayWindow::capacity; ++i) {
        window.record(1_ms, t);
    }
    // With the ring just filled, head is back at 0 and points at the oldest entry, which is the
    // one the next record overwrites. The size stays at capacity from here on.
    EXPECT_EQ(window.head(), 0u);
    window.record(7_ms, t);
    EXPECT_EQ(window.ring()[0].excess, 7_ms);
    EXPECT_EQ(window.head(), 1u);
    for (std::size_t i = 1; i < PenDelayWindow::capacity; ++i) {
        window.record(2_ms, t);
    }
    EXPECT_EQ(window.head(), 0u);
    EXPECT_EQ(window.ring().size(), PenDelayWindow::capacity);
}

TEST(PenDelayWindow, SummaryOfTheLastFiveSeconds) {
    const base::Instant now = base::Instant::fromNanoseconds(100'000'000'000);
    PenDelayWindow window;
    EXPECT_EQ(window.summary(now), std::nullopt);
    // Exactly five seconds old still counts, and so does a delay recorded at this very instant.
    window.record(1_ms, now - 5_s);
    window.record(50_ms, now - 5_s - 1_ns);  // too old
    window.record(60_ms, now + 1_ns);        // not yet
    window.record(2_ms, now);
    window.record(3_ms, now);
    window.record(4_ms, now);
    // The summary holds count, median and maximum. Of 1, 2, 3 and 4 ms the lower middle value is
    // taken, 2 ms, not the mean of 2.5 ms.
    EXPECT_EQ(window.summary(now), (PenDelayWindow::Summary{4, 2_ms, 4_ms}));

    PenDelayWindow odd;
    // Recorded out of order, so the median of 2 ms depends on sorting and not on position.
    for (const auto excess : {3_ms, 1_ms, 2_ms}) {
        odd.record(excess, now);
    }
    EXPECT_EQ(odd.summary(now), (PenDelayWindow::Summary{3, 2_ms, 3_ms}));
}

TEST(LinkMetrics, FormatsMillisecondsWithOneDecimalRoundedHalfUp) {
    // Rounding happens once, from nanoseconds: 1.25 ms goes up to 1.3, while a single nanosecond
    // less goes down to 1.2.
    EXPECT_EQ(LinkMetrics::formatMs(1'250'000_ns), "1.3 ms");
    EXPECT_EQ(LinkMetrics::formatMs(1'249'999_ns), "1.2 ms");
    EXPECT_EQ(LinkMetrics::formatMs(0_ns), "0.0 ms");
    EXPECT_EQ(LinkMetrics::formatMs(12'345'678'901_ns), "12345.7 ms");
    // Adding half a step before dividing would wrap around at the largest 64-bit value; the
    // expected text shows that the rounding must avoid this.
    EXPECT_EQ(LinkMetrics::formatMs(base::Duration::max()), "18446744073709.6 ms");
}

TEST(LinkMetrics, FreshMetricsHaveOneRow) {
    EXPECT_EQ(LinkMetrics{}.rows(), (std::vector<Row>{{"Round trip (ping)", "Not measured"}}));
}

TEST(LinkMetrics, OnlyMalformedDatagrams) {
    LinkMetrics metrics;
    // Malformed datagrams are counted outside metrics.datagrams, yet they alone are enough to
    // bring up the three receiving rows, with zeros for the rest.
    metrics.malformedDatagrams = 4;
    const std::vector<Row> expected = {
        {"Pen datagrams", "0 received \u00B7 0 used"},
        {"Dropped",
         "0 duplicate \u00B7 0 reordered \u00B7 0 too old \u00B7 0 late \u00B7 0 jump \u00B7 4 malformed"},
        {"Lost", "0"},
        {"Round trip (ping)", "Not measured"},
    };
    EXPECT_EQ(metrics.rows(), expected);
}

TEST(LinkMetrics, EveryRowInOrder) {
    // Within each row the numbers differ, so two counters swapped in the text would be noticed.
    LinkMetrics metrics;
    metrics.negotiatedDatagramPayload = 1200;
    metrics.datagrams.received = 812;
    metrics.datagrams.delivered = 809;
    metrics.datagrams.duplicates = 1;
    metrics.datagrams.reordered = 2;
    metrics.datagrams.tooOld = 3;
    metrics.datagrams.late = 4;
    metrics.datagrams.sequenceJumps = 5;
    metrics.datagrams.lost = 6;
    metrics.datagrams.recovered = 7;
    metrics.datagrams.recoveredLate = 8;
    metrics.datagrams.reliableReceived = 9;
    metrics.datagrams.reliableDelivered = 3;
    metrics.malformedDatagrams = 10;
    metrics.sender.penSent = 100;
    metrics.sender.penRefused = 2;
    metrics.sender.penSendErrors = 1;
    metrics.sender.penRepeated = 40;
    metrics.sender.penHeld = 3;
    metrics.sender.penSuperseded = 4;
    metrics.sender.transitionsSent = 5;
    metrics.sender.transitionsDropped = 0;
    metrics.pathChanges = 2;
    metrics.pathProbesAnswered = 1;
    // Adding a sample provides the 2.9 ms minimum; smoothed and latest are then overwritten by
    // hand so that the three figures in the row differ.
    metrics.rtt.add(2'900'000_ns);
    metrics.rtt.smoothed = 3'800'000_ns;
    metrics.rtt.latest = 4'100'000_ns;
    // The third value, 1 ms, appears in no row. The last two are the 1000 bytes in total and the
    // 20 retransmitted.
    metrics.path = TransportPathSample{5_ms, 2_ms, 1_ms, 1000, 20};
    const std::string m = " \u00B7 ";
    const std::vector<Row> expected = {
        {"Datagram payload", "1200 bytes"},
        {"Pen datagrams", "812 received" + m + "809 used"},
        {"Dropped", "1 duplicate" + m + "2 reordered" + m + "3 too old" + m + "4 late" + m + "5 jump" + m +
                        "10 malformed"},
        {"Lost", "6"},
        {"Filled from the next datagram", "7" + m + "8 too late"},
        {"Lift copies", "9 received" + m + "3 arrived first"},
        {"Pen sent", "100" + m + "2 refused" + m + "1 errors"},
        {"Samples repeated", "40"},
        {"Congestion", "3 held" + m + "4 replaced by newer"},
        {"Lift copies sent", "5" + m + "0 dropped"},
        {"Network changes", "2" + m + "1 answered"},
        {"Round trip (ping)", "4.1 ms latest" + m + "3.8 ms smoothed" + m + "2.9 ms min"},
        {"Round trip (QUIC)", "5.0 ms smoothed" + m + "2.0 ms min"},
        {"Retransmitted", "20 of 1000 bytes"},
    };
    EXPECT_EQ(metrics.rows(), expected);

    // "Samples repeated" only with repeats; "Congestion" follows "Pen sent".
    metrics.sender.penRepeated = 0;
    // Rows are built from the counters at each call, so the earlier list is unaffected and the row
    // for repeats is gone.
    const auto rows = metrics.rows();
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(),
                            [](const Row& row) { return row.label == "Samples repeated"; }),
              0);
}

}  // namespace
}  // namespace morvit_link
