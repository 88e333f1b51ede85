/*
 * Checks the timing and geometry of window animations with explicit clock values, so nothing here
 * waits for real time. A Plan chooses curves, poses and delays for normal or reduced motion; a
 * Curve gives a duration and, for the easing kinds, a progress. Glide puts them to work: aim()
 * sets up a segment, and valueAt() samples it, updates value and velocity and ends the segment on
 * arrival. Because of that stored state, calls on one Glide must follow the order of their times.
 * The frame helpers at the end work out rectangles for a given height.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/MacMotion.h"

namespace dirida_zurudidor_core {
namespace {

using Curve = MacMotion::Curve;
using Glide = MacMotion::Glide;
using Plan = MacMotion::Plan;

TEST(MacMotion, Plans) {
    const Plan normal = Plan::make(false);
    EXPECT_EQ(normal.resize, Curve::spring(0.45));
    EXPECT_EQ(normal.resizeDelay, 0.04);
    EXPECT_EQ(normal.exit, Curve::easeIn(0.16));
    EXPECT_EQ(normal.exitPose, (MacMotion::Pose{0, 0, 3, 0.985}));
    EXPECT_EQ(normal.arrive, Curve::spring(0.42));
    EXPECT_EQ(normal.arrivePose, (MacMotion::Pose{0, 10, 4, 1}));
    EXPECT_TRUE(normal.staggers);
    const Plan reduced = Plan::make(true);
    EXPECT_EQ(reduced.resize, Curve::easeOut(0.2));
    EXPECT_EQ(reduced.resizeDelay, 0);
    EXPECT_EQ(reduced.exit, Curve::easeInOut(0.15));
    // Reduced motion differs from the rest pose in the first value alone; nothing is offset or
    // scaled.
    EXPECT_EQ(reduced.exitPose, (MacMotion::Pose{0, 0, 0, 1}));
    EXPECT_EQ(reduced.arrivePose, (MacMotion::Pose{0, 0, 0, 1}));
    EXPECT_FALSE(reduced.staggers);
    EXPECT_EQ(MacMotion::Pose::rest(), (MacMotion::Pose{1, 0, 0, 1}));

    // The delay is 0.09 + 0.055 for each index, and the index is held between 0 and the cap less
    // one. Index 9 therefore gets the delay of index 3, 0.09 + 3 * 0.055 = 0.255, and -3 gets that
    // of 0.
    const std::vector<std::pair<int, double>> delays{{0, 0.09},  {1, 0.145}, {2, 0.2},
                                                     {3, 0.255}, {9, 0.255}, {-3, 0.09}};
    for (const auto& [index, delay] : delays) {
        EXPECT_NEAR(normal.arrivalDelay(index, MacMotion::staggerCap), delay, 1e-12) << index;
    }
    EXPECT_NEAR(normal.arrivalDelay(9, std::nullopt), 0.09 + 9 * 0.055, 1e-12);
    // Caps of 0 and 1 both leave just index 0, so a cap of 0 must not turn into an index of -1.
    EXPECT_EQ(normal.arrivalDelay(5, 0), 0.09);
    EXPECT_EQ(normal.arrivalDelay(5, 1), 0.09);
    EXPECT_EQ(reduced.arrivalDelay(3, 4), 0);
    EXPECT_NEAR(normal.arrivalEnd(1, 4), 0.145 + normal.arrive.duration(), 1e-12);
    // The resize curve, at about 0.475 s, outlasts the arrival at about 0.444 s. The 0.04 s resize
    // delay is not part of this figure.
    EXPECT_EQ(normal.longestDuration(), normal.resize.duration());
    EXPECT_EQ(reduced.longestDuration(), 0.2);
}

TEST(MacMotion, Curves) {
    EXPECT_NEAR(Curve::spring(0.45).duration(), 0.475, 0.001);
    EXPECT_NEAR(Curve::spring(0.42).duration(), 0.444, 0.001);
    // Duration grows in proportion to the response. With omega = 2 * pi / response, omega * t =
    // 6.6384 is the point where (1 + omega * t) * exp(-omega * t) has fallen to 0.01, that is, 1%
    // of the distance is left.
    EXPECT_NEAR(Curve::spring(1).duration() / 1.0, 6.6384 / (2 * M_PI), 1e-4);
    EXPECT_EQ(Curve::spring(0).duration(), 0);
    EXPECT_EQ(Curve::spring(NAN).duration(), 0);
    EXPECT_EQ(Curve::easeIn(-1).duration(), 0);
    EXPECT_EQ(Curve::easeOut(0.2).duration(), 0.2);
    // A spring has no progress and an easing curve has no response, so callers must check the
    // optional before using it.
    EXPECT_EQ(Curve::spring(0.4).progress(0.5), std::nullopt);
    EXPECT_EQ(Curve::spring(0.4).response(), 0.4);
    EXPECT_EQ(Curve::easeIn(0.4).response(), std::nullopt);
    for (const Curve curve : {Curve::easeIn(1), Curve::easeOut(1), Curve::easeInOut(1)}) {
        EXPECT_NEAR(*curve.progress(0), 0, 1e-9);
        EXPECT_NEAR(*curve.progress(1), 1, 1e-9);
        // Times outside 0 to 1 are held to the ends, so a late frame cannot run past the target.
        EXPECT_NEAR(*curve.progress(-2), 0, 1e-9);
        EXPECT_NEAR(*curve.progress(3), 1, 1e-9);
    }
    EXPECT_NEAR(*Curve::easeInOut(1).progress(0.5), 0.5, 1e-9);
    EXPECT_LT(*Curve::easeIn(1).progress(0.5), 0.5);
    EXPECT_GT(*Curve::easeOut(1).progress(0.5), 0.5);
    // Standard values of the CSS curves at half time.
    EXPECT_NEAR(*Curve::easeIn(1).progress(0.5), 0.3153, 1e-4);
    EXPECT_NEAR(*Curve::easeOut(1).progress(0.5), 0.6847, 1e-4);
}

TEST(MacMotion, Spring) {
    const MacMotion::Spring spring{0.5};
    EXPECT_NEAR(spring.omega(), 4 * M_PI, 1e-12);
    EXPECT_NEAR(spring.stiffness(), 16 * M_PI * M_PI, 1e-9);
    // Damping of twice omega, with stiffness omega squared, is critical for unit mass: released at
    // rest, the spring returns without swinging past.
    EXPECT_NEAR(spring.damping(), 2 * spring.omega(), 1e-12);
    EXPECT_EQ(spring.state(10, 0, 0), (MacMotion::Spring::State{10, 0}));
    const auto later = spring.state(10, 0, 0.1);
    const double w = 4 * M_PI;
    // The closed form for a start at rest. With omega * t = 1.257 an offset of 10 has shrunk to
    // about 6.42, and the velocity is about -44.9, towards zero.
    EXPECT_NEAR(later.offset, std::exp(-w * 0.1) * (10 + 0.1 * w * 10), 1e-9);
    EXPECT_NEAR(later.velocity, std::exp(-w * 0.1) * (-0.1 * w * w * 10), 1e-9);
}

TEST(MacMotion, GlideSnapsAndWaits) {
    Glide glide = Glide::make(100);
    // A move of 0.05 is too small to animate: the value jumps to the target and no segment is
    // made.
    glide.aim(100.05, Curve::spring(0.45), 1, 0);
    EXPECT_FALSE(glide.isMoving());
    EXPECT_EQ(glide.value, 100.05);

    Glide delayed = Glide::make(0);
    delayed.aim(100, Curve::easeOut(0.2), 10.0, 0.04);
    ASSERT_TRUE(delayed.segment);
    EXPECT_EQ(delayed.segment->start, 10.04);
    EXPECT_EQ(delayed.valueAt(10.02), 0);
    // Without the kept start, repeated calls during the delay would push the movement back each
    // time, here to 10.07.
    delayed.aim(200, Curve::easeOut(0.2), 10.03, 0.04);
    EXPECT_EQ(delayed.segment->start, 10.04) << "re-aiming during the delay keeps the start";
    EXPECT_EQ(delayed.segment->startVelocity, 0);
    EXPECT_GT(delayed.valueAt(10.1), 0);

    Glide nan = Glide::make(5);
    // A target, time or delay that is not finite leaves the whole glide untouched. Letting one in
    // would spoil each later sample.
    nan.aim(NAN, Curve::easeOut(1), 0, 0);
    nan.aim(10, Curve::easeOut(1), INFINITY, 0);
    nan.aim(10, Curve::easeOut(1), 0, NAN);
    EXPECT_EQ(nan, Glide::make(5));
    nan.reset(NAN);
    EXPECT_EQ(nan, Glide::make(5));
    nan.reset(7);
    EXPECT_EQ(nan, Glide::make(7));
    Glide negativeDelay = Glide::make(0);
    negativeDelay.aim(10, Curve::easeOut(1), 3, -1);
    EXPECT_EQ(negativeDelay.segment->start, 3);
}

TEST(MacMotion, GlideEasesAndRedirects) {
    Glide glide = Glide::make(0);
    glide.aim(100, Curve::easeOut(0.2), 0, 0);
    const double halfway = glide.valueAt(0.1);
    EXPECT_NEAR(halfway, 100 * *Curve::easeOut(1).progress(0.5), 1e-9);
    // The velocity belongs to the latest valueAt() call, so it has to be read after sampling.
    EXPECT_GT(glide.velocity, 0);
    EXPECT_EQ(glide.valueAt(0.2), 100);
    EXPECT_EQ(glide.velocity, 0);
    EXPECT_FALSE(glide.isMoving());

    Glide running = Glide::make(0);
    running.aim(100, Curve::easeOut(0.2), 0, 0);
    // No sample was taken at 0.1, so aim() itself works out the position and speed there. Carrying
    // both over avoids a jump or a sudden stop at the redirect.
    running.aim(50, Curve::spring(0.45), 0.1, 0.5);
    ASSERT_TRUE(running.segment);
    EXPECT_EQ(running.segment->start, 0.1) << "a running glide is redirected at once, without the delay";
    EXPECT_NEAR(running.segment->from, halfway, 1e-9);
    EXPECT_GT(running.segment->startVelocity, 0);
    EXPECT_EQ(running.target, 50);
}

TEST(MacMotion, SpringGlideNeverOvershoots) {
    Glide glide = Glide::make(100);
    glide.aim(300, Curve::spring(0.45), 0, 0);
    double highest = 0;
    // One second of frames at 120 a second, about twice the 0.475 s duration; the loop stops as
    // soon as the glide has settled.
    for (int frame = 1; frame <= 120 && glide.isMoving(); ++frame) {
        highest = std::max(highest, glide.valueAt(frame / 120.0));
    }
    EXPECT_LE(highest, 300);
    EXPECT_FALSE(glide.isMoving());
    EXPECT_EQ(glide.value, 300);

    Glide pushed = Glide::make(0);
    pushed.aim(10, Curve::spring(0.45), 0, 0);
    // Unchecked, the spring formula would put the value near 19.9 at 0.2 s.
    pushed.segment->startVelocity = 1000;
    EXPECT_EQ(pushed.valueAt(0.2), 10) << "crossing the target ends the movement there";
}

TEST(MacMotion, Frames) {
    const MacMotion::Rect frame{10, 100, 400, 300};
    // The top edge stays put: 100 + 300 = 400, so a strip 200 high starts at y = 200. The 250 high
    // frame below starts at 150 for the same reason.
    EXPECT_EQ(MacMotion::topStrip(frame, 200), (MacMotion::Rect{10, 200, 400, 200}));
    MacMotion::HeightOwner owner;
    EXPECT_EQ(MacMotion::resizedFrame(frame, owner, true), frame);
    owner.claim(250);
    // The first claim wins; a later one does not replace it, whereas set() does.
    owner.claim(260);
    EXPECT_EQ(owner.owned, 250);
    EXPECT_EQ(MacMotion::resizedFrame(frame, owner, true), (MacMotion::Rect{10, 150, 400, 250}));
    EXPECT_EQ(MacMotion::resizedFrame(frame, owner, false), frame);
    // Differences under half a point leave the frame alone: 300 - 299.6 = 0.4 is ignored, while
    // 0.5 resizes.
    owner.set(299.6, true);
    EXPECT_EQ(MacMotion::resizedFrame(frame, owner, true), frame);
    owner.set(299.5, true);
    EXPECT_NE(MacMotion::resizedFrame(frame, owner, true), frame);
    owner.set(200, false);
    EXPECT_EQ(owner.owned, std::nullopt);
    owner.set(NAN, true);
    EXPECT_EQ(owner.owned, std::nullopt);
    owner.claim(INFINITY);
    EXPECT_EQ(owner.owned, std::nullopt);
}

}  // namespace
}  // namespace dirida_zurudidor_core
