/*
 * Carries one QUIC stream for a succession of attachments, with reads cut into whole frames and
 * writes held to a byte budget. The first attach starts the connection and a receive loop, in
 * which each completion asks for the next read until the stream is dead. Incoming frames go to the
 * current attachment, which posts them to its own queue; writes come back through send, and their
 * completions free budget and wake an attachment that was refused. Stream and attachment have a
 * mutex each, and each side releases its own before calling the other, so the two cannot deadlock.
 * Failure, end of stream and close all meet in markDead.
 */
#include "VadoruvEze/SharedVideoStream.h"

#include <utility>
#include <vector>

namespace vadoruv_eze {

namespace {

// The QUIC layer reports no error numbers: every network failure is -1.
VideoWireEnd readFailure() { return VideoWireEnd::readFailed(VideoWireEnd::noErrorNumber); }

}  // namespace

std::shared_ptr<SharedVideoStream> SharedVideoStream::make(std::shared_ptr<platform::quic::Stream> connection,
                                                           platform::executor::Executor& streamQueue) {
    // The constructor is private, out of reach of std::make_shared. Shared ownership is required,
    // as the queued tasks and callbacks find the stream through weak_from_this.
    return std::shared_ptr<SharedVideoStream>(new SharedVideoStream(std::move(connection), streamQueue));
}

SharedVideoStream::SharedVideoStream(std::shared_ptr<platform::quic::Stream> connection,
                                     platform::executor::Executor& streamQueue)
    : connection_(std::move(connection)), queue_(streamQueue) {}

SharedVideoStream::~SharedVideoStream() {
    bool wasDead = false;
    {
        const std::lock_guard guard(lock_);
        wasDead = std::exchange(dead_, true);
    }
    // Attachments own the stream, so none is left here to be told of an end. A stream already dead
    // had its cancel issued by markDead.
    if (!wasDead && connection_) {
        // The stream is confined to its executor; the task keeps it alive until then.
        queue_.post([connection = connection_] { connection->cancel(); });
    }
}

bool SharedVideoStream::isOpen() const {
    const std::lock_guard guard(lock_);
    return !dead_;
}

std::size_t SharedVideoStream::inFlight() const {
    const std::lock_guard guard(lock_);
    return inFlight_;
}

void SharedVideoStream::close() { markDead(VideoWireEnd::closedByPeer()); }

void SharedVideoStream::attach(const std::shared_ptr<Attachment>& attachment) {
    bool wasStarted = false;
    bool isDead = false;
    {
        const std::lock_guard guard(lock_);
        // The attachment replaced here hears nothing; its next write returns nullopt because it is
        // no longer current.
        current_ = attachment;
        // Start and the receive loop happen once per stream. Later attachments are picked up by
        // the running loop through current_.
        wasStarted = std::exchange(started_, true);
        isDead = dead_;
    }
    if (isDead) {
        attachment->deliverEnd(VideoWireEnd::closedByPeer());
        return;
    }
    if (!wasStarted) {
        queue_.post([weak = weak_from_this()] {
            if (auto self = weak.lock()) {
                self->connection_->start();
                self->receiveNext();
            }
        });
    }
}

void SharedVideoStream::detach(const Attachment& attachment) {
    const std::lock_guard guard(lock_);
    // A replaced attachment may close after its successor has attached; without the comparison it
    // would cut off the successor.
    if (current_.lock().get() == &attachment) {
        current_.reset();
    }
}

void SharedVideoStream::receiveNext() {
    {
        const std::lock_guard guard(lock_);
        if (dead_) {
            return;
        }
    }
    // The callback holds the stream weakly, so an outstanding read does not keep it alive. At
    // least one byte is asked for, so a read can complete with part of a frame.
    connection_->receive(1, receiveMaximumBytes,
                         [weak = weak_from_this()](std::optional<platform::quic::Bytes> content, bool isComplete,
                                                   std::optional<platform::quic::QuicError> error) {
                             if (auto self = weak.lock()) {
                                 self->received(std::move(content), isComplete, std::move(error));
                             }
                         });
}

void SharedVideoStream::received(std::optional<platform::quic::Bytes> content, bool isComplete,
                                 std::optional<platform::quic::QuicError> error) {
    // Content is handled before the error and the completion flag, since the last bytes can arrive
    // together with either.
    if (content && !content->empty()) {
        std::vector<display_core::Bytes> frames;
        std::shared_ptr<Attachment> target;
        bool failed = false;
        {
            const std::lock_guard guard(lock_);
            if (dead_) {
                return;
            }
            // The splitter is fed even when nobody is attached. Those frames are dropped, but the
            // position within the stream stays right for the next attachment.
            frames = splitter_.append(*content);
            target = current_.lock();
            failed = splitter_.failure().has_value();
        }
        if (target) {
            for (auto& frame : frames) {
                target->deliverBytes(std::move(frame));
            }
        }
        // Frames that came out of the same append have been delivered above, so they reach the
        // attachment's queue before the end does.
        if (failed) {
            markDead(VideoWireEnd::readFailed(VideoWireEnd::malformedFrame));
            return;
        }
    }
    if (error) {
        markDead(readFailure());
    } else if (isComplete) {
        markDead(VideoWireEnd::closedByPeer());
    } else {
        receiveNext();
    }
}

std::optional<std::size_t> SharedVideoStream::send(const Attachment& attachment, std::span<const std::uint8_t> bytes) {
    const std::size_t count = bytes.size();
    {
        const std::lock_guard guard(lock_);
        // nullopt means this attachment can write no more, while 0 below means try again after a
        // wake-up.
        if (dead_ || current_.lock().get() != &attachment) {
            return std::nullopt;
        }
        // With 60,000 bytes in flight, 7,584 more reach exactly 67,584 and are taken, while 7,585
        // are refused whole. With nothing in flight even 100,000 are taken, as a write above the
        // limit could otherwise never go out.
        if (inFlight_ > 0 && inFlight_ + count > maxInFlightBytes) {
            return 0;
        }
        // Reserved under the same lock as the check, before the task runs, so that concurrent or
        // quickly repeated writes cannot claim the same room.
        inFlight_ += count;
    }
    // The bytes are copied because the caller's span may be gone by the time the task runs.
    queue_.post([weak = weak_from_this(), data = platform::quic::Bytes(bytes.begin(), bytes.end()), count]() mutable {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        self->connection_->send(std::move(data), platform::quic::ContentContext{}, false,
                                [weak, count](std::optional<platform::quic::QuicError> failure) {
                                    if (auto stream = weak.lock()) {
                                        stream->sendCompleted(count, std::move(failure));
                                    }
                                });
    });
    return count;
}

void SharedVideoStream::sendCompleted(std::size_t count, std::optional<platform::quic::QuicError> error) {
    std::shared_ptr<Attachment> target;
    {
        const std::lock_guard guard(lock_);
        // Clamped because the counter is unsigned and would wrap to a huge value below zero, which
        // would block later writes.
        inFlight_ -= std::min(inFlight_, count);
        target = current_.lock();
    }
    if (error) {
        markDead(VideoWireEnd::writeFailed(VideoWireEnd::noErrorNumber));
    } else if (target) {
        target->notifyWritable();
    }
}

void SharedVideoStream::markDead(VideoWireEnd reason) {
    std::shared_ptr<Attachment> taken;
    {
        const std::lock_guard guard(lock_);
        // The first reason wins: later failures return here, so the end is delivered at most once
        // from this method.
        if (dead_) {
            return;
        }
        dead_ = true;
        taken = current_.lock();
        current_.reset();
    }
    // On the stream's own executor the cancel runs at once; from elsewhere it is posted, with the
    // connection held by the task in case this object goes first.
    if (queue_.isCurrent()) {
        connection_->cancel();
    } else {
        queue_.post([connection = connection_] { connection->cancel(); });
    }
    if (taken) {
        taken->deliverEnd(reason);
    }
}

// ---------------------------------------------------------------------------

std::shared_ptr<SharedVideoStream::Attachment> SharedVideoStream::Attachment::make(
    std::shared_ptr<SharedVideoStream> stream) {
    return std::shared_ptr<Attachment>(new Attachment(std::move(stream)));
}

void SharedVideoStream::Attachment::start(platform::executor::Executor& queue, OnBytes onBytes, OnEnd onEnd,
                                          OnWritable onWritable) {
    {
        const std::lock_guard guard(lock_);
        // Only the first start counts, and none after close.
        if (closed_ || queue_ != nullptr) {
            return;
        }
        queue_ = &queue;
        onBytes_ = std::move(onBytes);
        onEnd_ = std::move(onEnd);
        onWritable_ = std::move(onWritable);
    }
    // Called with lock_ released: on a dead stream attach calls deliverEnd straight away, which
    // takes the same non-recursive mutex. The callbacks are stored first so that this end is
    // heard.
    stream_->attach(shared_from_this());
}

std::optional<std::size_t> SharedVideoStream::Attachment::write(std::span<const std::uint8_t> bytes) {
    {
        const std::lock_guard guard(lock_);
        if (closed_) {
            return std::nullopt;
        }
        // Marked before asking, so a send completing in between cannot be
        // missed; an accepted write clears it again (at worst one spare wake-up).
        waiting_ = true;
    }
    const auto accepted = stream_->send(*this, bytes);
    // Only a refusal leaves the mark set, so the next completed send wakes this attachment. An
    // accepted write or a finished stream needs no wake-up.
    if (accepted != std::optional<std::size_t>{0}) {
        clearWaiting();
    }
    return accepted;
}

void SharedVideoStream::Attachment::pauseWritable() { clearWaiting(); }

void SharedVideoStream::Attachment::close() {
    {
        const std::lock_guard guard(lock_);
        if (closed_) {
            return;
        }
        closed_ = true;
        waiting_ = false;
        queue_ = nullptr;
        onBytes_ = nullptr;
        onEnd_ = nullptr;
        onWritable_ = nullptr;
    }
    // Tasks posted before close hold their own copies of the callbacks and may still run
    // afterwards.
    stream_->detach(*this);
}

void SharedVideoStream::Attachment::deliverBytes(std::vector<std::uint8_t> frame) {
    // Posted under the lock, so once close has returned nothing more is posted
    // to a queue that may be going away.
    const std::lock_guard guard(lock_);
    if (queue_ != nullptr && onBytes_) {
        queue_->post([callback = onBytes_, frame = std::move(frame)] { callback(frame); });
    }
}

void SharedVideoStream::Attachment::deliverEnd(VideoWireEnd reason) {
    const std::lock_guard guard(lock_);
    if (queue_ != nullptr && onEnd_) {
        queue_->post([callback = onEnd_, reason] { callback(reason); });
    }
}

void SharedVideoStream::Attachment::markWaiting() {
    const std::lock_guard guard(lock_);
    waiting_ = true;
}

void SharedVideoStream::Attachment::clearWaiting() {
    const std::lock_guard guard(lock_);
    waiting_ = false;
}

bool SharedVideoStream::Attachment::isWaiting() const {
    const std::lock_guard guard(lock_);
    return waiting_;
}

void SharedVideoStream::Attachment::notifyWritable() {
    const std::lock_guard guard(lock_);
    if (!waiting_) {
        return;
    }
    // Cleared before posting, so several sends completing in a row give one wake-up for one
    // refused write.
    waiting_ = false;
    if (queue_ != nullptr && onWritable_) {
        queue_->post([callback = onWritable_] { callback(); });
    }
}

}  // namespace vadoruv_eze
