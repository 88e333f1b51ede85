/*
 * Checks four small pieces of the link protocol against literal values: the wire error type, the
 * byte reader, the dial timeout and the text cleaner. The reader hands back its errors as
 * LinkWireError values, so its truncation checks lean on the equality that the first test
 * establishes. No state is shared between the tests. The timeout and text checks sit right on
 * their limits, so a changed comparison shows up.
 */
#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/LinkText.h"
#include "MorvitLink/LinkWireError.h"
#include "MorvitLink/LinkWireReader.h"

#include <gtest/gtest.h>

#include <string>

namespace morvit_link {
namespace {

using namespace base::literals;

TEST(LinkWireError, DescribesEachCaseInItsPrintedForm) {
    const std::pair<LinkWireError, std::string> cases[] = {
        {LinkWireError::unsupportedVersion(3), "unsupportedVersion(3)"},
        {LinkWireError::unknownType(14), "unknownType(14)"},
        {LinkWireError::payloadTooLarge(257, 256), "payloadTooLarge(size: 257, limit: 256)"},
        {LinkWireError::wrongLength(4, 5), "wrongLength(expected: 4, actual: 5)"},
        {LinkWireError::trailingBytes(1), "trailingBytes(1)"},
        {LinkWireError::invalidField("goodbye"), "invalidField(\"goodbye\")"},
        {LinkWireError::truncated(), "truncated"},
        {LinkWireError::badMagic(), "badMagic"},
        {LinkWireError::reservedBitsSet(), "reservedBitsSet"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.describe(), text);
    }
    EXPECT_EQ(LinkWireError::wrongLength(4, 5), LinkWireError::wrongLength(4, 5));
    // Swapping the two lengths must give a different error, which shows that equality looks at the
    // values and not just at the kind of error.
    EXPECT_NE(LinkWireError::wrongLength(4, 5), LinkWireError::wrongLength(5, 4));
    EXPECT_NE(LinkWireError::invalidField("a"), LinkWireError::invalidField("b"));
}

TEST(LinkWireReader, ReadsLittleEndianAndStaysPutOnTruncation) {
    // Eleven bytes leave seven after the first uint32, one short of a uint64, and three after the
    // later four-byte read.
    const Bytes input = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};
    LinkWireReader reader(input);
    EXPECT_EQ(*reader.uint32(), 0x04030201u);
    EXPECT_EQ(reader.position(), 4u);
    EXPECT_EQ(reader.bytes(0)->size(), 0u);
    EXPECT_EQ(reader.position(), 4u);
    // A failed read must consume nothing. The same seven bytes are then still there for bytes(4),
    // which starts at 0x05.
    EXPECT_EQ(reader.uint64().error(), LinkWireError::truncated());
    EXPECT_EQ(reader.position(), 4u);
    EXPECT_EQ(*reader.bytes(4), (Bytes{0x05, 0x06, 0x07, 0x08}));
    EXPECT_EQ(reader.uint32().error(), LinkWireError::truncated());
    EXPECT_EQ(reader.bytes(4).error(), LinkWireError::truncated());
    EXPECT_EQ(reader.position(), 8u);

    const Bytes wide = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
    LinkWireReader wideReader(wide);
    EXPECT_EQ(*wideReader.uint64(), 0x1122334455667788u);
    EXPECT_TRUE(wideReader.isAtEnd());
}

TEST(DialTimeout, UnansweredLimitIsCappedAtFiveSeconds) {
    struct Case {
        base::Duration elapsed;
        bool answered;
        base::Duration limit;
        bool expired;
    };
    // The comparison is inclusive: 2 s elapsed against a 2 s limit has expired, 1 ns less has not.
    // Unanswered, an 8 s limit already runs out at 5 s. Once answered, the shorter limits of 1 s
    // and 2 s no longer decide, and the dial expires at 5 s.
    const Case cases[] = {
        {5_s - 1_ns, false, 8_s, false}, {5_s, false, 8_s, true}, {2_s - 1_ns, false, 2_s, false},
        {2_s, false, 2_s, true},         {2_s, true, 2_s, false}, {5_s - 1_ns, true, 1_s, false},
        {5_s, true, 1_s, true},          {0_s, false, 0_s, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DialTimeout::hasExpired(c.elapsed, c.answered, c.limit), c.expired)
            << c.elapsed.count() << " " << c.answered << " " << c.limit.count();
    }
}

TEST(LinkText, DropsControlFormatSeparatorPrivateAndUnassignedCharacters) {
    // Some literals are split before "b" because a hex escape takes in every hex digit after it,
    // and b is one.
    const std::pair<std::string, std::string> cases[] = {
        {"ab\tc", "abc"},
        {"ab\nc", "abc"},
        {"\u200Dab", "ab"},  // a zero-width joiner alone
        {"a\u200Db", "b"},   // a joiner after a letter joins its cluster, which goes whole
        {"a\uE000b", "ab"},  // private use
        {"a\xF3\xB0\x80\x80"
         "b",
         "ab"},                                // U+F0000, private use plane
        {"a\u0378b", "ab"},                    // unassigned
        {"a\u2028b\u2029c", "abc"},            // line and paragraph separators
        {"  spaced  ", "  spaced  "},          // not trimmed
        {"e\u0301", "e\u0301"},                // letter with combining mark stays whole
        {"\U0001F468\u200D\U0001F4BB!", "!"},  // emoji joined by ZWJ: one cluster with a format scalar
        {"\t\n\r", ""},
        {"", ""},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},  // ill-formed bytes become the replacement character
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(LinkText::clean(input, 64), expected) << input;
    }
}

TEST(LinkText, StopsAtTheFirstCharacterPastTheLimit) {
    const std::string emoji = "\U0001F600";           // 4 bytes
    const std::string flag = "\U0001F1E9\U0001F1EA";  // two regional indicators, 8 bytes, one cluster
    EXPECT_EQ(LinkText::clean(std::string(70, 'a')), std::string(64, 'a'));
    // 62 + 4 bytes would make 66, past the default limit of 64. Cleaning ends there, so the "b" is
    // left out although it would fit.
    EXPECT_EQ(LinkText::clean(std::string(62, 'a') + emoji + "b"), std::string(62, 'a'));
    EXPECT_EQ(LinkText::clean(std::string(60, 'a') + emoji + "b"), std::string(60, 'a') + emoji);
    // The first indicator alone would end at byte 64, but a cluster is not split, so the 8-byte
    // flag goes whole.
    EXPECT_EQ(LinkText::clean(std::string(60, 'a') + flag + "b"), std::string(60, 'a'));
    // A dropped character does not count towards the limit.
    EXPECT_EQ(LinkText::clean(std::string(32, 'a') + std::string(10, '\t') + std::string(32, 'b')),
              std::string(32, 'a') + std::string(32, 'b'));
    EXPECT_TRUE(LinkText::isClean(std::string(64, 'a')));
    EXPECT_FALSE(LinkText::isClean(std::string(65, 'a')));
    EXPECT_FALSE(LinkText::isClean("a\xFF"));
}

}  // namespace
}  // namespace morvit_link
