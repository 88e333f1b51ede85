#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "Base/Time.h"

// Small timing and gating state machines of the video pipeline.
namespace display_core {

// Decides when a keyframe repair owed for a while is finally made.
class FrameRepair {
public:
    static constexpr base::Duration delay = base::Duration::milliseconds(200);

    // True when the repair is due now: owed without a break for 200 ms, and the
    // owner may act. Never on the first call of an owed period.
    bool update(bool owed, bool mayRequest, base::Instant now);

    std::optional<base::Instant> owedSince() const { return owedSince_; }

private:
    std::optional<base::Instant> owedSince_;
};

// Whether a frame belongs to the current decoder generation, must wait for a
// keyframe, or needs a new decoder session.
class DecoderEpoch {
public:
    struct Decode {
        bool newSession = false;
        bool operator==(const Decode&) const = default;
    };
    struct Stale {
        bool operator==(const Stale&) const = default;
    };
    struct AwaitingKeyframe {
        bool operator==(const AwaitingKeyframe&) const = default;
    };
    using Decision = std::variant<Decode, Stale, AwaitingKeyframe>;

    void begin(std::uint64_t generation);
    Decision decide(std::uint64_t generation, bool isKeyframe);
    // The current session is unusable: the next frame must be a keyframe in a new session.
    void invalidate();

    std::uint64_t generation() const { return generation_; }
    bool needsKeyframe() const { return needsKeyframe_; }
    bool needsSession() const { return needsSession_; }

    bool operator==(const DecoderEpoch&) const = default;

private:
    std::uint64_t generation_ = 0;
    bool needsKeyframe_ = true;
    bool needsSession_ = true;
};

// Admits frames into a hardware decoder's queue or says it is behind.
class DecodeBacklog {
public:
    static constexpr std::size_t maxFrames = 24;
    static constexpr std::int64_t maxBytes = 16'777'216;
    static constexpr std::size_t serviceSamples = 8;

    struct Stale {
        base::Duration ageNanos;
        bool operator==(const Stale&) const = default;
    };
    struct Slow {
        base::Duration projectedNanos;
        bool operator==(const Slow&) const = default;
    };
    struct Frames {
        bool operator==(const Frames&) const = default;
    };
    struct Bytes {
        bool operator==(const Bytes&) const = default;
    };
    using Reason = std::variant<Stale, Slow, Frames, Bytes>;

    struct Behind {
        Reason reason;
        bool operator==(const Behind&) const = default;
    };
    struct Decode {
        bool operator==(const Decode&) const = default;
    };
    using Admission = std::variant<Behind, Decode>;

    // Two frame intervals at the rate (60 when not positive, at most 240).
    static base::Duration staleLimitNanos(std::int64_t framesPerSecond);

    Admission admit(std::int64_t size, std::int64_t framesPerSecond, base::Instant now);
    // The oldest frame in the decoder finished.
    void finished(base::Instant now);
    void reset();
    std::optional<base::Duration> oldestAge(base::Instant now) const;
    // The upper median of the recent service times.
    std::optional<base::Duration> serviceEstimate() const;

    std::size_t framesInDecoder() const { return handedAt_.size(); }
    std::int64_t bytes() const { return bytes_; }
    std::int64_t refused() const { return refused_; }

    bool operator==(const DecodeBacklog&) const = default;

private:
    std::deque<base::Instant> handedAt_;
    std::deque<std::int64_t> sizes_;
    std::deque<base::Duration> recentService_;
    std::optional<base::Instant> lastFinishAt_;
    std::int64_t bytes_ = 0;
    std::int64_t refused_ = 0;
};

// What the receiving side shows about its picture, from the stream's open and
// close, data arrival and presented frames.
class PictureLiveness {
public:
    static constexpr base::Duration stallThreshold = base::Duration::seconds(1);
    static constexpr base::Duration recoveryWindow = base::Duration::seconds(2);

    struct Disconnected {
        std::string reason;
        bool operator==(const Disconnected&) const = default;
    };
    struct Waiting {
        bool operator==(const Waiting&) const = default;
    };
    struct Connecting {
        bool operator==(const Connecting&) const = default;
    };
    struct Live {
        bool operator==(const Live&) const = default;
    };
    struct Stalled {
        bool operator==(const Stalled&) const = default;
    };
    struct Recovering {
        bool operator==(const Recovering&) const = default;
    };
    using State = std::variant<Disconnected, Waiting, Connecting, Live, Stalled, Recovering>;

    struct TickEffects {
        State state;
        bool clearPicture = false;
        bool requestKeyframe = false;
        bool operator==(const TickEffects&) const = default;
    };

    // Starts a stream; returns its generation.
    std::uint64_t opened(base::Instant now);
    void received(base::Instant now);
    void presented(std::uint64_t generation, std::uint32_t frameID);
    void closed(std::optional<std::string> reason);

    State state(base::Instant now) const;
    TickEffects tick(const State& previous, base::Instant now) const;
    bool isRecovering() const { return open_ && recovery_.has_value(); }

    static bool isLive(const State& state) { return std::holds_alternative<Live>(state); }
    static bool clearsPicture(const State& previous, const State& next);
    // The two ids differ and (a - b) read as a signed 32-bit number is not negative.
    static bool isNewer(std::uint32_t a, std::uint32_t b);

    std::uint64_t generation() const { return generation_; }

    bool operator==(const PictureLiveness&) const = default;

private:
    struct Recovery {
        base::Instant since;
        std::optional<std::uint32_t> after;
        bool operator==(const Recovery&) const = default;
    };

    std::uint64_t generation_ = 0;
    bool open_ = false;
    bool decoded_ = false;
    base::Instant lastReceive_;
    std::optional<std::string> reason_;
    std::optional<std::uint32_t> lastFrameID_;
    std::optional<Recovery> recovery_;
};

}  // namespace display_core
