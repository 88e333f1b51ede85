/*
 * Checks how floating-point inputs become the integers sent on the wire, and how some of them
 * convert back. The tables go through expectCases, which calls make and expects either an exact
 * raw value or a valueOutOfRange error under the given field name. The three kinds treat the edge
 * of their range differently: unit values refuse, altitudes tolerate and clamp, and turns wrap.
 */
#include "TabletProtocol/WireScalars.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace tablet_protocol {
namespace wire_scalars_tests {
namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct ScalarCase {
    double input;
    std::optional<std::uint32_t> raw;  // none: refused
};

// Scalar needs a static make taking a double and a field name, and a raw member. A failed ASSERT
// leaves only this function, so the calling test still runs its remaining lines.
template <class Scalar>
void expectCases(const std::vector<ScalarCase>& cases) {
    for (const auto& c : cases) {
        const auto made = Scalar::make(c.input, "field");
        if (c.raw) {
            ASSERT_TRUE(made.has_value()) << c.input;
            EXPECT_EQ(made->raw, *c.raw) << c.input;
        } else {
            EXPECT_EQ(made, std::unexpected(WireError::valueOutOfRange("field"))) << c.input;
        }
    }
}

TEST(WireScalarsTest, UnitValuesRoundHalfAwayFromZero) {
    // The scale is 65535, so 0.5 gives 32767.5 and rounds up to 32768, while 0.49 of a step falls
    // to 0. There is no tolerance: 1.0000001 is refused and not clamped.
    expectCases<UnitValue16>({{0.0, 0},
                              {-0.0, 0},
                              {0.5, 32768},
                              {1.0, 65535},
                              {1.0 / 65535 * 0.49, 0},
                              {1.0000001, std::nullopt},
                              {-0.001, std::nullopt},
                              {kNaN, std::nullopt},
                              {kInfinity, std::nullopt},
                              {-kInfinity, std::nullopt}});
    expectCases<UnitValue32>(
        {{0.5, 2147483648u}, {1.0, 4294967295u}, {-0.0, 0}, {1.5, std::nullopt}, {kNaN, std::nullopt}});
    EXPECT_EQ(UnitValue16::one.value(), 1.0);
    EXPECT_EQ(UnitValue32::one.value(), 1.0);
    EXPECT_EQ(UnitValue16::zero.value(), 0.0);
    EXPECT_LT(UnitValue16{3}, UnitValue16{4});
}

TEST(WireScalarsTest, AltitudeAllowsASmallToleranceAndClamps) {
    // The range 0 to pi/2 is spread over 0 to 65535. An overshoot of up to about 0.000001 radians
    // is clamped to the nearer end, but 0.00001 is refused.
    expectCases<Altitude16>({{-0.0000005, 0},
                             {0.0, 0},
                             {kPi / 4, 32768},
                             {kPi / 2, 65535},
                             {kPi / 2 + 0.0000005, 65535},
                             {1.5707973267948965, 65535},
                             {kPi / 2 + 0.00001, std::nullopt},
                             {-0.01, std::nullopt},
                             {kNaN, std::nullopt},
                             {kInfinity, std::nullopt}});
    EXPECT_EQ(Altitude16{65535}.radians(), kPi / 2);
    EXPECT_EQ(Altitude16{0}.radians(), 0.0);
}

TEST(WireScalarsTest, TurnsWrapWholeTurnsAndNegativeAngles) {
    // A full turn is 65536 steps, one more than the largest raw value, so 2 pi wraps to 0. A
    // quarter turn backwards becomes three quarters forwards, 49152. Wrapping has a limit: 32
    // turns either way pass, 35 are refused.
    expectCases<Turn16>({{kPi, 32768},
                         {2 * kPi, 0},
                         {-kPi / 2, 49152},
                         {3 * kPi, 32768},
                         {64 * kPi, 0},
                         {-64 * kPi, 0},
                         {70 * kPi, std::nullopt},
                         {kNaN, std::nullopt},
                         {-kInfinity, std::nullopt}});
    // 16384 / 65536 of 360 degrees is exactly 90.
    EXPECT_EQ(Turn16{16384}.degrees(), 90.0);
    EXPECT_EQ(Turn16{32768}.radians(), kPi);
}

TEST(WireScalarsTest, MonotonicInstantsOrderByNanoseconds) {
    EXPECT_LT(MonotonicInstant{1}, MonotonicInstant{2});
    EXPECT_EQ(MonotonicInstant{7}, MonotonicInstant{7});
}

}  // namespace
}  // namespace wire_scalars_tests
}  // namespace tablet_protocol
