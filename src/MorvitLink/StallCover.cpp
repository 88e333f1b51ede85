/*
 * Turns the regular stalls of a pen window into the delay that would cover them. update moves
 * wanted_ with hysteresis, and adopt copies it to applied_ unless told to hold.
 */
#include "MorvitLink/StallCover.h"

#include <algorithm>

namespace morvit_link {

bool StallCover::isUsable(const std::optional<PenWindow>& window) {
    return window && window->samples >= LinkQuality::Thresholds::minimumPenSamples &&
           window->activeNanos >= LinkQuality::Thresholds::minimumActiveNanos;
}

base::Duration StallCover::cover(const std::optional<PenWindow>& window) {
    if (!window) {
        return {};
    }
    const auto pattern = LinkQuality::periodicStalls(window->stalls);
    if (!pattern) {
        return {};
    }
    const auto* stalls = pattern->as<LinkCause::PeriodicStalls>();
    const auto stall = base::Duration::milliseconds(static_cast<std::uint64_t>(stalls->stallMs));
    if (stall < smallestStall) {
        return {};
    }
    // A 30 ms stall gives 34 ms; from 56 ms on, the result stays at 60 ms.
    return std::min(stall + margin, largestCover);
}

void StallCover::update(const std::optional<PenWindow>& window) {
    // An unusable window neither extends nor breaks a lowering run.
    if (!isUsable(window)) {
        return;
    }
    const base::Duration candidate = cover(window);
    // With 40 ms wanted, 43 ms raises it at once, 38 ms ends a lowering run and 37 ms extends it.
    if (candidate >= wanted_ + hysteresisNanos) {
        wanted_ = candidate;
        lower_.clear();
    } else if (wanted_ >= candidate + hysteresisNanos) {
        lower_.push_back(candidate);
        if (lower_.size() >= loweringRun) {
            // The largest candidate still covers every window of the run.
            wanted_ = *std::max_element(lower_.begin(), lower_.end());
            lower_.clear();
        }
    } else {
        lower_.clear();
    }
}

base::Duration StallCover::adopt(bool hold) {
    if (!hold) {
        applied_ = wanted_;
    }
    return applied_;
}

}  // namespace morvit_link
