/*
 * Checks the path from a position on the tablet surface to a pixel and a global point on a
 * display, and back again. A mapping is built from a surface size, a display descriptor and a
 * pixel rectangle, and each comes from a make function that returns either the value or a
 * WireError. The mapping turns a surface point by a quarter turn, places it in the active area
 * that the aspect policy leaves, and scales that area onto the region. Tables pair inputs with the
 * exact error, so the order of the checks is fixed along with their limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TabletProtocol/CoordinateSpaces.h"

namespace tablet_protocol {
namespace coordinate_spaces_tests {
namespace {

// The largest raw value of an axis, which stands for position 1.0. The range has an even number of
// values, so its exact middle, 2147483647.5, is not a raw value and rounding decides which
// neighbour is used.
constexpr std::uint32_t full = 4294967295u;

// Points equal pixels and the origin is 0, so global positions have the same numbers as pixel
// positions. A test that needs a scale or an offset changes the fields afterwards.
DisplayDescriptor::Fields displayFields(std::int32_t pixelWidth = 1920, std::int32_t pixelHeight = 1080) {
    return {.displayID = 7,
            .originX = 0,
            .originY = 0,
            .widthPoints = pixelWidth,
            .heightPoints = pixelHeight,
            .pixelWidth = pixelWidth,
            .pixelHeight = pixelHeight,
            .isMain = true,
            .isBuiltIn = false,
            .name = "Studio"};
}

DisplayDescriptor display(std::int32_t pixelWidth = 1920, std::int32_t pixelHeight = 1080) {
    return DisplayDescriptor::make(displayFields(pixelWidth, pixelHeight)).value();
}

// The region must lie inside the target, 1920 x 1080 pixels by default; otherwise make returns an
// error and value() throws.
TabletMapping mapping(std::uint16_t surfaceWidth, std::uint16_t surfaceHeight, PixelRect region,
                      AspectPolicy aspect, QuarterTurn rotation,
                      const DisplayDescriptor& target = display()) {
    return TabletMapping::make(SurfaceSize::make(surfaceWidth, surfaceHeight).value(), target, region, aspect,
                               rotation)
        .value();
}

// Sets the raw values directly, without the rounding that SurfacePoint::make applies to doubles,
// so a result can be compared to the exact unit.
SurfacePoint raw(std::uint32_t x, std::uint32_t y) {
    return {{x}, {y}};
}

TEST(SurfaceSizeTest, Bounds) {
    struct Case {
        std::uint16_t width, height;
        bool valid;
    };
    // Each side may run from 1 to 8192. Both ends and the first value beyond each are tried for
    // width and height separately, with the other side valid.
    for (const Case c : {Case{8192, 1, true}, Case{1, 8192, true}, Case{0, 10, false}, Case{8193, 10, false},
                         Case{10, 0, false}, Case{10, 8193, false}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const auto size = SurfaceSize::make(c.width, c.height);
        if (c.valid) {
            ASSERT_TRUE(size);
            EXPECT_EQ(size->width(), c.width);
        } else {
            EXPECT_EQ(size, std::unexpected(WireError::valueOutOfRange("surfaceSize")));
        }
    }
}

TEST(PixelRectTest, Bounds) {
    struct Case {
        std::int32_t x, y, width, height;
        bool valid;
    };
    // The far edge counts, not just the size: x + width and y + height may reach 32768. So 32767 +
    // 1 passes, while 1 + 32768 and 32760 + 9 end at 32769 and fail. In the last case the sum does
    // not fit in 32 signed bits, and a wrapped sum would be -2, which looks small enough.
    const std::vector<Case> cases = {
        {0, 0, 32768, 1, true},   {0, 32767, 1, 1, true},   {1, 0, 32768, 1, false},
        {-1, 0, 10, 10, false},   {0, -1, 10, 10, false},   {0, 0, 0, 10, false},
        {0, 0, 10, 32769, false}, {0, 32760, 10, 9, false}, {2147483647, 0, 2147483647, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.width << "," << c.height);
        const auto rect = PixelRect::make(c.x, c.y, c.width, c.height);
        if (c.valid) {
            EXPECT_TRUE(rect);
        } else {
            EXPECT_EQ(rect, std::unexpected(WireError::valueOutOfRange("pixelRect")));
        }
    }
}

TEST(SurfacePointTest, ConvertsThroughUnitValue32) {
    EXPECT_EQ(SurfacePoint::make(0, 1), raw(0, full));
    // The scale is 4294967295, rounded to nearest: 0.5 gives 2147483647.5 and goes up to
    // 2147483648, and 0.25 gives 1073741823.75 and goes up to 1073741824.
    EXPECT_EQ(SurfacePoint::make(0.5, 0.25), raw(2147483648u, 1073741824u));
    // Both values are out of range, and the error names x, so x is checked first.
    EXPECT_EQ(SurfacePoint::make(-0.1, 2), std::unexpected(WireError::valueOutOfRange("x")));
    // NaN compares false with every number, so a check that only looks for values below 0 or above
    // 1 would let it through.
    EXPECT_EQ(SurfacePoint::make(0.5, std::numeric_limits<double>::quiet_NaN()),
              std::unexpected(WireError::valueOutOfRange("y")));
}

// With full as the far edge, a clockwise turn sends (x, y) to (full - y, x), so (10, 20) becomes
// (full - 20, 10). All four turns are plain integer subtractions and swaps, so no rounding can
// creep in.
TEST(QuarterTurnTest, ApplyInverseAndAxes) {
    const SurfacePoint point = raw(10, 20);
    struct Row {
        QuarterTurn turn;
        SurfacePoint expected;
        QuarterTurn inverse;
        bool swaps;
    };
    const std::vector<Row> rows = {
        {QuarterTurn::none, raw(10, 20), QuarterTurn::none, false},
        {QuarterTurn::clockwise90, raw(full - 20, 10), QuarterTurn::clockwise270, true},
        {QuarterTurn::half, raw(full - 10, full - 20), QuarterTurn::half, false},
        {QuarterTurn::clockwise270, raw(20, full - 10), QuarterTurn::clockwise90, true},
    };
    // Fails when a turn is added to the enum without a row here.
    ASSERT_EQ(rows.size(), allCases<QuarterTurn>.size());
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.turn));
        EXPECT_EQ(apply(row.turn, point), row.expected);
        EXPECT_EQ(inverse(row.turn), row.inverse);
        EXPECT_EQ(swapsAxes(row.turn), row.swaps);
        // Turning and turning back must give the same point to the unit, since the reverse mapping
        // relies on it.
        EXPECT_EQ(apply(inverse(row.turn), apply(row.turn, point)), point);
    }
    EXPECT_EQ(fromRaw<QuarterTurn>(4), std::nullopt);
}

// When several fields are bad, the name error wins over the size error, and the size error over
// the origin error. Cases with two faults hold that order in place.
TEST(DisplayDescriptorTest, ChecksNameThenSizesThenOrigin) {
    struct Case {
        const char* name;
        DisplayDescriptor::Fields fields;
        std::optional<WireError> error;
    };
    // Starts from valid fields and lets the caller spoil some of them, so the expected error can
    // only come from the change.
    const auto with = [](auto change) {
        DisplayDescriptor::Fields fields = displayFields();
        change(fields);
        return fields;
    };
    // The name limit counts bytes, not characters: 64 pass and 65 fail. Control characters are
    // refused, including U+0085, which lies above ASCII, and so is a lone 0xC3, which in UTF-8
    // must be followed by another byte.
    const std::vector<Case> cases = {
        {"64-byte name", with([](auto& f) { f.name = std::string(64, 'a'); }), std::nullopt},
        {"empty name", with([](auto& f) { f.name = ""; }), std::nullopt},
        {"non-ASCII name", with([](auto& f) { f.name = "Écran ☀"; }), std::nullopt},
        {"extreme origin", with([](auto& f) {
             // Both limits are inclusive; one step further in either direction is refused.
             f.originX = -1048576;
             f.originY = 1048576;
         }),
         std::nullopt},
        {"65-byte name", with([](auto& f) { f.name = std::string(65, 'a'); }),
         WireError::countOutOfRange("displayName", 65, {0, 64})},
        {"tab in name", with([](auto& f) { f.name = "a\tb"; }), WireError::invalidText("displayName")},
        {"U+0085 in name", with([](auto& f) { f.name = "a\u0085b"; }), WireError::invalidText("displayName")},
        {"broken UTF-8", with([](auto& f) { f.name = "a\xC3"; }), WireError::invalidText("displayName")},
        {"bad name before bad size", with([](auto& f) {
             f.name = "\n";
             f.pixelWidth = 0;
         }),
         WireError::invalidText("displayName")},
        {"zero width points", with([](auto& f) { f.widthPoints = 0; }),
         WireError::valueOutOfRange("displaySize")},
        {"pixel height 32769", with([](auto& f) { f.pixelHeight = 32769; }),
         WireError::valueOutOfRange("displaySize")},
        {"origin beyond limit", with([](auto& f) { f.originY = 1048577; }),
         WireError::valueOutOfRange("displayOrigin")},
        {"bad size before bad origin", with([](auto& f) {
             f.originX = -1048577;
             f.heightPoints = -1;
         }),
         WireError::valueOutOfRange("displaySize")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto descriptor = DisplayDescriptor::make(c.fields);
        if (c.error) {
            EXPECT_EQ(descriptor, std::unexpected(*c.error));
        } else {
            // Stops here on failure, because the lines below read the descriptor.
            ASSERT_TRUE(descriptor) << descriptor.error().describe();
            EXPECT_EQ(descriptor->name().text(), c.fields.name);
            EXPECT_EQ(descriptor->name().rule(), DisplayDescriptor::nameRule());
        }
    }
}

TEST(DisplayDescriptorTest, BoundsAndContainment) {
    const DisplayDescriptor target = display(100, 50);
    EXPECT_EQ(target.pixelBounds(), PixelRect::make(0, 0, 100, 50).value());
    EXPECT_TRUE(target.contains(target.pixelBounds()));
    EXPECT_TRUE(target.contains(PixelRect::make(90, 40, 10, 10).value()));
    // The right edge would be 91 + 10 = 101 on a display 100 pixels wide, whereas 90 + 10 = 100
    // just touches the edge and is still inside.
    EXPECT_FALSE(target.contains(PixelRect::make(91, 0, 10, 10).value()));
    EXPECT_FALSE(target.contains(PixelRect::make(0, 41, 10, 10).value()));
}

TEST(TabletMappingTest, RegionMustLieInsideTheDisplay) {
    const auto surface = SurfaceSize::make(100, 100).value();
    const std::string outside = "region lies outside the display";
    // Ends exactly at the corner: 920 + 1000 = 1920 and 80 + 1000 = 1080. The two cases below go
    // one pixel over, first in x and then in y.
    EXPECT_TRUE(TabletMapping::make(surface, display(), PixelRect::make(920, 80, 1000, 1000).value(),
                                    AspectPolicy::fit, QuarterTurn::none));
    EXPECT_EQ(TabletMapping::make(surface, display(), PixelRect::make(921, 0, 1000, 10).value(),
                                  AspectPolicy::fit, QuarterTurn::none),
              std::unexpected(WireError::inconsistent(outside)));
    // Stretching does not lift the rule either: 81 + 1000 = 1081 is past the last row.
    EXPECT_EQ(TabletMapping::make(surface, display(), PixelRect::make(0, 81, 10, 1000).value(),
                                  AspectPolicy::stretch, QuarterTurn::none),
              std::unexpected(WireError::inconsistent(outside)));
}

// The expected values are x0, x1, y0, y1 in raw units of the turned surface. Under fit, one axis
// keeps its full range and the other shrinks to the region's aspect, centred. Under stretch, both
// axes keep the full range.
TEST(TabletMappingTest, ActiveAreaLetterboxesTheTurnedSurface) {
    const PixelRect wide = PixelRect::make(0, 0, 1920, 1080).value();
    struct Case {
        const char* name;
        std::uint16_t width, height;
        PixelRect region;
        AspectPolicy aspect;
        QuarterTurn rotation;
        ActiveArea expected;
    };
    // For 1200 x 900 onto 1920 x 1080, the height used is 1200 * 1080 / 1920 = 675 of 900, or 3/4.
    // The span is 3221225471, the rest 1073741824, and half of that puts y0 at 536870912 and y1 at
    // 3758096383. An odd rest is halved downwards, as in the turned case, where 2483027967 gives
    // 1241513983.
    const std::vector<Case> cases = {
        {"stretch", 1200, 900, wide, AspectPolicy::stretch, QuarterTurn::none, {0, full, 0, full}},
        {"fit, wider region",
         1200,
         900,
         wide,
         AspectPolicy::fit,
         QuarterTurn::none,
         {0, full, 536870912, 3758096383u}},
        // 900 x 1200 turned: y spans 27/64 of the range, centred.
        {"fit, turned",
         1200,
         900,
         wide,
         AspectPolicy::fit,
         QuarterTurn::clockwise90,
         {0, full, 1241513983u, 3053453311u}},
        {"fit, narrower region",
         1600,
         900,
         PixelRect::make(0, 0, 900, 900).value(),
         AspectPolicy::fit,
         QuarterTurn::half,
         {939524096u, 3355443199u, 0, full}},
        {"fit, same aspect", 16, 9, wide, AspectPolicy::fit, QuarterTurn::none, {0, full, 0, full}},
        // Half the full range is 2147483647.5: the span rounds up to 2147483648.
        {"fit, exact half",
         1,
         1,
         PixelRect::make(0, 0, 1, 2).value(),
         AspectPolicy::fit,
         QuarterTurn::none,
         {1073741823u, 3221225471u, 0, full}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A display of 32768 pixels square holds any region that PixelRect accepts, so the table
        // can use any shape.
        EXPECT_EQ(
            mapping(c.width, c.height, c.region, c.aspect, c.rotation, display(32768, 32768)).activeArea(),
            c.expected);
    }
}

TEST(TabletMappingTest, MapsCornersCentreAndOutsidePoints) {
    const PixelRect region = PixelRect::make(100, 50, 800, 600).value();
    const TabletMapping stretch = mapping(1000, 1000, region, AspectPolicy::stretch, QuarterTurn::none);
    EXPECT_EQ(stretch.map(raw(0, 0)), (MappedPoint{100, 50, true, 100, 50}));
    // The last raw value lands on the last pixel, not one past it: 100 + 799 = 899 and 50 + 599 =
    // 649.
    EXPECT_EQ(stretch.map(raw(full, full)), (MappedPoint{899, 649, true, 899, 649}));

    const TabletMapping fit =
        mapping(1200, 900, PixelRect::make(0, 0, 1920, 1080).value(), AspectPolicy::fit, QuarterTurn::none);
    // The lower of the two middle raw values gives the lower of the two middle pixels, 959 of 0 to
    // 1919.
    EXPECT_EQ(fit.map(raw(2147483647u, 2147483647u)), (MappedPoint{959, 539, true, 959, 539}));
    // Above the letterboxed area: clamped onto its top edge.
    EXPECT_EQ(fit.map(raw(0, 0)), (MappedPoint{0, 0, false, 0, 0}));
    // Below the area, y is clamped onto the bottom row, and the flag is false although the pixel
    // is valid.
    EXPECT_EQ(fit.map(raw(full, full)), (MappedPoint{1919, 1079, false, 1919, 1079}));
}

// A global position is the pixel times points per pixel plus the display origin. Here a pixel is
// half a point, so pixel 2879 is at 1439.5 - 1440 = -0.5 and row 1799 at 899.5 + 30 = 929.5.
TEST(TabletMappingTest, GlobalPositionUsesPointsPerPixelAndOrigin) {
    DisplayDescriptor::Fields fields = displayFields(2880, 1800);
    fields.widthPoints = 1440;
    fields.heightPoints = 900;
    fields.originX = -1440;
    fields.originY = 30;
    const auto retina = DisplayDescriptor::make(fields).value();
    const TabletMapping mapped =
        mapping(100, 100, retina.pixelBounds(), AspectPolicy::stretch, QuarterTurn::none, retina);
    const MappedPoint last = mapped.map(raw(full, full));
    EXPECT_EQ(last.pixelX, 2879);
    EXPECT_DOUBLE_EQ(last.globalX, 2879.0 * 1440 / 2880 - 1440);
    EXPECT_DOUBLE_EQ(last.globalY, 1799.0 * 900 / 1800 + 30);
}

TEST(TabletMappingTest, SurfacePointReversesMap) {
    // The region starts at 0, 0, so the region pixels given to surfacePoint equal the display
    // pixels that map returns.
    const PixelRect region = PixelRect::make(0, 0, 1920, 1080).value();
    for (const QuarterTurn turn : allCases<QuarterTurn>) {
        SCOPED_TRACE(static_cast<int>(turn));
        const TabletMapping fit = mapping(1200, 900, region, AspectPolicy::fit, turn);
        const ActiveArea area = fit.activeArea();
        const auto origin = fit.surfacePoint(0, 0);
        ASSERT_TRUE(origin);
        // surfacePoint answers in unturned surface coordinates, so the turn must be applied before
        // comparing with the active area, which lies in turned ones.
        EXPECT_EQ(apply(turn, *origin), raw(area.x0, area.y0));
        // Two opposite corners, the middle and an uneven pixel. Rounding to raw units must not
        // move any of them to a neighbour or push the corners out of the active area.
        for (const auto& [px, py] : {std::pair{0u, 0u}, {1919u, 1079u}, {959u, 539u}, {17u, 1000u}}) {
            const MappedPoint back = fit.map(fit.surfacePoint(px, py).value());
            EXPECT_EQ(back.pixelX, static_cast<std::int32_t>(px));
            EXPECT_EQ(back.pixelY, static_cast<std::int32_t>(py));
            EXPECT_TRUE(back.insideActiveArea);
        }
        // Valid pixels end at width - 1 and height - 1, and both axes report the same error.
        EXPECT_EQ(fit.surfacePoint(1920, 0), std::unexpected(WireError::valueOutOfRange("regionPixel")));
        EXPECT_EQ(fit.surfacePoint(0, 1080), std::unexpected(WireError::valueOutOfRange("regionPixel")));
    }
    const TabletMapping half = mapping(1200, 900, region, AspectPolicy::fit, QuarterTurn::half);
    // Region pixel 0, 0 is at (0, y0) in the turned space, and undoing the half turn gives (full,
    // full - y0).
    EXPECT_EQ(half.surfacePoint(0, 0), raw(full, full - half.activeArea().y0));

    // The middle pixel of three lies at 4294967295 / 2, which rounds half up.
    const TabletMapping three =
        mapping(10, 10, PixelRect::make(0, 0, 3, 3).value(), AspectPolicy::stretch, QuarterTurn::none);
    EXPECT_EQ(three.surfacePoint(1, 1), raw(2147483648u, 2147483648u));

    // A one-pixel region takes the middle of the active area.
    const TabletMapping single =
        mapping(10, 10, PixelRect::make(5, 5, 1, 1).value(), AspectPolicy::stretch, QuarterTurn::none);
    // Integer division gives 2147483647, so this middle is rounded down, while the three-pixel
    // middle above goes up.
    EXPECT_EQ(single.surfacePoint(0, 0), raw(full / 2, full / 2));
    // Even the edge of the surface falls on the single pixel, reported in display coordinates as 5
    // and not as region pixel 0.
    EXPECT_EQ(single.map(raw(0, full)).pixelX, 5);
}

}  // namespace
}  // namespace coordinate_spaces_tests
}  // namespace tablet_protocol
