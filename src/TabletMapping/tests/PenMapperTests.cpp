/*
 * Drives PenMapper sample by sample and checks where the cursor lands and what state is left
 * behind. In screen mode a unit position maps straight into the target region and leaves the
 * mapper unchanged. In mouse mode a RelativeTracker holds a cursor and an anchor: the first sample
 * asks a seed for the starting point, later ones move the cursor by the pen's distance from the
 * anchor times the gain. New settings can arrive at any time but wait while the pen is down. Whole
 * mappers are compared to prove that a call had no side effects.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "TabletMapping/PenMapper.h"
#include "TestPrinters.h"

namespace tablet_mapping {
namespace pen_mapper_tests {
namespace {

using namespace base::literals;

constexpr base::Duration kMs = 1_ms;
// Well above zero, because one case steps 1 ms back from here and the time is held as an unsigned
// count of nanoseconds.
constexpr base::Instant kStart = base::Instant::fromNanoseconds(1'000'000'000);
const MapRect kDisplay{0, 0, 1920, 1080};

// Leaving out the surface gives 1000 by 1000, whereas passing std::nullopt explicitly means no
// surface at all.
MappingSettings mouseSettings(double gain, bool accelerates,
                              std::optional<MapSize> surface = MapSize{1000, 1000}) {
    return MappingSettings{MappingMode::mouse, gain, surface,    UnitRegion::whole,
                           std::nullopt,       true, accelerates};
}

// Gain and acceleration are fixed since the absolute mapping does not depend on them. Without
// bounds the mapper uses its display.
MappingSettings screenSettings(std::optional<MapSize> surface, bool keepsShape,
                               UnitRegion region = UnitRegion::whole,
                               std::optional<MapRect> bounds = std::nullopt) {
    return MappingSettings{MappingMode::screen, 1.0, surface, region, bounds, keepsShape, true};
}

// A seed that reports a fixed pointer location and counts how often it is asked.
struct CountingSeed {
    std::optional<MapPoint> location;
    int calls = 0;

    // The returned function holds a pointer to this object, so the seed must outlive it. In
    // return, a later change to location is seen by the next call, and calls adds up across all
    // functions made from one seed.
    CursorSeed function() {
        return [this] {
            ++calls;
            return location;
        };
    }
};

// With the 1000 x 1000 surface of mouseSettings, unit points are thousandths of surface units.
MapPoint unitOf(double sx, double sy) {
    return MapPoint{sx / 1000, sy / 1000};
}

// The tolerance absorbs rounding from dividing by 1000 and multiplying back. The whole point is
// printed because each check sees just one coordinate.
void expectNear(MapPoint actual, MapPoint expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << testing::PrintToString(actual);
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << testing::PrintToString(actual);
}

TEST(PenMapper, FirstMouseSampleStartsFromSeedElseCentreClampedIntoRegion) {
    struct Case {
        std::optional<MapPoint> seed;
        MapPoint expected;
    };
    // A seed outside the region is clamped like any other point, so (-50, 5000) starts at (0,
    // 1079). Without a seed the start is the centre of the display.
    const Case cases[] = {
        {MapPoint{500, 400}, {500, 400}},
        {std::nullopt, {960, 540}},
        {MapPoint{-50, 5000}, {0, 1079}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.expected));
        PenMapper mapper(kDisplay, mouseSettings(1, false));
        CountingSeed seed{c.seed};
        EXPECT_EQ(mapper.map(unitOf(100, 200), true, kStart, seed.function()), c.expected);
        EXPECT_EQ(seed.calls, 1);
        const RelativeTracker& tracker = mapper.relative();
        EXPECT_EQ(tracker.cursor, c.expected);
        // The anchor is kept in surface units, not unit coordinates: 0.1 of 1000 is 100. The
        // cursor beside it is in display coordinates.
        EXPECT_EQ(tracker.anchor, (MapPoint{100, 200}));
        EXPECT_TRUE(tracker.anchorTouching);
        EXPECT_EQ(tracker.lastSampleNanos, kStart);
        EXPECT_EQ(tracker.lastMoveNanos, kStart);
    }
}

TEST(PenMapper, NonFinitePenPositionReturnsCursorAndChangesNothing) {
    PenMapper mapper(kDisplay, mouseSettings(1, false));
    CountingSeed seed{MapPoint{500, 400}};
    const double nan = std::nan("");
    // With no cursor yet the answer is the display's centre, although the seed could offer (500,
    // 400). It is not asked, and the mapper still equals a fresh one, so the next good sample
    // starts normally.
    EXPECT_EQ(mapper.map({nan, 0.5}, false, kStart, seed.function()), kDisplay.center());
    EXPECT_EQ(mapper, PenMapper(kDisplay, mouseSettings(1, false)));

    mapper.map(unitOf(100, 100), false, kStart, seed.function());
    const PenMapper before = mapper;
    // One bad coordinate spoils the whole sample. Its time and its touching flag differ from the
    // stored ones, so the equality below proves that neither was recorded.
    EXPECT_EQ(
        mapper.map({0.5, std::numeric_limits<double>::infinity()}, true, kStart + 10 * kMs, seed.function()),
        (MapPoint{500, 400}));
    EXPECT_EQ(mapper, before);
    EXPECT_EQ(seed.calls, 1);
}

// A pen lifted and brought back elsewhere should not drag the cursor along. Re-anchoring needs all
// of these: the previous sample was hovering, the pen had been still for at least 50 ms, and the
// jump is at least 64 surface units. Both limits are inclusive.
TEST(PenMapper, HoverJumpAfterStillnessReanchorsInsteadOfMoving) {
    struct Case {
        const char* name;
        bool previousTouching;
        base::Duration stillNanos;
        double jump;
        bool reanchors;
    };
    const Case cases[] = {
        {"hover, 60 ms, 80 units", false, 60 * kMs, 80, true},
        {"exactly 50 ms and 64 units", false, 50 * kMs, 64, true},
        {"after a contact sample", true, 60 * kMs, 80, false},
        {"only 40 ms still", false, 40 * kMs, 80, false},
        {"only 63.9 units", false, 60 * kMs, 63.9, false},
    };
    constexpr double kGain = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PenMapper mapper(kDisplay, mouseSettings(kGain, false));
        CountingSeed seed{MapPoint{500, 400}};
        mapper.map(unitOf(100, 100), c.previousTouching, kStart, seed.function());
        // A still sample in between must not count as movement.
        mapper.map(unitOf(100, 100), c.previousTouching, kStart + c.stillNanos / 2, seed.function());
        const MapPoint result =
            mapper.map(unitOf(100 + c.jump, 100), false, kStart + c.stillNanos, seed.function());

        // When re-anchored the cursor stays at 500. Otherwise the jump counts as movement: 80
        // units at gain 2 give 500 + 160 = 660.
        const MapPoint expected = c.reanchors ? MapPoint{500, 400} : MapPoint{500 + c.jump * kGain, 400};
        expectNear(result, expected);
        // Anchor and time of last movement advance in either outcome, so the following sample is
        // measured from the new position.
        EXPECT_EQ(mapper.relative().anchor, (MapPoint{100 + c.jump, 100}));
        EXPECT_EQ(mapper.relative().lastMoveNanos, kStart + c.stillNanos);
        EXPECT_EQ(seed.calls, 1);
    }
}

TEST(PenMapper, AccelerationMeasuresSpeedOverAtLeastFourMilliseconds) {
    struct Case {
        const char* name;
        std::int64_t stepNanos;
        double distance;
        double factor;
    };
    const Case cases[] = {
        {"slow: 100 units/s", 100'000'000, 10, 1},
        {"825 units/s", 10'000'000, 8.25, 1.25},
        {"1500 units/s", 10'000'000, 15, 1.5},
        {"beyond full", 10'000'000, 100, 1.5},
        {"3 ms counts as 4 ms", 3'000'000, 3.3, 1.25},
        {"same time counts as 4 ms", 0, 3.3, 1.25},
        {"earlier time: 4 ms and no re-anchor", -1'000'000, 80, 1.5},
    };
    constexpr double kGain = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PenMapper mapper(kDisplay, mouseSettings(kGain, true));
        CountingSeed seed{MapPoint{500, 400}};
        mapper.map(unitOf(100, 100), false, kStart, seed.function());
        // The sum is formed in signed arithmetic because the step can be negative.
        const auto time = base::Instant::fromNanoseconds(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(kStart.nanoseconds()) + c.stepNanos));
        const MapPoint result = mapper.map(unitOf(100, 100 + c.distance), false, time, seed.function());
        // For 825 units/s the cursor moves 8.25 * 0.5 * 1.25 = 5.15625, so gain and boost
        // multiply.
        expectNear(result, MapPoint{500, 400 + c.distance * kGain * c.factor});
    }
}

TEST(PenMapper, BoostRisesSmoothlyFromStartToFullSpeed) {
    struct Case {
        double speed;
        double factor;
    };
    // The factors fit 1 + 0.5 * (3t² - 2t³) with t = (speed - 150) / 1350, held between 0 and 1.
    // At 487.5, t is 0.25, the bracket is 0.15625 and the factor 1.078125. Non-finite speeds get
    // no boost, not even infinity.
    const Case cases[] = {{100, 1},    {150, 1},           {487.5, 1.078125},
                          {825, 1.25}, {1162.5, 1.421875}, {1500, 1.5},
                          {9000, 1.5}, {std::nan(""), 1},  {std::numeric_limits<double>::infinity(), 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.speed);
        EXPECT_DOUBLE_EQ(RelativeTracker::boost(2, c.speed), 2 * c.factor);
    }
    // Strictly rising inside the ramp.
    EXPECT_LT(RelativeTracker::boost(1, 400), RelativeTracker::boost(1, 401));
    EXPECT_GT(RelativeTracker::boost(1, 151), 1);
}

TEST(PenMapper, MouseModeWithoutSurfaceUsesDefaultSurface) {
    PenMapper mapper(kDisplay, mouseSettings(1, false, std::nullopt));
    CountingSeed seed{MapPoint{500, 400}};
    // The pen touches here, so the large step that follows cannot be taken for a hover jump. The
    // expected point is built from the default surface itself and stays right if that size
    // changes.
    mapper.map({0, 0}, true, kStart, seed.function());
    expectNear(mapper.map({0.1, 0.1}, true, kStart + 10 * kMs, seed.function()),
               MapPoint{500 + RelativeTracker::defaultSurface.width * 0.1,
                        400 + RelativeTracker::defaultSurface.height * 0.1});
}

// update returns true when the settings take effect at once and false when they are held back.
// Until then settings() stays as it was, pending() holds the newcomer, and latestSettings()
// prefers the waiting ones over those in use.
TEST(PenMapper, SettingsWaitWhilePenIsDown) {
    PenMapper mapper(kDisplay, mouseSettings(1, false));
    CountingSeed seed{MapPoint{500, 400}};
    mapper.map(unitOf(100, 100), true, kStart, seed.function());
    const MappingSettings original = mapper.settings();
    const MappingSettings faster = mouseSettings(2, false);
    const MappingSettings fastest = mouseSettings(3, false);

    EXPECT_FALSE(mapper.update(faster, true));
    EXPECT_EQ(mapper.settings(), original);
    EXPECT_EQ(mapper.pending(), faster);
    EXPECT_EQ(mapper.latestSettings(), faster);

    // Sending the settings already in use cancels whatever is waiting, because there is nothing
    // left to change.
    EXPECT_FALSE(mapper.update(original, true));
    EXPECT_FALSE(mapper.pending());
    EXPECT_EQ(mapper.latestSettings(), original);

    // There is one waiting slot: a later update replaces the earlier one. The anchor survives the
    // wait, so a stroke in progress continues undisturbed.
    mapper.update(faster, true);
    mapper.update(fastest, true);
    EXPECT_EQ(mapper.pending(), fastest);
    EXPECT_TRUE(mapper.relative().isAnchored());

    // Taking changed settings drops the anchor, since distances measured under the old settings no
    // longer fit. The cursor is kept as the place to resume.
    EXPECT_TRUE(mapper.update(fastest, false));
    EXPECT_EQ(mapper.settings(), fastest);
    EXPECT_FALSE(mapper.pending());
    EXPECT_FALSE(mapper.relative().isAnchored());
    EXPECT_FALSE(mapper.relative().anchorTouching);
    EXPECT_EQ(mapper.relative().cursor, (MapPoint{500, 400}));

    // The next sample asks the seed again; without a seed point it resumes at the cursor.
    seed.location.reset();
    // The pen has moved from 100 to 700 on both axes, yet the cursor does not move: a sample
    // without an anchor sets a new one and contributes no distance.
    EXPECT_EQ(mapper.map(unitOf(700, 700), false, kStart + 100 * kMs, seed.function()), (MapPoint{500, 400}));
    EXPECT_EQ(seed.calls, 2);

    // An update that changes nothing is still taken at once and keeps the anchor.
    EXPECT_TRUE(mapper.update(fastest, false));
    EXPECT_TRUE(mapper.relative().isAnchored());
}

TEST(PenMapper, ApplyPendingTakesWaitingSettings) {
    PenMapper mapper(kDisplay, mouseSettings(1, false));
    CountingSeed seed{MapPoint{500, 400}};
    mapper.map(unitOf(100, 100), false, kStart, seed.function());
    // With nothing waiting the call must leave the anchor alone, so calling it on every pen lift
    // costs no tracking state.
    EXPECT_FALSE(mapper.applyPending());
    EXPECT_TRUE(mapper.relative().isAnchored());

    const MappingSettings screen = screenSettings(std::nullopt, false);
    mapper.update(screen, true);
    EXPECT_TRUE(mapper.applyPending());
    EXPECT_EQ(mapper.settings(), screen);
    EXPECT_FALSE(mapper.pending());
    EXPECT_FALSE(mapper.relative().isAnchored());
    // The waiting settings were used up by the first call, so a second one finds none.
    EXPECT_FALSE(mapper.applyPending());
}

TEST(PenMapper, DropAnchorKeepsCursorAndAsksSeedAgain) {
    PenMapper mapper(kDisplay, mouseSettings(1, false));
    CountingSeed seed{MapPoint{500, 400}};
    mapper.map(unitOf(100, 100), false, kStart, seed.function());
    mapper.dropAnchor();
    EXPECT_FALSE(mapper.relative().isAnchored());
    EXPECT_EQ(mapper.relative().cursor, (MapPoint{500, 400}));
    // The seed now disagrees with the stored cursor and wins. The kept cursor matters when the
    // seed has no point to give.
    seed.location = MapPoint{10, 20};
    EXPECT_EQ(mapper.map(unitOf(300, 300), false, kStart + kMs, seed.function()), (MapPoint{10, 20}));
    EXPECT_EQ(seed.calls, 2);
}

TEST(PenMapper, ScreenModeMapsAbsolutelyAndPinsOutsideBandToEdges) {
    const MapRect wide{0, 0, 1600, 900};
    const std::optional<MapSize> fourByThree = MapSize{4, 3};
    struct Case {
        const char* name;
        MappingSettings settings;
        MapPoint unit;
        MapPoint expected;
    };
    const Case cases[] = {
        {"kept shape: above the used band pins to top",
         screenSettings(fourByThree, true, UnitRegion::whole, wide),
         {0.5, 0.1},
         {800, 0}},
        {"kept shape: centre",
         screenSettings(fourByThree, true, UnitRegion::whole, wide),
         {0.5, 0.5},
         {800, 450}},
        {"kept shape: below the band pins to last row",
         screenSettings(fourByThree, true, UnitRegion::whole, wide),
         {0, 0.95},
         {0, 899}},
        {"shape not kept",
         screenSettings(fourByThree, false, UnitRegion::whole, wide),
         {0.5, 0.1},
         {800, 90}},
        {"no surface", screenSettings(std::nullopt, true, UnitRegion::whole, wide), {0.25, 0.5}, {400, 450}},
        {"right half of the display",
         screenSettings(std::nullopt, false, unitRegion(MapArea::rightHalf)),
         {0, 0},
         {960, 0}},
        {"non-finite pins to origin", screenSettings(std::nullopt, false), {std::nan(""), 2}, {0, 1079}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PenMapper mapper(kDisplay, c.settings);
        const PenMapper before = mapper;
        CountingSeed seed{MapPoint{1, 1}};
        expectNear(mapper.map(c.unit, true, kStart, seed.function()), c.expected);
        // In this mode peek and map must agree, and neither may touch the tracker or the seed.
        expectNear(mapper.peek(c.unit), c.expected);
        EXPECT_EQ(mapper, before);
        EXPECT_EQ(seed.calls, 0);
    }
}

TEST(PenMapper, PeekInMouseModeReadsCursorWithoutMovingIt) {
    const MappingSettings settings{MappingMode::mouse,
                                   1.0,
                                   MapSize{1000, 1000},
                                   unitRegion(MapArea::leftHalf),
                                   std::nullopt,
                                   false,
                                   false};
    PenMapper mapper(kDisplay, settings);
    // Before any sample: the screen-mode mapping into the left half.
    EXPECT_EQ(mapper.peek({0.5, 0.5}), (MapPoint{480, 540}));

    CountingSeed seed{MapPoint{1500, 400}};
    // The seed at x = 1500 lies outside the left half and is clamped to its last column, 959. From
    // then on peek reports this cursor and ignores the position it is given.
    EXPECT_EQ(mapper.map(unitOf(100, 100), false, kStart, seed.function()), (MapPoint{959, 400}));
    const PenMapper before = mapper;
    EXPECT_EQ(mapper.peek({0.9, 0.9}), (MapPoint{959, 400}));
    EXPECT_EQ(mapper, before);
}

// Mapping between every change would reveal a result still computed from earlier settings. The
// display's own frame also has to return as the target once the bounds are gone.
TEST(PenMapper, ScreenMappingFollowsEveryChangeOfSettings) {
    const MapRect wide{0, 0, 1600, 900};
    const MapSize fourByThree{4, 3};
    const MapPoint unit{0.5, 0.1};
    PenMapper mapper(kDisplay, screenSettings(fourByThree, true, UnitRegion::whole, wide));
    CountingSeed seed{MapPoint{1, 1}};
    expectNear(mapper.map(unit, false, kStart, seed.function()), {800, 0});

    // Taken at once: the shape is no longer kept.
    EXPECT_TRUE(mapper.update(screenSettings(fourByThree, false, UnitRegion::whole, wide), false));
    expectNear(mapper.map(unit, false, kStart, seed.function()), {800, 90});

    // Waiting while the pen is down, then taken: the right half of the display.
    EXPECT_FALSE(mapper.update(screenSettings(std::nullopt, false, unitRegion(MapArea::rightHalf)), true));
    // The waiting settings must not leak into the result, so this is still 0.1 * 900 = 90.
    expectNear(mapper.map(unit, true, kStart, seed.function()), {800, 90});
    EXPECT_TRUE(mapper.applyPending());
    // The right half of the display starts at 960: x = 960 + 0.5 * 960 = 1440, and y = 0.1 * 1080
    // = 108.
    expectNear(mapper.map(unit, false, kStart, seed.function()), {1440, 108});
    expectNear(mapper.peek(unit), {1440, 108});
    EXPECT_EQ(seed.calls, 0);
}

// Bounds replace the display as the target when present, and the region is taken as fractions of
// whichever applies. With bounds starting at -1920, x becomes -1920 + 0.5 * 1920 = -960.
TEST(PenMapper, TargetAndRegionRects) {
    const MapRect bounds{-1920, 0, 1920, 1200};
    PenMapper mapper(kDisplay, screenSettings(std::nullopt, false, UnitRegion{0.5, 0.25, 0.5, 0.5}));
    EXPECT_EQ(mapper.targetRect(), kDisplay);
    EXPECT_EQ(mapper.regionRect(), (MapRect{960, 270, 960, 540}));
    mapper.update(screenSettings(std::nullopt, false, UnitRegion{0.5, 0.25, 0.5, 0.5}, bounds), false);
    EXPECT_EQ(mapper.targetRect(), bounds);
    EXPECT_EQ(mapper.regionRect(), (MapRect{-960, 300, 960, 600}));
}

}  // namespace
}  // namespace pen_mapper_tests
}  // namespace tablet_mapping
