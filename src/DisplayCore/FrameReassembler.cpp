/*
 * Joins video slices into whole frames and decides which frames may be decoded. FrameReassembler
 * holds at most one partial frame, which ends as Complete, as Dropped, or silently when another
 * first slice arrives. DecodeChain works on the ID and keyframe flag that an assembled frame
 * carries, and its keyframe requests share one record of when the last was sent.
 */
#include "DisplayCore/FrameReassembler.h"

namespace display_core {

FrameReassembler::Outcome FrameReassembler::add(const VideoSlice& slice, base::Instant now) {
    // Index 0 starts afresh whatever came before; an unfinished frame is only counted as
    // abandoned, not returned as Dropped.
    if (slice.sliceIndex() == 0) {
        if (partial_) {
            ++abandoned_;
        }
        Partial next;
        next.frameID = slice.frameID();
        next.isKeyframe = slice.isKeyframe();
        next.expectedSlices = slice.sliceCount();
        next.frameBytes = slice.frameBytes();
        next.data.reserve(slice.frameBytes());
        next.timeline = FrameTimeline::fromSlice(slice);
        partial_ = std::move(next);
    }
    // After a drop, the remaining slices of that frame end up here and don't raise the malformed
    // count again.
    if (!partial_) {
        return Dropped{slice.frameID()};
    }
    Partial& frame = *partial_;
    // The size is tested before the bytes are appended, so the buffer never outgrows the announced
    // frame size.
    const bool fits = slice.frameID() == frame.frameID && slice.sliceIndex() == frame.nextSlice &&
                      slice.sliceCount() == frame.expectedSlices && slice.frameBytes() == frame.frameBytes &&
                      static_cast<std::int64_t>(frame.data.size() + slice.data().size()) <= frame.frameBytes;
    if (!fits) {
        ++malformed_;
        // The ID is copied first because frame refers into partial_, which the reset destroys.
        const std::uint32_t dropped = frame.frameID;
        partial_.reset();
        return Dropped{dropped};
    }
    frame.data.insert(frame.data.end(), slice.data().begin(), slice.data().end());
    if (slice.sliceIndex() + 1 != frame.expectedSlices) {
        frame.nextSlice = static_cast<std::uint16_t>(slice.sliceIndex() + 1);
        return Incomplete{};
    }
    Partial done = std::move(frame);
    partial_.reset();
    // All slices can fit and still fall short: three slices of 1000, 1000 and 900 bytes don't make
    // a frame of 3000.
    if (static_cast<std::int64_t>(done.data.size()) != done.frameBytes) {
        ++malformed_;
        return Dropped{done.frameID};
    }
    done.timeline.mark(tablet_protocol::TimestampPoint::videoReceive, now.nanoseconds());
    return Complete{
        AssembledFrame{done.frameID, done.isKeyframe, std::move(done.data), std::move(done.timeline)}};
}

std::int64_t FrameReassembler::bufferedBytes() const {
    return partial_ ? static_cast<std::int64_t>(partial_->data.size()) : 0;
}

DecodeChain::Decision DecodeChain::decide(std::uint32_t frameID, bool isKeyframe, base::Instant now) {
    if (isKeyframe) {
        awaitingKeyframe_ = false;
        lastDecoded_ = frameID;
        return Decode{};
    }
    // The successor wraps, so frame 0 follows 4294967295. If 9 arrives after 7, the gate closes,
    // and a late 8 is discarded too although it is the next ID.
    if (!lastDecoded_ || frameID != static_cast<std::uint32_t>(*lastDecoded_ + 1)) {
        awaitingKeyframe_ = true;
    }
    if (!awaitingKeyframe_) {
        lastDecoded_ = frameID;
        return Decode{};
    }
    ++discarded_;
    return Discard{pacedRequest(KeyframeRequest::Reason::frameLost, now)};
}

std::optional<KeyframeRequest> DecodeChain::pacedRequest(KeyframeRequest::Reason reason, base::Instant now) {
    // At exactly 500 ms a request goes out again. An instant earlier than the last request also
    // passes, as the elapsed time would mean nothing.
    if (lastRequestAt_ && now >= *lastRequestAt_ && now.since(*lastRequestAt_) < requestSpacing) {
        return std::nullopt;
    }
    lastRequestAt_ = now;
    ++requestsSent_;
    return KeyframeRequest{reason, lastDecoded_.value_or(0)};
}

std::optional<KeyframeRequest> DecodeChain::decoderFailed(base::Instant now) {
    awaitingKeyframe_ = true;
    return pacedRequest(KeyframeRequest::Reason::decoderError, now);
}

KeyframeRequest DecodeChain::streamStarted(base::Instant now) {
    lastDecoded_.reset();
    awaitingKeyframe_ = true;
    // Recording the instant makes later paced requests wait 500 ms from the stream start.
    lastRequestAt_ = now;
    ++requestsSent_;
    return KeyframeRequest{KeyframeRequest::Reason::streamStart, 0};
}

std::optional<KeyframeRequest> DecodeChain::requestKeyframe(base::Instant now) {
    return pacedRequest(KeyframeRequest::Reason::frameLost, now);
}

}  // namespace display_core
