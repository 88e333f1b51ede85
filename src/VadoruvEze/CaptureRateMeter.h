#pragma once

#include <cstdint>
#include <optional>

namespace vadoruv_eze {

// The rate at which a capture delivers frames, one statistics window at a time,
// measured from the frames' own capture times: a window counts the spaces between
// each of its frames and the frame before it (the last one of the window before
// included) and the time those spaces span. A window that is not a second long,
// frames that reach the streamer late or several at once, and a window's edge
// falling between a frame's capture and its arrival leave the rate as the
// capture's cadence made it; counting frames per window would not.
class CaptureRateMeter {
public:
    // One delivered frame, changed or not.
    void record(std::uint64_t captureTime);
    // Frames per second over the window that ends now, and a new window begun;
    // 0 when the window has no space between two frames to measure. Never more
    // than `asked`, the rate the capture was asked for, when that is above 0: a
    // tick that ran late just before the window closed leaves the space after
    // it short, at the start of the next window, which is the capture keeping
    // to its rate, not a capture faster than asked.
    double closeWindow(double asked = 0);
    // Only frames captured at `since` or later count from now on, the first of
    // them without a space before it: frames taken at an earlier rate, or by an
    // earlier capture, and still on their way, say nothing of the rate now.
    void restart(std::uint64_t since);

private:
    std::uint64_t since_ = 0;
    std::optional<std::uint64_t> last_;
    std::uint64_t spaces_ = 0;
    std::uint64_t spanNanos_ = 0;
};

}  // namespace vadoruv_eze
