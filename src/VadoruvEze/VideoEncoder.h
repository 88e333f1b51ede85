#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "DisplayCore/VideoFormatChoice.h"
#include "Platform/Video/Picture.h"
#include "Platform/Video/VideoEncoderSession.h"
#include "VadoruvEze/EncodedFrame.h"

namespace vadoruv_eze {

using platform::video::HardwarePolicy;
using platform::video::PictureRef;

// One encoder session that turns pictures into H.264 or HEVC frames in the
// wire's shape. Pictures are encoded one after another on the encoder's own
// thread; each submitted picture gives exactly one EncodeResult to the sink,
// on that thread. Releasing the encoder completes every pending picture (their
// results still reach the sink), then frees the session.
class VideoEncoder {
public:
    using Sink = std::function<void(EncodeResult)>;

    // A picture is refused at submission when this many wait.
    static constexpr std::size_t maxPending = 8;
    // encode's status for a picture of another size than the encoder's (EINVAL).
    static constexpr std::int32_t wrongSizeStatus = -22;
    // encode's status when maxPending pictures wait (EAGAIN).
    static constexpr std::int32_t busyStatus = -11;

    // The attempts for a requested format: with fallbacks, HEVC 4:4:4 (low
    // latency) when asked, HEVC 4:2:0 with and without low latency when HEVC
    // is asked, then H.264 with and without; without, the request alone
    // without low latency.
    static std::vector<display_core::EncoderAttempt> attempts(const VideoFormatChoice& requested,
                                                              bool fallbacks);

    // The hardware policy one attempt opens with: a 4:4:4 attempt requires
    // hardware where the caller merely prefers it.
    static HardwarePolicy attemptPolicy(const display_core::EncoderAttempt& attempt, HardwarePolicy policy);

    // Tries the attempts in order and keeps the first session that opens.
    static std::expected<std::shared_ptr<VideoEncoder>, FfmpegEncodeError> make(
        const EncoderSettings& settings, bool fallbacks, Sink sink,
        HardwarePolicy policy = HardwarePolicy::preferHardware,
        const platform::video::EncoderSessionOpener& opener = platform::video::openEncoderSession);

    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // Submits one picture (any pixel format; converted when it is not the
    // session's own). 0 when accepted; wrongSizeStatus for a picture of another
    // size, busyStatus when too many wait: such a picture gives no result.
    std::int32_t encode(PictureRef picture, std::uint64_t captureTime, bool forceKeyframe);

    // Applies max(rate, 1) as the average and a cap of 3/16 of it in bytes per
    // second. False, with nothing changed, when the backend refuses.
    bool setBitRate(std::int64_t rate);
    // The settings with the average and cap that setBitRate applies for `rate`.
    static EncoderSettings withBitRate(EncoderSettings settings, std::int64_t rate);
    // The capture rate from now on; the bit rate holds per second at any
    // picture rate. False, with nothing changed, for a rate below 1.
    bool setFrameRate(std::int64_t framesPerSecond);
    std::int64_t currentBitRate() const { return currentBitRate_; }

    const EncoderSettings& settings() const { return settings_; }
    const EncoderDescription& info() const { return info_; }

private:
    struct Core;
    struct Lane;

    VideoEncoder(EncoderSettings settings, EncoderDescription info, std::shared_ptr<Core> core);

    EncoderSettings settings_;
    EncoderDescription info_;
    std::int64_t currentBitRate_;
    std::shared_ptr<Core> core_;
    std::shared_ptr<Lane> lane_;
    std::thread thread_;
};

}  // namespace vadoruv_eze
