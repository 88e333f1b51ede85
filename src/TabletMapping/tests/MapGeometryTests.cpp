/*
 * Pins down the value types that the mapping arithmetic rests on: points, sizes, rectangles and
 * unit regions, then the settings built from them. The geometry half covers validation in the make
 * functions, clamping, and fitting one shape into another. The settings half covers raw enum
 * values, gain limits, defaults, and the two operations that rewrite several fields at once,
 * applyPlacement and retarget. Unusable input shows up in one of two ways: make and fromRaw return
 * an empty optional, while clamping and fitting return a usable default.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "TabletMapping/MapGeometry.h"
#include "TabletMapping/MappingSettings.h"
#include "TestPrinters.h"

namespace tablet_mapping {
namespace map_geometry_tests {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

TEST(MapGeometry, RectAndSizeRefuseEmptyOrNonFiniteSides) {
    struct Case {
        double width;
        double height;
        bool valid;
    };
    // Sides must be finite and greater than zero. There is no larger minimum, as 0.001 is
    // accepted.
    const Case cases[] = {{10, 5, true},   {0, 5, false},    {10, 0, false},    {-1, 5, false},
                          {10, -2, false}, {kInf, 5, false}, {10, kNaN, false}, {0.001, 0.001, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(MapSize::make(c.width, c.height).has_value(), c.valid);
        EXPECT_EQ(MapRect::make(3, 4, c.width, c.height).has_value(), c.valid);
    }
    // The origin may be negative but must be finite too, so a valid size alone does not make a
    // valid rectangle.
    EXPECT_FALSE(MapRect::make(kNaN, 0, 1, 1));
    EXPECT_FALSE(MapRect::make(0, -kInf, 1, 1));
    EXPECT_EQ(MapRect::make(3, 4, 10, 5), (MapRect{3, 4, 10, 5}));
}

// The largest result on an axis is origin + side - 1, so a 1920-wide screen ends at 1919 and
// 1919.7 is pulled back to it. Each axis is handled separately: a NaN x goes to the left edge
// while y = 7 stays as it is.
TEST(MapGeometry, ClampTreatsRectAsGridOfWholeUnits) {
    const MapRect screen{0, 0, 1920, 1080};
    struct Case {
        MapRect rect;
        MapPoint in;
        MapPoint out;
    };
    // Infinity of either sign goes to the origin, not to the nearer edge. A side shorter than one
    // unit would put the last position before the first (100 + 0.5 - 1 = 99.5), so the origin has
    // to win there and x stays 100. On the other axis the last row is -50 + 10 - 1 = -41.
    const Case cases[] = {
        {screen, {1919.7, 5}, {1919, 5}},
        {screen, {-3, 2000}, {0, 1079}},
        {screen, {kNaN, 7}, {0, 7}},
        {screen, {kInf, -kInf}, {0, 0}},
        {screen, {1919, 1079}, {1919, 1079}},
        {MapRect{100, -50, 0.5, 10}, {400, 0}, {100, -41}},
        {MapRect{100, -50, 0.5, 10}, {-400, -60}, {100, -50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.in));
        EXPECT_EQ(c.rect.clamp(c.in), c.out);
    }
}

TEST(MapGeometry, RectDerivedPoints) {
    const MapRect rect{100, 200, 400, 300};
    EXPECT_EQ(rect.center(), (MapPoint{300, 350}));
    // Unlike clamp, a unit coordinate of 1 gives the far edge itself: 200 + 1 * 300 = 500, not
    // 499.
    EXPECT_EQ(rect.pointAtUnit({0.25, 1}), (MapPoint{200, 500}));
    // Offsets and sides scale with the rectangle: x = 100 + 0.5 * 400 = 300, y = 200 + 0.25 * 300
    // = 275, and the size becomes 200 by 150.
    EXPECT_EQ(rect.subrect(UnitRegion{0.5, 0.25, 0.5, 0.5}), (MapRect{300, 275, 200, 150}));
    EXPECT_EQ(rect.size(), (MapSize{400, 300}));
    EXPECT_DOUBLE_EQ((MapSize{16, 9}).aspect(), 16.0 / 9.0);
    EXPECT_FALSE((MapPoint{1, kNaN}).isFinite());
    EXPECT_TRUE((MapPoint{-1e300, 1e300}).isFinite());
}

TEST(MapGeometry, UnitRegionValidation) {
    struct Case {
        double x, y, width, height;
        std::optional<UnitRegion> expected;
    };
    // A tiny overshoot past 1 is treated as rounding and trimmed: 0.5 + 0.5000000005 becomes a
    // width of exactly 0.5. An overshoot of 0.01 is refused. Each side must be at least 0.05, so
    // 0.049 fails and 0.05 in the far corner passes. Negative zero is not below zero and is
    // accepted.
    const Case cases[] = {
        {0.5, 0, 0.5000000005, 1, UnitRegion{0.5, 0, 0.5, 1}},
        {0, 0.5, 1, 0.5000000009, UnitRegion{0, 0.5, 1, 0.5}},
        {0.5, 0, 0.51, 1, std::nullopt},
        {0, 0, 0.049, 1, std::nullopt},
        {0, 0, 1, 0.049, std::nullopt},
        {0.95, 0.95, 0.05, 0.05, UnitRegion{0.95, 0.95, 0.05, 0.05}},
        {-0.0, 0, 1, 1, UnitRegion{-0.0, 0, 1, 1}},
        {-0.01, 0, 0.5, 0.5, std::nullopt},
        {0, -0.01, 0.5, 0.5, std::nullopt},
        {kNaN, 0, 0.5, 0.5, std::nullopt},
        {0, 0, kInf, 0.5, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.width << ", " << c.height);
        const std::optional<UnitRegion> region = UnitRegion::make(c.x, c.y, c.width, c.height);
        EXPECT_EQ(region, c.expected);
    }
}

// The region is the part of the source that has the target's shape, in fractions of the source.
// For 4:3 into 16:9 the full width stays and the height shrinks to (4/3) / (16/9) = 0.75, leaving
// 0.125 above and below. The reverse pairing trims the width instead. A zero or non-finite side
// has no usable aspect, so the whole source is kept.
TEST(MapGeometry, AspectFitRegionKeepsCentredBandOfTargetShape) {
    struct Case {
        MapSize source;
        MapSize target;
        UnitRegion expected;
    };
    const Case cases[] = {
        {{4, 3}, {8, 6}, UnitRegion::whole},    {{4, 3}, {16, 9}, {0, 0.125, 1, 0.75}},
        {{16, 9}, {4, 3}, {0.125, 0, 0.75, 1}}, {{4, 3}, {0, 9}, UnitRegion::whole},
        {{4, 3}, {16, 0}, UnitRegion::whole},   {{0, 3}, {16, 9}, UnitRegion::whole},
        {{4, 3}, {kNaN, 9}, UnitRegion::whole}, {{kInf, 3}, {16, 9}, UnitRegion::whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.source) + " into " + testing::PrintToString(c.target));
        const UnitRegion region = AspectFit::region(c.source, c.target);
        // Fields are compared one by one with a rounding allowance, since the fractions come from
        // dividing aspects.
        EXPECT_DOUBLE_EQ(region.x, c.expected.x);
        EXPECT_DOUBLE_EQ(region.y, c.expected.y);
        EXPECT_DOUBLE_EQ(region.width, c.expected.width);
        EXPECT_DOUBLE_EQ(region.height, c.expected.height);
    }
}

TEST(MapGeometry, AspectFitRectIsLargestCentredSubrectOrTheRectItself) {
    const MapRect wide{100, 0, 1600, 900};
    // Here the rectangle is what gets trimmed. At height 900 a 4:3 shape is 1200 wide, and the 400
    // left over is split evenly, which moves x from 100 to 300.
    EXPECT_EQ(AspectFit::rect(wide, {4, 3}), (MapRect{300, 0, 1200, 900}));
    // With equal shapes or an unusable size the input rectangle has to come back exactly, so plain
    // equality is enough.
    EXPECT_EQ(AspectFit::rect(wide, {16, 9}), wide);
    EXPECT_EQ(AspectFit::rect(wide, {0, 3}), wide);
    EXPECT_EQ(AspectFit::rect(wide, {kNaN, 3}), wide);
}

TEST(MappingSettings, RawValuesRoundTripAndUnknownOnesGiveNoCase) {
    for (MappingMode mode : allCases<MappingMode>) {
        EXPECT_EQ(fromRaw<MappingMode>(std::to_underlying(mode)), mode);
    }
    for (MapArea area : allCases<MapArea>) {
        EXPECT_EQ(fromRaw<MapArea>(std::to_underlying(area)), area);
    }
    for (MapDisplays displays : allCases<MapDisplays>) {
        EXPECT_EQ(fromRaw<MapDisplays>(std::to_underlying(displays)), displays);
    }
    // The round trips above would still pass if enumerators were reordered. These two lines tie
    // names to fixed numbers.
    EXPECT_EQ(std::to_underlying(MappingMode::mouse), 1);
    EXPECT_EQ(std::to_underlying(MapArea::rightHalf), 3);
    EXPECT_FALSE(fromRaw<MappingMode>(2));
    EXPECT_FALSE(fromRaw<MapArea>(4));
    EXPECT_FALSE(fromRaw<MapArea>(255));
    EXPECT_FALSE(fromRaw<MapDisplays>(2));
}

TEST(MappingSettings, AreaUnitRegions) {
    EXPECT_EQ(unitRegion(MapArea::whole), (UnitRegion{0, 0, 1, 1}));
    // Half of each side, centred, so this area covers a quarter of the surface.
    EXPECT_EQ(unitRegion(MapArea::centreHalf), (UnitRegion{0.25, 0.25, 0.5, 0.5}));
    EXPECT_EQ(unitRegion(MapArea::leftHalf), (UnitRegion{0, 0, 0.5, 1}));
    EXPECT_EQ(unitRegion(MapArea::rightHalf), (UnitRegion{0.5, 0, 0.5, 1}));
}

// Finite gains are limited to 0.25 through 3. NaN and both infinities become the neutral 1 instead
// of a limit, so +infinity gives 1 while 3.5 gives 3.
TEST(MappingSettings, GainIsClampedOnConstructionAndAssignment) {
    struct Case {
        double in;
        double out;
    };
    const Case cases[] = {{kNaN, 1},  {-kInf, 1},   {kInf, 1}, {0.2, 0.25}, {0.25, 0.25},
                          {-4, 0.25}, {0.26, 0.26}, {3, 3},    {3.5, 3},    {1.7, 1.7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(MouseGain::clamp(c.in), c.out);
        MappingSettings constructed{MappingMode::mouse, c.in, std::nullopt, UnitRegion::whole,
                                    std::nullopt,       true, true};
        EXPECT_EQ(constructed.gain, c.out);
        MappingSettings assigned;
        // A plain assignment to the field must clamp as well, so code that sets gain directly
        // cannot store a value outside the range.
        assigned.gain = c.in;
        EXPECT_EQ(assigned.gain, c.out);
    }
}

TEST(MappingSettings, DefaultValues) {
    const MappingSettings& settings = MappingSettings::defaultValue();
    EXPECT_EQ(settings, (MappingSettings{MappingMode::screen, 1.0, std::nullopt, UnitRegion::whole,
                                         std::nullopt, true, true}));
    // Comparing addresses shows that repeated calls hand out the same object, so keeping a
    // reference to it is fine.
    EXPECT_EQ(&settings, &MappingSettings::defaultValue());
    EXPECT_EQ(MappingPlacement::defaultValue,
              (MappingPlacement{MapArea::whole, MapDisplays::main, true, true}));
}

TEST(MappingSettings, ApplyPlacement) {
    const MapRect allDisplays{0, -200, 3200, 1280};
    // Region and bounds start with unusual values on purpose: anything applyPlacement forgot to
    // overwrite would show up in the comparison.
    const MappingSettings base{MappingMode::screen,
                               2.0,
                               MapSize{1210, 834},
                               UnitRegion{0.1, 0.1, 0.5, 0.5},
                               MapRect{1, 2, 3, 4},
                               true,
                               true};
    const MappingPlacement rightAll{MapArea::rightHalf, MapDisplays::all, false, false};
    const MappingPlacement centreMain{MapArea::centreHalf, MapDisplays::main, true, false};

    struct Case {
        const char* name;
        MappingMode mode;
        MappingPlacement placement;
        std::optional<MapRect> allDisplays;
        UnitRegion region;
        std::optional<MapRect> bounds;
    };
    // Bounds are set just for screen mode over all displays, and stay empty there too when no
    // union is available. Mouse mode resets the region to the whole and clears the bounds,
    // whatever the placement says.
    const Case cases[] = {
        {"mouse ignores area and displays", MappingMode::mouse, rightAll, allDisplays, UnitRegion::whole,
         std::nullopt},
        {"screen over all displays", MappingMode::screen, rightAll, allDisplays,
         unitRegion(MapArea::rightHalf), allDisplays},
        {"screen over all without a union", MappingMode::screen, rightAll, std::nullopt,
         unitRegion(MapArea::rightHalf), std::nullopt},
        {"screen on main", MappingMode::screen, centreMain, allDisplays, unitRegion(MapArea::centreHalf),
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappingSettings settings = base;
        settings.mode = c.mode;
        settings.applyPlacement(c.placement, c.allDisplays);
        // Starting from base means gain and surface must come through unchanged, while the four
        // fields set below follow the placement or the mode.
        MappingSettings expected = base;
        expected.mode = c.mode;
        expected.region = c.region;
        expected.bounds = c.bounds;
        expected.keepsShape = c.placement.keepsShape;
        expected.accelerates = c.placement.accelerates;
        EXPECT_EQ(settings, expected);
    }
}

// Retargeting switches to screen mode and makes the given rectangle the bounds of the whole
// region. keepsShape has to go off, because keeping the shape would leave part of the surface
// unused whenever the aspects differ, as 4:3 and 300 by 200 do. Gain, surface and acceleration
// stay, ready for a return to mouse mode.
TEST(MappingSettings, RetargetMapsWholeSurfaceExactlyInScreenMode) {
    MappingSettings settings{MappingMode::mouse, 2.0,  MapSize{4, 3}, UnitRegion{0.5, 0, 0.5, 1},
                             std::nullopt,       true, false};
    settings.retarget(MapRect{10, 20, 300, 200});
    const MappingSettings expected{MappingMode::screen,       2.0,   MapSize{4, 3}, UnitRegion::whole,
                                   MapRect{10, 20, 300, 200}, false, false};
    EXPECT_EQ(settings, expected);
}

}  // namespace
}  // namespace map_geometry_tests
}  // namespace tablet_mapping
