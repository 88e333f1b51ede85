/*
 * Tests the two halves of the wire codec: WireWriter appends little-endian values up to a fixed
 * capacity, and WireReader takes them back from a byte view while moving an offset. Each half is
 * first checked against literal bytes, so that a mistake shared by both cannot cancel out, and
 * then session identifiers and texts are passed from one to the other. Failures must name the
 * field, and a failed fixed-width read or append must leave its object unchanged. Texts are the
 * exception on the writing side, since their length and bytes are two appends.
 */
#include <gtest/gtest.h>

#include <functional>

#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {
namespace wire_writer_reader_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The limits count encoded bytes, not characters. Texts made under this rule report their errors
// as name, or as name.length for the length prefix.
TextRule rule(std::int64_t minBytes, std::int64_t maxBytes,
              TextCharset charset = TextCharset::printableASCII) {
    return TextRule::make("name", minBytes, maxBytes, charset).value();
}

TEST(WireWriterTest, WritesLittleEndian) {
    WireWriter writer(64);
    ASSERT_TRUE(writer.appendUInt8(0xAB));
    ASSERT_TRUE(writer.appendUInt16(0x1234));
    ASSERT_TRUE(writer.appendUInt32(0xB3B2B1B0));
    ASSERT_TRUE(writer.appendUInt64(0x0807060504030201));
    // An Int32 goes out as the UInt32 of its two's-complement bits.
    ASSERT_TRUE(writer.appendUInt32(static_cast<std::uint32_t>(std::int32_t{-2}), "i32"));
    const Bytes tail{9, 8};
    ASSERT_TRUE(writer.appendBytes(tail, "payload"));
    // The fields follow one another with no padding: 1 + 2 + 4 + 8 + 4 + 2 = 21 bytes.
    EXPECT_EQ(writer.bytes(), (Bytes{0xAB, 0x34, 0x12, 0xB0, 0xB1, 0xB2, 0xB3, 1,    2, 3, 4,
                                     5,    6,    7,    8,    0xFE, 0xFF, 0xFF, 0xFF, 9, 8}));
}

TEST(WireWriterTest, CapacityIsExactAndAFailedAppendWritesNothing) {
    // The field is the name the error must carry. For the integers it is the default name, as the
    // lambdas pass none.
    struct Case {
        const char* field;
        std::size_t width;
        std::function<WireResult<void>(WireWriter&)> append;
    };
    const Bytes three{1, 2, 3};
    const std::vector<Case> cases = {
        {"u8", 1, [](WireWriter& w) { return w.appendUInt8(1); }},
        {"u16", 2, [](WireWriter& w) { return w.appendUInt16(1); }},
        {"u32", 4, [](WireWriter& w) { return w.appendUInt32(1); }},
        {"u64", 8, [](WireWriter& w) { return w.appendUInt64(1); }},
        {"chunkData", 3, [&](WireWriter& w) { return w.appendBytes(three, "chunkData"); }},
        {"sessionID", 16, [](WireWriter& w) { return w.appendSessionID(std::nullopt); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Room for the five-byte prefix and one append, so the first fits exactly and the second
        // cannot.
        const std::size_t capacity = 5 + c.width;
        WireWriter writer(capacity);
        ASSERT_TRUE(writer.appendBytes(Bytes(5, 0xEE), "prefix"));
        ASSERT_TRUE(c.append(writer));  // exactly at capacity
        EXPECT_EQ(writer.bytes().size(), capacity);
        // A copy taken before the failing call, to be compared with the contents after it.
        const auto before = writer.bytes();
        // The count reported is the total size the writer would have reached, not the size of the
        // append. For u32 the capacity is 9 and the count 9 + 4 = 13, with 0 to 9 allowed.
        EXPECT_EQ(c.append(writer), std::unexpected(WireError::countOutOfRange(
                                        c.field, static_cast<std::int64_t>(capacity + c.width),
                                        {0, static_cast<std::int64_t>(capacity)})));
        EXPECT_EQ(writer.bytes(), before);
    }
    WireWriter none(0);
    EXPECT_EQ(none.appendUInt8(1), std::unexpected(WireError::countOutOfRange("u8", 1, {0, 0})));
    // An empty append needs no room, so it succeeds even at capacity 0.
    EXPECT_TRUE(none.appendBytes({}, "empty"));
}

TEST(WireWriterTest, TextsCarryTheirLengthUnderTheFieldName) {
    const auto text = BoundedText::make("1.2", rule(1, 32)).value();
    WireWriter writer(16);
    ASSERT_TRUE(writer.appendText8(text));
    ASSERT_TRUE(writer.appendText16(text));
    // The same three characters take a one-byte length in the first form and a little-endian
    // two-byte length in the second.
    EXPECT_EQ(writer.bytes(), (Bytes{3, '1', '.', '2', 3, 0, '1', '.', '2'}));

    // The length fits but the bytes do not: the length stays, the bytes fail under the field.
    WireWriter tight(2);
    // The length byte takes one of the two places, and three more bytes would make 4. A caller
    // must therefore drop the writer's contents after a failed text append, as a stray length may
    // be left in them.
    EXPECT_EQ(tight.appendText8(text), std::unexpected(WireError::countOutOfRange("name", 4, {0, 2})));
    EXPECT_EQ(tight.bytes(), Bytes{3});
    WireWriter noRoom(1);
    // Here the two-byte length itself does not fit, so the error names the length and nothing is
    // written.
    EXPECT_EQ(noRoom.appendText16(text),
              std::unexpected(WireError::countOutOfRange("name.length", 2, {0, 1})));
    EXPECT_TRUE(noRoom.bytes().empty());

    // A rule may allow more than one length byte can say.
    const auto longText = BoundedText::make(std::string(300, 'a'), rule(0, 400)).value();
    WireWriter roomy(1024);
    // This limit comes from the width of the prefix and not from the capacity, which has plenty of
    // room. It is tested before the first byte goes out, so the writer stays empty.
    EXPECT_EQ(roomy.appendText8(longText),
              std::unexpected(WireError::countOutOfRange("name.length", 300, {0, 255})));
    EXPECT_TRUE(roomy.bytes().empty());
    EXPECT_TRUE(roomy.appendText16(longText));
}

TEST(WireReaderTest, ReadsLittleEndianAndAdvances) {
    const Bytes input{0x34, 0x12, 0xB0, 0xB1, 0xB2, 0xB3, 1, 2, 3, 4, 5, 6, 7, 8, 0x7F, 0xAA, 0xBB};
    WireReader reader(input);
    EXPECT_EQ(reader.readUInt16("u16"), 0x1234);
    EXPECT_EQ(reader.readUInt32("u32"), 0xB3B2B1B0u);
    EXPECT_EQ(reader.readUInt64("u64"), 0x0807060504030201u);
    EXPECT_EQ(reader.readUInt8("u8"), 0x7F);
    const auto view = reader.readBytes(2, "tail");
    ASSERT_TRUE(view.has_value());
    // The reads before it took 2 + 4 + 8 + 1 = 15 bytes. As the view points into the input, the
    // input has to outlive it.
    EXPECT_EQ(view->data(), input.data() + 15);  // a view, not a copy
    EXPECT_TRUE(reader.isAtEnd());

    // The second argument is the starting offset, and 2 skips the UInt16.
    WireReader shifted(input, 2);
    EXPECT_EQ(shifted.readUInt8("u8"), 0xB0);
    WireReader pastEnd(input, 100);
    // A start beyond the input is held at its end, 17 here, so the count of remaining bytes cannot
    // go below zero.
    EXPECT_EQ(pastEnd.offset(), input.size());
}

TEST(WireReaderTest, EveryTruncationFailsWithTheFieldAndKeepsTheOffset) {
    const Bytes input{1, 2, 3, 4, 5, 6, 7, 8};
    struct Case {
        std::size_t width;
        std::function<bool(WireReader&)> read;
    };
    const std::vector<Case> cases = {
        {1, [](WireReader& r) { return r.readUInt8("f").has_value(); }},
        {2, [](WireReader& r) { return r.readUInt16("f").has_value(); }},
        {4, [](WireReader& r) { return r.readUInt32("f").has_value(); }},
        {8, [](WireReader& r) { return r.readUInt64("f").has_value(); }},
        {5, [](WireReader& r) { return r.readBytes(5, "f").has_value(); }},
    };
    for (const auto& c : cases) {
        // Tries each length short of the full width; a UInt32 is read from 0, 1, 2 and 3 bytes.
        for (std::size_t size = 0; size < c.width; ++size) {
            WireReader reader(std::span<const std::uint8_t>(input).first(size));
            EXPECT_FALSE(c.read(reader)) << c.width << " from " << size;
            // A short read consumes nothing, not even the bytes that were there.
            EXPECT_EQ(reader.offset(), 0u);
        }
    }
    WireReader reader(input);
    ASSERT_TRUE(reader.readUInt64("all"));
    EXPECT_EQ(reader.readUInt8("next"), std::unexpected(WireError::truncated("next")));
    EXPECT_EQ(reader.offset(), input.size());
    // A negative count is reported as a truncation, while a count of zero succeeds even at the end
    // of the input.
    EXPECT_EQ(reader.readBytes(-1, "neg"), std::unexpected(WireError::truncated("neg")));
    const auto empty = reader.readBytes(0, "none");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST(WireReaderTest, SessionIdentifiersRoundTripAndZeroIsAbsent) {
    const auto id = Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF").value();
    WireWriter writer(32);
    ASSERT_TRUE(writer.appendSessionID(id));
    // An absent identifier still takes its sixteen bytes, all zero, so the fields after it keep
    // their offsets.
    ASSERT_TRUE(writer.appendSessionID(std::nullopt));
    EXPECT_EQ(Bytes(writer.bytes().begin(), writer.bytes().begin() + 16),
              (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE,
                     0xFF}));
    EXPECT_EQ(Bytes(writer.bytes().begin() + 16, writer.bytes().end()), Bytes(16, 0));

    WireReader reader(writer.bytes());
    using Read = WireResult<std::optional<Uuid>>;
    EXPECT_EQ(reader.readSessionID(), Read(id));
    // Read(std::nullopt) is a success that holds no identifier, unlike the error expected from the
    // next read.
    EXPECT_EQ(reader.readSessionID(), Read(std::nullopt));
    EXPECT_EQ(reader.readSessionID(), Read(std::unexpected(WireError::truncated("sessionID"))));
    // The all-zero identifier cannot be sent as a present one.
    WireWriter zero(16);
    // The append succeeds, so the writer gives no sign that the identifier will come back as
    // absent.
    ASSERT_TRUE(zero.appendSessionID(Uuid()));
    WireReader zeroReader(zero.bytes());
    EXPECT_EQ(zeroReader.readSessionID(), Read(std::nullopt));
}

// The input holds the length prefix and the bytes after it; twoByteLength picks readText16 over
// readText8. An error in expected must match exactly.
struct TextCase {
    const char* what;
    Bytes input;
    bool twoByteLength;
    WireResult<std::string> expected;
};

TEST(WireReaderTest, ReadsTextsUnderTheirRules) {
    const TextRule name = rule(2, 4);
    auto countError = [](std::int64_t count) {
        return std::unexpected(WireError::countOutOfRange("name", count, {2, 4}));
    };
    // The two readers differ when a text breaks the limits and its bytes are missing as well. With
    // a one-byte length the bytes are read first, so {5, 'a'} is a truncation. With a two-byte
    // length an excessive count is refused before the bytes are sought, so {5, 0} and {0xFF, 0xFF}
    // report the count. The limits are tested on the declared byte count.
    const std::vector<TextCase> cases = {
        {"minimum", {2, 'a', 'b'}, false, "ab"},
        {"maximum", {4, 'a', 'b', 'c', 'd'}, false, "abcd"},
        {"maximum, two-byte length", {4, 0, 'a', 'b', 'c', 'd'}, true, "abcd"},
        {"missing length", {}, false, std::unexpected(WireError::truncated("name.length"))},
        {"half a two-byte length", {4}, true, std::unexpected(WireError::truncated("name.length"))},
        {"too short", {1, 'a'}, false, countError(1)},
        {"too short, two-byte length", {1, 0, 'a'}, true, countError(1)},
        {"too long", {5, 'a', 'b', 'c', 'd', 'e'}, false, countError(5)},
        {"too long with bytes missing", {5, 'a'}, false, std::unexpected(WireError::truncated("name"))},
        {"too long, two-byte length, no bytes", {5, 0}, true, countError(5)},
        {"huge two-byte length", {0xFF, 0xFF}, true, countError(0xFFFF)},
        {"too short with bytes missing", {1}, false, std::unexpected(WireError::truncated("name"))},
        {"C0 alone", {2, 0xC0, 'a'}, false, std::unexpected(WireError::invalidText("name"))},
        {"surrogate", {3, 0xED, 0xA0, 0x80}, false, std::unexpected(WireError::invalidText("name"))},
        {"outside charset", {2, 'a', '\t'}, false, std::unexpected(WireError::invalidText("name"))},
    };
    for (const auto& c : cases) {
        WireReader reader(c.input);
        const auto text = c.twoByteLength ? reader.readText16(name) : reader.readText8(name);
        if (c.expected) {
            ASSERT_TRUE(text.has_value()) << c.what << ": " << text.error().describe();
            EXPECT_EQ(text->text(), *c.expected) << c.what;
            // The text keeps the rule it was read under.
            EXPECT_EQ(text->rule(), name) << c.what;
            EXPECT_TRUE(reader.isAtEnd()) << c.what;
        } else {
            ASSERT_FALSE(text.has_value()) << c.what;
            EXPECT_EQ(text.error(), c.expected.error()) << c.what << ": " << text.error().describe();
        }
    }
}

TEST(WireReaderTest, TextsRoundTripThroughTheWriter) {
    const TextRule display = rule(0, 300, TextCharset::displayText);
    // The samples cover a text that is nothing but its length prefix, characters of two and four
    // bytes in UTF-8, and the full 300 bytes, which a one-byte length could not state.
    for (const std::string& value :
         {std::string(), std::string("Caf\u00E9 \U0001F600"), std::string(300, 'x')}) {
        const auto text = BoundedText::make(value, display).value();
        WireWriter writer(512);
        ASSERT_TRUE(writer.appendText16(text));
        WireReader reader(writer.bytes());
        EXPECT_EQ(reader.readText16(display), text);
        EXPECT_TRUE(reader.isAtEnd());
    }
}

}  // namespace
}  // namespace wire_writer_reader_tests
}  // namespace tablet_protocol
