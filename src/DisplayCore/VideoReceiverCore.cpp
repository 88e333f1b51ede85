/*
 * Turns received bytes, ticks and decoder events into lists of actions, with time passed in by the
 * caller. Bytes go through the deframer to handle, which opens sealed messages, and on to
 * handlePlain, which picks the step for each kind. Slices pass the reassembler and then the decode
 * chain before they leave as a Decode. An accepted hello sets peerReady_, which lets video in and
 * starts pings and reports; closed_ ends both receive and tick for good. The owner must carry out
 * Sends in list order, because each sealed one has already used up its counter.
 */
#include "DisplayCore/VideoReceiverCore.h"

#include <algorithm>
#include <limits>

namespace display_core {

namespace {
constexpr std::int64_t windowRecorderCapacity = 1024;
constexpr std::int64_t sessionRecorderCapacity = 65536;
}  // namespace

// cipher_ is built from the member security_, not from the parameter, which has been moved from by
// then. This relies on security_ being declared before cipher_ in the class, since members are
// initialized in declaration order.
VideoReceiverCore::VideoReceiverCore(base::Instant now, VideoSecurity security,
                                     VideoDecodeCapabilities capabilities)
    : window_(now, windowRecorderCapacity),
      openedAt_(now),
      lastReceive_(now),
      lastReportAt_(now),
      security_(std::move(security)),
      cipher_(VideoCipher::make(security_, VideoPeer::iPad)),
      capabilities_(capabilities) {
    // framePresented only walks the entries already in the map, so each stage needs its recorder
    // from the start.
    for (const FrameStage stage : base::allCases<FrameStage>) {
        session_.emplace(stage, tablet_protocol::LatencyRecorder(sessionRecorderCapacity));
    }
}

std::vector<VideoReceiverCore::Action> VideoReceiverCore::start(base::Instant now) {
    openedAt_ = now;
    return {};
}

Bytes VideoReceiverCore::outgoing(const VideoMessage& message) {
    Bytes frame = VideoChannelCodec::encode(message);
    // Sealing advances the send counter, so a frame returned from here must be sent once and in
    // order; the opening side accepts only the next number.
    if (cipher_) {
        return cipher_->seal(frame);
    }
    return frame;
}

void VideoReceiverCore::sendRequest(std::vector<Action>& actions,
                                    const std::optional<KeyframeRequest>& request) {
    // The decode chain may decide not to ask. Counting after this test keeps keyframeRequests
    // equal to the requests put into action lists.
    if (!request) {
        return;
    }
    ++window_.report().keyframeRequests;
    actions.push_back(Send{outgoing(*request)});
}

// Takes over the actions gathered so far, so replies and frames from earlier messages still reach
// the owner ahead of the Close.
std::vector<VideoReceiverCore::Action> VideoReceiverCore::closeWith(std::vector<Action> actions,
                                                                    std::string reason) {
    closed_ = true;
    actions.push_back(Close{std::move(reason)});
    return actions;
}

std::vector<VideoReceiverCore::Action> VideoReceiverCore::receive(std::span<const std::uint8_t> bytes,
                                                                  base::Instant now) {
    if (closed_) {
        return {};
    }
    // Any call counts as a sign of life, even when the bytes do not complete a message.
    lastReceive_ = now;
    std::vector<Action> actions;
    for (VideoMessage& message : deframer_.append(bytes)) {
        if (auto reason = handle(std::move(message), now, actions)) {
            return closeWith(std::move(actions), std::move(*reason));
        }
    }
    // Tested after the loop, so the messages append did return are handled before the stream ends.
    if (deframer_.failure()) {
        return closeWith(std::move(actions), "video stream error: " + deframer_.failure()->describe());
    }
    return actions;
}

std::optional<std::string> VideoReceiverCore::handle(VideoMessage message, base::Instant now,
                                                     std::vector<Action>& actions) {
    const bool sealed = message.kind() == VideoMessageKind::sealed;
    if (!cipher_) {
        if (sealed) {
            return "sealed message on a TLS stream";
        }
        return handlePlain(std::move(message), now, actions);
    }
    // Hellos travel unsealed even on a sealed stream, so they must be let through before the test
    // for unsealed messages.
    if (message.kind() == VideoMessageKind::hello) {
        return handlePlain(std::move(message), now, actions);
    }
    if (!sealed) {
        return peerReady_ ? "unsealed message" : "video before hello";
    }
    if (!peerReady_) {
        return "video before hello";
    }
    const auto& box = *message.as<SealedMessage>();
    auto plaintext = cipher_->open(box.counter, box.ciphertext, box.tag);
    if (!plaintext) {
        return "sealed message refused: " + plaintext.error().describe();
    }
    // The result goes to handlePlain and not back to handle, so a seal is opened one level deep. A
    // hello found inside one ends the stream as a second hello, because peerReady_ is already set
    // here.
    auto inner = VideoChannelCodec::decodeFrame(*plaintext, VideoPeer::iPad);
    if (!inner) {
        return "sealed message malformed";
    }
    return handlePlain(std::move(*inner), now, actions);
}

std::optional<std::string> VideoReceiverCore::handlePlain(VideoMessage message, base::Instant now,
                                                          std::vector<Action>& actions) {
    switch (message.kind()) {
        case VideoMessageKind::hello:
            return handleHello(*message.as<VideoHello>(), now, actions);
        case VideoMessageKind::streamFormat:
            if (!peerReady_) {
                return "video before hello";
            }
            // A later format replaces this one. Decode actions already returned hold their own
            // copy and are not affected.
            format_ = std::move(*message.as<StreamFormat>());
            return std::nullopt;
        case VideoMessageKind::videoSlice:
            if (!peerReady_) {
                return "video before hello";
            }
            handleSlice(*message.as<VideoSlice>(), now, actions);
            return std::nullopt;
        case VideoMessageKind::pong: {
            const auto& pong = *message.as<ClockPong>();
            // Unsigned distance back from the next unused ID. With nextPingID_ at 10, pong 9 gives
            // 1 and is used, while pong 10 gives 0 and pong 11 wraps to 4294967295, and both are
            // ignored without closing. At one ping per 250 ms, 64 IDs span about 16 seconds.
            const std::uint32_t behind = nextPingID_ - pong.id;
            if (behind >= 1 && behind <= 64) {
                clock_.addSample(pong, now);
            }
            return std::nullopt;
        }
        case VideoMessageKind::ping:
        case VideoMessageKind::keyframeRequest:
        case VideoMessageKind::receiverReport:
        case VideoMessageKind::sealed:
            // The deframer and the sealed-frame decoder never let these through.
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> VideoReceiverCore::handleHello(const VideoHello& hello, base::Instant now,
                                                          std::vector<Action>& actions) {
    if (hello.role() != VideoPeer::mac || !hello.supportsCurrentVersion()) {
        return "Mac speaks video channel " + std::to_string(hello.minVersion()) + "-" +
               std::to_string(hello.maxVersion()) + "; this iPad speaks " +
               std::to_string(VideoChannel::version);
    }
    if (peerReady_) {
        return "second hello";
    }
    // The Mac's proof is compared before the iPad's own goes out in the reply, so a peer with a
    // wrong one gets no answer but the close.
    if (!sameProof(hello.proof(), security_.hello().mac)) {
        return "wrong proof";
    }
    peerReady_ = true;
    const VideoHello reply = VideoHello::iPadHello(hello, security_.hello().iPad,
                                                   capabilities_.contains(VideoDecodeCapabilities::hevc444));
    // Encoded directly and not through outgoing, because a hello is never sealed. It has to
    // precede the keyframe request, as the hello is the first message a side writes.
    actions.push_back(Send{VideoChannelCodec::encode(reply)});
    sendRequest(actions, chain_.streamStarted(now));
    return std::nullopt;
}

void VideoReceiverCore::handleSlice(const VideoSlice& slice, base::Instant now,
                                    std::vector<Action>& actions) {
    ReceiverReport& report = window_.report();
    // abandoned() is a running total, so the difference around add gives the frames this slice
    // made it give up: from 7 to 9 adds 2 to framesIncomplete. A Dropped outcome adds one more
    // below.
    const std::int64_t abandonedBefore = reassembler_.abandoned();
    auto outcome = reassembler_.add(slice, now);
    const std::int64_t abandoned = reassembler_.abandoned() - abandonedBefore;
    report.framesIncomplete += static_cast<std::uint32_t>(
        std::clamp<std::int64_t>(abandoned, 0, std::numeric_limits<std::uint32_t>::max()));
    if (std::holds_alternative<FrameReassembler::Dropped>(outcome)) {
        ++report.framesIncomplete;
        return;
    }
    auto* complete = std::get_if<FrameReassembler::Complete>(&outcome);
    if (complete == nullptr) {
        return;
    }
    AssembledFrame& frame = complete->frame;
    if (frame.isKeyframe) {
        ++report.keyframesReceived;
    }
    // Tested before the chain is asked, so decide never accepts a frame that cannot be handed to a
    // decoder.
    if (!format_) {
        ++report.framesDiscardedAwaitingKeyframe;
        sendRequest(actions, chain_.decoderFailed(now));
        return;
    }
    const auto decision = chain_.decide(frame.frameID, frame.isKeyframe, now);
    if (const auto* discard = std::get_if<DecodeChain::Discard>(&decision)) {
        ++report.framesDiscardedAwaitingKeyframe;
        sendRequest(actions, discard->request);
        return;
    }
    actions.push_back(Decode{std::move(frame), *format_});
}

std::vector<VideoReceiverCore::Action> VideoReceiverCore::tick(base::Instant now) {
    if (closed_) {
        return {};
    }
    std::vector<Action> actions;
    if (peerReady_) {
        // The timeouts need more than their limit, so exactly 3 seconds of silence still passes,
        // whereas pings and reports are due at exactly their interval.
        if (now.since(lastReceive_) > silenceTimeout) {
            return closeWith({}, "the Mac went silent");
        }
        if (!lastPing_ || now.since(*lastPing_) >= pingInterval) {
            // Set to now and not to the previous due time, so a tick that comes a second late
            // sends one ping, not a burst of four.
            lastPing_ = now;
            actions.push_back(Send{outgoing(ClockPing{nextPingID_, now.nanoseconds()})});
            ++nextPingID_;
        }
    } else {
        // Counts from openedAt_ whatever arrives, so a peer that keeps sending bytes but completes
        // no hello is still cut off.
        if (now.since(openedAt_) > helloTimeout) {
            return closeWith({}, "no hello from the Mac");
        }
        if (now.since(lastReceive_) > silenceTimeout) {
            return closeWith({}, "the Mac went silent");
        }
    }
    if (now.since(lastReportAt_) >= reportInterval) {
        lastReportAt_ = now;
        // The window is closed even before the hello, when the report is only kept in lastReport_.
        // Otherwise the first report sent would cover all the waiting time.
        ReceiverReport report = window_.close(now, clock_.current());
        lastReport_ = report;
        if (peerReady_) {
            actions.push_back(Send{outgoing(std::move(report))});
        }
    }
    return actions;
}

std::vector<VideoReceiverCore::Action> VideoReceiverCore::requestKeyframe(base::Instant now) {
    std::vector<Action> actions;
    ++window_.report().decodeErrors;
    sendRequest(actions, chain_.decoderFailed(now));
    return actions;
}

std::vector<VideoReceiverCore::Action> VideoReceiverCore::frameDiscarded(base::Instant now) {
    std::vector<Action> actions;
    ++window_.report().framesDiscardedAwaitingKeyframe;
    sendRequest(actions, chain_.decoderFailed(now));
    return actions;
}

std::vector<VideoReceiverCore::Action> VideoReceiverCore::requestRecoveryKeyframe(base::Instant now) {
    std::vector<Action> actions;
    if (closed_ || !peerReady_) {
        return actions;
    }
    // Unlike the two calls above, this adds neither a decode error nor a discarded frame, and uses
    // the chain's requestKeyframe in place of decoderFailed.
    sendRequest(actions, chain_.requestKeyframe(now));
    return actions;
}

void VideoReceiverCore::framePresented(const FrameTimeline& timeline) {
    // Read once, so the window and the session recorders measure this frame with the same clock
    // estimate.
    const auto estimate = clock_.current();
    window_.record(timeline, estimate);
    ++sessionPresented_;
    // Such a frame still counts as presented, and any stage that does have a duration is recorded
    // below.
    if (!timeline.duration(FrameStage::captureToGlass, estimate)) {
        ++sessionUnmeasured_;
    }
    for (auto& [stage, recorder] : session_) {
        if (const auto nanos = timeline.duration(stage, estimate)) {
            recorder.record(*nanos);
        }
    }
}

void VideoReceiverCore::presenterSkipped() {
    ++window_.report().framesSkippedByPresenter;
}

}  // namespace display_core
