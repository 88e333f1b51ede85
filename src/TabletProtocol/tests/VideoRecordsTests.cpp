/*
 * Pins down the wire form of video chunks and keyframe requests, and the CRC-32 that guards chunk
 * data. Valid records are built through make, encoded and compared with literal bytes or sent
 * through a round trip. Malformed payloads are mostly assembled by hand in chunkPayload and given
 * to decode, which must report one exact WireError. Many cases break a single rule; those that
 * break two fix the order in which the rules are tested, so reordering the checks in make or
 * decode changes results here.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "RecordTesting.h"
#include "TabletProtocol/Crc32.h"
#include "TabletProtocol/VideoRecords.h"

namespace tablet_protocol {
namespace {

using namespace record_testing;

Bytes ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

// The cast keeps the low eight bits, giving 7, 38, 69 and so on; index 9 gives 286, stored as 30.
// Because 31 is odd, no value repeats within 256 bytes, so swapped or shifted data shows up in a
// comparison.
Bytes pattern(std::size_t count) {
    Bytes bytes(count);
    for (std::size_t index = 0; index < count; ++index) {
        bytes[index] = static_cast<std::uint8_t>(index * 31 + 7);
    }
    return bytes;
}

// The integers have a different value in each byte, so a wrong byte order cannot go unnoticed.
// Index 2 of 3 is valid, which leaves dataBytes as the one thing that can make these fields fail.
VideoChunk::Fields chunkFields(std::size_t dataBytes) {
    return {.frameID = 0x01020304,
            .chunkIndex = 2,
            .chunkCount = 3,
            .presentationTime = {0x1112131415161718},
            .isKeyframe = true,
            .codec = VideoCodec::h264,
            .data = pattern(dataBytes)};
}

// A chunk payload written by hand, so the decoder is tested apart from the encoder.
Bytes chunkPayload(std::uint16_t index, std::uint16_t count, std::uint8_t flags, std::uint8_t codec,
                   std::uint16_t length, const Bytes& data, std::optional<std::uint32_t> crc = std::nullopt) {
    // The checksum covers the data alone, not the fields in front of it. A caller passes crc to
    // plant a wrong one. The length is likewise taken as given and not from data.size(), so a test
    // can make the two disagree.
    const std::uint32_t stored = crc.value_or(CRC32::checksum(data));
    Bytes bytes{9, 0, 0, 0};
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(index), static_cast<std::uint8_t>(index >> 8),
                               static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)});
    bytes.insert(bytes.end(), {0, 0, 0, 0, 0, 0, 0, 0, flags, codec});
    // Lowest byte first: 0x352441C2 is stored as C2 41 24 35.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes.push_back(static_cast<std::uint8_t>(stored >> shift));
    }
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8)});
    bytes.insert(bytes.end(), data.begin(), data.end());
    return bytes;
}

TEST(CRC32Test, MatchesTheStandardCheckValues) {
    struct Case {
        Bytes bytes;
        std::uint32_t crc;
    };
    // The nine digits are the customary check input for CRC-32. Empty input must give 0, and the
    // runs of 0x00 and 0xFF show that the length of a uniform input still counts.
    const std::vector<Case> cases{
        {{}, 0},
        {ascii("abc"), 0x352441C2},
        {ascii("123456789"), 0xCBF43926},
        {ascii("The quick brown fox jumps over the lazy dog"), 0x414FA339},
        {Bytes(32, 0), 0x190A55AD},
        {Bytes(32, 0xFF), 0xFF6CAB0B},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRC32::checksum(c.bytes), c.crc) << c.bytes.size() << " bytes";
    }
}

TEST(VideoChunkTest, EncodesItsLayoutWithTheCRC) {
    const auto chunk = VideoChunk::make(chunkFields(3)).value();
    const Bytes data = pattern(3);
    const std::uint32_t crc = CRC32::checksum(data);
    // Integers are little-endian with no padding: frameID at 0, index at 4, count at 6, time at 8,
    // flags at 16, codec at 17, CRC at 18, length at 22 and data from 24. Other tests here index
    // into payloads by these offsets.
    EXPECT_EQ(encoded(chunk), (Bytes{4,
                                     3,
                                     2,
                                     1,
                                     2,
                                     0,
                                     3,
                                     0,
                                     0x18,
                                     0x17,
                                     0x16,
                                     0x15,
                                     0x14,
                                     0x13,
                                     0x12,
                                     0x11,
                                     1,
                                     1,
                                     static_cast<std::uint8_t>(crc),
                                     static_cast<std::uint8_t>(crc >> 8),
                                     static_cast<std::uint8_t>(crc >> 16),
                                     static_cast<std::uint8_t>(crc >> 24),
                                     3,
                                     0,
                                     data[0],
                                     data[1],
                                     data[2]}));
    // Byte 16 holds the flags, where a keyframe is 1 and any other frame 0.
    auto plain = chunkFields(1);
    plain.isKeyframe = false;
    EXPECT_EQ(encoded(VideoChunk::make(plain).value())[16], 0);
}

TEST(VideoChunkTest, SizesRunFromTwentyFiveToTheTypeMaximum) {
    // The fields before the data take 24 bytes, so one data byte makes 25, the smallest chunk.
    expectRoundTrip(VideoChunk::make(chunkFields(1)).value(), 25);
    expectRoundTrip(VideoChunk::make(chunkFields(VideoChunk::maxDataBytes)).value(),
                    maxPayloadBytes(MessageType::videoChunk));
    // The largest payload is 24 + 1136 = 1160 bytes, and the frame header brings it to 1200.
    // Widening a chunk field means lowering maxDataBytes by as much, or this sum breaks.
    EXPECT_EQ(maxPayloadBytes(MessageType::videoChunk) + WireProtocol::headerBytes, 1200u);
}

TEST(VideoChunkTest, MakeChecksIndexThenData) {
    struct Case {
        const char* name;
        std::uint16_t index;
        std::uint16_t count;
        std::size_t dataBytes;
        std::optional<WireError> error;
    };
    const auto index = WireError::valueOutOfRange("chunkIndex");
    // A bad count has no error of its own and is reported as chunkIndex: index 0 of 1025 fails
    // although the index itself is fine. The last row breaks both rules, and the index must win
    // over the missing data.
    const std::vector<Case> cases{
        {"last of 1024", 1023, 1024, 1, std::nullopt},
        {"only chunk", 0, 1, 1136, std::nullopt},
        {"count 0", 0, 0, 1, index},
        {"count 1025", 0, 1025, 1, index},
        {"index equals count", 3, 3, 1, index},
        {"no data", 0, 1, 0, WireError::countOutOfRange("chunkData", 0, {1, 1136})},
        {"1137 bytes", 0, 1, 1137, WireError::countOutOfRange("chunkData", 1137, {1, 1136})},
        {"index before data", 1, 1, 0, index},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto fields = chunkFields(c.dataBytes);
        fields.chunkIndex = c.index;
        fields.chunkCount = c.count;
        const auto made = VideoChunk::make(fields);
        if (c.error) {
            expectFailure(made, *c.error);
        } else {
            // The description is streamed only when the assertion fails, so error() is not called
            // on a result that holds a value.
            ASSERT_TRUE(made) << made.error().describe();
            EXPECT_EQ(made->fields(), fields);
        }
    }
}

TEST(VideoChunkTest, DecodeChecksInWireOrder) {
    const Bytes one{0x42};
    const Bytes ten = pattern(10);
    const std::uint32_t tenCRC = CRC32::checksum(ten);
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<WireError> error;
    };
    const auto index = WireError::valueOutOfRange("chunkIndex");
    // One data byte flipped in an encoder's output.
    Bytes flipped = encoded(VideoChunk::make(chunkFields(10)).value());
    // Offset 30 is the seventh data byte, since the data starts at 24. The stored CRC stays that
    // of the unchanged bytes.
    flipped[30] ^= 0x01;
    // A mismatch carries the stored value as expected and the one computed from the received data
    // as actual, so the flipped bytes need a checksum of their own.
    const std::uint32_t flippedCRC = CRC32::checksum(Bytes(flipped.begin() + 24, flipped.end()));
    const Bytes flagsTwo = chunkPayload(0, 1, 2, 1, 1, one);
    // Where a payload breaks two rules, the earlier test must answer. A length of 1137 with no
    // data reports the count and not a truncation, so the range is tested before the data is read.
    // Index 5 of 1 with a wrong CRC reports the checksum, so the index is judged only once the
    // data has proved intact.
    const std::vector<Case> cases{
        {"valid", chunkPayload(0, 1, 0, 1, 1, one), std::nullopt},
        {"last of 1024", chunkPayload(1023, 1024, 1, 1, 1, one), std::nullopt},
        // Refused before the codec byte is there to read.
        {"flags 2", Bytes(flagsTwo.begin(), flagsTwo.begin() + 17),
         WireError::unknownEnumValue("videoFlags", 2)},
        {"flags 3", chunkPayload(0, 1, 3, 1, 1, one), WireError::unknownEnumValue("videoFlags", 3)},
        {"codec 0", chunkPayload(0, 1, 0, 0, 1, one), WireError::unknownEnumValue("codec", 0)},
        {"codec 2", chunkPayload(0, 1, 0, 2, 1, one), WireError::unknownEnumValue("codec", 2)},
        {"length 0", chunkPayload(0, 1, 0, 1, 0, {}), WireError::countOutOfRange("chunkData", 0, {1, 1136})},
        {"length 1137 without data", chunkPayload(0, 1, 0, 1, 1137, {}),
         WireError::countOutOfRange("chunkData", 1137, {1, 1136})},
        {"length 1137 with data", chunkPayload(0, 1, 0, 1, 1137, pattern(1137)),
         WireError::countOutOfRange("chunkData", 1137, {1, 1136})},
        {"length 10, 9 bytes", chunkPayload(0, 1, 0, 1, 10, pattern(9)), WireError::truncated("chunkData")},
        {"flipped data byte", flipped, WireError::checksumMismatch(tenCRC, flippedCRC)},
        {"wrong CRC before index", chunkPayload(5, 1, 0, 1, 10, ten, 0xDEADBEEF),
         WireError::checksumMismatch(0xDEADBEEF, tenCRC)},
        {"count 0", chunkPayload(0, 0, 0, 1, 1, one), index},
        {"count 1025", chunkPayload(0, 1025, 0, 1, 1, one), index},
        {"index equals count", chunkPayload(4, 4, 0, 1, 1, one), index},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = decoded<VideoChunk>(c.bytes);
        if (c.error) {
            expectFailure(result, *c.error);
        } else {
            ASSERT_TRUE(result) << result.error().describe();
            // The valid rows share the fixed frameID 9 and the one data byte 0x42, so these values
            // hold for both.
            EXPECT_EQ(result->frameID(), 9u);
            EXPECT_EQ(result->data(), one);
            EXPECT_EQ(result->isKeyframe(), c.bytes[16] == 1);
        }
    }
}

TEST(VideoChunkTest, DecodeCopiesTheDataAndLeavesWhatFollows) {
    Bytes bytes = chunkPayload(0, 1, 1, 1, 2, {7, 8});
    // The extra byte must go in before the reader is made, because growing the vector could move
    // the storage the reader looks at.
    bytes.push_back(0xEE);
    WireReader reader(bytes);
    const auto chunk = VideoChunk::decode(reader);
    ASSERT_TRUE(chunk) << chunk.error().describe();
    EXPECT_EQ(reader.remaining(), 1u);
    // Overwriting the first data byte in the source must not reach the chunk, which shows that the
    // chunk owns its data and may outlive the buffer.
    bytes[24] = 0;
    EXPECT_EQ(chunk->data(), (Bytes{7, 8}));
    EXPECT_TRUE(chunk->isKeyframe());
    EXPECT_EQ(chunk->presentationTime(), MonotonicInstant{0});

    // A failed decode leaves the reader where the failing read or test left it.
    const Bytes badFlags = chunkPayload(0, 1, 2, 1, 2, {7, 8});
    WireReader atFlags(badFlags);
    ASSERT_FALSE(VideoChunk::decode(atFlags));
    // The flags byte at offset 16 has been consumed by the time its value is refused, hence 17.
    EXPECT_EQ(atFlags.offset(), 17u);
    const Bytes badCRC = chunkPayload(0, 1, 0, 1, 2, {7, 8}, 1);
    WireReader pastData(badCRC);
    ASSERT_FALSE(VideoChunk::decode(pastData));
    // The checksum can be tested only after the data is read, so this failure leaves nothing
    // unread.
    EXPECT_TRUE(pastData.isAtEnd());
}

TEST(VideoKeyframeRequestTest, ChecksReasonBeforeRequestID) {
    const auto request =
        VideoKeyframeRequest::make(0x01020304, 0, KeyframeRequestReason::streamStart).value();
    // Two UInt32 values and a reason byte make nine bytes; streamStart goes out as 3.
    EXPECT_EQ(encoded(request), (Bytes{4, 3, 2, 1, 0, 0, 0, 0, 3}));
    for (const auto reason : allCases<KeyframeRequestReason>) {
        expectRoundTrip(VideoKeyframeRequest::make(7, 0xFFFFFFFF, reason).value(),
                        maxPayloadBytes(MessageType::videoKeyframeRequest));
    }
    // Zero is refused as a requestID, yet the request above shows that it is accepted as the last
    // complete frame.
    expectFailure(VideoKeyframeRequest::make(0, 1, KeyframeRequestReason::decoderReset),
                  WireError::valueOutOfRange("requestID"));
    struct Case {
        Bytes bytes;
        WireError error;
    };
    // The second row has both a zero requestID and an unknown reason, and the reason must be the
    // one reported, although requestID comes first on the wire.
    const std::vector<Case> cases{
        {{0, 0, 0, 0, 1, 0, 0, 0, 2}, WireError::valueOutOfRange("requestID")},
        {{0, 0, 0, 0, 1, 0, 0, 0, 0}, WireError::unknownEnumValue("reason", 0)},
        {{1, 0, 0, 0, 1, 0, 0, 0, 4}, WireError::unknownEnumValue("reason", 4)},
        {{1, 0, 0, 0, 1, 0, 0, 0}, WireError::truncated("reason")},
    };
    for (const Case& c : cases) {
        expectFailure(decoded<VideoKeyframeRequest>(c.bytes), c.error);
    }
}

TEST(VideoRecordsTest, EveryTruncationIsRejected) {
    // Each pair is the offset where a field starts and the name its truncation is reported under.
    // Changing a field's width moves the offsets after it: chunkLength takes bytes 22 and 23, so
    // the data starts at 24.
    expectEveryTruncationRejected<VideoChunk>(encoded(VideoChunk::make(chunkFields(40)).value()),
                                              {{0, "frameID"},
                                               {4, "chunkIndex"},
                                               {6, "chunkCount"},
                                               {8, "presentationTime"},
                                               {16, "videoFlags"},
                                               {17, "codec"},
                                               {18, "crc32"},
                                               {22, "chunkLength"},
                                               {24, "chunkData"}});
    expectEveryTruncationRejected<VideoKeyframeRequest>(
        encoded(VideoKeyframeRequest::make(1, 2, KeyframeRequestReason::referenceLost).value()),
        {{0, "requestID"}, {4, "lastCompleteFrameID"}, {8, "reason"}});
}

}  // namespace
}  // namespace tablet_protocol
