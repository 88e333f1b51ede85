#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "DisplayCore/VideoMessages.h"
#include "Platform/Video/VideoDecoder.h"

// Decoding the video channel's frames: stream formats and frames turned into
// the decoder's forms, decoder sessions, and the proof that this machine
// decodes HEVC in hardware.
namespace display_vt {

using display_core::Bytes;
using display_core::StreamFormat;
using platform::video::DecodedPicture;
using platform::video::DecodeError;
using platform::video::HardwarePolicy;

namespace VideoFormats {
// The decoder's description of a stream: its parameter sets behind start codes.
// An HEVC format needs a video, a sequence and a picture parameter set, H.264 a
// sequence and a picture parameter set, each readable; otherwise formatDescription(status).
std::expected<platform::video::StreamDescription, DecodeError> formatDescription(const StreamFormat& format);
// One frame whose NAL units stand behind 4-byte big-endian lengths, as start-code
// bytes; sampleBuffer(status) when a length runs past the frame or is zero.
std::expected<Bytes, DecodeError> sampleBuffer(std::span<const std::uint8_t> frame);
}  // namespace VideoFormats

// One decoder for one stream format, decoding one frame at a time.
class VideoDecoderSession {
public:
    static std::expected<std::shared_ptr<VideoDecoderSession>, DecodeError> make(
        const StreamFormat& format, HardwarePolicy policy,
        const platform::video::DecoderFactory& factory = platform::video::makeDecoder);

    // Under preferHardware, a hardware decoder that fails before its first
    // picture (it opened, but cannot decode this stream's profile, say HEVC
    // 4:4:4 or 10-bit) is replaced by software for the rest of the stream, and
    // the frame is decoded again there.
    std::expected<DecodedPicture, DecodeError> decode(std::span<const std::uint8_t> frame);
    // Codec, size, frame rate and parameter sets all equal.
    bool matches(const StreamFormat& format) const { return format == format_; }

    const StreamFormat& format() const { return format_; }
    bool isHardware() const { return decoder_->isHardware(); }

private:
    VideoDecoderSession(StreamFormat format, std::unique_ptr<platform::video::VideoDecoder> decoder,
                        platform::video::StreamDescription description, HardwarePolicy policy,
                        platform::video::DecoderFactory factory)
        : format_(std::move(format)),
          decoder_(std::move(decoder)),
          description_(std::move(description)),
          policy_(policy),
          factory_(std::move(factory)) {}

    const StreamFormat format_;
    std::unique_ptr<platform::video::VideoDecoder> decoder_;
    const platform::video::StreamDescription description_;
    const HardwarePolicy policy_;
    const platform::video::DecoderFactory factory_;
    bool pictureDecoded_ = false;
};

namespace DecodeSupport {
// Whether a hardware decoder for HEVC is at hand; nothing is decoded.
bool hardwareHEVC();
// Computed once per process: hardware HEVC decoding is at hand and decodes the
// built-in test picture to 256x144.
bool hevcVerified();
// Decodes the frame with the parameter sets and passes exactly when the picture
// has the given size. The policy says which decoders may serve.
bool selfTest(std::span<const Bytes> parameterSets, std::span<const std::uint8_t> frame, std::uint16_t width,
              std::uint16_t height, HardwarePolicy policy = HardwarePolicy::preferHardware,
              const platform::video::DecoderFactory& factory = platform::video::makeDecoder);
// The built-in picture's parameter sets and frame.
std::vector<Bytes> builtInParameterSets();
std::span<const std::uint8_t> builtInFrame();
}  // namespace DecodeSupport

}  // namespace display_vt
