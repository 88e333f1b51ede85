// The streamer's capture start and stop.
#include <algorithm>

#include "Base/Overloaded.h"
#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/EncoderCapabilities.h"
#include "VadoruvEze/ScreenCapture.h"
#include "VadoruvEze/StreamerConnection.h"
#include "VadoruvEze/SyntheticSource.h"

namespace vadoruv_eze {

using display_core::CaptureLifecycle;
using display_core::VideoFormatChoice;

// Chroma, size limit and crop reach only the screen source; the synthetic one takes just its size.
// An injected maker may return null, which startCaptureWithFormat treats as a failed start.
std::unique_ptr<FrameSource> DisplayStreamer::makeSource(ChromaFormat chroma) const {
    return std::visit(base::Overloaded{
                          [&](const FrameSourceKind::Screen& screen) -> std::unique_ptr<FrameSource> {
                              ScreenCapture::Options capture;
                              capture.target = screen.target;
                              capture.scale = screen.scale;
                              capture.limit = options_.sizeLimit;
                              capture.crop = options_.crop;
                              capture.chroma = chroma;
                              capture.permitted = options_.permission;
                              return std::make_unique<ScreenCapture>(std::move(capture));
                          },
                          [](const FrameSourceKind::Synthetic& synthetic) -> std::unique_ptr<FrameSource> {
                              return std::make_unique<SyntheticSource>(synthetic.size);
                          },
                          [](const FrameSourceKind::Injected& injected) { return injected.make(); },
                      },
                      options_.source.value());
}

// Settles the picture format before anything is captured. H.264 needs no questions and goes
// straight on, while HEVC first waits for the encoder support answer, so sharing can end between
// this call and startCaptureWithFormat.
void DisplayStreamer::startCapture(Token token) {
    if (options_.codec != VideoCodecKind::hevc) {
        chosen_ = VideoFormatChoice::h264();
        startCaptureWithFormat(token);
        return;
    }
    // The peer's capabilities are copied now, so a connection lost during the probe can't leave
    // the answer with a dangling reference. Without a connection the default capabilities are
    // negotiated.
    const display_core::VideoDecodeCapabilities capabilities =
        connection_ ? connection_->peerCapabilities : display_core::VideoDecodeCapabilities{};
    auto answered = [weak = weak_from_this(), token, capabilities](display_core::EncoderSupport support) {
        if (const auto self = weak.lock()) {
            self->runIsolated([token, capabilities, support](DisplayStreamer& streamer) {
                streamer.chosen_ = VideoFormatChoice::negotiate(
                    display_core::DecodeOffer{VideoCodecKind::hevc, capabilities}, support);
                streamer.startCaptureWithFormat(token);
            });
        }
    };
    if (environment_.encoderSupport) {
        environment_.encoderSupport(options_.encoderDeadline, std::move(answered));
    } else {
        EncoderCapabilities::shared().support(options_.encoderDeadline, EncoderCapabilities::probeHardware,
                                              std::move(answered));
    }
}

void DisplayStreamer::startCaptureWithFormat(Token token) {
    // Sharing may have ended while the support answer was pending. The lifecycle must still hear
    // that this token's start came to nothing, or it would go on waiting for it and the idle
    // waiters with it.
    if (!wantsCapture()) {
        lifecycle_.didStart(token, false, wantsCapture());
        wakeIdleWaiters();
        return;
    }
    sourceChroma_ = chosen_.chroma();
    std::unique_ptr<FrameSource> made = makeSource(sourceChroma_);
    if (!made) {
        made = nullptr;
    }
    // The map owns the source from the next line on; this plain pointer is valid only as long as
    // the entry for the token stays in place.
    FrameSource* source = made.get();
    sources_[token] = std::move(made);
    const auto weak = weak_from_this();
    // A missing source is turned into an ordinary capture error, so both cases share the clean-up
    // below. The callbacks carry the token, which lets later code tell this capture's frames and
    // stops from those of another.
    auto started = source == nullptr
                       ? std::expected<void, CaptureError>(std::unexpected(CaptureError::stream("no source")))
                       : source->start(
                             *queue_,
                             [weak, token](Frame frame) {
                                 if (const auto self = weak.lock()) {
                                     self->runIsolated([token, frame = std::move(frame)](DisplayStreamer& s) mutable {
                                         s.captured(std::move(frame), token);
                                     });
                                 }
                             },
                             [weak, token](SourceStop stop) {
                                 if (const auto self = weak.lock()) {
                                     self->runIsolated(
                                         [token, stop](DisplayStreamer& s) { s.sourceStopped(stop, token); });
                                 }
                             });
    if (!started) {
        if (const auto found = sources_.find(token); found != sources_.end()) {
            // Taken out of the map before stop, so a lookup made during the stop no longer finds
            // it.
            auto failedSource = std::move(found->second);
            sources_.erase(found);
            if (failedSource) {
                failedSource->stop();
            }
        }
        // Read before gate_.stopped changes the gate. If sharing had already ended, the failed
        // start concerns nobody and raises no Ended or Fatal event.
        const bool wasSharing = gate_.isSharing();
        const std::string text = started.error().describe();
        gate_.stopped(text);
        if (const auto step = lifecycle_.didStart(token, false, wantsCapture())) {
            performCaptureStep(*step);
        }
        wakeIdleWaiters();
        if (wasSharing) {
            const LinkLogCode code = linkLogCodeFor(started.error());
            logLink(LinkLogState::fatal, code);
            emit(StreamerEvent::Ended{code});
            emit(StreamerEvent::Fatal{text});
        }
        return;
    }
    if (const auto step = lifecycle_.didStart(token, true, wantsCapture())) {
        performCaptureStep(*step);
    }
    // The wish can change while the source starts, and didStart may then have moved the lifecycle
    // on. In that case no encoder is opened for this token.
    if (!runningWith(token)) {
        return;
    }
    writeLogLine(display_log::captureStartedLine);
    // Keeps the rate usable whatever the display reports: 0 becomes 1, 60 stays 60 and 144 becomes
    // 120. The governor, the encoder settings and the adaptive quality all begin from this one
    // value.
    const std::int64_t rate = std::clamp<std::int64_t>(source->displayRefreshRate(), 1, 120);
    captureRate_.emplace(rate);
    appliedFrameRate_ = rate;
    captureMeter_.restart(0);
    frameRateReason_.reset();
    frameRateFailures_ = 0;
    frameRateFixed_ = false;
    wantedSize_.reset();
    wantedChroma_.reset();
    const PixelSize size = source->outputSize();
    EncoderSettings settings = EncoderSettings::standard(chosen_.codec(), size.width, size.height, rate);
    settings.setFormat(chosen_);
    // The native size is handed over only for a screen captured at native scale; for other sources
    // and scales it stays empty.
    if (options_.adaptiveBitrate && connection_) {
        std::optional<PixelSize> native;
        if (const auto* screen = std::get_if<FrameSourceKind::Screen>(&options_.source.value());
            screen != nullptr && screen->scale == CaptureScale::native) {
            native = size;
        }
        connection_->adaptive.emplace(options_.quality, *options_.adaptiveBitrate, size.width, size.height,
                                      std::nullopt, rate, native);
        // Opened at the adaptive rate, the encoder needs no new rate before its
        // first picture (encoders that read rates only when they open would
        // open a second time for it).
        settings = VideoEncoder::withBitRate(settings, connection_->adaptive->bitrate());
    }
    sizeFixed_ = false;
    switchedSize_ = false;
    pendingEncoder_.reset();
    replanPacer();
    // Each encoder gets a higher number than the one before, and its sink stamps that number on
    // every result, so output from a replaced encoder can be recognised.
    const std::uint64_t epoch = ++epochCounter_;
    encoderEpoch_ = epoch;
    // Opened before the encoder is requested: frames kept here while it opens are encoded by
    // encoderMade, so the first pictures need not be lost.
    beforeEncoder_.emplace(token, std::vector<Frame>{});
    makeEncoder(settings, epoch,
                [token](DisplayStreamer& self, auto encoder) { self.encoderMade(token, std::move(encoder)); });
}

// The connection's generation is fixed when the sink is made, not when a result arrives; without a
// connection it is empty. The filter runs on the thread that delivers the result, before the hop
// to the queue. The sink holds the queue strongly, so it can still post after the streamer is
// gone, and the result is then dropped.
VideoEncoder::Sink DisplayStreamer::encoderSink(std::uint64_t epoch) {
    std::optional<std::uint64_t> generation;
    if (connection_) {
        generation = connection_->generation;
    }
    return [weak = weak_from_this(), filter = options_.encoderResultFilter, queue = queue_, generation,
            epoch](EncodeResult result) {
        if (filter) {
            result = filter(std::move(result));
        }
        queue->post([weak, result = std::move(result), generation, epoch]() mutable {
            if (const auto self = weak.lock()) {
                self->encoded(std::move(result), generation, epoch);
            }
        });
    };
}

void DisplayStreamer::makeEncoder(
    const EncoderSettings& settings, std::uint64_t epoch,
    std::function<void(DisplayStreamer&, std::expected<EncoderHandOver, EncoderMakeError>)> then) {
    EncoderFactory::make(settings, encoderSink(epoch), options_.encoderDeadline, options_.encoderFactory,
                         [weak = weak_from_this(), queue = queue_, then = std::move(then)](
                             std::expected<EncoderHandOver, EncoderMakeError> made) {
                             // Sharing the outcome lets the posted task be copied without copying
                             // the hand-over. If the streamer is gone, the encoder is released
                             // along with the task.
                             auto shared = std::make_shared<decltype(made)>(std::move(made));
                             queue->post([weak, shared, then] {
                                 if (const auto self = weak.lock()) {
                                     then(*self, std::move(*shared));
                                 }
                             });
                         });
}

// Finishes a capture start once the encoder has answered. The kept frames are taken out before the
// checks, so an early return frees them too, and only when the token matches, so an answer for an
// old capture leaves a newer capture's frames alone.
void DisplayStreamer::encoderMade(Token token, std::expected<EncoderHandOver, EncoderMakeError> made) {
    std::vector<Frame> kept;
    if (beforeEncoder_ && beforeEncoder_->first == token) {
        kept = std::move(beforeEncoder_->second);
        beforeEncoder_.reset();
    }
    if (!runningWith(token) || !wantsCapture()) {
        return;  // an encoder made too late is released here
    }
    if (!made) {
        endCapture(LinkLogCode::encoderStart, "the video encoder could not start: " + made.error().describe());
        return;
    }
    encoder_ = std::move(made->encoder);
    // The adaptive rate may have moved while the encoder was opening with the earlier one.
    if (connection_ && connection_->adaptive && connection_->adaptive->bitrate() != encoder_->settings().averageBitRate) {
        encoder_->setBitRate(connection_->adaptive->bitrate());
    }
    // A new encoder has no earlier pictures to refer to, so its first output must be decodable on
    // its own. Set before the kept frames are encoded below.
    forceNextKeyframe_ = true;
    const VideoFormatChoice asked = chosen_;
    const EncoderDescription& info = encoder_->info();
    // From here on chosen_ is what really opened, not what was asked. If HEVC was asked for and
    // the encoder opened as H.264, it becomes H.264 with yuv420; asked keeps the request for the
    // log line.
    chosen_ = VideoFormatChoice(info.codec, info.codec == VideoCodecKind::hevc ? info.chroma : ChromaFormat::yuv420);
    const std::string description = info.describe();
    emit(StreamerEvent::Encoder{description});
    writeLogLine(display_log::encoderLine(asked.description(), description));
    matchCaptureChroma(info.chroma);
    for (Frame& frame : kept) {
        encode(frame.image, frame.captureTime, token, false);
    }
}

// Clears what belongs to one capture, then stops its source. The in-flight count goes back to 0
// because encodes left over from the dropped encoder would otherwise count against the next
// capture's limit of 2.
void DisplayStreamer::stopCapture(Token token) {
    encoder_.reset();
    captureRate_.reset();
    appliedFrameRate_ = 0;
    wantedSize_.reset();
    pendingEncoder_.reset();
    beforeEncoder_.reset();
    encodesInFlight_ = 0;
    lastFrame_.reset();
    skippedSinceEncode_ = false;
    lastFormatLabel_.reset();
    if (const auto found = sources_.find(token); found != sources_.end()) {
        auto source = std::move(found->second);
        sources_.erase(found);
        if (source) {
            source->stop();
        }
    }
    writeLogLine(display_log::captureStoppedLine);
    // The current wish is passed along because sharing may have resumed during the stop; a step
    // returned here is posted like the others. The waiters come last, since one of them may close
    // the log.
    if (const auto step = lifecycle_.didStop(token, wantsCapture())) {
        performCaptureStep(*step);
    }
    wakeIdleWaiters();
}

// Handles a source that ended by itself; a report from a capture that is no longer running is
// ignored. A failure leaves its text in the gate, while a stop by the user is recorded as a plain
// stop, though both raise Ended and Fatal.
void DisplayStreamer::sourceStopped(const SourceStop& stop, Token token) {
    if (!runningWith(token)) {
        return;
    }
    std::visit(base::Overloaded{
                   [this](const SourceStop::Failed& failed) {
                       gate_.stopped("capture stopped: " + failed.message);
                       logLink(LinkLogState::fatal, LinkLogCode::sckStopped);
                       emit(StreamerEvent::Ended{LinkLogCode::sckStopped});
                       emit(StreamerEvent::Fatal{"the screen capture stopped: " + failed.message});
                   },
                   [this](const SourceStop::UserStopped&) {
                       gate_.stop();
                       logLink(LinkLogState::fatal, LinkLogCode::userStopped);
                       emit(StreamerEvent::Ended{LinkLogCode::userStopped});
                       emit(StreamerEvent::Fatal{"sharing was stopped from the desktop"});
                   },
               },
               stop.value());
    // Must follow the gate change, since this is what tells the lifecycle that capture may no
    // longer be wanted. The source itself is released later, in stopCapture.
    updateCapture();
}

}  // namespace vadoruv_eze
