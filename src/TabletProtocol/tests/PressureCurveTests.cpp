/*
 * Checks how raw 16-bit pen readings become a pressure response and a tilt vector. Curves are
 * built through make, which refuses a threshold that is not below fullAt, and apply then maps one
 * input to one output. The tests pin the end points exactly and check bent curves by direction and
 * order instead of by exact values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "TabletProtocol/PressureCurve.h"

namespace tablet_protocol {
namespace {

// Accepts valid parameters only: value() throws if make refuses them.
PressureCurve curve(std::uint16_t threshold, std::uint16_t fullAt, std::uint16_t controlX,
                    std::uint16_t controlY) {
    return PressureCurve::make({threshold}, {fullAt}, {controlX}, {controlY}).value();
}

TEST(PressureCurveTest, ThresholdMustBeBelowFullAt) {
    const auto refused = std::unexpected(WireError::inconsistent("pressure threshold must be below fullAt"));
    EXPECT_EQ(PressureCurve::make({1000}, {1000}, {0}, {0}), refused);
    EXPECT_EQ(PressureCurve::make({1001}, {1000}, {0}, {0}), refused);
    // A gap of one is enough, and the control point may sit at its extremes.
    EXPECT_TRUE(PressureCurve::make({0}, {1}, {65535}, {65535}));
    EXPECT_EQ(PressureCurve::linear, curve(0, 65535, 32768, 32768));
}

TEST(PressureCurveTest, LinearIsTheIdentity) {
    // The counter is wider than 16 bits because a 16-bit one would wrap and never exceed 65535.
    // Steps of 97 end at 65475, so full scale is checked separately below.
    for (std::uint32_t input = 0; input <= 65535; input += 97) {
        ASSERT_EQ(PressureCurve::linear.apply(static_cast<std::uint16_t>(input)), input);
    }
    EXPECT_EQ(PressureCurve::linear.apply(65535), 65535);
}

TEST(PressureCurveTest, DeadZoneSaturationAndMiddle) {
    // Inputs up to 6553 give 0 and inputs from 58982 give full scale. Between them 32768 is (32768
    // - 6553) / 52429, about half, so it maps to itself.
    const PressureCurve trimmed = curve(6553, 58982, 32768, 32768);
    struct Case {
        std::uint16_t input, output;
    };
    for (const Case c :
         {Case{0, 0}, Case{6553, 0}, Case{58982, 65535}, Case{65535, 65535}, Case{32768, 32768}}) {
        EXPECT_EQ(trimmed.apply(c.input), c.output) << c.input;
    }
    // Just past either end the output leaves 0 and stays below full.
    EXPECT_GT(trimmed.apply(6554), 0);
    // One input step here is worth about 65535 / 52429 = 1.25 output steps, so the neighbours of
    // both ends remain distinguishable.
    EXPECT_LT(trimmed.apply(58981), 65535);
}

TEST(PressureCurveTest, ControlPointBendsTheResponseMonotonically) {
    struct Case {
        const char* name;
        PressureCurve bent;
        bool lifts;
    };
    const std::vector<Case> cases = {
        {"lifted", curve(0, 65535, 0, 65535), true},
        {"lowered", curve(0, 65535, 65535, 0), false},
        // Next to cx = 1/2, where the textbook root formula nearly divides by zero.
        {"half control x", curve(0, 65535, 32767, 65535), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A straight line would return 20000, so the limits of 30000 and 10000 demand a clear
        // bend.
        const std::uint16_t output = c.bent.apply(20000);
        if (c.lifts) {
            EXPECT_GT(output, 30000);
        } else {
            EXPECT_LT(output, 10000);
        }
        std::uint16_t previous = 0;
        for (std::uint32_t input = 0; input <= 65535; input += 251) {
            const std::uint16_t value = c.bent.apply(static_cast<std::uint16_t>(input));
            // Equal neighbours are allowed because a steep bend leaves flat stretches after
            // rounding.
            ASSERT_GE(value, previous) << input;
            previous = value;
        }
    }
}

TEST(TiltVectorTest, LengthFollowsAltitudeAndDirectionFollowsAzimuth) {
    struct Case {
        const char* name;
        std::uint16_t altitude, azimuth;
        double x, y;
    };
    const double halfLength = (std::numbers::pi / 4) / TiltVector::fullTiltAngle;  // 45 degrees from vertical
    // Altitude 65535 is upright and 0 is flat, so 21845 is a third of 90 degrees. That pen leans
    // 60 degrees from vertical and already has length 1, the same as a flat one. A full turn of
    // azimuth is 65536 steps, making 16384 a quarter. Upright has length 0, so its azimuth has no
    // effect.
    const std::vector<Case> cases = {
        {"upright", 65535, 12345, 0, 0},
        {"flat", 0, 0, 1, 0},
        {"30 degrees", 21845, 0, 1, 0},
        {"quarter turn", 0, 16384, 0, 1},
        {"half turn at 45 degrees", 32768, 32768, -halfLength, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TiltVector tilt = TiltVector::fromAngles({c.altitude}, {c.azimuth});
        EXPECT_NEAR(tilt.x, c.x, 1e-4);
        EXPECT_NEAR(tilt.y, c.y, 1e-4);
        // No tolerance here: rounding must not push the length past 1.
        EXPECT_LE(std::hypot(tilt.x, tilt.y), 1.0);
    }
}

}  // namespace
}  // namespace tablet_protocol
