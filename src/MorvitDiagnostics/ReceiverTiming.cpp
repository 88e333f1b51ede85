/*
 * Records post waits and the gaps in which the pen has no controller. noteLoss opens a gap once a
 * controller has been seen; the next noteSample closes it and, unless its time precedes the loss,
 * stores the length.
 */
#include "MorvitDiagnostics/ReceiverTiming.h"

#include <algorithm>
#include <limits>

namespace morvit_diagnostics {

void ReceiverTiming::noteReceiveToPost(base::Instant receivedAt, base::Instant postedAt) {
    receiveToPost.record(postedAt.since(receivedAt));
}

void ReceiverTiming::noteLoss(base::Instant at) {
    if (hadController && !lostAt) {
        lostAt = at;
    }
}

void ReceiverTiming::noteSample(base::Instant at) {
    if (lostAt && at >= *lostAt) {
        ++reconnects;
        const std::uint64_t millis = at.since(*lostAt).count() / 1'000'000;
        // Capped so that the narrowing cast below cannot wrap a very long gap, over about 49.7
        // days, into a short one.
        const std::uint64_t capped =
            std::min<std::uint64_t>(millis, std::numeric_limits<std::uint32_t>::max());
        if (reconnectMillis.size() >= reconnectHistory) {
            reconnectMillis.erase(reconnectMillis.begin());
        }
        reconnectMillis.push_back(static_cast<std::uint32_t>(capped));
    }
    lostAt.reset();
    hadController = true;
}

}  // namespace morvit_diagnostics
