// The streamer's 250 ms tick: time-outs, permission loss, repair, statistics
// windows and adaptation of bit rate, frame rate, chroma, size and pacing.
#include <algorithm>

#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/StreamerConnection.h"

namespace vadoruv_eze {

using display_core::AdaptiveQuality;
using display_core::CaptureRateGovernor;

// Runs the time-outs and the repair on each tick, but closes a statistics window and adapts only
// once statsWindow has passed.
void DisplayStreamer::tick() {
    const base::Instant at = now();
    if (connection_) {
        // Measured from the opening, so other traffic from a peer that never sends a valid hello
        // does not extend the limit.
        if (!connection_->peerReady && at.since(connection_->openedAt) > helloTimeout) {
            fail(LinkLogCode::helloTimeout, "no hello from the iPad");
            return;
        }
        if (at.since(connection_->lastReceive) > silenceTimeout) {
            fail(LinkLogCode::silence, "the iPad went silent");
            return;
        }
    }
    // Acts when the gate still holds permission as granted but the live check says otherwise.
    // Capture is updated at once; the report is posted so that it runs after this tick.
    if (running_ && gate_.permission().is<display_core::ShareGate::Permission::Granted>() &&
        !options_.permission()) {
        updatePermission(false);
        updateCapture();
        queue_->post([weak = weak_from_this()] {
            if (const auto self = weak.lock()) {
                self->reportPermissionRevoked();
            }
        });
    }
    repairIfOwed(at);
    if (at.since(lastStatsAt_) < statsWindow) {
        return;
    }
    lastStatsAt_ = at;
    // stats_ covers one window and is reset below, whereas the scheduler's counters run on for the
    // whole connection; adapt() therefore takes differences of those.
    SenderStats snapshot = stats_;
    snapshot.capturedPerSecond = captureMeter_.closeWindow(static_cast<double>(appliedFrameRate_));
    // Read before adapt(), so the snapshot shows the bit rate the window ended with, not the one
    // chosen from it.
    snapshot.bitRate = encoder_ ? encoder_->currentBitRate() : 0;
    snapshot.captureRate = appliedFrameRate_;
    snapshot.displayRate = captureRate_ ? captureRate_->displayRate() : 0;
    snapshot.scheduler = connection_ ? connection_->scheduler.counters() : display_core::PrioritySendScheduler::Counters{};
    snapshot.captureToEncoded = captureToEncoded_.summary();
    snapshot.sendQueue = sendQueueAges_.summary();
    adapt(snapshot);
    stats_ = SenderStats{};
    captureToEncoded_ = tablet_protocol::LatencyRecorder(recorderCapacity);
    sendQueueAges_ = tablet_protocol::LatencyRecorder(recorderCapacity);
    emit(StreamerEvent::Stats{snapshot});
    writeLogLine(display_log::senderLine(snapshot));
}

// Waits until the streamer is idle before announcing the end, with Ended ahead of Fatal as in
// connected().
void DisplayStreamer::reportPermissionRevoked() {
    untilIdle([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->logLink(LinkLogState::fatal, LinkLogCode::permissionRevoked);
            self->emit(StreamerEvent::Ended{LinkLogCode::permissionRevoked});
            self->emit(StreamerEvent::Fatal{std::string(display_core::ShareGate::permissionTurnedOff)});
        }
    });
}

// Turns a window's figures into new settings for bit rate, pacing, frame rate and size. Without a
// connection, its adaptive state or an encoder there is nothing to steer.
void DisplayStreamer::adapt(const SenderStats& s) {
    if (!connection_ || !connection_->adaptive || !encoder_) {
        return;
    }
    StreamerConnection& connection = *connection_;
    const auto& counters = s.scheduler;
    const auto& last = connection.lastCounters;
    display_core::BitrateController::Window window;
    window.framesSent = s.encoded;
    window.sendSkips = s.skippedSendBusy;
    // The counters are running totals, so the window's share is the difference: 10 at the last
    // window and 13 now means 3 dropped frames.
    window.framesDropped = (counters.framesReplaced + counters.framesAbandoned + counters.framesExpired) -
                           (last.framesReplaced + last.framesAbandoned + last.framesExpired);
    connection.lastCounters = counters;
    // With no samples the field keeps its default, so an idle window is not given a measured queue
    // time.
    if (s.sendQueue.count() > 0) {
        window.sendQueueP95 = base::Duration::nanoseconds(s.sendQueue.p95());
    }
    // Taken out as it is read, so one report cannot count in two windows.
    if (const auto report = std::exchange(connection.lastReport, std::nullopt)) {
        window.receiverIncomplete = report->framesIncomplete;
        window.receiverDiscarded = report->framesDiscardedAwaitingKeyframe;
    }
    // A rate below 1 would divide by zero, so the default stays. 60 per second gives 16,666,666
    // ns, and rates above 120 are treated as 120, giving 8,333,333 ns.
    if (s.captureRate >= 1) {
        window.frameIntervalNanos =
            base::Duration::nanoseconds(1'000'000'000ULL / static_cast<std::uint64_t>(std::min<std::int64_t>(s.captureRate, 120)));
    }
    const ThermalLevel thermal = options_.thermal();
    AdaptiveQuality& adaptive = *connection.adaptive;
    const auto decision = adaptive.update(AdaptiveQuality::Inputs{window, health_, thermal});
    // Done before the early return, so the frame rate adapts even in windows that bring no
    // decision on quality.
    adaptFrameRate(CaptureRateGovernor::Inputs{adaptive.bitrate(), adaptive.controller().configuration().ceiling,
                                               s.encoded > 0, adaptive.isHeldDown(), health_, thermal});
    if (!decision) {
        return;
    }
    const std::string_view reason = display_core::rawValue(decision->reason);
    if (decision->bitrate) {
        encoder_->setBitRate(*decision->bitrate);
        // An encoder waiting to take over gets the same rate, or it would start with an outdated
        // one after the swap.
        if (pendingEncoder_) {
            pendingEncoder_->encoder->setBitRate(*decision->bitrate);
        }
        writeLogLine(display_log::bitrateLine(*decision->bitrate, reason));
    }
    replanPacer();
    if (decision->size) {
        writeLogLine(display_log::resizeLine(*decision->size, reason));
        // The proposed size is logged even where it is not applied; applying it needs the option
        // and a size that has not been fixed by an earlier failure.
        if (options_.adaptiveResolution && !sizeFixed_) {
            wantedSize_ = decision->size;
            startReconfigure();
        }
    }
}

// Lets the governor choose a rate, then compares it with the applied one. A difference left from
// before also leads to a reconfigure, even when this window changed nothing.
void DisplayStreamer::adaptFrameRate(const CaptureRateGovernor::Inputs& inputs) {
    if (frameRateFixed_ || !captureRate_) {
        return;
    }
    if (const auto change = captureRate_->update(inputs)) {
        frameRateReason_ = change->reason;
    }
    if (captureRate_->rate() == appliedFrameRate_) {
        return;
    }
    startReconfigure();
}

// Works in one direction only: full-chroma capture is reduced when the encoder cannot use it, and
// capture is never raised to 4:4:4 here.
void DisplayStreamer::matchCaptureChroma(ChromaFormat encoderChroma) {
    if (sourceChroma_ == ChromaFormat::yuv444 && encoderChroma != ChromaFormat::yuv444) {
        wantedChroma_ = ChromaFormat::yuv420;
        startReconfigure();
    }
}

// Starts the reconfigure loop unless one is under way; a running loop finds new wishes by itself.
// Posting keeps the source from being changed in the middle of the caller's work.
void DisplayStreamer::startReconfigure() {
    if (reconfiguring_) {
        return;
    }
    reconfiguring_ = true;
    queue_->post([weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->reconfigure();
        }
    });
}

// Applies wishes one at a time, chroma first, then size, then frame rate. Token and source are
// looked up again in each round, because a call into the source may have ended the run.
void DisplayStreamer::reconfigure() {
    while (true) {
        const auto token = runningToken();
        const auto found = token ? sources_.find(*token) : sources_.end();
        if (!token || found == sources_.end() || !found->second) {
            break;
        }
        FrameSource& source = *found->second;
        // The wish is cleared before it is acted on, so a failed switch is not repeated and a wish
        // made meanwhile is kept.
        if (const auto chroma = std::exchange(wantedChroma_, std::nullopt)) {
            if (auto* switchable = dynamic_cast<ChromaSwitchable*>(&source)) {
                const bool switched = switchable->switchChroma(*chroma);
                // The switch may outlast the run; its result is recorded only if the same run is
                // still active.
                if (runningWith(*token)) {
                    if (switched) {
                        sourceChroma_ = *chroma;
                        writeLogLine(display_log::captureChromaLine(*chroma));
                    } else {
                        writeLogLine(display_log::captureChromaFailedLine);
                    }
                }
            }
            continue;
        }
        if (const auto size = std::exchange(wantedSize_, std::nullopt)) {
            if (!sizeFixed_) {
                // The loop goes on once the new size's encoder is made.
                resize(*size, *token);
                // reconfiguring_ stays true on this path, which keeps a second loop from starting
                // while the encoder is made; resizeMade() enters the loop again.
                return;
            }
            continue;
        }
        if (frameRateFixed_ || !captureRate_ || appliedFrameRate_ < 1) {
            break;
        }
        // applyFrameRate() either adopts the rate or sets the governor back, and fixes the rate
        // after repeated failures, so this does not go round for ever.
        if (captureRate_->rate() != appliedFrameRate_) {
            applyFrameRate(captureRate_->rate(), *token, source);
            continue;
        }
        break;
    }
    reconfiguring_ = false;
}

// Asks the source for a new rate and brings meter, encoders and governor into line with the
// answer.
void DisplayStreamer::applyFrameRate(std::int64_t rate, Token token, FrameSource& source) {
    const bool applied = source.setFrameRate(rate);
    if (!runningWith(token)) {
        return;
    }
    if (applied) {
        appliedFrameRate_ = rate;
        // Restarted so that one measurement does not mix frames from before and after the change.
        captureMeter_.restart(static_cast<std::uint64_t>(now().nanoseconds()));
        frameRateFailures_ = 0;
        // The encoders budget their bits for the rate pictures now come at.
        if (encoder_) {
            encoder_->setFrameRate(rate);
        }
        if (pendingEncoder_) {
            pendingEncoder_->encoder->setFrameRate(rate);
        }
        writeLogLine(display_log::frameRateLine(
            rate, display_core::rawValue(frameRateReason_.value_or(CaptureRateGovernor::Reason::budget))));
        return;
    }
    ++frameRateFailures_;
    if (captureRate_) {
        // The governor returns to what the source really delivers. If 40 fails while 60 is applied
        // on a 120 display, it is set to min(120, 60) = 60.
        captureRate_->setRate(std::min(captureRate_->displayRate(), std::max<std::int64_t>(appliedFrameRate_, 1)));
    }
    // Success resets the count, so these are failures in a row: the first is logged, the second is
    // silent, and the third gives up changing the rate.
    if (frameRateFailures_ == 1) {
        writeLogLine(display_log::frameRateFailedLine(rate));
    } else if (frameRateFailures_ >= 3) {
        frameRateFixed_ = true;
        writeLogLine(display_log::frameRateFixedLine(appliedFrameRate_, frameRateFailures_));
    }
}

// Has a second encoder made for the new size while the present one keeps working. Codec is kept,
// and chroma too for HEVC; other codecs get 4:2:0. The epoch is taken now so the new encoder's
// results can be told apart.
void DisplayStreamer::resize(PixelSize size, Token token) {
    const std::uint64_t epoch = ++epochCounter_;
    const display_core::VideoFormatChoice format =
        encoder_ ? display_core::VideoFormatChoice(encoder_->info().codec, encoder_->info().codec == VideoCodecKind::hevc
                                                                               ? encoder_->info().chroma
                                                                               : ChromaFormat::yuv420)
                 : chosen_;
    // Set up for the display's full rate, or 60 without a governor; resizeMade() then sets the
    // rate actually applied.
    EncoderSettings settings = EncoderSettings::standard(format.codec(), size.width, size.height,
                                                         captureRate_ ? captureRate_->displayRate() : 60);
    settings.setFormat(format);
    if (connection_ && connection_->adaptive) {
        settings = VideoEncoder::withBitRate(settings, connection_->adaptive->bitrate());
    }
    makeEncoder(settings, epoch, [size, token, epoch](DisplayStreamer& self, auto made) {
        self.resizeMade(size, token, epoch, std::move(made));
    });
}

// Receives the new encoder and asks the source for the new size. If the run has ended meanwhile,
// the encoder is not used, but reconfigure() must still run to clear reconfiguring_.
void DisplayStreamer::resizeMade(PixelSize size, Token token, std::uint64_t epoch,
                                 std::expected<EncoderHandOver, EncoderMakeError> made) {
    if (runningWith(token) && wantsCapture()) {
        if (!made) {
            sizeFixed_ = true;
            writeLogLine(display_log::resizeFailedLine("encoder"));
        } else {
            // The bit rate may have changed while the encoder was being made, so the current value
            // is set again.
            if (connection_ && connection_->adaptive) {
                made->encoder->setBitRate(connection_->adaptive->bitrate());
            }
            if (appliedFrameRate_ >= 1) {
                made->encoder->setFrameRate(appliedFrameRate_);
            }
            // Stored before the source is resized, so that encode() finds it when the first
            // picture of the new size arrives.
            pendingEncoder_ = PendingEncoder{made->encoder, size, epoch};
            const auto found = sources_.find(token);
            const bool resized = found != sources_.end() && found->second &&
                                 found->second->resize(size.width, size.height);
            // The source kept its size, so no picture would ever trigger the swap; the encoder is
            // dropped and no further sizes are tried.
            if (runningWith(token) && !resized) {
                pendingEncoder_.reset();
                sizeFixed_ = true;
                writeLogLine(display_log::resizeFailedLine("capture"));
            }
        }
    }
    // The loop picks up what was wished meanwhile.
    reconfigure();
}

// Makes the waiting encoder current. Its epoch takes effect in the same step as the zeroed count,
// which is right because encoded() ignores results of the old epoch.
void DisplayStreamer::swapEncoder() {
    if (!pendingEncoder_) {
        return;
    }
    PendingEncoder pending = std::move(*pendingEncoder_);
    pendingEncoder_.reset();
    encoder_ = std::move(pending.encoder);
    encoderEpoch_ = pending.epoch;
    encodesInFlight_ = 0;
    // The new encoder shares no earlier pictures with the receiver, so its output has to begin
    // with a keyframe.
    forceNextKeyframe_ = true;
    switchedSize_ = true;
    ++stats_.resizes;
    emit(StreamerEvent::Encoder{encoder_->info().describe()});
}

// Plans pacing from the route and the target bit rate, taking the adaptive value first, then the
// encoder's, else 0.
void DisplayStreamer::replanPacer() {
    if (!connection_) {
        return;
    }
    const std::int64_t bitrate = connection_->adaptive ? connection_->adaptive->bitrate()
                                 : encoder_           ? encoder_->currentBitRate()
                                                      : 0;
    auto plan = display_core::VideoPacer::make(connection_->route == VideoRoute::wifi, playout_, bitrate);
    // The pacer is replaced only when its rate changes, since a new one would lose the record of
    // bytes already spent.
    if (plan.bytesPerSecond() != connection_->pacer.bytesPerSecond()) {
        connection_->pacer = plan;
    }
}

}  // namespace vadoruv_eze
