#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Video/FfmpegFormats.h"
#include "Platform/Video/FfmpegShared.h"
#include "Platform/Video/PictureRate.h"
#include "Platform/Video/RateBucket.h"
#include "Platform/Video/SliceWorkers.h"
#include "Platform/Video/VideoEncoderSession.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace platform::video {

namespace {

using ffmpeg::BufferPtr;
using ffmpeg::CodecContextPtr;
using ffmpeg::DictionaryDeleter;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;

constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
// The least time a picture is budgeted for, in seconds: presentation times
// closer than this still leave the library a rate it can take.
constexpr double shortestSpacing = 0.001;

void logSkip(const char* backend, const std::string& reason) {
    std::fprintf(stderr, "video encoder: %s skipped: %s\n", backend, reason.c_str());
}

// The library's private options we set, by the encoder property each one stands for.
struct Option {
    const char* property;
    const char* key;
    std::string value;
};

// The rate buffer (VBV) a cap stands for, in bits and bits a second. A buffer
// of B bits filled at M bits a second lets through at most B + M x T bits in
// any T seconds, so the cap's window must hold B + M x W. Two thirds of the cap
// flow in over the window, which for the streamer's cap of one and a half
// times the average is the average itself; a quarter of it is the buffer,
// room for a keyframe. The twelfth left over is for what the libraries send
// beyond their own buffer model (headers, the first keyframe), which is a few
// hundredths of the cap with noise.
struct RateBuffer {
    std::int64_t bufferBits = 0;
    std::int64_t bitsPerSecond = 0;
};

RateBuffer rateBufferFor(const EncoderConfig& config) {
    const double capBits = std::min(static_cast<double>(config.capBytesPerWindow) * 8.0, 6e9);
    return {static_cast<std::int64_t>(capBits / 4.0),
            static_cast<std::int64_t>(std::min(capBits * 2.0 / 3.0 / config.capWindowSeconds, 1e12))};
}

// The least picture rate an encoder that budgets for a rate in force is
// opened at with a cap: three pictures' shares fill the rate buffer. The rate
// in force rises only once three spacings show pictures coming quicker, and
// until then they may come one right after another; at a slower rate their
// shares spend more than the buffer holds (a third of it each at 8 a second
// under the streamer's cap), and the keyframe the library starts next, sized
// for its own full buffer, goes beyond what the stream has left.
double leastRateFor(const EncoderConfig& config) {
    const RateBuffer buffer = rateBufferFor(config);
    return static_cast<double>(PictureRate::burstSpacings) * static_cast<double>(buffer.bitsPerSecond) /
           static_cast<double>(std::max<std::int64_t>(buffer.bufferBits, 1));
}

// A new start's keyframe goes beyond the rate buffer it starts with, by about
// a quarter of the buffer with noise unless the buffer starts nearly full: it
// has seen no picture yet to predict its size from. A context opened again
// starts with that much less than the stream has left.
constexpr double newStartOvershoot = 0.25;

// How full a context's rate buffer starts, as a share: what the stream has
// left, but never empty (libavcodec reads an empty start as "the library's
// default", nine tenths).
std::string initialFill(double fill) {
    char text[16];
    std::snprintf(text, sizeof text, "%.3f", std::clamp(fill, 0.05, 1.0));
    return text;
}

std::vector<Option> softwareOptions(const EncoderConfig& config, int keyFrameInterval,
                                    std::optional<double> fill) {
    std::vector<Option> options;
    const bool x264 = config.codec == Codec::h264;
    // Real time: the fastest presets, which still keep screen text readable.
    if (config.realTime) {
        options.push_back({"RealTime", "preset", x264 ? "superfast" : "ultrafast"});
    }
    // Low-latency rate control: no look-ahead, no frame threads, one picture out per picture in.
    if (config.lowLatency) {
        options.push_back({"PrioritizeEncodingSpeedOverQuality", "tune", "zerolatency"});
    }
    if (x264) {
        options.push_back({"ProfileLevel", "profile", "high"});
        // A forced I picture is an IDR picture; no extra keyframes on scene cuts;
        // no look-ahead so every picture comes out before the next goes in.
        options.push_back({"MaxKeyFrameIntervalDuration", "forced-idr", "1"});
        options.push_back({"MaxKeyFrameInterval", "x264-params",
                           "scenecut=0:rc-lookahead=0:sync-lookahead=0:sliced-threads=1:mbtree=0:bframes=0:"
                           "force-cfr=1:min-keyint=" +
                               std::to_string(keyFrameInterval)});
    } else {
        options.push_back({"ProfileLevel", "profile", config.chroma444 ? "main444-10" : "main"});
        options.push_back({"MaxKeyFrameIntervalDuration", "forced-idr", "1"});
        std::string params =
            "scenecut=0:open-gop=0:repeat-headers=1:bframes=0:rc-lookahead=0:frame-threads=1:"
            "info=0:log-level=error:min-keyint=" +
            std::to_string(keyFrameInterval);
        if (fill) {
            // The rate buffer in the library's own words (kbit), as it reads it at open.
            const RateBuffer buffer = rateBufferFor(config);
            params +=
                ":vbv-bufsize=" + std::to_string(std::max<std::int64_t>(buffer.bufferBits / 1000, 1)) +
                ":vbv-maxrate=" + std::to_string(std::max<std::int64_t>(buffer.bitsPerSecond / 1000, 1)) +
                ":vbv-init=" + initialFill(*fill);
        }
        options.push_back({"MaxKeyFrameInterval", "x265-params", params});
    }
    return options;
}

std::vector<Option> vaapiOptions(const EncoderConfig& config) {
    std::vector<Option> options;
    // One surface in flight: each picture's packet comes out before the next goes in.
    options.push_back({"RealTime", "async_depth", "1"});
    if (config.codec == Codec::h264) {
        options.push_back({"ProfileLevel", "profile", "high"});
    } else {
        options.push_back({"ProfileLevel", "profile", config.chroma444 ? "rext" : "main"});
    }
    return options;
}

class FfmpegVideoEncoder final : public VideoEncoderSession {
public:
    static std::expected<std::unique_ptr<VideoEncoderSession>, int> open(const EncoderConfig& config,
                                                                         BufferPtr device,
                                                                         LibraryChecks checks) {
        const bool hardware = device != nullptr;
        const char* name = config.codec == Codec::h264 ? (hardware ? "h264_vaapi" : "libx264")
                                                       : (hardware ? "hevc_vaapi" : "libx265");
        if (config.chroma444 && (config.codec != Codec::hevc || hardware)) {
            // VAAPI's 4:4:4 surfaces have no 10-bit planar upload path in this FFmpeg.
            return std::unexpected(AVERROR(ENOSYS));
        }
        if (config.width < 2 || config.height < 2 || config.framesPerSecond < 1) {
            return std::unexpected(AVERROR(EINVAL));
        }
        auto encoder =
            std::unique_ptr<FfmpegVideoEncoder>(new FfmpegVideoEncoder(config, name, std::move(checks)));
        encoder->info_.backend = name;
        encoder->info_.hardware = hardware;
        encoder->input_ = config.chroma444 ? PixelFormat::yuv444p10 : PixelFormat::yuv420;
        if (hardware) {
            if (const int status = encoder->makeSurfaces(std::move(device)); status < 0) {
                return std::unexpected(status);
            }
        }
        if (encoder->capped()) {
            const RateBuffer buffer = rateBufferFor(config);
            encoder->bucket_ = RateBucket(buffer.bufferBits, buffer.bitsPerSecond);
            encoder->pictureRate_.setLeast(leastRateFor(config));
        }
        auto opened = encoder->openContext(config.framesPerSecond, 1.0);
        if (!opened) {
            return std::unexpected(opened.error());
        }
        encoder->info_.refused = std::move(opened->refused);
        encoder->install(std::move(*opened));
        encoder->info_.reorderingReported = encoder->context_->max_b_frames > 0;
        encoder->info_.keyFrameIntervalReported = encoder->context_->gop_size;
        encoder->packet_.reset(ffmpeg::api().av_packet_alloc());
        encoder->frame_.reset(ffmpeg::api().av_frame_alloc());
        if (!encoder->packet_ || !encoder->frame_) {
            return std::unexpected(AVERROR(ENOMEM));
        }
        return encoder;
    }

    std::expected<std::vector<EncodedPacket>, int> encode(const Picture& picture,
                                                          std::int64_t presentationTime,
                                                          bool forceKeyframe) override {
        if (picture.width != config_.width || picture.height != config_.height || picture.format != input_) {
            return std::unexpected(AVERROR(EINVAL));
        }
        std::vector<EncodedPacket> packets;
        const bool keyframe = forceKeyframe || picturesSinceKeyframe_ >= context_->gop_size;
        // libx264 with a cap takes its rates between two pictures: each
        // picture is budgeted for the time since the one before it, so the
        // context stays at the capture rate it opened with. The other
        // encoders budget for a picture rate in force, which moves seldom
        // (PictureRate): a new one opens again at once; until then the budget
        // per picture is off.
        const bool live = takesRatesLive();
        double rate = contextRate_;
        bool rateMoved = false;
        if (!live) {
            pictureRate_.add(presentationTime);
            if (capped()) {
                riseWhileThereIsRoom();
            }
            rate = pictureRate_.rate();
            rateMoved = rate != contextRate_;
        }
        // A new bit rate waits for the keyframe where the stream starts over
        // anyway; so does a retry after an open that failed.
        if ((rateMoved && !reopenFailing_) || (keyframe && (rateMoved || rateWaiting_))) {
            auto ended = reopen(rate, presentationTime);
            if (!ended) {
                return std::unexpected(ended.error());
            }
            packets = std::move(*ended);
        }
        if (live) {
            budgetFor(presentationTime);
        }
        // A new context (its count starts again at 0) starts with a keyframe.
        picturesSinceKeyframe_ = keyframe ? 1 : picturesSinceKeyframe_ + 1;
        FramePtr frame(ffmpeg::api().av_frame_alloc());
        if (!frame) {
            return std::unexpected(AVERROR(ENOMEM));
        }
        int status = surfaces_ ? upload(picture, *frame) : wrap(picture, *frame);
        if (status < 0) {
            return std::unexpected(status);
        }
        frame->pts = presentationTime;
        frame->pict_type = forceKeyframe ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
        frame->color_primaries = AVCOL_PRI_BT709;
        frame->color_trc = AVCOL_TRC_BT709;
        frame->colorspace = AVCOL_SPC_BT709;
        frame->color_range = context_->color_range;
        status = ffmpeg::api().avcodec_send_frame(context_.get(), frame.get());
        if (status < 0) {
            return std::unexpected(status);
        }
        lastPictureTime_ = presentationTime;
        auto drained = drain();
        if (!drained) {
            return drained;
        }
        packets.insert(packets.end(), std::make_move_iterator(drained->begin()),
                       std::make_move_iterator(drained->end()));
        return packets;
    }

    std::expected<std::vector<EncodedPacket>, int> flush() override {
        if (flushed_) {
            return std::vector<EncodedPacket>{};
        }
        flushed_ = true;
        if (const int status = ffmpeg::api().avcodec_send_frame(context_.get(), nullptr); status < 0) {
            return std::unexpected(status);
        }
        return drain();
    }

    int setBitRate(std::int64_t averageBitRate, std::int64_t capBytesPerWindow,
                   double capWindowSeconds) override {
        if (averageBitRate == config_.averageBitRate && capBytesPerWindow == config_.capBytesPerWindow &&
            capWindowSeconds == config_.capWindowSeconds) {
            return 0;  // the rates in force: nothing to open again for
        }
        config_.averageBitRate = averageBitRate;
        config_.capBytesPerWindow = capBytesPerWindow;
        config_.capWindowSeconds = capWindowSeconds;
        if (capped()) {
            const RateBuffer buffer = rateBufferFor(config_);
            bucket_.reset(buffer.bufferBits, buffer.bitsPerSecond);
            pictureRate_.setLeast(leastRateFor(config_));
        }
        // libx264 with a cap takes the new rates with its next picture; the
        // other encoders read the average only at open: the session opens
        // again with it at the next keyframe.
        rateWaiting_ = true;
        return 0;
    }

    int setFrameRate(int framesPerSecond) override {
        if (framesPerSecond < 1) {
            return AVERROR(EINVAL);
        }
        // Taken up with the next picture, by the rule of the measured rate.
        pictureRate_.setNominal(framesPerSecond);
        return 0;
    }

    const std::vector<std::uint8_t>& headerParameterSets() const override { return header_; }
    PixelFormat inputFormat() const override { return input_; }
    const EncoderSessionInfo& info() const override { return info_; }

private:
    FfmpegVideoEncoder(EncoderConfig config, const char* name, LibraryChecks checks)
        : config_(config), name_(name), checks_(std::move(checks)), pictureRate_(config.framesPerSecond) {}

    // An opened library context, not yet in use.
    struct Opened {
        CodecContextPtr context;
        double framesPerSecond = 0;
        std::vector<RefusedSetting> refused;
        std::vector<std::uint8_t> header;
    };

    // A new library context for the configuration at `framesPerSecond`, its
    // rate buffer starting `fill` full (a share), opened; the library's status
    // when it does not open.
    std::expected<Opened, int> openContext(double framesPerSecond, double fill) {
        const EncoderConfig& config = config_;
        if (checks_.open) {
            if (const int status = checks_.open(); status < 0) {
                return std::unexpected(status);
            }
        }
        const bool hardware = surfaces_ != nullptr;
        const AVCodec* codec = ffmpeg::api().avcodec_find_encoder_by_name(name_);
        if (codec == nullptr) {
            return std::unexpected(AVERROR_ENCODER_NOT_FOUND);
        }
        CodecContextPtr context(ffmpeg::api().avcodec_alloc_context3(codec));
        if (!context) {
            return std::unexpected(AVERROR(ENOMEM));
        }
        AVCodecContext* c = context.get();
        c->width = config.width;
        c->height = config.height;
        c->time_base = AVRational{1, static_cast<int>(nanosecondsPerSecond)};
        // Milli-frames: a measured rate opens as it is.
        c->framerate = AVRational{
            static_cast<int>(std::lround(std::clamp(framesPerSecond, 1.0, 1000.0) * 1000.0)), 1000};
        c->gop_size = std::max(config.keyFrameInterval, 1);
        c->keyint_min = c->gop_size;
        c->max_b_frames = config.allowFrameReordering ? 2 : 0;
        c->color_primaries = AVCOL_PRI_BT709;
        c->color_trc = AVCOL_TRC_BT709;
        c->colorspace = AVCOL_SPC_BT709;
        c->color_range = config.chroma444 ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
        applyRates(*c, 1.0);
        if (capped()) {
            c->rc_initial_buffer_occupancy = static_cast<int>(std::max<std::int64_t>(
                std::llround(std::clamp(fill, 0.05, 1.0) * static_cast<double>(c->rc_buffer_size)), 1));
        }
        if (hardware) {
            c->pix_fmt = AV_PIX_FMT_VAAPI;
            c->hw_frames_ctx = ffmpeg::api().av_buffer_ref(surfaces_.get());
            if (c->hw_frames_ctx == nullptr) {
                return std::unexpected(AVERROR(ENOMEM));
            }
        } else {
            // Slice threads split each picture; frame threads would hold pictures back.
            // Each slice keeps at least eight rows of macroblocks: the rate control
            // plans its buffer row by row within each slice from the rows it has
            // seen, and a thin slice has seen too few of them to keep a picture of
            // noise within the buffer when its threads are held up.
            // At most a slice per processor this process may use: more threads than
            // that only take turns, and each one costs CPU to wake and to join.
            const int rows = (config.height + 15) / 16;
            c->thread_count = std::clamp(rows / 8, 1, usableCores());
            c->thread_type = FF_THREAD_SLICE;
            c->pix_fmt = avPixelFormat(input_);
        }
        const auto options =
            hardware ? vaapiOptions(config)
                     : softwareOptions(config, c->gop_size, capped() ? std::optional(fill) : std::nullopt);
        AVDictionary* dictionary = nullptr;
        std::map<std::string, const char*> propertyOf;
        for (const Option& option : options) {
            ffmpeg::api().av_dict_set(&dictionary, option.key, option.value.c_str(), 0);
            propertyOf[option.key] = option.property;
        }
        std::unique_ptr<AVDictionary, DictionaryDeleter> held(dictionary);
        AVDictionary* remaining = held.release();
        const int status = ffmpeg::api().avcodec_open2(c, codec, &remaining);
        held.reset(remaining);
        if (status < 0) {
            return std::unexpected(status);
        }
        // Whatever the encoder left in the dictionary, it did not take.
        std::vector<RefusedSetting> refused;
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = ffmpeg::api().av_dict_get(held.get(), "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
            const auto found = propertyOf.find(entry->key);
            const std::string property = found != propertyOf.end() ? found->second : entry->key;
            if (property == "ProfileLevel" && config.chroma444) {
                return std::unexpected(AVERROR_OPTION_NOT_FOUND);
            }
            refused.push_back({property, AVERROR_OPTION_NOT_FOUND});
        }
        Opened opened{std::move(context), framesPerSecond, std::move(refused), {}};
        if (c->extradata != nullptr && c->extradata_size > 0) {
            opened.header.assign(c->extradata, c->extradata + c->extradata_size);
        }
        return opened;
    }

    void install(Opened opened) {
        context_ = std::move(opened.context);
        header_ = std::move(opened.header);
        contextRate_ = opened.framesPerSecond;
        // As libx264 decides at open, in whole kilobits.
        constantRate_ = context_->rc_max_rate / 1000 <= context_->bit_rate / 1000;
        picturesSinceKeyframe_ = 0;
    }

    // Opens a context with the rates in force at `framesPerSecond`; when it
    // opens, the running one ends (its last packets are returned) and the new
    // one's first picture is a keyframe (the count of pictures since one
    // starts again). When it does not, the running context
    // goes on unchanged and the next keyframe tries again. When the running
    // context cannot be ended cleanly, the pictures it still held are lost: the
    // new context is in place and the library's status is returned, so that
    // the picture at hand fails rather than the loss passing unseen.
    // The new context's rate buffer starts with what the stream has left at
    // `time`, less what its keyframe goes beyond it (newStartOvershoot), so
    // the seconds across the opening keep to the cap as well.
    std::expected<std::vector<EncodedPacket>, int> reopen(double framesPerSecond, std::int64_t time) {
        auto opened = openContext(framesPerSecond, bucket_.fillAt(time) - newStartOvershoot);
        if (!opened) {
            if (!reopenFailing_) {
                std::fprintf(stderr,
                             "video encoder: %s goes on with its earlier rates: opening again failed: %s\n",
                             name_, statusText(opened.error()).c_str());
            }
            reopenFailing_ = true;
            return std::vector<EncodedPacket>{};
        }
        reopenFailing_ = false;
        auto ended = endRunning();
        rateWaiting_ = false;
        install(std::move(*opened));
        if (!ended) {
            std::fprintf(stderr, "video encoder: %s lost the pictures it held when opening again: %s\n",
                         name_, statusText(ended.error()).c_str());
            return std::unexpected(ended.error());
        }
        return ended;
    }

    // Ends the running context and takes the packets it still holds.
    std::expected<std::vector<EncodedPacket>, int> endRunning() {
        if (checks_.endRunning) {
            if (const int status = checks_.endRunning(); status < 0) {
                return std::unexpected(status);
            }
        }
        if (const int status = ffmpeg::api().avcodec_send_frame(context_.get(), nullptr); status < 0) {
            return std::unexpected(status);
        }
        return drain();
    }

    bool capped() const {
        return config_.capBytesPerWindow > 0 && config_.capWindowSeconds > 0 &&
               std::isfinite(config_.capWindowSeconds);
    }

    // libx264 re-reads its cap between pictures while its rate buffer runs
    // (it starts or ends one only when it opens), and its average too when
    // it opened with the buffer filling no faster than the average (constant
    // bit rate, which the streamer's cap of one and a half times the average
    // gives); the other encoders read them only when they open.
    bool takesRatesLive() const {
        return config_.codec == Codec::h264 && !info_.hardware && context_->rc_buffer_size > 0 && capped() &&
               constantRate_;
    }

    // The rates in force, per second, times `scale`, with a rate buffer of
    // `bufferBits` (the whole buffer when none). The library spends them per
    // picture at the rate the context opened with; when pictures come at
    // another rate, scaling by the opened rate over theirs keeps the spend per
    // second. The buffer holds bits, not bits a second: it is not scaled.
    void applyRates(AVCodecContext& c, double scale, std::optional<std::int64_t> bufferBits = {}) const {
        c.bit_rate = std::max<std::int64_t>(
            std::llround(std::min(static_cast<double>(config_.averageBitRate) * scale, 1e12)), 1);
        if (capped()) {
            const RateBuffer buffer = rateBufferFor(config_);
            c.rc_max_rate = std::max<std::int64_t>(
                std::llround(std::min(static_cast<double>(buffer.bitsPerSecond) * scale, 1e12)), 1);
            if (surfaces_ != nullptr) {
                // VAAPI picks constant bit rate when the peak equals the average,
                // which drivers may pad up to the rate on a still picture; a peak
                // a little above keeps it on variable bit rate, as before.
                c.rc_max_rate = std::max(c.rc_max_rate, c.bit_rate + 1000);
            }
            c.rc_buffer_size = static_cast<int>(
                std::clamp<std::int64_t>(bufferBits.value_or(buffer.bufferBits), 1, 2'000'000'000));
        } else {
            c.rc_max_rate = 0;
            c.rc_buffer_size = 0;
        }
    }

    // The encoders that open again for a new picture rate: when pictures
    // come faster than the rate in force, the library, which grants each
    // picture its share of the rate buffer whatever time passed, grants more
    // than the stream gains meanwhile, and spending that overspends the
    // stream. A new start costs a keyframe, which libx265 spends beyond its
    // own buffer (newStartOvershoot). So the rate in force rises once the
    // pictures have been granted a third of the buffer beyond the time they
    // took, while the stream still has room for that keyframe, as soon as
    // each of the last three spacings shows a rate more than a tenth above it
    // (PictureRate::riseWhenAhead), not only at the burst or the second that
    // PictureRate rises at by itself. Counted in time, not in what the stream
    // or the library has left: a keyframe, or two quick keys, take a quarter
    // of the buffer without any picture coming faster than the rate in force
    // (a rise for that opened again after every few quick keys); and after a
    // pause the stream holds more than the library counts (it gains with
    // time, the library with pictures), which hid a held key's repeats a
    // little faster than the rate in force until the stream's buffer was
    // spent, and the keyframe of the rise that came then went beyond it.
    void riseWhileThereIsRoom() {
        const RateBuffer buffer = rateBufferFor(config_);
        const double bufferSeconds = static_cast<double>(buffer.bufferBits) /
                                     static_cast<double>(std::max<std::int64_t>(buffer.bitsPerSecond, 1));
        pictureRate_.riseWhenAhead(static_cast<std::int64_t>(std::min(bufferSeconds, 1e6) * 1e9));
    }

    // libx264 with a cap, before each picture: the rates scaled so that the
    // picture's share is the setting for the time since the picture before
    // (at most what the buffer holds: a longer pause banks no more), and the
    // buffer no fuller than what the stream has left now. The library adds a
    // picture's share to its buffer after that picture; the cut to what is
    // left keeps a share it adds for a pause that is over from being spent
    // on the pictures that come quickly after it.
    void budgetFor(std::int64_t time) {
        const RateBuffer buffer = rateBufferFor(config_);
        const double longest =
            static_cast<double>(buffer.bufferBits) / static_cast<double>(buffer.bitsPerSecond);
        const double spacing = lastPictureTime_
                                   ? static_cast<double>(time - *lastPictureTime_) / nanosecondsPerSecond
                                   : 1.0 / contextRate_;
        const double share = std::clamp(spacing, shortestSpacing, longest);
        // libx264 takes the buffer in whole kilobits and never below one
        // picture's share: the next kilobit up keeps it from raising it.
        const auto oneShare = static_cast<std::int64_t>(static_cast<double>(buffer.bitsPerSecond) * share);
        const std::int64_t left =
            std::max(std::min(bucket_.levelAt(time), buffer.bufferBits), oneShare + 1000);
        applyRates(*context_, contextRate_ * share, left);
    }

    int makeSurfaces(BufferPtr device) {
        BufferPtr frames(ffmpeg::api().av_hwframe_ctx_alloc(device.get()));
        if (!frames) {
            return AVERROR(ENOMEM);
        }
        auto* description = reinterpret_cast<AVHWFramesContext*>(frames->data);
        description->format = AV_PIX_FMT_VAAPI;
        description->sw_format = AV_PIX_FMT_NV12;
        description->width = config_.width;
        description->height = config_.height;
        description->initial_pool_size = 4;
        if (const int status = ffmpeg::api().av_hwframe_ctx_init(frames.get()); status < 0) {
            return status;
        }
        surfaces_ = std::move(frames);
        staging_.reset(ffmpeg::api().av_frame_alloc());
        if (!staging_) {
            return AVERROR(ENOMEM);
        }
        staging_->format = AV_PIX_FMT_NV12;
        staging_->width = config_.width;
        staging_->height = config_.height;
        return ffmpeg::api().av_frame_get_buffer(staging_.get(), 0);
    }

    // Lends the picture's planes to the library for the length of one send.
    int wrap(const Picture& picture, AVFrame& frame) const {
        frame.format = avPixelFormat(picture.format);
        frame.width = picture.width;
        frame.height = picture.height;
        for (int plane = 0; plane < picture.planeCount(); ++plane) {
            const auto index = static_cast<std::size_t>(plane);
            auto& bytes = const_cast<std::vector<std::uint8_t>&>(picture.planes[index]);
            frame.buf[plane] = ffmpeg::api().av_buffer_create(bytes.data(), bytes.size(), &keepBytes, nullptr,
                                                              AV_BUFFER_FLAG_READONLY);
            if (frame.buf[plane] == nullptr) {
                return AVERROR(ENOMEM);
            }
            frame.data[plane] = bytes.data();
            frame.linesize[plane] = picture.strides[index];
        }
        return 0;
    }

    static void keepBytes(void*, std::uint8_t*) {}

    // 4:2:0 planes into the NV12 staging frame, then onto a VAAPI surface.
    int upload(const Picture& picture, AVFrame& frame) {
        if (int status = ffmpeg::api().av_frame_make_writable(staging_.get()); status < 0) {
            return status;
        }
        for (int row = 0; row < picture.height; ++row) {
            std::memcpy(staging_->data[0] + row * staging_->linesize[0],
                        picture.planes[0].data() + row * picture.strides[0],
                        static_cast<std::size_t>(picture.width));
        }
        for (int row = 0; row < picture.height / 2; ++row) {
            std::uint8_t* out = staging_->data[1] + row * staging_->linesize[1];
            const std::uint8_t* u = picture.planes[1].data() + row * picture.strides[1];
            const std::uint8_t* v = picture.planes[2].data() + row * picture.strides[2];
            for (int column = 0; column < picture.width / 2; ++column) {
                out[2 * column] = u[column];
                out[2 * column + 1] = v[column];
            }
        }
        if (int status = ffmpeg::api().av_hwframe_get_buffer(surfaces_.get(), &frame, 0); status < 0) {
            return status;
        }
        return ffmpeg::api().av_hwframe_transfer_data(&frame, staging_.get(), 0);
    }

    std::expected<std::vector<EncodedPacket>, int> drain() {
        std::vector<EncodedPacket> packets;
        for (;;) {
            const int status = ffmpeg::api().avcodec_receive_packet(context_.get(), packet_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                return packets;
            }
            if (status < 0) {
                return std::unexpected(status);
            }
            EncodedPacket packet;
            packet.annexB.assign(packet_->data, packet_->data + packet_->size);
            if (packet_->pts != AV_NOPTS_VALUE) {
                lastPacketTime_ = packet_->pts;
            }
            bucket_.spend(static_cast<std::int64_t>(packet_->size) * 8, lastPacketTime_);
            packet.keyframe = (packet_->flags & AV_PKT_FLAG_KEY) != 0;
            if (packet_->pts != AV_NOPTS_VALUE) {
                packet.presentationTime = packet_->pts;
            }
            if (packet_->dts != AV_NOPTS_VALUE) {
                packet.decodeTime = packet_->dts;
            }
            ffmpeg::api().av_packet_unref(packet_.get());
            packets.push_back(std::move(packet));
        }
    }

    CodecContextPtr context_;
    EncoderConfig config_;
    const char* name_;
    LibraryChecks checks_;
    EncoderSessionInfo info_;
    PixelFormat input_ = PixelFormat::yuv420;
    BufferPtr surfaces_;
    FramePtr staging_;
    PacketPtr packet_;
    FramePtr frame_;
    std::vector<std::uint8_t> header_;
    bool flushed_ = false;
    // A rate set that this encoder reads only when it opens.
    bool rateWaiting_ = false;
    // An open again that failed; logged once until one succeeds.
    bool reopenFailing_ = false;
    PictureRate pictureRate_;
    // The picture rate the running context opened at.
    double contextRate_ = 1;
    // Whether the running context opened with its buffer filling no faster
    // than the average.
    bool constantRate_ = false;
    // The last picture's presentation time, once there is one.
    std::optional<std::int64_t> lastPictureTime_;
    // What the stream may still send at once, across openings (capped only).
    RateBucket bucket_;
    std::int64_t lastPacketTime_ = 0;
    // Pictures sent since the last keyframe; the library starts one every gop_size.
    int picturesSinceKeyframe_ = 0;
};

}  // namespace

bool vaapiOpens(const VaapiEncodeSupport& support, Codec codec, bool chroma444) {
    if (support.status != VaapiEncodeSupport::Status::answered || chroma444) {
        return false;
    }
    return codec == Codec::h264 ? support.h264 : support.hevc;
}

std::expected<std::unique_ptr<VideoEncoderSession>, int> openEncoderSession(const EncoderConfig& config,
                                                                            HardwarePolicy policy) {
    return openCheckedEncoderSession(config, policy, {});
}

std::expected<std::unique_ptr<VideoEncoderSession>, int> openCheckedEncoderSession(
    const EncoderConfig& config, HardwarePolicy policy, LibraryChecks checks) {
    ffmpeg::quietLibraryLogs();
    int hardwareStatus = AVERROR(ENODEV);
    if (policy != HardwarePolicy::softwareOnly) {
        const VaapiEncodeSupport& support = vaapiEncodeSupport();
        if (support.status != VaapiEncodeSupport::Status::answered) {
            logSkip("VAAPI", support.reason);
        } else if (!vaapiOpens(support, config.codec, config.chroma444)) {
            logSkip("VAAPI", config.chroma444
                                 ? "10-bit 4:4:4 is not uploaded to VAAPI surfaces here"
                                 : "the driver on " + support.node + " does not encode this profile");
        } else if (auto device = ffmpeg::openVaapiDevice(); !device) {
            hardwareStatus = device.error();
            logSkip("VAAPI", "no render node opens as a VAAPI device (" + statusText(device.error()) + ")");
        } else {
            auto session = FfmpegVideoEncoder::open(config, std::move(*device), checks);
            if (session) {
                return session;
            }
            hardwareStatus = session.error();
            logSkip("VAAPI", statusText(session.error()));
        }
        if (policy == HardwarePolicy::requireHardware) {
            return std::unexpected(hardwareStatus);
        }
    }
    return FfmpegVideoEncoder::open(config, nullptr, std::move(checks));
}

}  // namespace platform::video
