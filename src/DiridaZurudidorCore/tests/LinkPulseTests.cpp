/*
 * Checks what is derived from a link quality reading: chip text and colours, tick strips built
 * from time stamps, a fixed pattern for each grade, refresh timing, synthetic sample rhythms and
 * change notices. The static calls take their whole input as arguments, so those expectations can
 * be read one at a time. PulseNoticeTracker carries the last shown reading and a pending one from
 * call to call, so its test is one sequence and its lines cannot be reordered. A Dates value
 * likewise moves on with each next().
 */
#include <cmath>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/LinkPulse.h"

namespace dirida_zurudidor_core {
namespace {

// Stamps, windows and intervals here are whole nanoseconds, so 40 * ms is 40,000,000.
constexpr std::uint64_t ms = 1'000'000;

// The other fields, such as delayP95Ms and causes, keep their defaults; tests that need them set
// them afterwards.
LinkQualityReading reading(LinkQualityRoute route, LinkGrade grade,
                           std::optional<int> displayMs = std::nullopt) {
    LinkQualityReading r;
    r.route = route;
    r.grade = grade;
    r.displayMs = displayMs;
    return r;
}

TEST(PulseChip, TextsAndColours) {
    const PulseChip wifi = PulseChip::make(reading(LinkQualityRoute::wifi, LinkGrade::good, 12));
    EXPECT_EQ(wifi.text(), "Wi-Fi · 12 ms · Good");
    EXPECT_EQ(wifi.accessibilityText(), "Wi-Fi, 12 millisecond round trip, Good");
    // A USB chip leaves out the round trip even though 3 ms is given.
    const PulseChip usb = PulseChip::make(reading(LinkQualityRoute::usb, LinkGrade::excellent, 3));
    EXPECT_EQ(usb.text(), "USB · Excellent");
    EXPECT_EQ(usb.accessibilityText(), "USB, Excellent");
    EXPECT_EQ(PulseChip::make(reading(LinkQualityRoute::direct, LinkGrade::poor)).text(), "Direct · Poor");

    EXPECT_EQ(PulseStyle::color(LinkGrade::good), 0x4FD18BU);
    EXPECT_EQ(PulseStyle::color(LinkGrade::excellent), 0xF3F3F5U);
    // The lack of a warning is an empty optional, not a neutral colour, so callers have to test
    // for it.
    EXPECT_EQ(PulseStyle::warningColor(LinkGrade::good), std::nullopt);
    EXPECT_EQ(PulseStyle::warningColor(LinkGrade::fair), 0xFFB547U);
    EXPECT_EQ(PulseStyle::warningColor(LinkGrade::poor), 0xFF6B4FU);
    EXPECT_EQ(PulseStyle::components(0xFF0033), (std::array<double, 3>{1.0, 0.0, 0x33 / 255.0}));
}

TEST(PulseStrip, LiftWindowAndFrames) {
    EXPECT_EQ(PulseStrip::lift(20 * ms), 0);
    // The upper bound is exclusive: 249 ms still gives the full lift, 250 ms gives none.
    EXPECT_EQ(PulseStrip::lift(250 * ms), 0);
    EXPECT_EQ(PulseStrip::lift(50 * ms), 0.5);
    EXPECT_EQ(PulseStrip::lift(249 * ms), 1);
    EXPECT_EQ(PulseStrip::window(NAN), 380 * ms);
    EXPECT_EQ(PulseStrip::window(0), 380 * ms);
    EXPECT_EQ(PulseStrip::window(10), 380 * ms);
    // 18 * 30 = 540. On that scale 10 would give 180, below the 380 ms floor, and 1000 would give
    // 18,000, above the 7200 ms ceiling.
    EXPECT_EQ(PulseStrip::window(30), 540 * ms);
    EXPECT_EQ(PulseStrip::window(1000), 7200 * ms);

    std::vector<std::uint64_t> steady;
    for (std::uint64_t t = 1000 * ms; t <= 1400 * ms; t += 8 * ms) {
        steady.push_back(t);
    }
    // Ages inside the window run from 0 to 376 ms; divided by 40 they fill buckets 0 to 9.
    const PulseFrame even = PulseStrip::frame(steady, 1400 * ms, 380 * ms, 40 * ms);
    EXPECT_EQ(even.ticks.size(), 10U) << "one tick per 40 ms bucket inside the window";
    for (const PulseTick& tick : even.ticks) {
        EXPECT_EQ(tick.lift, 0);
    }
    EXPECT_EQ(even.flash, 1.0);

    // The 100 ms hole lifts the stamp that ends it, whose age is 1186 - 1108 = 78 ms. Ages 186 and
    // 178 share one bucket, 78 and 70 another, so two ticks remain, the older first. The newest
    // stamp is 70 ms old, and at that age the flash is down to half.
    std::vector<std::uint64_t> gap{1000 * ms, 1008 * ms, 1108 * ms, 1116 * ms};
    const PulseFrame lifted = PulseStrip::frame(gap, 1186 * ms, 380 * ms, 40 * ms);
    ASSERT_EQ(lifted.ticks.size(), 2U);
    EXPECT_EQ(lifted.ticks[1], (PulseTick{78 * ms, 1.0}));
    EXPECT_NEAR(lifted.flash, 0.5, 1e-12);
    EXPECT_EQ(PulseStrip::frame({}, 1000, 10, 40 * ms), PulseFrame{});
    std::vector<std::uint64_t> unsorted{100 * ms, 50 * ms, 200 * ms, 5000 * ms};
    const PulseFrame skipped = PulseStrip::frame(unsorted, 220 * ms, 380 * ms, 40 * ms);
    ASSERT_EQ(skipped.ticks.size(), 2U) << "an earlier stamp and a future one are skipped";

    std::vector<std::uint64_t> many;
    for (std::uint64_t i = 0; i < 200; ++i) {
        many.push_back(i * 40 * ms);
    }
    // The window covers all 200 stamps, yet a frame stops at 96 ticks.
    EXPECT_EQ(PulseStrip::frame(many, 200 * 40 * ms, 1'000'000 * ms, 40 * ms).ticks.size(), 96U);
}

TEST(PulseWide, Patterns) {
    EXPECT_TRUE(PulseWide::ticks(std::nullopt, 1200).empty());
    EXPECT_EQ(PulseWide::ticks(LinkGrade::good, 1200).size(), 12U);
    EXPECT_EQ(PulseWide::ticks(LinkGrade::good, 1200).front(), (PulseTick{1150, 0}));
    const auto fair = PulseWide::ticks(LinkGrade::fair, 1200);
    ASSERT_EQ(fair.size(), 11U);
    // Slots are 100 wide and counted back from 1200, with the tick in the middle. Slot 7 is
    // element 6 because one earlier slot is left empty.
    EXPECT_EQ(fair[6], (PulseTick{1200 - 700 - 50, 0.6}));
    const auto poor = PulseWide::ticks(LinkGrade::poor, 1200);
    ASSERT_EQ(poor.size(), 10U);
    EXPECT_EQ(poor[2], (PulseTick{1200 - 300 - 50, 1.0}));
}

TEST(PulseCadence, IntervalsDatesAndDurations) {
    // NaN gets the shortest interval, the same as the very high 10000.
    EXPECT_EQ(PulseCadence::interval(NAN), 40 * ms);
    EXPECT_EQ(PulseCadence::interval(1), 4500 * ms);
    EXPECT_EQ(PulseCadence::interval(27), 1000 * ms);
    EXPECT_EQ(PulseCadence::interval(10000), 40 * ms);
    PulseCadence::Dates dates = PulseCadence::Dates::make(100, false, 60);
    EXPECT_EQ(dates.next(), 100.0);
    // A rate of 60 is held to 30 a second, so the step is 1/30; the rate of -1 below ends up with
    // that step too.
    EXPECT_NEAR(*dates.next(), 100 + 1.0 / 30, 1e-12);
    PulseCadence::Dates single = PulseCadence::Dates::make(5, true, 10);
    EXPECT_EQ(single.interval, 0.1);
    EXPECT_EQ(single.next(), 5.0);
    EXPECT_EQ(single.next(), std::nullopt);
    EXPECT_EQ(PulseCadence::Dates::make(0, false, -1).interval, 1.0 / 30);
    // 1 + 1 would be 2, but the result does not go below 2.4.
    EXPECT_EQ(PulseCadence::duration(0, 1, 1, 10), 2.4);
    EXPECT_EQ(PulseCadence::duration(NAN, 2, 2, 10), 4);
    EXPECT_NEAR(PulseCadence::duration(1, 2, 2, 10), 10, 1e-12);
    // At 0 the result is 2 + 2 = 4 and at 1 it is 10. Halfway it is already 8.65, so the path
    // between them is not a straight line.
    EXPECT_NEAR(PulseCadence::duration(0.5, 2, 2, 10), 4 + 0.775 * 6, 1e-12);
}

TEST(PulseSynth, RhythmsAndStamps) {
    EXPECT_EQ(PulseSynth::rhythm(reading(LinkQualityRoute::usb, LinkGrade::poor)), PulseSynth::Rhythm{});
    EXPECT_EQ(PulseSynth::rhythm(reading(LinkQualityRoute::wifi, LinkGrade::good)),
              (PulseSynth::Rhythm{0, 0, 3 * ms}));
    LinkQualityReading fair = reading(LinkQualityRoute::wifi, LinkGrade::fair);
    fair.delayP95Ms = 120;
    EXPECT_EQ(PulseSynth::rhythm(fair), (PulseSynth::Rhythm{600 * ms, 120 * ms, 4 * ms}));
    fair.delayP95Ms = 500;
    // The stall follows delayP95Ms up to a limit: 120 is kept, 500 is cut to 200.
    EXPECT_EQ(PulseSynth::rhythm(fair).stallNanos, 200 * ms);
    LinkQualityReading poor = reading(LinkQualityRoute::direct, LinkGrade::poor);
    EXPECT_EQ(PulseSynth::rhythm(poor), (PulseSynth::Rhythm{300 * ms, 90 * ms, 6 * ms}));
    poor.causes = {morvit_link::LinkCause::periodicStalls(100, 100, 3),
                   morvit_link::LinkCause::periodicStalls(500, 40, 3)};
    EXPECT_EQ(PulseSynth::rhythm(poor), (PulseSynth::Rhythm{500 * ms, 40 * ms, 3 * ms}));

    EXPECT_TRUE(PulseSynth::stamps({}, 10, 10).empty());
    // Both ends count: 0, 8, ... 80 ms make 11 samples.
    const auto even = PulseSynth::stamps({}, 0, 80 * ms);
    EXPECT_EQ(even.size(), 11U);
    EXPECT_EQ(even.back(), 80 * ms);
    const auto lastSix = PulseSynth::stamps({}, 0, 10'000 * ms);
    EXPECT_EQ(lastSix.front(), 4'000 * ms);
    // The samples at 0, 8, 16, 24 and 32 ms all become 40 ms, so equal stamps are normal and the
    // order is non-decreasing, not strict.
    const auto stalled = PulseSynth::stamps({100 * ms, 40 * ms, 0}, 0, 100 * ms);
    EXPECT_EQ(stalled.front(), 40 * ms) << "samples during the stall are held to its end";
    EXPECT_TRUE(std::is_sorted(stalled.begin(), stalled.end()));
    const auto jittered = PulseSynth::stamps({0, 0, 3 * ms}, 0, 100 * ms);
    for (std::size_t k = 0; k < jittered.size(); ++k) {
        EXPECT_LT(jittered[k] % (8 * ms), 3 * ms);
    }
}

TEST(PulseNoticeTracker, Notices) {
    PulseNoticeTracker tracker;
    EXPECT_EQ(tracker.observe(reading(LinkQualityRoute::wifi, LinkGrade::good, 12), false), std::nullopt);
    EXPECT_EQ(tracker.observe(reading(LinkQualityRoute::wifi, LinkGrade::good, 14), false), std::nullopt);
    EXPECT_EQ(tracker.observe(reading(LinkQualityRoute::wifi, LinkGrade::fair, 40), false),
              "Wi-Fi · Fair · 40 ms");
    EXPECT_EQ(tracker.observe(reading(LinkQualityRoute::direct, LinkGrade::fair, 9), false),
              "Switched to Direct · 9 ms");
    // Silent readings still become the baseline: the notice flushed below reads as a grade change
    // on Wi-Fi, not as a switch from Direct.
    EXPECT_EQ(tracker.observe(reading(LinkQualityRoute::usb, LinkGrade::excellent), false), std::nullopt);
    EXPECT_EQ(tracker.observe(reading(LinkQualityRoute::wifi, LinkGrade::good), false), std::nullopt);

    // Passing true holds the notice back; flush() then hands it out once.
    EXPECT_EQ(tracker.observe(reading(LinkQualityRoute::wifi, LinkGrade::poor, 80), true), std::nullopt);
    ASSERT_TRUE(tracker.pending);
    EXPECT_EQ(tracker.flush(), "Wi-Fi · Poor · 80 ms");
    EXPECT_EQ(tracker.flush(), std::nullopt);
    tracker.observe(reading(LinkQualityRoute::wifi, LinkGrade::good), true);
    EXPECT_EQ(tracker.observe(reading(LinkQualityRoute::wifi, LinkGrade::poor), false), std::nullopt)
        << "back to what was shown: the pending change is dropped";
    EXPECT_FALSE(tracker.pending);
    EXPECT_EQ(tracker.observe(std::nullopt, false), std::nullopt);
    EXPECT_EQ(tracker.shown, std::nullopt);
    EXPECT_EQ(PulseNoticeTracker::notice(reading(LinkQualityRoute::usb, LinkGrade::good, 3), true),
              "Switched to USB");
}

}  // namespace
}  // namespace dirida_zurudidor_core
