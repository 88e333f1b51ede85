/*
 * Checks the pen model's values and rules: display rectangles, tablet coordinates, rotation, the
 * phase machine, samples and the pressure ramp. Most tests are tables of input and expected result
 * or error. Where an input has several faults, the expected error also fixes which check comes
 * first, since callers see just that one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DuroroDavedCore/PenModel.h"

namespace duroro_daved_core {
namespace pen_model_tests {
namespace {

// NaN does not equal itself, so the tests expect an error or a replacement value for it, never NaN
// as a result.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Both helpers return the common error type, so one table can mix field errors and range errors.
PenModelError fieldError(const char* field) {
    return ProtocolValidationError::nonFiniteValue(field);
}
PenModelError rangeError(const char* text) {
    return ProbeError::outOfRange(text);
}

TEST(DisplayRectTest, MakeChecksFieldsInOrderThenSize) {
    struct Case {
        double x, y, width, height;
        PenModelError expected;
    };
    // The fields are checked for being finite in the order x, y, width, height, and only then is
    // the size checked. The first row has both a NaN x and a zero width and reports x; a height of
    // minus infinity is reported as not finite, not as a size that is not positive.
    const Case cases[] = {
        {nan, 0, 0, 10, fieldError("rect.x")},
        {0, inf, 10, 10, fieldError("rect.y")},
        {0, 0, nan, -1, fieldError("rect.width")},
        {0, 0, 10, -inf, fieldError("rect.height")},
        {0, 0, 0, 10, rangeError("rect size must be positive")},
        {0, 0, 10, -1, rangeError("rect size must be positive")},
    };
    for (const Case& c : cases) {
        auto rect = DisplayRect::make(c.x, c.y, c.width, c.height);
        ASSERT_FALSE(rect.has_value());
        EXPECT_EQ(rect.error(), c.expected) << describe(c.expected);
    }
    // Only the size must be positive; the origin may be negative.
    EXPECT_EQ(DisplayRect::make(-5, 2, 3, 4), (DisplayRect{-5, 2, 3, 4}));
}

TEST(DisplayRectTest, InsetChecksMarginAndScales) {
    const DisplayRect r{0, 0, 100, 200};
    // The margin is a fraction of each side, taken off at both ends: 0.1 of 100 by 200 moves the
    // origin to 10, 20 and leaves 100 - 20 = 80 by 200 - 40 = 160.
    EXPECT_EQ(r.inset(0.1), (DisplayRect{10, 20, 80, 160}));
    EXPECT_EQ(r.inset(0.0), r);
    // The upper limit itself is allowed.
    ASSERT_TRUE(r.inset(0.45).has_value());
    EXPECT_EQ(r.inset(0.5).error(), rangeError("margin must be within 0.0...0.45"));
    EXPECT_EQ(r.inset(-0.01).error(), rangeError("margin must be within 0.0...0.45"));
    EXPECT_EQ(r.inset(nan).error(), fieldError("margin"));
    // The result is checked like a new rectangle.
    EXPECT_EQ((DisplayRect{0, 0, inf, 10}).inset(0.1).error(), fieldError("rect.x"));
    EXPECT_EQ(describe(r.inset(0.5).error()), "margin must be within 0.0...0.45");
}

TEST(DisplayRectTest, ContainsIncludesEdgesAndMapRectFallsBack) {
    const DisplayRect outer{0, 0, 100, 100};
    EXPECT_TRUE(outer.contains(outer));
    EXPECT_TRUE(outer.contains({10, 10, 90, 90}));
    // 10 + 91 = 101 reaches past the right edge at 100, while 10 + 90 above just touches it.
    EXPECT_FALSE(outer.contains({10, 10, 91, 90}));
    EXPECT_FALSE(outer.contains({-1, 0, 10, 10}));
    EXPECT_EQ((DisplayRect{1, 2, 3, 4}).mapRect(), (tablet_mapping::MapRect{1, 2, 3, 4}));
    // Brace initialization skips the checks in make, so a rectangle with no width or a NaN origin
    // can exist; mapping then uses the unit rectangle instead.
    EXPECT_EQ((DisplayRect{1, 2, 0, 4}).mapRect(), tablet_mapping::MapRect::unit);
    EXPECT_EQ((DisplayRect{nan, 2, 3, 4}).mapRect(), tablet_mapping::MapRect::unit);
}

TEST(TabletSpaceTest, CoordinateRoundsHalfAwayAndStaysInRange) {
    const TabletSpace space = TabletSpace::standard();
    EXPECT_EQ(space.extent, 32767);
    // The unit value is multiplied by the extent and rounded: 0.5 gives 16383.5 and becomes 16384,
    // 0.25 gives 8191.75 and becomes 8192. Finite values outside 0 to 1 are clamped, but infinity
    // gives 0 like NaN, not the far edge.
    const std::pair<double, std::int32_t> cases[] = {
        {0.5, 16384}, {1.0, 32767}, {1.7, 32767}, {-0.1, 0}, {nan, 0}, {inf, 0}, {-0.0, 0}, {0.25, 8192},
    };
    for (const auto& [unit, expected] : cases) {
        EXPECT_EQ(space.coordinate(unit), expected) << unit;
    }
    // An extent below 1 is raised to 1.
    EXPECT_EQ(TabletSpace{0}.extent, 1);
    EXPECT_EQ(TabletSpace{-7}.coordinate(1.0), 1);
    // 960 of 1920 is 0.5 and 270 of 1080 is 0.25, the two fractions worked out above.
    EXPECT_EQ(space.point({960, 270}, {0, 0, 1920, 1080}), (TabletPoint{16384, 8192}));
}

TEST(TabletRotationTest, NormalizesIntoOneTurn) {
    // The result lies from 0 up to but not including 360. The last row is the trap: -1e-20 + 360
    // rounds to exactly 360 in a double, which must still come out as 0. Values that are not
    // finite become 0.
    const std::pair<double, double> cases[] = {
        {-90, 270}, {720, 0}, {nan, 0}, {inf, 0}, {359.5, 359.5}, {-30, 330}, {-1e-20, 0},
    };
    for (const auto& [degrees, expected] : cases) {
        EXPECT_EQ(TabletRotation::normalized(degrees), expected) << degrees;
    }
}

TEST(PenStateMachineTest, FollowsTheTransitionTableOnly) {
    using enum ProbeAction;
    using enum PenPhase;
    for (PenPhase from : base::allCases<PenPhase>) {
        for (ProbeAction action : base::allCases<ProbeAction>) {
            auto next = PenStateMachine::next(from, action);
            // These six pairs are the whole table. A pen in contact must go up before it can leave
            // proximity, and one out of proximity must enter before it can hover or touch.
            const bool allowed =
                (from == outOfProximity && action == proximityEnter) ||
                (from == hovering && (action == hover || action == down || action == proximityExit)) ||
                (from == contact && (action == drag || action == up));
            EXPECT_EQ(next.has_value(), allowed) << rawValue(from) << " " << rawValue(action);
        }
    }
    PenStateMachine machine{contact};
    auto refused = machine.apply(proximityExit);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().describe(), "invalid pen transition: proximityExit while contact");
    // A refused action leaves the phase as it was, so the machine can still be used.
    EXPECT_EQ(machine.phase, contact);
    ASSERT_TRUE(machine.apply(up).has_value());
    EXPECT_EQ(machine.phase, hovering);
}

TEST(PenModelTest, RawValuesRoundTrip) {
    for (PenPhase phase : base::allCases<PenPhase>) {
        EXPECT_EQ(base::fromRaw<PenPhase>(rawValue(phase)), phase);
    }
    for (ProbeAction action : base::allCases<ProbeAction>) {
        EXPECT_EQ(base::fromRaw<ProbeAction>(rawValue(action)), action);
    }
    // Names must match exactly, including case.
    EXPECT_EQ(base::fromRaw<PenPhase>("Hovering"), std::nullopt);
    EXPECT_EQ(rawValue(ProbeAction::proximityEnter), "proximityEnter");
}

TEST(ProbeErrorTest, Descriptions) {
    EXPECT_EQ(ProbeError::invalidTransition(PenPhase::outOfProximity, ProbeAction::down).describe(),
              "invalid pen transition: down while outOfProximity");
    // The message states the needed count next to the limit of 10000.
    EXPECT_EQ(ProbeError::tooManyEvents(12001).describe(), "plan needs 12001 events; the limit is 10000");
    EXPECT_EQ(ProbeError::usage("usage: probe").describe(), "usage: probe");
    EXPECT_EQ(ProbeError::outOfRange("bad").describe(), "bad");
}

TEST(TiltAndSampleTest, ValidateInOrder) {
    // Finite tilt values are clamped to -1 to 1, whereas a pressure outside its range is refused
    // below.
    EXPECT_EQ(Tilt::make(3, -3), (Tilt{1, -1}));
    EXPECT_EQ(Tilt::make(nan, nan).error(), ProtocolValidationError::nonFiniteValue("tiltX"));
    EXPECT_EQ(Tilt::make(0, inf).error(), ProtocolValidationError::nonFiniteValue("tiltY"));

    struct Case {
        ScreenPoint location;
        double pressure;
        double rotation;
        ProtocolValidationError expected;
    };
    // The order is location, pressure, rotation, as the first row with every number NaN shows.
    // Pressure must be finite before its range is checked, and 1.0000001 is already too much. The
    // last row uses the allowed limit 1.0, so the check gets as far as the rotation.
    const Case cases[] = {
        {{nan, nan}, nan, nan, ProtocolValidationError::nonFiniteValue("location.x")},
        {{0, inf}, 0.5, 0, ProtocolValidationError::nonFiniteValue("location.y")},
        {{0, 0}, nan, 0, ProtocolValidationError::nonFiniteValue("pressure")},
        {{0, 0}, 1.0000001, 0, ProtocolValidationError::valueOutsideUnitInterval("pressure")},
        {{0, 0}, -0.5, 0, ProtocolValidationError::valueOutsideUnitInterval("pressure")},
        {{0, 0}, 1.0, inf, ProtocolValidationError::nonFiniteValue("rotation")},
    };
    for (const Case& c : cases) {
        auto sample = PenSample::make(c.location, {}, c.pressure, {}, c.rotation);
        ASSERT_FALSE(sample.has_value());
        EXPECT_EQ(sample.error(), c.expected) << c.expected.describe();
    }
    // A rotation need only be finite; its size is not limited here.
    EXPECT_TRUE(PenSample::make({1, 2}, {3, 4}, 0.0, {}, 1e9).has_value());
}

// Pressure rises from 0 at the start to 1 halfway and falls back to 0 at the end. Progress before
// the start also gives 0.
TEST(PressureRampTest, SwellsAndRefusesNonFinite) {
    EXPECT_EQ(PressureRamp::pressure(0), 0.0);
    EXPECT_EQ(PressureRamp::pressure(1), 0.0);
    EXPECT_EQ(PressureRamp::pressure(-3), 0.0);
    EXPECT_EQ(PressureRamp::pressure(0.5), 1.0);
    // A quarter of the way the ramp equals the sine of 45 degrees, about 0.707; the tolerance
    // absorbs rounding.
    EXPECT_NEAR(*PressureRamp::pressure(0.25), std::sqrt(0.5), 1e-12);
    EXPECT_EQ(PressureRamp::pressure(nan).error(), ProtocolValidationError::nonFiniteValue("progress"));
}

}  // namespace
}  // namespace pen_model_tests
}  // namespace duroro_daved_core
