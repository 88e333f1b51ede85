/*
 * Checks how a bitrate controller turns a window of frame counters into a verdict, and how the
 * verdicts move its target between a floor and a ceiling. The first tests pin the preset and
 * clamped limits, the next the verdict thresholds, and the last the steps that change the target.
 * A verdict query leaves the controller as it is, while a step also updates the runs of clean and
 * pause windows, so the order of the step calls matters.
 */
#include <gtest/gtest.h>

// Windows are written with designated initialisers naming only the counters a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <cmath>

#include "DisplayCore/BitrateController.h"

namespace display_core {
namespace bitrate_controller_tests {
namespace {

using Verdict = BitrateController::Verdict;
using Window = BitrateController::Window;
using Route = DisplayRoutePreset::Route;
using base::Duration;
using namespace base::literals;

// A sixtieth of a second rounded up to whole nanoseconds, one more than frameInterval(60) returns.
constexpr Duration frame60 = Duration::nanoseconds(16'666'667);

// Frames must have been sent: a window without them would count as idle, not clean.
Window clean() {
    return Window{.framesSent = 60};
}

// The pause tested is the skip count times the frame interval: 3 x 16,666,667 ns is just over 50
// ms.
Window skips(std::int64_t count) {
    return Window{.framesSent = 60, .sendSkips = count, .frameIntervalNanos = frame60};
}

TEST(BitrateControllerTests, presetFloorsAndStarts) {
    struct Case {
        std::int64_t ceiling;
        std::int64_t floor;
        std::int64_t wifiStart;
    };
    // The floors fit an eighth of the ceiling, at least 1,500,000 but never above the ceiling:
    // 20,000,000 gives 2,500,000. Wi-Fi starts at 60%, raised to the floor if lower, so a ceiling
    // of 1,000,000 starts there and not at 600,000.
    for (const auto& c :
         {Case{10'000'000, 1'500'000, 6'000'000}, Case{12'000'000, 1'500'000, 7'200'000},
          Case{20'000'000, 2'500'000, 12'000'000}, Case{1'000'000, 1'000'000, 1'000'000}, Case{0, 1, 1}}) {
        const auto wifi = DisplayRoutePreset::controller(Route::wifi, c.ceiling);
        EXPECT_EQ(wifi.configuration().floor, c.floor) << c.ceiling;
        EXPECT_EQ(wifi.target(), c.wifiStart) << c.ceiling;
        EXPECT_EQ(DisplayRoutePreset::controller(Route::usb, c.ceiling).target(),
                  std::max<std::int64_t>(c.ceiling, 1));
    }
}

TEST(BitrateControllerTests, configurationClamps) {
    // The ceiling of -5 becomes 1 first, and the floor of 9 is then held down to it.
    const auto config = BitrateController::Configuration::make(-5, 9, 0.01, 7.0, 0, 1_ns, -3, 2_ns, -1);
    EXPECT_EQ(config.ceiling, 1);
    EXPECT_EQ(config.floor, 1);
    EXPECT_EQ(config.decrease, 0.1);
    EXPECT_EQ(config.increase, 2.0);
    EXPECT_EQ(config.cleanWindowsToIncrease, 1);
    EXPECT_EQ(config.toleratedSendSkips, 0);
    EXPECT_EQ(config.pauseWindowsToCongestion, 1);
    // NaN passes through the clamps unchanged, which the death test at the end relies on.
    const auto nan = BitrateController::Configuration::make(100, 0, NAN, NAN, 1, 1_ns, 1, 1_ns, 1);
    EXPECT_TRUE(std::isnan(nan.decrease));
    EXPECT_TRUE(std::isnan(nan.increase));
    EXPECT_EQ(nan.floor, 1);
    EXPECT_EQ(
        BitrateController(BitrateController::Configuration::make(100, 40, 0.7, 1.1, 3, 1_ns, 2, 1_ns, 3), 5)
            .target(),
        40);
}

TEST(BitrateControllerTests, verdictsAtTheirThresholds) {
    const auto controller = DisplayRoutePreset::controller(Route::usb, 20'000'000);
    struct Case {
        const char* what;
        Window window;
        Verdict verdict;
    };
    // Loss counts even when no frame was sent, whereas two tolerated skips alone leave the window
    // idle. A window's own frame interval can tighten the queue limit: 2 ns is far below the
    // preset's limit, yet congested against an interval of 1 ns. Without the cap at 1000 skips,
    // 2000 x 0.1 ms would be 200 ms and exceed the 150 ms limit.
    const Case cases[] = {
        {"one dropped frame", Window{.framesSent = 60, .framesDropped = 1, .sendQueueP95 = 0_ns},
         Verdict::congested},
        {"receiver incomplete", Window{.framesSent = 60, .receiverIncomplete = 1}, Verdict::congested},
        {"receiver discarded", Window{.receiverDiscarded = 1}, Verdict::congested},
        {"queue at the preset limit", Window{.framesSent = 60, .sendQueueP95 = frame60}, Verdict::clean},
        {"queue past the preset limit", Window{.framesSent = 60, .sendQueueP95 = frame60 + 1_ns},
         Verdict::congested},
        {"queue past the frame interval",
         Window{.framesSent = 30,
                .sendQueueP95 = Duration::nanoseconds(33'333'334),
                .frameIntervalNanos = Duration::nanoseconds(33'333'333)},
         Verdict::congested},
        {"frame interval 0 counts as 1",
         Window{.framesSent = 1, .sendQueueP95 = 2_ns, .frameIntervalNanos = 0_ns}, Verdict::congested},
        {"two skips", skips(2), Verdict::clean},
        {"two skips, nothing sent", Window{.sendSkips = 2}, Verdict::idle},
        {"one frame sent", Window{.framesSent = 1}, Verdict::clean},
        {"three skips: 50 ms", skips(3), Verdict::pause},
        {"eight skips: 133 ms", skips(8), Verdict::pause},
        {"nine skips: 150.00003 ms", skips(9), Verdict::congested},
        {"exactly 150 ms is not more", Window{.framesSent = 20, .sendSkips = 3, .frameIntervalNanos = 50_ms},
         Verdict::pause},
        {"ten skips: 166.7 ms", skips(10), Verdict::congested},
        {"skips count up to 1000: 2000 x 0.1 ms is 100 ms",
         Window{.framesSent = 60, .sendSkips = 2000, .frameIntervalNanos = 100_us}, Verdict::pause},
        {"skips with a huge interval saturate",
         Window{.sendSkips = 1'000'000, .frameIntervalNanos = Duration::max()}, Verdict::congested},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(controller.verdict(c.window), c.verdict) << c.what;
    }
}

TEST(BitrateControllerTests, thirdPauseWindowInARowIsCongestion) {
    auto controller = DisplayRoutePreset::controller(Route::usb, 10'000'000);
    EXPECT_EQ(controller.step(skips(3)), std::nullopt);
    EXPECT_EQ(controller.step(Window{}), std::nullopt);  // idle keeps the run
    EXPECT_EQ(controller.step(skips(3)), std::nullopt);
    EXPECT_EQ(controller.pauseRun(), 2);
    // The two pauses already counted make a third congested; asking does not extend the run, so
    // the step below still performs the decrease to 70%.
    EXPECT_EQ(controller.verdict(skips(3)), Verdict::congested);
    EXPECT_EQ(controller.step(skips(3)), 7'000'000);
    EXPECT_EQ(controller.pauseRun(), 0);
    // A clean window ends a pause run.
    controller.step(skips(3));
    controller.step(clean());
    EXPECT_EQ(controller.pauseRun(), 0);
}

TEST(BitrateControllerTests, increasesAfterThreeCleanWindowsAndDecreasesToTheFloor) {
    const auto config = DisplayRoutePreset::configuration(20'000'000);
    BitrateController controller(config, 1'000'000);
    EXPECT_EQ(controller.target(), 2'500'000);  // raised to the floor
    // A floor of 1 lets the start of 1,000,000 stand, so the third clean window shows the plain
    // 1.1 increase.
    BitrateController low(
        BitrateController::Configuration::make(20'000'000, 1, 0.7, 1.1, 3, frame60, 2, 1_ns, 3), 1'000'000);
    EXPECT_EQ(low.step(clean()), std::nullopt);
    EXPECT_EQ(low.step(clean()), std::nullopt);
    EXPECT_EQ(low.step(clean()), 1'100'000);
    // The raise uses up the run, so the next one needs three more clean windows.
    EXPECT_EQ(low.cleanRun(), 0);

    BitrateController tiny(BitrateController::Configuration::make(100, 1, 0.7, 1.1, 1, frame60, 2, 1_ns, 3),
                           5);
    EXPECT_EQ(tiny.step(clean()), 6);  // 5.5 rounds to 6, at least +1 anyway
    EXPECT_EQ(tiny.step(clean()), 7);  // 6.6 rounds to 7

    BitrateController floored(DisplayRoutePreset::configuration(10'000'000), 1'600'000);
    // 70% of 1,600,000 is 1,120,000, so the floor decides; a second drop changes nothing and
    // yields no new target.
    EXPECT_EQ(floored.step(Window{.framesDropped = 1}), 1'500'000);
    EXPECT_EQ(floored.step(Window{.framesDropped = 1}), std::nullopt);

    auto top = DisplayRoutePreset::controller(Route::usb, 10'000'000);
    // Already at the ceiling, even the third clean window has nothing to raise.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(top.step(clean()), std::nullopt);
    }
    EXPECT_EQ(BitrateController::frameInterval(60), frame60 - 1_ns);
    // A rate of 0 counts as 1 frame per second, and 500 is held to 120, giving 8,333,333 ns.
    EXPECT_EQ(BitrateController::frameInterval(0), 1_s);
    EXPECT_EQ(BitrateController::frameInterval(500), Duration::nanoseconds(8'333'333));
}

// Only the decrease is NaN, so the dropped frame is what reaches it. The step runs in a child
// process, whose end the test expects along with the message.
TEST(BitrateControllerDeathTests, aNaNMultiplierIsAFault) {
    BitrateController controller(
        BitrateController::Configuration::make(100, 1, NAN, 1.1, 1, 1_ns, 2, 1_ns, 3), 50);
    EXPECT_DEATH(controller.step(Window{.framesDropped = 1}), "arithmetic overflow in bitrate decrease");
}

}  // namespace
}  // namespace bitrate_controller_tests
}  // namespace display_core
