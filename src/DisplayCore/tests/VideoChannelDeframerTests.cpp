/*
 * Checks the two readers that turn a byte stream, cut into arbitrary runs, back into messages. The
 * deframer decodes payloads and applies the rule of who may send what to its receiving peer; the
 * splitter only cuts raw frames and leaves their payloads alone. Both hold an unfinished frame
 * until more bytes come, and both stop for good at the first failure while still returning the
 * frames completed before it. Other tests count allocations and compare capacities to show that
 * the buffer is reused.
 */
#include <gtest/gtest.h>

#include "DisplayCore/VideoChannelDeframer.h"
#include "DisplayCore/tests/AllocationCount.h"
#include "DisplayCore/tests/VideoTestBytes.h"

namespace display_core {
namespace {

using testing::hex;
namespace codec = VideoChannelCodec;

// What the Mac sends to an iPad: every kind the iPad may receive.
std::vector<VideoMessage> macStream() {
    return {VideoHello::macHello(testing::proofOf(3)),
            *StreamFormat::make(VideoCodecKind::h264, 640, 480, 30, {Bytes{0x67, 1, 2}, Bytes{0x68, 3}}),
            testing::slice(1, true, 0, 1, 3, {1, 2, 3}),
            ClockPong{1, 2, 3, 4},
            SealedMessage{0, Bytes(9, 7), Bytes(16, 8)},
            testing::slice(2, false, 0, 2, 40000, Bytes(32768, 9))};
}

Bytes joined(const std::vector<VideoMessage>& messages) {
    Bytes out;
    for (const auto& message : messages) {
        const Bytes frame = codec::encode(message);
        out.insert(out.end(), frame.begin(), frame.end());
    }
    return out;
}

// Appends the bytes in runs of runBytes, the last one possibly shorter, and joins the results.
// runBytes must not be 0, or the loop would not advance.
template <class Reader>
auto feed(Reader& reader, std::span<const std::uint8_t> bytes, std::size_t runBytes) {
    decltype(reader.append(bytes)) all;
    for (std::size_t at = 0; at < bytes.size(); at += runBytes) {
        auto got = reader.append(bytes.subspan(at, std::min(runBytes, bytes.size() - at)));
        all.insert(all.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
    }
    return all;
}

TEST(VideoChannelDeframer, WholeSplitAndByteByByteGiveTheSameMessages) {
    const auto expected = macStream();
    const Bytes stream = joined(expected);
    {
        VideoChannelDeframer whole(VideoPeer::iPad);
        EXPECT_EQ(whole.append(stream), expected);
        EXPECT_EQ(whole.bufferedByteCount(), 0u);
    }
    {
        VideoChannelDeframer single(VideoPeer::iPad);
        EXPECT_EQ(feed(single, stream, 1), expected);
        EXPECT_FALSE(single.failure());
    }
    // Split in two at every byte of the short frames (the long slice last is left whole).
    const std::size_t shortPart = stream.size() - codec::encode(expected.back()).size();
    // At cut 0 the first run is empty and must yield nothing; at shortPart the second run is
    // exactly the long slice.
    for (std::size_t cut = 0; cut <= shortPart; ++cut) {
        VideoChannelDeframer split(VideoPeer::iPad);
        auto first = split.append(std::span(stream).first(cut));
        auto second = split.append(std::span(stream).subspan(cut));
        first.insert(first.end(), second.begin(), second.end());
        ASSERT_EQ(first, expected) << "cut at " << cut;
    }
}

TEST(VideoChannelDeframer, PartialHeadersAndFramesWait) {
    const Bytes pong = codec::encode(ClockPong{1, 2, 3, 4});
    VideoChannelDeframer deframer(VideoPeer::iPad);
    EXPECT_TRUE(deframer.append(std::span(pong).first(5)).empty());
    EXPECT_EQ(deframer.bufferedByteCount(), 5u);
    // A pong frame is 36 bytes. This run holds its other 31 and 3 of the next one, so one message
    // comes out and 3 bytes stay buffered.
    Bytes rest(pong.begin() + 5, pong.end());
    rest.insert(rest.end(), pong.begin(), pong.begin() + 3);
    EXPECT_EQ(deframer.append(rest).size(), 1u);
    EXPECT_EQ(deframer.bufferedByteCount(), 3u);
}

TEST(VideoChannelDeframer, FailuresAreStickyAndKeepEarlierMessages) {
    const Bytes ping = codec::encode(ClockPing{1, 2});
    Bytes stream = ping;
    Bytes bad = ping;
    bad[0] = 'X';
    stream.insert(stream.end(), bad.begin(), bad.end());
    // The good frame behind the bad one shows that the reader does not search for the next magic.
    stream.insert(stream.end(), ping.begin(), ping.end());
    VideoChannelDeframer deframer(VideoPeer::mac);
    EXPECT_EQ(deframer.append(stream), (std::vector<VideoMessage>{ClockPing{1, 2}}));
    EXPECT_EQ(deframer.failure(), VideoChannelError::badMagic());
    EXPECT_TRUE(deframer.append(ping).empty());
    // Bytes that arrive after the failure are dropped, so they do not pile up in the buffer.
    EXPECT_EQ(deframer.bufferedByteCount(), 0u);

    // The same stream byte by byte fails at the same place.
    VideoChannelDeframer single(VideoPeer::mac);
    EXPECT_EQ(feed(single, stream, 1), (std::vector<VideoMessage>{ClockPing{1, 2}}));
    EXPECT_EQ(single.failure(), VideoChannelError::badMagic());
}

TEST(VideoChannelDeframer, SenderRuleAppliesAtTheHeader) {
    // The header announces 28 bytes that have not come. The deframer already refuses the sender,
    // while the splitter knows no peer and waits.
    const Bytes pongHeader = hex("5156 02 05 1c000000");
    VideoChannelDeframer mac(VideoPeer::mac);
    EXPECT_TRUE(mac.append(pongHeader).empty());
    EXPECT_EQ(mac.failure(), VideoChannelError::wrongSender(VideoMessageKind::pong));
    VideoMessageSplitter splitter;
    EXPECT_TRUE(splitter.append(pongHeader).empty());
    EXPECT_FALSE(splitter.failure());

    // With length 0 the frame is complete at its header. The Mac may receive a ping and fails at
    // its first field, the iPad refuses it before the payload is read, and the splitter returns
    // the 8 bytes as a frame.
    const Bytes emptyPing = hex("5156 02 04 00000000");
    VideoChannelDeframer macReader(VideoPeer::mac);
    macReader.append(emptyPing);
    EXPECT_EQ(macReader.failure(), VideoChannelError::truncated("id"));
    VideoChannelDeframer iPadReader(VideoPeer::iPad);
    iPadReader.append(emptyPing);
    EXPECT_EQ(iPadReader.failure(), VideoChannelError::wrongSender(VideoMessageKind::ping));
    VideoMessageSplitter emptySplitter;
    EXPECT_EQ(emptySplitter.append(emptyPing), std::vector<Bytes>{emptyPing});

    VideoChannelDeframer tooLarge(VideoPeer::iPad);
    tooLarge.append(hex("5156 02 03 31800000 00"));
    EXPECT_EQ(tooLarge.failure(),
              VideoChannelError::payloadTooLarge(VideoMessageKind::videoSlice, 32817, 32816));
    EXPECT_EQ(tooLarge.bufferedByteCount(), 0u);
}

// The buffer has room for the largest frame from the start and keeps it: the
// first frame of each size costs no more allocations than the same frame
// later (only the returned messages allocate).
TEST(VideoChannelDeframer, KeepsItsBufferAcrossFrames) {
    const Bytes small = codec::encode(testing::slice(1, true, 0, 1, 3, {1, 2, 3}));
    const Bytes largest = codec::encode(testing::slice(2, false, 0, 2, 40000, Bytes(32768, 9)));
    VideoChannelDeframer deframer(VideoPeer::iPad);
    // The largest frame is 32824 bytes and arrives here in nine runs. A buffer that grew along the
    // way would make its first pass count more than its second. The joining in feed allocates too,
    // but equally for equal frames.
    const auto allocationsOf = [&](const Bytes& frame) {
        const std::uint64_t before = testing::allocationCount();
        const auto messages = feed(deframer, frame, 4096);
        EXPECT_EQ(messages.size(), 1u);
        return testing::allocationCount() - before;
    };
    const std::uint64_t firstSmall = allocationsOf(small);
    const std::uint64_t firstLargest = allocationsOf(largest);
    EXPECT_EQ(allocationsOf(small), firstSmall);
    EXPECT_EQ(allocationsOf(largest), firstLargest);
}

TEST(VideoMessageSplitter, CutsRawFramesKeepingItsStorage) {
    const auto messages = macStream();
    const Bytes stream = joined(messages);
    std::vector<Bytes> expected;
    for (const auto& message : messages) {
        expected.push_back(codec::encode(message));
    }
    VideoMessageSplitter whole;
    EXPECT_EQ(whole.append(stream), expected);
    const std::size_t capacity = whole.bufferCapacity();
    EXPECT_GE(capacity, codec::maxFrameBytes);
    EXPECT_EQ(whole.append(stream), expected);
    EXPECT_EQ(whole.bufferCapacity(), capacity);

    VideoMessageSplitter single;
    EXPECT_EQ(feed(single, stream, 1), expected);
    EXPECT_EQ(single.bufferCapacity(), capacity);

    // A malformed payload passes as a raw frame; a bad header is sticky.
    Bytes broken = hex("5156 02 06 05000000 09 00000000");
    // Q and X with six zeros make a full 8-byte header, so it is judged and not kept as a partial
    // one.
    broken.push_back('Q');
    broken.push_back('X');
    for (int i = 0; i < 6; ++i) {
        broken.push_back(0);
    }
    // A valid frame behind the bad header in the same run is not cut either.
    broken.insert(broken.end(), expected[3].begin(), expected[3].end());
    VideoMessageSplitter splitter;
    EXPECT_EQ(splitter.append(broken).size(), 1u);
    EXPECT_EQ(splitter.failure(), VideoChannelError::badMagic());
    EXPECT_TRUE(splitter.append(expected.front()).empty());
}

}  // namespace
}  // namespace display_core
