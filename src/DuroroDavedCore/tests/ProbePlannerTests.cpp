/*
 * Checks how a configuration, a drawing rectangle and a display turn into a timed list of pen
 * steps: enter, hover in, touch down, drag, lift, hover out, exit. The default stroke is traced in
 * detail at chosen step indexes, and tables then vary the timing and force each refusal. Steps lie
 * at whole multiples of one rounded interval, so indexes stand for both time and progress along
 * the stroke. The planner does not apply the parser's limits, and these tests use that to reach
 * extreme rates and durations.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "DuroroDavedCore/ProbeLimits.h"
#include "DuroroDavedCore/ProbePlanner.h"

namespace duroro_daved_core {
namespace probe_planner_tests {
namespace {

const DisplayRect display{0, 0, 1920, 1080};
// The display inset by 0.2, written out as numbers and tied to inset by the first test.
const DisplayRect drawingRect{384, 216, 1152, 648};

// On failure it records the error and returns an empty plan, so the caller goes on; tests that
// index into steps rely on planning having succeeded.
ProbePlan planned(const ProbeConfiguration& c, const DisplayRect& rect = drawingRect) {
    std::expected<ProbePlan, PenModelError> plan =
        ProbePlanner::plan(c, TabletSpace::standard(), rect, display);
    EXPECT_TRUE(plan.has_value()) << describe(plan.error());
    return plan.value_or(ProbePlan{});
}

// The plan's actions as runs of equal actions.
std::vector<std::pair<ProbeAction, std::size_t>> runs(const ProbePlan& plan) {
    std::vector<std::pair<ProbeAction, std::size_t>> result;
    for (const ProbeStep& step : plan.steps) {
        // A new run starts at 0, because the increment below counts its first step too.
        if (result.empty() || result.back().first != step.event.action) {
            result.emplace_back(step.event.action, 0);
        }
        ++result.back().second;
    }
    return result;
}

TEST(ProbePlannerTest, TheDefaultStrokeOnA1080pDisplay) {
    ASSERT_EQ(display.inset(0.2), drawingRect);
    const ProbePlan plan = planned(ProbeConfiguration{});
    {
        using enum ProbeAction;
        // At 240 Hz, 1 s of hover gives 240 steps on each side and 2 s of stroke gives 480. With
        // the four single steps that makes 964, on which the indexes below depend. The assertion
        // is fatal for that reason.
        ASSERT_EQ(runs(plan), (std::vector<std::pair<ProbeAction, std::size_t>>{{proximityEnter, 1},
                                                                                {hover, 240},
                                                                                {down, 1},
                                                                                {drag, 480},
                                                                                {up, 1},
                                                                                {hover, 240},
                                                                                {proximityExit, 1}}));
    }
    EXPECT_EQ(plan.interval, base::Duration::nanoseconds(4'166'667));
    EXPECT_EQ(plan.drawingRect, drawingRect);
    EXPECT_EQ(plan.display, display);
    for (std::size_t k = 0; k < plan.steps.size(); ++k) {
        // Each offset is exactly k times the rounded interval, so there is no drift that depends
        // on how the sums were made.
        ASSERT_EQ(plan.steps[k].offset, base::Duration::nanoseconds(k * 4'166'667u)) << k;
        ASSERT_EQ(plan.steps[k].event.pointer, PenPointer::pen);
    }

    // The pen enters at a tenth of the width and 0.15 of the height: 384 + 115.2 = 499.2 and 216 +
    // 97.2 = 313.2. On the tablet's 0...32767 scale, 499.2 / 1920 = 0.26 gives 8519.42, hence
    // 8519.
    const PenSample& enter = plan.steps.front().event.sample;
    EXPECT_NEAR(enter.location.x, 499.2, 1e-9);
    EXPECT_NEAR(enter.location.y, 313.2, 1e-9);
    EXPECT_EQ(enter.tabletPoint, (TabletPoint{8519, 9502}));
    EXPECT_EQ(enter.tilt, (Tilt{0.6, 0}));

    // Index 241 follows the enter step and 240 hovers. The tablet y is 0.5 * 32767 = 16383.5 and
    // must round up to 16384, so plain truncation would fail here.
    const PenSample& down = plan.steps[241].event.sample;
    EXPECT_EQ(down.location, (ScreenPoint{384, 540}));
    EXPECT_EQ(down.tabletPoint, (TabletPoint{6553, 16384}));
    EXPECT_EQ(down.pressure, 0.02);
    // The hover-in path ends exactly where the pen touches down.
    EXPECT_EQ(plan.steps[240].event.sample.location, down.location);

    // The first drag step is already one part in 480 along, so 241 + n lies at n / 480 of the
    // stroke and 240 is the middle. There x is 384 + 1152 / 2 = 960, pressure peaks and the tilt
    // passes through zero.
    const PenSample& middle = plan.steps[241 + 240].event.sample;
    EXPECT_NEAR(middle.location.x, 960, 1e-9);
    EXPECT_NEAR(middle.location.y, 540, 1e-9);
    EXPECT_NEAR(middle.pressure, 1, 1e-12);
    EXPECT_NEAR(middle.tilt.x, 0, 1e-12);
    EXPECT_NEAR(middle.tilt.y, 0, 1e-12);
    EXPECT_NEAR(middle.rotationDegrees, 45, 1e-12);

    // The curve's extremes at a quarter and three quarters of the width.
    EXPECT_NEAR(plan.steps[241 + 120].event.sample.location.y, 216 + 648 * 0.1, 1e-9);
    // 216 + 583.2 = 799.2, so the curve stays a tenth of the height inside the rectangle.
    EXPECT_NEAR(plan.steps[241 + 360].event.sample.location.y, 216 + 648 * 0.9, 1e-9);

    // Lift where the drag ended, to the last bit, with the tiny negative tilt of sin(2π).
    const PenSample& lastDrag = plan.steps[721].event.sample;
    const PenSample& up = plan.steps[722].event.sample;
    EXPECT_EQ(up.location, lastDrag.location);
    EXPECT_EQ(up.pressure, 0);
    EXPECT_EQ(up.rotationDegrees, 90);
    // In doubles, sin(2π) is about -2.4e-16 and not 0, so the sign is checked along with a bound
    // on the size.
    EXPECT_LT(up.tilt.y, 0);
    EXPECT_GT(up.tilt.y, -1e-15);
    EXPECT_EQ(up.tilt.x, -0.6);

    // The pen leaves at 0.9 of the width and 0.85 of the height, mirroring the entry: 384 + 1036.8
    // = 1420.8.
    const PenSample& exit = plan.steps.back().event.sample;
    EXPECT_NEAR(exit.location.x, 1420.8, 1e-9);
    EXPECT_NEAR(exit.location.y, 766.8, 1e-9);
    EXPECT_EQ(exit.location, plan.steps[plan.steps.size() - 2].event.sample.location);
    EXPECT_EQ(plan.steps.back().offset, base::Duration::nanoseconds(963u * 4'166'667u));

    // Planning is a pure function.
    EXPECT_EQ(planned(ProbeConfiguration{}), plan);
}

// The rate changes which points of the pressure curve are sampled, so the floor is checked at both
// limits and at the default. Steps out of contact must have exactly 0, not the floor.
TEST(ProbePlannerTest, ContactPressureNeverFallsBelowTheFloor) {
    for (double rate : {30.0, 240.0, 480.0}) {
        ProbeConfiguration c;
        c.rateHz = rate;
        for (const ProbeStep& step : planned(c).steps) {
            const double p = step.event.sample.pressure;
            const ProbeAction a = step.event.action;
            if (a == ProbeAction::down || a == ProbeAction::drag) {
                ASSERT_GE(p, ProbeLimits::minimumContactPressure) << rate;
                ASSERT_LE(p, 1.0);
            } else {
                ASSERT_EQ(p, 0.0) << rawValue(a);
            }
        }
    }
}

TEST(ProbePlannerTest, StepCountsFollowTheConfiguration) {
    struct Case {
        ProbeConfiguration configuration;
        std::size_t hover;
        std::size_t drag;
    };
    // Hover and drag counts are seconds times rate: 5 * 480 = 2400 and 0.2 * 30 = 6. A drag never
    // shrinks below one step, so 0.001 * 30 = 0.03 still gives 1, whereas a hover of zero or less
    // gives none.
    const Case cases[] = {
        {{5, 0, 2, 240, 0.2}, 0, 480},
        {{5, 5, 10, 480, 0.2}, 2400, 4800},
        {{5, 0.2, 0.2, 30, 0.2}, 6, 6},
        // Outside the parser's limits: a stroke of under two steps is one step.
        {{5, 0, 0.001, 30, 0.2}, 0, 1},
        {{5, -3, -1, 30, 0.2}, 0, 1},
        // Countdown and margin play no part.
        {{0, 1, 2, 240, 0.45}, 240, 480},
    };
    for (const Case& c : cases) {
        const ProbePlan plan = planned(c.configuration);
        // Hover counts twice, before and after the stroke, and the 4 stands for enter, down, up
        // and exit.
        ASSERT_EQ(plan.steps.size(), 2 * c.hover + c.drag + 4) << c.hover << " " << c.drag;
        std::vector<std::pair<ProbeAction, std::size_t>> expected{{ProbeAction::proximityEnter, 1}};
        // runs has no entry for an absent action, so an expected run of length 0 would never
        // match.
        if (c.hover > 0) {
            expected.emplace_back(ProbeAction::hover, c.hover);
        }
        expected.insert(expected.end(),
                        {{ProbeAction::down, 1}, {ProbeAction::drag, c.drag}, {ProbeAction::up, 1}});
        if (c.hover > 0) {
            expected.emplace_back(ProbeAction::hover, c.hover);
        }
        expected.emplace_back(ProbeAction::proximityExit, 1);
        EXPECT_EQ(runs(plan), expected);
        if (c.hover == 0) {
            // Without hover the pen leaves where it lifted.
            EXPECT_EQ(plan.steps.back().event.sample.location,
                      plan.steps[plan.steps.size() - 2].event.sample.location);
        }
    }
}

TEST(ProbePlannerTest, RefusesOversizedPlansAndUnplaceableSamples) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        ProbeConfiguration configuration;
        DisplayRect rect;
        PenModelError expected;
    };
    // The count is 2 * hover + drag + 4: at 600 Hz, 6000 + 6000 + 4 = 12004. The 1e300 row is too
    // large for 64 bits and must saturate at the maximum, not wrap around. Non-finite timing is
    // named by its field, while a bad rectangle shows up only when a sample is placed, as
    // location.x or location.y.
    const Case cases[] = {
        {{5, 5, 10, 600, 0.2}, drawingRect, ProbeError::tooManyEvents(12004)},
        {{5, 0, 9997, 1, 0.2}, drawingRect, ProbeError::tooManyEvents(10001)},
        {{5, 1e300, 1, 1e300, 0.2},
         drawingRect,
         ProbeError::tooManyEvents(std::numeric_limits<std::int64_t>::max())},
        {{5, std::nan(""), 2, 240, 0.2}, drawingRect, ProtocolValidationError::nonFiniteValue("hover")},
        {{5, 1, inf, 240, 0.2}, drawingRect, ProtocolValidationError::nonFiniteValue("duration")},
        {{5, 1, 2, -inf, 0.2}, drawingRect, ProtocolValidationError::nonFiniteValue("rate")},
        {{}, DisplayRect{inf, 0, 10, 10}, ProtocolValidationError::nonFiniteValue("location.x")},
        {{}, DisplayRect{0, 0, 10, std::nan("")}, ProtocolValidationError::nonFiniteValue("location.y")},
    };
    for (const Case& c : cases) {
        std::expected<ProbePlan, PenModelError> plan =
            ProbePlanner::plan(c.configuration, TabletSpace::standard(), c.rect, display);
        ASSERT_FALSE(plan.has_value()) << describe(c.expected);
        EXPECT_EQ(plan.error(), c.expected) << describe(plan.error());
    }
    EXPECT_EQ(describe(ProbeError::tooManyEvents(12004)), "plan needs 12004 events; the limit is 10000");
    // Exactly at the limit is allowed.
    EXPECT_EQ(planned({5, 0, 9996, 1, 0.2}).steps.size(), 10000u);
}

// Clamping affects the tablet point alone; the rectangle reaches beyond the display on all four
// sides, so each axis meets both ends of the scale's range.
TEST(ProbePlannerTest, PointsOutsideTheDisplayLandOnItsEdge) {
    // The stroke runs from x = -1000 to x = 3000 on a display 1920 wide, so it begins and ends
    // outside.
    const ProbePlan plan = planned(ProbeConfiguration{}, DisplayRect{-1000, -500, 4000, 2000});
    for (const ProbeStep& step : plan.steps) {
        const TabletPoint p = step.event.sample.tabletPoint;
        ASSERT_GE(p.x, 0);
        ASSERT_LE(p.x, 32767);
        ASSERT_GE(p.y, 0);
        ASSERT_LE(p.y, 32767);
    }
    // The touch-down lies left of the display, the lift right of it.
    EXPECT_EQ(plan.steps[241].event.sample.tabletPoint.x, 0);
    EXPECT_EQ(plan.steps[722].event.sample.tabletPoint.x, 32767);
}

}  // namespace
}  // namespace probe_planner_tests
}  // namespace duroro_daved_core
