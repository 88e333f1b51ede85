/*
 * Feeds hand-built pen inputs to a StrokeReducer and checks the outputs, drops, corrections and
 * state that come back. pen builds an input, settingsWith picks the settings, and emitted reduces
 * the input against kArea and unwraps the output, so a test body reads as a sequence of samples.
 * The reducer carries state from one input to the next: the sequence and stroke numbers a test
 * expects count the outputs emitted before them, so adding, removing or reordering a sample shifts
 * the later expectations. The remaining tests cover value rules that need no stroke, such as
 * stroke codes, sorting and clamping.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <utility>
#include <vector>

#include "TabletMapping/StrokeReducer.h"
#include "TestPrinters.h"

namespace tablet_mapping {
namespace stroke_reducer_tests {
namespace {

using Phase = PenInput::Phase;
using Kind = PenOutput::Kind;
using Result = StrokeReducer::Result;

// With the origin at 0 and sides of 1000 and 500, a unit position is x / 1000 and y / 500: {100,
// 100} becomes {0.1, 0.2}. The unequal sides make swapped axes show up.
const MapRect kArea{0, 0, 1000, 500};
// NaN is not equal to itself, so tests look for it with std::isnan or check the drop or the empty
// field it leads to, not the value.
const double kNaN = std::nan("");

// The source follows from the phase, so a test that wants a predicted sample has to overwrite it
// afterwards. An altitude of pi / 2 is an upright pen. Without an index the output cannot be
// corrected later.
PenInput pen(Phase phase, double time, MapPoint point, double pressure = 0.5,
             std::optional<std::int64_t> index = std::nullopt) {
    PenInput input;
    input.timestamp = time;
    input.point = point;
    input.phase = phase;
    input.source = phase == Phase::hover ? PenInput::Source::hover : PenInput::Source::touch;
    input.pressure = pressure;
    input.altitude = std::numbers::pi / 2;
    input.estimationIndex = index;
    return input;
}

// Fields not named here keep their standard values. The defaults, no smoothing and firmness 0, let
// a contact pressure of 0.5 come out as 0.5, which several tests rely on.
ReducerSettings settingsWith(TapStability tap, bool smooths = false, double firmness = 0) {
    ReducerSettings settings = ReducerSettings::standard();
    settings.tapStability = tap;
    settings.smoothsPressure = smooths;
    settings.firmness = firmness;
    return settings;
}

// Reduces one input that is expected to give an output. It returns a value, and GoogleTest's fatal
// assertions work only in void functions, so a drop is recorded as a failure and a default
// PenOutput lets the test go on. Many tests call it only to move the reducer along.
PenOutput emitted(StrokeReducer& reducer, const PenInput& input) {
    const Result result = reducer.reduce(input, kArea);
    const std::optional<PenOutput> output = result.output();
    EXPECT_TRUE(output) << "input at " << input.timestamp << " was dropped";
    return output.value_or(PenOutput{});
}

// The cases also fix the order of the checks: non-finite values come before prediction, and
// prediction before the area. Each case gets a fresh reducer, so none depends on another.
TEST(StrokeReducer, DropsUnsendableInputsWithoutStateChange) {
    // Breaks two rules at once. The expected nonFinite shows that the number check wins over the
    // predicted source.
    PenInput nanRollPredicted = pen(Phase::contact, 1, {10, 10});
    nanRollPredicted.roll = kNaN;
    nanRollPredicted.source = PenInput::Source::predicted;
    PenInput predicted = pen(Phase::contact, 1, {10, 10});
    predicted.source = PenInput::Source::predicted;
    PenInput infiniteTime = pen(Phase::hover, std::numeric_limits<double>::infinity(), {10, 10});
    struct Case {
        const char* name;
        PenInput input;
        std::optional<MapRect> area;
        PenDrop drop;
    };
    // An area of width 0 has to be refused because the unit position divides by the width.
    const Case cases[] = {
        {"NaN roll, even when predicted", nanRollPredicted, kArea, PenDrop::nonFinite},
        {"infinite time", infiniteTime, kArea, PenDrop::nonFinite},
        {"NaN point", pen(Phase::hover, 1, {kNaN, 0}), kArea, PenDrop::nonFinite},
        {"predicted before the area is looked at", predicted, std::nullopt, PenDrop::predicted},
        {"no area", pen(Phase::contact, 1, {10, 10}), std::nullopt, PenDrop::noArea},
        {"area without width", pen(Phase::contact, 1, {10, 10}), MapRect{0, 0, 0, 500}, PenDrop::noArea},
        {"area not finite", pen(Phase::contact, 1, {10, 10}), MapRect{0, kNaN, 10, 500}, PenDrop::noArea},
        {"lift without contact", pen(Phase::lift, 1, {10, 10}), kArea, PenDrop::liftWithoutContact},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StrokeReducer reducer(ReducerSettings::standard());
        EXPECT_EQ(reducer.reduce(c.input, c.area), Result::dropped(c.drop));
        // Comparing with a newly built reducer covers all the state that its equality looks at, so
        // a drop that moved a clock or counter would show here.
        EXPECT_EQ(reducer, StrokeReducer(ReducerSettings::standard()));
    }
}

// Runs one reducer through the whole table, so each row is judged in the state left by the rows
// above it.
TEST(StrokeReducer, PhaseSequence) {
    struct Step {
        PenInput input;
        // When this is set, the remaining fields of the row are placeholders that the loop does
        // not read.
        std::optional<PenDrop> drop;
        // For emitted steps:
        std::uint64_t sequence;
        // Empty for hover. The number goes up with each new contact after a lift and stays the
        // same up to and including that lift.
        std::optional<std::uint32_t> stroke;
        Kind kind;
        bool begins;
        // The expected output time, which can differ from the input's: the lift at 1.1 follows a
        // contact at 1.2 and comes out at 1.2, so time does not run backwards within the stroke.
        double timestamp;
    };
    // An equal time is accepted, an earlier one is not: after the hover at 1.0, 0.9 is dropped and
    // a second 1.0 passes. A contact repeating both time and point is a duplicate even though its
    // pressure is 0.9 instead of 0.5, while the same time at {150, 100} passes. The hover at 0.5
    // shows that a lift does not clear the clock. Of the 14 rows 6 are dropped, so the sequence
    // ends at 8.
    const Step steps[] = {
        {pen(Phase::hover, 1.0, {10, 10}), std::nullopt, 1, std::nullopt, Kind::hover, false, 1.0},
        {pen(Phase::hover, 0.9, {10, 10}), PenDrop::outOfOrder, 0, std::nullopt, Kind::hover, false, 0},
        {pen(Phase::hover, 1.0, {12, 10}), std::nullopt, 2, std::nullopt, Kind::hover, false, 1.0},
        {pen(Phase::contact, 1.2, {100, 100}), std::nullopt, 3, 1U, Kind::contact, true, 1.2},
        {pen(Phase::hover, 1.25, {100, 100}), PenDrop::hoverDuringContact, 0, std::nullopt, Kind::hover,
         false, 0},
        {pen(Phase::contact, 1.2, {100, 100}, 0.9), PenDrop::duplicate, 0, std::nullopt, Kind::hover, false,
         0},
        {pen(Phase::contact, 1.19, {150, 100}), PenDrop::outOfOrder, 0, std::nullopt, Kind::hover, false, 0},
        {pen(Phase::contact, 1.2, {150, 100}), std::nullopt, 4, 1U, Kind::contact, false, 1.2},
        {pen(Phase::lift, 1.1, {150, 100}), std::nullopt, 5, 1U, Kind::lift, false, 1.2},
        {pen(Phase::lift, 1.3, {150, 100}), PenDrop::liftWithoutContact, 0, std::nullopt, Kind::hover, false,
         0},
        {pen(Phase::hover, 0.5, {10, 10}), PenDrop::outOfOrder, 0, std::nullopt, Kind::hover, false, 0},
        {pen(Phase::contact, 2.0, {300, 300}), std::nullopt, 6, 2U, Kind::contact, true, 2.0},
        {pen(Phase::lift, 2.1, {300, 300}), std::nullopt, 7, 2U, Kind::lift, false, 2.1},
        {pen(Phase::contact, 2.2, {300, 300}), std::nullopt, 8, 3U, Kind::contact, true, 2.2},
    };
    // With tap hold off, each output lies at its own input's point, as the unit check below
    // assumes.
    StrokeReducer reducer(settingsWith(TapStability::off));
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        const Result result = reducer.reduce(step.input, kArea);
        // A drop must not use up a sequence number; the next emitted row would reveal it.
        if (step.drop) {
            EXPECT_EQ(result, Result::dropped(*step.drop));
            continue;
        }
        const std::optional<PenOutput> output = result.output();
        ASSERT_TRUE(output);
        EXPECT_EQ(output->sequence, step.sequence);
        EXPECT_EQ(output->stroke, step.stroke);
        EXPECT_EQ(output->kind, step.kind);
        EXPECT_EQ(output->begins, step.begins);
        EXPECT_EQ(output->timestamp, step.timestamp);
        // Every emitted row's input has pressure 0.5, but hover and lift must report 0.
        EXPECT_EQ(output->pressure, step.kind == Kind::contact ? 0.5 : 0);
        EXPECT_EQ(output->unit, (MapPoint{step.input.point.x / 1000, step.input.point.y / 500}));
        EXPECT_EQ(reducer.inContact(), step.kind == Kind::contact);
        EXPECT_EQ(reducer.sequence(), step.sequence);
    }
}

// Each case is a touch-down at time 1, a second contact after the delay, and a lift at time 2. The
// position stays pinned only while the pen is less than 3 points away and the window is open:
// {102, 101} is about 2.24 points away and stays pinned, {103, 100} is exactly 3 away and is
// released, and {101, 100} is released at 0.12 s although it moved only 1 point.
TEST(StrokeReducer, TapHoldPinsTouchDownUntilPenMovesOrWindowPasses) {
    struct Case {
        const char* name;
        MapPoint second;
        double delay;
        // True if the second contact is sent at the touch-down position and the hold goes on.
        bool pinned;
    };
    const Case cases[] = {
        {"small wobble early", {102, 101}, 0.05, true},
        {"moved 4 points", {104, 100}, 0.05, false},
        {"exactly the radius", {103, 100}, 0.05, false},
        {"window passed", {101, 100}, 0.12, false},
    };
    const MapPoint down{100, 100};
    const MapPoint downUnit{0.1, 0.2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StrokeReducer reducer(settingsWith(TapStability::standard));
        EXPECT_EQ(emitted(reducer, pen(Phase::contact, 1, down)).unit, downUnit);
        EXPECT_TRUE(reducer.isHolding());
        // The hold is decided while this sample is reduced, so the sample that breaks it is
        // already sent at its own position.
        const PenOutput second = emitted(reducer, pen(Phase::contact, 1 + c.delay, c.second));
        EXPECT_EQ(second.unit, (c.pinned ? downUnit : MapPoint{c.second.x / 1000, c.second.y / 500}));
        EXPECT_EQ(reducer.isHolding(), c.pinned);
        if (!c.pinned) {
            // Never pinned again in this stroke, even back at the touch-down point.
            EXPECT_EQ(emitted(reducer, pen(Phase::contact, 1 + c.delay + 0.001, {100.5, 100})).unit,
                      (MapPoint{0.1005, 0.2}));
        }
        // The lift is far away and late, yet a hold that is still active sends it at the
        // touch-down position. It does not count as a move that ends the hold. Once the hold is
        // over, {400, 400} comes out as {0.4, 0.8}.
        const PenOutput lift = emitted(reducer, pen(Phase::lift, 2, {400, 400}));
        EXPECT_EQ(lift.unit, (c.pinned ? downUnit : MapPoint{0.4, 0.8}));
        EXPECT_FALSE(reducer.isHolding());
    }

    // The control run: half a point of movement after 0.01 s would be pinned with the standard
    // hold, but comes out as 100.5 / 1000 here.
    StrokeReducer noHold(settingsWith(TapStability::off));
    emitted(noHold, pen(Phase::contact, 1, down));
    EXPECT_FALSE(noHold.isHolding());
    EXPECT_EQ(emitted(noHold, pen(Phase::contact, 1.01, {100.5, 100})).unit, (MapPoint{0.1005, 0.2}));
}

// One hover input exercises every conversion. The point {-50, 600} lies outside the area and is
// limited to the unit corner {0, 1}, a pen 30 degrees above the surface at azimuth 0 gives a tilt
// of 1 along x and 0 along y, and a roll of pi / 2 radians becomes 90 degrees.
TEST(StrokeReducer, OutputShapesPositionTiltAndRoll) {
    PenInput input = pen(Phase::hover, 1, {-50, 600});
    input.altitude = std::numbers::pi / 6;
    input.azimuth = 0;
    input.roll = std::numbers::pi / 2;
    // An estimation index is enough to mark the output as estimated, even for a hover.
    input.estimationIndex = 4;

    StrokeReducer withAll(ReducerSettings::standard());
    const PenOutput all = emitted(withAll, input);
    EXPECT_EQ(all.unit, (MapPoint{0, 1}));
    EXPECT_NEAR(all.tilt.x, 1, 1e-12);
    EXPECT_NEAR(all.tilt.y, 0, 1e-12);
    EXPECT_DOUBLE_EQ(all.rollDegrees, 90);
    EXPECT_TRUE(all.estimated);
    // Hover outputs are never correctable.
    EXPECT_EQ(withAll.correctableCount(), 0U);

    // The same input again with both switches off: tilt and roll must come out as zero although
    // the input carries them.
    ReducerSettings bare = ReducerSettings::standard();
    bare.sendsTilt = false;
    bare.sendsRoll = false;
    StrokeReducer without(bare);
    const PenOutput none = emitted(without, input);
    EXPECT_EQ(none.tilt, PenTilt::zero);
    EXPECT_EQ(none.rollDegrees, 0);
}

// The codes skip each value whose lowest byte would be 0, which amounts to stroke + (stroke - 1) /
// 255 in whole numbers: 255 stays 255, 256 becomes 257, 510 becomes 511 and 511 becomes 513. Code
// 0 is left for outputs without a stroke.
TEST(StrokeReducer, StrokeCode) {
    struct Case {
        std::optional<std::uint32_t> stroke;
        std::uint32_t code;
    };
    const Case cases[] = {{std::nullopt, 0}, {1, 1}, {255, 255}, {256, 257}, {510, 511}, {511, 513}};
    for (const Case& c : cases) {
        PenOutput output;
        output.stroke = c.stroke;
        EXPECT_EQ(output.strokeCode(), c.code) << "stroke " << c.stroke.value_or(0);
    }
    // Distinct codes whose lowest byte is never 0.
    PenOutput output;
    // Strictly rising codes are distinct, so comparing with the previous one is enough. The range
    // runs past 65536 to cover codes that need a third byte.
    std::uint32_t previous = 0;
    for (std::uint32_t stroke = 1; stroke < 70000; ++stroke) {
        output.stroke = stroke;
        const std::uint32_t code = output.strokeCode();
        ASSERT_NE(code & 0xFFU, 0U) << stroke;
        ASSERT_GT(code, previous) << stroke;
        previous = code;
    }
}

// Settings given during a contact are kept as pending, so pressure does not change its mapping in
// the middle of a stroke.
TEST(StrokeReducer, SettingsChangedDuringStrokeWaitForLift) {
    StrokeReducer reducer(settingsWith(TapStability::off));
    const ReducerSettings firm = settingsWith(TapStability::off, false, 1);

    emitted(reducer, pen(Phase::contact, 1, {10, 10}, 0.5));
    // False means the settings are waiting, not that they were refused.
    EXPECT_FALSE(reducer.setSettings(firm));
    EXPECT_EQ(reducer.settings().pending, firm);
    EXPECT_EQ(emitted(reducer, pen(Phase::contact, 1.1, {11, 10}, 0.5)).pressure, 0.5);
    // The lift itself makes the pending settings current, so the next contact already uses them.
    emitted(reducer, pen(Phase::lift, 1.2, {11, 10}));
    EXPECT_EQ(reducer.settings().current, firm);
    EXPECT_FALSE(reducer.settings().pending);

    EXPECT_DOUBLE_EQ(emitted(reducer, pen(Phase::contact, 2, {10, 10}, 0.5)).pressure,
                     FirmnessCurve::pressure(0.5, 1));
    emitted(reducer, pen(Phase::lift, 2.1, {10, 10}));
    // With the pen up the settings take effect at once, and the call returns true.
    EXPECT_TRUE(reducer.setSettings(ReducerSettings::standard()));
    EXPECT_EQ(reducer.settings().current, ReducerSettings::standard());
}

// The curve neither starts at 0 nor keeps rising, so an output of 0.2 at pressure 0 and 0.4 at
// full pressure can only come from its points. The input 1.4 is limited to 1 before or while it is
// looked up.
TEST(StrokeReducer, MapsPressureThroughCurveWhenPresent) {
    ReducerSettings settings = settingsWith(TapStability::off);
    settings.curve = PressureSpline::make(std::vector<MapPoint>{{0, 0.2}, {0.5, 0.9}, {1, 0.4}});
    EXPECT_DOUBLE_EQ(settings.mapPressure(0.5), 0.9);
    StrokeReducer reducer(settings);
    EXPECT_DOUBLE_EQ(emitted(reducer, pen(Phase::contact, 1, {10, 10}, 0)).pressure, 0.2);
    EXPECT_DOUBLE_EQ(emitted(reducer, pen(Phase::contact, 1.1, {11, 10}, 1.4)).pressure, 0.4);
}

TEST(StrokeReducer, SmoothedPressureAndItsCorrection) {
    StrokeReducer reducer(settingsWith(TapStability::off, true));
    EXPECT_DOUBLE_EQ(emitted(reducer, pen(Phase::contact, 1, {10, 10}, 0.2, 1)).pressure, 0.2);
    EXPECT_DOUBLE_EQ(emitted(reducer, pen(Phase::contact, 1.01, {11, 10}, 0.6, 2)).pressure, 0.4);

    // The correction repeats the smoothing with the history the output had at the time: (0.2 +
    // 0.8) / 2 = 0.5. Starting from the 0.4 already sent would give 0.6.
    const std::optional<PenCorrection> second = reducer.correction(2, 0.8, std::nullopt, std::nullopt, false);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence, 2U);
    EXPECT_EQ(second->stroke, 1U);
    EXPECT_DOUBLE_EQ(*second->pressure, 0.5);

    // The first contact has no smoothing history: taken as it is, limited to 0...1.
    EXPECT_DOUBLE_EQ(*reducer.correction(1, 1.3, std::nullopt, std::nullopt, false)->pressure, 1);
}

// Five outputs carry the indices 7, 8, 7, none and 9 under the sequence numbers 1 to 5. The last
// argument of correction says whether it is final, and a final one retires its entry. The calls
// build on each other, so their order matters.
TEST(StrokeReducer, CorrectionRules) {
    StrokeReducer reducer(settingsWith(TapStability::off));
    emitted(reducer, pen(Phase::contact, 1, {10, 10}, 0.5, 7));
    emitted(reducer, pen(Phase::contact, 1.01, {11, 10}, 0.5, 8));
    emitted(reducer, pen(Phase::contact, 1.02, {12, 10}, 0.5, 7));
    emitted(reducer, pen(Phase::contact, 1.03, {13, 10}, 0.5));
    emitted(reducer, pen(Phase::lift, 1.04, {13, 10}, 0.5, 9));
    // The contact without an index is not kept; the lift is.
    ASSERT_EQ(reducer.correctableCount(), 4U);

    EXPECT_FALSE(reducer.correction(42, 0.5, 1, 1, true));

    // The newest output with the index is corrected.
    const std::optional<PenCorrection> newest = reducer.correction(7, 0.25, 0.3, kNaN, false);
    // Sequences 1 and 3 share index 7, and 3 is chosen. The NaN argument turns into an empty field
    // without spoiling the usable values beside it.
    EXPECT_EQ(newest, (PenCorrection{3, 1, 0.25, 0.3, std::nullopt, false}));

    // A lift never carries a pressure.
    EXPECT_EQ(reducer.correction(9, 0.7, std::nullopt, 2.0, false),
              (PenCorrection{5, 1, std::nullopt, std::nullopt, 2.0, false}));

    // Nothing usable and not final: no correction, the entry stays.
    EXPECT_FALSE(reducer.correction(8, kNaN, std::nullopt, std::nullopt, false));
    EXPECT_EQ(reducer.correctableCount(), 4U);
    // Nothing usable but final: an empty final correction that retires the entry.
    EXPECT_EQ(reducer.correction(8, std::nullopt, kNaN, std::nullopt, true),
              (PenCorrection{2, 1, std::nullopt, std::nullopt, std::nullopt, true}));
    // Only sequence 2 is gone, so a repeated correction for index 8 finds nothing.
    EXPECT_EQ(reducer.correctableCount(), 3U);
    EXPECT_FALSE(reducer.correction(8, 0.5, std::nullopt, std::nullopt, true));

    // Retiring the newest index-7 entry uncovers the older one.
    EXPECT_EQ(reducer.correction(7, 0.6, std::nullopt, std::nullopt, true)->sequence, 3U);
    EXPECT_EQ(reducer.correction(7, 0.6, std::nullopt, std::nullopt, true)->sequence, 1U);
    EXPECT_FALSE(reducer.correction(7, 0.6, std::nullopt, std::nullopt, true));
}

// Age is measured against the newest output, not against a wall clock. The contact at 1.6 makes
// index 1 0.6 s old and removes it, while index 2 is only 0.2 s old and stays.
TEST(StrokeReducer, CorrectableOutputsExpireByAgeAndCount) {
    StrokeReducer byAge(settingsWith(TapStability::off));
    emitted(byAge, pen(Phase::contact, 1, {10, 10}, 0.5, 1));
    emitted(byAge, pen(Phase::contact, 1.4, {11, 10}, 0.5, 2));
    EXPECT_TRUE(byAge.correction(1, 0.5, std::nullopt, std::nullopt, false));
    emitted(byAge, pen(Phase::contact, 1.6, {12, 10}, 0.5, 3));
    EXPECT_FALSE(byAge.correction(1, 0.5, std::nullopt, std::nullopt, false));
    EXPECT_TRUE(byAge.correction(2, 0.5, std::nullopt, std::nullopt, false));

    // An output exactly 0.5 s older than the newest is still correctable; a moment later it is not.
    StrokeReducer boundary(settingsWith(TapStability::off));
    // 0.25, 0.75 and 0.5 are exact in binary, so the difference is exactly the limit and no
    // rounding can decide the result.
    emitted(boundary, pen(Phase::contact, 0.25, {10, 10}, 0.5, 1));
    emitted(boundary, pen(Phase::contact, 0.75, {11, 10}, 0.5, 2));
    EXPECT_TRUE(boundary.correction(1, 0.5, std::nullopt, std::nullopt, false));
    emitted(boundary, pen(Phase::contact, 0.7500001, {12, 10}, 0.5, 3));
    EXPECT_FALSE(boundary.correction(1, 0.5, std::nullopt, std::nullopt, false));
    EXPECT_TRUE(boundary.correction(2, 0.5, std::nullopt, std::nullopt, false));

    StrokeReducer byCount(settingsWith(TapStability::off));
    // Indices 0 to 129 leave 128 entries when the two oldest are pushed out, so index 1 is gone
    // and 2 is the oldest left. The steps of 0.001 s keep the whole run under 0.5 s, so that age
    // plays no part.
    constexpr std::int64_t kInputs = 130;
    for (std::int64_t i = 0; i < kInputs; ++i) {
        const double time = 1 + 0.001 * static_cast<double>(i);
        emitted(byCount, pen(Phase::contact, time, {static_cast<double>(i), 10}, 0.5, i));
    }
    EXPECT_EQ(byCount.correctableCount(), StrokeReducer::maxCorrectable);
    EXPECT_FALSE(byCount.correction(1, 0.5, std::nullopt, std::nullopt, false));
    EXPECT_TRUE(byCount.correction(2, 0.5, std::nullopt, std::nullopt, false));
}

// The x coordinate tells inputs with equal timestamps apart: the two at time 1 must keep the order
// {2, 0}, {3, 0}.
TEST(StrokeReducer, OrderedSortsStablyByTimestamp) {
    const std::vector<PenInput> inputs{pen(Phase::hover, 2, {1, 0}), pen(Phase::hover, 1, {2, 0}),
                                       pen(Phase::hover, 1, {3, 0})};
    const std::vector<PenInput> sorted = StrokeReducer::ordered(inputs);
    ASSERT_EQ(sorted.size(), 3U);
    EXPECT_EQ(sorted[0], inputs[1]);
    EXPECT_EQ(sorted[1], inputs[2]);
    EXPECT_EQ(sorted[2], inputs[0]);

    // Timestamps that are not numbers go last, in the order given, instead of breaking the sort.
    std::vector<PenInput> mixed;
    // Every third timestamp is NaN and the others fall from 39 downwards, so the finite ones
    // arrive in reverse. A plain less-than treats NaN as equivalent to every number, which breaks
    // the strict weak ordering that the standard sorts require. x records the original position.
    for (int i = 0; i < 40; ++i) {
        mixed.push_back(pen(Phase::hover, i % 3 == 0 ? kNaN : 40.0 - i, {static_cast<double>(i), 0}));
    }
    const std::vector<PenInput> mixedSorted = StrokeReducer::ordered(mixed);
    ASSERT_EQ(mixedSorted.size(), mixed.size());
    for (std::size_t i = 1; i < mixedSorted.size(); ++i) {
        const PenInput& before = mixedSorted[i - 1];
        const PenInput& after = mixedSorted[i];
        // After the first NaN only NaN may follow, and rising x shows that they kept their order.
        if (std::isnan(before.timestamp)) {
            ASSERT_TRUE(std::isnan(after.timestamp)) << i;
            EXPECT_LT(before.point.x, after.point.x);
        } else if (!std::isnan(after.timestamp)) {
            // Strict, because the finite timestamps are all different.
            EXPECT_LT(before.timestamp, after.timestamp);
        }
    }
}

// A hover and a contact use up sequences 1 and 2 and stroke 1. The contact leaves an open stroke,
// a tap hold and one correctable output, so each check after the reset has something to clear.
TEST(StrokeReducer, ResetEndsStrokeKeepsNumberingAndReleasesWaitingSettings) {
    StrokeReducer reducer(settingsWith(TapStability::standard));
    emitted(reducer, pen(Phase::hover, 5, {10, 10}));
    emitted(reducer, pen(Phase::contact, 6, {10, 10}, 0.5, 1));
    const ReducerSettings smoothing = settingsWith(TapStability::standard, true);
    EXPECT_FALSE(reducer.setSettings(smoothing));

    // True the first time, when a stroke was open; the second call below finds a neutral reducer
    // and returns false.
    EXPECT_TRUE(reducer.reset());
    EXPECT_TRUE(reducer.isNeutral());
    EXPECT_FALSE(reducer.isHolding());
    EXPECT_EQ(reducer.correctableCount(), 0U);
    EXPECT_EQ(reducer.settings().current, smoothing);
    EXPECT_FALSE(reducer.reset());

    // The hover clock was cleared too; numbering carries on.
    const PenOutput hover = emitted(reducer, pen(Phase::hover, 1, {10, 10}));
    EXPECT_EQ(hover.sequence, 3U);
    const PenOutput contact = emitted(reducer, pen(Phase::contact, 2, {10, 10}));
    EXPECT_EQ(contact.stroke, 2U);
    EXPECT_TRUE(contact.begins);
}

// A radius is limited to 0...12 and NaN falls back to 3; firmness is limited to 0...1 and NaN
// becomes 0.
TEST(StrokeReducer, SettingValuesAreClamped) {
    struct Case {
        double radius;
        double expected;
    };
    const Case cases[] = {{kNaN, 3}, {-1, 0}, {20, 12}, {5.5, 5.5}};
    for (const Case& c : cases) {
        EXPECT_EQ(TapStability(c.radius).radius(), c.expected);
    }
    EXPECT_FALSE(TapStability::off.isEnabled());
    EXPECT_TRUE(TapStability::standard.isEnabled());

    ReducerSettings settings = ReducerSettings::standard();
    // The limit applies on plain assignment to the field, so no caller has to clamp first.
    settings.firmness = kNaN;
    EXPECT_EQ(settings.firmness, 0.0);
    settings.firmness = 2;
    EXPECT_EQ(settings.firmness, 1.0);

    // Each case must survive the trip to its raw number and back, while a raw number without a
    // case gives an empty result instead of an unnamed enum value.
    for (PenDrop drop : allCases<PenDrop>) {
        EXPECT_EQ(fromRaw<PenDrop>(std::to_underlying(drop)), drop);
    }
    EXPECT_FALSE(fromRaw<PenDrop>(7));
    EXPECT_FALSE(fromRaw<PenInput::Source>(4));
    EXPECT_EQ(fromRaw<PenOutput::Kind>(2), Kind::lift);
}

}  // namespace
}  // namespace stroke_reducer_tests
}  // namespace tablet_mapping
