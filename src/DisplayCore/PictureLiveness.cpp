/*
 * Pure bookkeeping for the video pipeline: there is no clock or lock here, so callers pass in the
 * current time and act on the returned decision. A repair timer and a generation gate guard the
 * way into the decoder, a backlog measures the decoder's queue, and a liveness tracker turns
 * stream events into a state to show. They share no data. The backlog expects one finish per
 * admitted frame, oldest first, and the tracker expects presented frames to carry the generation
 * number it gave out on opening.
 */
#include "DisplayCore/PictureLiveness.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace display_core {

bool FrameRepair::update(bool owed, bool mayRequest, base::Instant now) {
    if (!owed) {
        owedSince_.reset();
        return false;
    }
    if (!owedSince_) {
        owedSince_ = now;
        return false;
    }
    // The start time is kept while the owner may not act, so a repair already overdue fires on the
    // first call that allows it.
    if (!mayRequest) {
        return false;
    }
    if (now >= *owedSince_ && now.since(*owedSince_) >= delay) {
        // Forgetting the start makes a debt that is still owed wait anew: after firing at 200 ms,
        // a call at 210 ms records a new start and the next repair is due at 410 ms.
        owedSince_.reset();
        return true;
    }
    return false;
}

void DecoderEpoch::begin(std::uint64_t generation) {
    generation_ = generation;
    needsKeyframe_ = true;
    needsSession_ = true;
}

DecoderEpoch::Decision DecoderEpoch::decide(std::uint64_t generation, bool isKeyframe) {
    // This check must come first, or a late keyframe from an older generation would clear the
    // keyframe wait of the current one.
    if (generation != generation_) {
        return Stale{};
    }
    if (needsKeyframe_) {
        if (!isKeyframe) {
            return AwaitingKeyframe{};
        }
        needsKeyframe_ = false;
    }
    // Only the first frame decoded after begin() or invalidate() asks for a new session. Both
    // flags are raised together, so that frame is a keyframe.
    return Decode{std::exchange(needsSession_, false)};
}

void DecoderEpoch::invalidate() {
    needsKeyframe_ = true;
    needsSession_ = true;
}

base::Duration DecodeBacklog::staleLimitNanos(std::int64_t framesPerSecond) {
    // Clamping also keeps the divisor above zero. At 60 frames per second the limit is about 33.3
    // ms, at 240 and above about 8.3 ms.
    const std::int64_t rate = framesPerSecond <= 0 ? 60 : std::min<std::int64_t>(framesPerSecond, 240);
    return base::Duration::seconds(2) / static_cast<std::uint64_t>(rate);
}

// An empty queue admits a frame of any size, since each refusal needs at least one frame already
// inside. Refused frames are counted but leave the queue untouched.
DecodeBacklog::Admission DecodeBacklog::admit(std::int64_t size, std::int64_t framesPerSecond,
                                              base::Instant now) {
    const base::Duration budget = staleLimitNanos(framesPerSecond);
    if (!handedAt_.empty() && now >= handedAt_.front() && now.since(handedAt_.front()) > budget) {
        ++refused_;
        return Behind{Stale{now.since(handedAt_.front())}};
    }
    const auto estimate = serviceEstimate();
    const bool skipChecks = estimate && handedAt_.empty();
    if (!skipChecks) {
        // The projection covers the frames already queued, not the new one. With a 33.3 ms budget
        // and a 12 ms estimate, two queued frames (24 ms) let it in and three (36 ms) do not.
        if (estimate) {
            // Saturates rather than wrapping.
            const base::Duration projected = *estimate * handedAt_.size();
            if (projected > budget) {
                ++refused_;
                return Behind{Slow{projected}};
            }
        }
        if (handedAt_.size() >= maxFrames) {
            ++refused_;
            return Behind{Frames{}};
        }
        const std::int64_t counted = std::max<std::int64_t>(size, 0);
        if (!handedAt_.empty() && bytes_ + counted > maxBytes) {
            ++refused_;
            return Behind{Bytes{}};
        }
    }
    // A negative size counts as zero, so the byte total cannot shrink on admission. The two queues
    // are pushed and popped together to stay in step.
    const std::int64_t counted = std::max<std::int64_t>(size, 0);
    handedAt_.push_back(now);
    sizes_.push_back(counted);
    bytes_ += counted;
    return Decode{};
}

void DecodeBacklog::finished(base::Instant now) {
    if (handedAt_.empty()) {
        return;
    }
    base::Instant start = handedAt_.front();
    handedAt_.pop_front();
    bytes_ -= sizes_.front();
    sizes_.pop_front();
    // A frame that waited behind another is timed from that one's finish. Frames handed over at 0
    // and 5 ms that finish at 10 and 18 ms count as 10 and 8 ms of service, not 10 and 13.
    if (lastFinishAt_ && *lastFinishAt_ > start) {
        start = *lastFinishAt_;
    }
    lastFinishAt_ = now;
    recentService_.push_back(now.since(start));
    if (recentService_.size() > serviceSamples) {
        recentService_.pop_front();
    }
}

// The refusal count survives, as it is a running total and not part of the queue.
void DecodeBacklog::reset() {
    handedAt_.clear();
    sizes_.clear();
    recentService_.clear();
    lastFinishAt_.reset();
    bytes_ = 0;
}

std::optional<base::Duration> DecodeBacklog::oldestAge(base::Instant now) const {
    if (handedAt_.empty()) {
        return std::nullopt;
    }
    return now.since(handedAt_.front());
}

std::optional<base::Duration> DecodeBacklog::serviceEstimate() const {
    if (recentService_.empty()) {
        return std::nullopt;
    }
    // Sorting works on a copy because recentService_ must stay in arrival order for finished() to
    // drop the oldest sample.
    std::vector<base::Duration> sorted(recentService_.begin(), recentService_.end());
    std::sort(sorted.begin(), sorted.end());
    return sorted[sorted.size() / 2];
}

std::uint64_t PictureLiveness::opened(base::Instant now) {
    ++generation_;
    open_ = true;
    decoded_ = false;
    lastReceive_ = now;
    lastFrameID_.reset();
    recovery_.reset();
    return generation_;
}

void PictureLiveness::closed(std::optional<std::string> reason) {
    // Closing takes a number as well: a stream opened as 1 closes as 2 and the next opens as 3, so
    // late frames of the first never match.
    ++generation_;
    open_ = false;
    decoded_ = false;
    lastFrameID_.reset();
    recovery_.reset();
    reason_ = std::move(reason);
}

void PictureLiveness::received(base::Instant now) {
    if (!open_) {
        return;
    }
    // Recovery starts when data returns after the gap, not when the gap begins. A further gap
    // keeps the first start time and frame id.
    if (now > lastReceive_ && now.since(lastReceive_) > stallThreshold && !recovery_) {
        recovery_ = Recovery{now, lastFrameID_};
    }
    lastReceive_ = std::max(lastReceive_, now);
}

bool PictureLiveness::isNewer(std::uint32_t a, std::uint32_t b) {
    // The subtraction wraps, so ids may roll over: 2 against 4294967295 gives 3 and is newer. Ids
    // exactly half the range apart are newer in neither direction.
    return a != b && static_cast<std::int32_t>(a - b) >= 0;
}

void PictureLiveness::presented(std::uint64_t generation, std::uint32_t frameID) {
    if (!open_ || generation != generation_) {
        return;
    }
    decoded_ = true;
    // Frames from before the gap may still come out of the decoder. If 40 was the newest shown, 40
    // or 39 leaves recovery running and 41 ends it; with none shown before, any frame ends it.
    if (recovery_ && (!recovery_->after || isNewer(frameID, *recovery_->after))) {
        recovery_.reset();
    }
    if (!lastFrameID_ || isNewer(frameID, *lastFrameID_)) {
        lastFrameID_ = frameID;
    }
}

PictureLiveness::State PictureLiveness::state(base::Instant now) const {
    if (!open_) {
        if (reason_) {
            return Disconnected{*reason_};
        }
        return Waiting{};
    }
    // Silence outranks the checks below, so a stream that has gone quiet reads as stalled even if
    // it never showed a frame.
    if (now > lastReceive_ && now.since(lastReceive_) > stallThreshold) {
        return Stalled{};
    }
    if (!decoded_) {
        return Connecting{};
    }
    if (!recovery_) {
        return Live{};
    }
    // Data may be flowing again, but after two seconds without a newer picture the state falls
    // back to stalled.
    if (now < recovery_->since || now.since(recovery_->since) <= recoveryWindow) {
        return Recovering{};
    }
    return Stalled{};
}

bool PictureLiveness::clearsPicture(const State& previous, const State& next) {
    const bool wasShowing =
        std::holds_alternative<Connecting>(previous) || std::holds_alternative<Live>(previous) ||
        std::holds_alternative<Stalled>(previous) || std::holds_alternative<Recovering>(previous);
    const bool isGone = std::holds_alternative<Waiting>(next) || std::holds_alternative<Disconnected>(next);
    return wasShowing && isGone;
}

PictureLiveness::TickEffects PictureLiveness::tick(const State& previous, base::Instant now) const {
    State next = state(now);
    const bool clear = clearsPicture(previous, next);
    // The request repeats on each tick while data keeps arriving and no newer frame has been
    // presented, even once the recovery window has passed.
    const bool request = open_ && recovery_ && now.since(lastReceive_) <= stallThreshold;
    return TickEffects{std::move(next), clear, request};
}

}  // namespace display_core
