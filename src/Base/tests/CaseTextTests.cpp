/*
 * Pins the exact text CaseText builds for log lines: a bare case name, a name followed by a value
 * or labelled fields in parentheses, and what the static helpers for reals and quoted strings
 * return.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Base/CaseText.h"

namespace base {
namespace {

TEST(CaseText, PrintsCasesAsTheLogsShowThem) {
    EXPECT_EQ(CaseText("badTag").str(), "badTag");
    EXPECT_EQ(CaseText("unknownType").value(std::uint8_t{14}).str(), "unknownType(14)");
    EXPECT_EQ(CaseText("wrongLength").field("expected", 4).field("actual", 5).str(),
              "wrongLength(expected: 4, actual: 5)");
    EXPECT_EQ(CaseText("invalidField").value("goodbye").str(), "invalidField(\"goodbye\")");
    EXPECT_EQ(CaseText("payloadTooLarge").field("size", 257).field("limit", 256).str(),
              "payloadTooLarge(size: 257, limit: 256)");
    EXPECT_EQ(CaseText("counter").field("expected", std::uint64_t{5}).field("got", std::uint64_t{7}).str(),
              "counter(expected: 5, got: 7)");
    // The smallest 64-bit integer has no positive counterpart, so printing it by negating first
    // would overflow.
    EXPECT_EQ(CaseText("offset").value(std::numeric_limits<std::int64_t>::min()).str(),
              "offset(-9223372036854775808)");
    // A printed field goes in without quotes, unlike the text value above, so a nested case still
    // reads as a case.
    EXPECT_EQ(CaseText("closed").printedField("reason", CaseText("trailingBytes").value(1).str()).str(),
              "closed(reason: trailingBytes(1))");
    EXPECT_EQ(CaseText("flag").value(true).str(), "flag(true)");
}

TEST(CaseText, RealsAndQuotedTexts) {
    EXPECT_EQ(CaseText::real(2), "2.0");
    EXPECT_EQ(CaseText::real(0.1), "0.1");
    EXPECT_EQ(CaseText::real(-1.5), "-1.5");
    EXPECT_EQ(CaseText::quoted("a\"b\\c\nd\x01\x1f"), "\"a\\\"b\\\\c\\nd\\u{1}\\u{1f}\"");
    EXPECT_EQ(CaseText::quoted("é"), "\"é\"");
}

}  // namespace
}  // namespace base
