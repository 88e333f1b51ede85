#include "Platform/Video/PictureRate.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace platform::video {

void PictureRate::add(std::int64_t presentationTime) {
    times_.push_back(presentationTime);
    // The time just added is never older than the window, so it ends the loop
    // before the deque runs empty.
    while (presentationTime - times_.front() > windowNanos) {
        times_.pop_front();
    }
}

double PictureRate::rate() const {
    std::int64_t spanned = 0;
    std::int64_t spacings = 0;
    // Each time against the one before it: the walk only ever reads times the
    // deque holds, whatever its length.
    std::optional<std::int64_t> previous;
    for (const std::int64_t time : times_) {
        if (previous) {
            const std::int64_t spacing = time - *previous;
            if (spacing > 0 && spacing <= pauseNanos) {
                spanned += spacing;
                ++spacings;
            }
        }
        previous = time;
    }
    const auto nominal = static_cast<double>(nominal_);
    if (spacings == 0) {
        return nominal;
    }
    return std::min(nominal, static_cast<double>(spacings) * 1e9 / static_cast<double>(spanned));
}

bool PictureRate::differs(double inForce, double measured) {
    return std::abs(measured - inForce) > inForce / 10.0;
}

}  // namespace platform::video
