/*
 * Checks when LinkCoach speaks up about a bad link and which tips it gives, and how
 * LinkQualityMonitor chooses between the Mac's report and the iPad's own measurement. Both are
 * given the time with each call, so hours of use run at once. The coach remembers since when the
 * link has been bad and whether it has already spoken; the monitor remembers the last report until
 * it ages out or the route goes away.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "MorvitLink/LinkCoach.h"

namespace morvit_link {
namespace link_coach_tests {
namespace {

using namespace base::literals;

const base::Instant t0 = base::Instant::fromNanoseconds(300'000'000'000);

// Grade and causes are what the tests vary; the rest is filler that stays the same.
LinkQualityReading wifiReading(LinkGrade grade, std::vector<LinkCause> causes = {}) {
    LinkQualityReading reading;
    reading.route = LinkQualityRoute::wifi;
    reading.grade = grade;
    reading.basis = LinkQualityReading::Basis::ping;
    reading.displayMs = 80;
    reading.causes = std::move(causes);
    return reading;
}

// Feeds a reading every 0.5 s from `from` to `to` (inclusive) and returns the
// times at which coaching was raised.
std::vector<base::Duration> run(LinkCoach& coach, const std::optional<LinkQualityReading>& reading,
                                base::Duration from, base::Duration to,
                                std::optional<base::Duration> touchAt = std::nullopt) {
    std::vector<base::Duration> raised;
    for (base::Duration t = from; t <= to; t += 500_ms) {
        // Without touchAt the comparison is false throughout. A given touch must fall exactly on a
        // half-second step, as 9.5 s does, or it is never delivered.
        if (coach.update(reading, touchAt == t, t0 + t)) {
            raised.push_back(t);
        }
    }
    return raised;
}

TEST(LinkCoach, OnceAfterTenSecondsOfBadLink) {
    LinkCoach coach;
    // The stretch starts with the reading at 0 s, so coaching comes at 10 s and then not again for
    // the rest of the hour.
    EXPECT_EQ(run(coach, wifiReading(LinkGrade::poor), 0_ms, 3'600_s), (std::vector<base::Duration>{10_s}));
    EXPECT_TRUE(coach.coachedThisSession());
}

TEST(LinkCoach, ATouchPostponesIt) {
    LinkCoach coach;
    // A fair grade counts as bad too. Ten seconds are up at 10 s, but the touch is then just 0.5 s
    // old; at 10.5 s it is 1 s old and coaching is raised.
    EXPECT_EQ(run(coach, wifiReading(LinkGrade::fair), 0_ms, 20_s, 9'500_ms),
              (std::vector<base::Duration>{10'500_ms}));
}

TEST(LinkCoach, AGoodReadingRestartsTheStretch) {
    LinkCoach coach;
    EXPECT_TRUE(run(coach, wifiReading(LinkGrade::poor), 0_ms, 9_s).empty());
    EXPECT_EQ(coach.update(wifiReading(LinkGrade::good), false, t0 + 9'500_ms), std::nullopt);
    // The good reading at 9.5 s discards the 9 s before it. The count starts anew at 10 s and ends
    // at 20 s.
    EXPECT_EQ(run(coach, wifiReading(LinkGrade::poor), 10_s, 30_s), (std::vector<base::Duration>{20_s}));
}

TEST(LinkCoach, CableAndAbsentReadingsNeverCoach) {
    LinkCoach coach;
    EXPECT_TRUE(run(coach, LinkQualityReading::cable(), 0_ms, 30_s).empty());
    EXPECT_TRUE(run(coach, std::nullopt, 0_ms, 30_s).empty());
    // Five seconds of bad link set badSince without reaching the ten that would raise coaching, so
    // the next step really has something to clear.
    run(coach, wifiReading(LinkGrade::poor), 0_ms, 5_s);
    coach.update(LinkQualityReading::cable(), false, t0 + 5_s);
    EXPECT_EQ(coach.badSince(), std::nullopt);
    coach.update(wifiReading(LinkGrade::poor), false, t0 + 6_s);
    coach.clearLink();
    EXPECT_EQ(coach.badSince(), std::nullopt);
}

TEST(LinkCoach, TipsFollowTheCauses) {
    const auto tipsFor = [](std::vector<LinkCause> causes) {
        // Each case needs a new coach, since one that has spoken stays silent. The first update
        // opens the stretch and the second, exactly 10 s later, raises it.
        LinkCoach coach;
        std::optional<LinkCoaching> coaching;
        const auto reading = wifiReading(LinkGrade::poor, std::move(causes));
        coach.update(reading, false, t0);
        coaching = coach.update(reading, false, t0 + 10_s);
        return coaching ? coaching->tips : std::vector<LinkTip>{};
    };
    // Loss and delay have no tip of their own here, and neither does a weak link at 6 GHz below.
    // The cable tip closes each list, once.
    EXPECT_EQ(tipsFor({LinkCause::weakLink(RadioBand::ghz2_4, -80), LinkCause::highLoss(40),
                       LinkCause::highDelay(30)}),
              (std::vector<LinkTip>{LinkTip::use5GHz, LinkTip::useCable}));
    EXPECT_EQ(tipsFor({LinkCause::periodicStalls(400, 40, 6), LinkCause::highDelay(30)}),
              (std::vector<LinkTip>{LinkTip::cableForZeroDelay, LinkTip::useCable}));
    EXPECT_EQ(tipsFor({}), (std::vector<LinkTip>{LinkTip::useCable}));
    EXPECT_EQ(tipsFor({LinkCause::noSharedNetwork(), LinkCause::weakLink(RadioBand::ghz6, -90)}),
              (std::vector<LinkTip>{LinkTip::joinSameNetworkOrCable, LinkTip::useCable}));
}

TEST(LinkQualityMonitor, PrefersAFreshReportFromTheMac) {
    LinkQualityMonitor monitor;
    LinkQualityReport report{wifiReading(LinkGrade::fair),
                             LinkQualityReport::Playout{PenSmoothing::smoothest, 9}};
    monitor.noteReport(report, t0);
    // A report counts up to and including an age of 5 s. One nanosecond later the 3 ms measured
    // here take over and grade as excellent.
    EXPECT_EQ(monitor.reading(LinkQualityRoute::wifi, 3_ms, false, t0 + 5_s), report.reading);
    EXPECT_EQ(monitor.peerPlayout(t0 + 5_s), report.playout);
    const auto own = monitor.reading(LinkQualityRoute::wifi, 3_ms, false, t0 + 5_s + 1_ns);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->grade, LinkGrade::excellent);
    EXPECT_EQ(own->displayMs, 3);
    EXPECT_EQ(monitor.peerPlayout(t0 + 5_s + 1_ns), std::nullopt);

    EXPECT_EQ(monitor.reading(LinkQualityRoute::usb, std::nullopt, false, t0), LinkQualityReading::cable());
    EXPECT_EQ(monitor.reading(std::nullopt, 3_ms, false, t0), std::nullopt);
    EXPECT_EQ(monitor.peerPlayout(t0), std::nullopt);  // the route went away: everything reset
}

}  // namespace
}  // namespace link_coach_tests
}  // namespace morvit_link
