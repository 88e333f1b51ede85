#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/Video/PictureRate.h"
#include "Platform/Video/tests/CappedOpenings.h"
#include "testing/ScreenActivity/ScreenActivity.h"

namespace platform::video {
namespace picture_rate_tests {
namespace {

constexpr std::int64_t second = 1'000'000'000;
constexpr std::int64_t frame = second / 60;

TEST(PictureRate, MeasuresTheLastSecondWithoutPauses) {
    struct Case {
        const char* name;
        int nominal;
        std::vector<std::int64_t> spacings;  // between consecutive pictures
        std::optional<double> expected;
    };
    const auto steady = [](std::int64_t spacing, int count) {
        return std::vector<std::int64_t>(count, spacing);
    };
    auto slowedDown = steady(second / 60, 90);
    const auto slow = steady(second / 15, 16);
    slowedDown.insert(slowedDown.end(), slow.begin(), slow.end());
    auto paused = steady(second / 30, 10);
    paused.push_back(second * 3 / 10);
    const auto resumed = steady(second / 30, 10);
    paused.insert(paused.end(), resumed.begin(), resumed.end());
    const std::vector<Case> cases = {
        {"no spacing yet", 60, {}, std::nullopt},
        {"at the nominal rate", 60, steady(second / 60, 30), 60.0},
        {"slower than nominal", 60, steady(second / 15, 30), 15.0},
        {"the mean of unequal spacings", 60, {second / 60, second / 20}, 30.0},
        {"never above nominal", 30, steady(second / 60, 30), 30.0},
        {"a second after slowing down", 60, slowedDown, 15.0},
        {"a pause is left out", 60, paused, 30.0},
        {"only a pause", 60, {second * 3 / 10}, std::nullopt},
        {"pictures a pause apart", 60, steady(second * 3 / 10, 3), std::nullopt},
        {"the spacing just short of a pause", 60, steady(PictureRate::pauseNanos, 4), 5.0},
        // 100 ms, then six of 150 ms: the first picture is exactly a window old and still counts.
        {"a picture a whole window old",
         60,
         {second / 10, 150'000'000, 150'000'000, 150'000'000, 150'000'000, 150'000'000, 150'000'000},
         7.0},
        {"a repeated time is no spacing", 60, {second / 15, 0, second / 15}, 15.0},
    };
    for (const auto& c : cases) {
        PictureRate rate(c.nominal);
        std::int64_t time = 5 * second;
        rate.add(time);
        for (const std::int64_t spacing : c.spacings) {
            time += spacing;
            rate.add(time);
        }
        ASSERT_EQ(rate.measured().has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_NEAR(*rate.measured(), *c.expected, 0.01) << c.name;
        }
    }
}

TEST(PictureRate, NominalRateIsAtLeastOne) {
    PictureRate rate(0);
    EXPECT_EQ(rate.nominal(), 1);
    EXPECT_DOUBLE_EQ(rate.rate(), 1.0);
    rate.setNominal(24);
    EXPECT_EQ(rate.nominal(), 24);
    rate.setNominal(-3);
    EXPECT_EQ(rate.nominal(), 1);
    EXPECT_DOUBLE_EQ(rate.rate(), 1.0);
}

TEST(PictureRate, DiffersBeyondATenth) {
    EXPECT_FALSE(PictureRate::differs(60, 60));
    EXPECT_FALSE(PictureRate::differs(60, 54));
    EXPECT_FALSE(PictureRate::differs(60, 66));
    EXPECT_TRUE(PictureRate::differs(60, 53.9));
    EXPECT_TRUE(PictureRate::differs(60, 66.1));
    EXPECT_TRUE(PictureRate::differs(15, 30));
}

// When the rate in force moves, and to what, for pictures whose times alone
// tell their rate: the first step settles it at `start`, the others follow.
TEST(PictureRate, RisesAtOnceAndComesDownToWhatThePicturesShow) {
    struct Step {
        std::int64_t spacing;
        int count;
    };
    struct Case {
        const char* name;
        int start;
        std::vector<Step> steps;
        double expected;
        // The picture after the first step at which the rate last moved; 0 for none.
        int movedAt;
    };
    // 150 ms and 250 ms in turn after a pause: every other spacing is a pause,
    // so no burst, and never a whole second without a pause; any one second
    // holds six pictures at most.
    std::vector<Step> sparse{{2 * second, 1}};
    for (int i = 0; i < 60; ++i) {
        sparse.push_back({i % 2 == 0 ? 150'000'000 : 250'000'000, 1});
    }
    // A key repeating 25 times a second on a 60 Hz capture clock: two and
    // three frames apart in turn.
    std::vector<Step> repeating;
    for (int i = 0; i < 30; ++i) {
        repeating.push_back({(i % 2 == 0 ? 2 : 3) * frame, 1});
    }
    const std::vector<Step> pausedThenSteady{
        {second / 60, 60}, {2 * second, 1}, {PictureRate::pauseNanos, 10}};
    const std::vector<Step> quickThenSteady{{second / 50, 100}, {196'000'000, 10}};
    std::vector<Step> afterSixty{{second / 60, 60}};
    std::vector<Step> sparseAfterSixty = afterSixty;
    sparseAfterSixty.insert(sparseAfterSixty.end(), sparse.begin(), sparse.end());
    std::vector<Step> repeatingAfterTwelve{{second / 12, 120}};
    repeatingAfterTwelve.insert(repeatingAfterTwelve.end(), repeating.begin(), repeating.end());
    const std::vector<Case> cases = {
        {"steady at the rate in force", 60, {{second / 60, 60}, {second / 60, 240}}, 60.0, 0},
        // Three spacings that each show half as fast again are enough.
        {"a sudden rise", 15, {{second / 15, 120}, {second / 60, 3}}, 60.0, 3},
        {"two fast spacings are not", 15, {{second / 15, 120}, {second / 60, 2}}, 15.0, 0},
        {"nor three with a slow one among them",
         15,
         {{second / 15, 120}, {second / 60, 2}, {second / 15, 1}, {second / 60, 1}},
         15.0,
         0},
        // Two and three frames apart: each spacing is half as fast again as
        // 12, and the rise goes to their mean, 3 x 60 / 7, not to the slowest.
        {"a rise goes to the burst's mean", 12, repeatingAfterTwelve, 3.0 * 60.0 / 7.0, 3},
        {"a rise by less than half waits a second", 40, {{second / 40, 240}, {second / 55, 50}}, 40.0, 0},
        // The mean passes 44 at the 16th picture and stays: a second later, at the 71st.
        {"and then follows", 40, {{second / 40, 240}, {second / 55, 120}}, 55.0, 71},
        // 60 to 15 without a pause: the 15th picture at 15 is the first whose
        // last second holds only spacings at 15.
        {"a steady fall is followed a second on", 60, {{second / 60, 120}, {second / 15, 40}}, 15.0, 15},
        {"and not sooner", 60, {{second / 60, 120}, {second / 15, 14}}, 60.0, 0},
        // 60 to 45: 45 is more than two thirds of 60.
        {"a small fall is no fall", 60, {{second / 60, 120}, {second / 45, 600}}, 60.0, 0},
        // Spacings of exactly a pause's length are no pause: a steady 5 a
        // second, followed a second on.
        {"spacings a pause long are no pause",
         60,
         {{second / 60, 60}, {PictureRate::pauseNanos, 30}},
         5.0,
         5},
        // 60 to 40, two thirds exactly: the 40th picture at 40 is a second on.
        {"a steady fall to two thirds", 60, {{second / 60, 120}, {second / 40, 60}}, 40.0, 40},
        // After a pause the steady second starts at the picture that ends
        // it: the fall comes with the picture a second after that one.
        {"a steady second after a pause", 60, pausedThenSteady, 5.0, 6},
        // The window holds the spacing that starts exactly a second back: at
        // the fifth picture 196 ms apart that is the last quick spacing, so
        // the fall waits for the sixth.
        {"a steady second holds the spacing a second back", 60, quickThenSteady, 1e9 / 196e6, 6},
        // Pictures that make no burst and pause every other spacing: down to
        // the most pictures any second holds, once the last burst at 60 has
        // left the look back: the pause and 20 pairs of spacings after it
        // span 10 s exactly, and the 42nd picture is the first past them.
        {"sparse pictures come down to their busiest second", 60, sparseAfterSixty, 6.0, 42},
        // Down to 20 first; then, after a pause longer than the window, 25 a
        // second (more than a tenth above, less than half): the wait starts
        // with the first spacing after the pause, at the second picture, and
        // ends 25 spacings later to the nanosecond.
        {"a slow rise waits a second from the first spacing",
         20,
         {{second / 20, 120}, {2 * second, 1}, {second / 25, 26}},
         25.0,
         27},
        {"and not a nanosecond less", 20, {{second / 20, 120}, {2 * second, 1}, {second / 25, 25}}, 20.0, 0},
        // After a pause longer than the window only the pictures since count:
        // three fast spacings are still enough.
        {"a rise just after a long pause",
         15,
         {{second / 15, 120}, {2 * second, 1}, {second / 60, 3}},
         60.0,
         4},
        {"repeated times are no rise", 15, {{second / 15, 120}, {0, 3}}, 15.0, 0},
    };
    for (const auto& c : cases) {
        PictureRate rate(60);
        std::int64_t time = 5 * second;
        rate.add(time);
        int picture = 0;
        int movedAt = 0;
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            for (int i = 0; i < c.steps[s].count; ++i) {
                time += c.steps[s].spacing;
                ++picture;
                if (rate.add(time) && s > 0) {
                    movedAt = picture;
                }
            }
            if (s == 0) {
                ASSERT_NEAR(rate.rate(), c.start, 0.01) << c.name << ": the start";
                picture = 0;
            }
        }
        EXPECT_NEAR(rate.rate(), c.expected, 0.01) << c.name;
        EXPECT_EQ(movedAt, c.movedAt) << c.name;
    }
}

// What the last few spacings show: the rate each of them reaches and their
// mean; nothing across a pause or before enough spacings are known.
TEST(PictureRate, RecentSpacingsShowTheirSlowestAndMeanRate) {
    PictureRate rate(60);
    std::int64_t time = second;
    rate.add(time);
    EXPECT_FALSE(rate.recent(1));
    rate.add(time += 2 * frame);
    EXPECT_FALSE(rate.recent(2));
    rate.add(time += 3 * frame);
    const auto two = rate.recent(2);
    ASSERT_TRUE(two);
    EXPECT_NEAR(two->slowest, 20.0, 0.01);
    EXPECT_NEAR(two->mean, 24.0, 0.01);
    EXPECT_FALSE(rate.recent(0));
    rate.add(time += PictureRate::pauseNanos);
    EXPECT_NEAR(rate.recent(1)->mean, 5.0, 0.01);
    rate.add(time += PictureRate::pauseNanos + 1);
    EXPECT_FALSE(rate.recent(1));
    rate.add(time += frame / 2);
    // Never above the nominal rate.
    EXPECT_NEAR(rate.recent(1)->mean, 60.0, 0.01);
}

// A quick run, then a few pictures slowing down from it (the last repeats of
// a held key and the keys after it), then sparse pictures: what the slowing
// pictures show leaves the look back within a second of the run's own. The
// rate comes down once, to what the sparse pictures show: neither through the
// bursts from 40 down to 13 of four pictures 1/24 s apart in turn (to 24, 13,
// then 6), nor to a busiest second that starts in the look back's oldest
// second (five pictures 210 ms apart, each a pause: 4, where the sparse ones
// show 3, which is no fall from 4).
TEST(PictureRate, AFallComesDownOnceNotStepByStep) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> slowing;
        std::vector<std::int64_t> sparse;
        double expected;
    };
    std::vector<std::int64_t> alternating;
    for (int i = 0; i < 70; ++i) {
        alternating.push_back(i % 2 == 0 ? 150'000'000 : 250'000'000);
    }
    const std::vector<Case> cases = {
        {"bursts", std::vector<std::int64_t>(4, second / 24), alternating, 6.0},
        {"busiest seconds", std::vector<std::int64_t>(5, 210'000'000),
         std::vector<std::int64_t>(30, 400'000'000), 3.0},
    };
    for (const auto& c : cases) {
        PictureRate rate(60);
        std::int64_t time = 5 * second;
        rate.add(time);
        for (int i = 0; i < 60; ++i) {
            rate.add(time += frame);
        }
        ASSERT_DOUBLE_EQ(rate.rate(), 60.0) << c.name;
        std::vector<double> moves;
        for (const auto& steps : {c.slowing, c.sparse}) {
            for (const std::int64_t spacing : steps) {
                if (rate.add(time += spacing)) {
                    moves.push_back(rate.rate());
                }
            }
        }
        EXPECT_EQ(moves, std::vector<double>{c.expected}) << c.name;
    }
}

// Sparse pictures after a run at 60 come down to what they show (6, their
// busiest second) at the 42nd of them, 150 ms after the one before; but not at
// a picture that comes half as fast again as that: the fall waits for the next
// picture that does not (a pause here). A held key's repeats starting there
// (30 a second) take the rate down once, to their own rate as soon as three of
// their spacings make a burst, not down to 6 and straight back up to 30.
TEST(PictureRate, AFallWaitsForAPictureThatCannotBeginABurst) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> fromThe42nd;  // spacings from the 42nd sparse picture on
        std::vector<double> moves;
        int firstMoveAt;  // the sparse picture the rate first moved at
    };
    std::vector<std::int64_t> sparse{2 * second};
    for (int i = 0; i < 40; ++i) {
        sparse.push_back(i % 2 == 0 ? 150'000'000 : 250'000'000);
    }
    std::vector<std::int64_t> repeats(20, 2 * frame);
    repeats.insert(repeats.end(), {250'000'000, 150'000'000, 250'000'000});
    const std::vector<Case> cases = {
        {"at a picture no quicker than that", {150'000'000, 250'000'000, 150'000'000}, {6.0}, 42},
        {"not at a quick one", {2 * frame, 250'000'000, 150'000'000}, {6.0}, 43},
        {"nor down and back up for a held key", repeats, {30.0}, 44},
    };
    for (const auto& c : cases) {
        PictureRate rate(60);
        std::int64_t time = 5 * second;
        rate.add(time);
        for (int i = 0; i < 60; ++i) {
            rate.add(time += frame);
        }
        auto spacings = sparse;
        spacings.insert(spacings.end(), c.fromThe42nd.begin(), c.fromThe42nd.end());
        std::vector<double> moves;
        int firstMoveAt = 0;
        for (std::size_t picture = 1; picture <= spacings.size(); ++picture) {
            if (rate.add(time += spacings[picture - 1])) {
                moves.push_back(rate.rate());
                firstMoveAt = firstMoveAt == 0 ? static_cast<int>(picture) : firstMoveAt;
            }
        }
        ASSERT_EQ(moves.size(), c.moves.size()) << c.name;
        for (std::size_t m = 0; m < moves.size(); ++m) {
            EXPECT_NEAR(moves[m], c.moves[m], 0.01) << c.name << ", move " << m;
        }
        EXPECT_EQ(firstMoveAt, c.firstMoveAt) << c.name;
    }
}

// An encoder that grants each picture 1 / rate of a second: once the pictures
// were granted more than a third of its buffer beyond the time they took, the
// rate in force rises to the mean of the last three spacings, when each of
// them is more than a tenth quicker than it. From 20 a second (50 ms a
// picture) with a buffer of 375 ms (a third is 125 ms); no case makes a burst
// (33 ms or less) or comes a tenth quicker than the rate in force for a second.
TEST(PictureRate, RisesWhenThePicturesWereGrantedMoreThanTheirTime) {
    struct Case {
        const char* name;
        std::vector<std::int64_t> spacings;  // in milliseconds
        std::int64_t bufferMillis;
        double expected;
        int risenAt;  // the picture it rose at; 0 for none
    };
    const auto times = [](std::int64_t spacing, int count) {
        return std::vector<std::int64_t>(count, spacing);
    };
    const auto joined = [](std::initializer_list<std::vector<std::int64_t>> parts) {
        std::vector<std::int64_t> all;
        for (const auto& part : parts) {
            all.insert(all.end(), part.begin(), part.end());
        }
        return all;
    };
    const std::vector<Case> cases = {
        // 10 ms ahead with each picture: a third of 360 ms at the 12th, past it at the 13th.
        {"past a third of the buffer, not at it", times(40, 13), 360, 25.0, 13},
        {"a slow picture gives back what it was not granted",
         joined({times(40, 8), times(70, 2), times(40, 9)}), 375, 25.0, 19},
        // 120 ms leaves nothing ahead, not 70 ms owed.
        {"never less than nothing ahead", joined({{120}, times(40, 13)}), 375, 25.0, 14},
        // 21.7 a second: 128 ms ahead after 32 pictures, but within a tenth.
        {"within a tenth is no rise", times(46, 32), 375, 20.0, 0},
        // Ahead past a third from the ninth picture on; the rise waits until
        // none of the last three spacings is within a tenth (48 ms is 20.8 a
        // second), and goes to their mean (36.33 ms).
        {"each of the last three spacings, to their mean", joined({times(35, 8), {48, 35, 38, 36}}), 375,
         1e3 / (109.0 / 3.0), 12},
        // After the rise to 25 the count starts again: 36 ms is more than a
        // tenth quicker than 25, but three of them are only 12 ms ahead.
        {"a move starts the count again", joined({times(40, 13), times(36, 3)}), 375, 25.0, 13},
    };
    for (const auto& c : cases) {
        PictureRate rate(60);
        std::int64_t time = 5 * second;
        rate.add(time);
        for (int i = 0; i < 30; ++i) {
            rate.add(time += second / 20);
        }
        ASSERT_NEAR(rate.rate(), 20.0, 1e-9) << c.name;
        int risenAt = 0;
        for (std::size_t picture = 1; picture <= c.spacings.size(); ++picture) {
            ASSERT_FALSE(rate.add(time += c.spacings[picture - 1] * 1'000'000))
                << c.name << ", picture " << picture;
            if (rate.riseWhenAhead(c.bufferMillis * 1'000'000)) {
                risenAt = static_cast<int>(picture);
            }
        }
        EXPECT_NEAR(rate.rate(), c.expected, 1e-6) << c.name;
        EXPECT_EQ(risenAt, c.risenAt) << c.name;
    }
}

// A least rate: the rate in force rises to it at once and comes down no lower,
// in one move, not once for every picture that would take it lower; never
// above the nominal rate; a rise from it goes as before, and a least below the
// rate in force leaves it.
TEST(PictureRate, TheLeastRateHoldsTheRateUp) {
    PictureRate rate(60);
    std::int64_t time = 5 * second;
    rate.add(time);
    for (int i = 0; i < 30; ++i) {
        rate.add(time += second / 5);
    }
    ASSERT_NEAR(rate.rate(), 5.0, 1e-9);
    rate.setLeast(8);
    EXPECT_NEAR(rate.rate(), 8.0, 1e-9);
    // 5 a second, steady, and every other spacing a pause: neither moves it.
    std::vector<std::int64_t> moves;
    for (int i = 0; i < 60; ++i) {
        if (rate.add(time += i % 2 == 0 ? second / 5 : 300'000'000)) {
            moves.push_back(i);
        }
    }
    EXPECT_TRUE(moves.empty());
    EXPECT_NEAR(rate.rate(), 8.0, 1e-9);
    // Three spacings of 12 a second, half as fast again as 8: a burst.
    int risenAt = 0;
    for (int i = 1; i <= 3; ++i) {
        risenAt = rate.add(time += second / 12) ? i : risenAt;
    }
    EXPECT_EQ(risenAt, 3);
    EXPECT_NEAR(rate.rate(), 12.0, 1e-6);
    // A least below the rate in force, as when the encoder's rates are set
    // again, leaves it where it is.
    rate.setLeast(10);
    EXPECT_NEAR(rate.rate(), 12.0, 1e-6);

    // Told 6 a second as the capture rate: never above it, whatever the least.
    PictureRate told(6);
    told.setLeast(8);
    EXPECT_NEAR(told.rate(), 6.0, 1e-9);

    // From 60, sparse pictures come down once, to the least, not to what they show.
    PictureRate sparse(60);
    sparse.setLeast(8);
    time = 5 * second;
    moves.clear();
    for (int i = 0; i < 120; ++i) {
        if (sparse.add(time += i < 60 ? frame : (i % 2 == 0 ? 150'000'000 : 250'000'000))) {
            moves.push_back(i);
        }
    }
    EXPECT_EQ(moves.size(), 1U);
    EXPECT_NEAR(sparse.rate(), 8.0, 1e-9);
}

// A rise asked for by the rate's owner moves it at once, and stands in the
// look back like a burst: the rate does not come straight back down.
TEST(PictureRate, ARiseAskedForStandsInTheLookBack) {
    PictureRate rate(60);
    std::int64_t time = second;
    for (int i = 0; i < 60; ++i) {
        rate.add(time += second / 12);
    }
    ASSERT_NEAR(rate.rate(), 12.0, 0.01);
    EXPECT_FALSE(rate.riseTo(10.0));
    EXPECT_TRUE(rate.riseTo(30.0));
    EXPECT_DOUBLE_EQ(rate.rate(), 30.0);
    EXPECT_TRUE(rate.riseTo(90.0));
    EXPECT_DOUBLE_EQ(rate.rate(), 60.0);
    EXPECT_FALSE(rate.riseTo(61.0));
    // Pictures at 12 again, unevenly so no steady second shows them: the rise
    // holds until it has left the look back.
    int movedAt = 0;
    for (int picture = 1; picture <= 130; ++picture) {
        if (rate.add(time += (picture % 2 == 0 ? 50 : 116) * 1'000'000)) {
            movedAt = picture;
            break;
        }
    }
    EXPECT_EQ(movedAt, 121);
    EXPECT_LT(rate.rate(), 20.0);
}

// A person at work, a minute each, over many seeds, as an encoder under the
// streamer's cap keeps the rate in force (CappedOpenings.h): it moves seldom,
// since each move opens the encoder again with a keyframe. It comes down once
// from the display's rate, and goes up and back down for a held key or a
// scroll; a blinking cursor or none, fast or slow keys, alike. The most moves
// of any minute are the bound libx265's openings keep to.
TEST(PictureRate, PeopleAtWorkSeldomMoveTheRate) {
    namespace activity = testing_screen_activity;
    struct Limit {
        const char* rhythm;
        int leastMoves;    // in every minute
        double meanMoves;  // at most, over the seeds
        int mostMoves;     // at most, in any one minute
    };
    const std::vector<Limit> limits = {
        {"fast typing", 1, 1.35, 3},
        {"fast typing, steady cursor", 1, 1.1, 3},
        {"slow typing", 1, 1.0, 1},
        {"slow typing, steady cursor", 1, 1.0, 1},
        {"scrolling, then typing", 1, 1.4, 3},
        // Each held key goes up, maybe once more as its rate shows, and back down.
        {"two held keys", 1, 5.2, 7},
        {"held keys", 1, 3.0, 8},
        // Moves at 60 a second keep the display's rate; a slow move of a
        // whole second takes it down to its own, and the next quick move
        // back up.
        {"pointer moves", 0, 5.1, 13},
    };
    ASSERT_EQ(limits.size(), activity::rhythms().size());
    for (std::size_t r = 0; r < limits.size(); ++r) {
        const auto& rhythm = activity::rhythms()[r];
        ASSERT_STREQ(rhythm.name, limits[r].rhythm);
        int moves = 0;
        constexpr int seeds = 50;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            capped_openings::EncodersRate rate(60);
            int movesNow = 0;
            for (const std::int64_t time : rhythm.minute(seed)) {
                movesNow += rate.add(time) ? 1 : 0;
            }
            EXPECT_GE(movesNow, limits[r].leastMoves)
                << rhythm.name << ", seed " << seed << ": never down from the display's rate";
            EXPECT_LE(movesNow, limits[r].mostMoves) << rhythm.name << ", seed " << seed;
            moves += movesNow;
        }
        EXPECT_LE(static_cast<double>(moves) / seeds, limits[r].meanMoves) << rhythm.name;
    }
}

// Told a new capture rate, the rate in force is that rate at once, and the
// pictures before it no longer count.
TEST(PictureRate, AToldRateHoldsAtOnce) {
    PictureRate rate(60);
    std::int64_t time = second;
    for (int i = 0; i < 40; ++i) {
        rate.add(time += second / 15);
    }
    ASSERT_NEAR(rate.rate(), 15.0, 0.01);
    rate.setNominal(30);
    EXPECT_DOUBLE_EQ(rate.rate(), 30.0);
    EXPECT_FALSE(rate.measured());
    // Pictures at the told rate change nothing.
    for (int i = 0; i < 60; ++i) {
        EXPECT_FALSE(rate.add(time += second / 30));
    }
    // Told 60 while pictures come at 20: the pictures before the telling are
    // forgotten, so the rate comes down as soon as the look back holds enough
    // of them, the twentieth at 20.
    rate.setNominal(60);
    int movedAt = 0;
    for (int picture = 1; picture <= 30; ++picture) {
        if (rate.add(time += second / 20)) {
            movedAt = picture;
        }
    }
    EXPECT_EQ(movedAt, 20);
    EXPECT_NEAR(rate.rate(), 20.0, 0.01);
    rate.setNominal(30);
    rate.setNominal(120);
    EXPECT_DOUBLE_EQ(rate.rate(), 120.0);
    // Telling the capture rate in force again forgets nothing and moves nothing.
    rate.add(time += second / 120);
    rate.add(time += second / 120);
    rate.setNominal(120);
    EXPECT_TRUE(rate.measured());
    EXPECT_DOUBLE_EQ(rate.rate(), 120.0);
}

}  // namespace
}  // namespace picture_rate_tests
}  // namespace platform::video
