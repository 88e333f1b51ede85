/*
 * Covers what happens around a shared virtual display or window: deriving a display spec from a
 * request, deciding when a batch of effects gives the display up, and telling whether a shared
 * window is really in front. The last two tests cover the small state that goes with this: one
 * pending raise per session, and a gate that holds a whole pen stroke when it starts on a covered
 * spot. Window lists are ordered front to back, so the position of an element is part of the
 * input.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "DisplayCore/ExtendLifecycle.h"

namespace display_core {
namespace extend_lifecycle_tests {
namespace {

using Core = DisplayHostCore<int>;

// Only the source, panel size and hiDPI flag vary between tests. The result is dereferenced
// unchecked, so the arguments must form a valid start request.
DisplayRequest startOf(DisplaySource source, PixelSize panel, bool hiDPI) {
    VideoProofs proofs;
    proofs.mac.bytes.fill(1);
    proofs.iPad.bytes.fill(2);
    return *DisplayRequest::makeStart(1, panel, proofs, VideoCodecKind::hevc, source, DisplayCrop::full(),
                                      DisplayQuality::sharp, hiDPI);
}

TEST(ExtendLifecycleTests, specsFromRequests) {
    const auto spec = extend_lifecycle::spec(startOf(DisplaySource::virtualDisplay(), {2732, 2048}, true));
    ASSERT_TRUE(spec);
    EXPECT_EQ(*spec, (VirtualDisplaySpec{{1366, 1024}, true}));
    // A portrait panel yields the same landscape spec, because the longer side always becomes the
    // width.
    EXPECT_EQ(extend_lifecycle::spec(startOf(DisplaySource::virtualDisplay(), {2048, 2732}, true)), spec);
    // For a hiDPI spec the points are doubled again, which brings back the panel's 2732 x 2048
    // pixels.
    EXPECT_EQ(extend_lifecycle::pixelSize(*spec), (PixelSize{2732, 2048}));
    // Both modes have the same size in points and differ only in pixels, so the hiDPI flag has to
    // decide between them.
    const std::vector<DisplayModeInfo> modes{{1366, 1024, 1366, 1024}, {1366, 1024, 2732, 2048}};
    EXPECT_EQ(extend_lifecycle::modeIndex(modes, *spec), 1u);
    EXPECT_EQ(extend_lifecycle::modeIndex(modes, VirtualDisplaySpec{{1366, 1024}, false}), 0u);
    EXPECT_EQ(extend_lifecycle::modeIndex(modes, VirtualDisplaySpec{{1000, 1024}, false}), std::nullopt);

    EXPECT_EQ(extend_lifecycle::spec(2388, 1668, false), (VirtualDisplaySpec{{1194, 834}, false}));
    // Halving gives 1133 x 745, and both sides are then lowered to even numbers.
    EXPECT_EQ(extend_lifecycle::spec(2266, 1490, false),
              (VirtualDisplaySpec{{1132, 744}, false}));  // 1133 -> even
    // 1280 is the shortest side accepted and 4097 the longest; one pixel beyond either limit gives
    // no spec.
    EXPECT_FALSE(extend_lifecycle::spec(1279, 2000, false));
    EXPECT_FALSE(extend_lifecycle::spec(4098, 2000, false));
    EXPECT_TRUE(extend_lifecycle::spec(4097, 1280, false));
    // Only a start request for the virtual display has a spec; another source or a stop request
    // has none.
    EXPECT_FALSE(extend_lifecycle::spec(startOf(DisplaySource::display(3), {2732, 2048}, false)));
    EXPECT_FALSE(extend_lifecycle::spec(*DisplayRequest::stop(1)));

    const auto [width, height] = extend_lifecycle::physicalSize({1366, 1024});
    // Points are doubled to pixels, divided by 264 to get inches and multiplied by 25.4 for
    // millimetres, which makes about 263 mm for 1366 points.
    EXPECT_DOUBLE_EQ(width, 2.0 * 1366 / 264 * 25.4);
    EXPECT_DOUBLE_EQ(height, 2.0 * 1024 / 264 * 25.4);
}

TEST(ExtendLifecycleTests, releasingTheVirtualDisplay) {
    // The sessions differ only in their source, so the source alone explains the different results
    // below.
    const auto session = [](DisplaySource source) {
        Core::Session s{7,
                        1,
                        {},
                        {2732, 2048},
                        VideoCodecKind::hevc,
                        source,
                        DisplayCrop::full(),
                        DisplayQuality::sharp,
                        false,
                        {2732, 2048}};
        return s;
    };
    const auto stopVirtual =
        Core::Effect(Core::Stop{session(DisplaySource::virtualDisplay()), DisplayStopReason::busy});
    const auto startVirtual = Core::Effect(Core::Start{session(DisplaySource::virtualDisplay())});
    const auto startMain = Core::Effect(Core::Start{session(DisplaySource::mainDisplay())});
    const auto reply =
        Core::Effect(Core::Reply{*DisplayReply::make(DisplayReply::State::stopped, DisplayStopReason::busy, 1,
                                                     0, 0, {}, DisplaySource::mainDisplay(), {}),
                                 7});
    const auto releases = [](std::vector<Core::Effect> effects) {
        return extend_lifecycle::releasesDisplay<int>(effects);
    };
    EXPECT_TRUE(releases({stopVirtual, reply}));
    // Starting another source after the stop does not keep the virtual display alive.
    EXPECT_TRUE(releases({stopVirtual, reply, startMain}));
    // The display is kept when the same batch starts a virtual session again, so a restart does
    // not tear it down in between.
    EXPECT_FALSE(releases({stopVirtual, startVirtual}));
    EXPECT_FALSE(releases({reply}));
    EXPECT_FALSE(releases({Core::Stop{session(DisplaySource::display(2)), DisplayStopReason::busy}}));
}

// An ordinary opaque window on layer 0 that is on screen; tests change single fields to break one
// condition at a time.
WindowInfo window(std::uint32_t id, std::int32_t pid, SourceFrame frame) {
    return WindowInfo{.id = id,
                      .ownerPID = pid,
                      .ownerName = "App",
                      .title = std::nullopt,
                      .layer = 0,
                      .onScreen = true,
                      .alpha = 1,
                      .frame = frame};
}

TEST(WindowStackingTests, coveringWindows) {
    constexpr std::int32_t own = 1;
    // The shared window spans x 100 to 500 and y 100 to 400. A window made by overlapBy starts
    // that many points left of its right edge.
    const auto shared = window(10, 50, {100, 100, 400, 300});
    const auto overlapBy = [&](double points) { return window(20, 60, {500 - points, 100, 200, 200}); };

    // The possibly covering window comes first because earlier elements lie in front of later
    // ones.
    std::vector<WindowInfo> windows{overlapBy(1), shared};
    EXPECT_TRUE(window_stacking::isFront(10, std::nullopt, windows, own));
    windows = {overlapBy(2), shared};
    EXPECT_FALSE(window_stacking::isFront(10, std::nullopt, windows, own));
    // With a point given, only a window over that point counts. The other window starts at x 498,
    // so 200 is free while 498 itself is covered.
    EXPECT_TRUE(window_stacking::isFront(10, SourcePoint{200, 200}, windows, own));
    EXPECT_FALSE(window_stacking::isFront(10, SourcePoint{498, 150}, windows, own));
    // A NaN coordinate is treated as lying under no window, so it does not report a cover.
    EXPECT_TRUE(window_stacking::isFront(10, SourcePoint{NAN, 150}, windows, own));
    EXPECT_TRUE(window_stacking::isFront(10, SourcePoint{698, 150}, windows, own));  // right edge excluded
    // The same rule downwards: 1 point of overlap below does not cover, 2 points do.
    const auto belowBy = [&](double points) { return window(21, 60, {150, 400 - points, 200, 200}); };
    windows = {belowBy(1), shared};
    EXPECT_TRUE(window_stacking::isFront(10, std::nullopt, windows, own));
    windows = {belowBy(2), shared};
    EXPECT_FALSE(window_stacking::isFront(10, std::nullopt, windows, own));

    // Two windows lie fully over the shared one but do not count: one belongs to the process
    // passed as own, the other to the same process as the shared window.
    const std::vector<WindowInfo> ownAndSibling{window(30, own, {0, 0, 2000, 2000}),
                                                window(31, 50, {0, 0, 2000, 2000}), shared};
    EXPECT_TRUE(window_stacking::isFront(10, std::nullopt, ownAndSibling, own));

    auto hiddenShared = shared;
    hiddenShared.onScreen = false;
    // A window that is off screen or not in the list is never in front, even with nothing above
    // it.
    EXPECT_FALSE(window_stacking::isFront(10, std::nullopt, std::vector<WindowInfo>{hiddenShared}, own));
    EXPECT_FALSE(window_stacking::isFront(99, std::nullopt, std::vector<WindowInfo>{shared}, own));
    auto menu = overlapBy(50);
    // Windows on another layer, such as this one on 25, are ignored despite an overlap of 50
    // points.
    menu.layer = 25;
    EXPECT_TRUE(window_stacking::isFront(10, std::nullopt, std::vector<WindowInfo>{menu, shared}, own));
}

TEST(WindowStackingTests, findsAWindowByItsFrame) {
    const std::vector<SourceFrame> frames{
        {0, 0, 100, 100}, {10, 10, 402, 300}, {11, 10, 400, 300}, {NAN, 10, 400, 300}};
    // No frame matches exactly. Index 1 is off by 2 in width and index 2 by 1 in x, so the nearer
    // one wins, and the NaN frame is not chosen.
    EXPECT_EQ(window_stacking::windowIndex(frames, {10, 10, 400, 300}), 2u);
    EXPECT_EQ(window_stacking::windowIndex(frames, {10.5, 10, 401, 300}), 1u);  // tie keeps the earliest
    // The nearest frame is still about 40 points away on both axes, so nothing is returned.
    EXPECT_EQ(window_stacking::windowIndex(frames, {50, 50, 400, 300}), std::nullopt);
}

TEST(PendingRaiseTests, oneSessionAtATime) {
    PendingRaise raise;
    EXPECT_TRUE(raise.request(5));
    // A repeated request for the same session is refused, which keeps one raise from being started
    // twice.
    EXPECT_FALSE(raise.request(5));
    // Clearing names the session it is meant for, so a late clear for session 4 leaves the raise
    // of session 5 in place.
    raise.clear(4);
    EXPECT_EQ(raise.session(), 5u);
    raise.clear(5);
    EXPECT_EQ(raise.session(), std::nullopt);
}

TEST(DisplayStrokeGateTests, holdsACoveredStrokeWhole) {
    using Hold = DisplayStrokeGate::Hold;
    using Pass = DisplayStrokeGate::Pass;
    DisplayStrokeGate gate;
    // Counts calls to the check, so the test can prove that it does not run for every sample of a
    // stroke.
    int checks = 0;
    bool shown = false;
    const auto check = [&] {
        ++checks;
        return shown;
    };
    EXPECT_EQ(gate.gate(false, false, check), DisplayStrokeGate::Verdict(Pass{}));
    // The first argument says whether there is contact now, the second whether there was before.
    // The flag in Hold is true only at the start of a held stroke.
    EXPECT_EQ(gate.gate(true, false, check), DisplayStrokeGate::Verdict(Hold{true}));
    shown = true;  // moving onto the visible part does not release the stroke
    EXPECT_EQ(gate.gate(true, true, check), DisplayStrokeGate::Verdict(Hold{false}));
    // Lifting ends the hold, so the next contact is judged afresh and passes because the spot is
    // now visible.
    EXPECT_EQ(gate.gate(false, true, check), DisplayStrokeGate::Verdict(Pass{}));
    EXPECT_EQ(gate.gate(true, false, check), DisplayStrokeGate::Verdict(Pass{}));
    EXPECT_EQ(gate.gate(true, true, check), DisplayStrokeGate::Verdict(Pass{}));
    EXPECT_EQ(checks, 2);  // only at first contacts
    shown = false;
    gate.gate(true, false, check);
    EXPECT_TRUE(gate.holding());
    // reset drops the hold in the middle of a stroke, without waiting for a lift.
    gate.reset();
    EXPECT_FALSE(gate.holding());
}

}  // namespace
}  // namespace extend_lifecycle_tests
}  // namespace display_core
