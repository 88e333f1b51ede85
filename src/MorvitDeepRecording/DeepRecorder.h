/*
 * Declares the state behind a recording, with the limits that bound its memory and output. The
 * caller feeds it seconds, events, marks and freezes between start() and stop(), and stores the
 * lines that each call returns. Its members hold samples and dumps still to be written, counts
 * gathered since the last second line, and last seen values against which changes are measured.
 * Nothing here locks, so calls from several threads must be serialised outside.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "MorvitDeepRecording/DeepLines.h"
#include "MorvitDeepRecording/DeepSecond.h"
#include "MorvitDeepRecording/LocalStamp.h"
#include "MorvitDeepRecording/PenSecond.h"
#include "MorvitDeepRecording/SpikeDetector.h"

namespace morvit_deep_recording {

// Decides what a recording writes. A pure value: every call carries its wall
// and monotonic time and returns the lines to append, in order.
class DeepRecorder {
public:
    // Reach on each side of a trigger: a dump at 100 s covers samples received from 95 s to 105 s,
    // both ends included.
    static constexpr std::uint64_t rawWindowNanos = 5'000'000'000;
    static constexpr std::uint64_t gapNanos = 5'000'000'000;
    // Must stay at least twice rawWindowNanos: a dump needs 5 s before and 5 s after its trigger,
    // and the remaining 5 s allow for a late tick.
    static constexpr std::uint64_t ringSpanNanos = 15'000'000'000;
    static constexpr std::size_t ringCapacity = 8192;
    static constexpr std::size_t maxRawRows = 8192;
    // Measured from the last spike that opened its own dump, not from one that joined a waiting
    // dump.
    static constexpr std::uint64_t spikeCooldownNanos = 30'000'000'000;
    static constexpr int maxSpikeDumpsPerDay = 240;
    static constexpr std::size_t maxPendingDumps = 8;

    using Session = RecordingSession;

    struct StoreHealth {
        std::uint64_t droppedLines = 0;
        std::uint64_t writeErrors = 0;
        bool operator==(const StoreHealth&) const = default;
    };

    struct Pending {
        // Trigger time on the monotonic clock; it stays that of the first request when others
        // join.
        std::uint64_t at = 0;
        std::string ts;
        std::vector<std::string> reasons;
        std::vector<std::int64_t> marks;
        bool operator==(const Pending&) const = default;
    };

    DeepRecorder(Session session, TimeZone timeZone);

    std::vector<DeepLine> start(std::string_view reason, WallTime wall, std::uint64_t mono);
    std::vector<DeepLine> tick(const DeepSecond& second, const std::optional<MacState>& mac,
                               std::vector<RawPenSample> raw, std::uint64_t rawDropped, StoreHealth health);
    std::vector<DeepLine> event(const DeepEvent& event, WallTime wall, std::uint64_t mono);
    std::vector<DeepLine> freeze(std::uint64_t nanos, WallTime wall, std::uint64_t mono);
    std::vector<DeepLine> mark(std::string_view source, WallTime wall, std::uint64_t mono);
    std::vector<DeepLine> stop(std::string_view reason, WallTime wall, std::uint64_t mono);

    bool running() const { return running_; }
    const std::optional<std::string>& day() const { return day_; }
    const std::deque<RawPenSample>& ring() const { return ring_; }
    const std::vector<Pending>& pending() const { return pending_; }
    const TimeZone& timeZone() const { return timeZone_; }

private:
    void rollover(std::vector<DeepLine>& lines, WallTime wall, std::uint64_t mono);
    void appendStart(std::vector<DeepLine>& lines, std::string_view reason, WallTime wall, std::uint64_t mono);
    void requestDump(std::string_view reason, std::uint64_t at, WallTime wall, std::optional<std::int64_t> mark);
    DeepLine rawLine(const Pending& dump, const std::string& day) const;
    void appendEvent(std::vector<DeepLine>& lines, const DeepEvent& event, const DeepSecond& second,
                     const std::string& day) const;

    Session session_;
    TimeZone timeZone_;
    std::optional<std::string> day_;
    std::deque<RawPenSample> ring_;
    std::vector<Pending> pending_;
    PenSecondBuilder builder_;
    SpikeDetector spikes_;
    std::optional<std::uint64_t> lastSpikeAt_;
    int spikeDumpsToday_ = 0;
    std::int64_t marks_ = 0;
    std::int64_t freezes_ = 0;
    std::uint64_t freezeMax_ = 0;
    std::optional<DeepSecond> previous_;
    std::optional<MacState> lastMac_;
    // Empty until the first full tick, which takes the total as a baseline without reporting
    // earlier reconnects.
    std::optional<std::int64_t> reconnectSeen_;
    std::optional<std::uint64_t> lastTick_;
    std::uint64_t skippedSamples_ = 0;
    bool running_ = false;
};

}  // namespace morvit_deep_recording
