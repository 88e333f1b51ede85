/*
 * Checks a capture state machine and a crop rectangle without a real capture. Each call to the
 * state machine returns at most one start or stop to carry out, and the tests play the caller,
 * handing completions back under the number the start carried. That number is what separates a
 * late answer from the current one. The crop tests convert between fractions and the wire form,
 * pick a handle from a point and drag it, with bad input leaving a usable rectangle.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DisplayCore/CaptureLifecycle.h"

namespace display_core {
namespace {

using Effect = CaptureLifecycle::Effect;
using Handle = CropEdit::Handle;

TEST(CaptureLifecycleTests, startsOnceAndHonoursAChangeOfMindOnCompletion) {
    CaptureLifecycle capture;
    EXPECT_EQ(capture.setWant(true), Effect::start(1));
    EXPECT_EQ(capture.setWant(true), std::nullopt);
    // A wish withdrawn while start 1 is still pending gives no effect yet; the completion below
    // turns it into the stop.
    EXPECT_EQ(capture.setWant(false), std::nullopt);
    EXPECT_TRUE(capture.isBusy());
    EXPECT_EQ(capture.didStart(1, true, false), Effect::stop(1));
    EXPECT_EQ(capture.state(), CaptureLifecycle::State{CaptureLifecycle::Stopping{1}});
    EXPECT_EQ(capture.didStop(1, false), std::nullopt);
    EXPECT_FALSE(capture.isBusy());
}

TEST(CaptureLifecycleTests, staleCompletionsAreIgnored) {
    CaptureLifecycle capture;
    capture.setWant(true);
    EXPECT_EQ(capture.didStart(1, true, true), std::nullopt);
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(capture.didStop(1, true), Effect::start(2));  // stopped on its own, wanted again
    // Start 2 is pending now, so both answers for number 1 are dropped; acting on the second would
    // issue a start too many.
    EXPECT_EQ(capture.didStart(1, true, true), std::nullopt);
    EXPECT_EQ(capture.didStop(1, true), std::nullopt);
    EXPECT_EQ(capture.didStart(2, true, true), std::nullopt);
    EXPECT_EQ(capture.didStop(2, true), Effect::start(3));
    EXPECT_EQ(capture.didStart(3, false, true), std::nullopt);  // failure: idle, not wanted, no retry
    EXPECT_FALSE(capture.isBusy());
    EXPECT_FALSE(capture.want());
    EXPECT_EQ(capture.setWant(false), std::nullopt);
    // The failed start used up number 3, so the next one is 4.
    EXPECT_EQ(capture.setWant(true), Effect::start(4));
}

TEST(CropEditTests, wireConversions) {
    EXPECT_EQ(CropEdit().crop(), DisplayCrop::full());
    EXPECT_EQ(CropEdit(NAN, 0, 1, 1).crop(), DisplayCrop::full());
    // A width of 0.01 is under the smallest side of about 0.05, so the whole edit falls back to
    // the full picture.
    EXPECT_EQ(CropEdit(0.5, 0.5, 0.01, 0.5).crop(), DisplayCrop::full());
    const auto crop = *DisplayCrop::make(100, 200, 30000, 40000);
    EXPECT_EQ(CropEdit(crop).crop(), crop);
    CropEdit edit(crop);
    edit.reset();
    EXPECT_EQ(edit, CropEdit());
}

TEST(CropEditTests, handlesPickTheNearestCorner) {
    // The top corners lie at x 0.4 and 0.46, both within a reach of 0.1, so distance decides: 0.45
    // is 0.05 from the left one and 0.01 from the right.
    const CropEdit narrow(0.4, 0.4, 0.06, 0.5);
    EXPECT_EQ(narrow.handle(0.41, 0.4, 0.1, 0.1), Handle::topLeft);
    EXPECT_EQ(narrow.handle(0.45, 0.4, 0.1, 0.1), Handle::topRight);
    EXPECT_EQ(narrow.handle(0.43, 0.4, 0.1, 0.1), Handle::topLeft);  // equal distance keeps the first
    // The same with fractions that are exact in binary, so the two distances are equal to the bit.
    EXPECT_EQ(CropEdit(0.25, 0.25, 0.0625, 0.5).handle(0.28125, 0.25, 0.1, 0.1), Handle::topLeft);
    EXPECT_EQ(narrow.handle(0.43, 0.7, 0.01, 0.01), Handle::body);
    EXPECT_EQ(narrow.handle(0.2, 0.7, 0.01, 0.01), std::nullopt);
    EXPECT_EQ(narrow.handle(INFINITY, 0.4, 1, 1), std::nullopt);
}

TEST(CropEditTests, dragsStopAtTheEdgesAndTheSmallestSide) {
    const double m = CropEdit::smallestSide();
    EXPECT_NEAR(m, 0.0500048, 1e-7);

    CropEdit corner(0.2, 0.3, 0.4, 0.4);
    EXPECT_EQ(corner.drag(Handle::bottomRight, 5, 5), Handle::bottomRight);
    EXPECT_DOUBLE_EQ(corner.x(), 0.2);
    EXPECT_DOUBLE_EQ(corner.width(), 0.8);
    EXPECT_DOUBLE_EQ(corner.height(), 0.7);

    CropEdit flipped(0.2, 0.3, 0.4, 0.4);
    flipped.drag(Handle::topLeft, 0.9, 0.9);
    EXPECT_DOUBLE_EQ(flipped.x(), 0.6 - m);
    EXPECT_DOUBLE_EQ(flipped.y(), 0.7 - m);
    EXPECT_NEAR(flipped.x() + flipped.width(), 0.6, 1e-12);
    EXPECT_NEAR(flipped.y() + flipped.height(), 0.7, 1e-12);

    CropEdit body(0.2, 0.3, 0.4, 0.4);
    // The move asks for x -0.8 and y 0.8; the position is clamped to 0 and 1 - 0.4 = 0.6, and the
    // size stays.
    body.drag(Handle::body, -1, 0.5);
    EXPECT_DOUBLE_EQ(body.x(), 0);
    EXPECT_DOUBLE_EQ(body.y(), 0.6);
    EXPECT_DOUBLE_EQ(body.width(), 0.4);

    CropEdit unchanged(0.2, 0.3, 0.4, 0.4);
    unchanged.drag(Handle::topRight, NAN, 0);
    EXPECT_EQ(unchanged, CropEdit(0.2, 0.3, 0.4, 0.4));
    unchanged.drag(Handle::topRight, -1, -1);  // right edge meets left + m, top edge to 0
    EXPECT_DOUBLE_EQ(unchanged.width(), m);
    EXPECT_DOUBLE_EQ(unchanged.y(), 0);
    EXPECT_DOUBLE_EQ(unchanged.height(), 0.7);
    // A side clamped to exactly the minimum must still convert to a wire crop.
    EXPECT_TRUE(
        DisplayCrop::fromFractions(unchanged.x(), unchanged.y(), unchanged.width(), unchanged.height()));
}

}  // namespace
}  // namespace display_core
