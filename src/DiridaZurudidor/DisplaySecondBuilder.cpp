/*
 * Turns one reading of the display controller's state into one recorded second, or into nothing
 * when there is no stream to describe. The sender counters are copied each time, while the iPad's
 * own counts and stage times are filled only from a report that differs from lastReport_. That
 * report is the only state kept, so a builder made anew would record the same report again.
 */
#include "DiridaZurudidor/DisplaySecondBuilder.h"

#include "DiridaZurudidorCore/DiagnosticsFeed.h"

namespace dirida_zurudidor {

using morvit_deep_recording::DisplaySecond;
using morvit_deep_recording::HopStats;
using morvit_deep_recording::millisecondsFromNanos;

// An empty summary gives none rather than zeros, so a hop without samples cannot be read as one
// that took no time.
std::optional<HopStats> DisplaySecondBuilder::hops(const tablet_protocol::LatencySummary& summary) {
    if (summary.count() == 0) {
        return std::nullopt;
    }
    return HopStats{.p50 = millisecondsFromNanos(summary.p50()),
                    .p95 = millisecondsFromNanos(summary.p95()),
                    .max = millisecondsFromNanos(summary.max())};
}

std::optional<DisplaySecond> DisplaySecondBuilder::second(const Input& input, std::uint64_t now) {
    // Returning before the report is looked at leaves lastReport_ alone, so the report still
    // counts as new for the next second that is built.
    if (!input.hasStreamer || !input.stats || input.stats->captureRate < 1) {
        return std::nullopt;
    }
    const Sender& s = *input.stats;
    std::optional<std::uint64_t> age;
    if (input.reportAt) {
        // Both times are unsigned, so a report stamped after now would wrap to a huge age. With
        // now 5000, a report at 5200 has age 0 and one at 4200 has age 800.
        age = *input.reportAt > now ? 0 : now - *input.reportAt;
    }
    DisplaySecond d;
    d.captured = s.captured;
    d.captureRate = s.captureRate;
    d.displayHz = s.displayRate;
    d.encoded = s.encoded;
    d.encoderDropped = s.encoderDropped;
    d.skippedBusy = s.skippedBusy;
    d.skippedSendBusy = s.skippedSendBusy;
    d.skippedUnchanged = s.skippedUnchanged;
    d.encodeErrors = s.encodeErrors;
    // Multiplying first loses less to the whole-number division: 1,200 bytes are 9,600 bits and
    // give 9.
    d.sentKbps = s.bytesSent * 8 / 1000;
    d.bitrateKbps = s.bitRate / 1000;
    d.captureToEncoded = hops(s.captureToEncoded);
    d.sendQueue = hops(s.sendQueue);
    // The presented rate as the diagnostics show it: cleaned and rounded to 0.1.
    d.presentFps =
        dirida_zurudidor_core::FrameRateFeed::reading(s.capturedPerSecond, s.captureRate, s.displayRate,
                                                      input.report, age)
            .and_then([](const morvit_diagnostics::FrameRateReading& reading) { return reading.presentFps; });
    // Compares the content, not the arrival time; lastReport_ starts empty, so the first report
    // always counts.
    if (input.report && input.report != lastReport_) {
        const auto& r = *input.report;
        lastReport_ = r;
        d.ipadIncomplete = r.framesIncomplete;
        d.ipadAwaitingKeyframe = r.framesDiscardedAwaitingKeyframe;
        d.ipadSkippedByPresenter = r.framesSkippedByPresenter;
        d.ipadDecodeErrors = r.decodeErrors;
        const auto stage = [&](display_core::FrameStage which) -> std::optional<HopStats> {
            const auto found = r.stages.find(which);
            return found == r.stages.end() ? std::nullopt : hops(found->second);
        };
        d.transport = stage(display_core::FrameStage::transport);
        d.decode = stage(display_core::FrameStage::decode);
        d.present = stage(display_core::FrameStage::present);
        d.captureToGlass = stage(display_core::FrameStage::captureToGlass);
    }
    return d;
}

}  // namespace dirida_zurudidor
