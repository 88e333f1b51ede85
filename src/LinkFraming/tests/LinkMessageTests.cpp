/*
 * Covers the building blocks that the link messages share. LinkWriter appends little-endian fields
 * after a tag, and LinkReader takes them back one at a time, returning nothing and leaving its
 * offset alone when a read fails. The rest checks the revision hash, the cutting of data into
 * chunks, the identifier and text rules, and the reading of a PNG's size. Most cases sit on a
 * limit or just past it, so a changed bound shows up as a failure.
 */
#include "LinkFraming/LinkMessage.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "LinkFraming/LinkText.h"
#include "LinkMessageTestSupport.h"

namespace link_framing {
namespace {

using testing::Bytes;
using testing::pngOf;

TEST(LinkMessage, TagIsTheLetterAndVRMReadLittleEndian) {
    // Read little-endian, 'I' (0x49) is the lowest byte and 'M' (0x4D) the highest.
    EXPECT_EQ(LinkMessage::tag('I'), 0x4D525649u);
    const Bytes payload = testing::tagged('I', {1, 2});
    EXPECT_TRUE(LinkMessage::hasTag(payload, LinkMessage::tag('I')));
    EXPECT_FALSE(LinkMessage::hasTag(payload, LinkMessage::tag('E')));
    // The tag alone is enough; hasTag needs no bytes after it, but three bytes are too few.
    EXPECT_TRUE(LinkMessage::hasTag(testing::tagged('I'), LinkMessage::tag('I')));
    EXPECT_FALSE(LinkMessage::hasTag(Bytes{'I', 'V', 'R'}, LinkMessage::tag('I')));
    EXPECT_FALSE(LinkMessage::hasTag(Bytes{'I', 'V', 'R', 'N'}, LinkMessage::tag('I')));
}

TEST(LinkMessage, RevisionHashIsFnv1aThatNeverGivesZero) {
    // With no input the hash is the FNV-1a offset basis itself.
    EXPECT_EQ(LinkMessage::revisionHash({}), 0x811C9DC5u);
    const Bytes a{'a'};
    EXPECT_EQ(LinkMessage::revisionHash(a), 0xE40C292Cu);  // the published FNV-1a 32 vector for "a"
    // After three of these bytes the running hash is 0xC4, so the XOR with the last byte clears it
    // and the multiplication keeps it 0. The function returns 1 in that case, so 0 is never the
    // hash of real data.
    const Bytes hashesToZero{0xCC, 0x24, 0x31, 0xC4};
    EXPECT_EQ(LinkMessage::revisionHash(hashesToZero), 1u);
}

TEST(LinkReader, ReadsLittleEndianAndLeavesTheOffsetOnFailure) {
    const Bytes bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x00, 0x00, 0xC0, 0x3F};
    LinkReader reader(bytes);
    EXPECT_EQ(reader.u16(), 0x0201u);
    EXPECT_EQ(reader.u32(), 0x06050403u);
    // The last four bytes, 00 00 C0 3F, are 0x3FC00000, the IEEE 754 form of 1.5.
    EXPECT_EQ(reader.f32(), 1.5f);
    EXPECT_TRUE(reader.isAtEnd());
    EXPECT_FALSE(reader.u8());

    // Starting at 8 leaves two of the ten bytes, too few for either read. The offset must stay at
    // 8 after both, so that a caller can try something else from the same place.
    LinkReader partial(bytes, 8);
    EXPECT_FALSE(partial.u32());
    EXPECT_EQ(partial.offset(), 8u);
    EXPECT_FALSE(partial.bytes(3));
    EXPECT_EQ(partial.offset(), 8u);
}

TEST(LinkReader, ReservedBytesAndHeader) {
    const Bytes bytes = testing::tagged('J', {1, 0, 0, 7});
    LinkReader reader(bytes);
    // Both failed headers leave the offset at 0, so the right one can still be read. It then moves
    // past five bytes, the tag and the version.
    EXPECT_FALSE(reader.header(LinkMessage::tag('J'), 2));
    EXPECT_FALSE(reader.header(LinkMessage::tag('K'), 1));
    EXPECT_EQ(reader.offset(), 0u);
    EXPECT_TRUE(reader.header(LinkMessage::tag('J'), 1));
    // The next bytes are 0, 0, 7. The read of three fails on the 7 and gives back the two zeros
    // before it, which zeros(2) then takes.
    EXPECT_FALSE(reader.zeros(3));
    EXPECT_EQ(reader.offset(), 5u);
    EXPECT_TRUE(reader.zeros(2));
    EXPECT_FALSE(reader.zeros(1));
}

TEST(LinkReader, TextsAreStrictUtf8WithinTheirLimit) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t maxBytes;
        std::optional<std::string> text;
    };
    // The first byte of each entry is the length. C0 AF is a two-byte spelling of "/", and ED A0
    // 80 encodes the surrogate U+D800; strict UTF-8 forbids both.
    const Case cases[] = {
        {"plain", {3, 'a', 'b', 'c'}, 8, "abc"},
        {"empty", {0}, 8, ""},
        {"two-byte scalar", {2, 0xC3, 0xA9}, 8, "\xC3\xA9"},
        {"over the limit", {3, 'a', 'b', 'c'}, 2, std::nullopt},
        {"missing bytes", {4, 'a', 'b', 'c'}, 8, std::nullopt},
        {"overlong form", {2, 0xC0, 0xAF}, 8, std::nullopt},
        {"surrogate", {3, 0xED, 0xA0, 0x80}, 8, std::nullopt},
        {"cut sequence", {1, 0xC3}, 8, std::nullopt},
        {"lone continuation", {1, 0x80}, 8, std::nullopt},
    };
    for (const auto& c : cases) {
        LinkReader reader(c.bytes);
        EXPECT_EQ(reader.text8(c.maxBytes), c.text) << c.name;
        // A refused text also gives back its length byte, so the offset returns to 0 and not to 1.
        EXPECT_EQ(reader.offset(), c.text ? c.bytes.size() : 0u) << c.name;
    }
    // text16 has a two-byte length, low byte first, and its limit of 2 is inclusive.
    const Bytes wide{2, 0, 'h', 'i'};
    LinkReader reader(wide);
    EXPECT_EQ(reader.text16(2), "hi");
}

TEST(LinkReader, AFailedReadKeepsItsReason) {
    using tablet_protocol::WireError;
    // After the header come a zero, a 7 and a text that claims three bytes but has only two. That
    // one message can therefore fail as too long or as cut short, depending on the limit given.
    const Bytes message = testing::tagged('J', {1, 0, 7, 3, 'a', 'b'});
    struct Case {
        const char* name;
        std::function<bool(LinkReader&)> read;
        WireError reason;
    };
    const std::vector<Case> cases{
        {"another tag", [](LinkReader& r) { return r.header(LinkMessage::tag('K'), 1); },
         WireError::badMagic()},
        {"another version", [](LinkReader& r) { return r.header(LinkMessage::tag('J'), 2); },
         WireError::valueOutOfRange("version")},
        {"reserved byte set", [](LinkReader& r) { return r.header(LinkMessage::tag('J'), 1) && r.zeros(2); },
         WireError::valueOutOfRange("reserved")},
        {"text longer than allowed",
         [](LinkReader& r) {
             // The limit is checked before the available bytes: length 3 exceeds 2, so the reason
             // is the count and not the missing byte.
             return r.header(LinkMessage::tag('J'), 1) && r.zeros() && r.u8() && r.text8(2, "name");
         },
         WireError::countOutOfRange("name", 3, {0, 2})},
        {"text cut short",
         [](LinkReader& r) {
             // Here 3 is within the limit of 8, so the missing third byte is what gets reported.
             return r.header(LinkMessage::tag('J'), 1) && r.zeros() && r.u8() && r.text8(8, "name");
         },
         WireError::truncated("name")},
        {"number cut short", [](LinkReader& r) { return r.bytes(9).has_value() && r.u16("count"); },
         WireError::truncated("count")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh reader for each case keeps the failure of one from showing up in the next.
        LinkReader reader(message);
        EXPECT_FALSE(reader.failure());
        EXPECT_FALSE(c.read(reader));
        ASSERT_TRUE(reader.failure());
        EXPECT_EQ(*reader.failure(), c.reason) << reader.failure()->describe();
    }
    const Bytes invalid{2, 0xC0, 0xAF};
    LinkReader reader(invalid);
    EXPECT_FALSE(reader.text8(8, "label"));
    EXPECT_EQ(reader.failure(), WireError::invalidText("label"));
    EXPECT_EQ(reader.offset(), 0u);
}

TEST(LinkWriter, WritesTheTagThenLittleEndianFields) {
    LinkWriter writer(LinkMessage::tag('T'));
    // -2.0f is 0xC0000000, written as 00 00 00 C0. The text lengths count bytes and not
    // characters, so "é" has length 2.
    writer.u8(1).u16(0x0302).u32(0x07060504).f32(-2.0f).zeros(2).text8("ok").text16("é");
    const Bytes expected{'T',  'V',  'R',  'M', 1, 2, 3,   4,   5, 6, 7,    0x00,
                         0x00, 0x00, 0xC0, 0,   0, 2, 'o', 'k', 2, 0, 0xC3, 0xA9};
    EXPECT_EQ(writer.payload(), expected);
}

TEST(LinkWriter, AnOverlongTextIsCutAtACharacterBoundary) {
    // 254 + 2 bytes is one more than a one-byte length can state. Cutting at 255 would leave half
    // of the last character, so the writer drops all of it and stores 254.
    std::string text(254, 'a');
    text += "\xC3\xA9";  // bytes 254 and 255: the scalar would straddle the limit
    LinkWriter writer(LinkMessage::tag('X'));
    writer.text8(text);
    const auto& payload = writer.payload();
    ASSERT_EQ(payload.size(), 4u + 1u + 254u);
    EXPECT_EQ(payload[4], 254);
    // Starting at 4 skips the tag and lands on the length byte.
    LinkReader reader(payload, 4);
    EXPECT_EQ(reader.text8(255), std::string(254, 'a'));
}

TEST(LinkChunk, CuttingFollowsTheChunkSize) {
    struct Case {
        std::size_t length;
        std::size_t chunkBytes;
        std::size_t count;
        std::size_t lastSize;
    };
    // 12420 bytes fill 51 chunks of 240, which is 12240, and leave 180 for the 52nd. 240 divides
    // evenly and must not add an empty chunk.
    for (const Case c :
         {Case{12420, 240, 52, 180}, Case{481, 240, 3, 1}, Case{240, 240, 1, 240}, Case{1, 240, 1, 1}}) {
        Bytes whole(c.length);
        // The pattern repeats every 256 bytes and not every 240, so neighbouring full chunks
        // differ and swapping them would break the comparison below.
        for (std::size_t i = 0; i < whole.size(); ++i)
            whole[i] = static_cast<std::uint8_t>(i * 7);
        const auto chunks = LinkChunk::cut(whole, c.chunkBytes);
        ASSERT_EQ(chunks.size(), c.count) << c.length;
        EXPECT_EQ(chunks.back().data.size(), c.lastSize);
        Bytes joined;
        for (std::size_t j = 0; j < chunks.size(); ++j) {
            EXPECT_EQ(chunks[j].index, j);
            EXPECT_EQ(chunks[j].count, c.count);
            EXPECT_EQ(chunks[j].totalLength, c.length);
            // Every chunk carries the hash of the whole data, not of its own part, so chunks of
            // one revision can be matched up.
            EXPECT_EQ(chunks[j].revision, LinkMessage::revisionHash(whole));
            joined.insert(joined.end(), chunks[j].data.begin(), chunks[j].data.end());
        }
        EXPECT_EQ(joined, whole);
    }
    // No data, a chunk size of 0 and too many chunks all give an empty result. 65536 chunks is one
    // more than a 16-bit count can hold.
    EXPECT_TRUE(LinkChunk::cut({}, 240).empty());
    EXPECT_TRUE(LinkChunk::cut(Bytes(10), 0).empty());
    EXPECT_TRUE(LinkChunk::cut(Bytes(65536), 1).empty());
}

TEST(BundleIDFormat, AcceptsDottedAsciiIdentifiers) {
    // A valid identifier has at least two non-empty parts joined by dots, made of ASCII letters,
    // digits and hyphens. The last two entries are 128 and 129 bytes long, either side of the
    // limit.
    const std::pair<std::string, bool> cases[] = {
        {"com.example.App", true},
        {"a.b", true},
        {"A-1.b-2", true},
        {"app", false},
        {".a.b", false},
        {"a.b.", false},
        {"a..b", false},
        {"a_b.c", false},
        {"a b.c", false},
        {"\xC3\xA9.b", false},
        {"", false},
        {".", false},
        {std::string(126, 'a') + ".b", true},
        {std::string(127, 'a') + ".b", false},
    };
    for (const auto& [id, valid] : cases)
        EXPECT_EQ(BundleIDFormat::isValid(id), valid) << id;
}

TEST(LinkText, PrefixKeepsWholeCharactersWithinTheLimit) {
    // The flag is two scalars of four bytes each. A limit of 7 has room for the first, but half a
    // flag is not a whole character, so the prefix is empty.
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";  // one character of 8 bytes
    struct Case {
        std::string text;
        std::size_t maxBytes;
        std::string expected;
    };
    // A cut falls back to the last whole character: "abc" plus the flag is 11 bytes, so a limit of
    // 10 keeps only "abc". Bytes that are not UTF-8 give an empty prefix.
    const Case cases[] = {
        {"h\xC3\xA9llo", 2, "h"},  {flag, 7, ""},         {flag, 8, flag}, {" spaced ", 8, " spaced "},
        {"abc" + flag, 10, "abc"}, {"e\xCC\x81x", 2, ""},  // e + combining acute is one three-byte character
        {"\xFF", 8, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinkText::prefix(c.text, c.maxBytes), c.expected) << c.text;
}

TEST(LinkText, ValidTextsHaveACountedScalarAndNoForbiddenOne) {
    // Spaces are allowed around a visible character but do not count as one. The joiner entry
    // splits its literal because \x8D followed directly by b would be read as one longer hex
    // escape.
    const std::pair<std::string, bool> cases[] = {
        {"My iPad", true},
        {"   ", false},
        {"a\tb", false},
        {"a\nb", false},
        {"a\xE2\x80\x8D"
         "b",
         false},                   // zero-width joiner
        {"a\xEE\x80\x80", false},  // private use U+E000
        {"a\xE2\x80\xA8", false},  // line separator
        {"\xCD\xB8", false},       // unassigned U+0378
        {"", false},
        {" \xC3\xA9 ", true},
        {"\xFF", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(LinkText::isValid(text), valid) << text;
}

TEST(LinkText, DecodeReadsATextBetweenOffsets) {
    // The end offset is exclusive, so 1 to 3 covers "ab". The limit applies to the length between
    // the offsets, not to the whole buffer.
    const Bytes bytes{'x', 'a', 'b', ' ', ' ', 0xC3, 'y'};
    EXPECT_EQ(LinkText::decode(bytes, 1, 3, 4), "ab");
    EXPECT_FALSE(LinkText::decode(bytes, 1, 3, 1));  // over the limit
    EXPECT_FALSE(LinkText::decode(bytes, 2, 2, 4));  // empty
    EXPECT_FALSE(LinkText::decode(bytes, 3, 5, 4));  // spaces only
    EXPECT_FALSE(LinkText::decode(bytes, 4, 6, 4));  // cut UTF-8
    EXPECT_FALSE(LinkText::decode(bytes, 5, 8, 4));  // past the end
    EXPECT_FALSE(LinkText::decode(bytes, 3, 1, 4));  // reversed
}

TEST(PNGHeader, ParsesTheSizeFromTheIhdrChunk) {
    // 33 bytes is the smallest accepted size: 8 of signature, 4 of length, 4 of type, 13 of IHDR
    // data and 4 of checksum. One byte less is refused below.
    EXPECT_EQ(PNGHeader::parse(pngOf(256, 17, 33)), (PNGHeader{256, 17}));
    // A zero side still parses; refusing it is left to fits.
    EXPECT_EQ(PNGHeader::parse(pngOf(0, 0x01020304, 40)), (PNGHeader{0, 0x01020304}));
    EXPECT_FALSE(PNGHeader::parse(pngOf(16, 16, 32)));
    EXPECT_FALSE(PNGHeader::parse(pngOf(16, 16, 40, 12)));
    // These are the first and last bytes of the signature and of the chunk type, so a comparison
    // that stops short at either end is caught.
    for (const std::size_t at : {0u, 7u, 12u, 15u}) {
        auto broken = pngOf(16, 16);
        broken[at] ^= 1;
        EXPECT_FALSE(PNGHeader::parse(broken)) << at;
    }
    // Both sides must lie between 1 and the limit, with the limit itself included.
    EXPECT_TRUE((PNGHeader{1, 256}.fits(256)));
    EXPECT_FALSE((PNGHeader{0, 10}.fits(256)));
    EXPECT_FALSE((PNGHeader{257, 10}.fits(256)));
}

}  // namespace
}  // namespace link_framing
