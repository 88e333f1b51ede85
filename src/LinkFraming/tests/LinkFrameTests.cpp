/*
 * Checks framing in both directions: encode puts a two-byte big-endian length before a payload of
 * 1 to 288 bytes, and the decoder turns a byte stream back into payloads. The decoder keeps state
 * between feed calls, holding an unfinished frame until its last byte arrives. A zero or oversize
 * length puts it in a failed state that it does not leave. The expected frames come from local
 * helpers and not from LinkFrame::encode, so the two directions are tested independently.
 */
#include "LinkFraming/LinkFrame.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace link_framing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Payloads = std::vector<Bytes>;

// Values wrap after 255, so 288 bytes from 0 end in 31. The changing bytes expose shifted or
// swapped data that a constant fill would hide.
Bytes counting(std::size_t n, std::uint8_t first = 0) {
    Bytes out(n);
    std::iota(out.begin(), out.end(), first);
    return out;
}

// Applies no size limit of its own. The prefix holds 16 bits, high byte first: 288 is 0x0120 and
// becomes 01 20.
Bytes framed(const Bytes& payload) {
    Bytes out{static_cast<std::uint8_t>(payload.size() >> 8),
              static_cast<std::uint8_t>(payload.size() & 0xFF)};
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

TEST(LinkFrame, EncodePrefixesTheBigEndianLength) {
    EXPECT_EQ(LinkFrame::encode(Bytes{0x5A}), (Bytes{0x00, 0x01, 0x5A}));

    const auto largest = counting(288);
    const auto frame = LinkFrame::encode(largest);
    ASSERT_TRUE(frame);
    ASSERT_EQ(frame->size(), 290u);
    EXPECT_EQ((*frame)[0], 0x01);
    EXPECT_EQ((*frame)[1], 0x20);
    EXPECT_TRUE(std::equal(largest.begin(), largest.end(), frame->begin() + 2));
}

TEST(LinkFrame, EncodeRefusesEmptyAndOversizedPayloads) {
    EXPECT_FALSE(LinkFrame::encode(Bytes{}));
    // 289 is one past the limit. 65536 has sixteen zero low bits, so without the size check its
    // prefix would read as length 0.
    EXPECT_FALSE(LinkFrame::encode(counting(289)));
    EXPECT_FALSE(LinkFrame::encode(counting(65536)));
}

TEST(LinkFrameDecoder, BadPrefixesFailForGood) {
    struct Case {
        Bytes prefix;
        LinkFrameDecoder::Failure failure;
        const char* text;
    };
    // 0x0121 is 289, the smallest oversize length, and 0xFFFF the largest the prefix can hold. The
    // failure carries the declared length.
    const Case cases[] = {
        {{0x00, 0x00},
         LinkFrameDecoder::Failure::zeroLength(),
         "LinkFraming.LinkFrameDecoder.Failure.zeroLength"},
        {{0x01, 0x21},
         LinkFrameDecoder::Failure::oversize(289),
         "LinkFraming.LinkFrameDecoder.Failure.oversize(289)"},
        {{0xFF, 0xFF},
         LinkFrameDecoder::Failure::oversize(65535),
         "LinkFraming.LinkFrameDecoder.Failure.oversize(65535)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LinkFrameDecoder decoder;
        // The bytes after a bad prefix are dropped with it.
        auto input = c.prefix;
        // These three bytes form a valid one-byte frame, so an empty result proves that the
        // decoder does not resume after a bad prefix.
        input.insert(input.end(), {0x00, 0x01, 0x7F});
        EXPECT_TRUE(decoder.feed(input).empty());
        ASSERT_TRUE(decoder.failure());
        EXPECT_EQ(*decoder.failure(), c.failure);
        EXPECT_EQ(decoder.failure()->describe(), c.text);
        EXPECT_EQ(decoder.bufferedCount(), 0u);
        // The failure also outlasts the call: a well-formed frame fed later yields nothing and is
        // not buffered.
        EXPECT_TRUE(decoder.feed(framed({1, 2, 3})).empty());
        EXPECT_EQ(decoder.bufferedCount(), 0u);
    }
}

TEST(LinkFrameDecoder, LargestFrameDecodes) {
    LinkFrameDecoder decoder;
    const auto payload = counting(288);
    EXPECT_EQ(decoder.feed(framed(payload)), Payloads{payload});
    EXPECT_FALSE(decoder.failure());
    EXPECT_EQ(decoder.bufferedCount(), 0u);
}

TEST(LinkFrameDecoder, FramesBeforeAFailureInTheSameCallAreReturned) {
    LinkFrameDecoder decoder;
    const Bytes first{0x10, 0x11};
    const Bytes second = counting(7, 0x40);
    // Two good frames precede the zero length, so the same call must both return them and record
    // the failure. The frame after it is lost.
    auto input = join({framed(first), framed(second), {0x00, 0x00}, framed({9})});
    EXPECT_EQ(decoder.feed(input), (Payloads{first, second}));
    ASSERT_TRUE(decoder.failure());
    EXPECT_EQ(*decoder.failure(), LinkFrameDecoder::Failure::zeroLength());
    EXPECT_TRUE(decoder.feed(framed({1})).empty());
}

// However the stream is cut into calls, the same payloads come out, each on
// the call that brings its last byte.
TEST(LinkFrameDecoder, AnySplitGivesTheSamePayloads) {
    const Payloads payloads{{0xAA}, counting(288, 3), counting(2, 0xF0), counting(256)};
    const auto stream =
        join({framed(payloads[0]), framed(payloads[1]), framed(payloads[2]), framed(payloads[3])});

    // The largest frame takes 2 + 288 = 290 bytes, so 289, 290 and 291 cut just before, at and
    // after its size. A chunk of 1 also splits every prefix.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{289},
                                    std::size_t{290}, std::size_t{291}, stream.size()}) {
        SCOPED_TRACE(chunk);
        LinkFrameDecoder decoder;
        Payloads got;
        for (std::size_t at = 0; at < stream.size(); at += chunk) {
            const std::size_t end = std::min(stream.size(), at + chunk);
            const auto out = decoder.feed(std::span(stream).subspan(at, end - at));
            for (const auto& p : out) {
                // A payload is complete exactly when its frame's last byte arrives.
                std::size_t frameEnd = 0;
                // got.size() is the index of the payload being checked, so the sum runs through
                // its own frame. With chunk 2 the first frame ends at 3, inside the call that
                // covers 2 to 4.
                for (std::size_t i = 0; i <= got.size(); ++i) {
                    frameEnd += 2 + payloads[i].size();
                }
                EXPECT_GT(frameEnd, at);
                EXPECT_LE(frameEnd, end);
                got.push_back(p);
            }
        }
        EXPECT_EQ(got, payloads);
        EXPECT_EQ(decoder.bufferedCount(), 0u);
    }
}

TEST(LinkFrameDecoder, PartialFrameStaysBuffered) {
    LinkFrameDecoder decoder;
    EXPECT_TRUE(decoder.feed(Bytes{0x00}).empty());
    // One prefix byte is not enough to know the length, so declared() is still 0. A real length
    // cannot be 0, which keeps the two apart.
    EXPECT_EQ(decoder.declared(), 0u);
    EXPECT_TRUE(decoder.feed(Bytes{0x03, 0x01}).empty());
    EXPECT_EQ(decoder.declared(), 3u);
    // The count includes the two prefix bytes: 00 03 01 makes three.
    EXPECT_EQ(decoder.bufferedCount(), 3u);
    EXPECT_EQ(decoder.feed(Bytes{0x02, 0x03}), (Payloads{{0x01, 0x02, 0x03}}));
    EXPECT_EQ(decoder.declared(), 0u);
    EXPECT_EQ(decoder.bufferedCount(), 0u);
}

}  // namespace
}  // namespace link_framing
