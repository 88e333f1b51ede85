/*
 * Picks the next write for a stream from two message queues and at most two video frames, one
 * being sliced and one waiting. Offered frames enter the waiting place, move to slicing when it is
 * free, and leave as one encoded slice per call. Lost frames raise a flag that the owner reads and
 * clears to ask for a keyframe. Time comes in with each call, and the owner drives everything by
 * calling for writes until none is returned.
 */
#include "DisplayCore/PrioritySendScheduler.h"

#include <algorithm>

#include "DisplayCore/VideoChannelCodec.h"

namespace display_core {

namespace {
// The channel header and the slice header in front of every slice's data.
constexpr std::int64_t sliceOverheadBytes =
    static_cast<std::int64_t>(VideoChannel::headerBytes + VideoChannel::sliceHeaderBytes);
}  // namespace

// The lower bound of 1 on the slice size also keeps the divisor in sliceCountOf() above zero.
PrioritySendScheduler::Configuration::Configuration(std::int64_t maxSliceBytes, base::Duration maxVideoAge,
                                                    std::int64_t maxQueuedInput,
                                                    std::int64_t maxQueuedControl)
    : maxSliceBytes_(std::clamp<std::int64_t>(maxSliceBytes, 1, VideoChannel::maxSliceData)),
      maxVideoAge_(maxVideoAge),
      maxQueuedInput_(std::max<std::int64_t>(maxQueuedInput, 1)),
      maxQueuedControl_(std::max<std::int64_t>(maxQueuedControl, 1)) {}

PrioritySendScheduler::Configuration PrioritySendScheduler::Configuration::standard() {
    return Configuration(32768, base::Duration::milliseconds(100), 256, 64);
}

PrioritySendScheduler::PrioritySendScheduler(Configuration configuration) : configuration_(configuration) {}

bool PrioritySendScheduler::enqueueInput(Bytes bytes) {
    if (static_cast<std::int64_t>(input_.size()) >= configuration_.maxQueuedInput()) {
        return false;
    }
    input_.push_back(std::move(bytes));
    return true;
}

bool PrioritySendScheduler::enqueueControl(ControlMaker maker) {
    if (static_cast<std::int64_t>(control_.size()) >= configuration_.maxQueuedControl()) {
        return false;
    }
    control_.push_back(std::move(maker));
    return true;
}

bool PrioritySendScheduler::enqueueControlBytes(Bytes bytes) {
    // The wrapped maker ignores the write time, so these bytes go out exactly as queued.
    return enqueueControl([bytes = std::move(bytes)](base::Instant) { return bytes; });
}

std::int64_t PrioritySendScheduler::sliceCountOf(std::size_t byteCount) const {
    const auto n = static_cast<std::int64_t>(byteCount);
    const std::int64_t s = configuration_.maxSliceBytes();
    // Rounds up: 70000 bytes in slices of 32768 give (70000 + 32767) / 32768 = 3.
    return (n + s - 1) / s;
}

bool PrioritySendScheduler::tooOld(base::Instant offeredAt, base::Instant now) const {
    // An offer time later than now counts as fresh, and a frame exactly at the limit is still
    // sent.
    return now >= offeredAt && now.since(offeredAt) > configuration_.maxVideoAge();
}

void PrioritySendScheduler::offer(OutgoingVideoFrame frame, base::Instant now) {
    const std::size_t n = frame.data.size();
    // A refused frame leaves the waiting one in place, but later frames may depend on the refused
    // one, hence the keyframe flag.
    if (n < 1 || n > VideoChannel::maxVideoFrameBytes ||
        sliceCountOf(n) > static_cast<std::int64_t>(VideoChannel::maxSlicesPerFrame)) {
        ++counters_.framesRefused;
        needsKeyframe_ = true;
        return;
    }
    if (pending_) {
        ++counters_.framesReplaced;
        needsKeyframe_ = true;
    }
    // This has to follow the replacement check: a keyframe that replaces a waiting frame repairs
    // the loss itself, so the flag just raised is lowered again. It also settles any earlier
    // request.
    if (frame.isKeyframe) {
        needsKeyframe_ = false;
    }
    pending_ = Pending{std::move(frame), now};
}

// The lane is chosen afresh on every call, so a new input message waits behind at most one slice,
// not a whole frame. Control and video get no turn while input remains queued.
std::optional<ScheduledWrite> PrioritySendScheduler::nextWrite(base::Instant now) {
    if (!input_.empty()) {
        ScheduledWrite write{SendLane::input, std::move(input_.front()), {}, {}, {}};
        input_.pop_front();
        ++counters_.inputWritten;
        return write;
    }
    if (!control_.empty()) {
        ControlMaker maker = std::move(control_.front());
        control_.pop_front();
        ++counters_.controlWritten;
        // The maker runs only now, so a time it puts in the message is the write time and not the
        // queueing time.
        return ScheduledWrite{SendLane::control, maker(now), {}, {}, {}};
    }
    return videoStep(now);
}

std::optional<ScheduledWrite> PrioritySendScheduler::videoStep(base::Instant now) {
    // Age is checked before every slice, so a frame can be dropped halfway, with some of its
    // slices already written.
    if (inFlight_ && tooOld(inFlight_->offeredAt, now)) {
        ++counters_.framesAbandoned;
        needsKeyframe_ = true;
        inFlight_.reset();
    }
    // A frame given up above makes room at once, and the waiting one can start within the same
    // call. Its age still runs from when it was offered, not from this move.
    if (!inFlight_ && pending_) {
        Pending next = std::move(*pending_);
        pending_.reset();
        if (tooOld(next.offeredAt, now)) {
            ++counters_.framesExpired;
            needsKeyframe_ = true;
        } else {
            const std::int64_t count = sliceCountOf(next.frame.data.size());
            inFlight_ = InFlight{std::move(next.frame), next.offeredAt, 0, count};
            ++counters_.framesStarted;
        }
    }
    if (!inFlight_) {
        return std::nullopt;
    }
    const OutgoingVideoFrame& frame = inFlight_->frame;
    const std::int64_t s = configuration_.maxSliceBytes();
    const auto n = static_cast<std::int64_t>(frame.data.size());
    // For 70000 bytes and slices of 32768, the offsets are 0, 32768 and 65536, and the last slice
    // carries 4464 bytes.
    const std::int64_t offset = inFlight_->nextSlice * s;
    const std::int64_t end = std::min(n, offset + s);
    const auto sliceIndex = static_cast<std::uint16_t>(inFlight_->nextSlice);
    auto slice = VideoSlice::make({.frameID = frame.frameID,
                                   .isKeyframe = frame.isKeyframe,
                                   .sliceIndex = sliceIndex,
                                   .sliceCount = static_cast<std::uint16_t>(inFlight_->sliceCount),
                                   .frameBytes = static_cast<std::uint32_t>(n),
                                   .captureTime = frame.captureTime,
                                   .encodeStart = frame.encodeStart,
                                   .encodeEnd = frame.encodeEnd,
                                   .sendTime = now.nanoseconds(),
                                   .data = Bytes(frame.data.begin() + offset, frame.data.begin() + end)});
    ScheduledWrite write{SendLane::video, VideoChannelCodec::encode(std::move(*slice)), frame.frameID,
                         sliceIndex, frame.encodeEnd};
    ++inFlight_->nextSlice;
    ++counters_.slicesWritten;
    if (inFlight_->nextSlice == inFlight_->sliceCount) {
        // This destroys the frame that the local reference points to, so it must stay after the
        // last use. The write already holds its own values.
        inFlight_.reset();
        ++counters_.framesCompleted;
    }
    return write;
}

std::optional<std::int64_t> PrioritySendScheduler::nextWriteSize() const {
    // Messages go first and are not sized here, so no value does not mean there is nothing to
    // send; hasWork() answers that.
    if (!input_.empty() || !control_.empty()) {
        return std::nullopt;
    }
    const std::int64_t s = configuration_.maxSliceBytes();
    if (inFlight_) {
        const auto n = static_cast<std::int64_t>(inFlight_->frame.data.size());
        return std::min(s, n - inFlight_->nextSlice * s) + sliceOverheadBytes;
    }
    if (pending_) {
        // A waiting frame would start with its first slice, which is the whole frame when it is
        // shorter than the slice size.
        return std::min(s, static_cast<std::int64_t>(pending_->frame.data.size())) + sliceOverheadBytes;
    }
    return std::nullopt;
}

bool PrioritySendScheduler::hasWork() const {
    // True does not promise a write: if the only frame left has grown too old, nextWrite() drops
    // it and returns nothing.
    return !input_.empty() || !control_.empty() || inFlight_ || pending_;
}

bool PrioritySendScheduler::takeNeedsKeyframe() {
    // Reading clears the flag, so several losses between two calls lead to a single request.
    return std::exchange(needsKeyframe_, false);
}

}  // namespace display_core
