/*
 * Checks, writes and reads the two video records, a chunk of frame data and a request for a
 * keyframe. Encoding relies on the limits that the factories and decoders have already enforced,
 * so it tests none of them again. Decoding takes the fields in exactly the order encoding wrote
 * them, and a change to one side has to be made on the other.
 */
#include "TabletProtocol/VideoRecords.h"

#include "TabletProtocol/Crc32.h"
#include "TabletProtocol/RecordCoding.h"

namespace tablet_protocol {
namespace {

constexpr std::uint8_t keyframeFlag = 0x01;
// The lower bound of 1 means a chunk without data is refused, both when it is built and when it is
// read.
constexpr ClosedRange dataRange{1, static_cast<std::int64_t>(VideoChunk::maxDataBytes)};

// The count and the index share one field name.
WireResult<void> checkIndex(std::uint16_t chunkIndex, std::uint16_t chunkCount) {
    // An index counts from zero, so with a count of 3 the indexes 0 to 2 pass and 3 fails. The
    // highest index that can pass is 1023.
    if (chunkCount < 1 || chunkCount > VideoChunk::maxChunkCount || chunkIndex >= chunkCount) {
        return std::unexpected(WireError::valueOutOfRange("chunkIndex"));
    }
    return {};
}

}  // namespace

WireResult<VideoChunk> VideoChunk::make(Fields fields) {
    if (auto checked = checkIndex(fields.chunkIndex, fields.chunkCount); !checked) {
        return std::unexpected(checked.error());
    }
    const auto count = static_cast<std::int64_t>(fields.data.size());
    if (!dataRange.contains(count)) {
        return std::unexpected(WireError::countOutOfRange("chunkData", count, dataRange));
    }
    return VideoChunk(std::move(fields));
}

WireResult<void> VideoChunk::encode(WireWriter& into) const {
    // The fields before the data take 4 + 2 + 2 + 8 + 1 + 1 + 4 + 2 = 24 bytes. The length has to
    // come directly before the data, because the decoder needs it to know how many bytes to take.
    return RecordWriter(into)
        .u32(fields_.frameID)
        .u16(fields_.chunkIndex)
        .u16(fields_.chunkCount)
        .instant(fields_.presentationTime)
        .u8(fields_.isKeyframe ? keyframeFlag : std::uint8_t{0})
        .raw(fields_.codec)
        .u32(CRC32::checksum(fields_.data))
        // make keeps the data within 1...1136 bytes, so the length fits.
        .u16(static_cast<std::uint16_t>(fields_.data.size()))
        .bytes(fields_.data, "chunkData")
        .result();
}

WireResult<VideoChunk> VideoChunk::decode(WireReader& from) {
    RecordReader in(from);
    Fields fields;
    std::uint8_t flags = 0;
    if (!in.read(fields.frameID, "frameID") || !in.read(fields.chunkIndex, "chunkIndex") ||
        !in.read(fields.chunkCount, "chunkCount") || !in.read(fields.presentationTime, "presentationTime") ||
        !in.read(flags, "videoFlags")) {
        return in.failure();
    }
    // Just 0 and 1 pass. A byte with any higher bit set is refused even if its lowest bit is set
    // too: 0x03 fails rather than reading as a keyframe.
    if (flags > keyframeFlag) {
        return std::unexpected(WireError::unknownEnumValue("videoFlags", flags));
    }
    fields.isKeyframe = flags == keyframeFlag;
    std::uint32_t storedCRC = 0;
    std::uint16_t length = 0;
    if (!in.readEnum(fields.codec, "codec") || !in.read(storedCRC, "crc32") ||
        !in.read(length, "chunkLength")) {
        return in.failure();
    }
    // The length is tested before any data byte is read, under the data's name.
    if (!dataRange.contains(length)) {
        return std::unexpected(WireError::countOutOfRange("chunkData", length, dataRange));
    }
    std::span<const std::uint8_t> data;
    if (!in.readBytes(data, length, "chunkData")) {
        return in.failure();
    }
    fields.data.assign(data.begin(), data.end());
    // The checksum covers the data alone, so the index and count still need their own rule below.
    if (const std::uint32_t computed = CRC32::checksum(fields.data); computed != storedCRC) {
        return std::unexpected(WireError::checksumMismatch(storedCRC, computed));
    }
    if (auto checked = checkIndex(fields.chunkIndex, fields.chunkCount); !checked) {
        return std::unexpected(checked.error());
    }
    // The constructor is called directly, not through make, since the length and index rules have
    // both been applied by now. A rule added to make must be added to this path as well.
    return VideoChunk(std::move(fields));
}

WireResult<VideoKeyframeRequest> VideoKeyframeRequest::make(std::uint32_t requestID,
                                                            std::uint32_t lastCompleteFrameID,
                                                            KeyframeRequestReason reason) {
    // Zero is refused for the request id only; the last complete frame id may have any value, zero
    // included.
    if (requestID == 0) {
        return std::unexpected(WireError::valueOutOfRange("requestID"));
    }
    return VideoKeyframeRequest(requestID, lastCompleteFrameID, reason);
}

WireResult<void> VideoKeyframeRequest::encode(WireWriter& into) const {
    return RecordWriter(into).u32(requestID_).u32(lastCompleteFrameID_).raw(reason_).result();
}

WireResult<VideoKeyframeRequest> VideoKeyframeRequest::decode(WireReader& from) {
    RecordReader in(from);
    std::uint32_t requestID = 0;
    std::uint32_t lastCompleteFrameID = 0;
    KeyframeRequestReason reason{};
    if (!in.read(requestID, "requestID") || !in.read(lastCompleteFrameID, "lastCompleteFrameID") ||
        !in.readEnum(reason, "reason")) {
        return in.failure();
    }
    // Going through make applies the zero rule to requests that arrive as well as to those built
    // locally.
    return make(requestID, lastCompleteFrameID, reason);
}

}  // namespace tablet_protocol
