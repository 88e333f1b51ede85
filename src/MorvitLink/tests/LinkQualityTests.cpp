/*
 * Feeds hand-built inputs to LinkQuality::read and checks the grade, basis, displayed delay and
 * causes that come back. The cable route is settled first, then a pen window with enough samples
 * and sending time, then the ping round trip; with none of these there is no reading. Causes are
 * listed only for grades below good. Stall patterns are also checked directly through
 * periodicStalls, with stall lists built by stallsAt.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MorvitLink/LinkQuality.h"

namespace morvit_link {
namespace link_quality_tests {
namespace {

using namespace base::literals;

const base::Instant t0 = base::Instant::fromNanoseconds(50'000'000'000);

// Starting point that grades excellent, so a test can spoil one value and know what caused the
// result. Its 1000 samples over 10 s are well above the 120 samples and 500 ms that a window needs
// to count.
PenWindow goodPen() {
    PenWindow pen;
    pen.samples = 1000;
    pen.activeNanos = 10_s;
    pen.delayMedianNanos = 1_ms;
    pen.delayP95Nanos = 2_ms;
    pen.delayWorstNanos = 3_ms;
    return pen;
}

// Builds one stall more than there are intervals, since the first sits at t0. An interval of 0
// puts two stalls at the same instant.
std::vector<PenWindow::Stall> stallsAt(const std::vector<std::uint64_t>& intervalsMs, base::Duration length) {
    std::vector<PenWindow::Stall> stalls;
    base::Instant at = t0;
    stalls.push_back({at, length});
    for (const std::uint64_t interval : intervalsMs) {
        at += base::Duration::milliseconds(interval);
        stalls.push_back({at, length});
    }
    return stalls;
}

TEST(LinkQuality, CableIsAlwaysExcellent) {
    LinkQualityInput input;
    input.route = LinkQualityRoute::usb;
    input.pen = goodPen();
    // A delay and a round trip this bad would grade poor on another route. The cable reading must
    // ignore both.
    input.pen->delayP95Nanos = 900_ms;
    input.rttNanos = 3_s;
    EXPECT_EQ(LinkQuality::read(input), LinkQualityReading::cable());
    EXPECT_EQ(LinkQualityReading::cable().basis, LinkQualityReading::Basis::cable);
}

TEST(LinkQuality, PingBasisWhenThePenWindowDoesNotCount) {
    LinkQualityInput input;
    input.pen = goodPen();
    input.pen->samples = 119;
    // With 119 samples the window is one short, and no round trip is set yet, so nothing is left
    // to grade.
    EXPECT_EQ(LinkQuality::read(input), std::nullopt);
    input.rttNanos = 12_ms;
    const auto reading = LinkQuality::read(input);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->grade, LinkGrade::good);
    EXPECT_EQ(reading->basis, LinkQualityReading::Basis::ping);
    EXPECT_EQ(reading->displayMs, 12);
    EXPECT_EQ(reading->delayText(), "12 ms");
    EXPECT_TRUE(reading->causes.empty());
    EXPECT_EQ(reading->lossPerMille, std::nullopt);

    input.pen->samples = 500;
    // Now the sample count is sufficient but the sending time is 1 ms short. Both conditions must
    // hold before the pen window replaces the ping.
    input.pen->activeNanos = 499_ms;
    EXPECT_EQ(LinkQuality::read(input)->basis, LinkQualityReading::Basis::ping);
    // Exactly 120 samples over exactly 500 ms of sending count.
    input.pen->samples = 120;
    input.pen->activeNanos = 500_ms;
    EXPECT_EQ(LinkQuality::read(input)->basis, LinkQualityReading::Basis::pen);
}

TEST(LinkQuality, GoodReadingsHaveNoCauses) {
    LinkQualityInput input;
    input.route = LinkQualityRoute::direct;
    // A direct route and a 2.4 GHz radio are both listed as causes when the grade is worse. Here 5
    // ms and 20 ms grade excellent and good, which suppresses them.
    input.radio = RadioReading(RadioBand::ghz2_4, -80);
    for (const auto rtt : {5_ms, 20_ms}) {
        input.rttNanos = rtt;
        const auto reading = LinkQuality::read(input);
        ASSERT_TRUE(reading);
        EXPECT_TRUE(reading->causes.empty()) << rtt.count();
    }
}

TEST(LinkQuality, DisplayedRoundTrip) {
    // Milliseconds round half up, so 2500 us shows as 3, and the result is held between 1 and
    // 9999. The largest duration checks that rounding does not overflow before the cap applies.
    const std::pair<base::Duration, int> cases[] = {
        {400_us, 1}, {1400_us, 1}, {1600_us, 2}, {2500_us, 3}, {20_s, 9999}, {base::Duration::max(), 9999},
    };
    for (const auto& [rtt, shown] : cases) {
        LinkQualityInput input;
        input.rttNanos = rtt;
        EXPECT_EQ(LinkQuality::read(input)->displayMs, shown) << rtt.count();
    }
}

TEST(LinkQuality, PingGrades) {
    // Upper limits belong to the better grade: exactly 10 ms is still excellent and 1 ns more is
    // good.
    const std::pair<base::Duration, LinkGrade> cases[] = {
        {10_ms, LinkGrade::excellent}, {10_ms + 1_ns, LinkGrade::good}, {25_ms, LinkGrade::good},
        {60_ms, LinkGrade::fair},      {60_ms + 1_ns, LinkGrade::poor},
    };
    for (const auto& [rtt, grade] : cases) {
        LinkQualityInput input;
        input.rttNanos = rtt;
        EXPECT_EQ(LinkQuality::read(input)->grade, grade) << rtt.count();
    }
}

TEST(LinkQuality, PenGradeIsTheWorstOfDelayStallsAndLoss) {
    struct Case {
        base::Duration p95;
        std::size_t stalls;
        std::uint64_t lost;
        int samples;
        LinkGrade grade;
        int lossPerMille;
    };
    // Loss is measured against received plus lost samples: 6 lost and 994 received give 6 per
    // mille, 1 lost and 199 received give 5. Stalls count per second of the 10 s of sending, so 3
    // stalls are 0.3 per second and 31 are 3.1. Every row spoils at most one of the three
    // measures, and that one sets the grade.
    const Case cases[] = {
        {8_ms, 0, 0, 1000, LinkGrade::excellent, 0},
        {8_ms + 1_ns, 0, 0, 1000, LinkGrade::good, 0},
        {45_ms + 1_ns, 0, 0, 1000, LinkGrade::poor, 0},
        {1_ms, 2, 0, 1000, LinkGrade::excellent, 0},  // 0.2 per second over 10 s
        {1_ms, 3, 0, 1000, LinkGrade::good, 0},
        {1_ms, 31, 0, 1000, LinkGrade::poor, 0},
        {1_ms, 0, 6, 994, LinkGrade::good, 6},
        {1_ms, 0, 1, 199, LinkGrade::excellent, 5},
        {1_ms, 0, 60, 940, LinkGrade::poor, 60},
    };
    for (const Case& c : cases) {
        LinkQualityInput input;
        input.pen = goodPen();
        input.pen->delayP95Nanos = c.p95;
        input.pen->samples = c.samples;
        input.pen->lost = c.lost;
        for (std::size_t i = 0; i < c.stalls; ++i) {
            // Irregular spacing, so no periodic pattern is involved.
            input.pen->stalls.push_back({t0 + base::Duration::milliseconds(i * i * 37), 20_ms});
        }
        const auto reading = LinkQuality::read(input);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->grade, c.grade) << c.p95.count() << " " << c.stalls << " " << c.lost;
        EXPECT_EQ(reading->basis, LinkQualityReading::Basis::pen);
        EXPECT_EQ(reading->lossPerMille, c.lossPerMille);
    }
    LinkQualityInput huge;
    huge.pen = goodPen();
    // Adding the received samples to this count would wrap around in 64 bits. The result must
    // still be the cap of 999, not a small number.
    huge.pen->lost = ~std::uint64_t{0};
    EXPECT_EQ(LinkQuality::read(huge)->lossPerMille, 999);
}

TEST(LinkQuality, CausesInKindOrder) {
    LinkQualityInput input;
    input.route = LinkQualityRoute::direct;
    input.pen = goodPen();
    input.pen->delayP95Nanos = 30_ms;
    input.pen->lost = 25;
    input.pen->samples = 975;
    // At -50 dBm the signal is strong, yet the cause is listed: on 2.4 GHz the band itself is
    // enough. On 5 GHz the strength decides, and weak begins at -71.
    input.radio = RadioReading(RadioBand::ghz2_4, -50);
    const auto reading = LinkQuality::read(input);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->grade, LinkGrade::fair);
    // This order differs from the numeric order of the flags, where highLoss is 2 and weakLink is
    // 8. Sorting by flag value would break the expected list.
    const std::vector<LinkCause> expected = {
        LinkCause::noSharedNetwork(),
        LinkCause::weakLink(RadioBand::ghz2_4, -50),
        LinkCause::highLoss(25),
        LinkCause::highDelay(30),
    };
    EXPECT_EQ(reading->causes, expected);

    // The peer-to-peer wish explains the direct route; a 5 GHz radio at -70 is not weak.
    input.peerToPeerChosen = true;
    input.radio = RadioReading(RadioBand::ghz5, -70);
    EXPECT_EQ(LinkQuality::read(input)->causes,
              (std::vector<LinkCause>{LinkCause::highLoss(25), LinkCause::highDelay(30)}));
    input.radio = RadioReading(RadioBand::ghz5, -71);
    EXPECT_EQ(LinkQuality::read(input)->causes.front(), LinkCause::weakLink(RadioBand::ghz5, -71));
}

TEST(LinkQuality, PingBasisListsOnlyNetworkAndRadioCauses) {
    LinkQualityInput input;
    input.route = LinkQualityRoute::direct;
    input.rttNanos = 200_ms;
    input.radio = RadioReading(RadioBand::ghz2_4, std::nullopt);
    const auto reading = LinkQuality::read(input);
    EXPECT_EQ(reading->grade, LinkGrade::poor);
    EXPECT_EQ(reading->causes,
              (std::vector<LinkCause>{LinkCause::noSharedNetwork(),
                                      LinkCause::weakLink(RadioBand::ghz2_4, std::nullopt)}));

    // A pen window too small to count lends no causes, however bad it looks.
    input.pen = goodPen();
    // One sample too few keeps the basis at ping. The delay, loss and regular stalls set below
    // would each be a cause in a window that counts.
    input.pen->samples = 119;
    input.pen->delayP95Nanos = 40_ms;
    input.pen->lost = 50;
    input.pen->stalls = stallsAt({400, 400, 400, 400}, 40_ms);
    const auto withPen = LinkQuality::read(input);
    EXPECT_EQ(withPen->basis, LinkQualityReading::Basis::ping);
    EXPECT_EQ(withPen->causes, reading->causes);
}

TEST(LinkQuality, HighLossAndHighDelayStartAboveTheirLimits) {
    struct Case {
        base::Duration p95;
        std::uint64_t lost;
        int samples;
        std::vector<LinkCause> causes;
    };
    // Each row is fair through delay or loss, so causes are listed at all. The last row compares
    // in nanoseconds but reports rounded milliseconds: 20 ms + 1 ns is over the limit and still
    // appears as highDelay(20).
    const Case cases[] = {
        {30_ms, 20, 980, {LinkCause::highDelay(30)}},  // 20 per mille is not high loss
        {30_ms, 21, 979, {LinkCause::highLoss(21), LinkCause::highDelay(30)}},
        {20_ms, 25, 975, {LinkCause::highLoss(25)}},  // 20 ms is not high delay
        {20_ms + 1_ns, 25, 975, {LinkCause::highLoss(25), LinkCause::highDelay(20)}},
    };
    for (const Case& c : cases) {
        LinkQualityInput input;
        input.pen = goodPen();
        input.pen->delayP95Nanos = c.p95;
        input.pen->lost = c.lost;
        input.pen->samples = c.samples;
        const auto reading = LinkQuality::read(input);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->grade, LinkGrade::fair);
        EXPECT_EQ(reading->causes, c.causes) << c.p95.count() << " " << c.lost;
    }
}

TEST(LinkQuality, RadioReadingKeepsOnlyPlausibleStrengths) {
    // Strengths from -127 to -1 are kept. Outside that range the reading stays usable but has no
    // strength.
    EXPECT_EQ(RadioReading(RadioBand::ghz5, -127).rssiDBm(), -127);
    EXPECT_EQ(RadioReading(RadioBand::ghz5, -1).rssiDBm(), -1);
    EXPECT_EQ(RadioReading(RadioBand::ghz5, 0).rssiDBm(), std::nullopt);
    EXPECT_EQ(RadioReading(RadioBand::ghz5, -128).rssiDBm(), std::nullopt);
}

TEST(LinkQuality, PeriodicStallPatterns) {
    // The 800 ms interval counts as two periods of 400 ms with one stall missing, so it does not
    // break the pattern. The count of 6 is the number of stalls, not of periods.
    const auto regular = LinkQuality::periodicStalls(stallsAt({400, 400, 800, 400, 400}, 40_ms));
    EXPECT_EQ(regular, LinkCause::periodicStalls(400, 40, 6));

    // Perfectly regular, but 90 ms is too short a period to be reported.
    EXPECT_EQ(LinkQuality::periodicStalls(stallsAt({90, 90, 90, 90}, 40_ms)), std::nullopt);
    // 3000 ms is too long to be a period itself, so the intervals are read as two periods of 1500
    // ms each.
    EXPECT_EQ(LinkQuality::periodicStalls(stallsAt({3000, 3000, 3000}, 40_ms)),
              LinkCause::periodicStalls(1500, 40, 4));
    // Stalls at the same instant give no interval.
    EXPECT_EQ(LinkQuality::periodicStalls(stallsAt({400, 0, 400, 0, 400}, 40_ms)),
              LinkCause::periodicStalls(400, 40, 6));
    // Three stalls give only two intervals.
    EXPECT_EQ(LinkQuality::periodicStalls(stallsAt({400, 400}, 40_ms)), std::nullopt);
    // Irregular intervals fit no period.
    EXPECT_EQ(LinkQuality::periodicStalls(stallsAt({400, 530, 270, 610, 330}, 40_ms)), std::nullopt);
    // Stall lengths round half up, at least 1 ms, at most 1000.
    EXPECT_EQ(LinkQuality::periodicStalls(stallsAt({400, 400, 400}, 100_us))
                  ->as<LinkCause::PeriodicStalls>()
                  ->stallMs,
              1);
    EXPECT_EQ(LinkQuality::periodicStalls(stallsAt({400, 400, 400}, 2500_us))
                  ->as<LinkCause::PeriodicStalls>()
                  ->stallMs,
              3);
    EXPECT_EQ(
        LinkQuality::periodicStalls(stallsAt({400, 400, 400}, 5_s))->as<LinkCause::PeriodicStalls>()->stallMs,
        1000);
    // The stall length is the upper median of the sorted lengths (30 of 10, 20, 30, 40).
    auto mixed = stallsAt({400, 400, 400}, 0_ns);
    // Deliberately unsorted: taking the element at index 2 without sorting would give 10 ms
    // instead of 30.
    const base::Duration lengths[] = {40_ms, 30_ms, 10_ms, 20_ms};
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        mixed[i].durationNanos = lengths[i];
    }
    EXPECT_EQ(LinkQuality::periodicStalls(mixed), LinkCause::periodicStalls(400, 30, 4));
}

TEST(LinkQuality, PeriodicStallsBecomeACause) {
    LinkQualityInput input;
    input.pen = goodPen();
    // Six stalls in 2 s make 3 per second. Over the 10 s from goodPen they would be only 0.6 per
    // second, which grades good and would list no cause.
    input.pen->activeNanos = 2_s;
    input.pen->stalls = stallsAt({400, 400, 400, 400, 400}, 40_ms);  // 3 per second: fair
    const auto reading = LinkQuality::read(input);
    EXPECT_EQ(reading->grade, LinkGrade::fair);
    EXPECT_EQ(reading->causes, (std::vector<LinkCause>{LinkCause::periodicStalls(400, 40, 6)}));
}

TEST(LinkQuality, CauseKindsAndFlags) {
    // Each kind has its own bit, so a set of causes fits in one byte. Changing a value here
    // changes the cause byte of encoded link quality reports.
    EXPECT_EQ(LinkCause::flag(LinkCause::Kind::periodicStalls), 1);
    EXPECT_EQ(LinkCause::flag(LinkCause::Kind::highLoss), 2);
    EXPECT_EQ(LinkCause::flag(LinkCause::Kind::highDelay), 4);
    EXPECT_EQ(LinkCause::flag(LinkCause::Kind::weakLink), 8);
    EXPECT_EQ(LinkCause::flag(LinkCause::Kind::noSharedNetwork), 16);
    EXPECT_EQ(title(LinkGrade::fair), std::string("Fair"));
    EXPECT_EQ(LinkCause::weakLink(RadioBand::ghz2_4, -80).describe(), "weakLink(band: ghz2_4, rssiDBm: -80)");
}

}  // namespace
}  // namespace link_quality_tests
}  // namespace morvit_link
