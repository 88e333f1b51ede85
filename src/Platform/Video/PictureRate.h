#pragma once

#include <cstdint>
#include <deque>

namespace platform::video {

// The rate pictures reach an encoder at. Encoders that budget their bits per
// picture need it: the capture rate they are told, or lower, what the
// pictures' presentation times show when only changed pictures are sent.
class PictureRate {
public:
    // Times further apart than this are a pause in the picture, not a slow
    // rate: the pictures after it are budgeted as before it.
    static constexpr std::int64_t pauseNanos = 200'000'000;
    // The presentation times looked back over.
    static constexpr std::int64_t windowNanos = 1'000'000'000;

    explicit PictureRate(int nominal) : nominal_(nominal < 1 ? 1 : nominal) {}

    // The capture rate; pictures never come faster.
    void setNominal(int framesPerSecond) { nominal_ = framesPerSecond < 1 ? 1 : framesPerSecond; }
    int nominal() const { return nominal_; }

    // One picture's presentation time in nanoseconds (rising).
    void add(std::int64_t presentationTime);

    // Pictures per second: the mean spacing of the last second's pictures
    // (pauses left out), never above the nominal rate; the nominal rate while
    // no spacing is known.
    double rate() const;

    // Whether a budget made for `inForce` pictures per second is off by more
    // than a tenth for `measured`; smaller wobbles of the measured rate change
    // nothing.
    static bool differs(double inForce, double measured);

private:
    int nominal_;
    std::deque<std::int64_t> times_;
};

}  // namespace platform::video
