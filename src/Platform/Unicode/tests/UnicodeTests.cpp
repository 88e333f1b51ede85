/*
 * Checks the Unicode functions against tables of inputs and expected results, with GoogleTest.
 * Ill-formed text is built from raw byte values, while most other text uses escapes in string
 * literals. The loops attach the case's name or value to their checks, so a failure tells which
 * row broke. White space is the exception to the tables: it is checked by scanning the whole code
 * point range.
 */
#include "Platform/Unicode/Unicode.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::unicode {
namespace {

// Building from iterators keeps NUL bytes, where a C string would end at the first one.
std::string bytes(std::initializer_list<std::uint8_t> list) {
    return std::string(list.begin(), list.end());
}

// The text is a std::string so that it can hold NUL and ill-formed bytes.
struct Utf8Case {
    const char* what;
    std::string text;
    bool wellFormed;
};

TEST(Utf8Test, ValidationFollowsTheWellFormedByteSequences) {
    // Many rows sit on either side of a limit: E0 A0 80 is U+0800 and passes, while E0 9F BF would
    // be 0x7FF and fails; ED 9F BF is U+D7FF and passes, while ED A0 80 would be 0xD800 and fails.
    // A new limit in the decoder needs a row on each side.
    const std::vector<Utf8Case> cases = {
        {"empty", "", true},
        {"ascii with NUL", bytes({'a', 0x00, 'b'}), true},
        {"two-byte lowest", bytes({0xC2, 0x80}), true},
        {"three-byte lowest", bytes({0xE0, 0xA0, 0x80}), true},
        {"last before surrogates", bytes({0xED, 0x9F, 0xBF}), true},
        {"first after surrogates", bytes({0xEE, 0x80, 0x80}), true},
        {"four-byte lowest", bytes({0xF0, 0x90, 0x80, 0x80}), true},
        {"U+10FFFF", bytes({0xF4, 0x8F, 0xBF, 0xBF}), true},
        {"noncharacter U+FFFF is a scalar", bytes({0xEF, 0xBF, 0xBF}), true},
        {"lone continuation", bytes({0x80}), false},
        {"C0 alone", bytes({0xC0}), false},
        {"overlong slash", bytes({0xC0, 0xAF}), false},
        {"overlong C1", bytes({0xC1, 0xBF}), false},
        {"overlong three-byte", bytes({0xE0, 0x9F, 0xBF}), false},
        {"overlong four-byte", bytes({0xF0, 0x8F, 0xBF, 0xBF}), false},
        {"high surrogate", bytes({0xED, 0xA0, 0x80}), false},
        {"low surrogate", bytes({0xED, 0xBF, 0xBF}), false},
        {"above U+10FFFF", bytes({0xF4, 0x90, 0x80, 0x80}), false},
        {"F5 lead", bytes({0xF5, 0x80, 0x80, 0x80}), false},
        {"FF byte", bytes({0xFF}), false},
        {"truncated two-byte", bytes({'a', 0xC3}), false},
        {"truncated four-byte", bytes({0xF0, 0x9F, 0x98}), false},
        {"bad third byte", bytes({0xE2, 0x82, 0x41}), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isWellFormedUtf8(c.text), c.wellFormed) << c.what;
        // Copied into unsigned bytes to reach the span overload, which must agree with the
        // string_view one.
        const std::vector<std::uint8_t> raw(c.text.begin(), c.text.end());
        EXPECT_EQ(isWellFormedUtf8(std::span<const std::uint8_t>(raw)), c.wellFormed) << c.what;
        // The decoder must refuse exactly what validation refuses.
        EXPECT_EQ(decodeUtf8(c.text).has_value(), c.wellFormed) << c.what;
    }
}

TEST(Utf8Test, DecodesScalarsOfEveryLength) {
    // One scalar of each length, 1 + 2 + 3 + 4 = 10 bytes; the escapes count on a UTF-8 execution
    // character set.
    const auto scalars = decodeUtf8("a\u00E9\u20AC\U0001F600");
    // ASSERT leaves the test here on failure, before the empty optional is dereferenced.
    ASSERT_TRUE(scalars.has_value());
    EXPECT_EQ(*scalars, (std::vector<char32_t>{U'a', 0xE9, 0x20AC, 0x1F600}));
    // The highest scalar: the lead gives 0x4, and the following bytes make it 0x10F, 0x43FF and
    // 0x10FFFF.
    EXPECT_EQ(*decodeUtf8(bytes({0xF4, 0x8F, 0xBF, 0xBF})), std::vector<char32_t>{0x10FFFF});
}

TEST(GeneralCategoryTest, ReportsTheCategoryOfScalars) {
    // Three rows are not ordinary characters: 0xD800 is a surrogate code point, 0x0378 lies in
    // range but is unassigned, and 0x110000 is past the last code point. The 0x0378 row holds only
    // while Unicode leaves that code point unassigned.
    const std::vector<std::pair<char32_t, GeneralCategory>> cases = {
        {U'A', GeneralCategory::uppercaseLetter},   {U'z', GeneralCategory::lowercaseLetter},
        {0x01C5, GeneralCategory::titlecaseLetter}, {U'7', GeneralCategory::decimalNumber},
        {0x0301, GeneralCategory::nonspacingMark},  {U' ', GeneralCategory::spaceSeparator},
        {0x0009, GeneralCategory::control},         {0x0085, GeneralCategory::control},
        {0x200D, GeneralCategory::format},          {0x2028, GeneralCategory::lineSeparator},
        {U'-', GeneralCategory::dashPunctuation},   {U'(', GeneralCategory::openPunctuation},
        {U'+', GeneralCategory::mathSymbol},        {0x20AC, GeneralCategory::currencySymbol},
        {0x1F600, GeneralCategory::otherSymbol},    {0xE000, GeneralCategory::privateUse},
        {0xD800, GeneralCategory::surrogate},       {0x0378, GeneralCategory::unassigned},
        {0x110000, GeneralCategory::unassigned},
    };
    for (const auto& [scalar, category] : cases) {
        // Cast to an integer because C++20 deletes the operator that writes char32_t to a narrow
        // stream.
        EXPECT_EQ(generalCategory(scalar), category) << std::hex << static_cast<std::uint32_t>(scalar);
    }
}

TEST(WhitespaceTest, HoldsExactlyTheWhiteSpaceScalars) {
    // The White_Space list of the Unicode character database (U+180E left it in 6.3).
    std::vector<char32_t> expected = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680};
    // The entries must stay in ascending order, as the list is compared with the result of an
    // ascending scan. This loop adds 11 to the 9 above, and 5 more follow, 25 in all.
    for (char32_t scalar = 0x2000; scalar <= 0x200A; ++scalar) {
        expected.push_back(scalar);
    }
    expected.insert(expected.end(), {0x2028, 0x2029, 0x202F, 0x205F, 0x3000});

    std::vector<char32_t> found;
    // Scanning each code point catches wrongly accepted values as well as missed ones.
    for (char32_t scalar = 0; scalar <= 0x10FFFF; ++scalar) {
        if (isWhitespace(scalar)) {
            found.push_back(scalar);
        }
    }
    EXPECT_EQ(found, expected);
    // 0xFFFFFFFF would become -1 as ICU's signed UChar32, and 0x7FFFFFFF is the largest value that
    // stays positive.
    for (const char32_t beyond : {char32_t{0x110000}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
        EXPECT_FALSE(isWhitespace(beyond)) << std::hex << static_cast<std::uint32_t>(beyond);
    }
}

TEST(GraphemeTest, SplitsIntoExtendedGraphemeClusters) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<std::string> clusters;
    };
    // Beyond the ASCII and empty rows, each text has a cluster of several scalars: a base with its
    // mark, CR LF, two regional indicators, two emoji around a joiner, and three jamo.
    const std::vector<Case> cases = {
        {"empty", "", {}},
        {"ascii", "ab", {"a", "b"}},
        {"letter with combining mark", "e\u0301x", {"e\u0301", "x"}},
        {"CR LF stays whole", "\r\n.", {"\r\n", "."}},
        {"flag pair", "\U0001F1E9\U0001F1EA!", {"\U0001F1E9\U0001F1EA", "!"}},
        {"zero-width joiner sequence", "\U0001F469\u200D\U0001F4BB", {"\U0001F469\u200D\U0001F4BB"}},
        {"hangul syllable jamo", "\u1100\u1161\u11A8", {"\u1100\u1161\u11A8"}},
    };
    for (const auto& c : cases) {
        const auto clusters = graphemeClusters(c.text);
        ASSERT_TRUE(clusters.has_value()) << c.what;
        // The views are copied into strings to compare by content; they point into c.text, which
        // outlives them here.
        EXPECT_EQ(std::vector<std::string>(clusters->begin(), clusters->end()), c.clusters) << c.what;
        const auto boundaries = graphemeBoundaries(c.text);
        ASSERT_TRUE(boundaries.has_value()) << c.what;
        EXPECT_EQ(boundaries->front(), 0u) << c.what;
        EXPECT_EQ(boundaries->back(), c.text.size()) << c.what;
        // There is one more boundary than there are clusters: "ab" has offsets 0, 1, 2, and the
        // empty text has just 0.
        EXPECT_EQ(boundaries->size(), c.clusters.size() + 1) << c.what;
    }
    // One bad byte after good text refuses the whole input; no boundaries are given for the part
    // before it.
    EXPECT_FALSE(graphemeBoundaries(bytes({'a', 0xC0})).has_value());
    EXPECT_FALSE(graphemeClusters(bytes({0xED, 0xA0, 0x80})).has_value());
}

TEST(LowerCaseTest, MapsWithTheRootLocale) {
    // The U+0130 row goes from 3 bytes to 4, so it also runs toLower's second attempt with a
    // larger buffer. The sigma row starts its word, so it expects U+03C3 and not the final form
    // U+03C2.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"Com.Example.APP", "com.example.app"},
        {"\u00C0B\u00C9", "\u00E0b\u00E9"},
        // Root rules: dotted capital I becomes i with a combining dot (it grows by a byte),
        // and plain I becomes i, not the dotless i of Turkish.
        {"\u0130I", "i\u0307i"},
        {"\u03A3\u0391", "\u03C3\u03B1"},
        {"\U0001F600", "\U0001F600"},
    };
    for (const auto& [input, expected] : cases) {
        // An empty optional never equals a string, so a refused input fails this check too.
        EXPECT_EQ(toLower(input), expected) << input;
    }
    EXPECT_FALSE(toLower(bytes({'A', 0xFF})).has_value());
}

}  // namespace
}  // namespace platform::unicode
