/*
 * Checks the geometry that places a video picture in a layout, turns view positions into positions
 * on the picture, and maps those to global points and source pixels. The helpers below build one
 * standard source, layout and settings, so the expected numbers in the tables can be worked out by
 * hand from them. The first tests cover validation and clamping of the inputs, the next ones the
 * viewport built from them, and the last ones the stateful parts: a binding that remembers its
 * source, a gate that delays values while busy, and a mapper that ties source, layout and settings
 * together. In those last tests the order of calls matters, because each expectation depends on
 * the state left by the calls before it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "TabletMapping/DisplayPenMapper.h"
#include "TabletMapping/DisplayViewport.h"
#include "TabletMapping/NeutralGate.h"
#include "TestPrinters.h"

namespace tablet_mapping {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");
// The origin is off zero so that a forgotten offset shows up in results. The square shape makes
// the 8:5 picture leave room above and below under fit, and overflow left and right under fill.
const MapRect kLayout{10, 20, 1000, 1000};

// The frame is 1440 by 900 points with 2880 by 1800 pixels, so two pixels per point. The result of
// make is dereferenced unchecked, so these values must stay within the limits tested below.
VideoSource retinaSource(std::uint32_t generation = 1) {
    return *VideoSource::make(7, generation, MapRect{100, 50, 1440, 900}, MapSize{2880, 1800});
}

// The parameters are ordered by how often the tests change them; the constructor takes the crop
// before the zoom and focus.
ViewportSettings settingsWith(ViewportScale scale, double zoom = 1, MapPoint focus = ViewportSettings::centre,
                              UnitRegion crop = UnitRegion::whole) {
    return ViewportSettings{scale, crop, zoom, focus};
}

// A fatal assertion cannot be used in a function that returns a value, so a failed make is
// recorded and a default viewport lets the test go on. The argument of value_or is evaluated on
// every call, so that fallback must itself be constructible.
DisplayViewport viewport(const ViewportSettings& settings, double screenScale = 2) {
    std::optional<DisplayViewport> made =
        DisplayViewport::make(retinaSource(), kLayout, screenScale, settings);
    EXPECT_TRUE(made);
    return made.value_or(*DisplayViewport::make(retinaSource(), kLayout, 2, ViewportSettings{}));
}

void expectNear(MapPoint actual, MapPoint expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance) << testing::PrintToString(actual);
    EXPECT_NEAR(actual.y, expected.y, tolerance) << testing::PrintToString(actual);
}

void expectNear(const MapRect& actual, const MapRect& expected) {
    EXPECT_NEAR(actual.x, expected.x, 1e-9) << testing::PrintToString(actual);
    EXPECT_NEAR(actual.y, expected.y, 1e-9) << testing::PrintToString(actual);
    EXPECT_NEAR(actual.width, expected.width, 1e-9) << testing::PrintToString(actual);
    EXPECT_NEAR(actual.height, expected.height, 1e-9) << testing::PrintToString(actual);
}

TEST(VideoSource, LimitsOfFrameAndPicture) {
    struct Case {
        const char* name;
        MapRect frame;
        MapSize pixels;
        bool valid;
    };
    // The limits are inclusive: the "largest" row sits on them, and the rows that exceed a limit
    // do so by just one, such as 65537 against 65536. Each invalid row breaks a single value, so a
    // failure points at one check.
    const Case cases[] = {
        {"typical", {0, 0, 1440, 900}, {2880, 1800}, true},
        {"largest", {-1048576, 1048576, 65536, 65536}, {16384, 1}, true},
        {"frame too wide", {0, 0, 65537, 900}, {2880, 1800}, false},
        {"origin too far", {1048577, 0, 1440, 900}, {2880, 1800}, false},
        {"NaN frame side", {0, 0, kNaN, 900}, {2880, 1800}, false},
        {"NaN origin", {0, kNaN, 1440, 900}, {2880, 1800}, false},
        {"no pixels", {0, 0, 1440, 900}, {0, 1800}, false},
        {"too many pixels", {0, 0, 1440, 900}, {2880, 16385}, false},
        {"NaN pixels", {0, 0, 1440, 900}, {kNaN, 1800}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VideoSource::make(1, 1, c.frame, c.pixels).has_value(), c.valid);
    }
}

TEST(VideoSource, MovedReplacesOriginOfAFullyValidSource) {
    const VideoSource source = retinaSource();
    // The new origin replaces the old one instead of being added to it: from (100, 50) the result
    // is (-1920, 40), not (-1820, 90).
    const std::optional<VideoSource> moved = source.moved(-1920, 40);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->frame(), (MapRect{-1920, 40, 1440, 900}));
    EXPECT_EQ(moved->id(), source.id());
    EXPECT_EQ(moved->pixels(), source.pixels());
    EXPECT_FALSE(source.moved(kNaN, 0));
    EXPECT_FALSE(source.moved(0, 1048577));
    // A frame without area is accepted as a source but cannot be moved.
    const VideoSource flat = *VideoSource::make(1, 1, MapRect{0, 0, 0, 900}, MapSize{10, 10});
    EXPECT_FALSE(flat.moved(5, 5));
}

TEST(ViewportSettings, ZoomAndFocusAreClampedOnConstructionAndAssignment) {
    struct Case {
        double zoom;
        MapPoint focus;
        double expectedZoom;
        MapPoint expectedFocus;
    };
    // Finite values go to the nearest limit, so zoom 20 becomes 8 and focus -1 becomes 0.
    // Non-finite values go to the default instead: infinite zoom gives 1, not 8, and an infinite
    // focus coordinate gives 0.5, not an edge. The coordinates are treated separately, so {-1,
    // NaN} becomes {0, 0.5}.
    const Case cases[] = {
        {20, {-1, kNaN}, 8, {0, 0.5}},   {0.5, {2, 0.3}, 1, {1, 0.3}}, {kNaN, {kInf, -kInf}, 1, {0.5, 0.5}},
        {kInf, {0.25, 1}, 1, {0.25, 1}}, {3.5, {0, 0}, 3.5, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zoom);
        const ViewportSettings constructed{ViewportScale::fit, UnitRegion::whole, c.zoom, c.focus};
        EXPECT_EQ(constructed.zoom, c.expectedZoom);
        EXPECT_EQ(constructed.focus, c.expectedFocus);
        ViewportSettings assigned;
        assigned.zoom = c.zoom;
        assigned.focus = c.focus;
        // The whole objects are compared, so this also requires default settings to use the fit
        // scale and the whole region.
        EXPECT_EQ(assigned, constructed);
    }
    EXPECT_EQ(ViewportSettings{}, ViewportSettings::standard());
    EXPECT_EQ(ViewportSettings::standard().focus, ViewportSettings::centre);
    for (ViewportScale scale : allCases<ViewportScale>) {
        EXPECT_EQ(fromRaw<ViewportScale>(std::to_underlying(scale)), scale);
    }
    EXPECT_FALSE(fromRaw<ViewportScale>(3));
}

TEST(DisplayViewport, ScreenScaleMustBeWithinOneToFour) {
    struct Case {
        double scale;
        bool valid;
    };
    // Both ends are accepted. Unlike the zoom, a screen scale out of range is refused and not
    // clamped.
    const Case cases[] = {{1, true}, {4, true}, {2.5, true}, {0.99, false}, {4.01, false}, {kNaN, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        EXPECT_EQ(DisplayViewport::make(retinaSource(), kLayout, c.scale, ViewportSettings{}).has_value(),
                  c.valid);
    }
}

TEST(DisplayViewport, LayoutByScaleAndFocus) {
    struct Case {
        const char* name;
        ViewportSettings settings;
        double screenScale;
        MapRect content;
        MapPoint effectiveFocus;
    };
    // Fit scales by 1000/1440, giving 1000 by 625 with top 20 + (1000 - 625) / 2 = 207.5. Fill
    // scales by 1000/900, giving 1600 by 1000. Focus 0 would put the picture's left edge at the
    // layout's centre, x = 510, but the edge is held at 10 so no gap opens; the focus in effect is
    // then (510 - 10) / 1600 = 0.3125. The cropped half is 720 by 900 points, hence 800 by 1000.
    const Case cases[] = {
        {"fit centres the short side",
         settingsWith(ViewportScale::fit),
         2,
         {10, 207.5, 1000, 625},
         {0.5, 0.5}},
        {"fill centred on the focus",
         settingsWith(ViewportScale::fill),
         2,
         {-290, 20, 1600, 1000},
         {0.5, 0.5}},
        {"fill, focus 0",
         settingsWith(ViewportScale::fill, 1, {0, 0.5}),
         2,
         {10, 20, 1600, 1000},
         {0.3125, 0.5}},
        {"fill, focus 1",
         settingsWith(ViewportScale::fill, 1, {1, 0.5}),
         2,
         {-590, 20, 1600, 1000},
         {0.6875, 0.5}},
        {"fit zoomed twice", settingsWith(ViewportScale::fit, 2), 2, {-490, -105, 2000, 1250}, {0.5, 0.5}},
        {"cropped right half fits by height",
         settingsWith(ViewportScale::fit, 1, {0.5, 0.5}, {0.5, 0, 0.5, 1}),
         2,
         {10 + (1000 - 800.0) / 2, 20, 800, 1000},
         {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DisplayViewport v = viewport(c.settings, c.screenScale);
        expectNear(v.content(), c.content);
        // The viewport reports the focus it could honour, not the one requested, while zoom and
        // crop come back unchanged.
        expectNear(v.settings().focus, c.effectiveFocus);
        EXPECT_EQ(v.settings().zoom, c.settings.zoom);
        EXPECT_EQ(v.settings().crop, c.settings.crop);
        // The visible part is the overlap of content and layout. For centred fill, content spans x
        // from -290 to 1310, so the visible part runs from 10 to 1010.
        const MapRect& visible = v.visible();
        EXPECT_DOUBLE_EQ(visible.x, std::max(c.content.x, kLayout.x));
        EXPECT_DOUBLE_EQ(visible.x + visible.width,
                         std::min(c.content.x + c.content.width, kLayout.x + kLayout.width));
    }
}

TEST(DisplayViewport, ActualPixelsCoversWholeDevicePixels) {
    struct Case {
        const char* name;
        double sourcePixels;
        double screenScale;
        double factor;
    };
    // The factor is view points per source pixel. On the 3x screen, two pixels per point would
    // give 3/2 device pixels for each source pixel; that goes down to 1, hence 1/3 point. On the
    // 1x screen the ratio 1/2 is raised to 1, hence 1 point.
    const Case cases[] = {
        {"2 pixels per point on a 2x screen", 2880, 2, 0.5},
        {"1 pixel per point on a 2x screen", 1440, 2, 1},
        {"2 pixels per point on a 1x screen", 2880, 1, 1},
        {"2 pixels per point on a 3x screen", 2880, 3, 1.0 / 3},
        {"1 pixel per point on a 3x screen", 1440, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VideoSource source = *VideoSource::make(1, 1, MapRect{0, 0, 1440, 900},
                                                      MapSize{c.sourcePixels, c.sourcePixels * 0.625});
        const std::optional<DisplayViewport> v =
            DisplayViewport::make(source, kLayout, c.screenScale, settingsWith(ViewportScale::actualPixels));
        ASSERT_TRUE(v);
        EXPECT_DOUBLE_EQ(v->pixelScale(), c.factor);
    }
    // A frame without width gives no pixel ratio: one device pixel per source pixel.
    const VideoSource flat = *VideoSource::make(1, 1, MapRect{0, 0, 0, 900}, MapSize{200, 100});
    EXPECT_DOUBLE_EQ(
        DisplayViewport::make(flat, kLayout, 2, settingsWith(ViewportScale::actualPixels))->pixelScale(),
        0.5);
}

TEST(DisplayViewport, RefusesLayoutsWithoutAVisiblePicture) {
    // Each layout spoils one value only. The result is no viewport at all, not one with an empty
    // visible part.
    const MapRect layouts[] = {{0, 0, 0, 100}, {0, 0, -100, 100}, {kNaN, 0, 100, 100}, {0, 0, kInf, 100}};
    for (const MapRect& layout : layouts) {
        SCOPED_TRACE(testing::PrintToString(layout));
        EXPECT_FALSE(DisplayViewport::make(retinaSource(), layout, 2, ViewportSettings{}));
    }
}

TEST(DisplayViewport, HitFindsNearestUnitPointOnVisiblePicture) {
    const DisplayViewport fit = viewport(settingsWith(ViewportScale::fit));
    const DisplayViewport cropped =
        viewport(settingsWith(ViewportScale::fit, 1, {0.5, 0.5}, {0.5, 0, 0.5, 1}));
    struct Case {
        const char* name;
        // A reference, so the two viewports above must outlive the table.
        const DisplayViewport& viewport;
        MapPoint view;
        ViewportHit expected;
    };
    // Fit content is {10, 207.5, 1000, 625}, so (510, 520) gives 500/1000 and 312.5/625. Outside,
    // each coordinate is limited on its own: (500, 0) keeps x = 0.49 while y becomes 0. Unit
    // points refer to the whole picture, so the left edge of the cropped content, x = 110, is 0.5
    // and not 0.
    const Case cases[] = {
        {"inside", fit, {510, 520}, {{0.5, 0.5}, true}},
        {"above the picture", fit, {500, 0}, {{0.49, 0}, false}},
        {"right edge is inside", fit, {1010, 520}, {{1, 0.5}, true}},
        {"far right", fit, {5000, 832.5}, {{1, 1}, false}},
        {"not finite: centre", fit, {kNaN, kInf}, {{0.5, 0.5}, false}},
        {"crop offsets the unit point", cropped, {110, 20}, {{0.5, 0}, true}},
        {"crop, far corner", cropped, {910, 1020}, {{1, 1}, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ViewportHit hit = c.viewport.hit(c.view);
        EXPECT_EQ(hit.inside, c.expected.inside);
        expectNear(hit.unit, c.expected.unit);
    }
}

TEST(DisplayViewport, ViewPointForUnitInvertsHitInsideThePicture) {
    const DisplayViewport v =
        viewport(settingsWith(ViewportScale::fill, 2.5, {0.3, 0.8}, {0.1, 0.2, 0.6, 0.7}));
    const MapRect& visible = v.visible();
    // Both steps are exact binary fractions, so the loops reach 1 exactly and include the far
    // edges. Only visible points are tried, because hit limits positions outside and so cannot be
    // inverted there.
    for (double fx = 0; fx <= 1; fx += 0.125) {
        for (double fy = 0; fy <= 1; fy += 0.25) {
            const MapPoint view{visible.x + fx * visible.width, visible.y + fy * visible.height};
            const ViewportHit hit = v.hit(view);
            EXPECT_TRUE(hit.inside);
            expectNear(v.viewPointForUnit(hit.unit), view, 1e-6);
        }
    }
}

TEST(DisplayViewport, VisibleUnitRect) {
    // Fill content starts at -290 and is 1600 wide, so the layout's left edge at 10 lies at
    // 300/1600 = 0.1875 and its width covers 1000/1600 = 0.625.
    expectNear(viewport(settingsWith(ViewportScale::fill)).visibleUnitRect(), MapRect{0.1875, 0, 0.625, 1});
    expectNear(viewport(settingsWith(ViewportScale::fit)).visibleUnitRect(), MapRect{0, 0, 1, 1});
    expectNear(
        viewport(settingsWith(ViewportScale::fit, 1, {0.5, 0.5}, {0.5, 0.25, 0.5, 0.5})).visibleUnitRect(),
        MapRect{0.5, 0.25, 0.5, 0.5});
}

TEST(DisplayViewport, ZoomKeepsPictureUnderAnchorInPlace) {
    const DisplayViewport before = viewport(settingsWith(ViewportScale::fit));
    // The anchors must leave the zoomed picture covering the layout, otherwise the limited focus
    // would shift it. For (300, 400) the unit point is (0.29, 0.308), and the 2000 by 1250 picture
    // starts at (-280, 15), just above the layout's top at 20.
    const MapPoint anchors[] = {{300, 400}, {510, 520}, {700, 450}};
    for (const MapPoint& anchor : anchors) {
        SCOPED_TRACE(testing::PrintToString(anchor));
        const ViewportSettings zoomed = before.zoomed(2, anchor);
        EXPECT_EQ(zoomed.zoom, 2.0);
        EXPECT_EQ(zoomed.scale, ViewportScale::fit);
        const DisplayViewport after = viewport(zoomed);
        expectNear(after.hit(anchor).unit, before.hit(anchor).unit);
    }
    // Without a finite anchor the zoom is still applied and clamped, but the focus stays as it
    // was.
    const ViewportSettings noAnchor = before.zoomed(20, {kNaN, 3});
    EXPECT_EQ(noAnchor.zoom, ViewportSettings::maxZoom);
    EXPECT_EQ(noAnchor.focus, before.settings().focus);
}

TEST(DisplayViewport, PanMovesFocusAgainstTheDrag) {
    const DisplayViewport v = viewport(settingsWith(ViewportScale::fill));
    // The drag is divided by the content size: 160/1600 moves the focus from 0.5 to 0.4. The
    // result is limited to 0...1 only, not to what the layout can show: 0.75 in the next check is
    // beyond the 0.6875 that fill reaches here.
    expectNear(v.panned(160, 0).focus, MapPoint{0.4, 0.5});
    expectNear(v.panned(-400, 100).focus, MapPoint{0.75, 0.4});
    expectNear(v.panned(-1e9, 1e9).focus, MapPoint{1, 0});
    // One non-finite component discards the whole drag, including its finite part.
    EXPECT_EQ(v.panned(kNaN, 10), v.settings());
    EXPECT_EQ(v.panned(160, 0).zoom, v.settings().zoom);
}

TEST(SourceMapping, GlobalPointAndPixel) {
    const VideoSource source = retinaSource();
    struct Case {
        MapPoint unit;
        MapPoint global;
        SourcePixel pixel;
    };
    // Results stop one point or pixel short of the far edge: unit 1 gives 100 + 1440 - 1 = 1539
    // and pixel 2879. Finite values are limited to 0...1 first, so 2 acts as 1, but non-finite
    // ones give 0, even positive infinity.
    const Case cases[] = {
        {{0.5, 0.5}, {820, 500}, {1440, 900}}, {{1, 1}, {1539, 949}, {2879, 1799}},
        {{-0.2, kNaN}, {100, 50}, {0, 0}},     {{kInf, 0.99999}, {100, 949}, {0, 1799}},
        {{2, -kInf}, {1539, 50}, {2879, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.unit));
        EXPECT_EQ(SourceMapping::globalPoint(source, c.unit), c.global);
        EXPECT_EQ(SourceMapping::pixel(source, c.unit), c.pixel);
    }
}

TEST(SourceBinding, BindReportsReplacementAndGlobalPointChecksGeneration) {
    SourceBinding binding;
    EXPECT_FALSE(binding.globalPoint(1, {0.5, 0.5}));
    // Bind returns true only when a source that was already bound is replaced or removed. Clearing
    // an empty binding, the first bind and binding an equal source all return false.
    EXPECT_FALSE(binding.bind(std::nullopt));
    EXPECT_FALSE(binding.bind(retinaSource(1)));
    EXPECT_FALSE(binding.bind(retinaSource(1)));
    EXPECT_EQ(binding.globalPoint(1, {0.5, 0.5}), (MapPoint{820, 500}));
    EXPECT_FALSE(binding.globalPoint(2, {0.5, 0.5}));
    // The binding refuses a non-finite point, whereas SourceMapping sends that coordinate to the
    // origin.
    EXPECT_FALSE(binding.globalPoint(1, {kNaN, 0.5}));
    EXPECT_TRUE(binding.bind(retinaSource(2)));
    // After the rebind, points taken with generation 1 no longer resolve, so a late input cannot
    // land on the new source.
    EXPECT_FALSE(binding.globalPoint(1, {0.5, 0.5}));
    EXPECT_TRUE(binding.bind(*VideoSource::make(8, 2, MapRect{0, 0, 10, 10}, MapSize{10, 10})));
    EXPECT_TRUE(binding.bind(std::nullopt));
    EXPECT_FALSE(binding.source);
}

TEST(NeutralGate, ValuesWaitWhileBusy) {
    NeutralGate<int> gate(1);
    EXPECT_FALSE(gate.settle());
    EXPECT_FALSE(gate.submit(2, true));
    EXPECT_EQ(gate.current, 1);
    EXPECT_EQ(gate.latest(), 2);
    // Submitting the current value while busy cancels the waiting 2. It returns false because
    // nothing changed.
    EXPECT_FALSE(gate.submit(1, true));
    EXPECT_FALSE(gate.pending);
    EXPECT_EQ(gate.latest(), 1);
    gate.submit(3, true);
    EXPECT_TRUE(gate.settle());
    EXPECT_EQ(gate.current, 3);
    EXPECT_FALSE(gate.pending);
    EXPECT_TRUE(gate.submit(4, false));
    EXPECT_EQ(gate.current, 4);
    EXPECT_FALSE(gate.pending);
}

TEST(DisplayPenMapper, SettingsWaitForNeutralPenAndAdoptEffectiveFocus) {
    DisplayPenMapper mapper(retinaSource(), kLayout, 2, settingsWith(ViewportScale::fit));
    const ViewportSettings fillAtEdge = settingsWith(ViewportScale::fill, 1, {0, 0.5});

    // The second argument marks the pen as busy, so the viewport keeps its old scale and the new
    // settings wait.
    EXPECT_FALSE(mapper.setSettings(fillAtEdge, true));
    EXPECT_EQ(mapper.viewport()->settings().scale, ViewportScale::fit);
    EXPECT_EQ(mapper.settings().pending, fillAtEdge);

    // A layout change while settings wait rebuilds with the current ones and leaves them alone.
    mapper.setLayout(MapRect{0, 0, 800, 800}, 2);
    EXPECT_EQ(mapper.settings().current, settingsWith(ViewportScale::fit));

    mapper.settle();
    ASSERT_TRUE(mapper.viewport());
    EXPECT_EQ(mapper.viewport()->settings().scale, ViewportScale::fill);
    EXPECT_FALSE(mapper.settings().pending);
    // The layout moved the focus inwards; the mapper keeps the focus in effect.
    expectNear(mapper.settings().current.focus, mapper.viewport()->settings().focus);
    // In the 800 by 800 layout, fill gives a 1280 by 800 picture, so the requested focus 0 becomes
    // 400/1280 = 0.3125.
    EXPECT_GT(mapper.settings().current.focus.value().x, 0);

    EXPECT_TRUE(mapper.setSettings(settingsWith(ViewportScale::fit, 2), false));
    EXPECT_EQ(mapper.viewport()->settings().zoom, 2.0);
}

TEST(DisplayPenMapper, HitFollowsSourceAndLayout) {
    DisplayPenMapper mapper(retinaSource(1), kLayout, 2, ViewportSettings{});
    const std::optional<DisplayPenMapper::Hit> hit = mapper.hit({510, 520});
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->generation, 1U);
    EXPECT_TRUE(hit->hit.inside);

    // Changing the source keeps layout and settings, and later hits carry the new generation, the
    // number a SourceBinding checks.
    mapper.setSource(retinaSource(5));
    EXPECT_EQ(mapper.hit({510, 520})->generation, 5U);

    mapper.setLayout(MapRect{0, 0, 0, 100}, 2);
    EXPECT_FALSE(mapper.viewport());
    EXPECT_FALSE(mapper.hit({510, 520}));
    // The layout is usable again, but screen scale 5 is above the limit of 4, so there is still no
    // viewport.
    mapper.setLayout(kLayout, 5);
    EXPECT_FALSE(mapper.hit({510, 520}));
    // Valid values bring the viewport back without setting the source or settings again, so the
    // mapper keeps both while it has no viewport.
    mapper.setLayout(kLayout, 2);
    EXPECT_TRUE(mapper.hit({510, 520}));
}

}  // namespace
}  // namespace tablet_mapping
