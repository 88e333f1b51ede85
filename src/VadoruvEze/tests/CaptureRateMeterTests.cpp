#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "VadoruvEze/CaptureRateMeter.h"

namespace vadoruv_eze {
namespace capture_rate_meter_tests {

constexpr std::uint64_t interval = 16'666'667;  // 60 a second

// Two windows of a 60-a-second capture whose tick ran late just before the
// first closed: the second window starts with a short space (the capture
// catching up to its grid), which alone reads above 60. The reading holds to
// the rate asked for; a capture that is slower than asked still reads slow,
// and without a rate asked for the spaces are taken as they came.
TEST(CaptureRateMeter, ALateTickBeforeAWindowClosesNeverReadsAboveTheRateAsked) {
    struct Case {
        const char* name;
        double asked;
        double secondWindowAtMost;
        double secondWindowAtLeast;
    };
    for (const auto& c : std::vector<Case>{{"asked 60", 60, 60, 59.9}, {"nothing asked", 0, 1000, 60.2}}) {
        CaptureRateMeter meter;
        std::uint64_t due = interval;
        for (int frame = 0; frame < 59; ++frame, due += interval) {
            meter.record(due);
        }
        // The last tick of the window runs 12 ms late.
        meter.record(due + 12'000'000);
        due += interval;
        EXPECT_LE(meter.closeWindow(c.asked), 60.0) << c.name;
        for (int frame = 0; frame < 60; ++frame, due += interval) {
            meter.record(due);
        }
        const double second = meter.closeWindow(c.asked);
        EXPECT_LE(second, c.secondWindowAtMost) << c.name;
        EXPECT_GE(second, c.secondWindowAtLeast) << c.name;
    }

    CaptureRateMeter slow;
    for (std::uint64_t at = 0; at <= 30 * 2 * interval; at += 2 * interval) {
        slow.record(at);
    }
    EXPECT_NEAR(slow.closeWindow(60), 30.0, 0.01) << "a slower capture than asked reads as slow as it is";
    EXPECT_EQ(slow.closeWindow(60), 0.0) << "a window with no space measured";
}

}  // namespace capture_rate_meter_tests
}  // namespace vadoruv_eze
