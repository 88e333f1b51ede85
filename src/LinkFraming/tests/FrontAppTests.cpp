/*
 * Pins the wire bytes of four small messages, told apart by the letters P, F, J and B in front of
 * "VRM". Each message is compared with hand-written golden bytes in both directions, so a matching
 * mistake in encode and decode cannot cancel out. The golden payloads then go through the shared
 * checks, which cut, lengthen and alter them to prove that decoding is strict. FrontApp also has
 * its identifier rules and its hash covered.
 */
#include "LinkFraming/FrontApp.h"

#include <gtest/gtest.h>

#include <unordered_set>

#include "LinkFraming/MacAway.h"
#include "LinkMessageTestSupport.h"

namespace link_framing {
namespace {

using testing::Bytes;

TEST(FrontAppWatch, GoldenBytesAndDecoding) {
    // Inside link_framing, testing:: reaches the shared support namespace and not gtest's own. The
    // bytes after the tag are the version and then the flag.
    const Bytes on = testing::tagged('P', {1, 1});
    const Bytes off = testing::tagged('P', {1, 0});
    EXPECT_EQ(FrontAppWatch{true}.encode(), on);
    EXPECT_EQ(FrontAppWatch{false}.encode(), off);
    EXPECT_EQ(FrontAppWatch::decode(on), FrontAppWatch{true});
    EXPECT_EQ(FrontAppWatch::decode(off), FrontAppWatch{false});
    // The flag must be exactly 0 or 1; other non-zero values do not count as true.
    EXPECT_FALSE(FrontAppWatch::decode(testing::tagged('P', {1, 2})));
    testing::expectExactLength(on, FrontAppWatch::decode);
    testing::expectTagAndVersionChecked(on, FrontAppWatch::decode);
}

TEST(FrontApp, ConstructorsCheckTheIdentifier) {
    // The constructor turns a bad identifier into none(), while make returns an empty optional, so
    // only make lets a caller notice the rejection.
    EXPECT_EQ(FrontApp(std::string("not valid")), FrontApp::none());
    EXPECT_FALSE(FrontApp(std::string("not valid")).bundleID());
    EXPECT_EQ(FrontApp(std::string("a.b")).bundleID(), "a.b");
    EXPECT_FALSE(FrontApp::make("not valid"));
    EXPECT_EQ(FrontApp::make("a.b"), FrontApp(std::string("a.b")));
}

TEST(FrontApp, GoldenBytesAndRoundTrips) {
    // 15 is the byte length of "com.example.App", stored in one byte after the version.
    Bytes golden = testing::tagged('F', {1, 15});
    testing::append(golden, "com.example.App");
    const auto app = FrontApp::make("com.example.App");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->encode(), golden);
    EXPECT_EQ(FrontApp::decode(golden), app);

    const Bytes none = testing::tagged('F', {1, 0});
    EXPECT_EQ(FrontApp(std::string("not valid")).encode(), none);
    EXPECT_EQ(FrontApp::decode(none), FrontApp::none());

    // 126 + 2 gives 128 bytes, the longest identifier accepted.
    const auto longest = FrontApp::make(std::string(126, 'a') + ".b");
    ASSERT_TRUE(longest);
    EXPECT_EQ(longest->encode().size(), FrontApp::maxPayloadBytes);
    EXPECT_EQ(FrontApp::decode(longest->encode()), longest);
}

TEST(FrontApp, DecodingIsStrict) {
    Bytes valid = testing::tagged('F', {1, 15});
    testing::append(valid, "com.example.App");
    testing::expectExactLength(valid, FrontApp::decode);
    testing::expectTagAndVersionChecked(valid, FrontApp::decode);

    Bytes shortLength = valid;
    // Byte 5 is the length, after four tag bytes and the version. Saying 14 leaves one text byte
    // over, which must be refused.
    shortLength[5] = 14;
    Bytes invalid = testing::tagged('F', {1, 3});
    testing::append(invalid, "a b");
    Bytes notUtf8 = testing::tagged('F', {1, 3, 'a', '.', 0xC3});
    // The length byte matches the text, 127 + 2 = 129, so only the size limit can refuse this
    // payload.
    Bytes tooLong = testing::tagged('F', {1, 129});
    testing::append(tooLong, std::string(127, 'a') + ".b");
    for (const Bytes& payload : {shortLength, invalid, notUtf8, tooLong})
        EXPECT_FALSE(FrontApp::decode(payload));
}

TEST(FrontApp, HashAgreesWithEquality) {
    // Four entries collapse into two: the bad identifier equals none(), and both ways of building
    // "a.b" are equal.
    const std::unordered_set<FrontApp> apps{FrontApp::none(), FrontApp(std::string("bad")),
                                            FrontApp(std::string("a.b")), *FrontApp::make("a.b")};
    EXPECT_EQ(apps.size(), 2u);
}

TEST(MacAwayWatch, GoldenBytesAndDecoding) {
    const Bytes golden = testing::tagged('J', {1, 0});
    EXPECT_EQ(MacAwayWatch{}.encode(), golden);
    EXPECT_EQ(MacAwayWatch::decode(golden), MacAwayWatch{});
    EXPECT_FALSE(MacAwayWatch::decode(testing::tagged('J', {1, 1})));
    testing::expectExactLength(golden, MacAwayWatch::decode);
    testing::expectTagAndVersionChecked(golden, MacAwayWatch::decode);
}

TEST(MacAway, EveryReasonEncodesItsRawValue) {
    for (const auto reason : tablet_protocol::allCases<MacAway::Reason>) {
        const Bytes golden = testing::tagged('B', {1, std::to_underlying(reason), 0});
        EXPECT_EQ(MacAway{reason}.encode(), golden);
        EXPECT_EQ(MacAway::decode(golden), MacAway{reason});
        testing::expectExactLength(golden, MacAway::decode);
        testing::expectTagAndVersionChecked(golden, MacAway::decode);
    }
    // The loop takes its expected byte from the enum itself, so renumbering the reasons would pass
    // there. This literal 3 would catch it.
    EXPECT_EQ(MacAway{MacAway::Reason::switchedAway}.encode(), testing::tagged('B', {1, 3, 0}));
    EXPECT_EQ((tablet_protocol::allCases<MacAway::Reason>),
              (std::array{MacAway::Reason::locked, MacAway::Reason::asleep, MacAway::Reason::switchedAway}));
}

TEST(MacAway, DecodingRefusesUnknownReasonsAndReservedBytes) {
    // Raw values 0 and 4 lie just outside the reasons; the last payload sets the closing byte,
    // which must stay 0.
    for (const Bytes& payload : {testing::tagged('B', {1, 0, 0}), testing::tagged('B', {1, 4, 0}),
                                 testing::tagged('B', {1, 1, 1})}) {
        EXPECT_FALSE(MacAway::decode(payload));
    }
}

}  // namespace
}  // namespace link_framing
