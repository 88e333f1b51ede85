/*
 * Keeps pen arrival times in a fixed ring that overwrites its oldest entry once full. record
 * refuses a time that runs backwards, so arrivals can filter by time and still return an ordered
 * list. Each operation holds the mutex for its whole body.
 */
#include "MorvitDiagnostics/PenArrivalLog.h"

#include <algorithm>

namespace morvit_diagnostics {

void PenArrivalLog::record(base::Instant arrival) {
    const std::lock_guard lock(mutex_);
    if (ring_.last && arrival < *ring_.last) {
        return;
    }
    ring_.values[ring_.next] = arrival;
    ring_.next = (ring_.next + 1) % capacity;
    ring_.count = std::min(ring_.count + 1, capacity);
    ring_.last = arrival;
}

std::vector<base::Instant> PenArrivalLog::arrivals(base::Instant since) const {
    const std::lock_guard lock(mutex_);
    std::vector<base::Instant> result;
    result.reserve(ring_.count);
    // Adding capacity before subtracting keeps the unsigned value from wrapping; next 3 with count
    // 256 gives 3, the slot due to be overwritten next and so the oldest.
    std::size_t index = (ring_.next + capacity - ring_.count) % capacity;
    for (std::size_t taken = 0; taken < ring_.count; ++taken) {
        if (ring_.values[index] >= since) {
            result.push_back(ring_.values[index]);
        }
        index = (index + 1) % capacity;
    }
    return result;
}

std::optional<base::Instant> PenArrivalLog::lastArrival() const {
    const std::lock_guard lock(mutex_);
    return ring_.last;
}

void PenArrivalLog::reset() {
    const std::lock_guard lock(mutex_);
    ring_ = Ring{};
}

}  // namespace morvit_diagnostics
