/*
 * Measures a video encoder by drawing a test card, encoding it, decoding the result and comparing
 * it with the card. The run function walks through timed phases in slots of one sixtieth of a
 * second and handles one slot fully before the next, so the encoder's asynchronous output is
 * turned into a blocking step by Collector. Each slot either draws a new picture, sends the last
 * one again or is skipped, as the phase and the mode decide. Sizes, encode times and quality
 * samples gather during the loop and are reduced to medians and means at the end. The
 * sampleKeyframe function uses the same pieces for a single picture.
 */
#include "VadoruvEze/CodecBench.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "DisplayCore/ParameterSetInspector.h"
#include "DisplayCore/PictureQuality.h"
#include "DisplayVT/VideoDecoderSession.h"
#include "Platform/Video/PixelConverter.h"
#include "Platform/Video/VideoEncoderSession.h"
#include "VadoruvEze/EncoderCapabilities.h"
#include "VadoruvEze/TestCard.h"

namespace vadoruv_eze::CodecBench {

namespace {

// One sixtieth of a second in nanoseconds. Slot number times this is the timestamp given to the
// encoder, so time in the stream follows the content and not the speed of the machine.
constexpr std::uint64_t slotNanos = 16'666'667;
constexpr auto outputWait = std::chrono::seconds(2);

// The last result the encoder delivered and a count of deliveries, shared with its thread.
class Collector {
public:
    // The sink keeps a bare pointer to this object, so the Collector has to outlive the encoder
    // that holds the sink. Both users declare it before the encoder, which makes it the later one
    // to be destroyed.
    VideoEncoder::Sink sink() {
        return [this](EncodeResult result) {
            std::lock_guard lock(mutex_);
            state_ = std::move(result);
            ++signals_;
            ready_.notify_all();
        };
    }
    // Called before each encode, so that a result left from an earlier frame is not taken for the
    // new one.
    void clear() {
        std::lock_guard lock(mutex_);
        state_.reset();
        signals_ = 0;
    }
    std::optional<EncodeResult> wait() {
        std::unique_lock lock(mutex_);
        // The count is tested before sleeping, so a result delivered before this call is still
        // seen, and a spurious wakeup does not end the wait.
        if (!ready_.wait_for(lock, outputWait, [&] { return signals_ > 0; })) {
            return std::nullopt;
        }
        // Only the latest result is stored. If two deliveries came before the first wait, the
        // count is 2 and both waits return the second result.
        --signals_;
        return state_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::optional<EncodeResult> state_;
    int signals_ = 0;
};

Quality mean(const std::vector<Quality>& samples) {
    Quality total;
    // Without this return an empty set would divide by zero and give NaN averages.
    if (samples.empty()) {
        return total;
    }
    for (const auto& sample : samples) {
        total.lumaPSNR += sample.lumaPSNR;
        total.redPSNR += sample.redPSNR;
        total.bluePSNR += sample.bluePSNR;
        total.lumaSSIM += sample.lumaSSIM;
    }
    const auto n = static_cast<double>(samples.size());
    return {total.lumaPSNR / n, total.redPSNR / n, total.bluePSNR / n, total.lumaSSIM / n};
}

// Where the mode's encoder runs. Where hardware is preferred but would not open
// 4:4:4, the 4:4:4 modes run in software: the streamer's rule (4:4:4 on hardware
// or not at all) would otherwise hand them HEVC 4:2:0 under a 4:4:4 label.
HardwarePolicy encoderPolicy(const Mode& mode, HardwarePolicy asked) {
    if (mode.format.chroma() == ChromaFormat::yuv444 && asked == HardwarePolicy::preferHardware &&
        !platform::video::vaapiOpens(platform::video::vaapiEncodeSupport(), platform::video::Codec::hevc,
                                     true)) {
        return HardwarePolicy::softwareOnly;
    }
    return asked;
}

}  // namespace

std::string BenchError::describe() const {
    if (const auto* e = std::get_if<Encoder>(&value_)) {
        return "encoder: " + e->message;
    }
    if (const auto* d = std::get_if<Decoder>(&value_)) {
        return "decoder: " + d->message;
    }
    return "setup: " + std::get<Setup>(value_).message;
}

double Result::megabytesPerMinute() const {
    // Megabytes are decimal and seconds are content time: 5,000,000 bytes over 30 s of content
    // give 10 MB per minute, however long the run itself took.
    return seconds > 0 ? static_cast<double>(bytes) / 1'000'000 * 60 / seconds : 0;
}

std::vector<Phase> defaultPhases() {
    using K = Phase::Kind;
    return {{K::typing, 15}, {K::still, 10},  {K::scrolling, 10},
            {K::still, 10},  {K::typing, 10}, {K::still, 5}};
}

std::vector<Phase> phasesWithin(std::vector<Phase> phases, std::optional<std::int64_t> limit) {
    if (!limit) {
        return phases;
    }
    std::vector<Phase> kept;
    std::int64_t remaining = *limit;
    for (const auto& phase : phases) {
        if (remaining <= 0) {
            break;
        }
        // The phase that crosses the limit is shortened and later ones are dropped. With a limit
        // of 20, typing keeps its 15 s, the next still phase gets 5 of its 10, and the loop then
        // stops at 0 remaining.
        kept.push_back({phase.kind, std::min(phase.seconds, remaining)});
        remaining -= kept.back().seconds;
    }
    return kept;
}

std::optional<Quality> quality(const platform::video::DecodedPicture& decoded,
                               const platform::video::Picture& source) {
    if (source.format != platform::video::PixelFormat::bgra || decoded.width != source.width ||
        decoded.height != source.height) {
        return std::nullopt;
    }
    namespace pq = display_core::PictureQuality;
    const auto a = pq::planes(decoded.bgra, decoded.width, decoded.height, decoded.bytesPerRow);
    const auto b = pq::planes(source.planes[0], source.width, source.height, source.strides[0]);
    if (!a || !b) {
        return std::nullopt;
    }
    const auto luma = pq::psnr(a->luma, b->luma);
    const auto red = pq::psnr(a->red, b->red);
    const auto blue = pq::psnr(a->blue, b->blue);
    const auto ssim = pq::ssim(a->luma, b->luma, source.width, source.height);
    // One missing measure voids the whole comparison, so a Quality is not returned with some
    // fields left at zero.
    if (!luma || !red || !blue || !ssim) {
        return std::nullopt;
    }
    return Quality{*luma, *red, *blue, *ssim};
}

std::expected<Result, BenchError> run(const Mode& mode, std::int64_t width, std::int64_t height,
                                      std::optional<std::int64_t> limitSeconds, const Options& options) {
    // A stream format holds at most 65535 on a side.
    if (width < 2 || height < 2 || width > 65535 || height > 65535) {
        return std::unexpected(
            BenchError::setup("size " + std::to_string(width) + "x" + std::to_string(height)));
    }
    TestCard card({width, height});
    platform::video::PixelConverter converter;
    Collector collector;
    auto settings = EncoderSettings::standard(mode.format.codec(), width, height, 60);
    settings.setFormat(mode.format);
    auto made =
        VideoEncoder::make(settings, true, collector.sink(), encoderPolicy(mode, options.encoderPolicy));
    if (!made) {
        return std::unexpected(BenchError::encoder(made.error().describe()));
    }
    const std::shared_ptr<VideoEncoder> encoder = *made;
    // A result measures the format its mode names, or there is none.
    if ((*made)->settings().format() != mode.format) {
        return std::unexpected(BenchError::encoder("no " + mode.format.description() +
                                                   " encoder opens here (" + encoder->info().describe() +
                                                   " would run instead)"));
    }
    const auto phases = phasesWithin(defaultPhases(), limitSeconds);
    const auto inputFormat = EncoderCapabilities::pixelFormat(mode.format.chroma());

    Result result;
    result.mode = mode;
    result.encoder = encoder->info().describe();
    std::vector<std::uint64_t> encodeTimes;
    std::vector<Quality> stillSamples;
    std::vector<Quality> movingSamples;
    std::shared_ptr<display_vt::VideoDecoderSession> decoder;
    std::optional<platform::video::DecodedPicture> lastDecoded;
    PictureRef source;
    PictureRef converted;
    bool received = false;
    std::uint64_t slot = 0;
    for (std::size_t p = 0; p < phases.size(); ++p) {
        const Phase& phase = phases[p];
        for (std::int64_t i = 0; i < 60 * phase.seconds; ++i, ++slot) {
            bool changes = false;
            switch (phase.kind) {
                case Phase::Kind::typing:
                    // Every sixth slot changes the card, which is ten changes per second of
                    // content. The other five slots count as unchanged.
                    if (i % 6 == 0) {
                        card.typeNext();
                        changes = true;
                    }
                    break;
                case Phase::Kind::scrolling:
                    card.scrollBy(2);
                    changes = true;
                    break;
                case Phase::Kind::still:
                    // Only the very first slot of a run draws in a still phase, so that a run
                    // opening with one has a picture. Otherwise the picture left by the phase
                    // before stays.
                    changes = slot == 0;
                    break;
            }
            bool repeat = false;
            if (changes) {
                source = card.render();
                auto picture = source ? converter.convert(*source, inputFormat) : std::nullopt;
                if (!picture) {
                    return std::unexpected(BenchError::setup("render or convert"));
                }
                // Kept across slots, so that an unchanged slot can send the same picture again
                // without drawing or converting it.
                converted = std::make_shared<const platform::video::Picture>(std::move(*picture));
            } else if (converted) {
                if (mode.skipUnchanged) {
                    // The loop step still advances the slot, so the next encoded frame carries a
                    // timestamp that includes the skipped time.
                    continue;
                }
                repeat = true;
            } else {
                continue;
            }
            collector.clear();
            // The last argument stays true until a first frame has come out, so a delivery without
            // a frame does not use up the request. The sampleKeyframe function passes true here as
            // well, where it needs a keyframe.
            if (const auto status = encoder->encode(converted, slot * slotNanos, !received); status != 0) {
                return std::unexpected(BenchError::encoder("encode status " + std::to_string(status)));
            }
            const auto delivered = collector.wait();
            if (!delivered) {
                return std::unexpected(BenchError::encoder("no output within 2 s"));
            }
            const EncodedFrame* frame = delivered->encodedFrame();
            // A delivery may carry no frame. It then adds nothing to the counts or times, and the
            // run goes on with the picture decoded before.
            if (frame != nullptr) {
                received = true;
                if (frame->parameterSets) {
                    // The size check at the start of run keeps both sides within 16 bits, so these
                    // casts lose nothing.
                    auto format = display_core::StreamFormat::make(
                        encoder->settings().codec, static_cast<std::uint16_t>(width),
                        static_cast<std::uint16_t>(height), 60, *frame->parameterSets);
                    if (format) {
                        result.streamLabel = display_core::summary(*format);
                        // Parameter sets can come again with later frames. The decoder is replaced
                        // only when they describe a format it does not match, since a new one
                        // would have lost the pictures later frames refer to.
                        if (!decoder || !decoder->matches(*format)) {
                            auto session =
                                display_vt::VideoDecoderSession::make(*format, options.decoderPolicy);
                            if (!session) {
                                return std::unexpected(BenchError::decoder(session.error().describe()));
                            }
                            decoder = *session;
                        }
                    }
                }
                ++result.framesEncoded;
                result.bytes += static_cast<std::int64_t>(frame->data.size());
                result.keyframes += frame->isKeyframe ? 1 : 0;
                // The times are unsigned, so an end before the start would wrap to a huge value.
                // It is counted as 0 instead.
                encodeTimes.push_back(
                    frame->encodeEnd > frame->encodeStart ? frame->encodeEnd - frame->encodeStart : 0);
                if (decoder) {
                    auto picture = decoder->decode(frame->data);
                    if (!picture) {
                        return std::unexpected(BenchError::decoder(picture.error().describe()));
                    }
                    lastDecoded = std::move(*picture);
                } else {
                    // With no decoder there is no picture for this frame, and an older one must
                    // not be compared with the current source.
                    lastDecoded.reset();
                }
            }
            // Samples motion twice per second of content. Slots 0, 30 and so on are also multiples
            // of 6, so in typing they fall on a slot that has just changed. The default phases
            // hold 35 s of motion and so offer 70 sampling points.
            if (i % 30 == 0 && !repeat && phase.kind != Phase::Kind::still && lastDecoded && source) {
                if (const auto sample = quality(*lastDecoded, *source)) {
                    movingSamples.push_back(*sample);
                }
            }
        }
        // A still phase is sampled once, at its end. When unchanged frames are skipped this
        // measures the last changed frame as it was sent. When every frame is encoded, it measures
        // what the repeats have made of it, 600 of them in a 10 s phase. A still phase that opens
        // the run is left out.
        if (phase.kind == Phase::Kind::still && p != 0 && lastDecoded && source) {
            if (const auto sample = quality(*lastDecoded, *source)) {
                stillSamples.push_back(*sample);
            }
        }
    }
    std::sort(encodeTimes.begin(), encodeTimes.end());
    if (!encodeTimes.empty()) {
        const std::size_t n = encodeTimes.size();
        // The times are sorted by now, so the percentiles are plain positions: with 20 frames they
        // are entries 10 and 19, counted from 0, and with a single frame both are entry 0.
        result.encodeMillisP50 = static_cast<double>(encodeTimes[n / 2]) / 1e6;
        result.encodeMillisP95 = static_cast<double>(encodeTimes[std::min(n * 95 / 100, n - 1)]) / 1e6;
    }
    // Adds up the phases as cut to the limit. This is content time, which megabytesPerMinute
    // divides by, and not the time the run took.
    std::int64_t totalSeconds = 0;
    for (const auto& phase : phases) {
        totalSeconds += phase.seconds;
    }
    result.seconds = static_cast<double>(totalSeconds);
    result.still = mean(stillSamples);
    result.moving = mean(movingSamples);
    result.stillSamples = static_cast<std::int64_t>(stillSamples.size());
    result.movingSamples = static_cast<std::int64_t>(movingSamples.size());
    return result;
}

std::optional<SampleKeyframe> sampleKeyframe(std::int64_t width, std::int64_t height) {
    Collector collector;
    auto settings = EncoderSettings::standard(VideoCodecKind::hevc, width, height, 60);
    settings.setFormat(VideoFormatChoice::hevc444());
    auto encoder = VideoEncoder::make(
        settings, true, collector.sink(),
        encoderPolicy({VideoFormatChoice::hevc444(), true}, HardwarePolicy::preferHardware));
    // The encoder may open with another format than the one asked for, and a keyframe of that one
    // would not be the promised sample.
    if (!encoder || (*encoder)->settings().format() != VideoFormatChoice::hevc444()) {
        return std::nullopt;
    }
    TestCard card({width, height});
    platform::video::PixelConverter converter;
    const auto source = card.render();
    auto picture =
        source ? converter.convert(*source, platform::video::PixelFormat::yuv444p10) : std::nullopt;
    if (!picture) {
        return std::nullopt;
    }
    collector.clear();
    if ((*encoder)->encode(std::make_shared<const platform::video::Picture>(std::move(*picture)), 1, true) !=
        0) {
        return std::nullopt;
    }
    const auto delivered = collector.wait();
    const EncodedFrame* frame = delivered ? delivered->encodedFrame() : nullptr;
    // The sample has to start a stream by itself, so a frame that is no keyframe or comes without
    // parameter sets is refused.
    if (frame == nullptr || !frame->isKeyframe || !frame->parameterSets) {
        return std::nullopt;
    }
    return SampleKeyframe{*frame->parameterSets, frame->data};
}

}  // namespace vadoruv_eze::CodecBench
