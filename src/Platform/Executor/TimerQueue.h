#pragma once

#include "Base/Time.h"
#include "Platform/Executor/TaskHandleState.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::executor::detail {

// The deadline after `previous` on an interval's cadence that lies after
// `now`: previous + interval unless the executor fell behind, in which case
// the missed ticks are skipped. None when that lies past the end of the clock
// (or interval is 0), so a repeating timer cannot spin at the largest value.
std::optional<base::Instant> nextTick(base::Instant previous, base::Duration interval, base::Instant now);

// Timers in deadline order, equal deadlines in the order they were scheduled.
// Not thread-safe; each executor guards its own.
class TimerQueue {
public:
    struct Timer {
        std::uint64_t id = 0;
        base::Instant deadline;
        base::Duration interval;  // zero for a one-shot timer
        Task task;
        std::shared_ptr<TaskHandle::State> state;
    };

    // Ids are unique per executor; a timer is queued at most once.
    void insert(Timer timer);
    std::optional<base::Instant> earliest() const;
    // The earliest timer when its deadline is at or before now.
    std::optional<Timer> popDue(base::Instant now);
    // Removed timers are handed back so the caller destroys their tasks
    // outside its own locks and loops.
    std::optional<Timer> remove(std::uint64_t id);
    std::vector<Timer> takeAll();
    std::size_t size() const { return byDeadline_.size(); }

private:
    using Key = std::pair<base::Instant, std::uint64_t>;  // deadline, scheduling sequence

    std::map<Key, Timer> byDeadline_;
    std::unordered_map<std::uint64_t, Key> keys_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace platform::executor::detail
