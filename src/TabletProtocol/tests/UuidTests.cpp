/*
 * Checks that Uuid turns text into sixteen bytes and back, refuses text outside the hyphenated
 * 8-4-4-4-12 form, and compares and hashes by those bytes.
 */
#include "TabletProtocol/Uuid.h"

#include <gtest/gtest.h>

#include <unordered_set>

namespace tablet_protocol {
namespace {

TEST(UuidTest, ParsesEitherCaseAndWritesTheCanonicalForm) {
    const auto parsed = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(parsed.has_value());
    const Uuid::Bytes expected{0xE6, 0x21, 0xE1, 0xF8, 0xC3, 0x6C, 0x49, 0x5A,
                               0x93, 0xFC, 0x0C, 0x24, 0x7A, 0x3E, 0x6E, 0x5F};
    EXPECT_EQ(parsed->bytes(), expected);
    EXPECT_EQ(parsed->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::parse(parsed->text()), parsed);
    EXPECT_EQ(Uuid().text(), "00000000-0000-0000-0000-000000000000");
    EXPECT_TRUE(Uuid().isZero());
    EXPECT_FALSE(parsed->isZero());
}

TEST(UuidTest, RefusesMalformedText) {
    // Several of these are 36 characters long, as a valid text is, so a length test alone would
    // let them through: the underscore, the misplaced hyphen, the G and the leading space.
    for (const char* text : {
             "",
             "E621E1F8C36C495A93FC0C247A3E6E5F",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
             "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
             "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
             "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",
             "G621E1F8-C36C-495A-93FC-0C247A3E6E5F",
             "{E621E1F8-C36C-495A-93FC-0C247A3E6E5}",
             " E621E1F8-C36C-495A-93FC-0C247A3E6E5",
         }) {
        EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
    }
}

TEST(UuidTest, OrdersAndHashesByBytes) {
    // Bytes not listed are zero. The second byte would put low last, so the first byte has to
    // decide.
    const Uuid low(Uuid::Bytes{0x00, 0xFF});
    const Uuid high(Uuid::Bytes{0x01, 0x00});
    EXPECT_LT(low, high);
    EXPECT_LT(Uuid(), low);
    EXPECT_NE(low, high);
    // The third element is rebuilt from low's bytes and must fall together with low, which needs
    // equal values to hash equally.
    const std::unordered_set<Uuid> set{low, high, Uuid(low.bytes())};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace tablet_protocol
