/*
 * Checks that StreamDeframer turns a byte stream back into its frames wherever the stream is cut,
 * and that it reports a broken frame at a fixed byte. The good-path tests share one fixture stream
 * and push it whole, in two parts, in equal pieces or byte by byte. The failure tests damage an
 * encoded frame or put junk between two good ones. A deframer carries its buffer and its failure
 * from one push to the next, so the order of pushes matters and an independent run needs a new
 * object.
 */
#include "TabletProtocol/StreamDeframer.h"

#include <gtest/gtest.h>

#include <vector>

#include "FrameFixtures.h"

namespace tablet_protocol {
namespace {

using namespace fixtures;
using Bytes = std::vector<std::uint8_t>;

struct Stream {
    std::vector<Frame> frames;
    Bytes bytes;
    // The offset just past each frame's last byte.
    std::vector<std::size_t> ends;
};

// Encodes the fixture frames back to back. Each end offset is taken right after its frame is
// appended, so the last one equals the size of the whole stream.
Stream assortedStream() {
    Stream stream;
    stream.frames = assortedFrames();
    for (const Frame& frame : stream.frames) {
        const Bytes bytes = encoded(frame);
        stream.bytes.insert(stream.bytes.end(), bytes.begin(), bytes.end());
        stream.ends.push_back(stream.bytes.size());
    }
    return stream;
}

// Pushes the stream in pieces of the given sizes (the last one takes the rest).
std::vector<Frame> pushInPieces(StreamDeframer& deframer, std::span<const std::uint8_t> bytes,
                                std::size_t pieceSize) {
    std::vector<Frame> frames;
    for (std::size_t offset = 0; offset < bytes.size(); offset += pieceSize) {
        auto output = deframer.push(bytes.subspan(offset, std::min(pieceSize, bytes.size() - offset)));
        // The streamed text is evaluated only when the expectation fails, so failure is
        // dereferenced only when it holds a value.
        EXPECT_FALSE(output.failure.has_value()) << output.failure->describe();
        frames.insert(frames.end(), output.frames.begin(), output.frames.end());
    }
    return frames;
}

TEST(StreamDeframerTest, OnePushOfWholeFramesGivesThemInOrder) {
    const Stream stream = assortedStream();
    StreamDeframer deframer;
    const auto output = deframer.push(stream.bytes);
    EXPECT_EQ(output.frames, stream.frames);
    EXPECT_EQ(output.failure, std::nullopt);
    EXPECT_EQ(deframer.bufferedByteCount(), 0u);
    // An empty push after complete frames adds neither a frame nor a failure.
    EXPECT_EQ(deframer.push({}), StreamDeframer::Output{});
}

TEST(StreamDeframerTest, SplittingTheStreamAnywhereChangesNothing) {
    const Stream stream = assortedStream();
    const std::span<const std::uint8_t> bytes(stream.bytes);
    // Both limits are included on purpose: split 0 makes the first push empty, and split size()
    // makes the second one empty.
    for (std::size_t split = 0; split <= bytes.size(); ++split) {
        StreamDeframer deframer;
        auto first = deframer.push(bytes.first(split));
        const auto second = deframer.push(bytes.subspan(split));
        first.frames.insert(first.frames.end(), second.frames.begin(), second.frames.end());
        ASSERT_EQ(first.frames, stream.frames) << split;
        ASSERT_EQ(deframer.bufferedByteCount(), 0u) << split;
    }
    // 7, 8 and 9 lie around the eight-byte header, so a piece can end just before, at or just
    // after its last byte.
    for (const std::size_t pieceSize : {2u, 3u, 7u, 8u, 9u, 39u, 40u, 41u, 1000u}) {
        StreamDeframer deframer;
        EXPECT_EQ(pushInPieces(deframer, bytes, pieceSize), stream.frames) << pieceSize;
    }
}

TEST(StreamDeframerTest, OneByteAtATimeGivesEachFrameOnItsLastByte) {
    const Stream stream = assortedStream();
    StreamDeframer deframer;
    std::size_t next = 0;
    for (std::size_t offset = 0; offset < stream.bytes.size(); ++offset) {
        const auto output = deframer.push(std::span(stream.bytes).subspan(offset, 1));
        ASSERT_EQ(output.failure, std::nullopt);
        // The index stays in range because the last end offset equals the stream size, so the loop
        // stops right after next passes the final frame.
        if (offset + 1 == stream.ends[next]) {
            ASSERT_EQ(output.frames, std::vector<Frame>{stream.frames[next]}) << offset;
            ++next;
            EXPECT_EQ(deframer.bufferedByteCount(), 0u);
        } else {
            ASSERT_TRUE(output.frames.empty()) << offset;
            // Only bytes since the last finished frame may be held. If that frame ended at 12, the
            // push at offset 14 leaves 14 + 1 - 12 = 3.
            EXPECT_EQ(deframer.bufferedByteCount(), offset + 1 - (next == 0 ? 0 : stream.ends[next - 1]));
        }
    }
    EXPECT_EQ(next, stream.frames.size());
}

// The wrong byte may arrive early, such as the type at offset 3 in the first push, yet the
// deframer stays silent through seven bytes and judges the header on the eighth. No payload byte
// is ever pushed, so the oversized length is refused before any payload is awaited.
TEST(StreamDeframerTest, ABadHeaderFailsOnItsEighthByte) {
    struct Case {
        const char* what;
        std::size_t offset;
        std::uint8_t value;
        WireError error;
    };
    const std::vector<Case> cases = {
        {"unknown type", 3, 0x06, WireError::unknownMessageType(0x06)},
        {"oversized ping", 6, 5, WireError::payloadTooLarge(MessageType::ping, 5, 4)},
        {"flags", 5, 1, WireError::reservedFlagsSet(1)},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.what);
        Bytes bytes = encoded(frameOf(Message::ping(Ping{1})));
        bytes[item.offset] = item.value;
        StreamDeframer deframer;
        EXPECT_EQ(deframer.push(std::span(bytes).first(5)), StreamDeframer::Output{});
        EXPECT_EQ(deframer.bufferedByteCount(), 5u);
        EXPECT_EQ(deframer.push(std::span(bytes).subspan(5, 2)), StreamDeframer::Output{});
        const auto output = deframer.push(std::span(bytes).subspan(7, 1));
        EXPECT_EQ(output.failure, item.error);
        EXPECT_EQ(deframer.failure(), item.error);
        EXPECT_EQ(deframer.bufferedByteCount(), 0u);
    }
}

// The header is valid here, so the error can only appear once the whole payload has arrived. Until
// then every byte stays buffered.
TEST(StreamDeframerTest, ABadPayloadFailsOnTheFramesLastByte) {
    Bytes bytes = encoded(frameOf(Message::goodbye(Goodbye{GoodbyeReason::protocolError})));
    bytes[24] = 0;  // sequence 0
    StreamDeframer deframer;
    EXPECT_EQ(deframer.push(std::span(bytes).first(bytes.size() - 1)), StreamDeframer::Output{});
    EXPECT_EQ(deframer.bufferedByteCount(), bytes.size() - 1);
    const auto output = deframer.push(std::span(bytes).last(1));
    EXPECT_EQ(output.failure, WireError::zeroSequence());
    EXPECT_EQ(deframer.bufferedByteCount(), 0u);
}

// The junk fills one header, so its bad magic is found after the first ping is already complete.
// The valid ping behind it is never delivered, neither from the same push nor when pushed again,
// because the deframer does not look for a new frame start after a failure.
TEST(StreamDeframerTest, AFailureKeepsEarlierFramesAndThenRepeatsForever) {
    const Frame first = frameOf(Message::ping(Ping{1}));
    Bytes bytes = encoded(first);
    const Bytes junk = {'X', 'Y', 1, 3, 1, 0, 4, 0};
    bytes.insert(bytes.end(), junk.begin(), junk.end());
    const Bytes next = encoded(frameOf(Message::ping(Ping{2}), 2));
    bytes.insert(bytes.end(), next.begin(), next.end());

    StreamDeframer deframer;
    const auto output = deframer.push(bytes);
    EXPECT_EQ(output.frames, std::vector<Frame>{first});
    EXPECT_EQ(output.failure, WireError::badMagic());
    const StreamDeframer::Output failed{{}, WireError::badMagic()};
    EXPECT_EQ(deframer.push(next), failed);
    EXPECT_EQ(deframer.push({}), failed);
    EXPECT_EQ(deframer.bufferedByteCount(), 0u);
    EXPECT_EQ(deframer.failure(), WireError::badMagic());
}

}  // namespace
}  // namespace tablet_protocol
