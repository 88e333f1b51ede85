#pragma once

#include <cstdint>

namespace platform::video {

// The bits a stream may still send at once, as a leaky bucket in presentation
// time: it holds at most `capacity` bits, gains `rate` bits a second up to
// that, and each packet takes its size out (below zero when a packet
// overspends). A stream that keeps within it sends at most
// capacity + rate x T bits in any T seconds.
//
// The encoders' own rate buffers (VBV) work the same way but start afresh,
// nearly full, each time a context opens; this one runs on across openings,
// so that a new context can start with what the stream has left.
class RateBucket {
public:
    RateBucket() = default;
    // Full.
    RateBucket(std::int64_t capacityBits, std::int64_t bitsPerSecond);

    // A new capacity and rate from now on; the level keeps what was spent,
    // trimmed to the new capacity.
    void reset(std::int64_t capacityBits, std::int64_t bitsPerSecond);

    // A packet of `bits` sent at `time` (nanoseconds; an earlier time than the
    // last counts as the last).
    void spend(std::int64_t bits, std::int64_t time);

    // The bits left at `time`: what has come in since the last packet, up to
    // the capacity; negative while the stream is in debt.
    std::int64_t levelAt(std::int64_t time) const;

    // The same as a share of the capacity, within [0, 1]; 1 without a capacity.
    double fillAt(std::int64_t time) const;

    std::int64_t capacity() const { return capacity_; }
    std::int64_t rate() const { return rate_; }

private:
    std::int64_t capacity_ = 0;
    std::int64_t rate_ = 0;
    std::int64_t level_ = 0;
    // The time the level was last brought up to date; none before the first packet.
    bool started_ = false;
    std::int64_t at_ = 0;
};

}  // namespace platform::video
