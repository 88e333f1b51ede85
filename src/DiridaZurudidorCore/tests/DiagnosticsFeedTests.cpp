/*
 * Checks how raw receiver state becomes the values and texts shown in diagnostics. Activity counts
 * become event rates, target application names are cleaned, and a receiver status is reduced to a
 * route, a pen delay, a tick of numbers and a summary of titled text rows. Most cases build a
 * ReceiverStatus by hand, change one field and compare the whole result, so later steps in a test
 * often depend on fields set earlier in it. Time is always passed in as an argument, so no
 * expected value depends on a real clock.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/DiagnosticsFeed.h"

namespace dirida_zurudidor_core {
namespace {

using base::Duration;
using base::Instant;
using morvit_diagnostics::DiagRoute;
using morvit_diagnostics::FrameRateReading;
using morvit_receiver::ReceiverRoute;
using morvit_receiver::ReceiverStatus;

// Builds the instants from plain seconds. The cast goes to an unsigned type and cuts off fractions
// of a nanosecond, so the argument must not be negative.
Instant at(double seconds) {
    return Instant::fromNanoseconds(static_cast<std::uint64_t>(seconds * 1e9));
}

// Gives a status with a Wi-Fi controller and an optional pen measurement. No link quality is set,
// so the route stays plain wifi unless a test adds a direct reading.
ReceiverStatus onWifi(std::optional<ReceiverStatus::WifiPen> pen) {
    ReceiverStatus status;
    status.controller = ReceiverStatus::Controller{ReceiverRoute::wifi, "Pad", std::nullopt};
    status.wifiPen = std::move(pen);
    return status;
}

TEST(ActivityMeter, Rates) {
    // Each record passes a running total and its time. A rate needs two records, so the first one
    // only sets the starting point.
    ActivityMeter meter;
    meter.record(100, at(0));
    EXPECT_TRUE(meter.rates.empty());
    // 60 more events in 0.5 s give 120 a second.
    meter.record(160, at(0.5));
    EXPECT_EQ(meter.rates, std::vector<double>{120});
    // The gap is 0.02 s, so no rate is added, yet this record still becomes the new starting
    // point: the next rate is (240 - 200) / 0.2 = 200. Measured from 0.5 s it would be about 364.
    meter.record(200, at(0.52));
    EXPECT_EQ(meter.rates.size(), 1U) << "closer than 0.05 s: no rate";
    meter.record(240, at(0.72));
    EXPECT_NEAR(meter.currentRate(), 200, 1e-9) << "measured from 0.52 s";
    meter.record(10, at(1.72));
    EXPECT_EQ(meter.rates.size(), 2U) << "a counter that went back adds nothing";
    // A second record at the same instant has a gap of zero. It must not add a rate, since
    // dividing by that gap would spoil the peak.
    meter.record(10, at(1.72));
    EXPECT_EQ(meter.peakRate(), 200);
    ActivityMeter full;
    // The total i * (i + 1) grows by 2i at each step, so every rate is different and shows its
    // place. 42 records give 41 rates, 2, 4, 6 and so on. With 40 kept, the 2 is gone and 4 is at
    // the front.
    for (int i = 0; i <= 41; ++i) {
        full.record(i * (i + 1), at(i));
    }
    EXPECT_EQ(full.rates.size(), 40U);
    EXPECT_EQ(full.rates.front(), 4) << "the 41st rate pushed out the first";
    // A meter without rates answers 0 for both, so callers need no check for an empty list.
    EXPECT_EQ(ActivityMeter{}.currentRate(), 0);
    EXPECT_EQ(ActivityMeter{}.peakRate(), 0);
}

TEST(TargetApp, Cleaning) {
    EXPECT_EQ(TargetApp::make("\tKrita ", std::nullopt), (TargetApp{"Krita", std::nullopt}));
    // 0x7F is the delete control, and C2 85 is U+0085, a C1 control in two bytes. Both go from the
    // middle of the name, not just from its ends.
    EXPECT_EQ(TargetApp::make("Kri\x7Fta\xC2\x85", "5.2"), (TargetApp{"Krita", "5.2"}));
    // A version is cut to 32 characters rather than refused, as a name is cut to 64 further down.
    EXPECT_EQ(TargetApp::make("Krita", std::string(40, '1'))->version, std::string(32, '1'));
    // A version with nothing left after cleaning becomes absent, but the application is kept. A
    // name with nothing left gives no application at all.
    EXPECT_EQ(TargetApp::make("Krita", " \t")->version, std::nullopt);
    EXPECT_EQ(TargetApp::make(" \x01", "1"), std::nullopt);
    // A lone 0xFF byte can't occur in UTF-8, so no name can be made from it.
    EXPECT_EQ(TargetApp::make("\xff", "1"), std::nullopt);
    EXPECT_EQ(TargetApp::make(std::string(70, 'a'), std::nullopt)->name.size(), 64U);
    // Each character is kept or dropped whole, whatever its length in UTF-8 (a control
    // dropped after one shows a wrong length); only C0 and C1 controls are dropped
    // (U+0080 and U+009F are the ends of C1).
    const std::vector<std::pair<std::string, std::string>> names{
        {"Caf\xC3\xA9\x01 1", "Caf\xC3\xA9 1"},
        {"A\xE0\xA0\x80\x01 1", "A\xE0\xA0\x80 1"},  // U+0800, the first of three bytes
        {"A\xE2\x80\xA6\x01 1", "A\xE2\x80\xA6 1"},
        {"A\xF0\x9F\x8E\xA8\x01 1", "A\xF0\x9F\x8E\xA8 1"},
        {"Kri\xC2\x80ta\xC2\x9F", "Krita"},
        {"Krita\xC2\xA0Studio", "Krita\xC2\xA0Studio"},
    };
    // Names are compared as whole values, so a stray byte left from a dropped control also fails.
    // The no-break space U+00A0 comes right after C1 and must stay.
    for (const auto& [name, kept] : names) {
        EXPECT_EQ(TargetApp::make(name, std::nullopt), (TargetApp{kept, std::nullopt})) << name;
    }
    EXPECT_EQ((TargetApp{"Krita", "5.2"}).displayText(), "Krita 5.2");
    EXPECT_EQ((TargetApp{"Krita", std::nullopt}).displayText(), "Krita");
}

TEST(DiagnosticsFeed, RoutesAndDelays) {
    ReceiverStatus none;
    EXPECT_EQ(DiagnosticsFeed::route(none), std::nullopt);
    ReceiverStatus usb;
    // A default controller counts as USB, so a controller that is present always matters here:
    // without one there is no route.
    usb.controller = ReceiverStatus::Controller{};
    EXPECT_EQ(DiagnosticsFeed::route(usb), DiagRoute::usb);
    ReceiverStatus wifi = onWifi(std::nullopt);
    EXPECT_EQ(DiagnosticsFeed::route(wifi), DiagRoute::wifi);
    // Direct is a refinement of Wi-Fi: the controller still says wifi, and the link quality
    // reading alone changes the answer.
    wifi.linkQuality = morvit_link::LinkQualityReading{};
    wifi.linkQuality->route = morvit_link::LinkQualityRoute::direct;
    EXPECT_EQ(DiagnosticsFeed::route(wifi), DiagRoute::direct);

    const ReceiverStatus lowWorst =
        onWifi(ReceiverStatus::WifiPen{Duration::milliseconds(20), Duration::milliseconds(10), 3, 1, false});
    // The pen values are a typical delay of 20 ms and a worst of 10 ms. A worst below the median
    // makes no sense in a delay record, so 20 ms is used for both.
    const auto delay = DiagnosticsFeed::delay(lowWorst, DiagRoute::wifi, {});
    ASSERT_TRUE(delay);
    EXPECT_EQ(delay->medianNanos(), Duration::milliseconds(20));
    EXPECT_EQ(delay->worstNanos(), Duration::milliseconds(20)) << "the worst is raised to the median";
    EXPECT_EQ(delay->samples(), 0);
    const ReceiverStatus earlier =
        onWifi(ReceiverStatus::WifiPen{Duration::milliseconds(20), Duration::milliseconds(30), 0, 0, true});
    // The last pen flag marks figures from an earlier stretch of drawing. They give no current
    // delay, though the summary still shows them with a note.
    EXPECT_EQ(DiagnosticsFeed::delay(earlier, DiagRoute::wifi, {}), std::nullopt);
    const ReceiverStatus noWorst =
        onWifi(ReceiverStatus::WifiPen{Duration::milliseconds(20), std::nullopt, 0, 0, false});
    // Both figures are needed: with the worst missing there is no delay at all, not one built from
    // the median alone. A missing route has the same effect.
    EXPECT_EQ(DiagnosticsFeed::delay(noWorst, DiagRoute::direct, {}), std::nullopt);
    EXPECT_EQ(DiagnosticsFeed::delay(lowWorst, std::nullopt, {}), std::nullopt);
}

TEST(DiagnosticsFeed, Tick) {
    ReceiverStatus status =
        onWifi(ReceiverStatus::WifiPen{Duration::milliseconds(20), Duration::milliseconds(10), 7, 1, false});
    status.linkQuality = morvit_link::LinkQualityReading{};
    status.linkQuality->displayMs = 12;
    status.eventsPosted = 10;
    // A count below zero must come out as 0 in the unsigned-style counters, as the expected {10,
    // 0, 0, 0} shows.
    status.postFailures = -3;
    status.lastError = "Posting down failed";
    // The caller passes appMissing while the status holds a posting error. The status error wins
    // and is reported as postFailed; the passed code is used only once lastError is cleared.
    const auto tick = DiagnosticsFeed::tick(status, at(5), {}, morvit_diagnostics::DiagErrorCode::appMissing,
                                            std::nullopt, std::nullopt);
    EXPECT_EQ(tick.at, at(5));
    EXPECT_EQ(tick.route, DiagRoute::wifi);
    EXPECT_EQ(tick.delay->worstNanos(), Duration::milliseconds(20));
    EXPECT_EQ(tick.lostTotal, 7U);
    EXPECT_EQ(tick.roundTripMs, 12);
    EXPECT_EQ(tick.counters, (morvit_diagnostics::OutputCounters{10, 0, 0, 0}));
    EXPECT_EQ(tick.error, morvit_diagnostics::DiagErrorCode::postFailed);

    status.lastError.reset();
    // Only the route changes, while the pen and link quality values stay in the status. The USB
    // tick must ignore them, so the lost count is 0 and the round trip is absent instead of 7 and
    // 12.
    status.controller->route = ReceiverRoute::usb;
    const auto usbTick = DiagnosticsFeed::tick(
        status, at(6), {}, morvit_diagnostics::DiagErrorCode::appMissing, std::nullopt, std::nullopt);
    EXPECT_EQ(usbTick.route, DiagRoute::usb);
    EXPECT_EQ(usbTick.lostTotal, 0U);
    EXPECT_EQ(usbTick.roundTripMs, std::nullopt);
    EXPECT_EQ(usbTick.error, morvit_diagnostics::DiagErrorCode::appMissing);
}

TEST(DiagnosticsFeed, Summary) {
    ReceiverStatus none;
    none.eventsPosted = 5;
    // With nothing connected the texts still say so in words, and the link section shrinks to its
    // one connection row.
    const auto idle = DiagnosticsFeed::summary(none, std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(idle.counters[0], (DiagnosticsSummary::Counter{"Posted", "5"}));
    EXPECT_EQ(idle.counters[3].title, "Malformed");
    EXPECT_EQ(idle.lastError, "None");
    EXPECT_EQ(idle.targetApp, "None yet");
    EXPECT_EQ(idle.penLink, (std::vector<DiagnosticsSummary::Counter>{{"Connection", "No iPad connected"}}));
    EXPECT_TRUE(idle.frameRates.empty()) << "no Display-mode reading, no rates";
    EXPECT_EQ(DiagnosticsFeed::summary(none, "app error", TargetApp{"Krita", "5"}, std::nullopt).lastError,
              "app error");
    // Now both sources hold an error, and the receiver's own one is shown before the
    // application's.
    none.lastError = "Release failed: keyUp";
    EXPECT_EQ(DiagnosticsFeed::summary(none, "app error", std::nullopt, std::nullopt).lastError,
              "Release failed: keyUp");
    EXPECT_EQ(DiagnosticsFeed::summary(none, std::nullopt, TargetApp{"Krita", "5"}, std::nullopt).targetApp,
              "Krita 5");

    ReceiverStatus usb;
    usb.controller = ReceiverStatus::Controller{};
    EXPECT_EQ(DiagnosticsFeed::summary(usb, std::nullopt, std::nullopt, std::nullopt).penLink[1],
              (DiagnosticsSummary::Counter{"Wi-Fi delay", "Not on Wi-Fi"}));

    const auto rows = [](const ReceiverStatus& status) {
        return DiagnosticsFeed::summary(status, std::nullopt, std::nullopt, std::nullopt).penLink;
    };
    // Without a pen measurement the delay row asks the user to draw, and the loss row still
    // appears with zeros.
    EXPECT_EQ(rows(onWifi(std::nullopt)), (std::vector<DiagnosticsSummary::Counter>{
                                              {"Connection", "Wi-Fi"},
                                              {"Wi-Fi delay", "Draw for a few seconds"},
                                              {"Samples lost", "0 · 0 filled in from the next packet"}}));
    // Delays are rounded to whole milliseconds: 12.5 becomes 13 and 9.499999 becomes 9. Unlike in
    // delay(), a worst below the typical value isn't raised here.
    const ReceiverStatus earlier = onWifi(ReceiverStatus::WifiPen{
        Duration::nanoseconds(12'500'000), Duration::nanoseconds(9'499'999), 4, 2, true});
    EXPECT_EQ(rows(earlier)[1].value, "13 ms typical · 9 ms worst (last time you drew)")
        << "the worst is shown as it is";
    EXPECT_EQ(rows(earlier)[2].value, "4 · 2 filled in from the next packet");
    const ReceiverStatus recent =
        onWifi(ReceiverStatus::WifiPen{Duration::milliseconds(8), Duration::milliseconds(30), 0, 0, false});
    EXPECT_EQ(rows(recent)[1].value, "8 ms typical · 30 ms worst (last 5 s)");

    // The same status is used for every reading, so differences in the rows come from the reading
    // alone.
    const auto frames = [&](FrameRateReading reading) {
        return DiagnosticsFeed::summary(none, std::nullopt, std::nullopt, reading).frameRates;
    };
    // Values are capture rate, capture target, display rate and present rate. 59.6 rounds to 60,
    // and a missing present rate gets a waiting text rather than 0.
    EXPECT_EQ(frames(FrameRateReading{59.6, 60, 120, std::nullopt}),
              (std::vector<DiagnosticsSummary::Counter>{{"Screen capture", "60 fps of 60 · display 120 Hz"},
                                                        {"iPad present", "Waiting for the iPad"}}));
    // A missing capture rate reads as 0, a missing display rate drops that part of the text, and a
    // present rate of 5000 is held at 1000.
    EXPECT_EQ(frames(FrameRateReading{std::nullopt, 30, std::nullopt, 5000.0}),
              (std::vector<DiagnosticsSummary::Counter>{{"Screen capture", "0 fps of 30"},
                                                        {"iPad present", "1000 fps"}}));
    EXPECT_EQ(frames(FrameRateReading{-3.0, 30, std::nullopt, 0.0}),
              (std::vector<DiagnosticsSummary::Counter>{{"Screen capture", "0 fps of 30"},
                                                        {"iPad present", "0 fps"}}))
        << "a rate below zero reads as none";
    EXPECT_TRUE(frames(FrameRateReading{59.6, std::nullopt, 120, 60.0}).empty())
        << "a reading without a target";
}

TEST(DiagnosticsFeed, MillisecondText) {
    // Below 1 ms one decimal is shown, from 1 ms on none. The choice is made before rounding, so
    // 0.96 gives "1.0 ms" while 1.0 gives "1 ms". Missing, NaN and infinite values share the dash.
    const std::vector<std::pair<std::optional<double>, std::string>> cases{
        {std::nullopt, "—"}, {NAN, "—"},      {INFINITY, "—"}, {0.46, "0.5 ms"},
        {0.96, "1.0 ms"},    {12.6, "13 ms"}, {1.0, "1 ms"},   {0.04, "0.0 ms"}};
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(DiagnosticsFeed::msText(value), text) << (value ? *value : -1);
    }
}

TEST(FrameRateFeed, Readings) {
    display_core::ReceiverReport report;
    report.windowNanos = 1'000'000'000;
    report.framesPresented = 58;
    // A capture target of 0 means there is nothing to compare with, so there is no reading even
    // though the other rates are present.
    EXPECT_EQ(FrameRateFeed::reading(60, 0, 60, report, 0), std::nullopt);
    // 58 frames in a window of 1,000,000,000 ns make 58 a second. The last argument is the age of
    // the report in nanoseconds.
    const auto fresh = FrameRateFeed::reading(59, 60, 120, report, 1'000'000'000);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->captureFps, 59);
    EXPECT_EQ(fresh->captureTarget, 60);
    EXPECT_EQ(fresh->displayHz, 120);
    EXPECT_EQ(fresh->presentFps, 58);
    EXPECT_EQ(FrameRateFeed::reading(59, 60, 0, report, 3'500'000'000)->presentFps, std::nullopt)
        << "3.5 s old";
    EXPECT_EQ(FrameRateFeed::reading(59, 60, 0, report, std::nullopt)->presentFps, 58) << "no age recorded";
    // An age of exactly 3 s is still accepted. Only the present rate depends on age; an old report
    // leaves the capture values in place.
    EXPECT_EQ(FrameRateFeed::reading(59, 60, 0, report, 3'000'000'000)->presentFps, 58);
    // A display rate of 0 is turned into an absent one, which the summary then leaves out of its
    // text.
    EXPECT_EQ(FrameRateFeed::reading(59, 60, 0, report, std::nullopt)->displayHz, std::nullopt);
    EXPECT_EQ(FrameRateFeed::reading(-5, 60, 0, std::nullopt, std::nullopt)->captureFps, 0);
    const auto slowest = FrameRateFeed::reading(1, 1, 1, std::nullopt, std::nullopt);
    ASSERT_TRUE(slowest) << "1 frame a second is a rate";
    EXPECT_EQ(slowest->captureTarget, 1);
    EXPECT_EQ(slowest->displayHz, 1);
    // An empty window can't be divided by, so the present rate is absent, although frames were
    // counted.
    report.windowNanos = 0;
    EXPECT_EQ(FrameRateFeed::reading(59, 60, 0, report, std::nullopt)->presentFps, std::nullopt);
}

}  // namespace
}  // namespace dirida_zurudidor_core
