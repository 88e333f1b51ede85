#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "DisplayCore/VideoChannel.h"

namespace display_core {

// The chroma format indicator of the H.264 and HEVC standards, values 0...3.
enum class ChromaFormat : std::uint8_t { monochrome = 0, yuv420 = 1, yuv422 = 2, yuv444 = 3 };

// "4:0:0", "4:2:0", "4:2:2", "4:4:4".
std::string_view name(ChromaFormat chroma);

// What the Mac's encoder can make.
class EncoderSupport {
public:
    // hevc444 holds only together with hevc.
    EncoderSupport(bool hevc, bool hevc444) : hevc_(hevc), hevc444_(hevc && hevc444) {}

    bool hevc() const { return hevc_; }
    bool hevc444() const { return hevc444_; }

    bool operator==(const EncoderSupport&) const = default;

private:
    bool hevc_;
    bool hevc444_;
};

// What the iPad asked for and announced it can decode.
struct DecodeOffer {
    VideoCodecKind requestCodec = VideoCodecKind::h264;
    VideoDecodeCapabilities capabilities;
    bool operator==(const DecodeOffer&) const = default;
};

struct EncoderAttempt;

// The codec and chroma layout of a stream; H.264 is always 4:2:0.
class VideoFormatChoice {
public:
    VideoFormatChoice(VideoCodecKind codec, ChromaFormat chroma)
        : codec_(codec), chroma_(codec == VideoCodecKind::hevc ? chroma : ChromaFormat::yuv420) {}

    static VideoFormatChoice h264() { return {VideoCodecKind::h264, ChromaFormat::yuv420}; }
    static VideoFormatChoice hevc() { return {VideoCodecKind::hevc, ChromaFormat::yuv420}; }
    static VideoFormatChoice hevc444() { return {VideoCodecKind::hevc, ChromaFormat::yuv444}; }

    // HEVC when asked for and the encoder makes it, 4:4:4 when both sides can; else H.264.
    static VideoFormatChoice negotiate(const DecodeOffer& offer, const EncoderSupport& encoder);
    // The encoder attempts to try in order; H.264 without low latency is always last.
    static std::vector<EncoderAttempt> fallbacks(const VideoFormatChoice& preferred);

    VideoCodecKind codec() const { return codec_; }
    ChromaFormat chroma() const { return chroma_; }
    // "HEVC 4:4:4".
    std::string description() const;

    bool operator==(const VideoFormatChoice&) const = default;

private:
    VideoCodecKind codec_;
    ChromaFormat chroma_;
};

struct EncoderAttempt {
    VideoFormatChoice format;
    bool lowLatency = false;
    bool operator==(const EncoderAttempt&) const = default;
};

}  // namespace display_core

template <>
struct base::EnumCases<display_core::ChromaFormat> {
    using C = display_core::ChromaFormat;
    static constexpr std::array all{C::monochrome, C::yuv420, C::yuv422, C::yuv444};
};
