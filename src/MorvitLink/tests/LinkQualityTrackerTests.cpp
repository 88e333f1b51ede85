/*
 * Covers the path from pen samples to a report on the wire. LinkQualitySampler turns send times,
 * delays and arrivals into a PenWindow, LinkQualityTracker smooths successive readings so the
 * shown grade does not flicker, and LinkQualityReport encodes a reading and decodes it again.
 * Sampler and tracker keep state between calls, so the order of calls within a test matters. The
 * report tests start from known good bytes and alter them to see what decoding refuses.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "MorvitLink/LinkQualityReport.h"
#include "MorvitLink/LinkQualityTracker.h"

namespace morvit_link {
namespace link_quality_tracker_tests {
namespace {

using namespace base::literals;
using Bytes = std::vector<std::uint8_t>;

const base::Instant t0 = base::Instant::fromNanoseconds(100'000'000'000);

// The route stays the same unless given, because a change of route makes the tracker skip its
// smoothing.
LinkQualityInput pingInput(base::Duration rtt, LinkQualityRoute route = LinkQualityRoute::wifi) {
    LinkQualityInput input;
    input.route = route;
    input.rttNanos = rtt;
    return input;
}

// Ping round trips that grade excellent, good, fair and poor.
const base::Duration excellentRtt = 5_ms;
const base::Duration goodRtt = 20_ms;
const base::Duration fairRtt = 50_ms;
const base::Duration poorRtt = 100_ms;

// Advances the tracker by one reading even where the caller ignores the result. The dereference
// relies on a round trip being enough for a reading.
LinkGrade shownAfter(LinkQualityTracker& tracker, base::Duration rtt) {
    return tracker.update(pingInput(rtt))->grade;
}

// A worse grade is shown after two worse readings in a row, a better one after three better
// readings in a row. A reading that matches the shown grade ends the run, and counting starts
// again.
TEST(LinkQualityTracker, WorseTwiceBetterThreeTimes) {
    LinkQualityTracker tracker;
    // Without a reading so far there is nothing to show, and the first real one below is shown at
    // once.
    EXPECT_EQ(tracker.update(LinkQualityInput{}), std::nullopt);
    EXPECT_EQ(shownAfter(tracker, goodRtt), LinkGrade::good);
    EXPECT_EQ(shownAfter(tracker, fairRtt), LinkGrade::good);
    EXPECT_EQ(shownAfter(tracker, goodRtt), LinkGrade::good);  // the run breaks
    EXPECT_EQ(shownAfter(tracker, fairRtt), LinkGrade::good);
    EXPECT_EQ(shownAfter(tracker, fairRtt), LinkGrade::fair);

    LinkQualityTracker best;
    shownAfter(best, goodRtt);
    EXPECT_EQ(shownAfter(best, poorRtt), LinkGrade::good);
    // Poor and fair are both worse than good, so they form one run. The milder of the two is
    // shown, so a single poor spike does not set the grade.
    EXPECT_EQ(shownAfter(best, fairRtt), LinkGrade::fair);  // the best of the two
    LinkQualityTracker bestFirst;
    shownAfter(bestFirst, goodRtt);
    shownAfter(bestFirst, fairRtt);
    EXPECT_EQ(shownAfter(bestFirst, poorRtt), LinkGrade::fair);  // not simply the latest

    LinkQualityTracker up;
    shownAfter(up, poorRtt);
    EXPECT_EQ(shownAfter(up, goodRtt), LinkGrade::poor);
    EXPECT_EQ(shownAfter(up, excellentRtt), LinkGrade::poor);
    // Good, excellent and good are all better than poor. The run moves the grade only as far as
    // its worst member, good.
    EXPECT_EQ(shownAfter(up, goodRtt), LinkGrade::good);  // the worst of the three
    LinkQualityTracker worstFirst;
    shownAfter(worstFirst, poorRtt);
    shownAfter(worstFirst, goodRtt);
    shownAfter(worstFirst, goodRtt);
    EXPECT_EQ(shownAfter(worstFirst, excellentRtt), LinkGrade::good);  // not simply the latest

    LinkQualityTracker restart;
    shownAfter(restart, poorRtt);
    shownAfter(restart, goodRtt);
    shownAfter(restart, goodRtt);
    // Two better readings had been collected. This poor one matches the shown grade and discards
    // them, so three more are needed below.
    EXPECT_EQ(shownAfter(restart, poorRtt), LinkGrade::poor);
    EXPECT_EQ(shownAfter(restart, goodRtt), LinkGrade::poor);
    EXPECT_EQ(shownAfter(restart, goodRtt), LinkGrade::poor);
    EXPECT_EQ(shownAfter(restart, goodRtt), LinkGrade::good);

    // No new reading: the shown one stays.
    EXPECT_EQ(restart.update(LinkQualityInput{})->grade, LinkGrade::good);
}

TEST(LinkQualityTracker, CausesOfTheLastBadReadingStay) {
    // 500 samples over 5 s let the pen window count, and a 30 ms delay grades fair with highDelay
    // as its cause. The plain ping input grades fair too but has no cause of its own.
    LinkQualityInput delayed;
    delayed.pen = PenWindow{};
    delayed.pen->samples = 500;
    delayed.pen->activeNanos = 5_s;
    delayed.pen->delayP95Nanos = 30_ms;
    LinkQualityInput plainFair = pingInput(fairRtt);

    LinkQualityTracker tracker;
    EXPECT_EQ(tracker.update(delayed)->causes, (std::vector<LinkCause>{LinkCause::highDelay(30)}));
    // A reading with the same bad grade but no causes must not wipe out the explanation already
    // shown.
    EXPECT_EQ(tracker.update(plainFair)->causes, (std::vector<LinkCause>{LinkCause::highDelay(30)}));
    // Two good readings are one short of an improvement, so the fair grade and its cause both
    // stay.
    auto shown = tracker.update(pingInput(goodRtt));
    shown = tracker.update(pingInput(goodRtt));
    EXPECT_EQ(shown->grade, LinkGrade::fair);
    EXPECT_EQ(shown->causes, (std::vector<LinkCause>{LinkCause::highDelay(30)}));
    shown = tracker.update(pingInput(goodRtt));
    EXPECT_EQ(shown->grade, LinkGrade::good);
    EXPECT_TRUE(shown->causes.empty());
    // Reaching good cleared the remembered causes. When the grade falls to fair again, the old
    // highDelay must not come back.
    tracker.update(plainFair);
    shown = tracker.update(plainFair);
    EXPECT_EQ(shown->grade, LinkGrade::fair);
    EXPECT_TRUE(shown->causes.empty());
}

TEST(LinkQualityTracker, ARouteChangeShowsTheNewReadingAtOnce) {
    LinkQualityTracker tracker;
    tracker.update(pingInput(excellentRtt, LinkQualityRoute::direct));
    // On an unchanged route a single worse reading would leave excellent in place. After a change
    // of route the old grade says nothing about the new link, so poor shows immediately.
    const auto shown = tracker.update(pingInput(poorRtt, LinkQualityRoute::wifi));
    EXPECT_EQ(shown->grade, LinkGrade::poor);
    EXPECT_EQ(shown->route, LinkQualityRoute::wifi);
}

TEST(LinkQualitySampler, StallsAndActiveTime) {
    LinkQualitySampler sampler;
    std::uint64_t sentAt = 1'000'000'000;
    base::Instant arrival = t0;
    sampler.record(sentAt, 1_ms, arrival);
    // Samples are sent 8 ms apart. The 40 ms arrival gap is 32 ms longer than its send gap, which
    // makes a 32 ms stall dated from the arrival before it, t0 + 16 ms. The four send gaps add up
    // to 32 ms of active time.
    for (const auto gap : {8_ms, 8_ms, 40_ms, 8_ms}) {
        sentAt += 8'000'000;
        arrival += gap;
        sampler.record(sentAt, 2_ms, arrival);
    }
    // A pen pause of 60 ms at sending: neither active time nor a stall.
    sentAt += 60'000'000;
    // This arrival gap exceeds the send gap by 30 ms, enough for a stall if the pair were
    // compared.
    arrival += 90_ms;
    sampler.record(sentAt, 3_ms, arrival);

    const auto window = sampler.window(arrival, {});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->samples, 6);
    EXPECT_EQ(window->activeNanos, 32_ms);
    EXPECT_EQ(window->stalls, (std::vector<PenWindow::Stall>{{t0 + 16_ms, 32_ms}}));
    // The recorded delays are 1, 2, 2, 2, 2 and 3 ms.
    EXPECT_EQ(window->delayMedianNanos, 2_ms);
    EXPECT_EQ(window->delayP95Nanos, 3_ms);
    EXPECT_EQ(window->delayWorstNanos, 3_ms);
}

TEST(LinkQualitySampler, PairLimits) {
    // Each pair: the send gap and the arrival gap after the sample before it.
    struct Pair {
        base::Duration sendGap;
        base::Duration arrivalGap;
    };
    const Pair pairs[] = {
        {8_ms, 23_ms},          // exceeds the send gap by exactly 15 ms: no stall
        {8_ms, 23_ms + 1_ns},   // a stall of 15 ms + 1 ns
        {50_ms, 50_ms},         // a 50 ms send gap still counts as sending time
        {50_ms + 1_ns, 90_ms},  // beyond 50 ms the pair is not compared
    };
    LinkQualitySampler sampler;
    std::uint64_t sentAt = 1'000'000'000;
    base::Instant arrival = t0;
    sampler.record(sentAt, 0_ns, arrival);
    for (const Pair& pair : pairs) {
        sentAt += pair.sendGap.count();
        arrival += pair.arrivalGap;
        sampler.record(sentAt, 0_ns, arrival);
    }
    // A sample sent before the one ahead of it is not compared either.
    sampler.record(sentAt - 1, 0_ns, arrival + 40_ms);
    const auto window = sampler.window(arrival + 40_ms, {});
    ASSERT_TRUE(window);
    // The first three send gaps count: 8 + 8 + 50 = 66 ms. The gap of 50 ms + 1 ns and the
    // backward one add nothing.
    EXPECT_EQ(window->activeNanos, 66_ms);
    // The second pair starts at the arrival t0 + 23 ms. Its arrival gap minus its send gap is 23
    // ms + 1 ns - 8 ms.
    EXPECT_EQ(window->stalls, (std::vector<PenWindow::Stall>{{t0 + 23_ms, 15_ms + 1_ns}}));
}

TEST(LinkQualitySampler, CountersAgainstTheOldestSnapshot) {
    LinkQualitySampler sampler;
    sampler.record(0, 1_ms, t0);
    DatagramFreshness::Counters counters;
    counters.lost = 5;
    counters.recovered = 2;
    // The first call takes its own snapshot as the baseline, so losses from before the sampler
    // started are not counted.
    EXPECT_EQ(sampler.window(t0, counters)->lost, 0u);
    counters.lost = 7;
    counters.late = 1;
    counters.recoveredLate = 1;
    counters.recovered = 6;
    const auto window = sampler.window(t0 + 2_s, counters);
    // The lost counter grew by 2, and late and recoveredLate add 1 each, which makes 4. Filled is
    // the growth of recovered, from 2 to 6.
    EXPECT_EQ(window->lost, 4u);
    EXPECT_EQ(window->filled, 4u);

    // Counters of a replaced session are smaller: the difference is 0.
    EXPECT_EQ(sampler.window(t0 + 2_s, DatagramFreshness::Counters{})->lost, 0u);

    // After 5 s without samples: absent, but a snapshot is still taken.
    EXPECT_EQ(sampler.window(t0 + 5_s + 1_ns, counters), std::nullopt);
    // Four calls have taken snapshots so far, and the one at t0 has just aged out of the window.
    EXPECT_EQ(sampler.snapshotCount(), 3u);
    for (int i = 0; i < 10; ++i) {
        sampler.window(t0 + 6_s, counters);
    }
    // Ten more snapshots at the same instant would make 13, none of them too old, so the cap of 8
    // is what limits them.
    EXPECT_EQ(sampler.snapshotCount(), 8u);
    sampler.reset();
    EXPECT_EQ(sampler.snapshotCount(), 0u);
}

// The baseline is the oldest snapshot still inside the 5 s window (one taken
// exactly 5 s ago still counts), not the latest one.
TEST(LinkQualitySampler, LossSpansTheWholeWindow) {
    LinkQualitySampler sampler;
    DatagramFreshness::Counters counters;
    // Records a sample before asking for the window, since a window without samples is absent and
    // the dereference would fail. Each call also leaves a snapshot behind that later calls may use
    // as their baseline.
    const auto windowAt = [&](base::Instant now, std::uint64_t lost) {
        counters.lost = lost;
        counters.recovered = lost / 2;
        sampler.record(0, 1_ms, now);
        return *sampler.window(now, counters);
    };
    EXPECT_EQ(windowAt(t0, 0).lost, 0u);
    EXPECT_EQ(windowAt(t0 + 2_s, 4).lost, 4u);
    const PenWindow atEdge = windowAt(t0 + 5_s, 10);
    EXPECT_EQ(atEdge.lost, 10u) << "against the snapshot at t0";
    EXPECT_EQ(atEdge.samples, 3) << "the sample of t0 is still in the window";
    EXPECT_EQ(atEdge.filled, 5u);
    // One nanosecond later the snapshot at t0 has aged out, and the one at t0 + 2 s with 4 lost
    // and 2 recovered takes over: 12 - 4 = 8 and 6 - 2 = 4.
    const PenWindow past = windowAt(t0 + 5_s + 1_ns, 12);
    EXPECT_EQ(past.lost, 8u) << "against the snapshot at t0 + 2 s";
    EXPECT_EQ(past.filled, 4u);
}

// Quantiles come from the sorted excesses; sending time counts even when the
// later sample arrived first.
TEST(LinkQualitySampler, UnorderedExcessesAndArrivals) {
    LinkQualitySampler sampler;
    sampler.record(1'000'000'000, 30_ms, t0 + 10_ms);
    sampler.record(1'008'000'000, 10_ms, t0);  // arrived before the one sent ahead of it
    sampler.record(1'016'000'000, 20_ms, t0 + 30_ms);
    // Sorted, the delays are 10, 20 and 30 ms. Both send gaps are 8 ms, giving 16 ms of active
    // time. The first arrival gap is negative and gives no stall; the second is 30 ms, 22 ms
    // longer than its send gap.
    const auto window = sampler.window(t0 + 30_ms, {});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->delayMedianNanos, 20_ms);
    EXPECT_EQ(window->delayP95Nanos, 30_ms);
    EXPECT_EQ(window->delayWorstNanos, 30_ms);
    EXPECT_EQ(window->activeNanos, 16_ms);
    EXPECT_EQ(window->stalls, (std::vector<PenWindow::Stall>{{t0, 22_ms}}));
}

TEST(LinkQualitySampler, KeepsAtMost2048Samples) {
    LinkQualitySampler sampler;
    // Every sample arrives at the same instant, so none grows too old and only the cap can drop
    // any.
    for (int i = 0; i < 3000; ++i) {
        sampler.record(static_cast<std::uint64_t>(i), 0_ns, t0);
    }
    EXPECT_EQ(sampler.sampleCount(), 2048u);
}

LinkQualityReading goodPing() {
    LinkQualityReading reading;
    reading.route = LinkQualityRoute::wifi;
    reading.grade = LinkGrade::good;
    reading.basis = LinkQualityReading::Basis::ping;
    reading.displayMs = 12;
    return reading;
}

// Fixed 24-byte layout: magic, version, then single-byte fields from 5 to 11, with grade at 5,
// cause flags at 8, radio band at 9 and signed strength at 10. Two-byte values follow, low byte
// first: displayMs at 12, then 0xFF bytes while delay and loss are unset, then stall interval,
// length and count from 18.
const Bytes goodPingBytes = {'G', 'V', 'R',  'M',  1,    1,    1, 2, 0, 0, 0, 0,
                             12,  0,   0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};

TEST(LinkQualityReport, EncodesTheExample) {
    const LinkQualityReport report{goodPing(), std::nullopt};
    EXPECT_EQ(report.encode(), goodPingBytes);
    EXPECT_EQ(LinkQualityReport::decode(goodPingBytes), report);

    Bytes withPlayout = goodPingBytes;
    // Playout adds two bytes at the end, and the version must rise to 2 with it. The last byte is
    // 255 when no playout value is known, which is allowed for automatic smoothing but refused for
    // lowestDelay below.
    withPlayout[4] = 2;
    withPlayout.push_back(1);
    withPlayout.push_back(255);
    const LinkQualityReport automatic{goodPing(),
                                      LinkQualityReport::Playout{PenSmoothing::automatic, std::nullopt}};
    EXPECT_EQ(automatic.encode(), withPlayout);
    EXPECT_EQ(LinkQualityReport::decode(withPlayout), automatic);

    EXPECT_EQ(
        (LinkQualityReport{goodPing(), LinkQualityReport::Playout{PenSmoothing::lowestDelay, std::nullopt}}
             .encode()),
        std::nullopt);
    EXPECT_EQ(
        (LinkQualityReport{goodPing(), LinkQualityReport::Playout{PenSmoothing::smoothest, 61}}.encode()),
        std::nullopt);
    EXPECT_TRUE(
        (LinkQualityReport{goodPing(), LinkQualityReport::Playout{PenSmoothing::lowestDelay, 0}}.encode()));
    // The cable reading has no encoding, so encode returns nothing for it.
    EXPECT_EQ((LinkQualityReport{LinkQualityReading::cable(), std::nullopt}.encode()), std::nullopt);
}

TEST(LinkQualityReport, CausesRoundTripOnlyWhenFaithful) {
    LinkQualityReading poor;
    poor.route = LinkQualityRoute::direct;
    poor.grade = LinkGrade::poor;
    poor.basis = LinkQualityReading::Basis::pen;
    poor.displayMs = 40;
    poor.delayP95Ms = 50;
    poor.lossPerMille = 70;
    // All five kinds are present in list order, and the loss and delay causes repeat the 70 and 50
    // set above. Encoding relies on that, because decoding has to rebuild the same list from the
    // flags and the fields.
    poor.causes = {LinkCause::noSharedNetwork(), LinkCause::periodicStalls(400, 40, 6),
                   LinkCause::weakLink(RadioBand::ghz2_4, -75), LinkCause::highLoss(70),
                   LinkCause::highDelay(50)};
    const LinkQualityReport report{poor, LinkQualityReport::Playout{PenSmoothing::smoothest, 12}};
    const auto bytes = report.encode();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 26u);
    // 1 + 2 + 4 + 8 + 16, one bit for each of the five causes.
    EXPECT_EQ((*bytes)[8], 31);
    EXPECT_EQ((*bytes)[10], static_cast<std::uint8_t>(-75));
    EXPECT_EQ(LinkQualityReport::decode(*bytes), report);

    const std::vector<std::vector<LinkCause>> unfaithful = {
        {LinkCause::highLoss(70), LinkCause::noSharedNetwork()},  // out of kind order
        {LinkCause::highLoss(69)},                                // differs from lossPerMille
        {LinkCause::weakLink(RadioBand::ghz5, -128)},             // strength outside -127...-1
        {LinkCause::weakLink(RadioBand::ghz5, 5)},
        {LinkCause::highDelay(50), LinkCause::highDelay(50)},  // a kind twice
    };
    for (const auto& causes : unfaithful) {
        // Only the causes differ from the reading that encoded above, so a refusal points to them.
        LinkQualityReading reading = poor;
        reading.causes = causes;
        EXPECT_EQ((LinkQualityReport{reading, std::nullopt}.encode()), std::nullopt);
    }
}

TEST(LinkQualityReport, DecodingRejects) {
    const auto edit = [](std::size_t offset, std::uint8_t value) {
        Bytes bytes = goodPingBytes;
        bytes[offset] = value;
        return bytes;
    };
    // Grade 2 is fair. Causes are refused with a good grade, so the cause tests need this base to
    // fail for their own reason.
    Bytes fair = edit(5, 2);
    const auto fairWith = [&](std::size_t offset, std::uint8_t value) {
        Bytes bytes = fair;
        bytes[offset] = value;
        return bytes;
    };
    Bytes stalls = fairWith(8, 1);
    stalls[18] = 149;
    stalls[20] = 40;
    stalls[22] = 6;
    Bytes weak = fairWith(8, 8);
    weak[9] = 2;
    Bytes weakPositive = weak;
    weakPositive[10] = 5;
    Bytes weakMin = weak;
    // 0x80 is -128 as a signed byte, one below the lowest strength accepted.
    weakMin[10] = 0x80;
    Bytes longer = goodPingBytes;
    longer.push_back(0);
    // Each entry breaks a rule of the format. Version 2 without its two playout bytes is refused,
    // and so is a version 1 report with one byte too many.
    std::vector<Bytes> bad = {
        longer,          edit(4, 2),      edit(11, 1),    edit(5, 4),
        edit(6, 0),      edit(7, 0),      edit(8, 1),      // good with a cause
        edit(12, 0),                                       // displayMs 0
        edit(0, 'X'),    fairWith(8, 16),                  // no shared network on a Wi-Fi route
        fairWith(8, 2),                                    // high loss without lossPerMille
        stalls,                                            // interval 149
        weakPositive,    weakMin,         fairWith(8, 8),  // weak link with band unknown and no strength
        fairWith(8, 32), fairWith(18, 1),                  // stall bytes without the flag
    };
    // Periodic stalls: interval 150...2000, stall 1...1000 ms, count 4...1000.
    const auto stallsWith = [&](std::uint16_t interval, std::uint16_t stall, std::uint16_t count) {
        Bytes bytes = fairWith(8, 1);
        // Low byte first: an interval of 2000 is 0x07D0, stored as 0xD0 and then 0x07.
        bytes[18] = static_cast<std::uint8_t>(interval);
        bytes[19] = static_cast<std::uint8_t>(interval >> 8);
        bytes[20] = static_cast<std::uint8_t>(stall);
        bytes[21] = static_cast<std::uint8_t>(stall >> 8);
        bytes[22] = static_cast<std::uint8_t>(count);
        bytes[23] = static_cast<std::uint8_t>(count >> 8);
        return bytes;
    };
    // Both ends of the three ranges are accepted, so the entries added below fail only for the
    // single value that lies one step outside.
    EXPECT_TRUE(LinkQualityReport::decode(stallsWith(2000, 1000, 1000)));
    EXPECT_TRUE(LinkQualityReport::decode(stallsWith(150, 1, 4)));
    bad.push_back(stallsWith(2001, 40, 6));
    bad.push_back(stallsWith(400, 0, 6));
    bad.push_back(stallsWith(400, 1001, 6));
    bad.push_back(stallsWith(400, 40, 3));
    bad.push_back(stallsWith(400, 40, 1001));
    for (const Bytes& bytes : bad) {
        EXPECT_EQ(LinkQualityReport::decode(bytes), std::nullopt);
    }
    // The unedited fair report decodes, which shows that the refusals above come from the edits
    // and not from the base.
    EXPECT_TRUE(LinkQualityReport::decode(fair));
    // Four bytes of magic are enough here, though far too few to decode. A yes means the bytes are
    // worth decoding, not that they are valid.
    EXPECT_TRUE(LinkQualityReport::looksLike(Bytes{'G', 'V', 'R', 'M'}));
    EXPECT_FALSE(LinkQualityReport::looksLike(Bytes{'G', 'V', 'R'}));
}

}  // namespace
}  // namespace link_quality_tracker_tests
}  // namespace morvit_link
