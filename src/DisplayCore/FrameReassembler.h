#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>

#include "Base/Time.h"
#include "DisplayCore/FrameTimeline.h"
#include "DisplayCore/VideoMessages.h"

namespace display_core {

// One encoded frame joined from its slices.
struct AssembledFrame {
    std::uint32_t frameID = 0;
    bool isKeyframe = false;
    Bytes data;
    FrameTimeline timeline;
    bool operator==(const AssembledFrame&) const = default;
};

// Joins the slices of one frame strictly in order; a slice that does not fit
// drops the frame.
class FrameReassembler {
public:
    struct Complete {
        AssembledFrame frame;
        bool operator==(const Complete&) const = default;
    };
    struct Dropped {
        std::uint32_t frameID = 0;
        bool operator==(const Dropped&) const = default;
    };
    struct Incomplete {
        bool operator==(const Incomplete&) const = default;
    };
    using Outcome = std::variant<Complete, Dropped, Incomplete>;

    // now becomes the frame's videoReceive instant when it completes.
    Outcome add(const VideoSlice& slice, base::Instant now);

    std::int64_t bufferedBytes() const;
    // Partial frames replaced by a new frame's first slice.
    std::int64_t abandoned() const { return abandoned_; }
    // Frames dropped because a slice did not fit.
    std::int64_t malformed() const { return malformed_; }

    bool operator==(const FrameReassembler&) const = default;

private:
    struct Partial {
        std::uint32_t frameID = 0;
        bool isKeyframe = false;
        std::uint16_t expectedSlices = 0;
        std::int64_t frameBytes = 0;
        std::uint16_t nextSlice = 0;
        Bytes data;
        FrameTimeline timeline;
        bool operator==(const Partial&) const = default;
    };

    std::optional<Partial> partial_;
    std::int64_t abandoned_ = 0;
    std::int64_t malformed_ = 0;
};

// Lets a frame go to the decoder only while the chain of frames is unbroken;
// after a gap only a keyframe reopens it. Keyframe requests are paced 500 ms apart.
class DecodeChain {
public:
    static constexpr base::Duration requestSpacing = base::Duration::milliseconds(500);

    struct Discard {
        std::optional<KeyframeRequest> request;
        bool operator==(const Discard&) const = default;
    };
    struct Decode {
        bool operator==(const Decode&) const = default;
    };
    using Decision = std::variant<Discard, Decode>;

    Decision decide(std::uint32_t frameID, bool isKeyframe, base::Instant now);
    // Closes the gate and asks for a keyframe (paced).
    std::optional<KeyframeRequest> decoderFailed(base::Instant now);
    // Resets and asks for a keyframe whatever the time of the last request.
    KeyframeRequest streamStarted(base::Instant now);
    // Asks for a keyframe because frames were lost (paced); the gate stays as it is.
    std::optional<KeyframeRequest> requestKeyframe(base::Instant now);

    std::optional<std::uint32_t> lastDecoded() const { return lastDecoded_; }
    bool awaitingKeyframe() const { return awaitingKeyframe_; }
    std::optional<base::Instant> lastRequestAt() const { return lastRequestAt_; }
    std::int64_t requestsSent() const { return requestsSent_; }
    std::int64_t discarded() const { return discarded_; }

    bool operator==(const DecodeChain&) const = default;

private:
    std::optional<KeyframeRequest> pacedRequest(KeyframeRequest::Reason reason, base::Instant now);

    std::optional<std::uint32_t> lastDecoded_;
    bool awaitingKeyframe_ = true;
    std::optional<base::Instant> lastRequestAt_;
    std::int64_t requestsSent_ = 0;
    std::int64_t discarded_ = 0;
};

// One present at a time; while one is in flight only the newest frame waits.
template <class Frame>
class PresentGate {
public:
    struct Render {
        Frame frame;
        bool operator==(const Render&) const = default;
    };
    struct Held {
        bool operator==(const Held&) const = default;
    };
    using Action = std::variant<Render, Held>;

    Action offer(Frame frame, bool paused) {
        if (inFlight_ || paused) {
            if (waiting_) {
                ++skipped_;
            }
            waiting_ = std::move(frame);
            return Held{};
        }
        if (waiting_) {
            ++skipped_;
            waiting_.reset();
        }
        inFlight_ = true;
        return Render{std::move(frame)};
    }

    // The frame to present next (the gate stays in flight), or nothing and the flight ends.
    std::optional<Frame> presented() {
        if (waiting_) {
            return std::exchange(waiting_, std::nullopt);
        }
        inFlight_ = false;
        return std::nullopt;
    }

    std::optional<Frame> resume() {
        if (!inFlight_ && waiting_) {
            inFlight_ = true;
            return std::exchange(waiting_, std::nullopt);
        }
        return std::nullopt;
    }

    bool inFlight() const { return inFlight_; }
    std::int64_t skipped() const { return skipped_; }

private:
    bool inFlight_ = false;
    std::optional<Frame> waiting_;
    std::int64_t skipped_ = 0;
};

}  // namespace display_core
