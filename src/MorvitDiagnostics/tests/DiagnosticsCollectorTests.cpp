/*
 * Feeds timed ticks into a collector and checks the history, events, totals and session it builds
 * from them. A tick carries running totals for lost samples, reconnects, output counters and the
 * histogram, so what one second adds is the difference from the tick before, and a total that went
 * back is taken whole. Ticks must come in strictly rising time; ingest refuses others and leaves
 * the collector unchanged. Times count from the first accepted tick, rounded to whole seconds. A
 * session takes in ticks between startSession and stopSession, while history and events grow
 * regardless.
 */
#include <gtest/gtest.h>

#include <vector>

#include "MorvitDiagnostics/DiagnosticsCollector.h"

namespace morvit_diagnostics {
namespace {

using namespace base::literals;
using Kind = DiagEvent::Kind;

// The offset of 100 s leaves room for instants before the first tick, such as at(0_s) - 1_ns.
base::Instant at(base::Duration since) {
    return base::Instant() + 100_s + since;
}

// A tick with only the fields a test sets.
struct TickBuilder {
    // The tests name these fields in designated initializers, which C++ accepts only in
    // declaration order, so moving a field breaks them.
    base::Duration when{};
    std::optional<DiagRoute> route = DiagRoute::usb;
    std::optional<DelaySummary> delay{};
    // A running total, not the loss of this one tick; a test that leaves it at 0 after a higher
    // value simulates a total that went back.
    std::uint64_t lostTotal = 0;
    std::optional<std::int64_t> roundTripMs{};
    OutputCounters counters{};
    std::optional<DiagErrorCode> error{};
    LatencyHistogram receiveToPost{};
    std::int64_t reconnectTotal = 0;
    // The list ends with the newest duration. It may hold more or fewer entries than the
    // reconnects added since the last tick.
    std::vector<std::uint32_t> reconnectMillis{};
    std::optional<ProcessSample> process{};
    std::optional<FrameRateReading> frameRates{};

    // Goes through DiagnosticsTick::make, so the tests get the same normalized fields as any other
    // caller of it.
    DiagnosticsTick make() const {
        return DiagnosticsTick::make(at(when), route, delay, lostTotal, roundTripMs, counters, error, receiveToPost,
                                     reconnectTotal, reconnectMillis, process, frameRates);
    }
};

TEST(DiagnosticsTick, NormalizesItsFields) {
    std::vector<std::uint32_t> millis(300);
    // Each value equals its index, so the front of the shortened list tells how many were cut: 300
    // - 256 = 44 old ones.
    for (std::uint32_t i = 0; i < 300; ++i) {
        millis[i] = i;
    }
    const auto tick = TickBuilder{.roundTripMs = 99'999,
                                  .reconnectTotal = -4,
                                  .reconnectMillis = millis,
                                  .frameRates = FrameRateReading{}}
                          .make();
    EXPECT_EQ(tick.roundTripMs, 99'999);
    EXPECT_EQ(tick.reconnectTotal, 0);
    ASSERT_EQ(tick.reconnectMillis.size(), 256u);
    EXPECT_EQ(tick.reconnectMillis.front(), 44u);
    // A reading without a single value becomes no reading, so that it cannot replace an earlier
    // useful one in the collector.
    EXPECT_EQ(tick.frameRates, std::nullopt);
    // A round trip is accepted from 0 to 99,999 ms. Outside that range it is dropped, not held at
    // the limit.
    EXPECT_EQ(TickBuilder{.roundTripMs = 100'000}.make().roundTripMs, std::nullopt);
    EXPECT_EQ(TickBuilder{.roundTripMs = -1}.make().roundTripMs, std::nullopt);
    EXPECT_EQ(TickBuilder{.roundTripMs = 0}.make().roundTripMs, 0);
}

TEST(DiagnosticsCollector, SecondsRoundToTheNearestAndOrderIsKept) {
    DiagnosticsCollector collector;
    // No second exists before the first tick, because that tick sets the start.
    EXPECT_EQ(collector.second(at(0_s)), std::nullopt);
    ASSERT_TRUE(collector.ingest(TickBuilder{.when = 0_s}.make()));
    EXPECT_EQ(collector.startAt(), at(0_s));
    const struct {
        base::Duration since;
        std::optional<std::uint32_t> second;
    } seconds[] = {
        {0_ns, 0u},
        {499'999'999_ns, 0u},
        {500'000'000_ns, 1u},
        {1'499'999'999_ns, 1u},
        {1'500'000'000_ns, 2u},
        {base::Duration::seconds(5'000'000'000), 4'294'967'295u},
    };
    // Half a second rounds up: 499,999,999 ns is still second 0 and 500,000,000 ns is second 1.
    // Five billion seconds exceed 32 bits and are held at 4,294,967,295.
    for (const auto& c : seconds) {
        EXPECT_EQ(collector.second(at(c.since)), c.second) << c.since.count();
    }
    // An instant before the start has no second; rounding it to 0 would hide that it is too early.
    EXPECT_EQ(collector.second(at(0_s) - 1_ns), std::nullopt);

    ASSERT_TRUE(collector.ingest(TickBuilder{.when = 1'499'999'999_ns}.make()));
    const DiagnosticsCollector before = collector;
    // Order is judged by the instant, not by the rounded second. All these ticks fall in second 1,
    // yet an equal instant and an earlier one are both refused, and the wifi route of the first
    // leaves no mark or event.
    EXPECT_FALSE(collector.ingest(TickBuilder{.when = 1'499'999'999_ns, .route = DiagRoute::wifi}.make()));
    EXPECT_FALSE(collector.ingest(TickBuilder{.when = 1_s}.make()));
    EXPECT_EQ(collector, before);
    // Before the first tick (after a later one was refused) is refused too.
    DiagnosticsCollector fresh;
    ASSERT_TRUE(fresh.ingest(TickBuilder{.when = 5_s}.make()));
    EXPECT_FALSE(fresh.ingest(TickBuilder{.when = 4_s}.make()));
}

TEST(DiagnosticsCollector, TwoTicksInOneSecondMakeOnePoint) {
    DiagnosticsCollector collector;
    collector.ingest(TickBuilder{.when = 0_s, .delay = DelaySummary(3_ms, 5_ms, 9)}.make());
    collector.ingest(TickBuilder{.when = 1'100_ms, .lostTotal = 2}.make());
    collector.ingest(TickBuilder{.when = 1'400_ms, .delay = DelaySummary(1_ms, 9_ms, 9), .lostTotal = 5}.make());
    ASSERT_EQ(collector.history().points().size(), 2u);
    // Seconds 1.1 and 1.4 both round to 1, so the later tick merges into the point. Its delay
    // replaces the empty one, and the losses add up: 2 - 0 from the first tick and 5 - 2 from the
    // second make 5.
    EXPECT_EQ(collector.history().points()[1], (DelayPoint{1, DiagRoute::usb, 1.0, 9.0, 5}));
    EXPECT_EQ(collector.history().points()[0], (DelayPoint{0, DiagRoute::usb, 3.0, 5.0, 0}));
}

TEST(DiagnosticsCollector, DisconnectsAndRouteChanges) {
    DiagnosticsCollector collector;
    base::Duration when;
    for (int i = 0; i < 10; ++i) {
        collector.ingest(TickBuilder{.when = when}.make());
        when += 1_s;
    }
    // Ten ticks took seconds 0 to 9, so this one is second 10. The event names the route that was
    // lost. The point gets no lost samples although the total rose by 8, since there was no link
    // to lose them on.
    collector.ingest(TickBuilder{.when = when, .route = std::nullopt, .lostTotal = 8}.make());
    ASSERT_EQ(collector.events(), (std::vector<DiagEvent>{{10, Kind::disconnected, DiagRoute::usb}}));
    EXPECT_EQ(collector.history().points().back(), (DelayPoint{10, std::nullopt, std::nullopt, std::nullopt, 0}));
    EXPECT_EQ(collector.lastPointRoute(), DiagRoute::usb);
    // A second tick without a route adds nothing more.
    collector.ingest(TickBuilder{.when = when += 1_s, .route = std::nullopt}.make());
    // Coming back on the same route after the gap is no route change, so the list of events stays
    // at one.
    collector.ingest(TickBuilder{.when = when += 1_s}.make());
    EXPECT_EQ(collector.events().size(), 1u);
    collector.ingest(TickBuilder{.when = when += 1_s, .route = DiagRoute::wifi}.make());
    ASSERT_EQ(collector.events().size(), 2u);
    // The ticks since the disconnect were at 11, 12 and 13 s, each moving the clock inside its own
    // initializer.
    EXPECT_EQ(collector.events().back(), (DiagEvent{13, Kind::routeChanged, DiagRoute::wifi}));
    EXPECT_EQ(collector.history().marks().size(), 1u);
}

TEST(DiagnosticsCollector, LostSamplesOfEachSecond) {
    // Each case looks at the point of its last tick. The first tick ever counts 0, as its total
    // may hold older losses. After a tick without a route the total counts whole, 10 and not 10 -
    // 3. A total falling from 10 to 4 counts 4, where a plain unsigned difference would wrap to a
    // huge number.
    const struct {
        const char* name;
        std::vector<TickBuilder> ticks;
        std::uint32_t lost;
    } cases[] = {
        {"first tick ever", {{.when = 0_s, .lostTotal = 10}}, 0},
        {"after a tick without a route",
         {{.when = 0_s, .route = std::nullopt, .lostTotal = 3}, {.when = 1_s, .lostTotal = 10}},
         10},
        {"a total that went back", {{.when = 0_s, .lostTotal = 10}, {.when = 1_s, .lostTotal = 4}}, 4},
        {"the difference", {{.when = 0_s, .lostTotal = 10}, {.when = 1_s, .lostTotal = 14}}, 4},
        {"no route", {{.when = 0_s, .lostTotal = 10}, {.when = 1_s, .route = std::nullopt, .lostTotal = 14}}, 0},
        {"held at 32 bits", {{.when = 0_s}, {.when = 1_s, .lostTotal = 1ULL << 40}}, 4'294'967'295u},
    };
    for (const auto& c : cases) {
        DiagnosticsCollector collector;
        for (const auto& tick : c.ticks) {
            collector.ingest(tick.make());
        }
        EXPECT_EQ(collector.history().points().back().lost, c.lost) << c.name;
    }
}

TEST(DiagnosticsCollector, ReconnectsTakeTheNewestDurations) {
    DiagnosticsCollector collector;
    collector.ingest(TickBuilder{.when = 0_s, .reconnectTotal = 3, .reconnectMillis = {800, 1200, 950}}.make());
    EXPECT_EQ(collector.reconnects(), 3);
    EXPECT_EQ(collector.reconnectMillis(), (std::vector<std::uint32_t>{800, 1200, 950}));
    // The total rose from 3 to 5, so the last two of the four durations are new. The 950 is stored
    // a second time, because the count decides what is new and not a comparison of the values.
    collector.ingest(
        TickBuilder{.when = 1_s, .route = DiagRoute::wifi, .reconnectTotal = 5, .reconnectMillis = {800, 1200, 950, 400}}
            .make());
    EXPECT_EQ(collector.reconnects(), 5);
    EXPECT_EQ(collector.reconnectMillis(), (std::vector<std::uint32_t>{800, 1200, 950, 950, 400}));
    std::vector<DiagEvent> reconnected;
    for (const auto& event : collector.events()) {
        if (event.kind == Kind::reconnected && event.t == 1) {
            reconnected.push_back(event);
        }
    }
    // Each new duration gets its own event, in the order of the list and with the route of the
    // tick that reported it.
    EXPECT_EQ(reconnected, (std::vector<DiagEvent>{{1, Kind::reconnected, DiagRoute::wifi, std::nullopt, 950},
                                                   {1, Kind::reconnected, DiagRoute::wifi, std::nullopt, 400}}));
    // A total that drops (the receiver restarted) counts itself.
    collector.ingest(TickBuilder{.when = 2_s, .route = DiagRoute::wifi, .reconnectTotal = 1, .reconnectMillis = {7}}
                         .make());
    // The total went from 5 to 1, so one reconnect is added: 5 + 1 = 6.
    EXPECT_EQ(collector.reconnects(), 6);
    EXPECT_EQ(collector.reconnectMillis().back(), 7u);
    EXPECT_EQ(collector.reconnectTotalSeen(), 1);
    // More new reconnects than durations take every duration there is.
    collector.ingest(TickBuilder{.when = 3_s, .route = DiagRoute::wifi, .reconnectTotal = 9, .reconnectMillis = {7, 8}}
                         .make());
    // From 1 to 9 is eight new reconnects, giving 6 + 8 = 14, but just two durations came along.
    // The stored list grows from 6 to 8 and is from here on shorter than the count.
    EXPECT_EQ(collector.reconnects(), 14);
    EXPECT_EQ(collector.reconnectMillis().size(), 8u);

    DiagnosticsCollector many;
    std::vector<std::uint32_t> durations(256, 5);
    // 256 durations and then one more make 257 in all, for the durations as well as for the
    // events. Both lists drop from the old end, so the 9 is still last.
    many.ingest(TickBuilder{.when = 0_s, .reconnectTotal = 256, .reconnectMillis = durations}.make());
    many.ingest(TickBuilder{.when = 1_s, .reconnectTotal = 257, .reconnectMillis = {9}}.make());
    EXPECT_EQ(many.reconnectMillis().size(), DiagnosticsCollector::maxReconnectMillis);
    EXPECT_EQ(many.reconnectMillis().back(), 9u);
    EXPECT_EQ(many.events().size(), DiagnosticsCollector::maxEvents);
}

TEST(DiagnosticsCollector, ErrorsAreEventsWhenTheyAppear) {
    DiagnosticsCollector collector;
    base::Duration when;
    // An unchanged code in the next tick makes no new event. The empty entry at second 3 ends the
    // first error, which is why the same code counts again at 4; at 5 the code itself changes.
    const std::optional<DiagErrorCode> codes[] = {DiagErrorCode::postFailed, DiagErrorCode::postFailed,
                                                  DiagErrorCode::postFailed, std::nullopt,
                                                  DiagErrorCode::postFailed, DiagErrorCode::other};
    for (const auto& code : codes) {
        collector.ingest(TickBuilder{.when = when, .error = code}.make());
        when += 1_s;
    }
    EXPECT_EQ(collector.events(),
              (std::vector<DiagEvent>{{0, Kind::error, std::nullopt, DiagErrorCode::postFailed},
                                      {4, Kind::error, std::nullopt, DiagErrorCode::postFailed},
                                      {5, Kind::error, std::nullopt, DiagErrorCode::other}}));
    EXPECT_EQ(collector.lastError(), DiagErrorCode::other);
    // The last error is that of the newest tick, so a tick without one clears it, while the events
    // remain.
    collector.ingest(TickBuilder{.when = when}.make());
    EXPECT_EQ(collector.lastError(), std::nullopt);
}

TEST(DiagnosticsCollector, EventsOfOneTickInOrderAndTheListIsBounded) {
    DiagnosticsCollector collector;
    collector.ingest(TickBuilder{.when = 0_s, .route = DiagRoute::wifi}.make());
    collector.ingest(TickBuilder{.when = 1_s, .route = std::nullopt}.make());
    // One tick brings three events, and their order is fixed: reconnect, route change, error. The
    // route change is measured against wifi, the last route before the gap.
    collector.ingest(TickBuilder{.when = 2_s,
                                 .error = DiagErrorCode::releaseFailed,
                                 .reconnectTotal = 1,
                                 .reconnectMillis = {300}}
                         .make());
    EXPECT_EQ(collector.events(),
              (std::vector<DiagEvent>{{1, Kind::disconnected, DiagRoute::wifi},
                                      {2, Kind::reconnected, DiagRoute::usb, std::nullopt, 300},
                                      {2, Kind::routeChanged, DiagRoute::usb},
                                      {2, Kind::error, std::nullopt, DiagErrorCode::releaseFailed}}));

    DiagnosticsCollector busy;
    // Errors come on even seconds and are cleared on odd ones, so 0, 2, up to 298 make 150 events.
    for (std::uint64_t i = 0; i < 300; ++i) {
        busy.ingest(TickBuilder{.when = base::Duration::seconds(i), .error = i % 2 == 0 ? std::optional(DiagErrorCode::other)
                                                                                         : std::nullopt}
                        .make());
    }
    // 150 error events: none dropped yet. 150 route changes follow.
    ASSERT_EQ(busy.events().size(), 150u);
    // The earlier ticks used usb, so wifi at 300 is already a change, and each later second
    // switches again.
    for (std::uint64_t i = 300; i < 450; ++i) {
        busy.ingest(TickBuilder{.when = base::Duration::seconds(i),
                                .route = i % 2 == 0 ? DiagRoute::wifi : DiagRoute::usb}
                        .make());
    }
    ASSERT_EQ(busy.events().size(), DiagnosticsCollector::maxEvents);
    // 300 events were added: the oldest 44 are gone.
    EXPECT_EQ(busy.events().front().t, 88u);
}

TEST(DiagnosticsCollector, FrameRatesStayUntilANewReading) {
    DiagnosticsCollector collector;
    const auto reading = FrameRateReading::cleaned(59.9, 60, 60, 58.0);
    collector.ingest(TickBuilder{.when = 0_s}.make());
    EXPECT_EQ(collector.frameRates(), std::nullopt);
    collector.ingest(TickBuilder{.when = 1_s, .frameRates = reading}.make());
    collector.ingest(TickBuilder{.when = 2_s}.make());
    EXPECT_EQ(collector.frameRates(), reading);
    // The second belongs to the tick that brought the reading; the tick at 2 s had none and does
    // not move it.
    EXPECT_EQ(collector.frameRatesAt(), 1u);
    collector.ingest(TickBuilder{.when = 3_s, .counters = {7, 1, 2, 3}}.make());
    EXPECT_EQ(collector.counters(), (OutputCounters{7, 1, 2, 3}));
}

TEST(DiagnosticsCollector, SessionsTakeTheSecondsWhileRecording) {
    DiagnosticsCollector collector;
    EXPECT_FALSE(collector.isRecording());
    // Stopping without a session does nothing and does not create one.
    collector.stopSession();
    EXPECT_EQ(collector.session(), std::nullopt);
    collector.ingest(TickBuilder{.when = 0_s, .counters = {10, 0, 0, 0}}.make());
    EXPECT_EQ(collector.session(), std::nullopt);

    collector.startSession();
    EXPECT_TRUE(collector.isRecording());
    LatencyHistogram histogram;
    histogram.record(2_ms);
    collector.ingest(TickBuilder{.when = 1_s,
                                 .delay = DelaySummary(2_ms, 3_ms, 9),
                                 .roundTripMs = 14,
                                 .counters = {25, 1, 0, 0},
                                 .receiveToPost = histogram,
                                 .process = ProcessSample{300_ms, 5'000, ThermalLevel::fair}}
                         .make());
    // A reference into the collector, read here before the next ingest; the later checks ask for
    // the session again.
    const SessionRecorder& session = *collector.session();
    // The session starts at the last tick before startSession, which gives its first tick an
    // interval of 1 s to cover and a base to subtract: 25 - 10 = 15 posted.
    EXPECT_EQ(session.origin(), at(0_s));
    EXPECT_EQ(session.current().cover, 1_s);
    EXPECT_EQ(session.current().counters, (OutputCounters{15, 1, 0, 0}));
    EXPECT_EQ(session.current().receiveToPost.total(), 1u);
    EXPECT_EQ(session.current().cpuMax, std::nullopt);  // the earlier tick had no process reading
    EXPECT_EQ(session.current().footprint, 5'000u);

    collector.ingest(TickBuilder{.when = 2_s,
                                 .counters = {30, 1, 0, 0},
                                 .receiveToPost = histogram,
                                 .process = ProcessSample{550_ms, 4'000, ThermalLevel::nominal}}
                         .make());
    // CPU time grew by 550 - 300 = 250 ms within 1 s, which is 25 percent of one core.
    EXPECT_EQ(collector.session()->current().cpuMax, 25.0);
    // The second interval adds 30 - 25 = 5 to the 15. The histogram is the same running one as
    // before, so its difference is empty and the total stays 1.
    EXPECT_EQ(collector.session()->current().counters, (OutputCounters{20, 1, 0, 0}));
    EXPECT_EQ(collector.session()->current().receiveToPost.total(), 1u);
    // A CPU count that went back, or a gap over 5 s, gives no share.
    collector.ingest(TickBuilder{.when = 3_s, .process = ProcessSample{100_ms, 4'000, ThermalLevel::nominal}}.make());
    collector.ingest(TickBuilder{.when = 9_s, .process = ProcessSample{900_ms, 4'000, ThermalLevel::nominal}}.make());
    EXPECT_EQ(collector.session()->current().cpuMax, 25.0);
    // One second in all: the interval from 1 s to 2 s is the one that gave a share, and the
    // refused intervals do not count as time measured.
    EXPECT_EQ(collector.session()->current().cpuNanos, 1'000'000'000u);

    collector.stopSession();
    EXPECT_FALSE(collector.isRecording());
    // A copy, since the session is compared again after more calls. Stopping closes the minute in
    // progress, so a short session still has one minute.
    const SessionRecorder stopped = *collector.session();
    EXPECT_EQ(stopped.minutes().size(), 1u);
    collector.stopSession();
    // The history goes on taking ticks after the stop, but the session must stay as it was.
    collector.ingest(TickBuilder{.when = 10_s}.make());
    EXPECT_EQ(*collector.session(), stopped);

    collector.startSession();
    EXPECT_TRUE(collector.session()->minutes().empty());
    collector.ingest(TickBuilder{.when = 11'500_ms}.make());
    // A new session replaces the old one. Its origin is the tick at 10 s, although that tick came
    // while nothing was recorded.
    EXPECT_EQ(collector.session()->origin(), at(10_s));
}

}  // namespace
}  // namespace morvit_diagnostics
