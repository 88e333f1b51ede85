#include "MorvitLink/PlayoutDelayMeter.h"

#include <algorithm>

namespace morvit_link {

void PlayoutDelayMeter::setSmoothing(PenSmoothing smoothing) {
    if (smoothing == smoothing_) {
        return;
    }
    holds_.clear();
    lastMs_.reset();
    smoothing_ = smoothing;
}

void PlayoutDelayMeter::forgetOld(base::Instant now) {
    std::erase_if(holds_, [&](const Hold& hold) { return hold.at < now && now - hold.at > span; });
}

void PlayoutDelayMeter::record(base::Duration nanos, base::Instant now) {
    forgetOld(now);
    while (holds_.size() > capacity - 1) {
        holds_.pop_front();
    }
    holds_.push_back({now, nanos});
}

std::optional<int> PlayoutDelayMeter::addedMs(base::Instant now) {
    if (smoothing_ == PenSmoothing::lowestDelay) {
        return 0;
    }
    forgetOld(now);
    if (holds_.empty()) {
        return lastMs_;
    }
    // Saturating: real holds are tiny, but a bogus one must not wrap the sum.
    std::uint64_t sum = 0;
    for (const Hold& hold : holds_) {
        sum = base::saturatingAdd(sum, hold.nanos.count());
    }
    const std::uint64_t mean = sum / holds_.size();
    const std::uint64_t ms = base::saturatingAdd(mean, 500'000) / 1'000'000;
    lastMs_ = static_cast<int>(std::min<std::uint64_t>(ms, 60));
    return lastMs_;
}

}  // namespace morvit_link
