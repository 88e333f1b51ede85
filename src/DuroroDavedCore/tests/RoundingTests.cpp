/*
 * Compares roundedInt32 and flooredWhole with std::lround and std::floor on values where a
 * shortcut through addition or an integer cast would go wrong.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "DuroroDavedCore/Rounding.h"

namespace duroro_daved_core {
namespace {

// The inline forms must agree with the library calls they stand in for, halfway cases and
// the largest doubles below a half included.
TEST(Rounding, AgreesWithTheLibrary) {
    // Adding 0.5 to this value gives exactly 1.0 in double arithmetic, so rounding by floor(x +
    // 0.5) would return 1 where lround returns 0.
    const double belowHalf = std::nextafter(0.5, 0.0);
    const double values[] = {0.0,
                             -0.0,
                             belowHalf,
                             -belowHalf,
                             0.5,
                             -0.5,
                             1.5,
                             -1.5,
                             2.5,
                             -2.5,
                             std::nextafter(2.5, 0.0),
                             std::nextafter(-2.5, 0.0),
                             1919.4999999999998,
                             32766.5,
                             4095.0 * 0.7,
                             2147483647.0,
                             2147483647.4,
                             -2147483648.0,
                             -2147483648.4,
                             1e-300,
                             -1e-300};
    for (double value : values) {
        SCOPED_TRACE(value);
        // The listed values all round into the int32 range, so this cast loses nothing:
        // -2147483648.4 rounds to -2147483648, though its floor is already one below the range.
        EXPECT_EQ(roundedInt32(value), static_cast<std::int32_t>(std::lround(value)));
        EXPECT_EQ(flooredWhole(value), std::floor(value));
    }
}

TEST(Rounding, FloorOfValuesBeyondTheIntegerRangeIsTheValue) {
    // From 2^52 = 4503599627370496 on, doubles have no fraction, and 9.3e18 is too large for a
    // signed 64-bit integer.
    for (double value : {4503599627370496.0, -4503599627370497.0, 1e300, -1e300,
                         std::numeric_limits<double>::max(), 9.3e18, -9.3e18}) {
        SCOPED_TRACE(value);
        EXPECT_EQ(flooredWhole(value), std::floor(value));
    }
    // The largest double below 2^52 that has a fraction. Its floor drops the half, while the
    // negative one goes down to -2^52.
    EXPECT_EQ(flooredWhole(4503599627370495.5), std::floor(4503599627370495.5));
    EXPECT_EQ(flooredWhole(-4503599627370495.5), std::floor(-4503599627370495.5));
}

}  // namespace
}  // namespace duroro_daved_core
