#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/LinkMetrics.h"
#include "MorvitLink/LinkPreferences.h"

namespace morvit_link {

namespace playout_detail {

struct HistoryEntry {
    base::Instant at;
    base::Duration excess;
    bool operator==(const HistoryEntry&) const = default;
};

// The nearest-rank quantile q of the selected excesses, capped; 0 with fewer
// than 16 of them.
base::Duration quantile(std::vector<base::Duration>& excesses, base::Duration cap, double q);

}  // namespace playout_detail

// A small jitter buffer for Wi-Fi pen samples: each timed sample is held for
// the part of the playout target that its own lateness has not used up, within
// the hold budget of the smoothing choice, so posted samples keep the spacing
// at which the iPad sent them. Releases and untimed samples flush what waits.
template <class Item>
class PenPlayout {
public:
    struct Waiting {
        Item item;
        base::Instant due;
    };

    static constexpr base::Duration baseDelayNanos = base::Duration::milliseconds(12);
    static constexpr base::Duration ceilingNanos = base::Duration::milliseconds(60);
    static constexpr double automaticQuantile = 0.9;
    static constexpr double smoothestQuantile = 0.99;
    static constexpr base::Duration automaticWindowNanos = base::Duration::seconds(1);
    static constexpr base::Duration smoothestWindowNanos = base::Duration::seconds(3);
    static constexpr std::size_t minimumSamples = 16;
    static constexpr std::size_t historyCapacity = 1024;
    static constexpr std::size_t maxWaiting = 32;

    explicit PenPlayout(PenSmoothing smoothing) : smoothing_(smoothing) {}

    // The items to post now, in order.
    std::vector<Item> push(Item item, std::optional<PenSampleTiming> timing, bool isRelease,
                           base::Instant now, std::optional<base::Instant> receivedAt) {
        if (!timing || isRelease) {
            lastDue_ = now;
            if (timing) {
                lastSentAt_ = timing->sentAt;
            }
            std::vector<Item> result = takeFront(queue_.size());
            result.push_back(std::move(item));
            return result;
        }
        const base::Duration target = targetDelay(now);
        record(timing->excessNanos, now);
        const base::Instant base = receivedAt ? std::min(now, *receivedAt) : now;
        base::Instant due = target > timing->excessNanos ? base + (target - timing->excessNanos) : base;
        due = std::min(std::max(due, lastDue_), base + maximumHold());
        if (smoothing_ == PenSmoothing::automatic && lastSentAt_ && timing->sentAt > *lastSentAt_) {
            const std::uint64_t spacing = timing->sentAt - *lastSentAt_;
            const std::uint64_t room = std::numeric_limits<std::uint64_t>::max() - lastDue_.nanoseconds();
            if (spacing < (std::uint64_t{1} << 63) && 2 * spacing <= room) {
                const base::Instant paced = lastDue_ + base::Duration::nanoseconds(2 * spacing);
                due = std::min(due, std::max(base, paced));
            }
        }
        lastDue_ = due;
        lastSentAt_ = timing->sentAt;
        std::vector<Item> released = releaseDue(now);
        if (queue_.empty() && now >= due) {
            released.push_back(std::move(item));
            return released;
        }
        queue_.push_back({std::move(item), due});
        for (Item& ready : releaseDue(now)) {
            released.push_back(std::move(ready));
        }
        while (queue_.size() > maxWaiting) {
            released.push_back(std::move(queue_.front().item));
            queue_.pop_front();
        }
        return released;
    }

    // Removes and returns, in order, everything up to the last item that is due.
    std::vector<Item> releaseDue(base::Instant now) {
        std::size_t count = 0;
        for (std::size_t i = 0; i < queue_.size(); ++i) {
            if (queue_[i].due <= now) {
                count = i + 1;
            }
        }
        return takeFront(count);
    }

    std::optional<base::Instant> nextDueAt() const {
        std::optional<base::Instant> earliest;
        for (const Waiting& waiting : queue_) {
            if (!earliest || waiting.due < *earliest) {
                earliest = waiting.due;
            }
        }
        return earliest;
    }

    base::Duration targetDelay(base::Instant now) const {
        switch (smoothing_) {
            case PenSmoothing::lowestDelay:
                return {};
            case PenSmoothing::automatic:
                select(now, automaticWindowNanos, baseDelayNanos);
                return std::max(playout_detail::quantile(scratch_, baseDelayNanos, automaticQuantile),
                                cover_);
            case PenSmoothing::smoothest:
                select(now, smoothestWindowNanos, base::Duration::max());
                return playout_detail::quantile(scratch_, ceilingNanos, smoothestQuantile);
        }
        return {};
    }

    base::Duration maximumHold() const {
        switch (smoothing_) {
            case PenSmoothing::lowestDelay:
                return {};
            case PenSmoothing::automatic:
                return std::max(baseDelayNanos, cover_);
            case PenSmoothing::smoothest:
                return ceilingNanos;
        }
        return {};
    }

    std::size_t waitingCount() const { return queue_.size(); }

    // Drops, without posting, every waiting item the predicate matches, and
    // forgets the last send time.
    void reset(const std::function<bool(const Item&)>& matches) {
        std::erase_if(queue_, [&](const Waiting& waiting) { return matches(waiting.item); });
        lastSentAt_.reset();
    }

    PenSmoothing smoothing() const { return smoothing_; }
    void setSmoothing(PenSmoothing smoothing) { smoothing_ = smoothing; }
    base::Duration cover() const { return cover_; }
    void setCover(base::Duration cover) { cover_ = std::min(cover, ceilingNanos); }
    base::Instant lastDue() const { return lastDue_; }
    std::optional<std::uint64_t> lastSentAt() const { return lastSentAt_; }
    std::size_t historyCount() const { return history_.size(); }

private:
    // The excesses of the history entries at or before now and at most `window`
    // old, up to `largest`, into scratch_. Entries are normally in time order,
    // which lets the walk stop at the first one too old.
    void select(base::Instant now, base::Duration window, base::Duration largest) const {
        scratch_.clear();
        const auto take = [&](const playout_detail::HistoryEntry& entry) {
            if (entry.at <= now && now - entry.at <= window && entry.excess <= largest) {
                scratch_.push_back(entry.excess);
            }
        };
        if (!ordered_) {
            std::for_each(history_.begin(), history_.end(), take);
            return;
        }
        for (auto it = history_.rbegin(); it != history_.rend(); ++it) {
            if (it->at <= now && now - it->at > window) {
                break;
            }
            take(*it);
        }
    }

    void record(base::Duration excess, base::Instant now) {
        const auto old = [&](const playout_detail::HistoryEntry& entry) {
            return entry.at < now && now - entry.at > smoothestWindowNanos;
        };
        if (ordered_) {
            while (!history_.empty() && old(history_.front())) {
                history_.pop_front();
            }
        } else {
            std::erase_if(history_, old);
        }
        while (history_.size() > historyCapacity - 1) {
            history_.pop_front();
        }
        if (history_.empty()) {
            ordered_ = true;
        } else if (now < history_.back().at) {
            ordered_ = false;
        }
        history_.push_back({now, excess});
    }

    std::vector<Item> takeFront(std::size_t count) {
        std::vector<Item> items;
        items.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            items.push_back(std::move(queue_.front().item));
            queue_.pop_front();
        }
        return items;
    }

    std::deque<playout_detail::HistoryEntry> history_;
    // Whether history_ is in time order (it is unless the clock went back).
    bool ordered_ = true;
    mutable std::vector<base::Duration> scratch_;
    std::deque<Waiting> queue_;
    base::Instant lastDue_;
    std::optional<std::uint64_t> lastSentAt_;
    PenSmoothing smoothing_;
    base::Duration cover_;
};

}  // namespace morvit_link
