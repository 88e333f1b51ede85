/*
 * Measures how long each stage of a frame takes, across two clocks where needed, and sums the
 * results up per window. Slice timestamps and later marks fill a FrameTimeline, ClockSync supplies
 * the offset that stages between the clocks need, and DisplayStatsWindow feeds the resulting
 * durations to one recorder per stage. Without an offset, stages on a single clock can still be
 * measured.
 */
#include "DisplayCore/FrameTimeline.h"

#include "Platform/Executor/MonotonicClock.h"

#include <cmath>

namespace display_core {

using tablet_protocol::ClockDomain;
using tablet_protocol::ClockOffsetEstimate;
using tablet_protocol::LatencyRecorder;
using tablet_protocol::MeasuredInterval;
using tablet_protocol::TimestampPoint;

base::Instant MonotonicClock::now() {
    return platform::executor::MonotonicClock::read();
}

std::optional<std::uint64_t> MonotonicClock::nanoseconds(double seconds) {
    // The upper bound keeps the product at or below 1.8e19, which fits in 64 unsigned bits (about
    // 1.84e19); converting a larger double would be undefined.
    if (std::isnan(seconds) || std::isinf(seconds) || seconds < 0 || seconds >= 1.8e10) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(std::round(seconds * 1e9));
}

FrameTimeline FrameTimeline::fromSlice(const VideoSlice& slice) {
    FrameTimeline timeline;
    timeline.mark(TimestampPoint::screenCapture, slice.captureTime());
    timeline.mark(TimestampPoint::encodeStart, slice.encodeStart());
    timeline.mark(TimestampPoint::encodeEnd, slice.encodeEnd());
    timeline.mark(TimestampPoint::videoSend, slice.sendTime());
    return timeline;
}

void FrameTimeline::mark(TimestampPoint point, std::uint64_t nanoseconds) {
    trace.mark(point, tablet_protocol::MonotonicInstant{nanoseconds});
}

std::optional<std::uint64_t> FrameTimeline::duration(FrameStage stage,
                                                     const std::optional<ClockOffsetEstimate>& offset) const {
    if (!crossesClocks(stage)) {
        const auto interval = trace.interval(stageStart(stage), stageEnd(stage));
        if (!interval) {
            return std::nullopt;
        }
        return interval->as<MeasuredInterval::SameClock>()->nanoseconds;
    }
    if (!offset) {
        return std::nullopt;
    }
    const auto interval = trace.intervalAcrossClocks(stageStart(stage), stageEnd(stage), *offset);
    if (!interval) {
        return std::nullopt;
    }
    if (const auto* cross = interval->as<MeasuredInterval::CrossClock>()) {
        // An error in the offset can place the end before the start. Cast to unsigned, -200 would
        // become a huge duration, so the stage counts as unmeasured.
        if (cross->nanoseconds < 0) {
            return std::nullopt;
        }
        return static_cast<std::uint64_t>(cross->nanoseconds);
    }
    if (const auto* same = interval->as<MeasuredInterval::SameClock>()) {
        return same->nanoseconds;
    }
    return std::nullopt;
}

void ClockSync::addSample(const ClockPong& pong, base::Instant receivedAt) {
    // The estimate works on the pong's plain nanosecond fields.
    auto estimate = ClockOffsetEstimate::make(ClockDomain::iPad, ClockDomain::mac, pong.pingSentAt,
                                              pong.pingReceivedAt, pong.pongSentAt, receivedAt.nanoseconds());
    // A refused sample returns before next_ moves, so it uses up no slot.
    if (!estimate) {
        ++rejected_;
        return;
    }
    if (estimates_.size() < capacity) {
        estimates_.push_back(*estimate);
    } else {
        estimates_[next_] = *estimate;
    }
    // While the vector fills, next_ equals its size modulo 64; after the 64th sample it is back at
    // 0, so the 65th replaces the oldest estimate.
    next_ = (next_ + 1) % capacity;
}

// The smallest uncertainty wins over recency, so an older estimate stays current until it is
// overwritten or a more precise one arrives.
std::optional<ClockOffsetEstimate> ClockSync::current() const {
    const ClockOffsetEstimate* best = nullptr;
    for (const auto& estimate : estimates_) {
        if (best == nullptr || estimate.uncertaintyNanoseconds() < best->uncertaintyNanoseconds()) {
            best = &estimate;
        }
    }
    if (best == nullptr || best->uncertaintyNanoseconds() > maxUncertaintyNanos_.count()) {
        return std::nullopt;
    }
    return *best;
}

DisplayStatsWindow::DisplayStatsWindow(base::Instant start, std::int64_t capacity) : start_(start) {
    // Creating a recorder for every stage up front lets record and close simply walk the map.
    for (const FrameStage stage : base::allCases<FrameStage>) {
        recorders_.emplace(stage, LatencyRecorder(capacity));
    }
}

void DisplayStatsWindow::record(const FrameTimeline& timeline,
                                const std::optional<ClockOffsetEstimate>& offset) {
    ++report_.framesPresented;
    // An unmeasured frame still counts as presented, and the loop below still records those of its
    // stages that have a duration.
    if (!timeline.duration(FrameStage::captureToGlass, offset)) {
        ++report_.framesUnmeasured;
    }
    for (auto& [stage, recorder] : recorders_) {
        if (const auto nanos = timeline.duration(stage, offset)) {
            recorder.record(*nanos);
        }
    }
}

ReceiverReport DisplayStatsWindow::close(base::Instant now,
                                         const std::optional<ClockOffsetEstimate>& offset) {
    ReceiverReport finished = std::move(report_);
    finished.windowNanos = now.since(start_).count();
    finished.offsetUncertainty = offset ? offset->uncertaintyNanoseconds() : 0;
    // The stages come from the recorders alone; anything placed there through report() is
    // discarded, while its counters are kept.
    finished.stages.clear();
    for (auto& [stage, recorder] : recorders_) {
        // A stage without samples is left out of the report instead of appearing with an empty
        // summary.
        if (!recorder.ring().empty()) {
            finished.stages.emplace(stage, recorder.summary());
        }
        // The summary must be taken before this replacement, which empties the recorder but keeps
        // its capacity for the next window.
        recorder = LatencyRecorder(recorder.capacity());
    }
    // A moved-from report has unspecified contents, so a fresh one is assigned to start the
    // counters at their defaults.
    report_ = ReceiverReport{};
    start_ = now;
    return finished;
}

}  // namespace display_core
