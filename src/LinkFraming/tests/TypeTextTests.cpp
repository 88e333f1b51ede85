/*
 * Pins the byte layout and the rules of two messages. Literal byte vectors fix the layout, encode
 * and decode must undo each other, and decode must turn down malformed payloads. TypeText carries
 * text behind a ten-byte header, and its text rules are checked through isValidText, make and
 * sanitized; TypeTextResult carries an outcome and an id in eight bytes. The TypeText tests share
 * the flag strings, the golden payload and two builders: payloadFor wraps arbitrary text in a
 * header, while mutated changes a copy of golden, so no case affects another.
 */
#include "LinkFraming/TypeText.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace link_framing {
namespace type_text_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Outcome = TypeTextResult::Outcome;

// A flag is U+1F3F4, five tag characters and the cancel tag U+E007F: seven scalars of four bytes,
// 28 bytes in UTF-8. The byte count matters where sanitized has to cut.
const std::string scottishFlag = "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F";
const std::string englandFlag = "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F";
// The tag run of englandFlag without its closing U+E007F, so the missing end is the one thing that
// can make it invalid.
const std::string openFlag = "\U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067";

// Text "hello", returnAfter, id 7.
const Bytes golden{'W', 'V', 'R', 'M', 1, 1, 7, 0, 5, 0, 'h', 'e', 'l', 'l', 'o'};

// Writes the header by hand because make would refuse the bad texts wanted here. The length goes
// low byte first: 247 becomes 0xF7, 0x00. declared is not compared with text.size(); the calls
// below pass the true size, so a refusal comes from the text and not from a length mismatch.
Bytes payloadFor(const std::string& text, std::size_t declared) {
    Bytes bytes{'W',
                'V',
                'R',
                'M',
                1,
                0,
                0x34,
                0x12,
                static_cast<std::uint8_t>(declared & 0xFFu),
                static_cast<std::uint8_t>(declared >> 8)};
    bytes.insert(bytes.end(), text.begin(), text.end());
    return bytes;
}

Bytes mutated(const std::function<void(Bytes&)>& change) {
    Bytes bytes = golden;
    change(bytes);
    return bytes;
}

TEST(TypeText, EncodesTheGoldenPayloadAndDecodesItBack) {
    const auto typed = TypeText::make(7, "hello", true);
    ASSERT_TRUE(typed);
    // Literal bytes catch a mistake that encode and decode share, such as swapped id bytes, which
    // a round trip alone would miss.
    EXPECT_EQ(typed->encode(), golden);
    const auto decoded = TypeText::decode(golden);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, *typed);
    EXPECT_EQ(decoded->id(), 7);
    EXPECT_EQ(decoded->text(), "hello");
    EXPECT_TRUE(decoded->returnAfter());
    EXPECT_TRUE(TypeText::hasTag(golden));
}

TEST(TypeText, RoundTripsTextsUpToTheLimit) {
    // The limit counts bytes, not characters. The last text has 82 + 41 + 3 + 117 = 243
    // characters, but its three accented letters take two bytes each, which makes 246.
    const std::string texts[] = {
        "a",
        "tab\there",
        "line\nfeed",
        scottishFlag,
        "\U0001F468\u200D\U0001F469\u200D\U0001F467",
        std::string(246, 'x'),
        std::string(82, 'x') + std::string(41, 'e') + "\u00E9\u00E9\u00E9" + std::string(117, 'y')};
    for (const auto& text : texts) {
        for (const bool returnAfter : {false, true}) {
            const auto typed = TypeText::make(0xBEEF, text, returnAfter);
            ASSERT_TRUE(typed) << text;
            const auto payload = typed->encode();
            EXPECT_EQ(payload.size(), TypeText::headerLength + text.size());
            // Compares two optionals, so a failed decode is reported as a mismatch instead of
            // being dereferenced.
            EXPECT_EQ(TypeText::decode(payload), typed) << text;
        }
    }
    // The largest payload is the 10 header bytes plus 246 bytes of text, 256 in total.
    EXPECT_EQ(TypeText::make(1, std::string(246, 'x'), false)->encode().size(), TypeText::maxPayload);
}

TEST(TypeText, RefusesMalformedPayloads) {
    struct Case {
        const char* name;
        Bytes payload;
    };
    // The mutated length cases contradict the five text bytes present: 4 leaves one over, 6 wants
    // one more, and a high byte of 1 declares 256 + 5 = 261.
    const Case cases[] = {
        {"length field 4", mutated([](Bytes& b) { b[8] = 4; })},
        {"length field 6", mutated([](Bytes& b) { b[8] = 6; })},
        {"length field 0", payloadFor("", 0)},
        {"length high byte", mutated([](Bytes& b) { b[9] = 1; })},
        {"returnAfter 2", mutated([](Bytes& b) { b[5] = 2; })},
        {"version 2", mutated([](Bytes& b) { b[4] = 2; })},
        {"other letter", mutated([](Bytes& b) { b[0] = 'R'; })},
        {"trailing byte", mutated([](Bytes& b) { b.push_back('!'); })},
        {"247-byte text", payloadFor(std::string(247, 'x'), 247)},
        {"ill-formed UTF-8", payloadFor("\xC3\x28", 2)},
        {"overlong slash", payloadFor("\xC0\xAF", 2)},
        {"encoded surrogate", payloadFor("\xED\xA0\x80", 3)},
        {"cut sequence", payloadFor("ab\xE2\x82", 4)},
        {"carriage return", payloadFor("a\rb", 3)},
        {"open tag run", payloadFor(openFlag, openFlag.size())},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(TypeText::decode(c.payload)) << c.name;
    }
    // Tries prefixes of 0 to 14 bytes. Below 10 the header is incomplete; from 10 on it is whole,
    // but fewer than the declared five text bytes follow.
    for (std::size_t size = 0; size < golden.size(); ++size) {
        EXPECT_FALSE(TypeText::decode(std::span(golden).first(size))) << size << " bytes";
    }
}

TEST(TypeText, TextRules) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"tab", "a\tb", true},
        {"line feed", "a\nb", true},
        {"space only", "   ", true},
        {"unassigned scalar", "\u0378", true},
        {"zero-width joiner between emoji", "\U0001F469\u200D\U0001F4BB", true},
        {"zero-width non-joiner", "a\u200Cb", true},
        {"subdivision flag", englandFlag, true},
        {"flag then text", scottishFlag + "ok", true},
        {"two flags", englandFlag + scottishFlag, true},
        {"empty", "", false},
        {"247 bytes", std::string(247, 'a'), false},
        {"carriage return", "a\rb", false},
        {"escape", "\x1B", false},
        {"C1 control", "\u0085", false},
        {"line separator", "a\u2028b", false},
        {"paragraph separator", "\u2029", false},
        {"byte order mark", "\uFEFFa", false},
        {"soft hyphen", "a\u00ADb", false},
        {"private use", "\uE000", false},
        {"plane 15 private use", "\U000F0000", false},
        {"noncharacter FDD0", "\uFDD0", false},
        {"noncharacter FFFE", "\uFFFE", false},
        {"noncharacter 10FFFF", "\U0010FFFF", false},
        {"unclosed run", openFlag, false},
        {"tag after a letter", "a\U000E0067\U000E007F", false},
        {"tag at start", "\U000E0067\U000E007F", false},
        {"cancel right after flag", "\U0001F3F4\U000E007F", false},
        {"cancel twice", englandFlag + "\U000E007F", false},
        {"tag after cancel", englandFlag + "\U000E0067\U000E007F", false},
        {"run interrupted", "\U0001F3F4\U000E0067a\U000E007F", false},
        {"ill-formed", "a\xFF", false},
    };
    for (const auto& c : cases) {
        // Both entry points are held to the same verdict, so a text that passes isValidText can
        // also be made into a message.
        EXPECT_EQ(TypeText::isValidText(c.text), c.valid) << c.name;
        EXPECT_EQ(TypeText::make(3, c.text, false).has_value(), c.valid) << c.name;
    }
    // Empty text passes both partial checks, yet the table expects isValidText to refuse it:
    // emptiness is a rule of its own.
    EXPECT_FALSE(TypeText::containsDisallowed(""));
    EXPECT_TRUE(TypeText::hasWellFormedTags(""));
    EXPECT_TRUE(TypeText::containsDisallowed("a\xFF"));
    EXPECT_FALSE(TypeText::isAllowedScalar(0xD800));
    EXPECT_FALSE(TypeText::isAllowedScalar(0x110000));
    // Tag characters are allowed when looked at singly; whether they stand in a proper run is
    // judged by hasWellFormedTags.
    EXPECT_TRUE(TypeText::isAllowedScalar(0xE0020));
    EXPECT_TRUE(TypeText::isAllowedScalar(0xE007F));
    EXPECT_FALSE(TypeText::isAllowedScalar(0xE0001));
}

TEST(TypeText, SanitizedKeepsWholeCharactersOnly) {
    const std::string accented = "e\u0301";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // The cut falls between whole clusters. With 244 letters, the accented e (1 + 2 bytes) would
    // end at 247, so it goes completely, although its bare e would fit; with 243 it ends at 246
    // and stays. Text after a dropped cluster is not pulled forward, and ill-formed input gives an
    // empty string, not its good part.
    const Case cases[] = {
        {"bell removed", "a\ab", "ab"},
        {"unclosed run drops its tags", openFlag, "\U0001F3F4"},
        {"closed run kept", englandFlag, englandFlag},
        {"tags after a letter dropped", "a\U000E0067\U000E007Fb", "ab"},
        {"CR LF keeps the line feed", "a\r\nb", "a\nb"},
        {"only refused scalars", "\r\u2028\uE000", ""},
        {"cut at 246 ASCII bytes", std::string(300, 'q'), std::string(246, 'q')},
        {"two-byte character not split", std::string(245, 'a') + "\u00E9z", std::string(245, 'a')},
        {"cluster not split", std::string(244, 'a') + accented + "z", std::string(244, 'a')},
        {"cluster that fits", std::string(243, 'a') + accented + "z", std::string(243, 'a') + accented},
        {"flag not split", std::string(230, 'a') + englandFlag, std::string(230, 'a')},
        {"ill-formed", "ab\xC3", ""},
    };
    for (const auto& c : cases) {
        const std::string cleaned = TypeText::sanitized(c.input);
        EXPECT_EQ(cleaned, c.expected) << c.name;
        // An empty result is legitimate but cannot be sent, since make refuses empty text.
        EXPECT_TRUE(cleaned.empty() || TypeText::isValidText(cleaned)) << c.name;
    }
    // This step judges scalars singly, so the tag after b survives although it follows a letter.
    EXPECT_EQ(TypeText::keepingAllowedScalars("a\x07\uE000b\U000E0067"), "ab\U000E0067");
    // Tags go even from a properly closed run, which leaves the bare base character.
    EXPECT_EQ(TypeText::removingTags(englandFlag + "x"), "\U0001F3F4x");
}

TEST(TypeTextResult, GoldenPayloadAndRoundTrips) {
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((TypeTextResult{.id = 0x1234, .outcome = Outcome::interrupted}.encode()),
              (Bytes{'R', 'V', 'R', 'M', 1, 7, 0x34, 0x12}));
    const auto& all = tablet_protocol::allCases<Outcome>;
    ASSERT_EQ(all.size(), 7u);
    // Outcomes travel as their numeric value, so they must stay 1 to 7 in this order. The ids
    // 0xFF00 to 0xFF06 put a value in the high byte too.
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(static_cast<std::uint8_t>(all[i]), i + 1);
        const TypeTextResult result{.id = static_cast<std::uint16_t>(0xFF00 + i), .outcome = all[i]};
        const auto payload = result.encode();
        EXPECT_TRUE(TypeTextResult::hasTag(payload));
        EXPECT_EQ(TypeTextResult::decode(payload), result);
    }
}

TEST(TypeTextResult, RefusesMalformedPayloads) {
    const Bytes good{'R', 'V', 'R', 'M', 1, 1, 0, 0};
    // Shows that the base payload is accepted, so each refusal below is due to the one change made
    // to it.
    ASSERT_TRUE(TypeTextResult::decode(good));
    const auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes bytes = good;
        bytes[at] = value;
        return bytes;
    };
    Bytes longer = good;
    longer.push_back(0);
    // 0 and 8 lie just outside the outcome range, and 'W' turns the tag into that of TypeText,
    // which must not be read as a result.
    for (const Bytes& payload : {with(5, 0), with(5, 8), with(4, 2), with(0, 'W'), longer}) {
        EXPECT_FALSE(TypeTextResult::decode(payload));
    }
    for (std::size_t size = 0; size < good.size(); ++size) {
        EXPECT_FALSE(TypeTextResult::decode(std::span(good).first(size)));
    }
}

}  // namespace
}  // namespace type_text_tests
}  // namespace link_framing
