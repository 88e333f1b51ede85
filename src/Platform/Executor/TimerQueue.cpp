#include "Platform/Executor/TimerQueue.h"

#include <limits>

namespace platform::executor::detail {

Nanos saturatingAdd(Nanos a, Nanos b) {
    constexpr Nanos kMax = std::numeric_limits<Nanos>::max();
    return b > kMax - a ? kMax : a + b;
}

std::optional<Nanos> nextTick(Nanos previous, Nanos interval, Nanos now) {
    constexpr Nanos kMax = std::numeric_limits<Nanos>::max();
    if (interval == 0) {
        return std::nullopt;
    }
    // Whole intervals already elapsed; the product cannot exceed now - previous.
    const Nanos elapsed = now > previous ? (now - previous) / interval * interval : 0;
    const Nanos last = previous + elapsed;
    if (interval > kMax - last) {
        return std::nullopt;
    }
    return last + interval;
}

void TimerQueue::insert(Timer timer) {
    const Key key{timer.deadline, nextSequence_++};
    keys_[timer.id] = key;
    byDeadline_.emplace(key, std::move(timer));
}

std::optional<Nanos> TimerQueue::earliest() const {
    if (byDeadline_.empty()) {
        return std::nullopt;
    }
    return byDeadline_.begin()->first.first;
}

std::optional<TimerQueue::Timer> TimerQueue::popDue(Nanos now) {
    if (byDeadline_.empty() || byDeadline_.begin()->first.first > now) {
        return std::nullopt;
    }
    auto node = byDeadline_.extract(byDeadline_.begin());
    keys_.erase(node.mapped().id);
    return std::move(node.mapped());
}

std::optional<TimerQueue::Timer> TimerQueue::remove(std::uint64_t id) {
    const auto found = keys_.find(id);
    if (found == keys_.end()) {
        return std::nullopt;
    }
    auto node = byDeadline_.extract(found->second);
    keys_.erase(found);
    if (node.empty()) {
        return std::nullopt;
    }
    return std::move(node.mapped());
}

std::vector<TimerQueue::Timer> TimerQueue::takeAll() {
    std::vector<Timer> all;
    all.reserve(byDeadline_.size());
    for (auto& [key, timer] : byDeadline_) {
        all.push_back(std::move(timer));
    }
    byDeadline_.clear();
    keys_.clear();
    return all;
}

}  // namespace platform::executor::detail
