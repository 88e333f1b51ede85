#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>

#include "Base/Time.h"
#include "DisplayCore/VideoMessages.h"

namespace display_core {

// The lanes of one video stream, in priority order (a lower lane goes first).
enum class SendLane : std::uint8_t { input = 0, control = 1, video = 2 };

// One encoded frame as the encoder delivers it; the times are the Mac's clock.
struct OutgoingVideoFrame {
    std::uint32_t frameID = 0;
    bool isKeyframe = false;
    Bytes data;
    std::uint64_t captureTime = 0;
    std::uint64_t encodeStart = 0;
    std::uint64_t encodeEnd = 0;
    bool operator==(const OutgoingVideoFrame&) const = default;
};

// One write for the owner: a whole channel frame, not yet sealed. The frame
// fields are present only for video writes.
struct ScheduledWrite {
    SendLane lane = SendLane::input;
    Bytes bytes;
    std::optional<std::uint32_t> frameID;
    std::optional<std::uint16_t> sliceIndex;
    std::optional<std::uint64_t> encodeEnd;
    bool operator==(const ScheduledWrite&) const = default;
};

// Decides what the Mac writes next on one video stream: input, then control,
// then video slices, choosing the lane anew before every write. One frame is
// sliced at a time and one more may wait; a newer frame replaces the waiting
// one and frames that grow too old are dropped, raising needsKeyframe.
class PrioritySendScheduler {
public:
    class Configuration {
    public:
        // maxSliceBytes is clamped to 1...32768; the queue limits are at least 1.
        Configuration(std::int64_t maxSliceBytes, base::Duration maxVideoAge, std::int64_t maxQueuedInput,
                      std::int64_t maxQueuedControl);
        // The Mac's streams: 32768-byte slices, 100 ms, 256 input and 64 control messages.
        static Configuration standard();

        std::int64_t maxSliceBytes() const { return maxSliceBytes_; }
        base::Duration maxVideoAge() const { return maxVideoAge_; }
        std::int64_t maxQueuedInput() const { return maxQueuedInput_; }
        std::int64_t maxQueuedControl() const { return maxQueuedControl_; }

        bool operator==(const Configuration&) const = default;

    private:
        std::int64_t maxSliceBytes_;
        base::Duration maxVideoAge_;
        std::int64_t maxQueuedInput_;
        std::int64_t maxQueuedControl_;
    };

    struct Counters {
        std::int64_t inputWritten = 0;
        std::int64_t controlWritten = 0;
        std::int64_t slicesWritten = 0;
        std::int64_t framesStarted = 0;
        std::int64_t framesCompleted = 0;
        std::int64_t framesReplaced = 0;
        std::int64_t framesAbandoned = 0;
        std::int64_t framesExpired = 0;
        std::int64_t framesRefused = 0;
        bool operator==(const Counters&) const = default;
    };

    // Makes a control message's bytes at its write time.
    using ControlMaker = std::function<Bytes(base::Instant writeTime)>;

    explicit PrioritySendScheduler(Configuration configuration);

    // False, and nothing queued, when the queue is full.
    bool enqueueInput(Bytes bytes);
    bool enqueueControl(ControlMaker maker);
    bool enqueueControlBytes(Bytes bytes);

    void offer(OutgoingVideoFrame frame, base::Instant now);
    std::optional<ScheduledWrite> nextWrite(base::Instant now);
    // The size of the next write when it will be a video slice (channel and slice
    // headers included, sealing not), for pacing.
    std::optional<std::int64_t> nextWriteSize() const;

    bool hasWork() const;
    bool hasPendingFrame() const { return pending_.has_value(); }
    bool needsKeyframe() const { return needsKeyframe_; }
    bool takeNeedsKeyframe();
    void requestKeyframe() { needsKeyframe_ = true; }
    const Counters& counters() const { return counters_; }
    const Configuration& configuration() const { return configuration_; }

private:
    struct Pending {
        OutgoingVideoFrame frame;
        base::Instant offeredAt;
    };
    struct InFlight {
        OutgoingVideoFrame frame;
        base::Instant offeredAt;
        std::int64_t nextSlice = 0;
        std::int64_t sliceCount = 0;
    };

    bool tooOld(base::Instant offeredAt, base::Instant now) const;
    std::int64_t sliceCountOf(std::size_t byteCount) const;
    std::optional<ScheduledWrite> videoStep(base::Instant now);

    Configuration configuration_;
    std::deque<Bytes> input_;
    std::deque<ControlMaker> control_;
    std::optional<InFlight> inFlight_;
    std::optional<Pending> pending_;
    Counters counters_;
    bool needsKeyframe_ = false;
};

}  // namespace display_core

template <>
struct base::EnumCases<display_core::SendLane> {
    static constexpr std::array all{display_core::SendLane::input, display_core::SendLane::control,
                                    display_core::SendLane::video};
};
