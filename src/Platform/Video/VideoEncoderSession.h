#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Video/Picture.h"
#include "Platform/Video/VideoDecoder.h"

// Encoding pictures into H.264 or HEVC: one session interface, a backend over
// FFmpeg's libavcodec (VAAPI where a render node answers and its driver lists the
// profile, libx264/libx265 otherwise) and a probe of what VAAPI offers.
namespace platform::video {

// What one session is opened with.
struct EncoderConfig {
    Codec codec = Codec::h264;
    bool chroma444 = false;  // 10-bit 4:4:4 instead of 8-bit 4:2:0 (HEVC only)
    int width = 0;
    int height = 0;
    int framesPerSecond = 60;
    std::int64_t averageBitRate = 4'000'000;
    // The data-rate cap: at most this many bytes over the window.
    std::int64_t capBytesPerWindow = 0;
    double capWindowSeconds = 1.0;
    int keyFrameInterval = 60;
    bool allowFrameReordering = false;
    bool realTime = true;
    // Rate control tuned for the shortest delay.
    bool lowLatency = false;
    bool operator==(const EncoderConfig&) const = default;
};

// One setting the backend did not take, with the library's status.
struct RefusedSetting {
    std::string property;
    int status = 0;
    bool operator==(const RefusedSetting&) const = default;
};

// What an opened session reports about itself.
struct EncoderSessionInfo {
    std::string backend;  // the library encoder's name: "libx264", "hevc_vaapi", ...
    bool hardware = false;
    std::vector<RefusedSetting> refused;
    std::optional<bool> reorderingReported;
    std::optional<int> keyFrameIntervalReported;
};

// One coded picture: Annex B bytes (start codes) as the library produced them.
struct EncodedPacket {
    std::vector<std::uint8_t> annexB;
    bool keyframe = false;
    std::optional<std::int64_t> presentationTime;
    std::optional<std::int64_t> decodeTime;
};

class VideoEncoderSession {
public:
    virtual ~VideoEncoderSession() = default;

    // Submits one picture of the session's size in its input format with a
    // presentation time in nanoseconds (strictly increasing) and returns the
    // packets ready now, or the library's negative status.
    virtual std::expected<std::vector<EncodedPacket>, int> encode(const Picture& picture,
                                                                  std::int64_t presentationTime,
                                                                  bool forceKeyframe) = 0;
    // Ends the stream and returns every packet still held.
    virtual std::expected<std::vector<EncodedPacket>, int> flush() = 0;
    // Changes the average rate and the cap from the next picture on; a negative
    // status when the backend cannot change them while running.
    virtual int setBitRate(std::int64_t averageBitRate, std::int64_t capBytesPerWindow,
                           double capWindowSeconds) = 0;
    // The rate pictures are captured at from now on. The average rate and the
    // cap hold per second of presentation time whatever the picture rate, and
    // each picture gets about the setting for the time since the one before:
    // libx264 with a cap budgets every picture so; the other encoders budget
    // for this rate, or the lower one the presentation times show when
    // pictures come slower, and a new picture rate opens the session again at
    // once (its next picture is a keyframe); the rate moves seldom
    // (PictureRate). EINVAL for a rate below 1.
    virtual int setFrameRate(int framesPerSecond) = 0;
    // The parameter sets the library reported at open (Annex B), possibly empty.
    virtual const std::vector<std::uint8_t>& headerParameterSets() const = 0;
    virtual PixelFormat inputFormat() const = 0;
    virtual const EncoderSessionInfo& info() const = 0;
};

using EncoderSessionOpener = std::function<std::expected<std::unique_ptr<VideoEncoderSession>, int>(
    const EncoderConfig&, HardwarePolicy)>;

// VAAPI first unless software is asked for, then libx264 or libx265 unless
// hardware is required. Each backend skipped is logged with its reason.
std::expected<std::unique_ptr<VideoEncoderSession>, int> openEncoderSession(const EncoderConfig& config,
                                                                            HardwarePolicy policy);

// Asked before library steps of a session; a negative status refuses that
// step as the library would.
struct LibraryChecks {
    // Each open of the session's context, the first and every later one.
    std::function<int()> open;
    // Ending the running context when the session opens again.
    std::function<int()> endRunning;
};

// The same, with the session's library steps asked first.
std::expected<std::unique_ptr<VideoEncoderSession>, int> openCheckedEncoderSession(
    const EncoderConfig& config, HardwarePolicy policy, LibraryChecks checks);

// What the machine's VAAPI driver encodes, asked without encoding anything.
struct VaapiEncodeSupport {
    enum class Status : std::uint8_t {
        noDevice,  // no render node opens: a decided answer
        failed,    // a node opens but the driver does not answer: undecided
        answered,
    };
    Status status = Status::noDevice;
    std::string node;
    bool h264 = false;
    bool hevc = false;
    bool hevc444 = false;
    std::string reason;  // why the answer is noDevice or failed
};

// Whether this build's VAAPI path opens the format on a machine whose driver
// answered so: the driver lists the profile, and the format is one the upload
// path feeds (8-bit 4:2:0; 10-bit 4:4:4 surfaces are not uploaded here, so a
// driver listing HEVC 4:4:4 still does not make it openable).
bool vaapiOpens(const VaapiEncodeSupport& support, Codec codec, bool chroma444);

// Asks the driver of each render node in turn; the first that answers decides.
VaapiEncodeSupport probeVaapiEncoding();
// The same, computed once per process and then answered from memory.
const VaapiEncodeSupport& vaapiEncodeSupport();

// The library's status text ("Invalid argument").
std::string statusText(int status);

}  // namespace platform::video
