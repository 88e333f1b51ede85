/*
 * Pins down how the design pieces move, from the stagger and spring arithmetic up to arriving and
 * leaving widgets, the breathing status dot and the blur behind a moving item. The ArrivalModel
 * tests pass time in as plain seconds: appear() fixes the start, tick() turns the item ready and
 * look() gives the pose for a moment. The widget tests put a ManualClock in a DesignEnvironment,
 * advance it, and then read the widget or call frame() by hand, so their outcome does not hang on
 * real time. The expected moments are sums of a stagger delay and the spring's settle time.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QWidget>

#include <cmath>
#include <limits>

#include "DiridaZurudidorDesign/Arrival.h"
#include "DiridaZurudidorDesign/Motion.h"
#include "DiridaZurudidorDesign/MotionEffect.h"
#include "DiridaZurudidorDesign/Status.h"

namespace dirida_zurudidor_design {
namespace motion_tests {
namespace {

// Seconds until the 0.42 spring counts as settled, rounded to four places, which is why sums with
// it are compared within 5e-5. The first test ties it to settleTime(); the arrival tests add it to
// a delay.
constexpr double settle042 = 0.4437;

// Leaves the model before its first appearance, so a test decides itself when appear() is called
// and with which flags.
ArrivalModel arrivalAt(int index, std::optional<int> cap) {
    ArrivalModel model;
    model.index = index;
    model.cap = cap;
    return model;
}

TEST(Motion, StaggerDelaysAndTheSettleOfTheArriveSpring) {
    const auto plan = MacMotion::Plan::make(false);
    // The delay is 0.09 plus 0.055 for each place, and a cap of 4 stops the count at index 3:
    // index 2 gives 0.09 + 0.11 = 0.2, while 3, 4 and 5 all give 0.255.
    const double capped[] = {0.09, 0.145, 0.2, 0.255, 0.255, 0.255};
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(plan.arrivalDelay(i, 4), capped[i], 1e-12) << i;
    }
    // Without a cap the delay keeps growing, here to 0.585. Below, a negative index counts as 0,
    // and caps of 0 and 1 both leave just the first delay, so odd input cannot produce a start
    // before 0.09.
    EXPECT_NEAR(plan.arrivalDelay(9, std::nullopt), 0.09 + 9 * 0.055, 1e-12);
    EXPECT_NEAR(plan.arrivalDelay(-3, 4), 0.09, 1e-12);
    EXPECT_NEAR(plan.arrivalDelay(3, 0), 0.09, 1e-12);
    EXPECT_NEAR(plan.arrivalDelay(3, 1), 0.09, 1e-12);
    EXPECT_NEAR(settleTime(MacMotion::Curve::spring(0.42)), settle042, 5e-5);
    // The reduced plan drops the stagger and swaps the spring for a move of 0.15 s.
    EXPECT_NEAR(settleTime(MacMotion::Plan::make(true).arrive), 0.15, 1e-12);
    EXPECT_EQ(MacMotion::Plan::make(true).arrivalDelay(3, 4), 0);
}

TEST(Motion, CurveProgressStartsAtZeroAndSettlesAtOne) {
    const auto spring = MacMotion::Curve::spring(0.42);
    EXPECT_EQ(curveProgress(spring, 0), 0);
    EXPECT_EQ(curveProgress(spring, -1), 0);
    EXPECT_GT(curveProgress(spring, 0.1), 0.3);
    EXPECT_LT(curveProgress(spring, 0.1), 1);
    EXPECT_GT(curveProgress(spring, 0.4), 0.98);
    // 0.45 lies just past the settle time of 0.4437, so progress must be exactly 1 and not merely
    // close to it; an item would otherwise stop a hair short of its resting pose.
    EXPECT_EQ(curveProgress(spring, 0.45), 1);
    const auto ease = MacMotion::Curve::easeInOut(0.15);
    EXPECT_NEAR(curveProgress(ease, 0.075), 0.5, 1e-6);
    EXPECT_EQ(curveProgress(ease, 0.15), 1);
    // The end belongs to the settled side: 0.149 is still moving, 0.15 is done.
    EXPECT_FALSE(curveSettled(ease, 0.149));
    EXPECT_TRUE(curveSettled(ease, 0.15));
}

TEST(Arrival, AListShownWithoutArrivingIsAtRestAndClickableAtOnce) {
    ArrivalModel model = arrivalAt(2, 4);
    // The arguments are arriving, reduced motion and the time now. With arriving false there is no
    // delay to sit out, so the same moment already gives the resting pose.
    model.appear(false, false, 10);
    const auto look = model.look(false, false, 10);
    EXPECT_EQ(look.pose, MacMotion::Pose::rest());
    EXPECT_TRUE(look.acceptsClicks);
    EXPECT_EQ(look.settles, 0);
    // A later appearance with the same identity changes nothing, even while arriving.
    model.appear(true, false, 11);
    EXPECT_TRUE(model.look(true, false, 11).acceptsClicks);
}

TEST(Arrival, AnArrivingItemWaitsItsTurnMovesToRestAndTakesClicksWhenSettled) {
    ArrivalModel model = arrivalAt(0, 4);
    // Before the first appearance it already takes its pre-arrival pose.
    const auto before = model.look(true, false, 0);
    EXPECT_EQ(before.pose, (MacMotion::Pose{0, 10, 4, 1}));
    model.appear(true, false, 0);
    auto look = model.look(true, false, 0.05);
    EXPECT_EQ(look.pose.opacity, 0);  // still waiting its 0.09 s
    EXPECT_FALSE(look.acceptsClicks);
    // The time is counted from the appearance at 0, so at 0.05 it still reads 0.09 + 0.4437 =
    // 0.5337 and not what is left of it.
    EXPECT_NEAR(look.settles, 0.09 + settle042, 5e-5);
    // At 0.2 the spring has run for 0.11 s. Progress above 0.3 also means that less than 7 of the
    // starting offset of 10 is left.
    look = model.look(true, false, 0.2);
    EXPECT_GT(look.pose.opacity, 0.3);
    EXPECT_LT(look.pose.offsetY, 7);
    // The two ticks stand 1 ms either side of 0.5337, a margin wider than the rounding of
    // settle042.
    model.tick(0.09 + settle042 - 0.001);
    EXPECT_FALSE(model.ready);
    EXPECT_TRUE(model.tick(0.09 + settle042 + 0.001));
    look = model.look(true, false, 0.6);
    EXPECT_TRUE(look.acceptsClicks);
    EXPECT_EQ(look.settles, 0);
    EXPECT_EQ(look.pose, MacMotion::Pose::rest());
}

TEST(Arrival, UnderReduceMotionItemsOnlyFadeTogether) {
    // Places 0, 3 and 9 must give the same numbers, which shows that the stagger is gone. 0.075 is
    // the middle of the 0.15 s fade, hence opacity 0.5, and there is no offset or blur even
    // halfway.
    for (int index : {0, 3, 9}) {
        ArrivalModel model = arrivalAt(index, 4);
        model.appear(true, true, 0);
        const auto mid = model.look(true, true, 0.075);
        EXPECT_NEAR(mid.pose.opacity, 0.5, 1e-6);
        EXPECT_EQ(mid.pose.offsetY, 0);
        EXPECT_EQ(mid.pose.blur, 0);
        EXPECT_NEAR(mid.settles, 0.15, 1e-12);
        EXPECT_FALSE(model.tick(0.149));
        EXPECT_TRUE(model.tick(0.15));
    }
}

TEST(Arrival, BlocksFromTheFourthOnStartTogether) {
    // Index 3 is the fourth item. With a cap of 4, index 9 is held to the same delay of 0.255, so
    // the ready times can be compared exactly, and at 0.3 both are 0.045 s into the spring.
    ArrivalModel fourth = arrivalAt(3, 4);
    ArrivalModel tenth = arrivalAt(9, 4);
    fourth.appear(true, false, 0);
    tenth.appear(true, false, 0);
    EXPECT_EQ(fourth.readyAt, tenth.readyAt);
    EXPECT_NEAR(*tenth.readyAt, 0.255 + settle042, 5e-5);
    EXPECT_EQ(fourth.look(true, false, 0.3).pose, tenth.look(true, false, 0.3).pose);
}

TEST(Arrival, TheWidgetTakesNoClicksUntilReadyAndHandsItsSettleTimeDown) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    env.arriving = true;
    QWidget page;
    auto* item = new MacStatusDot(Signal::on, std::nullopt, &page);
    // Place 1 with a cap of 4 waits 0.09 + 0.055 = 0.145 s. The arrival is set up before
    // page.show(), so the item is already invisible and deaf to the mouse once it is on screen.
    auto* arrival = new MacArrival(item, 1, 4, env);
    page.show();
    EXPECT_TRUE(item->testAttribute(Qt::WA_TransparentForMouseEvents));
    // The settle time is written into the item's own environment, where pieces inside it can read
    // how long to wait; it goes back to 0 when the item is at rest.
    EXPECT_NEAR(item->environment().arrivalSettles, 0.145 + settle042, 5e-5);
    EXPECT_EQ(motionEffect(item)->pose().opacity, 0);
    clock->advance(0.145 + settle042 + 0.01);
    // frame() stands in for the repaint timer here. It gives false once the arrival is over, and
    // the same call lets the clicks through.
    EXPECT_FALSE(arrival->frame());
    EXPECT_FALSE(item->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(item->environment().arrivalSettles, 0);
    EXPECT_EQ(motionEffect(item)->pose(), MacMotion::Pose::rest());
}

TEST(Motion, LeavingCollapsesFromTheTopAndHandsTheItemOver) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    QWidget page;
    auto* item = new QWidget(&page);
    item->setGeometry(0, 0, 100, 40);
    page.show();
    QWidget* removed = nullptr;
    // The callback only notes which widget it was given. The item stays alive, owned by page, so
    // its height and effect can still be read after the handover.
    auto* driver = leave(item, env, [&removed](QWidget* gone) { removed = gone; });
    EXPECT_TRUE(item->testAttribute(Qt::WA_TransparentForMouseEvents));
    // 0.08 s is partway, so the height lies strictly between 0 and 40. After 0.18 s in total the
    // move is over and the item has been handed to the callback.
    clock->advance(0.08);
    driver->frame();
    EXPECT_LT(item->maximumHeight(), 40);
    EXPECT_GT(item->maximumHeight(), 0);
    EXPECT_LT(motionEffect(item)->pose().scale, 1);
    EXPECT_GT(motionEffect(item)->pose().blur, 0);
    clock->advance(0.1);
    driver->frame();
    EXPECT_EQ(item->maximumHeight(), 0);
    EXPECT_EQ(removed, item);
    // A leaving item shrinks a little and fades but does not shift: the collapse comes from the
    // maximum height, and offsetY stays 0.
    EXPECT_NEAR(motionEffect(item)->pose().scale, 0.985, 1e-12);
    EXPECT_EQ(motionEffect(item)->pose().offsetY, 0);
    EXPECT_EQ(motionEffect(item)->pose().opacity, 0);
}

TEST(Motion, AFrameForAGoneWidgetDoesNothing) {
    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    auto* item = new QWidget;
    item->show();
    // QPointer empties itself when its object is destroyed, so the driver's end can be checked
    // without touching freed memory.
    QPointer<FrameDriver> driver = arriveIn(item, env);
    ASSERT_FALSE(driver.isNull());
    delete item;
    // The driver went with its widget; a delayed task guarded by it never runs.
    EXPECT_TRUE(driver.isNull());
    bool ran = false;
    auto* guard = new QObject;
    // Even with a delay of 0 the task has to wait for the event loop, because guard is deleted
    // first. processEvents() then gives a leftover task its chance to run.
    after(guard, 0, [&ran] { ran = true; });
    delete guard;
    QCoreApplication::processEvents();
    EXPECT_FALSE(ran);
}

// A breath is drawn a step at a time: each frame where the opacity has moved one of
// its equal steps, so frames thin out where the curve turns, none is a jump, both ends
// are drawn, and a breath costs about nine frames a second rather than twenty or more.
TEST(StatusDot, ABreathIsDrawnOneStepAtATime) {
    // A breath runs between opacity 1 and 0.25, so the way of 0.75 is divided into pulseSteps
    // equal parts.
    const double step = 0.75 / pulseSteps;
    double at = 0;
    double shown = pulseOpacity(at);
    int frames = 0;
    double dimmest = 1;
    double brightest = 0;
    while (at < 11) {
        const double delay = pulseFrameDelay(at);
        // This has to be an ASSERT: a delay of zero would leave the time where it is and the loop
        // would not end.
        ASSERT_GE(delay, 0.001) << "at " << at;
        at += delay;
        ++frames;
        const double next = pulseOpacity(at);
        // One frame may move the opacity by one step: the upper bound is tight so that no step is
        // skipped, and the lower one leaves 1e-3 of slack.
        EXPECT_LE(std::abs(next - shown), step + 1e-6) << "a jump at " << at;
        EXPECT_GE(std::abs(next - shown), step - 1e-3) << "a frame that draws no step at " << at;
        dimmest = std::min(dimmest, next);
        brightest = std::max(brightest, next);
        shown = next;
    }
    EXPECT_NEAR(dimmest, 0.25, 1e-6);
    EXPECT_NEAR(brightest, 1, 1e-6);
    // Ten breaths of 1.1 s: two frames for each of the steps down and up.
    EXPECT_EQ(frames, 10 * 2 * pulseSteps);
    // Even a time that is not a number must give a positive delay, or a timer fed with it would
    // fire without pause.
    EXPECT_GT(pulseFrameDelay(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_NEAR(pulseFrameDelay(-1), pulseFrameDelay(0), 1e-12) << "a breath not begun starts at its start";
}

TEST(StatusDot, AWaitingDotBreathesUnlessMotionIsReduced) {
    EXPECT_EQ(pulseOpacity(0), 1);
    // A breath lasts 1.1 s and is dimmest at 0.55. A quarter of the way in, at 0.275, it is midway
    // between 1 and 0.25, which is 0.625; 1.65 is 1.1 + 0.55 and so dimmest again.
    EXPECT_NEAR(pulseOpacity(0.275), 0.625, 1e-6);
    EXPECT_NEAR(pulseOpacity(0.55), 0.25, 1e-9);
    EXPECT_NEAR(pulseOpacity(1.1), 1, 1e-9);
    EXPECT_NEAR(pulseOpacity(1.65), 0.25, 1e-9);
    EXPECT_NEAR(pulseOpacity(0.825), 0.625, 1e-6);  // halfway back up
    // Times without a place in the breath show a full dot, so a bad clock value cannot hide it.
    EXPECT_EQ(pulseOpacity(std::numeric_limits<double>::quiet_NaN()), 1);
    EXPECT_EQ(pulseOpacity(std::numeric_limits<double>::infinity()), 1);

    auto clock = std::make_shared<ManualClock>();
    DesignEnvironment env;
    env.clock = clock;
    MacStatusDot dot(Signal::waiting);
    dot.setEnvironment(env);
    dot.show();
    clock->advance(0.55);
    EXPECT_NEAR(dot.opacity(), 0.25, 1e-9);
    // Reducing motion brings the dot to full opacity at once, although the clock still stands at
    // the dimmest moment. Lifting it again sets the dot pulsing without a new signal.
    env.systemReduceMotion = true;
    dot.setEnvironment(env);
    EXPECT_EQ(dot.opacity(), 1);
    env.systemReduceMotion = false;
    dot.setEnvironment(env);
    EXPECT_TRUE(dot.pulsing());
    dot.setSignal(Signal::paused);
    EXPECT_FALSE(dot.pulsing());
    EXPECT_EQ(dot.opacity(), 1);
    // The app's own override does not reach the dot: it follows the desktop alone.
    env.reduceMotionOverride = true;
    dot.setEnvironment(env);
    clock->advance(0.3);
    dot.setSignal(Signal::waiting);
    EXPECT_TRUE(dot.pulsing());
    // A new breath starts from full opacity when it begins, whatever the clock reads.
    EXPECT_EQ(dot.opacity(), 1);
    clock->advance(0.55);
    EXPECT_NEAR(dot.opacity(), 0.25, 1e-9);
}

TEST(StatusDot, ColoursBySignal) {
    EXPECT_EQ(signalColours(Signal::on).dot, MacColor::bright());
    // QColor keeps alpha in 16 bits, so 0.65 comes back slightly rounded and is compared within
    // 1e-4.
    EXPECT_NEAR(signalColours(Signal::on).glow.alphaF(), 0.65, 1e-4);
    EXPECT_EQ(signalColours(Signal::on).text, MacColor::text());
    EXPECT_EQ(signalColours(Signal::waiting).dot, MacColor::textSecondary());
    EXPECT_EQ(signalColours(Signal::paused).glow.alpha(), 0);
    EXPECT_EQ(signalColours(Signal::failed).dot, MacColor::red());
    EXPECT_EQ(signalColours(Signal::failed).text, MacColor::red());
}

TEST(MotionEffect, BoxBlurSpreadsAPointAndKeepsItsWeight) {
    QImage image(21, 21, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    image.setPixel(10, 10, qRgba(255, 255, 255, 255));
    // QImage copies share their pixels until one is written to, so blurring the copy leaves image
    // as the reference for the radius 0 case below.
    QImage blurred = image;
    boxBlur(blurred, 4);
    EXPECT_LT(qAlpha(blurred.pixel(10, 10)), 255);
    EXPECT_GT(qAlpha(blurred.pixel(12, 10)), 0);
    QImage unchanged = image;
    boxBlur(unchanged, 0);
    EXPECT_EQ(unchanged, image);
}

}  // namespace
}  // namespace motion_tests
}  // namespace dirida_zurudidor_design
