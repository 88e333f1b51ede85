#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "DisplayCore/VideoMessages.h"
#include "Platform/Video/VideoDecoder.h"
#include "VadoruvEze/CodecBenchMode.h"
#include "VadoruvEze/VideoEncoder.h"

// How the Display-mode encoder copes with desktop-like content: a test card
// typed into and scrolled at 60 frames a second of content time, encoded by the
// real encoder, decoded again and compared. Runs as fast as the work allows.
namespace vadoruv_eze::CodecBench {

using Mode = CodecBenchMode;

struct Phase {
    enum class Kind : std::uint8_t { typing, still, scrolling };
    Kind kind = Kind::still;
    std::int64_t seconds = 0;
    bool operator==(const Phase&) const = default;
};

// Typing 15, still 10, scrolling 10, still 10, typing 10, still 5: 60 s in all.
std::vector<Phase> defaultPhases();
// The phases cut to the first `limit` seconds; none for a limit of 0 or less.
std::vector<Phase> phasesWithin(std::vector<Phase> phases, std::optional<std::int64_t> limit);

struct Quality {
    double lumaPSNR = 0;
    double redPSNR = 0;
    double bluePSNR = 0;
    double lumaSSIM = 0;
    bool operator==(const Quality&) const = default;
};

struct Result {
    Mode mode;
    std::string streamLabel;
    double seconds = 0;
    std::int64_t framesEncoded = 0;
    std::int64_t keyframes = 0;
    std::int64_t bytes = 0;
    double encodeMillisP50 = 0;
    double encodeMillisP95 = 0;
    Quality still;
    Quality moving;
    // How many pictures each average is made of; none (a run that ends before
    // any still phase has closed, say) leaves its average at zero, which is no
    // figure.
    std::int64_t stillSamples = 0;
    std::int64_t movingSamples = 0;
    // What ran: the encoder's description text.
    std::string encoder;

    double megabytesPerMinute() const;
};

class BenchError {
public:
    struct Encoder {
        std::string message;
        bool operator==(const Encoder&) const = default;
    };
    struct Decoder {
        std::string message;
        bool operator==(const Decoder&) const = default;
    };
    struct Setup {
        std::string message;
        bool operator==(const Setup&) const = default;
    };
    using Value = std::variant<Encoder, Decoder, Setup>;

    static BenchError encoder(std::string message) { return BenchError(Encoder{std::move(message)}); }
    static BenchError decoder(std::string message) { return BenchError(Decoder{std::move(message)}); }
    static BenchError setup(std::string message) { return BenchError(Setup{std::move(message)}); }
    const Value& value() const { return value_; }
    // "encoder: ...", "decoder: ...", "setup: ...".
    std::string describe() const;
    bool operator==(const BenchError&) const = default;

private:
    explicit BenchError(Value value) : value_(std::move(value)) {}
    Value value_;
};

// Where the encoder and the decoder may run (the benchmark's hardware policy).
struct Options {
    HardwarePolicy encoderPolicy = HardwarePolicy::preferHardware;
    HardwarePolicy decoderPolicy = HardwarePolicy::preferHardware;
};

std::expected<Result, BenchError> run(const Mode& mode, std::int64_t width, std::int64_t height,
                                      std::optional<std::int64_t> limitSeconds, const Options& options = {});

struct SampleKeyframe {
    std::vector<display_core::Bytes> parameterSets;
    display_core::Bytes data;
};
// One HEVC 4:4:4 keyframe of the card; none when the encoder chose another format or anything fails.
std::optional<SampleKeyframe> sampleKeyframe(std::int64_t width, std::int64_t height);

// Quality of a decoded BGRA picture against the BGRA source; none unless both are BGRA of one size.
std::optional<Quality> quality(const platform::video::DecodedPicture& decoded,
                               const platform::video::Picture& source);

}  // namespace vadoruv_eze::CodecBench
