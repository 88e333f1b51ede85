#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DisplayCore/EncoderSettings.h"
#include "DisplayCore/PixelSize.h"
#include "DisplayCore/VideoFormatChoice.h"
#include "DisplayCore/VideoMessages.h"

namespace vadoruv_eze {

using display_core::Bytes;
using display_core::ChromaFormat;
using display_core::EncoderSettings;
using display_core::PixelSize;
using display_core::VideoCodecKind;
using display_core::VideoFormatChoice;

// One coded picture in the wire's shape.
struct EncodedFrame {
    bool isKeyframe = false;
    // Every NAL unit but parameter sets and delimiters, each behind a 4-byte big-endian length.
    Bytes data;
    // The raw parameter sets; present on keyframes only.
    std::optional<std::vector<Bytes>> parameterSets;
    std::uint64_t captureTime = 0;
    std::uint64_t encodeStart = 0;
    std::uint64_t encodeEnd = 0;
    std::optional<std::int64_t> presentationTime;
    std::optional<std::int64_t> decodeTime;
    bool operator==(const EncodedFrame&) const = default;
};

// What the encoder delivers for each submitted picture, exactly once.
class EncodeResult {
public:
    struct Frame {
        EncodedFrame frame;
        bool operator==(const Frame&) const = default;
    };
    struct Failed {
        std::int32_t status = 0;  // the library's status, or -1 when the output could not be read
        bool operator==(const Failed&) const = default;
    };
    struct Dropped {
        bool operator==(const Dropped&) const = default;
    };
    using Value = std::variant<Frame, Failed, Dropped>;

    static EncodeResult frame(EncodedFrame frame) { return EncodeResult(Frame{std::move(frame)}); }
    static EncodeResult failed(std::int32_t status) { return EncodeResult(Failed{status}); }
    static EncodeResult dropped() { return EncodeResult(Dropped{}); }

    const Value& value() const { return value_; }
    // The frame, when this result is one.
    const EncodedFrame* encodedFrame() const;

    bool operator==(const EncodeResult&) const = default;

private:
    explicit EncodeResult(Value value) : value_(std::move(value)) {}
    Value value_;
};

// What an encoder is, for logs and the user.
struct EncoderDescription {
    VideoCodecKind codec = VideoCodecKind::h264;
    ChromaFormat chroma = ChromaFormat::yuv420;
    PixelSize size;
    bool lowLatencyRateControl = false;
    // true for a hardware backend, false for a software one; none when unknown.
    std::optional<bool> hardwareReported;
    std::int64_t averageBitRate = 0;
    // "Property (status)" for each setting the backend did not take, in setting order.
    std::vector<std::string> refused;
    std::optional<bool> reorderingReported;
    std::optional<std::int64_t> keyFrameIntervalReported;
    // The library encoder that runs: "libx264", "hevc_vaapi", ...
    std::string backend;

    // "H.264 4:2:0 1280x720 4 Mbit/s, low-latency rate control, software (libx264)".
    std::string describe() const;

    bool operator==(const EncoderDescription&) const = default;
};

// An encoder could not be created: the status of the last attempt.
struct FfmpegEncodeError {
    std::int32_t status = 0;
    // "create(-22)".
    std::string describe() const;
    bool operator==(const FfmpegEncodeError&) const = default;
};

}  // namespace vadoruv_eze
