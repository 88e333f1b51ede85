/*
 * Keeps a bit allowance that refills with time and may go into debt. The level is stored as of the
 * last packet's time; levelAt works out the refill since then without storing it, and spend does
 * so before taking a packet out.
 */
#include "Platform/Video/RateBucket.h"

#include <algorithm>

namespace platform::video {

RateBucket::RateBucket(std::int64_t capacityBits, std::int64_t bitsPerSecond)
    : capacity_(std::max<std::int64_t>(capacityBits, 0)),
      rate_(std::max<std::int64_t>(bitsPerSecond, 0)),
      level_(capacity_) {}

void RateBucket::reset(std::int64_t capacityBits, std::int64_t bitsPerSecond) {
    const std::int64_t spent = capacity_ - level_;
    capacity_ = std::max<std::int64_t>(capacityBits, 0);
    rate_ = std::max<std::int64_t>(bitsPerSecond, 0);
    // Spending 600 of 1000 and then moving to a capacity of 800 leaves 200.
    level_ = std::min(capacity_ - spent, capacity_);
}

std::int64_t RateBucket::levelAt(std::int64_t time) const {
    if (!started_ || time <= at_) {
        return level_;
    }
    // In floating point: nanoseconds times bits a second overflow 64 bits within seconds.
    const double gained = static_cast<double>(time - at_) * static_cast<double>(rate_) / 1e9;
    const std::int64_t room = capacity_ - level_;
    // Compared before the cast, so a long gap can't produce a value too large for the integer.
    return gained >= static_cast<double>(room) ? capacity_ : level_ + static_cast<std::int64_t>(gained);
}

void RateBucket::spend(std::int64_t bits, std::int64_t time) {
    level_ = levelAt(time) - bits;
    if (!started_ || time > at_) {
        at_ = time;
    }
    started_ = true;
}

double RateBucket::fillAt(std::int64_t time) const {
    if (capacity_ <= 0) {
        return 1.0;
    }
    return std::clamp(static_cast<double>(levelAt(time)) / static_cast<double>(capacity_), 0.0, 1.0);
}

}  // namespace platform::video
