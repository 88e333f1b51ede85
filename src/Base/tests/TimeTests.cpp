/*
 * Checks the time types and ClosedRange at their edges, where results must stop at a bound instead
 * of wrapping.
 */
#include <gtest/gtest.h>

#include <limits>

#include "Base/ClosedRange.h"
#include "Base/Time.h"

namespace base {
namespace {

using namespace literals;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(Duration, UnitsAndSaturation) {
    EXPECT_EQ((1500_ms).count(), 1'500'000'000u);
    EXPECT_EQ((2_s + 3_us).count(), 2'000'003'000u);
    // The product would overflow, so scaled() compares the count with the maximum divided by the
    // factor before it multiplies.
    EXPECT_EQ(Duration::seconds(kMax), Duration::max());
    EXPECT_EQ(Duration::max() + 1_ns, Duration::max());
    EXPECT_EQ(3_ms - 5_ms, Duration::zero());
    EXPECT_EQ(Duration::max() * 2, Duration::max());
    EXPECT_EQ(10_ms / 0, Duration::zero());
    EXPECT_DOUBLE_EQ((1250_us).inMilliseconds(), 1.25);
}

TEST(Duration, FromSecondsRoundsAndRefusesNonsense) {
    EXPECT_EQ(Duration::fromSeconds(0.25), 250_ms);
    // 0.6 ns plus the rounding half is 1.1, which the cast cuts to 1.
    EXPECT_EQ(Duration::fromSeconds(1e-9 * 0.6), 1_ns);
    EXPECT_EQ(Duration::fromSeconds(-1), Duration::zero());
    // NaN fails every comparison, so the negated test in fromSeconds sends it to zero along with
    // the negatives.
    EXPECT_EQ(Duration::fromSeconds(std::numeric_limits<double>::quiet_NaN()), Duration::zero());
    EXPECT_EQ(Duration::fromSeconds(1e30), Duration::max());
}

TEST(Instant, ArithmeticSaturatesAtBothEnds) {
    const Instant t = Instant::fromNanoseconds(1'000);
    EXPECT_EQ((t + 500_ns).nanoseconds(), 1'500u);
    // Taking 2,000 ns from 1,000 ns stops at zero, as an unsigned difference would otherwise wrap
    // to a huge instant.
    EXPECT_EQ((t - 2_us).nanoseconds(), 0u);
    EXPECT_EQ(Instant::max() + 1_ns, Instant::max());
    EXPECT_EQ(t.since(t + 1_ns), Duration::zero());
    EXPECT_EQ((t + 7_ms) - t, 7_ms);
    EXPECT_LT(t, t + 1_ns);
    EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(saturatingSub(1, 2), 0u);
}

TEST(ClosedRange, BoundsAreIncluded) {
    constexpr ClosedRange range{64, 8192};
    EXPECT_TRUE(range.contains(64));
    EXPECT_TRUE(range.contains(8192));
    EXPECT_FALSE(range.contains(63));
    EXPECT_FALSE(range.contains(8193));
    EXPECT_EQ(range.clamp(9000), 8192);
    // The element type follows from the bounds, so this range holds doubles and 0.0 rises to 0.5.
    EXPECT_EQ(ClosedRange(0.5, 1.5).clamp(0.0), 0.5);
}

}  // namespace
}  // namespace base
