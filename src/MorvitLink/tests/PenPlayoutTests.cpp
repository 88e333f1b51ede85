/*
 * Checks how pen samples are held back to even out late arrivals, and how the added delay is
 * reported in whole milliseconds. A sample is pushed with its send time and its excess, which is
 * how late it came; push returns the items to post now, and the rest wait for releaseDue. The wait
 * depends on the smoothing mode, on recent excesses and on a cover set by the caller. StallCover
 * works out a cover from windows of stalls and is tested here apart from the playout. Times are
 * passed in as fixed instants, so no test sleeps or reads a clock.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "MorvitLink/PenPlayout.h"
#include "MorvitLink/PlayoutDelayMeter.h"
#include "MorvitLink/StallCover.h"

namespace morvit_link {
namespace pen_playout_tests {
namespace {

using namespace base::literals;
using Playout = PenPlayout<int>;

const base::Instant t0 = base::Instant::fromNanoseconds(100'000'000'000);

base::Instant at(base::Duration offset) {
    return t0 + offset;
}

// Pushes a timed, non-releasing sample that arrived at `now`.
std::vector<int> pushTimed(Playout& playout, int item, base::Duration now, base::Duration excess,
                           std::uint64_t sentAt) {
    // The same instant serves as current time and receive time, so a hold counts from `now`. Tests
    // that need the two to differ call push directly.
    return playout.push(item, PenSampleTiming{sentAt, excess}, false, at(now), at(now));
}

// Fills the history with `count` samples of one excess, 1 ms apart, starting at `start`.
void fill(Playout& playout, int count, base::Duration excess, base::Duration start, std::uint64_t& sentAt) {
    for (int i = 0; i < count; ++i) {
        sentAt += 1'000'000;
        const auto posted = pushTimed(
            playout, 0, start + base::Duration::milliseconds(static_cast<std::uint64_t>(i)), excess, sentAt);
        // The excess has to use up the whole target so that the sample is posted at once; one left
        // waiting would upset the due times checked later. A failed ASSERT leaves only this
        // helper, not the calling test.
        ASSERT_EQ(playout.waitingCount(), 0u);
        ASSERT_EQ(posted.size(), 1u);
    }
}

TEST(PenPlayout, LowestDelayPassesEverythingAtOnceInOrder) {
    Playout playout(PenSmoothing::smoothest);
    std::uint64_t sentAt = 0;
    fill(playout, 20, 40_ms, 0_ms, sentAt);
    EXPECT_TRUE(pushTimed(playout, 1, 30_ms, 0_ms, sentAt += 1'000'000).empty());
    EXPECT_EQ(playout.waitingCount(), 1u);
    playout.setSmoothing(PenSmoothing::lowestDelay);
    EXPECT_EQ(playout.targetDelay(at(31_ms)), 0_ns);
    // Changing the mode does not hand out item 1 by itself: it comes out with the next push, ahead
    // of the new item.
    EXPECT_EQ(pushTimed(playout, 2, 31_ms, 0_ms, sentAt += 1'000'000), (std::vector<int>{1, 2}));
    EXPECT_EQ(pushTimed(playout, 3, 32_ms, 5_ms, sentAt += 1'000'000), (std::vector<int>{3}));
}

TEST(PenPlayout, AutomaticTargetNeedsSixteenSmallExcesses) {
    Playout playout(PenSmoothing::automatic);
    std::uint64_t sentAt = 0;
    fill(playout, 15, 5_ms, 0_ms, sentAt);
    // Fifteen samples are one short of what the history needs, so the target falls back to the
    // cover: 0 while none is set, then 7 ms.
    EXPECT_EQ(playout.targetDelay(at(20_ms)), 0_ns);
    playout.setCover(7_ms);
    EXPECT_EQ(playout.targetDelay(at(20_ms)), 7_ms);

    // Excesses 0...19 ms: only the 13 of at most 12 ms count, fewer than 16.
    Playout mixed(PenSmoothing::automatic);
    mixed.setCover(3_ms);
    for (int i = 0; i < 20; ++i) {
        mixed.push(0, PenSampleTiming{0, base::Duration::milliseconds(static_cast<std::uint64_t>(i))}, true,
                   at({}), at({}));
    }
    EXPECT_EQ(mixed.historyCount(), 0u);  // releases are not recorded
    for (int i = 0; i < 20; ++i) {
        pushTimed(mixed, 0, 0_ms, base::Duration::milliseconds(static_cast<std::uint64_t>(i)), 0);
    }
    EXPECT_EQ(mixed.targetDelay(at(1_ms)), 3_ms);
}

TEST(PenPlayout, AutomaticHoldsForTheUnusedPartOfTheTarget) {
    Playout playout(PenSmoothing::automatic);
    std::uint64_t sentAt = 0;
    fill(playout, 100, 5_ms, 0_ms, sentAt);
    fill(playout, 10, 11_ms, 100_ms, sentAt);
    // The 11 ms excesses are small enough to count, but 10 of 110 samples are too few to lift the
    // target, so it is not simply the largest excess.
    EXPECT_EQ(playout.targetDelay(at(200_ms)), 5_ms);

    // The long send gap keeps the limit of twice the sender's spacing out of play: it allows 200
    // ms here, and the hold is 5 - 1 = 4 ms.
    sentAt += 100'000'000;
    EXPECT_TRUE(pushTimed(playout, 7, 200_ms, 1_ms, sentAt).empty());
    EXPECT_EQ(playout.nextDueAt(), at(204_ms));
    EXPECT_TRUE(playout.releaseDue(at(204_ms) - 1_ns).empty());
    EXPECT_EQ(playout.releaseDue(at(204_ms)), (std::vector<int>{7}));

    sentAt += 100'000'000;
    EXPECT_EQ(pushTimed(playout, 8, 205_ms, 6_ms, sentAt), (std::vector<int>{8}));
}

TEST(PenPlayout, AutomaticNeverStretchesBeyondTwiceTheSendersSpacing) {
    Playout playout(PenSmoothing::automatic);
    playout.setCover(12_ms);
    EXPECT_EQ(pushTimed(playout, 1, 0_ms, 12_ms, 1'000'000), (std::vector<int>{1}));
    // Target 12 ms; this sample is on time, so it would wait 12 ms, but the
    // iPad sent it only 2 ms after the last one.
    EXPECT_TRUE(pushTimed(playout, 2, 1_ms, 0_ms, 3'000'000).empty());
    // Item 1 was posted at 0 ms, and twice the 2 ms spacing after that is 4 ms, well before 1 + 12
    // = 13 ms.
    EXPECT_EQ(playout.nextDueAt(), at(4_ms));
}

TEST(PenPlayout, SmoothestIsCappedAtSixtyMilliseconds) {
    Playout playout(PenSmoothing::smoothest);
    std::uint64_t sentAt = 0;
    fill(playout, 16, 200_ms, 0_ms, sentAt);
    EXPECT_EQ(playout.targetDelay(at(20_ms)), 60_ms);
    // The send times are only 1 ms apart, yet the item waits the full 60 ms: the limit of twice
    // the spacing does not apply in this mode.
    EXPECT_TRUE(pushTimed(playout, 1, 20_ms, 0_ms, sentAt += 1'000'000).empty());
    EXPECT_EQ(playout.nextDueAt(), at(80_ms));
    // The receive time, when earlier than now, is the base of the hold.
    playout.releaseDue(at(80_ms));
    EXPECT_TRUE(
        playout.push(2, PenSampleTiming{sentAt += 1'000'000, 0_ms}, false, at(100_ms), at(90_ms)).empty());
    // 90 + 60 = 150 ms; counted from the push at 100 ms it would be 160 ms.
    EXPECT_EQ(playout.nextDueAt(), at(150_ms));
}

TEST(PenPlayout, ReleasesAndUntimedItemsFlushFirst) {
    Playout playout(PenSmoothing::smoothest);
    std::uint64_t sentAt = 0;
    fill(playout, 20, 40_ms, 0_ms, sentAt);
    pushTimed(playout, 1, 30_ms, 0_ms, sentAt += 1'000'000);
    pushTimed(playout, 2, 31_ms, 0_ms, sentAt += 1'000'000);
    // Items 1 and 2 would wait until about 70 ms. A release does not wait and must not overtake
    // them, so the queue is emptied in order and the release comes last.
    EXPECT_EQ(playout.push(3, PenSampleTiming{sentAt += 1'000'000, 0_ms}, true, at(32_ms), at(32_ms)),
              (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(playout.lastSentAt(), sentAt);
    pushTimed(playout, 4, 33_ms, 0_ms, sentAt += 1'000'000);
    EXPECT_EQ(playout.push(5, std::nullopt, false, at(34_ms), std::nullopt), (std::vector<int>{4, 5}));
    EXPECT_EQ(playout.lastDue(), at(34_ms));
}

TEST(PenPlayout, TheThirtyThirdWaitingItemForcesTheOldestOut) {
    Playout playout(PenSmoothing::smoothest);
    std::uint64_t sentAt = 0;
    fill(playout, 20, 40_ms, 0_ms, sentAt);
    for (int item = 1; item <= 32; ++item) {
        EXPECT_TRUE(pushTimed(playout, item, 30_ms, 0_ms, sentAt += 1000).empty());
    }
    // Time stands still at 30 ms, so nothing is due; the count alone pushes item 1 out while item
    // 33 joins the queue.
    EXPECT_EQ(pushTimed(playout, 33, 30_ms, 0_ms, sentAt += 1000), (std::vector<int>{1}));
    EXPECT_EQ(playout.waitingCount(), 32u);
}

TEST(PenPlayout, OrderIsKeptOverTimeliness) {
    // Due times 110, 131 and 120 ms: a lowered hold budget gives the last item
    // an earlier due time than the one before it.
    Playout playout(PenSmoothing::smoothest);
    std::uint64_t sentAt = 0;
    fill(playout, 20, 40_ms, 0_ms, sentAt);
    EXPECT_TRUE(pushTimed(playout, 1, 100_ms, 30_ms, sentAt += 1'000'000).empty());
    EXPECT_TRUE(pushTimed(playout, 2, 101_ms, 10_ms, sentAt += 1'000'000).empty());
    playout.setSmoothing(PenSmoothing::automatic);
    playout.setCover(18_ms);
    // The 18 ms cover now limits the hold, so item 3 waits until 102 + 18 = 120 ms at the latest.
    // Items already queued keep their due times.
    EXPECT_TRUE(pushTimed(playout, 3, 102_ms, 20_ms, sentAt += 1'000'000).empty());
    EXPECT_EQ(playout.nextDueAt(), at(110_ms));
    EXPECT_EQ(playout.releaseDue(at(115_ms)), (std::vector<int>{1}));
    // Item 2 is at the front with 131 ms, but the earliest due time among the waiting items
    // counts.
    EXPECT_EQ(playout.nextDueAt(), at(120_ms));
    // Item 3 is due and may not pass item 2, so item 2 goes out first, 6 ms before its own due
    // time.
    EXPECT_EQ(playout.releaseDue(at(125_ms)), (std::vector<int>{2, 3}));
    EXPECT_EQ(playout.nextDueAt(), std::nullopt);
}

TEST(PenPlayout, CoverIsClampedAndResetDropsMatchingItems) {
    Playout playout(PenSmoothing::automatic);
    playout.setCover(80_ms);
    EXPECT_EQ(playout.cover(), 60_ms);
    EXPECT_EQ(playout.maximumHold(), 60_ms);
    pushTimed(playout, 1, 0_ms, 0_ms, 1000);
    pushTimed(playout, 2, 1_ms, 0_ms, 2000);
    pushTimed(playout, 3, 2_ms, 0_ms, 3000);
    EXPECT_EQ(playout.waitingCount(), 3u);
    // The predicate returns true for items to drop, so only item 2 stays, and it is still released
    // by time.
    playout.reset([](int item) { return item != 2; });
    EXPECT_EQ(playout.waitingCount(), 1u);
    EXPECT_EQ(playout.lastSentAt(), std::nullopt);
    EXPECT_EQ(playout.releaseDue(at(1_s)), (std::vector<int>{2}));
}

TEST(PlayoutDelayMeter, AddedMilliseconds) {
    PlayoutDelayMeter meter;
    EXPECT_EQ(meter.addedMs(t0), std::nullopt);
    meter.record(1400_us, t0);
    meter.record(1600_us, t0);
    EXPECT_EQ(meter.addedMs(t0), 2);
    EXPECT_EQ(meter.addedMs(t0 + 3_s), 2);  // nothing posted: the last value stays
    meter.record(75_ms, t0 + 3_s);
    EXPECT_EQ(meter.addedMs(t0 + 3_s), 60);
    meter.setSmoothing(PenSmoothing::automatic);
    EXPECT_EQ(meter.addedMs(t0 + 3_s), 60);
    // Lowest delay reports 0 and also forgets the holds: back in smoothest mode there is no value
    // at all, not the earlier 60.
    meter.setSmoothing(PenSmoothing::lowestDelay);
    EXPECT_EQ(meter.addedMs(t0 + 3_s), 0);
    meter.setSmoothing(PenSmoothing::smoothest);
    EXPECT_EQ(meter.addedMs(t0 + 3_s), std::nullopt);
}

// The window keeps a hold exactly 2 s old and forgets it a nanosecond later;
// a hold recorded after the clock went back is still forgotten by its own age;
// past 1024 holds the oldest goes.
TEST(PlayoutDelayMeter, WindowClockGoingBackAndCapacity) {
    PlayoutDelayMeter window;
    window.record(10_ms, t0);
    window.record(30_ms, t0 + 1_s);
    EXPECT_EQ(window.addedMs(t0 + 2_s), 20);
    EXPECT_EQ(window.addedMs(t0 + 2_s + 1_ns), 30);

    PlayoutDelayMeter back;
    back.record(10_ms, t0 + 3_s);
    back.record(50_ms, t0 + 1_s);
    EXPECT_EQ(back.addedMs(t0 + 4_s), 10);

    PlayoutDelayMeter full;
    // The limit of 60 applies to the mean, not to single holds: 1000 s over 1024 entries is still
    // about 977 ms, whereas a hold cut to 60 ms beforehand would average out to 0.
    full.record(1000_s, t0);
    for (int i = 0; i < 1023; ++i) {
        full.record(0_ns, t0);
    }
    EXPECT_EQ(full.addedMs(t0), 60);
    full.record(0_ns, t0);
    EXPECT_EQ(full.addedMs(t0), 0);
}

PenWindow windowWithStalls(base::Duration stall) {
    PenWindow window;
    window.samples = 200;
    window.activeNanos = 2_s;
    for (std::uint64_t i = 0; i < 5; ++i) {
        window.stalls.push_back({t0 + base::Duration::milliseconds(400 * i), stall});
    }
    return window;
}

TEST(StallCover, CandidateCovers) {
    // The cover is the stall plus 4 ms, with 60 ms as the ceiling: 40 gives 44, and 70 gives 60
    // instead of 74.
    EXPECT_EQ(StallCover::cover(windowWithStalls(40_ms)), 44_ms);
    EXPECT_EQ(StallCover::cover(windowWithStalls(70_ms)), 60_ms);
    EXPECT_EQ(StallCover::cover(windowWithStalls(29_ms)), 0_ns);
    EXPECT_EQ(StallCover::cover(windowWithStalls(30_ms)), 34_ms);  // the smallest stall that is covered
    EXPECT_EQ(StallCover::cover(std::nullopt), 0_ns);
    PenWindow few = windowWithStalls(40_ms);
    few.samples = 119;
    EXPECT_FALSE(StallCover::isUsable(few));
    EXPECT_TRUE(StallCover::isUsable(windowWithStalls(40_ms)));
}

TEST(StallCover, RisesAtOnceAndLowersAfterTenWindows) {
    StallCover cover;
    cover.update(std::nullopt);
    PenWindow unusable = windowWithStalls(40_ms);
    unusable.activeNanos = 499_ms;
    cover.update(unusable);
    EXPECT_EQ(cover.wanted(), 0_ns);

    cover.update(windowWithStalls(40_ms));
    EXPECT_EQ(cover.wanted(), 44_ms);
    // The wanted cover is only a proposal: adopt(true) leaves the applied one at 0, and
    // adopt(false) takes over the 44 ms.
    EXPECT_EQ(cover.adopt(true), 0_ns);
    EXPECT_EQ(cover.adopt(false), 44_ms);

    for (int i = 0; i < 9; ++i) {
        cover.update(windowWithStalls(25_ms));
    }
    EXPECT_EQ(cover.wanted(), 44_ms);
    cover.update(windowWithStalls(42_ms));  // within 3 ms: the run starts again
    for (int i = 0; i < 9; ++i) {
        cover.update(windowWithStalls(25_ms));
    }
    EXPECT_EQ(cover.wanted(), 44_ms);
    cover.update(windowWithStalls(25_ms));
    EXPECT_EQ(cover.wanted(), 0_ns);
    // Lowering changes the wanted value only; the applied cover stays until it is adopted again or
    // reset.
    EXPECT_EQ(cover.applied(), 44_ms);
    cover.reset();
    EXPECT_EQ(cover.applied(), 0_ns);
}

TEST(StallCover, RisesByThreeMillisecondsAndLowersToTheLargestOfTheRun) {
    StallCover cover;
    cover.update(windowWithStalls(40_ms));  // wants 44 ms
    cover.update(windowWithStalls(42_ms));  // 46 ms: less than 3 ms more
    EXPECT_EQ(cover.wanted(), 44_ms);
    cover.update(windowWithStalls(43_ms));  // 47 ms: exactly 3 ms more
    EXPECT_EQ(cover.wanted(), 47_ms);

    // Ten lower windows in a row: the cover drops to the largest of them.
    for (const base::Duration stall :
         {30_ms, 36_ms, 31_ms, 30_ms, 30_ms, 30_ms, 30_ms, 30_ms, 30_ms, 30_ms}) {
        // With 4 ms added, the run asks for 34, 40, 35 and then 34 ms, so the second window
        // decides the result.
        cover.update(windowWithStalls(stall));
    }
    EXPECT_EQ(cover.wanted(), 40_ms);
}

}  // namespace
}  // namespace pen_playout_tests
}  // namespace morvit_link

namespace morvit_link {
namespace pen_playout_tests {
namespace {

TEST(PenPlayout, TargetStaysRightWhenTheClockGoesBack) {
    using namespace base::literals;
    PenPlayout<int> playout(PenSmoothing::automatic);
    const base::Instant later = base::Instant::fromNanoseconds(10'000'000'000);
    for (int i = 0; i < 16; ++i) {
        playout.push(i, PenSampleTiming{0, 5_ms}, false, later, later);
    }
    // The sixteen samples at `later` are just enough for a target from the history. If this one,
    // stamped 5 s earlier, made the history lose any of them, the target would fall to the cover,
    // which is 0 here.
    playout.push(99, PenSampleTiming{0, 5_ms}, false, later - 5_s, later - 5_s);
    EXPECT_EQ(playout.targetDelay(later), 5_ms);
}

}  // namespace
}  // namespace pen_playout_tests
}  // namespace morvit_link
