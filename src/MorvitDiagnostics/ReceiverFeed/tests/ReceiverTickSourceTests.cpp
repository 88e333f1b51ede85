/*
 * Checks how receiver status and pen arrivals become diagnostics ticks. The ReceiverFeed tests
 * call the stateless functions with hand-built statuses, changing one field at a time to show
 * which one decides the result. The ReceiverTickSource test runs a real PenArrivalLog through
 * successive ticks, where the remembered instant matters. The helpers supply the statuses, link
 * readings and arrival times they share.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MorvitDiagnostics/ReceiverFeed/ReceiverTickSource.h"

namespace morvit_diagnostics {
namespace {

using namespace base::literals;
using morvit_receiver::ReceiverRoute;
using morvit_receiver::ReceiverStatus;

// Everything but the controller keeps its default, so a test sees only the Wi-Fi records and
// counters it sets itself.
ReceiverStatus withController(ReceiverRoute route) {
    ReceiverStatus status;
    status.controller = ReceiverStatus::Controller{route, "Drawing iPad", std::nullopt};
    return status;
}

morvit_link::LinkQualityReading quality(morvit_link::LinkQualityRoute route, std::optional<int> displayMs) {
    morvit_link::LinkQualityReading reading;
    reading.route = route;
    reading.displayMs = displayMs;
    return reading;
}

// Arrivals 4 ms apart, except that the sixth comes 2 ms late: 0, 4, 8, 12, 16, 22, 24 and so on.
// Twelve of them end at 44 ms and have 11 gaps, which explains the 2 ms worst and the count of 11
// expected below.
std::vector<base::Instant> steady(std::size_t count) {
    std::vector<base::Instant> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(base::Instant() + 4_ms * i + (i == 5 ? 2_ms : 0_ms));
    }
    return out;
}

TEST(ReceiverFeed, RouteOfTheController) {
    EXPECT_EQ(ReceiverFeed::route(ReceiverStatus{}), std::nullopt);
    EXPECT_EQ(ReceiverFeed::route(withController(ReceiverRoute::usb)), DiagRoute::usb);
    auto wifi = withController(ReceiverRoute::wifi);
    EXPECT_EQ(ReceiverFeed::route(wifi), DiagRoute::wifi);
    wifi.linkQuality = quality(morvit_link::LinkQualityRoute::direct, 3);
    EXPECT_EQ(ReceiverFeed::route(wifi), DiagRoute::direct);
    // Going back to a wifi reading shows that the reading alone separates direct from wifi; the
    // controller has not changed.
    wifi.linkQuality = quality(morvit_link::LinkQualityRoute::wifi, 3);
    EXPECT_EQ(ReceiverFeed::route(wifi), DiagRoute::wifi);
}

TEST(ReceiverFeed, DelayByRoute) {
    const auto arrivals = steady(12);
    const auto usb = withController(ReceiverRoute::usb);
    EXPECT_EQ(ReceiverFeed::delay(usb, DiagRoute::usb, arrivals), DelaySummary(0_ns, 2_ms, 11));
    // The same status and arrivals gave a summary just above, so the route argument decides here,
    // not the controller inside the status.
    EXPECT_EQ(ReceiverFeed::delay(usb, std::nullopt, arrivals), std::nullopt);

    auto wifi = withController(ReceiverRoute::wifi);
    EXPECT_EQ(ReceiverFeed::delay(wifi, DiagRoute::wifi, arrivals), std::nullopt);
    // The median is larger than the worst here, which exercises the max in delay. The check passes
    // the direct route, which shares the Wi-Fi branch.
    wifi.wifiPen = ReceiverStatus::WifiPen{6_ms, 4_ms, 0, 0, false};
    // The worst is raised to the median; the arrivals play no part.
    EXPECT_EQ(ReceiverFeed::delay(wifi, DiagRoute::direct, arrivals), DelaySummary(6_ms, 6_ms, 0));
    wifi.wifiPen->delayIsEarlier = true;
    EXPECT_EQ(ReceiverFeed::delay(wifi, DiagRoute::wifi, arrivals), std::nullopt);
    // A median without a worst is an incomplete window, so no delay comes out even though
    // delayIsEarlier is false.
    wifi.wifiPen = ReceiverStatus::WifiPen{6_ms, std::nullopt, 0, 0, false};
    EXPECT_EQ(ReceiverFeed::delay(wifi, DiagRoute::wifi, arrivals), std::nullopt);
}

TEST(ReceiverFeed, TickFields) {
    auto status = withController(ReceiverRoute::wifi);
    status.linkQuality = quality(morvit_link::LinkQualityRoute::wifi, 14);
    status.wifiPen = ReceiverStatus::WifiPen{2_ms, 9_ms, 17, 3, false};
    // The four counters end up as 120, 0, 1 and 2, all different, so swapping two of them would
    // fail the test. The negative one also covers the clamp to zero.
    status.eventsPosted = 120;
    status.postFailures = -3;
    status.releaseFailures = 1;
    status.malformed = 2;
    // This text must win over the appMissing code passed to tick below, which is used only once
    // the text is cleared.
    status.lastError = "Release failed: keyUp";
    status.timing.receiveToPost.record(1_ms);
    status.timing.reconnects = 2;
    status.timing.reconnectMillis = {900, 1400};
    const ProcessSample process{3_s, 90'000'000, ThermalLevel::fair};
    const auto rates = FrameRateReading::cleaned(30.0, 60, 60, std::nullopt);

    const auto tick = ReceiverFeed::tick(status, base::Instant() + 7_s, {}, DiagErrorCode::appMissing, process, rates);
    EXPECT_EQ(tick.at, base::Instant() + 7_s);
    EXPECT_EQ(tick.route, DiagRoute::wifi);
    EXPECT_EQ(tick.delay, DelaySummary(2_ms, 9_ms, 0));
    EXPECT_EQ(tick.lostTotal, 17u);
    EXPECT_EQ(tick.roundTripMs, 14);
    EXPECT_EQ(tick.counters, (OutputCounters{120, 0, 1, 2}));
    EXPECT_EQ(tick.error, DiagErrorCode::releaseFailed);
    EXPECT_EQ(tick.receiveToPost, status.timing.receiveToPost);
    EXPECT_EQ(tick.reconnectTotal, 2);
    EXPECT_EQ(tick.reconnectMillis, (std::vector<std::uint32_t>{900, 1400}));
    EXPECT_EQ(tick.process, process);
    EXPECT_EQ(tick.frameRates, rates);

    // Without a receiver error the application's own code stands in.
    status.lastError.reset();
    EXPECT_EQ(ReceiverFeed::tick(status, base::Instant(), {}, DiagErrorCode::appMissing, std::nullopt, std::nullopt)
                  .error,
              DiagErrorCode::appMissing);

    // On the cable: no loss total and no round trip, whatever the Wi-Fi records say.
    status.controller->route = ReceiverRoute::usb;
    // The status still holds the 14 ms reading and the 17 lost samples, so the zero and the empty
    // round trip can come only from the change of route.
    const auto cable = ReceiverFeed::tick(status, base::Instant(), steady(12), std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(cable.route, DiagRoute::usb);
    EXPECT_EQ(cable.lostTotal, 0u);
    EXPECT_EQ(cable.roundTripMs, std::nullopt);
    EXPECT_EQ(cable.delay, DelaySummary(0_ns, 2_ms, 11));
    EXPECT_EQ(cable.error, std::nullopt);
}

TEST(ReceiverTickSource, EachTickTakesTheArrivalsSinceThePreviousOne) {
    PenArrivalLog log;
    for (const base::Instant arrival : steady(12)) {
        log.record(arrival + 1_s);
    }
    ReceiverTickSource source;
    const auto usb = withController(ReceiverRoute::usb);
    // Exactly the time of the last logged arrival, 1 s plus 44 ms, so the first tick includes an
    // arrival at its own instant and the second has to leave it out.
    const base::Instant first = base::Instant() + 1_s + 44_ms;
    EXPECT_EQ(source.next(usb, log, first).delay, DelaySummary(0_ns, 2_ms, 11));
    EXPECT_EQ(source.previous(), first);
    // Eight more arrivals 4 ms apart: the one at the first tick's instant is not taken again.
    for (int i = 1; i <= 8; ++i) {
        log.record(first + 4_ms * static_cast<std::uint64_t>(i));
    }
    // Only the eight new arrivals, 4 to 32 ms after the first tick, reach this tick, and they are
    // expected to be too few for a summary.
    EXPECT_EQ(source.next(usb, log, first + 1_s).delay, std::nullopt);
    // Later than the newest logged arrival, so the log keeps it, but earlier than the second tick
    // at first plus 1 s. The third tick therefore passes over it and has nothing to measure.
    log.record(first + 36_ms);
    EXPECT_EQ(source.next(usb, log, first + 2_s).delay, std::nullopt);
}

}  // namespace
}  // namespace morvit_diagnostics
