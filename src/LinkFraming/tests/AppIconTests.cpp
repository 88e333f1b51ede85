/*
 * Checks how a single app icon travels: AppIcon::encode builds a body from version, identifier and
 * PNG, chunkFrames cuts that body into frames of up to 240 data bytes, and AppIconChunk::decode
 * opens each frame again. Joining the chunk data in index order gives back a body that
 * AppIcon::decode accepts. The remaining tests feed both decoders input just outside their limits.
 */
#include "LinkFraming/AppIcon.h"

#include <gtest/gtest.h>

#include "LinkMessageTestSupport.h"

namespace link_framing {
namespace {

using testing::Bytes;
using testing::pngOf;

TEST(AppIcon, BodyGoldenBytesAndRoundTrip) {
    const Bytes png = pngOf(16, 16, 40);
    // The body is version 1, identifier length 3, the identifier, then the PNG length 40 as a
    // 16-bit little-endian number.
    Bytes golden{1, 3, 'a', '.', 'b', 40, 0};
    golden.insert(golden.end(), png.begin(), png.end());
    EXPECT_EQ(AppIcon::encode("a.b", png), golden);
    EXPECT_EQ(AppIcon::decode(golden), (AppIcon{"a.b", png}));
}

TEST(AppIcon, EncodeRefusesIconsOutsideTheLimits) {
    struct Case {
        const char* name;
        std::string id;
        Bytes png;
    };
    const Case cases[] = {
        {"12,289-byte PNG", "a.b", pngOf(256, 256, 12289)},
        {"257 wide", "a.b", pngOf(257, 10)},
        {"0 wide", "a.b", pngOf(0, 10)},
        {"0 high", "a.b", pngOf(10, 0)},
        {"not a PNG", "a.b", Bytes(40, 7)},
        {"empty PNG", "a.b", {}},
        {"identifier without dot", "app", pngOf(16, 16)},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(AppIcon::encode(c.id, c.png)) << c.name;
        // A refused icon yields an empty frame list here, so a caller of chunkFrames sees the
        // failure as nothing to send.
        EXPECT_TRUE(AppIcon::chunkFrames(c.id, c.png).empty()) << c.name;
    }
}

TEST(AppIcon, LargestIconGivesFiftyTwoChunks) {
    const std::string id = std::string(126, 'a') + ".b";
    Bytes png = pngOf(256, 256, AppIcon::maxPNGBytes);
    // The 8-byte PNG signature and the 25-byte IHDR chunk fill the first 33 bytes and must stay
    // intact for the size check. The changing values after them reveal lost or swapped chunks,
    // which constant filler would hide.
    for (std::size_t i = 33; i < png.size(); ++i)
        png[i] = static_cast<std::uint8_t>(i);
    const auto body = AppIcon::encode(id, png);
    ASSERT_TRUE(body);
    EXPECT_EQ(body->size(), AppIcon::maxBodyBytes);

    const auto frames = AppIcon::chunkFrames(id, png);
    // The body is 1 + 1 + 128 + 2 + 12,288 = 12,420 bytes. Fifty-one chunks of 240 bytes carry
    // 12,240 and the last one carries 180.
    ASSERT_EQ(frames.size(), 52u);
    Bytes joined;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        const auto chunk = AppIconChunk::decode(frames[j]);
        ASSERT_TRUE(chunk) << j;
        EXPECT_EQ(chunk->index, j);
        EXPECT_EQ(chunk->count, 52);
        EXPECT_EQ(chunk->totalLength, AppIcon::maxBodyBytes);
        EXPECT_EQ(chunk->revision, LinkMessage::revisionHash(*body));
        EXPECT_EQ(chunk->data.size(), j + 1 < frames.size() ? 240u : 180u);
        joined.insert(joined.end(), chunk->data.begin(), chunk->data.end());
    }
    EXPECT_EQ(AppIcon::decode(joined), (AppIcon{id, png}));
}

TEST(AppIcon, SmallBodyIsOneChunk) {
    const Bytes png = pngOf(1, 1, 93);  // body 4 + 3 + 93 = 100 bytes
    const auto frames = AppIcon::chunkFrames("a.b", png);
    ASSERT_EQ(frames.size(), 1u);
    // A frame puts 16 bytes before the data: 4 from the tag prefix, 4 each for revision and total
    // length, 2 each for index and count.
    EXPECT_EQ(frames[0].size(), 116u);
    Bytes header = testing::tagged('N');
    testing::appendLE32(header, LinkMessage::revisionHash(*AppIcon::encode("a.b", png)));
    testing::appendLE32(header, 100);
    header.insert(header.end(), {0, 0, 1, 0});
    EXPECT_TRUE(std::equal(header.begin(), header.end(), frames[0].begin()));
}

// Builds a body by hand without checking anything, because AppIcon::encode refuses the values that
// the decoder has to be tested with. The identifier length must fit one byte and the PNG length
// two.
Bytes bodyOf(std::uint8_t version, std::string_view id, const Bytes& png) {
    Bytes body{version, static_cast<std::uint8_t>(id.size())};
    testing::append(body, id);
    body.push_back(static_cast<std::uint8_t>(png.size() & 0xFF));
    body.push_back(static_cast<std::uint8_t>(png.size() >> 8));
    body.insert(body.end(), png.begin(), png.end());
    return body;
}

TEST(AppIcon, DecodingIsStrict) {
    const Bytes valid = bodyOf(1, "a.b", pngOf(16, 16, 40));
    testing::expectExactLength(valid, AppIcon::decode);
    // The lengths written match the bytes that follow, so each body is complete and is refused for
    // the value named. The long identifier has 127 + 2 = 129 bytes, one too many.
    const std::pair<const char*, Bytes> refused[] = {
        {"version 2", bodyOf(2, "a.b", pngOf(16, 16))},
        {"identifier length 0", bodyOf(1, "", pngOf(16, 16))},
        {"invalid identifier", bodyOf(1, "a_b.c", pngOf(16, 16))},
        {"identifier of 129", bodyOf(1, std::string(127, 'a') + ".b", pngOf(16, 16))},
        {"PNG length 0", bodyOf(1, "a.b", {})},
        {"PNG 257 wide", bodyOf(1, "a.b", pngOf(257, 16))},
        {"PNG 0 high", bodyOf(1, "a.b", pngOf(16, 0))},
        {"not a PNG", bodyOf(1, "a.b", Bytes(40, 3))},
        {"PNG of 12,289", bodyOf(1, "a.b", pngOf(16, 16, 12289))},
    };
    for (const auto& [name, bytes] : refused)
        EXPECT_FALSE(AppIcon::decode(bytes)) << name;
}

TEST(AppIconChunk, GoldenBytesAndRoundTrip) {
    const AppIconChunk chunk{
        .revision = 0x11223344, .totalLength = 300, .index = 1, .count = 2, .data = {9, 8, 7}};
    // 300 is 0x012C and appears as 2C 01. Three data bytes of 300 still decode, so a chunk need
    // not be full.
    Bytes golden = testing::tagged('N', {0x44, 0x33, 0x22, 0x11, 0x2C, 0x01, 0, 0, 1, 0, 2, 0, 9, 8, 7});
    EXPECT_EQ(chunk.encode(), golden);
    EXPECT_EQ(AppIconChunk::decode(golden), chunk);
    testing::expectTagAndVersionChecked(golden, AppIconChunk::decode, false);
}

TEST(AppIconChunk, DecodingEnforcesTheLimits) {
    const AppIconChunk valid{
        .revision = 5, .totalLength = 200, .index = 0, .count = 1, .data = Bytes(200, 1)};
    ASSERT_TRUE(AppIconChunk::decode(valid.encode()));
    const auto with = [&](auto change) {
        AppIconChunk chunk = valid;
        change(chunk);
        return chunk.encode();
    };
    // Cases that change totalLength and data together avoid breaking a second rule: 241 data bytes
    // come with a total of 300, and a total of 3 comes with 3 bytes of data.
    const std::pair<const char*, Bytes> refused[] = {
        {"totalLength 3", with([](auto& c) { c.totalLength = 3, c.data = Bytes(3, 1); })},
        {"totalLength 12,421", with([](auto& c) { c.totalLength = 12421; })},
        {"count 53", with([](auto& c) { c.count = 53; })},
        {"count 0", with([](auto& c) { c.count = 0; })},
        {"index equal to count", with([](auto& c) { c.index = 1; })},
        {"no data", with([](auto& c) { c.data.clear(); })},
        {"241 data bytes", with([](auto& c) { c.totalLength = 300, c.data = Bytes(241, 1); })},
        {"revision 0", with([](auto& c) { c.revision = 0; })},
        {"data above totalLength", with([](auto& c) { c.totalLength = 150; })},
    };
    for (const auto& [name, payload] : refused)
        EXPECT_FALSE(AppIconChunk::decode(payload)) << name;
    // The upper limits themselves are accepted. The data remains 200 bytes although a last chunk
    // cut at 240 would hold 180, so decode does not derive the expected size from the index.
    EXPECT_TRUE(
        AppIconChunk::decode(with([](auto& c) { c.totalLength = 12420, c.count = 52, c.index = 51; })));
    EXPECT_TRUE(AppIconChunk::decode(with([](auto& c) { c.totalLength = 4, c.data = Bytes(4, 1); })));
}

}  // namespace
}  // namespace link_framing
