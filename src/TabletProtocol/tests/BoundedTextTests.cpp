/*
 * Checks which bounds a TextRule accepts, which characters each charset allows, and how
 * BoundedText::make applies both to a text. Failures are compared as whole errors, so the label,
 * count and range have to match as well as the kind. Many inputs sit directly on or just beyond a
 * limit, so a bound moved by one makes a test fail.
 */
#include "TabletProtocol/BoundedText.h"

#include <gtest/gtest.h>

namespace tablet_protocol {
namespace {

// value() throws when the bounds are refused, so this helper is for valid rules; refused bounds
// are tested through TextRule::make itself.
TextRule rule(std::int64_t minBytes, std::int64_t maxBytes, TextCharset charset,
              std::string_view field = "label") {
    return TextRule::make(field, minBytes, maxBytes, charset).value();
}

// The two refusals use different labels to show that the reported field is built from the label
// given, with ".bounds" added.
TEST(TextRuleTest, RefusesNegativeOrCrossedBounds) {
    EXPECT_EQ(TextRule::make("label", -1, 4, TextCharset::displayText),
              std::unexpected(WireError::valueOutOfRange("label.bounds")));
    EXPECT_EQ(TextRule::make("name", 4, 3, TextCharset::displayText),
              std::unexpected(WireError::valueOutOfRange("name.bounds")));
    // Equal bounds are not crossed. A rule of 0...0 is valid and accepts the empty text alone.
    const auto empty = TextRule::make("blank", 0, 0, TextCharset::printableASCII);
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(BoundedText::make("", *empty).has_value());
    EXPECT_EQ(BoundedText::make("a", *empty),
              std::unexpected(WireError::countOutOfRange("blank", 1, {0, 0})));
}

struct CharsetCase {
    TextCharset charset;
    // An owning string keeps its own length, so the case with a zero byte in the middle reaches
    // validate whole.
    std::string text;
    bool accepted;
};

TEST(TextCharsetTest, AcceptsExactlyItsCharacters) {
    using enum TextCharset;
    // The rows mark the edges of each charset. Space and tilde are the first and last printable
    // ASCII characters, and 0x7F lies just outside. U+009F is the last control character of its
    // block, so displayText refuses it but accepts U+00A0. typedText adds newline and tab but not
    // carriage return. bundleIdentifier alone refuses the empty text, as it needs a dot with a
    // part on either side.
    const std::vector<CharsetCase> cases = {
        {printableASCII, "", true},
        {printableASCII, " Hello~", true},
        {printableASCII, "caf\u00E9", false},
        {printableASCII, "a\tb", false},
        {printableASCII, "\x7F", false},
        {displayText, "", true},
        {displayText, "caf\u00E9 \U0001F600", true},
        {displayText, "a\tb", false},
        {displayText, "a\nb", false},
        {displayText, "\x7F", false},
        {displayText, "\u0085", false},
        {displayText, "\u009F", false},
        {displayText, "\u00A0", true},
        {typedText, "", true},
        {typedText, "line\n\tnext \u00E9", true},
        {typedText, "a\rb", false},
        {typedText, std::string("a\0b", 3), false},
        {typedText, "\u0080", false},
        {bundleIdentifier, "a.b", true},
        {bundleIdentifier, "x.y-z.Q9", true},
        {bundleIdentifier, "", false},
        {bundleIdentifier, "nodot", false},
        {bundleIdentifier, ".a.b", false},
        {bundleIdentifier, "a.b.", false},
        {bundleIdentifier, "a..b", false},
        {bundleIdentifier, "a_b.c", false},
        {bundleIdentifier, "a b.c", false},
        {bundleIdentifier, "\u00E9.b", false},
    };
    for (const auto& c : cases) {
        // All rows share this one check, so the message names the charset and text of the row that
        // failed.
        EXPECT_EQ(validate(c.text, c.charset), c.accepted)
            << "charset " << int{std::to_underlying(c.charset)} << " text '" << c.text << "'";
    }
    // Ill-formed bytes pass no charset.
    for (const TextCharset charset : allCases<TextCharset>) {
        // The byte 0xC0 never occurs in well-formed UTF-8.
        EXPECT_FALSE(validate("a\xC0", charset));
    }
}

TEST(BoundedTextTest, ChecksLengthBeforeCharset) {
    const TextRule label = rule(1, 32, TextCharset::printableASCII);
    // One byte over the maximum; the 32-byte and 1-byte texts at the end of the test show that
    // both bounds are inclusive.
    EXPECT_EQ(BoundedText::make(std::string(33, 'a'), label),
              std::unexpected(WireError::countOutOfRange("label", 33, {1, 32})));
    // Too long and of the wrong charset: the length is reported.
    EXPECT_EQ(BoundedText::make(std::string(33, '\t'), label),
              std::unexpected(WireError::countOutOfRange("label", 33, {1, 32})));
    // An empty text is reported as a count of 0 below the minimum, not as invalid text.
    EXPECT_EQ(BoundedText::make("", label), std::unexpected(WireError::countOutOfRange("label", 0, {1, 32})));
    // Three bytes are within 1...32, so the tab decides the result.
    EXPECT_EQ(BoundedText::make("a\tb", label), std::unexpected(WireError::invalidText("label")));
    EXPECT_TRUE(BoundedText::make(std::string(32, 'a'), label).has_value());
    EXPECT_TRUE(BoundedText::make("a", label).has_value());
}

TEST(BoundedTextTest, BoundsCountBytesAndUtf8MustBeWellFormed) {
    const TextRule two = rule(0, 2, TextCharset::displayText);
    // This one character takes two bytes, 0xC3 0xA9, and fills the limit exactly. The next text
    // has two characters but three bytes, so it is refused with count 3.
    EXPECT_TRUE(BoundedText::make("\u00E9", two).has_value());
    EXPECT_EQ(BoundedText::make("\u00E9e", two),
              std::unexpected(WireError::countOutOfRange("label", 3, {0, 2})));
    // One byte is within 0...2, so the length check passes and the encoding is what fails.
    const std::vector<std::uint8_t> illFormed{0xC0};
    EXPECT_EQ(BoundedText::make(illFormed, two), std::unexpected(WireError::invalidText("label")));
    // These bytes begin the encoding of a surrogate, which UTF-8 excludes. Two bytes still fit the
    // rule, so the error is invalidText and not a count.
    const std::vector<std::uint8_t> surrogate{0xED, 0xA0};
    EXPECT_EQ(BoundedText::make(surrogate, two), std::unexpected(WireError::invalidText("label")));
}

TEST(BoundedTextTest, HoldsBytesAndRule) {
    const TextRule display = rule(0, 8, TextCharset::displayText);
    // Has the same label and bounds as display, so the charset alone must make the two texts at
    // the end unequal.
    const TextRule typed = rule(0, 8, TextCharset::typedText);
    const auto text = BoundedText::make("\u00E9t\u00E9", display);
    ASSERT_TRUE(text.has_value());
    // Three characters become five bytes, since each accented letter takes two.
    EXPECT_EQ(text->utf8(), (std::vector<std::uint8_t>{0xC3, 0xA9, 't', 0xC3, 0xA9}));
    EXPECT_EQ(text->text(), "\u00E9t\u00E9");
    EXPECT_EQ(text->rule(), display);
    EXPECT_EQ(*text, BoundedText::make("\u00E9t\u00E9", display).value());
    // Same bytes under another rule are another text.
    EXPECT_NE(*text, BoundedText::make("\u00E9t\u00E9", typed).value());
}

}  // namespace
}  // namespace tablet_protocol
