/*
 * Checks the arithmetic that leads from something to share to the pixels grabbed and sent. Crops,
 * counted in 65535ths of a side, become source areas, output sizes and grab rectangles, and damage
 * on the screen is then mapped into the output picture. Other cases cover how monitors and windows
 * become a filtered list of targets, the texts of errors, and a cursor blended over a picture. The
 * tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include "Platform/Capture/X11Screen.h"
#include "VadoruvEze/CaptureGeometry.h"
#include "VadoruvEze/FrameSource.h"
#include "VadoruvEze/ShareTarget.h"

namespace vadoruv_eze {
namespace {

TEST(CaptureGeometry, CropScaleAndLimit) {
    // Half the width of a 1512-point display: 756 pixels (one point is one pixel here).
    const auto half = *DisplayCrop::make(0, 0, 32768, 65535);
    const auto geometry = CaptureGeometry::make({0, 0, 1512, 982}, half, CaptureScale::native, std::nullopt);
    EXPECT_EQ(geometry.sourceSize, (PixelSize{756, 982}));
    EXPECT_EQ(geometry.outputSize, (PixelSize{756, 982}));
    ASSERT_TRUE(geometry.captureArea);
    // The area keeps the fraction, 1512 x 32768 / 65535 = 756.01, while the two sizes above are
    // whole pixels.
    EXPECT_NEAR(geometry.captureArea->width, 756.01, 0.01);

    // A 4K display fitted to 1080p, then into a limit.
    const auto full = CaptureGeometry::make({1920, 0, 3840, 2160}, DisplayCrop::full(), CaptureScale::fit1080p,
                                            PixelSize{1280, 1280});
    EXPECT_EQ(full.sourceSize, (PixelSize{3840, 2160}));
    // Fitting to 1080p gives 1920x1080; the 1280 limit then scales both sides by 2/3 to 1280x720.
    // The capture area stays in source pixels.
    EXPECT_EQ(full.outputSize, (PixelSize{1280, 720}));
    EXPECT_EQ(full.captureArea, (SourceFrame{1920, 0, 3840, 2160}));
    // A frame without width or height has no capture area, so callers must test the optional
    // before reading it.
    EXPECT_FALSE(CaptureGeometry::make({0, 0, 0, 100}, DisplayCrop::full(), CaptureScale::native, std::nullopt).captureArea);
    EXPECT_FALSE(CaptureGeometry::make({0, 0, 100, 0}, DisplayCrop::full(), CaptureScale::native, std::nullopt).captureArea);
    // The crop's offset is added to the frame's origin on both axes.
    const auto lower = *DisplayCrop::make(0, 32768, 65535, 32767);
    const auto offset = CaptureGeometry::make({100, 50, 1000, 500}, lower, CaptureScale::native, std::nullopt);
    ASSERT_TRUE(offset.captureArea);
    EXPECT_NEAR(offset.captureArea->x, 100, 1e-9);
    // The crop starts 500 x 32768 / 65535 = 250.004 down the frame, which puts the area at about y
    // 300.004.
    EXPECT_NEAR(offset.captureArea->y, 50 + 500.0 * 32768 / 65535, 1e-9);
}

// The cropped frame is cut to the screen. A window over x 1800 to 2200 and y -50 to 250 keeps x
// 1800 to 1920 and y 0 to 250, hence 120x250.
TEST(CaptureGeometry, GrabStaysOnTheScreen) {
    const PixelRect screen{0, 0, 1920, 1080};
    const auto quarter = *DisplayCrop::make(32768, 32768, 32767, 32767);
    // The crop's start and width come to 960.01 and 959.99 of 1920; both end up as 960, so the
    // grab stops exactly at the screen's edge.
    EXPECT_EQ(CaptureGeometry::grabRect({0, 0, 1920, 1080}, quarter, screen), (PixelRect{960, 540, 960, 540}));
    // A window partly off the screen is read where it is on it; wholly off, not at all.
    EXPECT_EQ(CaptureGeometry::grabRect({1800, -50, 400, 300}, DisplayCrop::full(), screen), (PixelRect{1800, 0, 120, 250}));
    // The window begins at x 2000, past the edge at 1920: the result is the zero rectangle, not
    // one with a negative width.
    EXPECT_EQ(CaptureGeometry::grabRect({2000, 0, 400, 300}, DisplayCrop::full(), screen), PixelRect{});
}

// Damage arrives in screen coordinates and leaves in output coordinates. At half size, x 11 to 14
// inside the grab becomes 5.5 to 7 and is widened to 5 to 7, so a partly touched output pixel
// still counts as changed.
TEST(CaptureGeometry, DirtyAreasFollowTheScale) {
    const PixelRect grab{100, 100, 400, 300};
    // The first area lies inside the grab and only loses its origin, the second ends at 50 before
    // the grab starts, and the third is cut at (500, 400).
    const std::vector<PixelRect> damage = {{110, 120, 50, 40}, {0, 0, 50, 50}, {450, 350, 100, 100}};
    EXPECT_EQ(CaptureGeometry::dirtyInOutput(damage, grab, {400, 300}),
              (std::vector<PixelRect>{{10, 20, 50, 40}, {350, 250, 50, 50}}));
    // Half the size: rounded outwards.
    EXPECT_EQ(CaptureGeometry::dirtyInOutput(std::vector<PixelRect>{{111, 121, 3, 3}}, grab, {200, 150}),
              (std::vector<PixelRect>{{5, 10, 2, 2}}));
    // An empty grab has no size to scale by, so damage gives nothing here.
    EXPECT_TRUE(CaptureGeometry::dirtyInOutput(damage, PixelRect{}, {200, 150}).empty());
    // A one-pixel grab and output still carry their change; an area that only touches the grab's edge does not.
    EXPECT_EQ(CaptureGeometry::dirtyInOutput(std::vector<PixelRect>{{5, 5, 1, 1}}, PixelRect{5, 5, 1, 1}, {1, 1}),
              (std::vector<PixelRect>{{0, 0, 1, 1}}));
    // Right and bottom edges are exclusive: the grab covers x 100 to 499 and y 100 to 399, so
    // areas starting at 500 or 400 miss it.
    EXPECT_TRUE(CaptureGeometry::dirtyInOutput(std::vector<PixelRect>{{500, 100, 10, 10}}, grab, {400, 300}).empty());
    EXPECT_TRUE(CaptureGeometry::dirtyInOutput(std::vector<PixelRect>{{100, 400, 10, 10}}, grab, {400, 300}).empty());
}

TEST(ShareTargets, NamesAndFilters) {
    EXPECT_EQ(ShareTargets::displayName(0, true, 1920, 1080), "Main display (1920x1080 pt)");
    EXPECT_EQ(ShareTargets::displayName(1, false, 1920, 1080), "Display 2 (1920x1080 pt)");
    EXPECT_EQ(ShareTargets::windowName("", ""), "Window");
    EXPECT_EQ(ShareTargets::windowName("Krita", ""), "Krita");
    // The first 40 characters of the title, counting characters rather than bytes.
    const std::string title = "\u00e9" + std::string(45, 'a');
    // The accented letter takes two bytes but counts as one character, which leaves room for 39 of
    // the 45 letters after it.
    EXPECT_EQ(ShareTargets::windowName("Krita", title), "Krita \u2014 \u00e9" + std::string(39, 'a'));

    const std::vector<platform::capture::Monitor> monitors = {{7, "A", {0, 0, 1920, 1080}, true, std::nullopt},
                                                              {9, "B", {1920, 0, 1280, 1024}, false, 60.0}};
    std::vector<platform::capture::Window> windows;
    // The first four windows each fail one test: a width below 200, a height below 150, not
    // visible, or owned by process 42, which is passed as our own.
    windows.push_back({1, "small", "App", 10, {0, 0, 199, 400}, true});
    windows.push_back({2, "short", "App", 10, {0, 0, 400, 149}, true});
    windows.push_back({3, "hidden", "App", 10, {0, 0, 400, 400}, false});
    windows.push_back({4, "ours", "App", 42, {0, 0, 400, 400}, true});
    // These windows have exactly the smallest size kept, and an unknown process does not exclude
    // them. There are 20, more than the list takes.
    for (std::uint32_t id = 10; id < 30; ++id) {
        windows.push_back({id, "doc", "Editor", std::nullopt, {0, 0, 200, 150}, true});
    }
    const auto targets = ShareTargets::make(monitors, windows, 42);
    ASSERT_EQ(targets.size(), 2u + ShareTargets::maxWindows);
    EXPECT_EQ(targets[0], (ShareTarget{ShareTarget::display(7), "Main display (1920x1080 pt)"}));
    EXPECT_EQ(targets[1], (ShareTarget{ShareTarget::display(9), "Display 2 (1280x1024 pt)"}));
    EXPECT_EQ(targets[2], (ShareTarget{ShareTarget::window(10), "Editor \u2014 doc"}));
    // Windows keep their order and the surplus is cut from the end: ids 10 to 25 fill the 16
    // places.
    EXPECT_EQ(targets.back().kind, ShareTarget::window(25));
    EXPECT_EQ(targets[0].identifier(), "display-7");
}

TEST(CaptureTexts, ErrorsAndStops) {
    EXPECT_EQ(CaptureError::targetGone("Krita").describe(), "Krita is no longer available");
    EXPECT_EQ(CaptureError::stream("stopped while starting").describe(), "capture failed: stopped while starting");
    EXPECT_EQ(CaptureError::notPermitted().describe(), "Screen Recording permission is not granted");
    EXPECT_EQ(SourceStop::failed("x"), SourceStop::failed("x"));
    EXPECT_NE(SourceStop::failed("x"), SourceStop::userStopped());
}

TEST(CursorComposite, BlendsPremultipliedOverThePicture) {
    auto picture = *platform::video::Picture::make(platform::video::PixelFormat::bgra, 4, 4);
    // The fill sets alpha to 200 as well, which is why the results below still end in 200:
    // blending leaves the picture's alpha alone.
    std::fill(picture.planes[0].begin(), picture.planes[0].end(), std::uint8_t{200});
    platform::capture::Cursor cursor;
    cursor.x = 12;  // picture origin at (10, 10): the cursor covers (2, 2) and beyond
    cursor.y = 12;
    cursor.width = 3;
    cursor.height = 1;
    // Opaque blue, half-transparent red already multiplied by its alpha, and a clear pixel. The
    // third would land at x 4, outside the picture of width 4, so the blend also has to clip.
    cursor.argb = {0xFF0000FF, 0x80400000, 0x00000000};
    platform::capture::compositeCursor(platform::video::PictureView::of(picture), 10, 10, cursor);
    EXPECT_EQ(picture.bgraAt(2, 2), (std::array<std::uint8_t, 4>{255, 0, 0, 200}));
    // Half-transparent red: 0x40 + 200 x (255 - 128) / 255.
    EXPECT_EQ(picture.bgraAt(3, 2), (std::array<std::uint8_t, 4>{99, 99, 163, 200}));
    // The pixel just left of the cursor keeps its value.
    EXPECT_EQ(picture.bgraAt(1, 2), (std::array<std::uint8_t, 4>{200, 200, 200, 200}));
}

}  // namespace
}  // namespace vadoruv_eze
