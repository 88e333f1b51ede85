/*
 * Covers the maths that turns raw pen readings into usable values: a one-parameter firmness curve,
 * the conversion of pen angles to a tilt vector, and a cubic spline through chosen pressure
 * points. FirmnessCurve is checked against the Bezier it is defined by. PressureSpline is checked
 * for its validity rules, its tangent limits and the shape that results. The two meet in
 * withFirmness, which samples the curve at five knots and runs a spline through them. Non-finite
 * readings must give a fixed result, so they are mixed into many of the tables.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "TabletMapping/PenTilt.h"
#include "TabletMapping/PressureSpline.h"

namespace tablet_mapping {
namespace pressure_curve_tests {
namespace {

constexpr double kPi = std::numbers::pi;
const double kNaN = std::nan("");

TEST(FirmnessCurve, NeutralFirmnessIsTheIdentity) {
    // Steps of 1/64 are exact in binary, so the loop really reaches p = 1. A NaN firmness counts
    // as neutral.
    for (double p = 0; p <= 1; p += 1.0 / 64) {
        EXPECT_NEAR(FirmnessCurve::pressure(p, 0), p, 1e-15) << p;
        EXPECT_NEAR(FirmnessCurve::pressure(p, kNaN), p, 1e-15) << p;
    }
}

TEST(FirmnessCurve, OutOfRangePressure) {
    struct Case {
        double pressure;
        double expected;
    };
    // Finite values are limited to 0 through 1, but infinity gives 0 like NaN: an unusable reading
    // means no pressure rather than full pressure.
    const Case cases[] = {{1.7, 1}, {-0.5, 0}, {kNaN, 0}, {std::numeric_limits<double>::infinity(), 0}};
    for (double firmness : {-1.0, 0.0, 0.4, 1.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.pressure << " at firmness " << firmness);
            EXPECT_NEAR(FirmnessCurve::pressure(c.pressure, firmness), c.expected, 1e-12);
        }
    }
}

// Every point of the quadratic Bezier through the control point lies on the curve.
TEST(FirmnessCurve, FollowsTheBezierThroughItsControlPoint) {
    // The last value lies outside the range and must behave like firmness 1.
    for (double firmness : {-1.0, -0.6, -0.1, 0.3, 0.75, 1.0, 5.0}) {
        const MapPoint control = FirmnessCurve::controlPoint(firmness);
        double previous = -1;
        for (double t = 0; t <= 1; t += 1.0 / 32) {
            // A Bezier from (0, 0) to (1, 1), evaluated at t. At firmness 1 the control point is
            // (0.95, 0.05), so t = 0.5 gives x = 0.475 + 0.25 = 0.725 and y = 0.025 + 0.25 =
            // 0.275. The curve has to recover that y from x alone.
            const double x = 2 * control.x * t * (1 - t) + t * t;
            const double y = 2 * control.y * t * (1 - t) + t * t;
            const double mapped = FirmnessCurve::pressure(x, firmness);
            EXPECT_NEAR(mapped, y, 1e-9) << "firmness " << firmness << " t " << t;
            // More pressure must not give less output. Starting previous at -1 lets the first
            // point pass.
            EXPECT_GE(mapped, previous);
            previous = mapped;
        }
    }
    // Firm pens answer light presses weakly, soft pens strongly.
    EXPECT_LT(FirmnessCurve::pressure(0.25, 1), 0.25);
    EXPECT_GT(FirmnessCurve::pressure(0.25, -1), 0.25);
    EXPECT_DOUBLE_EQ(FirmnessCurve::controlPoint(1).x, 0.95);
    EXPECT_DOUBLE_EQ(FirmnessCurve::controlPoint(1).y, 0.05);
    // Firmness is clamped before use, so -3 gives the same control point as -1. The coordinates
    // stay 0.05 away from the corners.
    EXPECT_DOUBLE_EQ(FirmnessCurve::controlPoint(-3).x, 0.05);
    EXPECT_DOUBLE_EQ(FirmnessCurve::controlPoint(-3).y, 0.95);
}

TEST(FirmnessCurve, FirmnessFromControlPoint) {
    for (double firmness : {-1.0, -0.25, 0.0, 0.6, 1.0}) {
        const MapPoint control = FirmnessCurve::controlPoint(firmness);
        EXPECT_NEAR(FirmnessCurve::firmness(control.x, control.y), firmness, 1e-12);
    }
    // Corners beyond the reachable control points still give the end values 1 and -1, and a NaN
    // coordinate gives neutral firmness.
    EXPECT_EQ(FirmnessCurve::firmness(1, 0), 1);
    EXPECT_EQ(FirmnessCurve::firmness(0, 1), -1);
    EXPECT_EQ(FirmnessCurve::firmness(kNaN, 0.5), 0);
    EXPECT_EQ(FirmnessCurve::clamp(kNaN), 0);
    EXPECT_EQ(FirmnessCurve::clamp(-1.5), -1);
}

// The tilt's length is the angle from vertical divided by 60 degrees, at most 1, and the azimuth
// sets its direction. Leaning 30 degrees gives 0.5, while lying flat would give 1.5 and is held at
// 1. Altitudes past either end act like upright or flat, and a non-finite angle gives no tilt.
TEST(PenTilt, FromAltitudeAndAzimuth) {
    struct Case {
        const char* name;
        double altitude;
        double azimuth;
        PenTilt expected;
    };
    const Case cases[] = {
        {"upright", kPi / 2, 1, {0, 0}},
        {"beyond upright", kPi / 2 + 0.2, 1, {0, 0}},
        {"60 degrees from vertical", kPi / 6, 0, {1, 0}},
        {"30 degrees from vertical, azimuth 90", kPi / 3, kPi / 2, {0, 0.5}},
        {"lying flat, azimuth 180", 0, kPi, {-1, 0}},
        {"negative altitude", -0.3, kPi / 4, {std::sqrt(0.5), std::sqrt(0.5)}},
        {"NaN altitude", kNaN, 0, {0, 0}},
        {"infinite azimuth", 0.5, std::numeric_limits<double>::infinity(), {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PenTilt tilt = PenTilt::fromAngles(c.altitude, c.azimuth);
        EXPECT_NEAR(tilt.x, c.expected.x, 1e-12);
        EXPECT_NEAR(tilt.y, c.expected.y, 1e-12);
    }
}

TEST(PressureSpline, MakeChecksEveryInvariant) {
    struct Case {
        const char* name;
        std::vector<MapPoint> points;
        bool valid;
    };
    // Apart from their number these points satisfy every rule, so the count alone can be the
    // reason for refusal.
    std::vector<MapPoint> ten;
    for (int i = 0; i < 10; ++i) {
        ten.push_back(MapPoint{i / 9.0, i / 9.0});
    }
    // The ninth of the ten points has x = 8/9, which would break the rule that the last x is 1.
    // Hence eight are copied and the end point is added by hand.
    std::vector<MapPoint> nine(ten.begin(), ten.begin() + 8);
    nine.push_back(MapPoint{1, 1});
    // Valid input has two to nine points, x running from exactly 0 to exactly 1 and strictly
    // rising, and y within 0 to 1. The y values are free to fall.
    const Case cases[] = {
        {"one point", {{0, 0}}, false},
        {"ten points", ten, false},
        {"nine points", nine, true},
        {"first x not 0", {{0.01, 0}, {1, 1}}, false},
        {"last x not 1", {{0, 0}, {0.99, 1}}, false},
        {"repeated x", {{0, 0}, {0.5, 0.2}, {0.5, 0.4}, {1, 1}}, false},
        {"falling x", {{0, 0}, {0.6, 0.2}, {0.4, 0.4}, {1, 1}}, false},
        {"y above 1", {{0, 0}, {0.5, 1.2}, {1, 1}}, false},
        {"NaN y", {{0, 0}, {0.5, kNaN}, {1, 1}}, false},
        {"straight line", {{0, 0}, {1, 1}}, true},
        {"y need not rise", {{0, 0.2}, {0.5, 0.9}, {1, 0.4}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<PressureSpline> spline = PressureSpline::make(c.points);
        ASSERT_EQ(spline.has_value(), c.valid);
        if (spline) {
            EXPECT_EQ(spline->points(), c.points);
            // Each point carries its own tangent, so the two lists must stay the same length.
            EXPECT_EQ(spline->slopes().size(), c.points.size());
        }
    }
}

TEST(PressureSpline, LinearIsTheIdentity) {
    const PressureSpline& linear = PressureSpline::linear();
    EXPECT_EQ(linear.slopes(), (std::vector<double>{1, 1}));
    // The straight line is one shared object, as the equal addresses show.
    EXPECT_EQ(&linear, &PressureSpline::linear());
    for (double v = 0; v <= 1; v += 1.0 / 64) {
        EXPECT_NEAR(linear.value(v), v, 1e-15);
    }
    EXPECT_EQ(linear.value(kNaN), 0);
    EXPECT_EQ(linear, *PressureSpline::make(std::vector<MapPoint>{{0, 0}, {1, 1}}));
}

TEST(PressureSpline, PassesThroughPointsAndHoldsEndsOutsideRange) {
    const std::vector<MapPoint> points{{0, 0.2}, {0.3, 0.5}, {0.5, 0.9}, {1, 0.4}};
    const PressureSpline spline = *PressureSpline::make(points);
    for (const MapPoint& p : points) {
        EXPECT_NEAR(spline.value(p.x), p.y, 1e-12) << p.x;
    }
    // Outside 0 to 1 the curve stays level at its end points instead of extending their slopes.
    EXPECT_NEAR(spline.value(-3), 0.2, 1e-12);
    EXPECT_NEAR(spline.value(7), 0.4, 1e-12);
}

TEST(PressureSpline, NeverOvershootsItsPoints) {
    struct Case {
        const char* name;
        std::vector<MapPoint> points;
        bool rising;
    };
    const Case cases[] = {
        {"local maximum", {{0, 0.2}, {0.5, 0.9}, {1, 0.4}}, false},
        // Steep then flat: an unlimited cubic would overshoot 0.7 and fall back.
        {"steep then flat", {{0, 0}, {0.1, 0.6}, {1, 0.7}}, true},
        {"plateau", {{0, 0}, {0.3, 0.5}, {0.6, 0.5}, {1, 1}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PressureSpline spline = *PressureSpline::make(c.points);
        double highest = 0;
        for (const MapPoint& p : c.points) {
            highest = std::max(highest, p.y);
        }
        // The curve is sampled far more finely than its points, since overshoot would appear
        // between them. The small allowance covers rounding.
        double previous = -1;
        for (double v = 0; v <= 1; v += 1.0 / 512) {
            const double y = spline.value(v);
            EXPECT_LE(y, highest + 1e-12) << v;
            if (c.rising) {
                EXPECT_GE(y, previous - 1e-12) << v;
            }
            previous = y;
        }
    }
    // The secants around the peak are 1.4 and -1, of opposite sign. A flat tangent there keeps the
    // curve from rising past 0.9.
    EXPECT_EQ(PressureSpline::make(cases[0].points)->slopes()[1], 0);
}

TEST(PressureSpline, TangentsAreLimitedToRadiusThreeOfTheSecant) {
    // Secants 0.4 then 1.6: the middle tangent 1.0 is 2.5 secants on the first segment,
    // a radius of sqrt(7.25), within the limit of 3, so nothing is scaled.
    const std::vector<MapPoint> within{{0, 0}, {0.5, 0.2}, {1, 1}};
    const std::vector<double> kept = PressureSpline::slopesFor(within);
    ASSERT_EQ(kept.size(), 3U);
    EXPECT_NEAR(kept[0], 0.4, 1e-12);
    EXPECT_NEAR(kept[1], 1.0, 1e-12);
    EXPECT_NEAR(kept[2], 1.6, 1e-12);

    // Secants 0.2 then 1.8: radius sqrt(26) on the first segment, scaled down to 3.
    const std::vector<MapPoint> beyond{{0, 0}, {0.5, 0.1}, {1, 1}};
    const std::vector<double> limited = PressureSpline::slopesFor(beyond);
    ASSERT_EQ(limited.size(), 3U);
    // The middle tangent starts as the mean of the secants, (0.2 + 1.8) / 2 = 1, and the first as
    // its own secant, 0.2. Relative to the secant 0.2 they are 5 and 1, hence the radius sqrt(26).
    // Both are scaled by the same factor, about 0.588. The last tangent stays 1.8, because its
    // segment is within the limit.
    const double tau = 3 / std::sqrt(26.0);
    EXPECT_NEAR(limited[0], tau * 0.2, 1e-12);
    EXPECT_NEAR(limited[1], tau * 1.0, 1e-12);
    EXPECT_NEAR(limited[2], 1.8, 1e-12);
}

TEST(PressureSpline, WithFirmnessMatchesTheCurveAtItsKnots) {
    for (double firmness : {-1.0, -0.4, 0.0, 0.7, 1.0}) {
        const PressureSpline spline = PressureSpline::withFirmness(firmness);
        ASSERT_EQ(spline.points().size(), 5U);
        for (const MapPoint& knot : spline.points()) {
            // Exact equality is right here because a knot's y is the curve's own result. Reading
            // it back through the spline adds rounding, so that check has a tolerance.
            EXPECT_EQ(knot.y, FirmnessCurve::pressure(knot.x, firmness));
            EXPECT_NEAR(spline.value(knot.x), knot.y, 1e-12);
        }
    }
    for (double v = 0; v <= 1; v += 1.0 / 16) {
        // At neutral firmness all knots lie on the diagonal, so the spline must match it between
        // the knots as well.
        EXPECT_NEAR(PressureSpline::withFirmness(0).value(v), v, 1e-12);
    }
}

}  // namespace
}  // namespace pressure_curve_tests
}  // namespace tablet_mapping
