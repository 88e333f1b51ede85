#pragma once

#include <array>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include "Base/Time.h"

namespace morvit_diagnostics {

// The arrival times of the last 256 pen packets. The receiver records on its
// queue; the diagnostics read from their own thread. One mutex guards the ring
// and is never held while calling out.
class PenArrivalLog {
public:
    static constexpr std::size_t capacity = 256;

    PenArrivalLog() = default;
    PenArrivalLog(const PenArrivalLog&) = delete;
    PenArrivalLog& operator=(const PenArrivalLog&) = delete;

    // An arrival earlier than the newest one is dropped, so the ring stays in order.
    void record(base::Instant arrival);
    // The held arrivals at or after since, oldest first.
    std::vector<base::Instant> arrivals(base::Instant since) const;
    std::optional<base::Instant> lastArrival() const;
    void reset();

private:
    struct Ring {
        std::array<base::Instant, capacity> values{};
        std::size_t next = 0;
        std::size_t count = 0;
        std::optional<base::Instant> last;
    };

    mutable std::mutex mutex_;
    Ring ring_;
};

}  // namespace morvit_diagnostics
