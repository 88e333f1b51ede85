#include "Platform/Video/PictureRate.h"

#include <algorithm>
#include <cmath>

namespace platform::video {

void PictureRate::add(std::int64_t presentationTime) {
    times_.push_back(presentationTime);
    while (times_.size() > 1 && presentationTime - times_.front() > windowNanos) {
        times_.pop_front();
    }
}

double PictureRate::rate() const {
    std::int64_t spanned = 0;
    std::int64_t spacings = 0;
    for (std::size_t i = 1; i < times_.size(); ++i) {
        const std::int64_t spacing = times_[i] - times_[i - 1];
        if (spacing > 0 && spacing <= pauseNanos) {
            spanned += spacing;
            ++spacings;
        }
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
