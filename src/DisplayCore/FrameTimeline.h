#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "Base/Time.h"
#include "DisplayCore/VideoMessages.h"
#include "TabletProtocol/QueueMetrics.h"
#include "TabletProtocol/TimestampTrace.h"

// The measuring side of the video pipeline: each frame's instants, the offset
// between the Mac's and the iPad's clocks, and one-second statistics windows.
namespace display_core {

// The video channel's time source: the monotonic clock that stops while the
// machine sleeps.
namespace MonotonicClock {
base::Instant now();
// Seconds to nanoseconds, rounded half away from zero; none for NaN, infinities,
// negative values and values of 1.8e10 seconds or more.
std::optional<std::uint64_t> nanoseconds(double seconds);
}  // namespace MonotonicClock

// The named instants of one frame, some on the Mac's clock and some on the iPad's.
struct FrameTimeline {
    tablet_protocol::TimestampTrace trace;

    // screenCapture, encodeStart, encodeEnd and videoSend from the slice.
    static FrameTimeline fromSlice(const VideoSlice& slice);
    void mark(tablet_protocol::TimestampPoint point, std::uint64_t nanoseconds);
    // The stage's length; stages across the two clocks need an offset estimate and
    // are never negative.
    std::optional<std::uint64_t> duration(
        FrameStage stage, const std::optional<tablet_protocol::ClockOffsetEstimate>& offset) const;

    bool operator==(const FrameTimeline&) const = default;
};

// Clock-offset estimates of the last 64 pongs; the best one is current when its
// uncertainty is small enough.
class ClockSync {
public:
    static constexpr std::size_t capacity = 64;

    explicit ClockSync(base::Duration maxUncertaintyNanos) : maxUncertaintyNanos_(maxUncertaintyNanos) {}

    // An estimate with local clock iPad and remote clock Mac; a refused one only counts.
    // receivedAt is the local instant the pong arrived.
    void addSample(const ClockPong& pong, base::Instant receivedAt);
    // The held estimate of smallest uncertainty (lowest slot on a tie), when it is
    // at most maxUncertaintyNanos.
    std::optional<tablet_protocol::ClockOffsetEstimate> current() const;

    base::Duration maxUncertaintyNanos() const { return maxUncertaintyNanos_; }
    const std::vector<tablet_protocol::ClockOffsetEstimate>& estimates() const { return estimates_; }
    std::int64_t rejected() const { return rejected_; }
    void countRejected() { ++rejected_; }

    bool operator==(const ClockSync&) const = default;

private:
    base::Duration maxUncertaintyNanos_;
    std::vector<tablet_protocol::ClockOffsetEstimate> estimates_;
    std::size_t next_ = 0;
    std::int64_t rejected_ = 0;
};

// One statistics window: per-stage recorders of presented frames and the report
// whose counters the receiver adds to directly.
class DisplayStatsWindow {
public:
    // Recorder capacity clamped to 1...65536.
    DisplayStatsWindow(base::Instant start, std::int64_t capacity);

    void record(const FrameTimeline& timeline,
                const std::optional<tablet_protocol::ClockOffsetEstimate>& offset);
    // The window's report; the next window starts at now.
    ReceiverReport close(base::Instant now,
                         const std::optional<tablet_protocol::ClockOffsetEstimate>& offset);

    ReceiverReport& report() { return report_; }
    const ReceiverReport& report() const { return report_; }
    base::Instant start() const { return start_; }

    bool operator==(const DisplayStatsWindow&) const = default;

private:
    std::map<FrameStage, tablet_protocol::LatencyRecorder> recorders_;
    ReceiverReport report_;
    base::Instant start_;
};

}  // namespace display_core
