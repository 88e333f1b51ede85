#pragma once

#include <cstdint>
#include <map>
#include <variant>
#include <vector>

#include "DisplayCore/VideoChannel.h"
#include "DisplayCore/VideoChannelError.h"
#include "DisplayCore/VideoProof.h"
#include "TabletProtocol/QueueMetrics.h"

// The eight messages of the video channel.
namespace display_core {

using Bytes = std::vector<std::uint8_t>;

// The first message each side writes: its role, the channel versions it speaks,
// the session proof and, from version 3 on, what it can decode.
class VideoHello {
public:
    // Keeps the capabilities only when maxVersion is 3 or more.
    VideoHello(VideoPeer role, std::uint8_t minVersion, std::uint8_t maxVersion, VideoProof proof,
               VideoDecodeCapabilities capabilities);

    // The Mac's hello: versions 2...3, no capabilities.
    static VideoHello macHello(VideoProof proof);
    // The iPad's answer to the Mac's hello: versions 2...3 when the Mac speaks 3,
    // else 2...2, with hevc444 only when the Mac speaks 3 and the iPad can decode it.
    static VideoHello iPadHello(const VideoHello& macHello, VideoProof proof, bool decodesHEVC444);

    VideoPeer role() const { return role_; }
    std::uint8_t minVersion() const { return minVersion_; }
    std::uint8_t maxVersion() const { return maxVersion_; }
    const VideoProof& proof() const { return proof_; }
    VideoDecodeCapabilities capabilities() const { return capabilities_; }

    bool supportsCurrentVersion() const;
    bool decodes444() const;

    bool operator==(const VideoHello&) const = default;

private:
    VideoPeer role_;
    std::uint8_t minVersion_;
    std::uint8_t maxVersion_;
    VideoProof proof_;
    VideoDecodeCapabilities capabilities_;
};

// The codec, size and parameter sets a stream's frames are decoded with.
class StreamFormat {
public:
    // invalid("zero dimension"), invalid("parameter set count N"), invalid("parameter set size"), in that
    // order.
    static VideoResult<StreamFormat> make(VideoCodecKind codec, std::uint16_t width, std::uint16_t height,
                                          std::uint8_t framesPerSecond, std::vector<Bytes> parameterSets);

    VideoCodecKind codec() const { return codec_; }
    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    std::uint8_t framesPerSecond() const { return framesPerSecond_; }
    // Whole NAL units without start codes, in encoder order.
    const std::vector<Bytes>& parameterSets() const { return parameterSets_; }

    bool operator==(const StreamFormat&) const = default;

private:
    StreamFormat(VideoCodecKind codec, std::uint16_t width, std::uint16_t height, std::uint8_t fps,
                 std::vector<Bytes> sets)
        : codec_(codec),
          width_(width),
          height_(height),
          framesPerSecond_(fps),
          parameterSets_(std::move(sets)) {}

    VideoCodecKind codec_;
    std::uint16_t width_;
    std::uint16_t height_;
    std::uint8_t framesPerSecond_;
    std::vector<Bytes> parameterSets_;
};

// One slice of an encoded frame with the frame's Mac-side instants.
class VideoSlice {
public:
    struct Fields {
        std::uint32_t frameID = 0;
        bool isKeyframe = false;
        std::uint16_t sliceIndex = 0;
        std::uint16_t sliceCount = 0;
        std::uint32_t frameBytes = 0;
        std::uint64_t captureTime = 0;
        std::uint64_t encodeStart = 0;
        std::uint64_t encodeEnd = 0;
        std::uint64_t sendTime = 0;
        Bytes data;
    };

    // invalid("slice index I/N"), invalid("slice data N bytes"), invalid("frame size N"), in that order.
    static VideoResult<VideoSlice> make(Fields fields);

    std::uint32_t frameID() const { return fields_.frameID; }
    bool isKeyframe() const { return fields_.isKeyframe; }
    std::uint16_t sliceIndex() const { return fields_.sliceIndex; }
    std::uint16_t sliceCount() const { return fields_.sliceCount; }
    std::uint32_t frameBytes() const { return fields_.frameBytes; }
    std::uint64_t captureTime() const { return fields_.captureTime; }
    std::uint64_t encodeStart() const { return fields_.encodeStart; }
    std::uint64_t encodeEnd() const { return fields_.encodeEnd; }
    std::uint64_t sendTime() const { return fields_.sendTime; }
    const Bytes& data() const { return fields_.data; }
    // Moves the data out; the slice is left without data.
    Bytes takeData() { return std::move(fields_.data); }

    bool operator==(const VideoSlice& other) const;

private:
    explicit VideoSlice(Fields fields) : fields_(std::move(fields)) {}

    Fields fields_;
};

struct ClockPing {
    std::uint32_t id = 0;
    std::uint64_t sentAt = 0;
    bool operator==(const ClockPing&) const = default;
};

struct ClockPong {
    std::uint32_t id = 0;
    std::uint64_t pingSentAt = 0;
    std::uint64_t pingReceivedAt = 0;
    std::uint64_t pongSentAt = 0;
    bool operator==(const ClockPong&) const = default;
};

struct KeyframeRequest {
    // On the wire 1, 2, 3.
    enum class Reason : std::uint8_t { streamStart = 1, frameLost = 2, decoderError = 3 };

    Reason reason = Reason::streamStart;
    std::uint32_t lastGoodFrameID = 0;
    bool operator==(const KeyframeRequest&) const = default;
};

// The receiving side's counters and stage latencies of one statistics window.
struct ReceiverReport {
    std::uint64_t windowNanos = 0;
    std::uint32_t framesPresented = 0;
    std::uint32_t framesIncomplete = 0;
    std::uint32_t framesDiscardedAwaitingKeyframe = 0;
    std::uint32_t framesSkippedByPresenter = 0;
    std::uint32_t decodeErrors = 0;
    std::uint32_t keyframesReceived = 0;
    std::uint32_t keyframeRequests = 0;
    std::uint32_t framesUnmeasured = 0;
    std::uint64_t offsetUncertainty = 0;
    // A stage without samples is absent.
    std::map<FrameStage, tablet_protocol::LatencySummary> stages;

    // framesPresented per second of the window; 0 for an empty window.
    double presentedFramesPerSecond() const;

    bool operator==(const ReceiverReport&) const = default;
};

// A whole frame encrypted under the sending direction's key; see VideoCipher.
struct SealedMessage {
    std::uint64_t counter = 0;
    Bytes ciphertext;
    Bytes tag;
    bool operator==(const SealedMessage&) const = default;
};

// One message of any kind; the alternatives are in kind order.
class VideoMessage {
public:
    using Value = std::variant<VideoHello, StreamFormat, VideoSlice, ClockPing, ClockPong, KeyframeRequest,
                               ReceiverReport, SealedMessage>;

    template <class M>
    requires std::is_constructible_v<Value, M&&> VideoMessage(M&& message)
        : value_(std::forward<M>(message)) {}

    VideoMessageKind kind() const { return static_cast<VideoMessageKind>(value_.index() + 1); }
    const Value& value() const { return value_; }
    Value& value() { return value_; }
    template <class M>
    const M* as() const {
        return std::get_if<M>(&value_);
    }
    template <class M>
    M* as() {
        return std::get_if<M>(&value_);
    }

    bool operator==(const VideoMessage&) const = default;

private:
    Value value_;
};

}  // namespace display_core

template <>
struct base::EnumCases<display_core::KeyframeRequest::Reason> {
    using R = display_core::KeyframeRequest::Reason;
    static constexpr std::array all{R::streamStart, R::frameLost, R::decoderError};
};
