#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireScalars.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

enum class VideoCodec : std::uint8_t { h264 = 1 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::VideoCodec> {
    static constexpr std::array all{tablet_protocol::VideoCodec::h264};
};

namespace tablet_protocol {

// A slice of one encoded video frame; the wire form guards the data with its CRC-32.
class VideoChunk {
public:
    static constexpr MessageType messageType = MessageType::videoChunk;
    static constexpr std::uint16_t maxChunkCount = 1024;
    // So that a chunk at its largest fills a 1200-byte datagram with its frame header.
    static constexpr std::size_t maxDataBytes = 1136;

    struct Fields {
        std::uint32_t frameID = 0;
        std::uint16_t chunkIndex = 0;
        std::uint16_t chunkCount = 1;
        MonotonicInstant presentationTime{};
        bool isKeyframe = false;
        VideoCodec codec = VideoCodec::h264;
        std::vector<std::uint8_t> data{};

        bool operator==(const Fields&) const = default;
    };

    // chunkCount outside 1...1024 or chunkIndex not below it: valueOutOfRange("chunkIndex");
    // then data outside 1...1136 bytes: countOutOfRange("chunkData", count, 1...1136).
    static WireResult<VideoChunk> make(Fields fields);

    const Fields& fields() const { return fields_; }
    std::uint32_t frameID() const { return fields_.frameID; }
    std::uint16_t chunkIndex() const { return fields_.chunkIndex; }
    std::uint16_t chunkCount() const { return fields_.chunkCount; }
    MonotonicInstant presentationTime() const { return fields_.presentationTime; }
    bool isKeyframe() const { return fields_.isKeyframe; }
    VideoCodec codec() const { return fields_.codec; }
    const std::vector<std::uint8_t>& data() const { return fields_.data; }

    // 24 + n bytes, 25 to 1160; the CRC-32 of the data is computed here.
    WireResult<void> encode(WireWriter& into) const;
    // Copies the data out of the reader's bytes. The CRC is compared before the index rule.
    static WireResult<VideoChunk> decode(WireReader& from);

    bool operator==(const VideoChunk&) const = default;

private:
    explicit VideoChunk(Fields fields) : fields_(std::move(fields)) {}

    Fields fields_;
};

enum class KeyframeRequestReason : std::uint8_t { referenceLost = 1, decoderReset = 2, streamStart = 3 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::KeyframeRequestReason> {
    static constexpr std::array all{tablet_protocol::KeyframeRequestReason::referenceLost,
                                    tablet_protocol::KeyframeRequestReason::decoderReset,
                                    tablet_protocol::KeyframeRequestReason::streamStart};
};

namespace tablet_protocol {

// The receiver of video asks for a keyframe.
class VideoKeyframeRequest {
public:
    static constexpr MessageType messageType = MessageType::videoKeyframeRequest;

    // requestID 0: valueOutOfRange("requestID").
    static WireResult<VideoKeyframeRequest> make(std::uint32_t requestID, std::uint32_t lastCompleteFrameID,
                                                 KeyframeRequestReason reason);

    std::uint32_t requestID() const { return requestID_; }
    std::uint32_t lastCompleteFrameID() const { return lastCompleteFrameID_; }
    KeyframeRequestReason reason() const { return reason_; }

    // 9 bytes.
    WireResult<void> encode(WireWriter& into) const;
    // The reason byte is tested before the request id, although it is read after it.
    static WireResult<VideoKeyframeRequest> decode(WireReader& from);

    bool operator==(const VideoKeyframeRequest&) const = default;

private:
    VideoKeyframeRequest(std::uint32_t requestID, std::uint32_t lastCompleteFrameID,
                         KeyframeRequestReason reason)
        : requestID_(requestID), lastCompleteFrameID_(lastCompleteFrameID), reason_(reason) {}

    std::uint32_t requestID_;
    std::uint32_t lastCompleteFrameID_;
    KeyframeRequestReason reason_;
};

}  // namespace tablet_protocol
