#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

// Decoding H.264 and HEVC into BGRA pictures: one interface, a backend over
// FFmpeg's libavcodec (VAAPI hardware decoding where a render node answers,
// software otherwise), and the factory that picks one.
namespace platform::video {

enum class Codec : std::uint8_t { h264, hevc };

// The status of input the library cannot read (FFmpeg's AVERROR_INVALIDDATA).
inline constexpr std::int32_t invalidDataStatus = -1094995529;

enum class HardwarePolicy : std::uint8_t {
    preferHardware,   // VAAPI when a render node decodes the codec, else software
    requireHardware,  // VAAPI or nothing
    softwareOnly,
};

// The failures of the decoding layer, each with the status the library gave
// (negative FFmpeg error codes).
class DecodeError {
public:
    struct FormatDescription {
        std::int32_t status = 0;
        bool operator==(const FormatDescription&) const = default;
    };
    struct Session {
        std::int32_t status = 0;
        bool operator==(const Session&) const = default;
    };
    struct SampleBuffer {
        std::int32_t status = 0;
        bool operator==(const SampleBuffer&) const = default;
    };
    struct Decode {
        std::int32_t status = 0;
        bool operator==(const Decode&) const = default;
    };
    struct NoImage {
        bool operator==(const NoImage&) const = default;
    };
    using Value = std::variant<FormatDescription, Session, SampleBuffer, Decode, NoImage>;

    static DecodeError formatDescription(std::int32_t status) { return {FormatDescription{status}}; }
    static DecodeError session(std::int32_t status) { return {Session{status}}; }
    static DecodeError sampleBuffer(std::int32_t status) { return {SampleBuffer{status}}; }
    static DecodeError decode(std::int32_t status) { return {Decode{status}}; }
    static DecodeError noImage() { return {NoImage{}}; }

    const Value& value() const { return value_; }
    // "format description failed (-22)", "decoder session failed (-19)", "sample buffer failed (-22)",
    // "decode failed (-1094995529)", "decoder returned no image".
    std::string describe() const;

    bool operator==(const DecodeError&) const = default;

    DecodeError(Value value) : value_(value) {}

private:
    Value value_;
};

// The stream's codec and its parameter sets as Annex B bytes (each set behind a start code).
struct StreamDescription {
    Codec codec = Codec::hevc;
    std::vector<std::uint8_t> annexBParameterSets;
    bool operator==(const StreamDescription&) const = default;
};

// One decoded picture as 32-bit BGRA rows.
struct DecodedPicture {
    int width = 0;
    int height = 0;
    int bytesPerRow = 0;
    bool hardware = false;
    std::vector<std::uint8_t> bgra;
};

class VideoDecoder {
public:
    virtual ~VideoDecoder() = default;

    // Decodes one frame given as Annex B bytes, synchronously.
    virtual std::expected<DecodedPicture, DecodeError> decode(std::span<const std::uint8_t> annexBFrame) = 0;
    // Whether the pictures come from a hardware decoder.
    virtual bool isHardware() const = 0;
};

using DecoderFactory = std::function<std::expected<std::unique_ptr<VideoDecoder>, DecodeError>(
    const StreamDescription&, HardwarePolicy)>;

// The FFmpeg backend: VAAPI first unless software is asked for, then software
// unless hardware is required. Each backend skipped is logged with its reason.
std::expected<std::unique_ptr<VideoDecoder>, DecodeError> makeDecoder(const StreamDescription& description,
                                                                      HardwarePolicy policy);

// Whether a VAAPI render node opens and FFmpeg can decode the codec on it. Nothing is decoded.
bool hardwareDecodeAvailable(Codec codec);

}  // namespace platform::video
