#include "VadoruvEze/Once.h"

#include <limits>

namespace vadoruv_eze {

platform::executor::SerialQueue& deadlineQueue() {
    // Never destroyed: a creation may still be running when the process ends.
    static auto* queue = new platform::executor::SerialQueue("encoder-deadline");
    return *queue;
}

base::Instant deadlineAfter(base::Duration budget) {
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    const auto clamped = base::Duration::nanoseconds(std::min(budget.count(), largest));
    return deadlineQueue().now() + clamped;
}

}  // namespace vadoruv_eze
