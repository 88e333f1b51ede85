/*
 * Sliding-window rate limiting over a list of remembered times, plus display text for a link
 * route. allow prunes the list, asks wouldAllow for the verdict and records the time only on a
 * yes, so refused attempts use up none of the window.
 */
#include "DuroroDavedCore/SpikeReceiverLimits.h"

#include <algorithm>

namespace duroro_daved_core {

SpikeLaunchLimiter::SpikeLaunchLimiter(const SpikeRateLimit& limit)
    : limit_{limit.minInterval, limit.window, std::max<std::int64_t>(limit.maxPerWindow, 1)} {
    // Capped so that a huge maximum reserves little up front; the list can still grow past 256.
    recent_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit_.maxPerWindow, 256)));
}

namespace {

// Times at or after now stay; no subtraction may wrap.
bool expired(base::Instant t, base::Instant now, base::Duration window) {
    return now > t && now - t >= window;
}

}  // namespace

bool SpikeLaunchLimiter::allow(base::Instant now) {
    std::erase_if(recent_, [&](base::Instant t) { return expired(t, now, limit_.window); });
    if (!wouldAllow(now)) {
        return false;
    }
    recent_.push_back(now);
    return true;
}

bool SpikeLaunchLimiter::wouldAllow(base::Instant now) const {
    // Judged over the times a prune would keep, without pruning.
    std::optional<base::Instant> last;
    std::int64_t kept = 0;
    for (base::Instant t : recent_) {
        if (!expired(t, now, limit_.window)) {
            last = t;
            ++kept;
        }
    }
    // A time before the last kept one is refused as well. With a 30 ms interval, 29 ms after the
    // last is refused and 30 ms passes.
    if (last && (now < *last || now - *last < limit_.minInterval)) {
        return false;
    }
    return kept < limit_.maxPerWindow;
}

std::string_view describe(SpikeLinkRoute route) {
    return route == SpikeLinkRoute::usb ? "USB" : "Wi-Fi";
}

}  // namespace duroro_daved_core
