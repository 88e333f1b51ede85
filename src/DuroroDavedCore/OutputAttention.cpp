/*
 * Decides which single notice about the output the user should see. Releases and failures are
 * recorded as they occur, and each observe call then settles the notice: an input still held
 * outranks a recent failure.
 */
#include "DuroroDavedCore/OutputAttention.h"

namespace duroro_daved_core {

void OutputAttentionTracker::watch(const HeldInput& released) {
    watching_ = watching_.unionWith(released);
}

void OutputAttentionTracker::noteFailure(base::Instant now) {
    failedAt_ = now;
    // A notice about a held input stays in place; the stored time lets a later observe report the
    // failure.
    if (!attention_) {
        attention_ = OutputAttention::outputFailed();
    }
}

void OutputAttentionTracker::observe(const HeldInput& held, const HeldInput& own, base::Instant now) {
    // An input pressed again since its release is rightly held, so own is taken out.
    const HeldInput still = watching_.intersection(held).subtracting(own);
    if (!still.isEmpty()) {
        // Inputs the system no longer reports leave the watch for good.
        watching_ = still;
        attention_ = OutputAttention::stillHeld(still);
        return;
    }
    watching_ = HeldInput{};
    if (!failedAt_) {
        attention_.reset();
    } else if (*failedAt_ <= now && now.since(*failedAt_) < failureWindow) {
        attention_ = OutputAttention::outputFailed();
    } else {
        failedAt_.reset();
        attention_.reset();
    }
}

bool OutputAttentionTracker::isBusy() const {
    return attention_.has_value() || !watching_.isEmpty();
}

}  // namespace duroro_daved_core
