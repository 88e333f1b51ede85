#include "DuroroDavedCore/SpikeReceiverLimits.h"

#include <algorithm>

namespace duroro_daved_core {

SpikeLaunchLimiter::SpikeLaunchLimiter(const SpikeRateLimit& limit)
    : limit_{limit.minIntervalNanos, limit.windowNanos, std::max<std::int64_t>(limit.maxPerWindow, 1)} {
    recent_.reserve(static_cast<std::size_t>(std::min<std::int64_t>(limit_.maxPerWindow, 256)));
}

namespace {

// Times at or after now stay; no subtraction may wrap.
bool expired(std::uint64_t t, std::uint64_t now, std::uint64_t window) {
    return now > t && now - t >= window;
}

}  // namespace

bool SpikeLaunchLimiter::allow(std::uint64_t now) {
    std::erase_if(recent_, [&](std::uint64_t t) { return expired(t, now, limit_.windowNanos); });
    if (!wouldAllow(now)) {
        return false;
    }
    recent_.push_back(now);
    return true;
}

bool SpikeLaunchLimiter::wouldAllow(std::uint64_t now) const {
    // Judged over the times a prune would keep, without pruning.
    std::optional<std::uint64_t> last;
    std::int64_t kept = 0;
    for (std::uint64_t t : recent_) {
        if (!expired(t, now, limit_.windowNanos)) {
            last = t;
            ++kept;
        }
    }
    if (last && (now < *last || now - *last < limit_.minIntervalNanos)) {
        return false;
    }
    return kept < limit_.maxPerWindow;
}

std::string_view describe(SpikeLinkRoute route) {
    return route == SpikeLinkRoute::usb ? "USB" : "Wi-Fi";
}

}  // namespace duroro_daved_core
