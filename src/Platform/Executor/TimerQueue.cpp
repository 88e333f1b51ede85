/*
 * Keeps timers in a map ordered by deadline and insertion number, with a second map from timer id
 * to that key so that a cancel can find its entry. Insertion fills both maps and each removal
 * clears both, so they must change together. nextTick is separate arithmetic that gives a
 * repeating timer its following deadline.
 */
#include "Platform/Executor/TimerQueue.h"

namespace platform::executor::detail {

std::optional<base::Instant> nextTick(base::Instant previous, base::Duration interval, base::Instant now) {
    if (interval == base::Duration::zero()) {
        return std::nullopt;
    }
    // Whole intervals already elapsed; the product cannot exceed now - previous.
    const base::Duration elapsed = interval * (now.since(previous).count() / interval.count());
    // With previous 1000, interval 250 and now 1600, 600 / 250 gives 2 whole intervals, so last is
    // 1500 and the result 1750.
    const base::Instant last = previous + elapsed;
    // Compared with the room left, so the sum is formed only once it is known to fit.
    if (interval > base::Instant::max() - last) {
        return std::nullopt;
    }
    return last + interval;
}
void TimerQueue::insert(Timer timer) {
    const Key key{timer.deadline, nextSequence_++};
    keys_[timer.id] = key;
    byDeadline_.emplace(key, std::move(timer));
}

std::optional<base::Instant> TimerQueue::earliest() const {
    if (byDeadline_.empty()) {
        return std::nullopt;
    }
    return byDeadline_.begin()->first.first;
}

std::optional<TimerQueue::Timer> TimerQueue::popDue(base::Instant now) {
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
