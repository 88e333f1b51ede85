#pragma once

#include "Platform/Executor/TaskHandleState.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace platform::executor::detail {

// a + b, held at the largest value instead of wrapping.
Nanos saturatingAdd(Nanos a, Nanos b);

// The deadline after `previous` on an interval's cadence that lies after
// `now`: previous + interval unless the executor fell behind, in which case
// the missed ticks are skipped. None when that lies past the end of the clock
// (or interval is 0), so a repeating timer cannot spin at the largest value.
std::optional<Nanos> nextTick(Nanos previous, Nanos interval, Nanos now);

// Timers in deadline order, equal deadlines in the order they were scheduled.
// Not thread-safe; each executor guards its own.
class TimerQueue {
public:
    struct Timer {
        std::uint64_t id = 0;
        Nanos deadline = 0;
        Nanos interval = 0;  // 0 for a one-shot timer
        Task task;
        std::shared_ptr<TaskHandle::State> state;
    };

    // Ids are unique per executor; a timer is queued at most once.
    void insert(Timer timer);
    std::optional<Nanos> earliest() const;
    // The earliest timer when its deadline is at or before now.
    std::optional<Timer> popDue(Nanos now);
    // Removed timers are handed back so the caller destroys their tasks
    // outside its own locks and loops.
    std::optional<Timer> remove(std::uint64_t id);
    std::vector<Timer> takeAll();
    std::size_t size() const { return byDeadline_.size(); }

private:
    using Key = std::pair<Nanos, std::uint64_t>;  // deadline, scheduling sequence

    std::map<Key, Timer> byDeadline_;
    std::unordered_map<std::uint64_t, Key> keys_;
    std::uint64_t nextSequence_ = 0;
};

}  // namespace platform::executor::detail
