/*
 * Pins the arithmetic that turns a display's size and refresh rate into encoder settings, and the
 * policies that change the frame rate afterwards. Sizes are fitted into a box, then pixels per
 * second give a bitrate between a floor and a ceiling. The governor is fed one measurement window
 * at a time and keeps run counters between calls, so the order and number of updates in its tests
 * matter. The present rate policy keeps no state here: its results follow from the rates, times
 * and report passed in.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "DisplayCore/EncoderSettings.h"

namespace display_core {
namespace encoder_settings_tests {
namespace {

using Governor = CaptureRateGovernor;
using Reason = Governor::Reason;

TEST(CaptureScaleTests, fitsIntoItsBox) {
    // The height sets the scale: 3024 * 1080 / 1964 is 1662.85, and the width is cut to the even
    // number 1662.
    EXPECT_EQ(capture_scale::fit(3024, 1964, CaptureScale::fit1080p), (PixelSize{1662, 1080}));
    EXPECT_EQ(capture_scale::fit(3024, 1964, CaptureScale::native), (PixelSize{3024, 1964}));
    // Native is not unlimited: 5120 is reduced to 4096, and the height shrinks by the same factor
    // of 0.8.
    EXPECT_EQ(capture_scale::fit(5120, 2880, CaptureScale::native), (PixelSize{4096, 2304}));
    // A source smaller than its box is never enlarged, but odd sides still go down to even ones.
    EXPECT_EQ(capture_scale::fit(1919, 1081, CaptureScale::fit1440p), (PixelSize{1918, 1080}));
    // Rounding 1 down to even would give 0, so 2 is the least side for a nonempty source; an empty
    // size comes back unchanged.
    EXPECT_EQ(capture_scale::fit(1, 1, CaptureScale::fit1080p), (PixelSize{2, 2}));
    EXPECT_EQ(capture_scale::fit(0, 7, CaptureScale::fit1080p), (PixelSize{0, 7}));
    // The box is not turned for a portrait source, so 1080 limits the height: 1080 * 0.36 = 388.8,
    // cut to 388.
    EXPECT_EQ(capture_scale::fit(1080, 3000, CaptureScale::fit1080p), (PixelSize{388, 1080}));

    // The last argument matters for the virtual display, where true selects native; display 2 gets
    // the box of its quality even with true.
    EXPECT_EQ(capture_scale::choose(DisplayQuality::drawing, DisplaySource::virtualDisplay(), true),
              CaptureScale::native);
    EXPECT_EQ(capture_scale::choose(DisplayQuality::sharp, DisplaySource::virtualDisplay(), false),
              CaptureScale::fit1440p);
    EXPECT_EQ(capture_scale::choose(DisplayQuality::drawing, DisplaySource::display(2), true),
              CaptureScale::fit1080p);
    EXPECT_EQ(rawValue(CaptureScale::fit1440p), "fit1440p");
    EXPECT_EQ(base::fromRaw<CaptureScale>(std::string_view("native")), CaptureScale::native);
    EXPECT_EQ(PixelSize({1920, 1080}).description(), "1920x1080");
}

TEST(EncoderSettingsTests, bitrateBudgets) {
    struct Case {
        std::int64_t width, height, fps, bitrate;
    };
    // The budget is 0.16 bits per pixel: 1920 * 1080 * 60 * 0.16 = 19,906,560. The 120 fps case is
    // computed with 90 fps, the 4K case would need about 79.6 million and stops at 60 million, and
    // the last two cases are lifted to 4 million.
    for (const auto& c :
         {Case{1920, 1080, 60, 19'906'560}, Case{1280, 720, 30, 4'423'680}, Case{2560, 1440, 120, 53'084'160},
          Case{3840, 2160, 60, 60'000'000}, Case{640, 480, 30, 4'000'000}, Case{1920, 1080, 0, 4'000'000}}) {
        EXPECT_EQ(EncoderSettings::standard(VideoCodecKind::hevc, c.width, c.height, c.fps).averageBitRate,
                  c.bitrate)
            << c.width << "x" << c.height << "@" << c.fps;
    }
    const auto small = EncoderSettings::standard(VideoCodecKind::hevc, 640, 480, 30);
    // 4,000,000 bits are 500,000 bytes a second, and the cap allows one and a half times that in
    // its one-second window.
    EXPECT_EQ(small.capBytesPerWindow, 750'000);
    EXPECT_EQ(small.maxKeyFrameInterval, 30);
    EXPECT_EQ(small.capWindowSeconds, 1.0);
    EXPECT_FALSE(small.allowFrameReordering);
    EXPECT_TRUE(small.realTime);
    EXPECT_EQ(EncoderSettings::effectiveRate(120), 90);
    EXPECT_EQ(EncoderSettings::effectiveRate(59), 59);
    EXPECT_EQ(EncoderSettings::effectiveRate(-3), 1);

    auto settings = small;
    settings.setFormat(VideoFormatChoice::hevc444());
    EXPECT_EQ(settings.format(), VideoFormatChoice::hevc444());
    // format follows the codec, so the 4:4:4 choice made above does not outlive a direct switch to
    // H.264.
    settings.codec = VideoCodecKind::h264;
    EXPECT_EQ(settings.format(), VideoFormatChoice::h264());
}

TEST(EncoderSettingsDeathTests, aPixelRateBeyondSixtyFourBitsIsAFault) {
    // 2^40 * 2^30 is already 2^70, so the product cannot fit in 64 bits. The process must stop
    // with this message and not go on with a wrapped rate.
    EXPECT_DEATH(
        EncoderSettings::standard(VideoCodecKind::h264, std::int64_t{1} << 40, std::int64_t{1} << 30, 60),
        "arithmetic overflow in pixel rate");
}

TEST(DisplayRefreshRateTests, resolvesReportedRates) {
    using namespace display_refresh_rate;
    EXPECT_EQ(resolve(59.94, std::nullopt), 60);
    EXPECT_EQ(resolve(119.88, std::nullopt), 120);
    EXPECT_EQ(resolve(144, std::nullopt), 120);
    EXPECT_EQ(resolve(0, std::nullopt), 60);
    EXPECT_EQ(resolve(std::nullopt, std::nullopt), 60);
    // The second argument is a fallback, used when the reported rate is unusable.
    EXPECT_EQ(resolve(0, 120), 120);
    // The fallback has to pass the same lower limit of 24, so 23 is ignored and the default of 60
    // remains.
    EXPECT_EQ(resolve(NAN, 23), 60);
    // The limit is tested before rounding: 23.9 fails although it would round to 24, and the
    // fallback 240 is then capped at 120.
    EXPECT_EQ(resolve(23.9, 240), 120);
    EXPECT_EQ(resolve(24, 90), 24);
    EXPECT_EQ(allowedRange(0), (base::ClosedRange<std::int64_t>{1, 1}));
    EXPECT_EQ(allowedRange(144), (base::ClosedRange<std::int64_t>{1, 120}));
}

// One measurement window for the governor. With the ceiling fixed at 10,000,000, a bitrate of
// 7,000,000 is 70% and 9,500,000 is 95%.
Governor::Inputs window(std::int64_t bitrate, bool heldDown, ThermalLevel thermal = ThermalLevel::nominal,
                        std::optional<LinkHealth> health = LinkHealth::good) {
    return Governor::Inputs{.bitrate = bitrate,
                            .ceiling = 10'000'000,
                            .framesSent = true,
                            .heldDown = heldDown,
                            .health = health,
                            .thermal = thermal};
}

TEST(CaptureRateGovernorTests, dropsOnBudgetAfterTwoWindowsAndOnHeatAtOnce) {
    Governor governor(120);
    EXPECT_EQ(governor.update(window(6'000'000, true)), std::nullopt);
    // Exactly 70% still counts as low, so this second low window in a row completes the run and
    // halves the rate.
    EXPECT_EQ(governor.update(window(7'000'000, true)), (Governor::Change{60, Reason::budget}));
    EXPECT_EQ(governor.rate(), 60);

    Governor notHeld(120);
    // A low bitrate without heldDown does not count, so the next window is only the first of a
    // run.
    notHeld.update(window(6'000'000, false));
    EXPECT_EQ(notHeld.update(window(6'000'000, true)), std::nullopt);  // the run restarted
    EXPECT_EQ(notHeld.update(window(7'000'001, true)), std::nullopt);  // above 70%: run reset
    EXPECT_EQ(notHeld.lowRun(), 0);

    Governor hot(120);
    // Heat needs no run and no low bitrate: this window is at the full ceiling and still drops the
    // rate.
    EXPECT_EQ(hot.update(window(10'000'000, false, ThermalLevel::critical)),
              (Governor::Change{60, Reason::thermal}));
    // Already at the reduced rate, so further heat causes no second drop.
    EXPECT_EQ(hot.update(window(10'000'000, false, ThermalLevel::serious)), std::nullopt);
}

TEST(CaptureRateGovernorTests, risesAfterEightHeadroomWindowsAndTenSinceTheDrop) {
    Governor governor(120);
    governor.update(window(5'000'000, true));
    governor.update(window(5'000'000, true));  // dropped to 60
    for (int index = 0; index < 7; ++index) {
        EXPECT_EQ(governor.update(window(9'500'000, false)), std::nullopt) << index;
    }
    governor.update(window(9'500'000, false, ThermalLevel::nominal, LinkHealth::fair));  // resets the top run
    EXPECT_EQ(governor.topRun(), 0);
    for (int index = 0; index < 7; ++index) {
        // Mild warmth and unknown link health do not stop the run; seven of these plus the next
        // window make eight.
        EXPECT_EQ(governor.update(window(9'500'000, false, ThermalLevel::fair, std::nullopt)), std::nullopt);
    }
    EXPECT_EQ(governor.update(window(9'500'000, false)), (Governor::Change{120, Reason::headroom}));

    // Eight headroom windows right after a drop still wait for ten windows.
    Governor early(120);
    early.update(window(10'000'000, false, ThermalLevel::serious));
    for (int index = 0; index < 9; ++index) {
        EXPECT_EQ(early.update(window(9'999'999, false)), std::nullopt) << index;
    }
    // This is the tenth window since the drop. The headroom run was long enough at the eighth, but
    // both conditions must hold.
    EXPECT_EQ(early.update(window(9'999'999, false)), (Governor::Change{120, Reason::headroom}));

    Governor noInfo(90);
    // A rate set from outside also has to wait out the ten windows. The rise then goes straight
    // from 30 to the display's 90.
    noInfo.setRate(30);
    EXPECT_EQ(noInfo.rate(), 30);
    auto blind = window(0, false);
    // With no known ceiling there is nothing to compare the bitrate with, and the window counts as
    // headroom.
    blind.ceiling = 0;
    for (int index = 0; index < 9; ++index) {
        noInfo.update(blind);
    }
    EXPECT_EQ(noInfo.update(blind), (Governor::Change{90, Reason::headroom}));
}

TEST(CaptureRateGovernorTests, heatAndIdleWindowsHoldTheRise) {
    // A hot window at the reduced rate restarts the count of headroom windows.
    Governor hot(120);
    hot.update(window(10'000'000, false, ThermalLevel::critical));
    for (int index = 0; index < 8; ++index) {
        hot.update(window(9'500'000, false));
    }
    // The run of eight is complete, yet the rate has not risen because only eight windows have
    // passed since the drop.
    EXPECT_EQ(hot.topRun(), 8);
    EXPECT_EQ(hot.update(window(9'500'000, false, ThermalLevel::serious)), std::nullopt);
    EXPECT_EQ(hot.topRun(), 0);
    EXPECT_EQ(hot.update(window(9'500'000, false)), std::nullopt);  // ten windows, but one headroom window

    // Windows in which nothing was sent never raise the rate.
    Governor quiet(120);
    quiet.update(window(10'000'000, false, ThermalLevel::critical));
    auto idle = window(9'500'000, false);
    idle.framesSent = false;
    for (int index = 0; index < 20; ++index) {
        EXPECT_EQ(quiet.update(idle), std::nullopt) << index;
    }
    EXPECT_EQ(quiet.rate(), 60);
}

TEST(CaptureRateGovernorTests, aSixtyHertzDisplayNeverChanges) {
    Governor governor(60);
    EXPECT_EQ(governor.reducedRate(), 60);
    for (int index = 0; index < 20; ++index) {
        // Both reasons to drop are present, but the reduced rate equals the display rate, so there
        // is nothing to change.
        EXPECT_EQ(governor.update(window(1, true, ThermalLevel::critical)), std::nullopt);
    }
    EXPECT_EQ(Governor(30).reducedRate(), 30);
    EXPECT_EQ(Governor(500).displayRate(), 120);
}

TEST(PresentRatePolicyTests, rangesAndActivity) {
    using namespace present_rate_policy;
    EXPECT_EQ(request(60), Request(Idle{}));
    // The lower bound is two thirds of the top rate: 80 for 120 and 60 for 90. Rates above 120 are
    // capped first.
    EXPECT_EQ(request(120), Request(High{{80, 120, 120}}));
    EXPECT_EQ(request(90), Request(High{{60, 90, 90}}));
    EXPECT_EQ(request(240), Request(High{{80, 120, 120}}));
    const auto now = base::Instant::fromNanoseconds(10'000'000'000);
    EXPECT_EQ(request(now, std::nullopt, std::nullopt, 120), Request(Idle{}));
    // Activity older than one second no longer counts, and neither does a time in the future.
    // Either of the two times is enough on its own.
    EXPECT_EQ(request(now, now - base::Duration::milliseconds(1001), std::nullopt, 120), Request(Idle{}));
    EXPECT_EQ(request(now, now + base::Duration::milliseconds(1), std::nullopt, 120), Request(Idle{}));
    EXPECT_EQ(request(now, std::nullopt, now - base::Duration::milliseconds(500), 120),
              Request(High{{80, 120, 120}}));

    ReceiverReport report;
    EXPECT_FALSE(isHighRate(std::nullopt));
    EXPECT_FALSE(isHighRate(report));
    report.windowNanos = 1'000'000'000;
    report.framesPresented = 60;
    // Skipped frames are added to presented ones: 60 + 6 = 66 a second is not yet a high rate,
    // while 67 is.
    report.framesSkippedByPresenter = 6;
    EXPECT_FALSE(isHighRate(report));
    report.framesSkippedByPresenter = 7;
    EXPECT_TRUE(isHighRate(report));
}

}  // namespace
}  // namespace encoder_settings_tests
}  // namespace display_core
