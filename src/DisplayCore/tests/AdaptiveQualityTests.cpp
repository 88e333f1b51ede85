#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "DisplayCore/AdaptiveQuality.h"
#include "DisplayCore/EncoderSettings.h"

// Windows are written with designated initialisers naming only the counters a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace display_core {
namespace adaptive_quality_tests {
namespace {

using Route = DisplayRoutePreset::Route;
using Reason = AdaptiveQuality::Reason;
using Decision = AdaptiveQuality::Decision;
using Inputs = AdaptiveQuality::Inputs;

std::int64_t ceilingOf(PixelSize size, std::int64_t fps = 60) {
    return EncoderSettings::standard(VideoCodecKind::hevc, size.width, size.height, fps).averageBitRate;
}

Inputs clean(std::optional<LinkHealth> health = LinkHealth::good,
             ThermalLevel thermal = ThermalLevel::nominal) {
    return Inputs{BitrateController::Window{.framesSent = 60}, health, thermal};
}

Inputs congested() {
    return Inputs{BitrateController::Window{.framesSent = 60, .framesDropped = 1}, LinkHealth::good,
                  ThermalLevel::nominal};
}

AdaptiveQuality sharpOnCable() {
    return AdaptiveQuality(DisplayQuality::sharp, Route::usb, 3024, 1964, std::nullopt, 60);
}

TEST(AdaptiveQualityTests, tiersFollowTheSource) {
    EXPECT_EQ(sharpOnCable().tiers(),
              (std::vector<PixelSize>{{2216, 1440}, {1662, 1080}, {1384, 900}, {1108, 720}}));
    EXPECT_EQ(AdaptiveQuality(DisplayQuality::drawing, Route::usb, 1280, 720, std::nullopt, 60).tiers(),
              (std::vector<PixelSize>{{1280, 720}}));
    EXPECT_EQ(AdaptiveQuality(DisplayQuality::drawing, Route::usb, 1280, 800, std::nullopt, 60).tiers(),
              (std::vector<PixelSize>{{1280, 800}, {1152, 720}}));
    EXPECT_EQ(AdaptiveQuality(DisplayQuality::drawing, Route::usb, 3024, 1964, PixelSize{1000, 1000}, 60,
                              PixelSize{3000, 2000})
                  .tiers(),
              (std::vector<PixelSize>{{1000, 648}, {1000, 650}, {1000, 648}}));  // only neighbours collapse
    EXPECT_EQ(AdaptiveQuality(DisplayQuality::drawing, Route::usb, 0, 1964, std::nullopt, 0).tiers(),
              (std::vector<PixelSize>{{0, 1964}}));
}

TEST(AdaptiveQualityTests, startsAtTheCeilingOnTheCableAndAtSixtyPercentOnWifi) {
    const auto cable = sharpOnCable();
    EXPECT_EQ(cable.bitrate(), ceilingOf({2216, 1440}));
    const AdaptiveQuality wifi(DisplayQuality::sharp, Route::wifi, 3024, 1964, std::nullopt, 60);
    EXPECT_EQ(wifi.bitrate(), ceilingOf({2216, 1440}) * 6 / 10);
    EXPECT_EQ(wifi.upGap(), 10);
}

TEST(AdaptiveQualityTests, criticalHeatJumpsToTheLastTier) {
    auto quality = sharpOnCable();
    const auto decision = quality.update(clean(LinkHealth::good, ThermalLevel::critical));
    const std::int64_t ceiling = ceilingOf({1108, 720});  // 7,659,417 bit/s: floor 1,500,000
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->size, (PixelSize{1108, 720}));
    EXPECT_EQ(decision->reason, Reason::thermal);
    EXPECT_EQ(quality.controller().target(), ceiling * 6 / 10);
    EXPECT_EQ(decision->bitrate, ceiling / 2);
    EXPECT_EQ(quality.tier(), 3u);
    EXPECT_EQ(quality.update(clean(LinkHealth::good, ThermalLevel::critical)), std::nullopt);

    // Serious heat steps from tier 0 to tier 1 only.
    auto warm = sharpOnCable();
    EXPECT_EQ(warm.update(clean(LinkHealth::good, ThermalLevel::serious))->size, (PixelSize{1662, 1080}));
    EXPECT_EQ(warm.update(clean(LinkHealth::good, ThermalLevel::serious)), std::nullopt);
}

TEST(AdaptiveQualityTests, theCapNeverGoesBelowTheFloor) {
    AdaptiveQuality small(DisplayQuality::drawing, Route::usb, 640, 400, std::nullopt, 30);
    ASSERT_EQ(small.tiers().size(), 1u);
    EXPECT_EQ(small.controller().configuration().ceiling, 4'000'000);
    EXPECT_EQ(small.controller().configuration().floor, 1'500'000);
    const auto decision = small.update(clean(LinkHealth::poor, ThermalLevel::critical));
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->bitrate, 1'800'000);  // 0.45 x 4,000,000
    EXPECT_EQ(decision->size, std::nullopt);
    EXPECT_EQ(decision->reason, Reason::thermal);
    EXPECT_EQ(small.allowedBitrate(100), 1'500'000);
    EXPECT_TRUE(small.isHeldDown());
}

TEST(AdaptiveQualityTests, heatCapsTheBitrateOfASingleTier) {
    // One tier: serious heat cannot step down, so it caps the bitrate at 70%,
    // critical heat at 50%, each below what the health allows.
    for (const auto& [thermal, percent] :
         {std::pair{ThermalLevel::serious, 70}, std::pair{ThermalLevel::critical, 50}}) {
        AdaptiveQuality small(DisplayQuality::drawing, Route::usb, 640, 400, std::nullopt, 30);
        const auto decision = small.update(clean(LinkHealth::good, thermal));
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->bitrate, 4'000'000 / 100 * percent);
        EXPECT_EQ(decision->reason, Reason::thermal);
    }
}

TEST(AdaptiveQualityTests, healthFallingOnACleanWindowLowersTheBitrate) {
    auto quality = sharpOnCable();
    const std::int64_t ceiling = ceilingOf({2216, 1440});
    EXPECT_EQ(quality.update(clean(LinkHealth::good)), std::nullopt);
    const auto decision = quality.update(clean(LinkHealth::poor));
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->bitrate, static_cast<std::int64_t>(0.45 * static_cast<double>(ceiling)));
    EXPECT_EQ(decision->reason, Reason::link);
    EXPECT_TRUE(quality.isHeldDown());
    const auto back = quality.update(clean(LinkHealth::excellent));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bitrate, ceiling);
    EXPECT_EQ(back->reason, Reason::headroom);
}

// Drives a cable session of the sharp tiers down one step by congestion.
void stepDownOnce(AdaptiveQuality& quality) {
    const std::size_t before = quality.tier();
    for (int window = 0; window < 40 && quality.tier() == before; ++window) {
        quality.update(congested());
    }
    ASSERT_EQ(quality.tier(), before + 1);
}

TEST(AdaptiveQualityTests, stepsDownAfterThreeLowCongestedWindows) {
    auto quality = sharpOnCable();
    const double ceiling = static_cast<double>(ceilingOf({2216, 1440}));
    // 0.7 steps: 0.7, 0.49 (low 1), 0.343 (low 2), 0.24 (low 3: step down).
    EXPECT_EQ(quality.update(congested())->reason, Reason::congestion);
    EXPECT_EQ(quality.lowRun(), 0);
    EXPECT_EQ(quality.update(congested())->size, std::nullopt);
    EXPECT_EQ(quality.lowRun(), 1);
    quality.update(congested());
    EXPECT_EQ(quality.lowRun(), 2);
    std::int64_t target = static_cast<std::int64_t>(ceiling);
    for (int step = 0; step < 4; ++step) {
        target = std::llround(static_cast<double>(target) * 0.7);
    }
    const auto decision = quality.update(congested());
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->size, (PixelSize{1662, 1080}));
    EXPECT_EQ(decision->reason, Reason::congestion);
    EXPECT_EQ(quality.controller().target(), static_cast<std::int64_t>(1.2 * static_cast<double>(target)));
    EXPECT_EQ(quality.lowRun(), 0);
}

TEST(AdaptiveQualityTests, stepsUpWithProbationAndDoublesTheGapOnFailure) {
    auto quality = sharpOnCable();
    stepDownOnce(quality);
    // Clean windows climb back to the ceiling; a step up needs 8 clean windows,
    // 10 windows since the change and the target at 95% of the ceiling.
    std::optional<Decision> up;
    int windows = 0;
    while (!up || !up->size) {
        up = quality.update(clean(LinkHealth::excellent));
        ASSERT_LT(++windows, 200);
    }
    EXPECT_EQ(up->reason, Reason::headroom);
    EXPECT_EQ(up->size, (PixelSize{2216, 1440}));
    EXPECT_GE(quality.controller().target(), ceilingOf({2216, 1440}) * 6 / 10);
    EXPECT_EQ(quality.probeLeft(), 20);

    stepDownOnce(quality);  // inside the probation
    EXPECT_EQ(quality.upGap(), 20);
    EXPECT_EQ(quality.probeLeft(), 0);

    for (int failures = 0; failures < 6; ++failures) {
        up.reset();
        while (!up || !up->size) {
            up = quality.update(clean(LinkHealth::excellent));
        }
        stepDownOnce(quality);
    }
    EXPECT_EQ(quality.upGap(), 320);

    // A probation that runs out resets the gap.
    up.reset();
    while (!up || !up->size) {
        up = quality.update(clean(LinkHealth::excellent));
    }
    for (int window = 0; window < 20; ++window) {
        quality.update(clean(LinkHealth::excellent));
    }
    EXPECT_EQ(quality.probeLeft(), 0);
    EXPECT_EQ(quality.upGap(), 10);
}

// The step up starts at 60% of the larger tier's ceiling when the capped
// bitrate is lower, as it is on a poor link.
TEST(AdaptiveQualityTests, stepUpStartsAtSixtyPercentOfTheLargerTier) {
    auto quality = sharpOnCable();
    stepDownOnce(quality);
    std::optional<Decision> up;
    for (int windows = 0; !up || !up->size; ++windows) {
        up = quality.update(clean(LinkHealth::poor));
        ASSERT_LT(windows, 200);
    }
    const std::int64_t ceiling = ceilingOf({2216, 1440});
    EXPECT_EQ(up->size, (PixelSize{2216, 1440}));
    EXPECT_EQ(quality.controller().target(), ceiling * 6 / 10);
    EXPECT_EQ(up->bitrate, static_cast<std::int64_t>(0.45 * static_cast<double>(ceiling)));
}

// Congestion on the last tier has nowhere to step down to.
TEST(AdaptiveQualityTests, congestionOnTheLastTierKeepsTheSize) {
    AdaptiveQuality small(DisplayQuality::drawing, Route::usb, 640, 400, std::nullopt, 30);
    for (int window = 0; window < 10; ++window) {
        const auto decision = small.update(congested());
        EXPECT_FALSE(decision && decision->size) << window;
    }
    EXPECT_EQ(small.tier(), 0u);
    EXPECT_GE(small.lowRun(), 3);
}

TEST(AdaptiveQualityTests, stepUpWaitsForTheGapAndEightCleanWindowsExactly) {
    // At 10 frames per second every tier below the first sits at the lowest
    // average bitrate, so after the first step up the target is already at 95%
    // of the next ceiling and only the window counts decide.
    const auto atTierTwo = [] {
        AdaptiveQuality quality(DisplayQuality::sharp, Route::usb, 3024, 1964, std::nullopt, 10);
        EXPECT_EQ(ceilingOf({1384, 900}, 10), ceilingOf({1108, 720}, 10));
        EXPECT_EQ(ceilingOf({1662, 1080}, 10), ceilingOf({1108, 720}, 10));
        quality.update(clean(LinkHealth::good, ThermalLevel::critical));
        EXPECT_EQ(quality.tier(), 3u);
        std::optional<Decision> up;
        for (int window = 0; window < 40 && !(up && up->size); ++window) {
            up = quality.update(clean());
        }
        EXPECT_EQ(quality.tier(), 2u);
        EXPECT_GE(static_cast<double>(quality.controller().target()),
                  0.95 * static_cast<double>(quality.controller().configuration().ceiling));
        return quality;
    };

    auto gap = atTierTwo();
    for (int window = 1; window <= 9; ++window) {
        const auto decision = gap.update(clean());
        EXPECT_FALSE(decision && decision->size) << "window " << window;
    }
    const auto up = gap.update(clean());  // the tenth window since the change
    ASSERT_TRUE(up && up->size);
    EXPECT_EQ(up->size, (PixelSize{1662, 1080}));

    auto run = atTierTwo();
    for (int window = 0; window < 3; ++window) {
        run.update(Inputs{BitrateController::Window{}, LinkHealth::good, ThermalLevel::nominal});  // idle
    }
    for (int window = 1; window <= 7; ++window) {
        const auto decision = run.update(clean());
        EXPECT_FALSE(decision && decision->size) << "clean window " << window;
    }
    const auto eighth = run.update(clean());
    ASSERT_TRUE(eighth && eighth->size);
    EXPECT_EQ(run.cleanRun(), 0);
}

TEST(AdaptiveQualityTests, noStepUpUnderHeatOrBeforeTheGap) {
    auto quality = sharpOnCable();
    stepDownOnce(quality);
    for (int window = 0; window < 100; ++window) {
        const auto decision = quality.update(clean(LinkHealth::excellent, ThermalLevel::serious));
        EXPECT_FALSE(decision && decision->size == PixelSize({2216, 1440}));
    }
}

TEST(AdaptiveQualityTests, aQuietWindowYieldsNothing) {
    auto quality = sharpOnCable();
    EXPECT_EQ(quality.update(Inputs{BitrateController::Window{}, LinkHealth::good, ThermalLevel::nominal}),
              std::nullopt);
    EXPECT_FALSE(quality.isHeldDown());
}

// Held down on congestion, never when idle, and on clean or pause windows
// exactly when the health or heat cap keeps the bitrate under the target.
TEST(AdaptiveQualityTests, heldDownByVerdictAndCap) {
    const BitrateController::Window cleanWindow{.framesSent = 60};
    const BitrateController::Window pauseWindow{.framesSent = 60, .sendSkips = 3};  // a 50 ms pause
    const BitrateController::Window congestedWindow{.framesSent = 60, .framesDropped = 1};
    const BitrateController::Window idleWindow{};
    struct Row {
        const char* name;
        BitrateController::Window window;
        LinkHealth health;
        bool heldDown;
    };
    const Row rows[] = {
        {"clean, uncapped", cleanWindow, LinkHealth::good, false},
        {"clean, capped", cleanWindow, LinkHealth::poor, true},
        {"pause, uncapped", pauseWindow, LinkHealth::good, false},
        {"pause, capped", pauseWindow, LinkHealth::poor, true},
        {"congested", congestedWindow, LinkHealth::good, true},
        {"idle, capped", idleWindow, LinkHealth::poor, false},
    };
    for (const Row& row : rows) {
        auto quality = sharpOnCable();
        ASSERT_EQ(quality.controller().verdict(row.window) == BitrateController::Verdict::pause,
                  row.window == pauseWindow)
            << row.name;
        quality.update(Inputs{row.window, row.health, ThermalLevel::nominal});
        EXPECT_EQ(quality.isHeldDown(), row.heldDown) << row.name;
    }
}

// A bitrate change names the link when the health moved and caps the target,
// ahead of congestion; a health change that caps nothing is not the reason.
TEST(AdaptiveQualityTests, linkReasonComesBeforeCongestion) {
    auto worse = sharpOnCable();
    ASSERT_EQ(worse.update(clean(LinkHealth::good)), std::nullopt);
    const auto capped = worse.update(Inputs{BitrateController::Window{.framesSent = 60, .framesDropped = 1},
                                            LinkHealth::poor, ThermalLevel::nominal});
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->reason, Reason::link);

    auto better = sharpOnCable();
    ASSERT_EQ(better.update(clean(LinkHealth::poor))->reason, Reason::link);
    const auto freed = better.update(congested());  // health back to good; the target is the limit
    ASSERT_TRUE(freed);
    EXPECT_EQ(freed->bitrate, better.controller().target());
    EXPECT_EQ(freed->reason, Reason::congestion);
}

TEST(VideoPacerTests, makeChoosesTheRate) {
    EXPECT_FALSE(VideoPacer::make(false, VideoPacer::Smoothing::lowestDelay, 20'000'000).isPacing());
    EXPECT_FALSE(VideoPacer::make(true, VideoPacer::Smoothing::smoothest, 20'000'000).isPacing());
    EXPECT_EQ(VideoPacer::make(true, VideoPacer::Smoothing::lowestDelay, 20'000'000).bytesPerSecond(),
              10'000'000);
    EXPECT_EQ(VideoPacer::make(true, VideoPacer::Smoothing::automatic, 20'000'000).bytesPerSecond(),
              15'000'000);
    EXPECT_EQ(VideoPacer::make(true, std::nullopt, 20'000'000).bytesPerSecond(), 15'000'000);
    EXPECT_EQ(VideoPacer::make(true, std::nullopt, -5).bytesPerSecond(), 4'000'000);
    const auto paced = VideoPacer::make(true, std::nullopt, 1);
    EXPECT_EQ(paced.burstBytes(), 65'664);
    EXPECT_EQ(paced.tokens(), 65'664);
    EXPECT_EQ(VideoPacer::unpaced().tokens(), 1.0);
}

TEST(VideoPacerTests, tokenBucketAtItsThresholds) {
    auto unpaced = VideoPacer::make(false, std::nullopt, 20'000'000);
    EXPECT_EQ(unpaced.delay(10'000'000, base::Instant()), base::Duration::zero());
    unpaced.spend(10'000'000, base::Instant());
    EXPECT_EQ(unpaced.delay(10'000'000, base::Instant()), base::Duration::zero());

    auto pacer = VideoPacer::make(true, std::nullopt, 1);  // 4,000,000 bytes/s
    const auto start = base::Instant::fromNanoseconds(1'000'000'000);
    EXPECT_EQ(pacer.delay(65'664, start), base::Duration::zero());
    pacer.spend(65'664, start);
    EXPECT_EQ(pacer.delay(1'000, start), base::Duration::nanoseconds(250'000));  // ceil(1000 / 4e6 s)
    // 250 us later the bucket holds 1000 bytes again.
    EXPECT_EQ(pacer.delay(1'000, start + base::Duration::nanoseconds(250'000)), base::Duration::zero());
    pacer.spend(1'000, start + base::Duration::nanoseconds(250'000));
    // A write larger than the burst waits only for a full bucket; overspending goes negative.
    pacer.spend(100'000, start + base::Duration::nanoseconds(250'000));
    EXPECT_EQ(pacer.tokens(), -100'000);
    EXPECT_EQ(pacer.delay(1'000'000, start + base::Duration::nanoseconds(250'000)),
              base::Duration::nanoseconds(41'416'000));  // (65,664 + 100,000) / 4e6 s
    // A clock that steps back does not refill or move the refill time back.
    EXPECT_EQ(pacer.delay(1, start), base::Duration::nanoseconds(25'000'250));
    EXPECT_EQ(pacer.refilledAt(), start + base::Duration::nanoseconds(250'000));

    // A bucket short of the need by less than a thousandth of a byte lets it pass.
    VideoPacer slow(3'999'000, 10);
    slow.spend(10, start);
    EXPECT_EQ(slow.delay(1, start + base::Duration::nanoseconds(250)), base::Duration::zero());  // 0.99975
    EXPECT_EQ(slow.delay(2, start + base::Duration::nanoseconds(250)), base::Duration::nanoseconds(251));
}

}  // namespace
}  // namespace adaptive_quality_tests
}  // namespace display_core
