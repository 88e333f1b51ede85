#include "Platform/Video/PictureRate.h"

#include <algorithm>
#include <cmath>

namespace platform::video {

PictureRate::PictureRate(int nominal) : nominal_(std::max(nominal, 1)), rate_(nominal_) {}

void PictureRate::setNominal(int framesPerSecond) {
    const int nominal = std::max(framesPerSecond, 1);
    if (nominal == nominal_) {
        return;
    }
    nominal_ = nominal;
    // The pictures so far came at the old capture rate.
    times_.clear();
    awaySince_.reset();
    rate_ = nominal_;
}

bool PictureRate::add(std::int64_t presentationTime) {
    times_.push_back(presentationTime);
    // The time just added is never older than the window, so it ends the loop
    // before the deque runs empty.
    while (presentationTime - times_.front() > windowNanos) {
        times_.pop_front();
    }
    // A sudden rise moves the rate at once.
    if (const auto fast = recent(); fast && *fast >= rate_ * riseFactor) {
        moveTo(*fast);
        return true;
    }
    const auto now = measured();
    const bool paused = times_.size() < 2 || presentationTime - times_[times_.size() - 2] > pauseNanos;
    const int side = !now || !differs(rate_, *now) ? 0 : (*now > rate_ ? 1 : -1);
    if (side == 0 || paused) {
        awaySince_.reset();
        return false;
    }
    if (!awaySince_ || awaySide_ != side) {
        awaySince_ = presentationTime;
        awaySide_ = side;
        return false;
    }
    if (presentationTime - *awaySince_ < holdNanos) {
        return false;
    }
    moveTo(*now);
    return true;
}

void PictureRate::moveTo(double rate) {
    rate_ = std::min(rate, static_cast<double>(nominal_));
    awaySince_.reset();
}

std::optional<double> PictureRate::measured() const {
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
    if (spacings == 0) {
        return std::nullopt;
    }
    return std::min(static_cast<double>(nominal_),
                    static_cast<double>(spacings) * 1e9 / static_cast<double>(spanned));
}

std::optional<double> PictureRate::recent() const {
    if (times_.size() < static_cast<std::size_t>(riseSpacings) + 1) {
        return std::nullopt;
    }
    // The slowest of them: each one must show the faster rate, so a spacing
    // from before a change of rate, or one quick pair, moves nothing.
    std::int64_t slowest = 0;
    for (std::size_t i = times_.size() - riseSpacings; i < times_.size(); ++i) {
        const std::int64_t spacing = times_[i] - times_[i - 1];
        if (spacing <= 0 || spacing > pauseNanos) {
            return std::nullopt;
        }
        slowest = std::max(slowest, spacing);
    }
    return std::min(static_cast<double>(nominal_), 1e9 / static_cast<double>(slowest));
}

bool PictureRate::differs(double inForce, double measured) {
    return std::abs(measured - inForce) > inForce / 10.0;
}

}  // namespace platform::video
