/*
 * Checks how incoming datagrams are judged by sequence number and by delay. A 64-position window
 * tells new, reordered, duplicate and too old sequences apart and counts a gap as lost once it
 * leaves the window. Lateness is measured against the smallest arrival-minus-send offset among
 * recent samples, so the two clocks need not agree. Samples carried again inside a later datagram
 * and transitions from a reliable path go through the same window. The running minimum is also
 * compared with a plain search over random input.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "MorvitLink/DatagramFreshness.h"

namespace morvit_link {
namespace datagram_freshness_tests {
namespace {

using namespace base::literals;
using Verdict = DatagramFreshness::Verdict;

// Places the receiver's clock at 1,000 s, far from the sender's 5 s in the helper below, so a test
// passes only if differences between offsets are used and never the raw offset.
base::Instant at(base::Duration offset) {
    return base::Instant::fromNanoseconds(1'000'000'000'000) + offset;
}

// Sends datagram `sequence` with a steady 3 ms one-way delay, plus `extra`.
Verdict steady(DatagramFreshness& freshness, std::uint64_t sequence, base::Duration extra = {}) {
    // Datagrams leave every 8 ms: sequence 1 is sent at 5.008 s and arrives at 1,000.011 s. The
    // offset is the same for each sequence, so without `extra` the excess is 0.
    const base::Duration sendTime = base::Duration::milliseconds(sequence * 8);
    const std::uint64_t sentAt = 5'000'000'000 + sendTime.count();
    return freshness.admit(sequence, sentAt, at(sendTime + 3_ms + extra));
}

TEST(DatagramFreshness, FirstDatagram) {
    DatagramFreshness first;
    EXPECT_EQ(steady(first, 1), Verdict::deliver());
    // The first sample is its own baseline, so its excess is 0 whatever the clocks say. Nothing
    // before it is counted as lost either.
    EXPECT_EQ(first.lastExcess(), 0_ns);
    EXPECT_EQ(first.counters().lost, 0u);
    EXPECT_EQ(first.counters().delivered, 1u);

    DatagramFreshness zero;
    // Sequence 0 is refused even as the very first datagram, yet it still counts as received.
    EXPECT_EQ(zero.admit(0, 0, at({})), Verdict::tooOld());
    EXPECT_EQ(zero.counters().tooOld, 1u);
    EXPECT_EQ(zero.counters().received, 1u);
}

TEST(DatagramFreshness, DuplicatesAndReordering) {
    struct Case {
        std::vector<std::uint64_t> sequences;
        std::vector<Verdict> verdicts;
    };
    const std::vector<Case> cases = {
        {{1, 2, 2}, {Verdict::deliver(), Verdict::deliver(), Verdict::duplicate()}},
        {{1, 3, 2, 2}, {Verdict::deliver(), Verdict::deliver(), Verdict::reordered(), Verdict::duplicate()}},
    };
    for (const Case& c : cases) {
        DatagramFreshness freshness;
        std::vector<Verdict> verdicts;
        for (const std::uint64_t sequence : c.sequences) {
            // Send time and arrival grow together by 1,000 ns per sequence, so the offset stays
            // constant and lateness cannot disturb the verdicts on order.
            verdicts.push_back(
                freshness.admit(sequence, sequence * 1000, at(base::Duration::nanoseconds(sequence * 1000))));
        }
        EXPECT_EQ(verdicts, c.verdicts);
    }

    // With 100 as the highest, the window covers 37 to 100. Sequence 37 can still be told apart as
    // new or seen, while 36 has no position left and is too old without a look at whether it came
    // before.
    DatagramFreshness far;
    steady(far, 100);
    EXPECT_EQ(steady(far, 37), Verdict::reordered());  // 63 behind
    EXPECT_EQ(steady(far, 37), Verdict::duplicate());
    EXPECT_EQ(steady(far, 36), Verdict::tooOld());  // 64 behind
    EXPECT_EQ(far.counters().reordered, 1u);
    EXPECT_EQ(far.counters().duplicates, 1u);
    EXPECT_EQ(far.counters().tooOld, 1u);
}

TEST(DatagramFreshness, SequenceJumpLeavesEverythingAsItWas) {
    DatagramFreshness accepted;
    accepted.admit(10, 0, at({}));
    // The largest gap is inclusive: 1,048,576 ahead is accepted, one more is refused.
    EXPECT_EQ(accepted.admit(10 + 1'048'576, 0, at({})), Verdict::deliver());

    DatagramFreshness jumped;
    jumped.admit(10, 0, at({}));
    EXPECT_EQ(jumped.admit(10 + 1'048'577, 0, at({})), Verdict::sequenceJump());
    // A refused jump must not move the window, or one wild sequence number would make all the
    // ordinary ones after it too old. Its timing stays out of the baseline too, which still holds
    // the one sample of sequence 10.
    EXPECT_EQ(jumped.highest(), 10u);
    EXPECT_EQ(jumped.counters().sequenceJumps, 1u);
    EXPECT_EQ(jumped.baselineCount(), 1u);
}

TEST(DatagramFreshness, GapIsLostExactlyWhenItLeavesTheWindow) {
    DatagramFreshness freshness;
    for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
        steady(freshness, sequence);
    }
    // Sequence 11 is left out. At 74 the window covers 11 to 74, so 11 could still arrive and is
    // not lost yet; 75 moves the window to 12 to 75 and settles it.
    for (std::uint64_t sequence = 12; sequence <= 74; ++sequence) {
        steady(freshness, sequence);
    }
    EXPECT_EQ(freshness.counters().lost, 0u);
    steady(freshness, 75);
    EXPECT_EQ(freshness.counters().lost, 1u);

    // A jump of the window by more than its width counts everything skipped.
    DatagramFreshness skip;
    steady(skip, 1);
    steady(skip, 3);
    steady(skip, 3 + 100);
    // 2 and 4...39 leave the window now; 40...102 are still inside it.
    EXPECT_EQ(skip.counters().lost, 1u + 36u);
    // Settling adds the 63 positions 40 to 102 to the 36 counted before, which gives 99, besides
    // the lost 2.
    skip.settleLost();
    EXPECT_EQ(skip.counters().lost, 1u + 99u);

    // A jump of exactly the window's width: every position in it leaves.
    DatagramFreshness edge;
    steady(edge, 1);
    steady(edge, 3);
    // The window now covers 4 to 67. Only 2 was missing among the positions that left, so one loss
    // is counted, and only the bit of the newest sequence is set.
    steady(edge, 3 + 64);
    EXPECT_EQ(edge.counters().lost, 1u);
    EXPECT_EQ(edge.window(), 1u);

    // settleLost counts the positions still missing and marks them seen.
    DatagramFreshness settle;
    steady(settle, 1);
    steady(settle, 4);
    // Sequences 2 and 3 are missing. Afterwards all 64 bits are set, including those of positions
    // before sequence 1, which were not counted as lost.
    settle.settleLost();
    EXPECT_EQ(settle.counters().lost, 2u);
    EXPECT_EQ(settle.window(), ~std::uint64_t{0});
}

TEST(DatagramFreshness, LatenessAgainstTheBaseline) {
    DatagramFreshness onTime;
    for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
        steady(onTime, sequence);
    }
    // The limit is inclusive: an excess of exactly 60 ms is still delivered.
    EXPECT_EQ(steady(onTime, 11, 60_ms), Verdict::deliver());
    EXPECT_EQ(onTime.lastExcess(), 60_ms);

    DatagramFreshness late;
    for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
        steady(late, sequence);
    }
    EXPECT_EQ(steady(late, 11, 60_ms + 1_ns), Verdict::late(60_ms + 1_ns));
    EXPECT_EQ(late.counters().late, 1u);
    // A late datagram counts as late and not as delivered, so the ten before it remain the total.
    EXPECT_EQ(late.counters().delivered, 10u);
}

TEST(DatagramFreshness, BaselineForgetsOldAndSurplusSamples) {
    // Steady samples with 3 ms delay; then the delay settles at 80 ms. After
    // 2 s the fast samples are forgotten and 80 ms is the new floor.
    DatagramFreshness byAge;
    // The first offset is 3 ms and the second 80 ms, so the second is 77 ms over the floor. The
    // third arrives at 2.18 s, when the first sample, taken at 0.003 s, is 2.177 s old and gone;
    // the floor is then 80 ms and the excess 0.
    byAge.admit(1, 0, base::Instant::fromNanoseconds(3'000'000));
    EXPECT_EQ(byAge.admit(2, 1'000'000'000, base::Instant::fromNanoseconds(1'080'000'000)),
              Verdict::late(77_ms));
    EXPECT_EQ(byAge.admit(3, 2'100'000'000, base::Instant::fromNanoseconds(2'180'000'000)),
              Verdict::deliver());
    EXPECT_EQ(byAge.lastExcess(), 0_ns);

    // A sample exactly 2 s old still counts; 1 ns older it is gone.
    DatagramFreshness edge;
    edge.admit(1, 0, base::Instant::fromNanoseconds(3'000'000));
    // The offset here is 1.003 s against a floor of 3 ms, hence exactly 1 s of excess. The count
    // of 2 shows that a late sample still enters the baseline.
    EXPECT_EQ(edge.admit(2, 1'000'000'000, base::Instant::fromNanoseconds(2'003'000'000)),
              Verdict::late(1'000'000'000_ns));
    EXPECT_EQ(edge.baselineCount(), 2u);
    // The offset is 3,000,001 ns. Had the 3,000,000 ns sample stayed, the excess would be 1 ns and
    // the count 3; with it gone, the new sample is itself the floor.
    edge.admit(3, 2'000'000'000, base::Instant::fromNanoseconds(2'003'000'001));
    EXPECT_EQ(edge.baselineCount(), 2u);
    EXPECT_EQ(edge.lastExcess(), 0_ns);

    // With room for 4 samples, the fast one falls out after 3 slower ones.
    DatagramFreshness::Policy small;
    small.baselineCapacity = 4;
    DatagramFreshness byCount(small);
    // Sequences 2 to 4 arrive 70 ms after sending, which is 67 ms over the first sample's 3 ms.
    // The fifth sample needs a place, pushes the 3 ms one out and is judged against 70 ms, so it
    // is on time.
    byCount.admit(1, 0, base::Instant::fromNanoseconds(3'000'000));
    for (std::uint64_t sequence = 2; sequence <= 4; ++sequence) {
        byCount.admit(sequence, sequence * 1000,
                      base::Instant::fromNanoseconds(sequence * 1000 + 70'000'000));
    }
    EXPECT_EQ(byCount.baselineCount(), 4u);
    EXPECT_EQ(byCount.admit(5, 5000, base::Instant::fromNanoseconds(5000 + 70'000'000)), Verdict::deliver());
    EXPECT_EQ(byCount.lastExcess(), 0_ns);
}

TEST(DatagramFreshness, PolicyIsClamped) {
    DatagramFreshness::Policy odd;
    // Values out of range are pulled to the nearest limit and not refused: a capacity of 0 becomes
    // 1 and 10,000 becomes 4096, so the baseline has room for at least the current sample.
    odd.baselineCapacity = 0;
    odd.maxSequenceGap = 0;
    DatagramFreshness low(odd);
    EXPECT_EQ(low.policy().baselineCapacity, 1);
    EXPECT_EQ(low.policy().maxSequenceGap, 1u);
    odd.baselineCapacity = 10'000;
    EXPECT_EQ(DatagramFreshness(odd).policy().baselineCapacity, 4096);
}

TEST(DatagramFreshness, HistoryRecoversMissedSamplesInOrder) {
    DatagramFreshness freshness;
    for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
        steady(freshness, sequence);
    }
    // Datagram 13 carries 12 (position 0) and 11 (position 1); 11 and 12 were lost.
    const std::uint64_t base13 = 5'000'000'000 + 13 * 8'000'000;
    const std::vector<DatagramFreshness::Earlier> earlier = {{12, base13 - 8'000'000},
                                                             {11, base13 - 16'000'000}};
    const auto admission = freshness.admitWithHistory(13, base13, at(8_ms * 13 + 3_ms), earlier);
    EXPECT_EQ(admission.verdict, Verdict::deliver());
    // Positions refer to the `earlier` list but come oldest sequence first: 11 is at position 1
    // and 12 at position 0. The excess list has one entry more than the positions, the last being
    // datagram 13 itself. Sample 11 was sent 16 ms before 13 and arrived with it, hence 16 ms.
    EXPECT_EQ(admission.recovered, (std::vector<std::size_t>{1, 0}));
    // The earlier samples arrive late relative to their send times.
    EXPECT_EQ(admission.excessNanos, (std::vector<base::Duration>{16_ms, 8_ms, 0_ns}));
    EXPECT_EQ(freshness.counters().recovered, 2u);
    // Ten datagrams and number 13 were received; the two recovered samples count apart, because
    // they did not arrive as datagrams of their own.
    EXPECT_EQ(freshness.counters().received, 11u);
    EXPECT_EQ(freshness.counters().lost, 0u);

    // When the carrying datagram is a duplicate, its history yields nothing, not even an excess
    // for the datagram itself.
    const auto again = freshness.admitWithHistory(13, base13, at(8_ms * 13 + 3_ms), earlier);
    EXPECT_EQ(again.verdict, Verdict::duplicate());
    EXPECT_TRUE(again.recovered.empty());
    EXPECT_TRUE(again.excessNanos.empty());
}

TEST(DatagramFreshness, HistoryTooLateIsCountedNotDelivered) {
    // Sample 2 was sent `age` before datagram 3, which itself arrives on time:
    // its excess is that age; above 60 ms it is counted, not delivered.
    struct Row {
        base::Duration age;
        bool recovered;
    };
    for (const Row row : {Row{70_ms, false}, Row{60_ms + 1_ns, false}, Row{60_ms, true}}) {
        DatagramFreshness freshness;
        // Send and arrival times are equal here, so the baseline offset is 0 and an excess can be
        // read directly as the age. For an age of 70 ms, sample 2 was sent at 108 ms and datagram
        // 3 at 178 ms.
        freshness.admit(1, 100'000'000, base::Instant::fromNanoseconds(100'000'000));
        const std::vector<DatagramFreshness::Earlier> earlier = {
            {2, 178'000'000 - static_cast<std::uint64_t>(row.age.count())}};
        const auto admission =
            freshness.admitWithHistory(3, 178'000'000, base::Instant::fromNanoseconds(178'000'000), earlier);
        EXPECT_EQ(admission.verdict, Verdict::deliver());
        if (row.recovered) {
            EXPECT_EQ(admission.recovered, (std::vector<std::size_t>{0}));
            EXPECT_EQ(admission.excessNanos, (std::vector<base::Duration>{60_ms, 0_ns}));
        } else {
            EXPECT_TRUE(admission.recovered.empty()) << row.age.count();
            EXPECT_EQ(admission.excessNanos, (std::vector<base::Duration>{0_ns}));
        }
        EXPECT_EQ(freshness.counters().recovered, row.recovered ? 1u : 0u) << row.age.count();
        EXPECT_EQ(freshness.counters().recoveredLate, row.recovered ? 0u : 1u) << row.age.count();
        // A sample that came too late to use is still missed, although it did arrive.
        EXPECT_EQ(freshness.counters().missed(), row.recovered ? 0u : 1u);
    }
}

TEST(DatagramFreshness, ReliableTransitions) {
    DatagramFreshness freshness;
    steady(freshness, 17);
    steady(freshness, 18);
    // A reliable arrival ahead of the highest moves the window and sets its own bit, so the
    // datagram with the same sequence is then a duplicate. The skipped 19 stays open and may still
    // come in as reordered.
    EXPECT_EQ(freshness.admitReliable(20), Verdict::deliver());
    EXPECT_EQ(freshness.counters().reliableDelivered, 1u);
    EXPECT_EQ(freshness.counters().reliableReceived, 1u);
    EXPECT_EQ(steady(freshness, 20), Verdict::duplicate());
    EXPECT_EQ(steady(freshness, 19), Verdict::reordered());

    // Behind the highest: judged, but only reliableReceived counts and no bit is set.
    EXPECT_EQ(freshness.admitReliable(20), Verdict::duplicate());
    freshness.admitReliable(25);
    // Asking twice gives the same answer because the first call leaves no mark; if it set the bit,
    // the second would be a duplicate.
    EXPECT_EQ(freshness.admitReliable(22), Verdict::reordered());
    EXPECT_EQ(freshness.admitReliable(22), Verdict::reordered());
    EXPECT_EQ(freshness.admitReliable(0), Verdict::tooOld());
    EXPECT_EQ(freshness.admitReliable(25 + 1'048'577), Verdict::sequenceJump());
    // The one duplicate and the one reordered come from the plain datagrams 20 and 19 above. The
    // reliable verdicts of the same kind add nothing here.
    EXPECT_EQ(freshness.counters().duplicates, 1u);
    EXPECT_EQ(freshness.counters().reordered, 1u);
    EXPECT_EQ(freshness.counters().tooOld, 0u);
    EXPECT_EQ(freshness.counters().sequenceJumps, 0u);
    // Seven calls so far: 20 twice, 25, 22 twice, 0 and the refused jump.
    EXPECT_EQ(freshness.counters().reliableReceived, 7u);
    // A jump of exactly the largest gap is still delivered.
    EXPECT_EQ(freshness.admitReliable(25 + 1'048'576), Verdict::deliver());
}

}  // namespace
}  // namespace datagram_freshness_tests
}  // namespace morvit_link

namespace morvit_link {
namespace datagram_freshness_tests {
namespace {

TEST(DatagramFreshness, BaselineStaysRightWhenTheClockGoesBack) {
    using namespace base::literals;
    DatagramFreshness freshness;
    freshness.admit(1, 0, base::Instant::fromNanoseconds(10'000'000'000));
    freshness.admit(2, 0, base::Instant::fromNanoseconds(5'000'000'000));
    // At 7.5 s the sample taken at 5 s is too old; the one "from" 10 s is not
    // older than now and stays.
    freshness.admit(3, 0, base::Instant::fromNanoseconds(7'500'000'000));
    // The two that remain are the sample stamped 10 s and the new one at 7.5 s.
    EXPECT_EQ(freshness.baselineCount(), 2u);
}

// The baseline the plain way: drop what is old or over capacity, add the
// new offset, search the whole baseline for the smallest.
struct PlainBaseline {
    DatagramFreshness::Policy policy;
    std::deque<std::pair<base::Instant, std::int64_t>> entries;

    // The new offset joins the baseline before the search, so the smallest is at most that offset
    // and the excess cannot be negative.
    base::Duration excess(std::uint64_t sentAt, base::Instant now) {
        std::erase_if(entries, [&](const auto& entry) {
            // The order of the two tests matters: an entry stamped later than now is kept by the
            // first one, and the subtraction runs only when it gives a positive age.
            return entry.first < now && now - entry.first > policy.baselineWindowNanos;
        });
        // Makes room for one more before the new entry is added, so the size never exceeds the
        // capacity; the oldest added goes first.
        while (entries.size() >= static_cast<std::size_t>(policy.baselineCapacity)) {
            entries.pop_front();
        }
        // The subtraction is unsigned and wraps, and the cast reads the result as signed. A sender
        // clock ahead of the receiver's therefore gives a negative offset: 5 minus 8 becomes -3.
        const auto offset = static_cast<std::int64_t>(now.nanoseconds() - sentAt);
        entries.emplace_back(now, offset);
        std::int64_t smallest = offset;
        for (const auto& entry : entries) {
            smallest = std::min(smallest, entry.second);
        }
        std::int64_t difference = 0;
        // Two offsets of opposite sign can lie further apart than a signed 64-bit value can hold.
        // Such a difference is reported as the longest duration instead of wrapping to a small or
        // negative one.
        if (__builtin_sub_overflow(offset, smallest, &difference)) {
            return base::Duration::max();
        }
        return base::Duration::nanoseconds(static_cast<std::uint64_t>(difference));
    }
};

TEST(DatagramFreshness, RunningMinimumMatchesASearchOfTheBaseline) {
    // Jittery delays with the clock now and then jumping ahead past the
    // window or back, against a small and the standard capacity.
    for (const int capacity : {5, 256}) {
        DatagramFreshness::Policy policy;
        policy.baselineCapacity = capacity;
        DatagramFreshness freshness(policy);
        PlainBaseline plain{policy, {}};
        // A fixed seed makes every run draw the same values, so a failure at a given capacity and
        // sequence can be repeated.
        std::uint64_t state = 12345;
        const auto next = [&](std::uint64_t below) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The upper bits are used because the low bits of such a generator repeat after short
            // periods.
            return (state >> 33) % below;
        };
        std::uint64_t now = 100'000'000'000;
        std::uint64_t sentAt = 7'000'000'000;
        for (std::uint64_t sequence = 1; sequence <= 3000; ++sequence) {
            // Both clocks advance by the same step, under 8 ms. The jumps below move the
            // receiver's clock alone, about one round in a hundred each way, and so shift the
            // offset as well as the age of the samples.
            const std::uint64_t step = next(8'000'000);
            sentAt += step;
            now += step;
            const std::uint64_t roll = next(100);
            if (roll == 0) {
                now += 2'500'000'000;
            } else if (roll == 1) {
                now -= 3'000'000'000;
            }
            // The added delay stays below 90 ms, so it can fall on either side of the 60 ms limit,
            // and arrivals can be out of time order even without a clock jump.
            const base::Instant arrival = base::Instant::fromNanoseconds(now + next(90'000'000));
            const base::Duration expected = plain.excess(sentAt, arrival);
            const Verdict verdict = freshness.admit(sequence, sentAt, arrival);
            ASSERT_EQ(freshness.lastExcess(), expected) << capacity << " " << sequence;
            ASSERT_EQ(verdict,
                      expected > policy.maxLatenessNanos ? Verdict::late(expected) : Verdict::deliver())
                << capacity << " " << sequence;
            // Comparing the sizes also catches a sample dropped too early or too late that did not
            // happen to be the minimum.
            ASSERT_EQ(freshness.baselineCount(), plain.entries.size()) << capacity << " " << sequence;
        }
    }
}

TEST(DatagramFreshness, HistoryIntoFixedRoomAgreesWithTheAdmission) {
    // The allocation-free form fills the front of the room it is given and
    // judges exactly as the admission does.
    DatagramFreshness listed;
    DatagramFreshness fixed;
    for (std::uint64_t sequence = 1; sequence <= 10; ++sequence) {
        steady(listed, sequence);
        steady(fixed, sequence);
    }
    const std::uint64_t base14 = 5'000'000'000 + 14 * 8'000'000;
    // Out of order, with a duplicate entry and one the window has seen.
    const std::vector<DatagramFreshness::Earlier> earlier = {{12, base14 - 16'000'000},
                                                             {13, base14 - 8'000'000},
                                                             {12, base14 - 16'000'000},
                                                             {9, base14 - 40'000'000}};
    const auto admission = listed.admitWithHistory(14, base14, at(8_ms * 14 + 3_ms), earlier);
    // One slot per entry is always enough, since an entry is recovered at most once. Only the
    // first `count` slots carry a result, here 2 of 4.
    std::vector<DatagramFreshness::Recovered> room(earlier.size());
    const auto [verdict, count] = fixed.admitWithHistory(14, base14, at(8_ms * 14 + 3_ms), earlier, room);
    EXPECT_EQ(verdict, admission.verdict);
    ASSERT_EQ(count, 2u);
    // Sequence 12 at position 0 comes before 13 at position 1. The second 12 is ignored because
    // the first has already been taken, and 9 because it arrived by itself.
    EXPECT_EQ(admission.recovered, (std::vector<std::size_t>{0, 1}));
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(room[i].position, admission.recovered[i]);
        EXPECT_EQ(room[i].excessNanos, admission.excessNanos[i]);
    }
    // The fixed form returns no excess for the datagram itself; it is read from lastExcess and
    // must equal the last entry of the list form.
    EXPECT_EQ(fixed.lastExcess(), admission.excessNanos.back());
    EXPECT_EQ(fixed.counters(), listed.counters());
}

}  // namespace
}  // namespace datagram_freshness_tests
}  // namespace morvit_link
