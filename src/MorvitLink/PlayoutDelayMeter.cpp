#include "MorvitLink/PlayoutDelayMeter.h"

#include <algorithm>

namespace morvit_link {

void PlayoutDelayMeter::setSmoothing(PenSmoothing smoothing) {
    if (smoothing == smoothing_) {
        return;
    }
    first_ = 0;
    count_ = 0;
    ordered_ = true;
    lastMs_.reset();
    smoothing_ = smoothing;
}

void PlayoutDelayMeter::popFront() {
    first_ = (first_ + 1) % capacity;
    --count_;
}

void PlayoutDelayMeter::forgetOld(base::Instant now) {
    const auto old = [&](const Hold& hold) { return hold.at < now && now - hold.at > span; };
    if (ordered_) {
        while (count_ > 0 && old(hold(0))) {
            popFront();
        }
        return;
    }
    // Out of order: keep the young ones in their order, wherever the old are.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        if (!old(hold(i))) {
            hold(kept++) = hold(i);
        }
    }
    count_ = kept;
}

void PlayoutDelayMeter::record(base::Duration nanos, base::Instant now) {
    // With the lowest delay nothing is held and addedMs reads 0 without the
    // holds; any other smoothing starts over empty, so these are never read.
    if (smoothing_ == PenSmoothing::lowestDelay) {
        return;
    }
    forgetOld(now);
    while (count_ > capacity - 1) {
        popFront();
    }
    if (count_ == 0) {
        ordered_ = true;
    } else if (now < hold(count_ - 1).at) {
        ordered_ = false;
    }
    hold(count_) = {now, nanos};
    ++count_;
}

std::optional<int> PlayoutDelayMeter::addedMs(base::Instant now) {
    if (smoothing_ == PenSmoothing::lowestDelay) {
        return 0;
    }
    forgetOld(now);
    if (count_ == 0) {
        return lastMs_;
    }
    // Saturating: real holds are tiny, but a bogus one must not wrap the sum.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        sum = base::saturatingAdd(sum, hold(i).nanos.count());
    }
    const std::uint64_t mean = sum / count_;
    const std::uint64_t ms = base::saturatingAdd(mean, 500'000) / 1'000'000;
    lastMs_ = static_cast<int>(std::min<std::uint64_t>(ms, 60));
    return lastMs_;
}

}  // namespace morvit_link
