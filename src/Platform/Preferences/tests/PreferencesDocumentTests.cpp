/*
 * Tests how preference text is decoded and encoded, using strings in memory and no files. Decoding
 * sorts members into typed values and raw unread text, and most tests check that a member lands on
 * the right side without spoiling its neighbours. The round-trip tests then encode both parts
 * together and decode them again, since a member lost there would be lost from the user's file.
 * Size and depth cases are built from PreferenceLimits, so they follow the limits when those
 * change.
 */
#include <gtest/gtest.h>

#include "Platform/Preferences/Preferences.h"
#include "Platform/Preferences/PreferencesDocument.h"
#include "Platform/Preferences/tests/OddMembers.h"

namespace platform::preferences {
namespace {

TEST(PreferencesDocument, ReadsEachTypeAndLeavesOutWhatItCannotRead) {
    const auto values = PreferencesDocument::decode(R"({
        "routes.usb": true,
        "count": 12,
        "negative": -3,
        "gain": 1.5,
        "name": "Studio",
        "blob": {"data": "AAH/"},
        "keys.allowed.v1": [12, 4],
        "nested": [[1], ["a", false]],
        "null": null,
        "other object": {"data": "AAH/", "more": 1},
        "not base64": {"data": "AAH"},
        "huge": 18446744073709551615,
        "list with null": [1, null],
        "": true
    })");
    ASSERT_TRUE(values.has_value());
    // AAH/ stands for the 6-bit groups 0, 0, 7 and 63, which make the bytes 0, 1 and 255. The
    // number in huge is 2^64 - 1, too large for a signed 64-bit integer, so it is not expected
    // here.
    const ValueMap expected{
        {"routes.usb", Value::boolean(true)},
        {"count", Value::integer(12)},
        {"negative", Value::integer(-3)},
        {"gain", Value::real(1.5)},
        {"name", Value::text("Studio")},
        {"blob", Value::data({0, 1, 255})},
        {"keys.allowed.v1", Value::list({Value::integer(12), Value::integer(4)})},
        {"nested", Value::list({Value::list({Value::integer(1)}),
                                Value::list({Value::text("a"), Value::boolean(false)})})},
    };
    EXPECT_EQ(values->values, expected);
    // What it cannot read is kept as written.
    EXPECT_EQ(values->unread.size(), 6U);
    // The text has 14 members: 8 read as values and 6 are kept raw. One null inside a list makes
    // the whole list unread, not just that item.
    EXPECT_EQ(values->unread.at("list with null").value, "[1, null]");
    // The value true would be readable; it is the empty name that keeps this member out. The raw
    // key includes its quotes.
    EXPECT_EQ(values->unread.at("").key, "\"\"");
}

TEST(PreferencesDocument, RefusesWhatIsNotAnObject) {
    // Numbers too large for a double are tolerated only in a sound document. 1e999 next to a
    // missing brace, a stray x or a leading zero is still refused, and so is a list at the top
    // level.
    for (const char* text : {"", "[1,2]", "true", "\"x\"", "{\"a\":", "{\"a\":1}}", "{\"a\":\"\xff\"}",
                             "{\"a\": 1e999", "[1e999]", "{\"a\": 1e999x}", "{1e999: 1}", "{\"a\": 01e999}",
                             "{\"a\": 1.}", "{\"a\": 1e+}", "{\"a\": 1.5.3}"}) {
        EXPECT_FALSE(PreferencesDocument::decode(text).has_value()) << text;
    }
    // A run of number characters that is no number stays refused, even when its start is too large.
    EXPECT_FALSE(PreferencesDocument::decode("{\"a\": 1" + std::string(400, '0') + "-5}").has_value());
    // An object with no members is a valid document, unlike the empty text refused above.
    EXPECT_TRUE(PreferencesDocument::decode("{}").has_value());
}

TEST(PreferencesDocument, NumbersAndMarksItCannotTakeAsWrittenAreKeptNotFatal) {
    using namespace odd_members;
    for (const auto& odd : oddMembers()) {
        SCOPED_TRACE(odd.name);
        const auto decoded = PreferencesDocument::decode(oddFile(odd));
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->values, readable());
        // Exactly one unread member shows that the odd one did not drag any readable neighbour
        // along with it.
        ASSERT_EQ(decoded->unread.size(), 1U);
        const auto& raw = decoded->unread.begin()->second;
        EXPECT_EQ(raw.key, odd.key);
        EXPECT_EQ(raw.value, odd.value);

        // Written out and read again, twice: the odd text comes back byte for byte.
        ValueMap values = decoded->values;
        values.insert_or_assign("routes.usb", Value::boolean(false));
        const std::string written = PreferencesDocument::encode(values, decoded->unread);
        // The odd keys start with "future." and sort ahead of name and the rest, so a comma always
        // follows the member. The search covers key, separator and value in one piece.
        EXPECT_NE(written.find("\n  " + odd.key + ": " + odd.value + ",\n"), std::string::npos) << written;
        EXPECT_FALSE(written.starts_with("\xEF")) << "no byte-order mark is written";
        const auto again = PreferencesDocument::decode(written);
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(again->values, values);
        EXPECT_EQ(again->unread, decoded->unread);
        // Encoding what was just decoded must give the same text, or each rewrite would let the
        // file drift a little further.
        EXPECT_EQ(PreferencesDocument::encode(again->values, again->unread), written);
    }
    // Numbers at the edges of what is held read as numbers.
    const auto edges = PreferencesDocument::decode(
        R"({"min": -9223372036854775808, "max": 9223372036854775807, "big": 1.7976931348623157e308,)"
        R"( "sub": 5e-324, "zero": 0e-999, "neg": -0.0E+999})");
    ASSERT_TRUE(edges.has_value());
    // 5e-324 rounds to the smallest double above zero and is kept, while 2e-324 in oddMembers()
    // rounds to zero and is not. A number whose digits are all zero is truly zero whatever its
    // exponent, so zero and neg are not treated as out of range.
    EXPECT_EQ(edges->values, (ValueMap{{"min", Value::integer(INT64_MIN)},
                                       {"max", Value::integer(INT64_MAX)},
                                       {"big", Value::real(1.7976931348623157e308)},
                                       {"sub", Value::real(5e-324)},
                                       {"zero", Value::real(0)},
                                       {"neg", Value::real(-0.0)}}));
    EXPECT_TRUE(edges->unread.empty());
}

TEST(PreferencesDocument, ListsNestedTooDeepReadAsAbsent) {
    std::string deep = "{\"ok\": 1, \"deep\": ";
    // Opens one list more than allowed: with a limit of 3 the value would be [[[[]]]]. The member
    // ok shows that only the deep list is left out and the document still decodes.
    for (int i = 0; i < PreferenceLimits::maxListDepth + 1; ++i) {
        deep += "[";
    }
    for (int i = 0; i < PreferenceLimits::maxListDepth + 1; ++i) {
        deep += "]";
    }
    deep += "}";
    const auto values = PreferencesDocument::decode(deep);
    ASSERT_TRUE(values.has_value());
    EXPECT_FALSE(values->values.contains("deep"));
    EXPECT_TRUE(values->values.contains("ok"));
}

TEST(PreferencesDocument, OversizedValuesReadAsAbsent) {
    // One byte over the limit for a single value costs just that member; text over the limit for a
    // whole file, as further down, makes decode fail altogether.
    const std::string longText(PreferenceLimits::maxValueBytes + 1, 'x');
    const auto values = PreferencesDocument::decode("{\"long\": \"" + longText + "\", \"short\": \"x\"}");
    ASSERT_TRUE(values.has_value());
    EXPECT_FALSE(values->values.contains("long"));
    EXPECT_TRUE(values->values.contains("short"));
    EXPECT_FALSE(
        PreferencesDocument::decode("{\"a\": \"" + std::string(PreferenceLimits::maxFileBytes, 'x') + "\"}"));

    // Base64 turns 3 bytes into 4 characters, so this text is longer than the limit in any case.
    // The matching case below holds exactly maxValueBytes bytes and is accepted, which shows that
    // the decoded bytes are counted, not the characters.
    const std::string bigData = PreferencesDocument::base64(Data(PreferenceLimits::maxValueBytes + 1, 7));
    const auto withData = PreferencesDocument::decode("{\"d\": {\"data\": \"" + bigData + "\"}}");
    ASSERT_TRUE(withData.has_value());
    EXPECT_FALSE(withData->values.contains("d"));

    // Values of exactly the limits are kept.
    std::string items = "[";
    // Builds [0,0,0 and so on with exactly maxListItems items; the closing bracket is added where
    // the document is put together.
    for (std::size_t i = 0; i < PreferenceLimits::maxListItems; ++i) {
        items += i == 0 ? "0" : ",0";
    }
    const auto atLimits = PreferencesDocument::decode(
        "{\"t\": \"" + std::string(PreferenceLimits::maxValueBytes, 'x') + "\", \"d\": {\"data\": \"" +
        PreferencesDocument::base64(Data(PreferenceLimits::maxValueBytes, 7)) + "\"}, \"l\": " + items +
        "]}");
    ASSERT_TRUE(atLimits.has_value());
    EXPECT_TRUE(atLimits->values.contains("t") && atLimits->values.contains("d") &&
                atLimits->values.contains("l"));

    std::string whole = "{\"a\": 1}";
    // Pads an 8-character document with spaces, so this also shows that blanks after the closing
    // brace are accepted.
    whole.resize(PreferenceLimits::maxFileBytes, ' ');
    EXPECT_TRUE(PreferencesDocument::decode(whole).has_value()) << "a file of exactly the limit is read";
}

TEST(PreferencesDocument, EncodeThenDecodeGivesTheSameValues) {
    // Picks values that could change on the way through text: 2.0 must come back as a real and not
    // the integer 2, 0.1 must keep its exact double, and empty data must stay distinct from an
    // empty list.
    const ValueMap values{
        {"a", Value::boolean(false)}, {"b", Value::integer(INT64_MIN)},
        {"c", Value::real(0.1)},      {"d", Value::text("line\nbreak \"quoted\" é")},
        {"e", Value::data({})},       {"f", Value::data({1, 2, 3, 4, 5})},
        {"g", Value::list({})},       {"h", Value::real(2.0)},
    };
    const auto decoded = PreferencesDocument::decode(PreferencesDocument::encode(values));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->values, values);
    EXPECT_TRUE(decoded->unread.empty());
}

TEST(PreferencesDocument, MembersItCannotReadGoBackUnchanged) {
    // A newer version's settings and hand edits: nulls, other objects, lists
    // holding null, numbers beyond 64 bits, odd spacing and escapes.
    const std::string text = R"({"zeta": 1,
   "window.frame" :  {"x": 10, "y": [1, null], "note": "a \"}\" b"} ,
  "empty": null, "caf\u00e9": [null,
      2], "huge": 18446744073709551615, "": true, "ok": "yes"})";
    const auto decoded = PreferencesDocument::decode(text);
    ASSERT_TRUE(decoded.has_value());
    // Of the seven members two are readable and five are kept raw.
    EXPECT_EQ(decoded->values, (ValueMap{{"zeta", Value::integer(1)}, {"ok", Value::text("yes")}}));
    ASSERT_EQ(decoded->unread.size(), 5U);
    // The raw value runs from its opening to its closing brace, without the blanks around it. The
    // brace inside the note follows an escaped quote, so it is still part of a string and must not
    // end the value early.
    EXPECT_EQ(decoded->unread.at("window.frame").value, R"({"x": 10, "y": [1, null], "note": "a \"}\" b"})");
    // The map is looked up by the decoded name, while the raw key keeps the escape as the user
    // wrote it.
    EXPECT_EQ(decoded->unread.at("café").key, R"("caf\u00e9")");
    EXPECT_EQ(decoded->unread.at("café").value, "[null,\n      2]");

    // A change rewrites the file; what it could not read goes back byte for
    // byte, sorted among the rest.
    ValueMap values = decoded->values;
    values.insert_or_assign("routes.usb", Value::boolean(false));
    const std::string written = PreferencesDocument::encode(values, decoded->unread);
    // Members are ordered by decoded name, so the empty name comes first. Only the spacing between
    // members is made uniform: the extra blanks around the colon of window.frame go, while the
    // line break inside the list stays.
    EXPECT_EQ(written, R"({
  "": true,
  "caf\u00e9": [null,
      2],
  "empty": null,
  "huge": 18446744073709551615,
  "ok": "yes",
  "routes.usb": false,
  "window.frame": {"x": 10, "y": [1, null], "note": "a \"}\" b"},
  "zeta": 1
}
)");
    const auto again = PreferencesDocument::decode(written);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->values, values);
    EXPECT_EQ(again->unread, decoded->unread);

    // Without such members the text is what a plain dump of the object gives.
    EXPECT_EQ(PreferencesDocument::encode(
                  {{"a", Value::list({Value::integer(1), Value::data({1})})}, {"b", Value::list({})}}),
              "{\n  \"a\": [\n    1,\n    {\n      \"data\": \"AQ==\"\n    }\n  ],\n  \"b\": []\n}\n");
    // No members gives {} on a single line, not an opened and closed block.
    EXPECT_EQ(PreferencesDocument::encode({}), "{}\n");
}

TEST(PreferencesDocument, Base64) {
    // The inputs run from 0 to 4 bytes, covering each padding: one byte left over gives two =
    // signs, two give one, and a multiple of three gives none.
    const std::vector<std::pair<Data, std::string>> cases{{{}, ""},
                                                          {{'f'}, "Zg=="},
                                                          {{'f', 'o'}, "Zm8="},
                                                          {{'f', 'o', 'o'}, "Zm9v"},
                                                          {{'f', 'o', 'o', 'b'}, "Zm9vYg=="}};
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(PreferencesDocument::base64(bytes), text);
        EXPECT_EQ(PreferencesDocument::fromBase64(text), bytes) << text;
    }
    // Padding and length must be exact, and the unused bits must be zero. Zh== would decode to the
    // same byte as Zg== if its leftover bits were ignored, so each byte string has just one
    // accepted spelling. Blanks and padding in mid-text are refused too.
    for (const char* bad : {"Zg=", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm9v!", "Zm 9"}) {
        EXPECT_FALSE(PreferencesDocument::fromBase64(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace platform::preferences
