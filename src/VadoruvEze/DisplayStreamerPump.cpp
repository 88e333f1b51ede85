// The streamer's frame path: captured frames to the encoder (at most two in
// flight), encoded frames to the scheduler, and the scheduler's writes,
// sealed and paced, to the wire while it takes bytes.
#include <algorithm>

#include "Base/Overloaded.h"
#include "DisplayCore/ParameterSetInspector.h"
#include "DisplayCore/VideoChannelCodec.h"
#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/StreamerConnection.h"

namespace vadoruv_eze {

namespace {

// The kind byte of a frame header: hellos are never sealed.
constexpr std::size_t kindOffset = 3;

}  // namespace

// Entry point for captured pictures. A frame is counted before its token is checked, so late
// frames of an earlier run still show in the captured count but go no further.
void DisplayStreamer::captured(Frame frame, Token token) {
    ++stats_.captured;
    if (!runningWith(token)) {
        return;
    }
    captureMeter_.record(frame.captureTime);
    // An unchanged frame still feeds the capture rate meter above, but costs no encode and does
    // not replace lastFrame_.
    if (!frame.changed) {
        ++stats_.skippedUnchanged;
        return;
    }
    // Kept with its token for repairIfOwed(), which can send the picture again when no new one
    // comes.
    lastFrame_.emplace(frame, token);
    // While the encoder for this run is still being made, the two newest frames wait here. With A
    // and B held, the arrival of C drops A and counts it as skipped.
    if (beforeEncoder_ && beforeEncoder_->first == token) {
        auto& frames = beforeEncoder_->second;
        frames.push_back(std::move(frame));
        if (frames.size() > 2) {
            frames.erase(frames.begin());
            ++stats_.skippedBusy;
            skippedSinceEncode_ = true;
        }
        return;
    }
    encode(frame.image, frame.captureTime, token, false);
}

// Submits one picture if the run, the connection, the encoder and the send queue all allow it.
// repeat marks a repair of an old picture, which is left out of the skip counts.
void DisplayStreamer::encode(const platform::video::PictureRef& image, std::uint64_t captureTime, Token token,
                             bool repeat) {
    // A resized encoder takes over at the first picture of its own size; until then pictures of
    // the old size keep going to the old encoder. This comes first because the checks below look
    // at encoder_.
    if (image && pendingEncoder_ && pendingEncoder_->size == PixelSize{image->width, image->height}) {
        swapEncoder();
    }
    if (!image || !runningWith(token) || !wantsCapture() || !connection_ || !connection_->peerReady || !encoder_) {
        return;
    }
    // After a swap, late pictures of the former size may still arrive and would not fit the new
    // encoder.
    if (switchedSize_ && encoder_->settings().size != PixelSize{image->width, image->height}) {
        if (!repeat) {
            ++stats_.skippedResize;
        }
        return;
    }
    auto& scheduler = connection_->scheduler;
    // Frames are dropped before encoding, where a loss does no harm to later frames, instead of
    // piling up. skippedSendBusy counts the share of skippedBusy caused by the send queue, and
    // adapt() reads it as a sign of congestion.
    if (encodesInFlight_ >= maxEncodesInFlight || scheduler.hasPendingFrame()) {
        if (!repeat) {
            ++stats_.skippedBusy;
            if (scheduler.hasPendingFrame()) {
                ++stats_.skippedSendBusy;
            }
            // Remembers that the viewer lacks the newest picture, so repairIfOwed() can make up
            // for it if the screen then stays still.
            skippedSinceEncode_ = true;
        }
        return;
    }
    const base::Instant at = now();
    bool force = false;
    if (forceNextKeyframe_) {
        force = true;
    } else if (scheduler.needsKeyframe()) {
        // Keyframes asked for through the scheduler are spaced out, as they are large. A request
        // inside the spacing is not taken, so it stays owed for a later frame; a repair need not
        // wait.
        if (repeat || at.since(lastForcedKeyframe_) >= keyframeSpacing) {
            scheduler.takeNeedsKeyframe();
            force = true;
        }
    }
    if (force) {
        forceNextKeyframe_ = false;
        lastForcedKeyframe_ = at;
    }
    skippedSinceEncode_ = false;
    // Raised before the call, so encoded() finds the count already right whenever it runs.
    ++encodesInFlight_;
    // A repair carries the present time, since the old capture time would make the picture look
    // late in the latency figures.
    const std::int32_t status = encoder_->encode(image, repeat ? at.nanoseconds() : captureTime, force);
    // The picture was not accepted, so its slot is given back here, and the forced keyframe
    // cleared above is owed again.
    if (status != 0) {
        --encodesInFlight_;
        ++stats_.encodeErrors;
        forceNextKeyframe_ = true;
    } else if (repeat) {
        ++stats_.repairs;
    }
}

// Called on each tick to send the last picture again when a keyframe or a skipped frame is owed
// and no fresh frame has settled it. repair_ decides the moment from the two conditions and the
// time.
void DisplayStreamer::repairIfOwed(base::Instant at) {
    if (connection_ && connection_->peerReady && lastFrame_) {
        const Token token = lastFrame_->second;
        const bool owed = forceNextKeyframe_ || connection_->scheduler.needsKeyframe() || skippedSinceEncode_;
        const bool allowed = runningWith(token) && wantsCapture() && encoder_ && encodesInFlight_ <= 1 &&
                             !connection_->scheduler.hasPendingFrame();
        if (repair_.update(owed, allowed, at)) {
            // A copy keeps the picture alive even if lastFrame_ changes during the encode.
            const Frame frame = lastFrame_->first;
            encode(frame.image, frame.captureTime, token, true);
        }
        return;
    }
    // Without a ready peer or a picture, repair_ is still told that nothing is owed, so its state
    // keeps up.
    repair_.update(false, false, at);
}

// Takes an encoder's result. The epoch says which encoder made it and the generation which
// connection it was meant for; both must match before the frame is sent.
void DisplayStreamer::encoded(EncodeResult result, std::optional<std::uint64_t> generation, std::uint64_t epoch) {
    // swapEncoder() has already set the count to zero, so a late result of the old encoder must
    // not lower it again on behalf of the new one.
    if (epoch != encoderEpoch_) {
        return;
    }
    // The slot is freed before the connection is checked, because an encode has finished whether
    // or not anyone is left to receive it.
    encodesInFlight_ = std::max(encodesInFlight_ - 1, 0);
    if (!connection_ || !generation || connection_->generation != *generation) {
        return;
    }
    StreamerConnection& connection = *connection_;
    std::visit(
        base::Overloaded{
            [this](const EncodeResult::Failed&) {
                ++stats_.encodeErrors;
                // A failure forces the very next frame to be a keyframe, while a dropped frame
                // asks through the scheduler and so respects the keyframe spacing.
                forceNextKeyframe_ = true;
            },
            [&connection, this](const EncodeResult::Dropped&) {
                ++stats_.encoderDropped;
                connection.scheduler.requestKeyframe();
            },
            [&connection, this](const EncodeResult::Frame& produced) {
                const EncodedFrame& frame = produced.frame;
                if (!wantsCapture() || !lifecycle_.isRunning()) {
                    ++stats_.discardedAfterStop;
                    return;
                }
                // Parameter sets go out on the first frame of a connection and again when they
                // change, queued ahead of the frame that needs them.
                if (frame.parameterSets && encoder_ &&
                    !(connection.formatSent && frame.parameterSets == lastParameterSets_)) {
                    const EncoderSettings& settings = encoder_->settings();
                    // Values are clamped before the narrowing casts: 300 frames per second becomes
                    // 255, where a bare cast to eight bits would give 44.
                    auto format = display_core::StreamFormat::make(
                        settings.codec, static_cast<std::uint16_t>(std::clamp<std::int64_t>(settings.size.width, 0, 65535)),
                        static_cast<std::uint16_t>(std::clamp<std::int64_t>(settings.size.height, 0, 65535)),
                        static_cast<std::uint8_t>(std::clamp<std::int64_t>(settings.framesPerSecond, 0, 255)),
                        *frame.parameterSets);
                    if (format) {
                        if (!connection.scheduler.enqueueControlBytes(display_core::VideoChannelCodec::encode(*format))) {
                            fail(LinkLogCode::controlLaneFull, "control lane full");
                            return;
                        }
                        connection.formatSent = true;
                        lastParameterSets_ = frame.parameterSets;
                        std::string label = display_core::summary(*format);
                        // A new connection sends the format again, but listeners and the log hear
                        // of it only when its label differs from the last.
                        if (lastFormatLabel_ != label) {
                            lastFormatLabel_ = label;
                            emit(StreamerEvent::Format{label});
                            writeLogLine(display_log::formatLine(label));
                        }
                    }
                }
                // The receiver could not decode a frame without a format, so this one is discarded
                // and a keyframe is requested to bring the parameter sets.
                if (!connection.formatSent) {
                    forceNextKeyframe_ = true;
                    return;
                }
                ++stats_.encoded;
                if (frame.isKeyframe) {
                    ++stats_.keyframes;
                }
                if (frame.encodeEnd >= frame.captureTime) {
                    captureToEncoded_.record(frame.encodeEnd - frame.captureTime);
                }
                const std::uint32_t frameID = ++nextFrameID_;
                connection.scheduler.offer(display_core::OutgoingVideoFrame{frameID, frame.isKeyframe, frame.data,
                                                                            frame.captureTime, frame.encodeStart,
                                                                            frame.encodeEnd},
                                           now());
                if (!connection.streamingSent && encoder_) {
                    connection.streamingSent = true;
                    emit(StreamerEvent::Streaming{encoder_->settings().size});
                }
                // Comes last because writing can fail and close the connection, after which the
                // connection reference is no longer valid.
                pumpWrites();
            },
        },
        result.value());
}

// Moves bytes from scheduler to wire until the pacer asks for a pause, nothing is left, the wire
// is full or the write fails. Each round looks at connection_ afresh.
void DisplayStreamer::pumpWrites() {
    while (connection_) {
        StreamerConnection& connection = *connection_;
        // A new write is chosen only once the previous one is fully out; the byte stream cannot
        // interleave messages, so priority takes effect between writes.
        if (!connection.hasPending()) {
            const base::Instant at = now();
            if (connection.pacer.isPacing()) {
                if (const auto size = connection.scheduler.nextWriteSize()) {
                    // Only the size is looked at before waiting. The write stays in the scheduler,
                    // so after the wake it can still choose something more urgent.
                    const base::Duration wait = connection.pacer.delay(*size, at);
                    if (wait > base::Duration::zero()) {
                        scheduleWake(wait);
                        // Paused so that writable events do not keep calling back during the wait;
                        // the scheduled wake resumes the work.
                        connection.wire->pauseWritable();
                        return;
                    }
                }
            }
            auto write = connection.scheduler.nextWrite(at);
            if (!write) {
                connection.wire->pauseWritable();
                return;
            }
            connection.pendingLane = write->lane;
            // Only a frame's first slice is measured, so each frame gives one sample of its time
            // between encoder and wire.
            if (write->sliceIndex == 0 && write->encodeEnd && at.nanoseconds() >= *write->encodeEnd) {
                sendQueueAges_.record(at.nanoseconds() - *write->encodeEnd);
            }
            // The length test makes index 3 valid before the kind byte is read.
            if (connection.cipher && write->bytes.size() >= 4 &&
                write->bytes[kindOffset] != static_cast<std::uint8_t>(display_core::VideoMessageKind::hello)) {
                connection.pending = connection.cipher->seal(write->bytes);
            } else {
                connection.pending = std::move(write->bytes);
            }
            connection.pendingOffset = 0;
        }
        const auto written = connection.wire->write(
            std::span<const std::uint8_t>(connection.pending).subspan(connection.pendingOffset));
        if (!written) {
            fail(LinkLogCode::writeFailed, "video stream write failed");
            return;
        }
        // The wire takes no more for now. The pending bytes and offset stay, and the writable
        // handler continues from there: with 600 of 1000 bytes written, the next span is the last
        // 400.
        if (*written == 0) {
            return;
        }
        connection.pendingOffset += *written;
        stats_.bytesSent += static_cast<std::int64_t>(*written);
        // Control traffic is not charged to the pacer. Video is charged by bytes actually written,
        // including what sealing adds.
        if (connection.pendingLane == display_core::SendLane::video) {
            connection.pacer.spend(static_cast<std::int64_t>(*written), now());
        }
    }
}

// Keeps at most one wake pending. The delay is capped at longestWake, and a wake that comes early
// does no harm, as pumpWrites() works out the remaining wait again.
void DisplayStreamer::scheduleWake(base::Duration delay) {
    if (wakeScheduled_) {
        return;
    }
    wakeScheduled_ = true;
    wake_ = queue_->postAt(now() + std::min(delay, longestWake), [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            // Cleared before pumping, because pumpWrites() may need to schedule the next wake.
            self->wakeScheduled_ = false;
            self->pumpWrites();
        }
    });
}

}  // namespace vadoruv_eze
