/*
 * Turns raw pictures into H.264 or HEVC frames on a thread of its own, so a submitting caller
 * waits neither for pixel conversion nor for the encode. Opening picks the first session that
 * works and starts the thread; submitted pictures then pass through the Lane's queue, in order, to
 * the Core, which runs the session and hands results to the sink. Presentation times link each
 * returned packet to the times noted for its picture. The Lane's mutex guards the queue and the
 * Core's mutex keeps rate changes apart from encoding; neither is held while the sink runs.
 */
#include "VadoruvEze/VideoEncoder.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>

#include "DisplayCore/FrameTimeline.h"
#include "Platform/Video/PixelConverter.h"
#include "VadoruvEze/NalUnits.h"

namespace vadoruv_eze {

namespace {

platform::video::Codec platformCodec(VideoCodecKind codec) {
    return codec == VideoCodecKind::hevc ? platform::video::Codec::hevc : platform::video::Codec::h264;
}

// Clamps in 64 bits before narrowing, so a huge value ends at the bound instead of wrapping.
// lowest must not exceed highest, as std::clamp requires.
int clampToInt(std::int64_t value, int lowest, int highest) {
    return static_cast<int>(std::clamp<std::int64_t>(value, lowest, highest));
}

// Codec, chroma and low latency come from the attempt and the rest from the settings, so the same
// settings serve one attempt after another.
platform::video::EncoderConfig configFor(const EncoderSettings& settings, const display_core::EncoderAttempt& attempt) {
    platform::video::EncoderConfig config;
    config.codec = platformCodec(attempt.format.codec());
    config.chroma444 = attempt.format.chroma() == ChromaFormat::yuv444;
    // Sizes beyond the library's range are handed over as 0 and refused there.
    const auto side = [](std::int64_t value) {
        return value > std::numeric_limits<int>::max() || value < 0 ? 0 : static_cast<int>(value);
    };
    config.width = side(settings.size.width);
    config.height = side(settings.size.height);
    // A rate of 0 becomes 1 and 5,000 becomes 1,000.
    config.framesPerSecond = clampToInt(settings.framesPerSecond, 1, 1000);
    config.averageBitRate = settings.averageBitRate;
    config.capBytesPerWindow = settings.capBytesPerWindow;
    config.capWindowSeconds = settings.capWindowSeconds;
    config.keyFrameInterval = clampToInt(settings.maxKeyFrameInterval, 1, 100'000);
    config.allowFrameReordering = settings.allowFrameReordering;
    config.realTime = settings.realTime;
    config.lowLatency = attempt.lowLatency;
    return config;
}

// encodeStart and encodeEnd both come from this monotonic clock, so their difference is a real
// duration.
std::uint64_t now() {
    return display_core::MonotonicClock::now().nanoseconds();
}

}  // namespace

// The session and what belongs to it; used only on the encoder's thread, except
// the bit rate, which the mutex guards.
struct VideoEncoder::Core {
    // What must be remembered about a picture while the session holds it. The zeros remain in a
    // frame whose packet matches no waiting picture.
    struct Pending {
        std::uint64_t captureTime = 0;
        std::uint64_t encodeStart = 0;
    };

    // Held across session->encode and the final flush, so a bit rate or frame rate change from
    // another thread waits until the current picture is through.
    std::mutex mutex;
    std::unique_ptr<platform::video::VideoEncoderSession> session;
    Sink sink;
    VideoCodecKind codec = VideoCodecKind::h264;
    platform::video::PixelConverter converter;
    std::map<std::int64_t, Pending> pending;  // by presentation time
    // The newest sets seen, kept because a later key frame may arrive without its own.
    std::optional<std::vector<Bytes>> lastParameterSets;
    // The minimum marks that no picture has been given a time yet.
    std::int64_t lastPresentationTime = std::numeric_limits<std::int64_t>::min();

    ~Core() {
        // Pictures the library still holds come out now; then the session goes.
        std::vector<EncodeResult> results;
        {
            std::lock_guard lock(mutex);
            if (session) {
                deliver(session->flush(), results);
            }
            // Pictures that even the flush gave no packet for are reported as dropped, so their
            // submitters still get a result.
            results.insert(results.end(), pending.size(), EncodeResult::dropped());
            pending.clear();
        }
        for (auto& result : results) {
            sink(std::move(result));
        }
    }

    // The results of one picture; the sink is called outside the lock.
    void encode(const PictureRef& picture, std::uint64_t captureTime, std::uint64_t encodeStart, bool force) {
        // Results are gathered first because the mutex is not recursive: a sink that called
        // setBitRate while encodeInto still held it would deadlock.
        std::vector<EncodeResult> results;
        encodeInto(picture, captureTime, encodeStart, force, results);
        for (auto& result : results) {
            sink(std::move(result));
        }
    }

    void encodeInto(const PictureRef& picture, std::uint64_t captureTime, std::uint64_t encodeStart, bool force,
                    std::vector<EncodeResult>& results) {
        const platform::video::Picture* input = picture.get();
        // Declared outside the branch because input may point into it until the session has taken
        // the picture.
        std::optional<platform::video::Picture> converted;
        if (picture->format != session->inputFormat()) {
            converted = converter.convert(*picture, session->inputFormat());
            if (!converted) {
                // The session has not seen this picture, so neither pending nor
                // lastPresentationTime changes.
                results.push_back(EncodeResult::failed(-1));
                return;
            }
            input = &*converted;
        }
        // Presentation times must rise strictly; a repeated capture time moves on by 1 ns.
        const auto wanted = static_cast<std::int64_t>(
            std::min<std::uint64_t>(captureTime, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
        // Capture times 100, 100 and 90 become 100, 101 and 102. The times also serve as keys in
        // pending, so a repeat would overwrite the entry of an earlier picture.
        const std::int64_t presentationTime =
            lastPresentationTime == std::numeric_limits<std::int64_t>::min() ? wanted
                                                                              : std::max(wanted, lastPresentationTime + 1);
        lastPresentationTime = presentationTime;
        std::lock_guard lock(mutex);
        // Noted before the call, since the session may return this picture's packet at once and
        // deliver looks the times up here.
        pending[presentationTime] = {captureTime, encodeStart};
        auto packets = session->encode(*input, presentationTime, force);
        if (!packets) {
            // Only this picture fails; older entries stay, as their packets may still come with a
            // later call.
            pending.erase(presentationTime);
            results.push_back(EncodeResult::failed(packets.error()));
            return;
        }
        deliver(std::move(packets), results);
    }

    // Matches packets to waiting pictures and appends one result for each picture settled. The
    // caller holds the mutex. An error here comes from the final flush, since encodeInto handles
    // its own, and it fails everything still waiting.
    void deliver(std::expected<std::vector<platform::video::EncodedPacket>, int> packets,
                 std::vector<EncodeResult>& results) {
        if (!packets) {
            results.insert(results.end(), pending.size(), EncodeResult::failed(packets.error()));
            pending.clear();
            return;
        }
        for (auto& packet : *packets) {
            const std::uint64_t encodeEnd = now();
            // Without reordering, pictures older than this packet's were dropped by the library.
            Pending times;
            if (packet.presentationTime) {
                // With 100, 101 and 102 waiting, a packet for 102 reports two drops and then its
                // own frame, so results keep the order of submission.
                while (!pending.empty() && pending.begin()->first < *packet.presentationTime) {
                    pending.erase(pending.begin());
                    results.push_back(EncodeResult::dropped());
                }
                if (const auto found = pending.find(*packet.presentationTime); found != pending.end()) {
                    times = found->second;
                    pending.erase(found);
                }
            } else if (!pending.empty()) {
                // A packet without a time is taken to belong to the oldest waiting picture.
                times = pending.begin()->second;
                pending.erase(pending.begin());
            }
            results.push_back(frameResult(packet, times, encodeEnd));
        }
    }

    // Converts one packet to the wire's shape and completes it with times and, on key frames,
    // parameter sets.
    EncodeResult frameResult(const platform::video::EncodedPacket& packet, const Pending& times,
                             std::uint64_t encodeEnd) {
        auto wire = NalUnits::fromAnnexB(codec, packet.annexB);
        // Stored before the check for picture data, so a packet holding nothing but parameter sets
        // still updates them although its result is a failure.
        if (!wire.parameterSets.empty()) {
            lastParameterSets = wire.parameterSets;
        }
        if (wire.data.empty()) {
            return EncodeResult::failed(-1);
        }
        EncodedFrame frame;
        // Either sign is enough: the library's flag or an IDR unit found in the data.
        frame.isKeyframe = packet.keyframe || wire.hasIdr;
        frame.data = std::move(wire.data);
        // A decoder needs the parameter sets to start at a key frame, so they are attached to each
        // one for which they are known.
        if (frame.isKeyframe) {
            if (lastParameterSets) {
                frame.parameterSets = lastParameterSets;
            } else {
                // Sets the library gave only at open.
                auto header = NalUnits::fromAnnexB(codec, session->headerParameterSets());
                if (!header.parameterSets.empty()) {
                    lastParameterSets = header.parameterSets;
                    frame.parameterSets = std::move(header.parameterSets);
                }
            }
        }
        frame.captureTime = times.captureTime;
        frame.encodeStart = times.encodeStart;
        frame.encodeEnd = encodeEnd;
        frame.presentationTime = packet.presentationTime;
        frame.decodeTime = packet.decodeTime;
        return EncodeResult::frame(std::move(frame));
    }
};

// The queue of pictures between the caller and the encoder's thread.
struct VideoEncoder::Lane {
    struct Job {
        PictureRef picture;
        std::uint64_t captureTime = 0;
        std::uint64_t encodeStart = 0;
        bool force = false;
    };

    std::mutex mutex;
    std::condition_variable ready;
    std::deque<Job> jobs;
    bool closing = false;

    // The thread's body. It holds its own references to the Lane and the Core, so both outlive an
    // encoder that is released while the thread still works.
    static void run(const std::shared_ptr<Lane>& lane, std::shared_ptr<Core> core) {
        for (;;) {
            // Made anew each round, so the thread does not hang on to the last picture while it
            // waits for the next.
            Job job;
            {
                std::unique_lock lock(lane->mutex);
                lane->ready.wait(lock, [&] { return lane->closing || !lane->jobs.empty(); });
                // The wait ends with an empty queue only when closing is set, so queued jobs are
                // finished before the thread leaves.
                if (lane->jobs.empty()) {
                    break;
                }
                job = std::move(lane->jobs.front());
                lane->jobs.pop_front();
            }
            core->encode(job.picture, job.captureTime, job.encodeStart, job.force);
        }
        // The last owner of the core flushes and frees the session here.
        core.reset();
    }
};

HardwarePolicy VideoEncoder::attemptPolicy(const display_core::EncoderAttempt& attempt, HardwarePolicy policy) {
    // Software 4:4:4 runs tens of times slower than real time at screen sizes: a
    // 4:4:4 attempt opens on hardware or gives way to the next attempt, unless the
    // caller asked for software alone (the codec benchmark measures it).
    if (attempt.format.chroma() == ChromaFormat::yuv444 && policy == HardwarePolicy::preferHardware) {
        return HardwarePolicy::requireHardware;
    }
    return policy;
}

std::vector<display_core::EncoderAttempt> VideoEncoder::attempts(const VideoFormatChoice& requested, bool fallbacks) {
    if (fallbacks) {
        return VideoFormatChoice::fallbacks(requested);
    }
    return {display_core::EncoderAttempt{requested, false}};
}

std::expected<std::shared_ptr<VideoEncoder>, FfmpegEncodeError> VideoEncoder::make(
    const EncoderSettings& settings, bool fallbacks, Sink sink, HardwarePolicy policy,
    const platform::video::EncoderSessionOpener& opener) {
    std::int32_t lastStatus = -1;
    for (const auto& attempt : attempts(settings.format(), fallbacks)) {
        EncoderSettings attemptSettings = settings;
        attemptSettings.setFormat(attempt.format);
        auto session = opener(configFor(attemptSettings, attempt), attemptPolicy(attempt, policy));
        if (!session) {
            // The caller sees the status of the last attempt that failed; earlier ones are
            // overwritten.
            lastStatus = session.error();
            continue;
        }
        const auto& report = (*session)->info();
        EncoderDescription info;
        info.codec = attempt.format.codec();
        info.chroma = attempt.format.chroma();
        info.size = settings.size;
        info.lowLatencyRateControl = attempt.lowLatency;
        info.hardwareReported = report.hardware;
        info.averageBitRate = settings.averageBitRate;
        for (const auto& refused : report.refused) {
            info.refused.push_back(refused.property + " (" + std::to_string(refused.status) + ")");
        }
        info.reorderingReported = report.reorderingReported;
        if (report.keyFrameIntervalReported) {
            info.keyFrameIntervalReported = *report.keyFrameIntervalReported;
        }
        info.backend = report.backend;
        auto core = std::make_shared<Core>();
        core->session = std::move(*session);
        // The sink is moved only once a session is open, and the function then returns, so failed
        // attempts leave it intact. An empty sink is replaced because calling an empty
        // std::function throws.
        core->sink = sink ? std::move(sink) : Sink([](EncodeResult) {});
        core->codec = info.codec;
        // Passes attemptSettings so that settings() tells the format that opened, which may be a
        // fallback. Plain new is used because make_shared cannot reach the private constructor.
        return std::shared_ptr<VideoEncoder>(new VideoEncoder(attemptSettings, std::move(info), std::move(core)));
    }
    return std::unexpected(FfmpegEncodeError{lastStatus});
}

VideoEncoder::VideoEncoder(EncoderSettings settings, EncoderDescription info, std::shared_ptr<Core> core)
    : settings_(settings),
      info_(std::move(info)),
      currentBitRate_(settings.averageBitRate),
      core_(std::move(core)),
      lane_(std::make_shared<Lane>()) {
    // Started last, when the members it copies are set.
    thread_ = std::thread(&Lane::run, lane_, core_);
}

VideoEncoder::~VideoEncoder() {
    {
        // Set under the mutex, or the thread could check the flag, miss the notification and sleep
        // on.
        std::lock_guard lock(lane_->mutex);
        lane_->closing = true;
    }
    lane_->ready.notify_all();
    // Must come before the join: it leaves the thread as the Core's last owner, so the final flush
    // and its results happen there and not on the releasing thread.
    core_.reset();
    // Released from a result handler: the thread finishes the queue on its own.
    if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

std::int32_t VideoEncoder::encode(PictureRef picture, std::uint64_t captureTime, bool forceKeyframe) {
    // Read before queueing, so the measured encode time includes the wait in the queue.
    const std::uint64_t encodeStart = now();
    // A null picture gets the same status as one of the wrong size.
    if (!picture || picture->width != settings_.size.width || picture->height != settings_.size.height) {
        return wrongSizeStatus;
    }
    {
        std::lock_guard lock(lane_->mutex);
        // Counts waiting pictures only; the one being encoded has already left the queue.
        if (lane_->jobs.size() >= maxPending) {
            return busyStatus;
        }
        lane_->jobs.push_back({std::move(picture), captureTime, encodeStart, forceKeyframe});
    }
    lane_->ready.notify_one();
    return 0;
}

EncoderSettings VideoEncoder::withBitRate(EncoderSettings settings, std::int64_t rate) {
    settings.averageBitRate = std::max<std::int64_t>(rate, 1);
    // Bits to bytes at one and a half times the average: 8,000,000 bit/s gives 1,500,000 bytes, or
    // 12,000,000 bits, per one-second window.
    settings.capBytesPerWindow = settings.averageBitRate * 3 / 16;
    settings.capWindowSeconds = 1.0;
    return settings;
}

bool VideoEncoder::setBitRate(std::int64_t rate) {
    // Starts from the opening settings, which stay as they were; the rate in force is kept in
    // currentBitRate_.
    const EncoderSettings applied = withBitRate(settings_, rate);
    int status = 0;
    {
        std::lock_guard lock(core_->mutex);
        status = core_->session->setBitRate(applied.averageBitRate, applied.capBytesPerWindow,
                                            applied.capWindowSeconds);
    }
    if (status != 0) {
        return false;
    }
    // Updated only after the session accepts, so a refusal leaves the reported rate alone.
    currentBitRate_ = applied.averageBitRate;
    return true;
}

bool VideoEncoder::setFrameRate(std::int64_t framesPerSecond) {
    if (framesPerSecond < 1) {
        return false;
    }
    std::lock_guard lock(core_->mutex);
    // Rates above 1,000 are lowered to 1,000, the same ceiling as at opening.
    return core_->session->setFrameRate(clampToInt(framesPerSecond, 1, 1000)) == 0;
}

}  // namespace vadoruv_eze
