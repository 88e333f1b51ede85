/*
 * Receives a video stream over a socket, decodes its frames and gathers timing statistics. Bytes
 * read from the socket and periodic ticks go into the receiver core, which returns actions that
 * perform carries out: send control bytes, close, or decode a frame. Decoding reports back to the
 * core, either as a presented frame or as a request for a keyframe. Session state is touched on
 * one queue, and the public methods enter it synchronously, so callers need no lock of their own.
 */
#include "VadoruvEze/LoopbackReceiver.h"

#include <sys/socket.h>

#include <cerrno>

#include "Platform/Executor/SerialQueue.h"

namespace vadoruv_eze {

using display_core::VideoReceiverCore;

std::shared_ptr<LoopbackReceiver> LoopbackReceiver::make(platform::files::UniqueFd fd,
                                                         display_core::VideoSecurity security,
                                                         display_core::VideoDecodeCapabilities capabilities,
                                                         std::shared_ptr<platform::executor::Executor> queue,
                                                         display_vt::HardwarePolicy decoderPolicy) {
    if (!queue) {
        queue = std::make_shared<platform::executor::SerialQueue>(queueLabel);
    }
    // Shared ownership is needed before start, because startOnQueue takes a weak reference to the
    // object; without an owner that reference would be empty and both callbacks would do nothing.
    return std::shared_ptr<LoopbackReceiver>(
        new LoopbackReceiver(std::move(fd), std::move(security), capabilities, std::move(queue), decoderPolicy));
}

// core_ is initialised from the clock of queue_, so queue_ has to stay declared ahead of core_ in
// the class.
LoopbackReceiver::LoopbackReceiver(platform::files::UniqueFd fd, display_core::VideoSecurity security,
                                   display_core::VideoDecodeCapabilities capabilities,
                                   std::shared_ptr<platform::executor::Executor> queue,
                                   display_vt::HardwarePolicy decoderPolicy)
    : queue_(std::move(queue)),
      fd_(std::move(fd)),
      core_(queue_->now(), std::move(security), capabilities),
      decoderPolicy_(decoderPolicy) {}

// The watch and timer handles are members declared after the descriptor, so
// they are cancelled before it closes.
LoopbackReceiver::~LoopbackReceiver() = default;

void LoopbackReceiver::start() {
    queue_->invokeSync([this] { startOnQueue(); });
}

void LoopbackReceiver::stop() {
    queue_->invokeSync([this] { stopOnQueue(); });
}

LoopbackReceiver::Summary LoopbackReceiver::summary() {
    Summary result;
    // Capturing the local by reference is sound because invokeSync returns only after the lambda
    // has run.
    queue_->invokeSync([this, &result] { result = summaryOnQueue(); });
    return result;
}

std::optional<std::string> LoopbackReceiver::closedReason() {
    std::optional<std::string> result;
    queue_->invokeSync([this, &result] { result = closedReason_; });
    return result;
}

std::optional<platform::video::DecodedPicture> LoopbackReceiver::lastPicture() {
    std::optional<platform::video::DecodedPicture> result;
    queue_->invokeSync([this, &result] { result = lastPicture_; });
    return result;
}

void LoopbackReceiver::startOnQueue() {
    // Starting twice is harmless, and a receiver that was stopped cannot start again because its
    // descriptor is gone.
    if (!fd_ || read_.isActive()) {
        return;
    }
    // The callbacks hold weak references, so the watch and the timer do not keep the receiver
    // alive; a callback in progress holds it until it returns.
    std::weak_ptr<LoopbackReceiver> weak = weak_from_this();
    read_ = queue_->watchReadable(fd_.get(), [weak] {
        if (auto self = weak.lock()) {
            self->readAvailable();
        }
    });
    timer_ = queue_->every(tickInterval, [weak] {
        if (auto self = weak.lock()) {
            self->perform(self->core_.tick(self->queue_->now()));
        }
    });
    // Comes after the watch and timer are set, so that a close among these first actions cancels
    // both. In the reverse order they would be registered on a descriptor already closed.
    perform(core_.start(queue_->now()));
}

void LoopbackReceiver::stopOnQueue() {
    // Timer and watch are cancelled before the descriptor closes, as its number could be reused
    // for another file while still being watched.
    timer_.cancel();
    read_.cancel();
    fd_.reset();
}

void LoopbackReceiver::closeWith(std::string reason) {
    // The first reason is kept, so a later failure during shutdown does not hide the original
    // cause. A plain stop records none.
    if (!closedReason_) {
        closedReason_ = std::move(reason);
    }
    stopOnQueue();
}

void LoopbackReceiver::readAvailable() {
    if (!fd_) {
        return;
    }
    std::vector<std::uint8_t> buffer(readChunkBytes);
    const ssize_t count = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    // EWOULDBLOCK is EAGAIN on Linux.
    if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
        return;
    }
    // Zero means the peer closed the stream in order; other receive errors end the session with
    // the same reason.
    if (count <= 0) {
        closeWith(senderClosedReason);
        return;
    }
    buffer.resize(static_cast<std::size_t>(count));
    perform(core_.receive(buffer, queue_->now()));
}

void LoopbackReceiver::perform(std::vector<VideoReceiverCore::Action> actions) {
    for (auto& action : actions) {
        if (const auto* send = std::get_if<VideoReceiverCore::Send>(&action)) {
            const ssize_t written =
                ::send(fd_.get(), send->bytes.data(), send->bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            // An incomplete or failed control write ends the session rather than waiting.
            if (written != static_cast<ssize_t>(send->bytes.size())) {
                closeWith(controlWriteFailedReason);
                // Remaining actions are abandoned, since the descriptor they would use is now
                // closed.
                return;
            }
        } else if (const auto* close = std::get_if<VideoReceiverCore::Close>(&action)) {
            closeWith(close->reason);
            return;
        } else if (const auto* frame = std::get_if<VideoReceiverCore::Decode>(&action)) {
            decode(frame->frame, frame->format);
        }
    }
}

void LoopbackReceiver::decode(const display_core::AssembledFrame& frame, const display_core::StreamFormat& format) {
    // A copy, because the frame is const and the marks below are added to its timeline.
    auto timeline = frame.timeline;
    timeline.mark(tablet_protocol::TimestampPoint::decodeStart, queue_->now().nanoseconds());
    // The decoder is kept from frame to frame and rebuilt when the format changes or after a
    // failure has dropped it.
    if (!decoder_ || !decoder_->matches(format)) {
        decoder_.reset();
        if (auto made = display_vt::VideoDecoderSession::make(format, decoderPolicy_)) {
            decoder_ = std::move(*made);
        }
    }
    std::optional<platform::video::DecodedPicture> picture;
    if (decoder_) {
        if (auto decoded = decoder_->decode(frame.data)) {
            picture = std::move(*decoded);
        }
    }
    // Also covers a decoder that could not be created. The decoder is dropped, and a keyframe is
    // requested because later frames may depend on the one that was lost.
    if (!picture) {
        ++decodeErrors_;
        decoder_.reset();
        perform(core_.requestKeyframe(queue_->now()));
        return;
    }
    lastPicture_ = std::move(*picture);
    // One clock reading serves both marks, as nothing is displayed here; the time from decode end
    // to present is therefore zero.
    const auto presented = queue_->now().nanoseconds();
    timeline.mark(tablet_protocol::TimestampPoint::decodeEnd, presented);
    timeline.mark(tablet_protocol::TimestampPoint::present, presented);
    core_.framePresented(timeline);
}

LoopbackReceiver::Summary LoopbackReceiver::summaryOnQueue() const {
    Summary result;
    for (const auto& [stage, recorder] : core_.session()) {
        // Stages without samples are left out of the map rather than reported as zeros.
        if (recorder.totalRecorded() > 0) {
            result.stages.emplace(stage, recorder.summary());
        }
    }
    result.presented = core_.sessionPresented();
    result.unmeasured = core_.sessionUnmeasured();
    result.decodeErrors = decodeErrors_;
    result.lastReport = core_.lastReport();
    result.format = core_.format();
    // Stays at its default until the clock has an estimate.
    if (const auto estimate = core_.clock().current()) {
        result.offsetUncertainty = estimate->uncertaintyNanoseconds();
    }
    return result;
}

}  // namespace vadoruv_eze
