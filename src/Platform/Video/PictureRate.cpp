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
    bursts_.clear();
    rate_ = nominal_;
}

bool PictureRate::add(std::int64_t presentationTime) {
    times_.push_back(presentationTime);
    // The time just added is never older than the window, so it ends the loop
    // before the deque runs empty.
    while (presentationTime - times_.front() > windowNanos) {
        times_.pop_front();
    }
    const auto fast = burst();
    if (fast) {
        bursts_.emplace_back(presentationTime, *fast);
    }
    while (!bursts_.empty() && presentationTime - bursts_.front().first > fallLookbackNanos) {
        bursts_.pop_front();
    }
    // A sudden rise moves the rate at once.
    if (fast && *fast >= rate_ * riseFactor) {
        return moveTo(*fast);
    }
    // Down, to the fastest burst of the last seconds, once they tell enough.
    if (bursts_.size() >= fallBursts) {
        double fastest = 0;
        for (const auto& [time, rate] : bursts_) {
            fastest = std::max(fastest, rate);
        }
        if (fastest * fallFactor <= rate_) {
            return moveTo(fastest);
        }
    }
    // Up, slowly: the measured rate above the rate in force for a second without a pause.
    const auto now = measured();
    const bool paused = times_.size() < 2 || presentationTime - times_[times_.size() - 2] > pauseNanos;
    if (!now || paused || !(*now > rate_ && differs(rate_, *now))) {
        aboveSince_.reset();
        return false;
    }
    if (!aboveSince_) {
        aboveSince_ = presentationTime;
        return false;
    }
    if (presentationTime - *aboveSince_ < holdNanos) {
        return false;
    }
    return moveTo(*now);
}

bool PictureRate::moveTo(double rate) {
    rate_ = std::min(rate, static_cast<double>(nominal_));
    aboveSince_.reset();
    return true;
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

std::optional<double> PictureRate::burst() const {
    if (times_.size() < static_cast<std::size_t>(burstSpacings) + 1) {
        return std::nullopt;
    }
    // The slowest of them: each one must show the rate, so a spacing from
    // before a change of rate, or one quick pair, makes no burst of it.
    std::int64_t slowest = 0;
    for (std::size_t i = times_.size() - burstSpacings; i < times_.size(); ++i) {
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
