/*
 * Checks two readings of the system: the display list made from X11 records, and the monotonic
 * clock's sleep. The display tests pass in made-up records and compare ids, order and the main
 * flag, so they need no X server. The clock tests really sleep, and take both deadline and
 * measurement from the same clock.
 */
#include "DuroroDavedCG/SystemReadings.h"

#include <gtest/gtest.h>

namespace duroro_daved_cg {
namespace {

using platform::displays::X11Display;
using tablet_mapping::MacDisplay;
using tablet_mapping::MapRect;

TEST(RandrMainDisplay, DisplayRecordsPutTheMainOneFirst) {
    // Record 12 has no width and is dropped; 11 is the primary and moves to the front, while 10
    // and 13 keep their order.
    const X11Display list[] = {{10, 0, 0, 1920, 1080, false},
                               {11, 1920, -200, 1280, 1024, true},
                               {12, 0, 1080, 0, 768, false},
                               {13, -800, 0, 800, 600, false}};
    std::vector<MacDisplay> displays = RandrMainDisplay::macDisplays(list);
    std::vector<MacDisplay> expected{{11, MapRect{1920, -200, 1280, 1024}, true},
                                     {10, MapRect{0, 0, 1920, 1080}, false},
                                     {13, MapRect{-800, 0, 800, 600}, false}};
    EXPECT_EQ(displays, expected);
}

TEST(RandrMainDisplay, AtMostThirtyTwoDisplaysAreListed) {
    std::vector<X11Display> many;
    // Forty records with the primary at index 35: the cut to 32 keeps ids 0 to 31.
    for (std::uint32_t i = 0; i < 40; ++i) {
        many.push_back(X11Display{i, static_cast<std::int32_t>(i) * 100, 0, 100, 100, i == 35});
    }
    std::vector<MacDisplay> displays = RandrMainDisplay::macDisplays(many);
    ASSERT_EQ(displays.size(), tablet_mapping::DisplayChoice::maxDisplays);
    // The primary lies beyond the first 32, so the first listed one is main.
    EXPECT_EQ(displays.front().id, 0U);
    EXPECT_TRUE(displays.front().isMain);
    EXPECT_EQ(displays.back().id, 31U);
}

TEST(MonotonicClock, SleepsAtMostOneSecondAndNeverReturnsEarly) {
    MonotonicClock clock;
    const base::Instant start = clock.now();
    clock.sleepUntil(start - base::Duration::nanoseconds(1));
    clock.sleepUntil(base::Instant());
    // With three seconds to go, one call must wait at least a second yet come back before the
    // target, so a caller with a distant deadline has to call again until it is reached.
    const base::Instant target = clock.now() + base::Duration::seconds(3);
    const base::Instant before = clock.now();
    clock.sleepUntil(target);
    const base::Instant after = clock.now();
    EXPECT_GE(after - before, base::Duration::seconds(1));
    EXPECT_LT(after, target);
    EXPECT_GE(before, start);
}

TEST(MonotonicClock, SleepingUntilADeadlineDoesNotReturnBeforeIt) {
    MonotonicClock clock;
    const base::Instant deadline = clock.now() + base::Duration::milliseconds(2);
    clock.sleepUntil(deadline);
    EXPECT_GE(clock.now(), deadline);
}

}  // namespace
}  // namespace duroro_daved_cg
