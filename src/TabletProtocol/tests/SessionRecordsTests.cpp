/*
 * Checks the byte layout and the rules of the session records: hello and its answer, ping, pong
 * and goodbye. Records are built through make or directly, encoded into a writer and compared with
 * literal bytes or decoded back. The same rules are tested twice, once on values given to make and
 * once on bytes given to decode, because the two paths can report different errors for the same
 * fault. Field layouts listed by offset drive a test that cuts valid encodings at each length.
 */
#include <gtest/gtest.h>

#include <string>

#include "RecordTesting.h"
#include "TabletProtocol/SessionRecords.h"

namespace tablet_protocol {
namespace {

using namespace record_testing;

// 32 characters is the longest version text accepted, which makes the records built with it the
// largest of their type.
const std::string kLongestVersion(32, 'v');

// The four capability bytes all differ, so a wrong byte order shows up in the encoding.
Hello hello(const std::string& appVersion = "2.1") {
    return Hello::make({1, 3}, PeerCapabilities{0xA1B2C3D4}, 1400, appVersion).value();
}

HelloAck helloAck(const std::string& appVersion = "mac") {
    return HelloAck::make(HelloResult::accepted, 2, {1, 2}, PeerCapabilities{7}, 1200, appVersion).value();
}

// The offsets are running sums of the field sizes: 1 + 1 + 4 + 2 puts the length byte at 8 and the
// text at 9. The length and the text are separate entries because a short read reports them under
// different names.
const std::vector<FieldAt> kHelloLayout{{0, "wireMin"},           {1, "wireMax"},
                                        {2, "capabilities"},      {6, "maxDatagramBytes"},
                                        {8, "appVersion.length"}, {9, "appVersion"}};
// The result and the chosen version come first, so the fields shared with hello sit two bytes
// later.
const std::vector<FieldAt> kHelloAckLayout{{0, "result"},
                                           {1, "chosenWireVersion"},
                                           {2, "wireMin"},
                                           {3, "wireMax"},
                                           {4, "capabilities"},
                                           {8, "maxDatagramBytes"},
                                           {10, "appVersion.length"},
                                           {11, "appVersion"}};

TEST(SessionRecordsTest, EncodeTheirLayoutsLittleEndian) {
    // 0xA1B2C3D4 is written lowest byte first, and 1400 is 0x0578, hence 0x78, 0x05. The text
    // follows its one-byte length without a terminator.
    EXPECT_EQ(encoded(hello()), (Bytes{1, 3, 0xD4, 0xC3, 0xB2, 0xA1, 0x78, 0x05, 3, '2', '.', '1'}));
    EXPECT_EQ(encoded(helloAck()), (Bytes{0, 2, 1, 2, 7, 0, 0, 0, 0xB0, 0x04, 3, 'm', 'a', 'c'}));
    const auto refused =
        HelloAck::make(HelloResult::controllerBusy, std::nullopt, {1, 1}, {}, 1200, "m").value();
    // An absent version choice is written as 0, the second byte here.
    EXPECT_EQ(encoded(refused), (Bytes{2, 0, 1, 1, 0, 0, 0, 0, 0xB0, 0x04, 1, 'm'}));
    EXPECT_EQ(encoded(Ping{0x01020304}), (Bytes{4, 3, 2, 1}));
    // A 4-byte id and two 8-byte times make 20 bytes.
    EXPECT_EQ(encoded(Pong{1, {0x0102}, {0x0A0B0C0D0E0F1011}}),
              (Bytes{1, 0, 0, 0, 2, 1, 0, 0, 0, 0, 0, 0, 0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A}));
    EXPECT_EQ(encoded(Goodbye{GoodbyeReason::replacedBySession}), Bytes{7});
}

TEST(SessionRecordsTest, RoundTripAndLongestEncodingsFillTheTypeMaximum) {
    expectRoundTrip(hello(kLongestVersion), maxPayloadBytes(MessageType::hello));
    expectRoundTrip(helloAck(kLongestVersion), maxPayloadBytes(MessageType::helloAck));
    // The shortest hello is nine fixed bytes and one letter; the shortest answer below has eleven
    // fixed bytes and so takes 12.
    expectRoundTrip(hello("x"), 10);
    expectRoundTrip(
        HelloAck::make(HelloResult::versionUnsupported, std::nullopt, {4, 9}, {}, 65535, "x").value(), 12);
    expectRoundTrip(Ping{0xFFFFFFFF}, maxPayloadBytes(MessageType::ping));
    // All 64 bits set, so a time narrowed on the way would not come back equal.
    expectRoundTrip(Pong{9, {5}, {~0ull}}, maxPayloadBytes(MessageType::pong));
    for (const GoodbyeReason reason : allCases<GoodbyeReason>) {
        expectRoundTrip(Goodbye{reason}, maxPayloadBytes(MessageType::goodbye));
    }
}

TEST(SessionRecordsTest, EncodersReportTheWritersCapacityError) {
    WireWriter writer(5);
    // The two version bytes fit, then the 4-byte capabilities would bring the total to 6 in a
    // writer of 5. The error counts that total and names the writer's primitive, not the record's
    // field.
    expectFailure(WireResult<void>(hello().encode(writer)), WireError::countOutOfRange("u32", 6, {0, 5}));
    WireWriter textRoom(10);
    // Here the eight bytes before the text fit. The length byte and three letters would make 12,
    // over the limit of 10, and this time the field is named.
    expectFailure(WireResult<void>(hello().encode(textRoom)),
                  WireError::countOutOfRange("appVersion", 12, {0, 10}));
}

TEST(SessionRecordsTest, HelloMakeChecksTextThenRangeThenDatagramSize) {
    struct Case {
        const char* name;
        WireVersionRange range;
        std::uint16_t maxDatagramBytes;
        std::string appVersion;
        std::optional<WireError> error;
    };
    // Cases with several faults pin the order. A crossed range is reported ahead of everything,
    // then the text, then a lower bound of 0, then the datagram size. The text must have 1 to 32
    // characters, and the tab, DEL and non-ASCII cases show that control characters and bytes
    // above 0x7F are refused.
    const std::vector<Case> cases{
        {"32 letters", {1, 1}, 1200, kLongestVersion, std::nullopt},
        {"33 letters",
         {1, 1},
         1200,
         std::string(33, 'v'),
         WireError::countOutOfRange("appVersion", 33, {1, 32})},
        {"empty", {1, 1}, 1200, "", WireError::countOutOfRange("appVersion", 0, {1, 32})},
        {"non-ASCII letter", {1, 1}, 1200, "v\xC3\xA9", WireError::invalidText("appVersion")},
        {"tab", {1, 1}, 1200, "1\t2", WireError::invalidText("appVersion")},
        {"DEL", {1, 1}, 1200, "1\x7F", WireError::invalidText("appVersion")},
        {"lower bound 0", {0, 1}, 1200, "1", WireError::valueOutOfRange("wireVersions")},
        {"1199 bytes", {1, 1}, 1199, "1", WireError::valueOutOfRange("maxDatagramBytes")},
        {"text before range", {0, 1}, 1199, "", WireError::countOutOfRange("appVersion", 0, {1, 32})},
        {"range before size", {0, 1}, 1199, "1", WireError::valueOutOfRange("wireVersions")},
        {"crossed range first", {2, 1}, 1199, "", WireError::inconsistent("wireMin > wireMax")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = Hello::make(c.range, {}, c.maxDatagramBytes, c.appVersion);
        if (c.error) {
            expectFailure(made, *c.error);
        } else {
            ASSERT_TRUE(made) << made.error().describe();
            EXPECT_EQ(made->appVersion().text(), c.appVersion);
        }
    }
}

TEST(SessionRecordsTest, HelloAckMakeChecksTheVersionChoice) {
    struct Case {
        const char* name;
        HelloResult result;
        std::optional<std::uint8_t> chosen;
        std::uint16_t maxDatagramBytes;
        std::optional<WireError> error;
    };
    const auto outside = WireError::inconsistent("chosen wire version outside the Mac's range");
    const auto refused = WireError::inconsistent("refused hello cannot choose a wire version");
    const auto needed = WireError::inconsistent("accepted hello needs a chosen wire version");
    // The Mac's range is 1 to 3 throughout. An accepted hello needs a choice within it, while a
    // refused one may carry no choice at all, so both 1 and 9 get the same error there. A choice
    // of 0 given to make counts as outside the range; on the wire the byte 0 means no choice.
    const std::vector<Case> cases{
        {"accepted 1", HelloResult::accepted, 1, 1200, std::nullopt},
        {"accepted 3", HelloResult::accepted, 3, 1200, std::nullopt},
        {"accepted 4", HelloResult::accepted, 4, 1200, outside},
        {"accepted 0", HelloResult::accepted, 0, 1200, outside},
        {"accepted none", HelloResult::accepted, std::nullopt, 1200, needed},
        {"busy with choice", HelloResult::controllerBusy, 1, 1200, refused},
        {"unsupported outside", HelloResult::versionUnsupported, 9, 1200, refused},
        {"unsupported none", HelloResult::versionUnsupported, std::nullopt, 1200, std::nullopt},
        {"choice before size", HelloResult::accepted, std::nullopt, 1199, needed},
        {"size", HelloResult::controllerBusy, std::nullopt, 1199,
         WireError::valueOutOfRange("maxDatagramBytes")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = HelloAck::make(c.result, c.chosen, {1, 3}, {}, c.maxDatagramBytes, "1");
        if (c.error) {
            expectFailure(made, *c.error);
        } else {
            ASSERT_TRUE(made) << made.error().describe();
            EXPECT_EQ(made->chosenWireVersion(), c.chosen);
        }
    }
    // The range is judged before the choice, so a lower bound of 0 hides the missing version.
    expectFailure(HelloAck::make(HelloResult::accepted, std::nullopt, {0, 1}, {}, 1200, "1"),
                  WireError::valueOutOfRange("wireVersions"));
}

TEST(SessionRecordsTest, DecodersApplyTheirRulesInWireOrder) {
    struct Case {
        const char* name;
        MessageType type;
        Bytes bytes;
        WireError error;
    };
    // Short inputs prove how early a check runs: with {2, 1} a later check would report truncation
    // instead. A lower bound of 0 is judged after the text has been read, so an empty text is
    // reported ahead of it. 0xAF, 0x04 is 1199, one below the smallest datagram size, and 0xB0,
    // 0x04 is 1200. An accepted answer whose choice byte is 0 is reported as lacking a choice.
    // Goodbye reasons have a gap at 3.
    const std::vector<Case> cases{
        // Refused at wireMax, before the capabilities are there to read.
        {"crossed range", MessageType::hello, {2, 1}, WireError::inconsistent("wireMin > wireMax")},
        {"hello lower 0",
         MessageType::hello,
         {0, 1, 0, 0, 0, 0, 0xB0, 0x04, 1, 'a'},
         WireError::valueOutOfRange("wireVersions")},
        {"hello 1199",
         MessageType::hello,
         {1, 1, 0, 0, 0, 0, 0xAF, 0x04, 1, 'a'},
         WireError::valueOutOfRange("maxDatagramBytes")},
        {"text before lower 0",
         MessageType::hello,
         {0, 1, 0, 0, 0, 0, 0xAF, 0x04, 0},
         WireError::countOutOfRange("appVersion", 0, {1, 32})},
        {"text bytes",
         MessageType::hello,
         {1, 1, 0, 0, 0, 0, 0xB0, 0x04, 2, 'a', 0x80},
         WireError::invalidText("appVersion")},
        {"stops inside text",
         MessageType::hello,
         {1, 1, 0, 0, 0, 0, 0xB0, 0x04, 5, 'a', 'b'},
         WireError::truncated("appVersion")},
        // Refused as soon as the result byte is read.
        {"result 3", MessageType::helloAck, {3}, WireError::unknownEnumValue("result", 3)},
        {"accepted without choice",
         MessageType::helloAck,
         {0, 0, 1, 1, 0, 0, 0, 0, 0xB0, 0x04, 1, 'a'},
         WireError::inconsistent("accepted hello needs a chosen wire version")},
        {"refused with choice",
         MessageType::helloAck,
         {1, 1, 1, 1, 0, 0, 0, 0, 0xB0, 0x04, 1, 'a'},
         WireError::inconsistent("refused hello cannot choose a wire version")},
        {"choice above range",
         MessageType::helloAck,
         {0, 2, 1, 1, 0, 0, 0, 0, 0xB0, 0x04, 1, 'a'},
         WireError::inconsistent("chosen wire version outside the Mac's range")},
        {"ack crossed range",
         MessageType::helloAck,
         {0, 1, 3, 2},
         WireError::inconsistent("wireMin > wireMax")},
        {"lower 0 before choice",
         MessageType::helloAck,
         {0, 0, 0, 1, 0, 0, 0, 0, 0xB0, 0x04, 1, 'a'},
         WireError::valueOutOfRange("wireVersions")},
        {"choice before size",
         MessageType::helloAck,
         {0, 0, 1, 1, 0, 0, 0, 0, 0xAF, 0x04, 1, 'a'},
         WireError::inconsistent("accepted hello needs a chosen wire version")},
        {"goodbye 0", MessageType::goodbye, {0}, WireError::unknownEnumValue("reason", 0)},
        {"goodbye 3", MessageType::goodbye, {3}, WireError::unknownEnumValue("reason", 3)},
        {"goodbye 8", MessageType::goodbye, {8}, WireError::unknownEnumValue("reason", 8)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The record type is a template argument, so the case's run-time type has to be mapped to
        // a call here.
        switch (c.type) {
            case MessageType::hello:
                expectFailure(decoded<Hello>(c.bytes), c.error);
                break;
            case MessageType::helloAck:
                expectFailure(decoded<HelloAck>(c.bytes), c.error);
                break;
            // Goodbye is the one other type in the table. A new type would need its own case, or
            // its bytes would be decoded as a goodbye.
            default:
                expectFailure(decoded<Goodbye>(c.bytes), c.error);
                break;
        }
    }
}

TEST(SessionRecordsTest, EveryTruncationIsRejected) {
    // The longest text gives the most places to cut. A prefix of 8 bytes lacks appVersion.length,
    // and prefixes of 9 to 40 bytes stop in appVersion itself.
    expectEveryTruncationRejected<Hello>(encoded(hello(kLongestVersion)), kHelloLayout);
    expectEveryTruncationRejected<HelloAck>(encoded(helloAck(kLongestVersion)), kHelloAckLayout);
    expectEveryTruncationRejected<Ping>(encoded(Ping{1}), {{0, "id"}});
    expectEveryTruncationRejected<Pong>(encoded(Pong{1, {2}, {3}}),
                                        {{0, "id"}, {4, "pingSentAt"}, {12, "pingReceivedAt"}});
    expectEveryTruncationRejected<Goodbye>(encoded(Goodbye{GoodbyeReason::heartbeatTimeout}),
                                           {{0, "reason"}});
}

TEST(PeerCapabilitiesTest, SetOperationsKeepEveryBit) {
    PeerCapabilities set{0x8000'0001};
    // insert answers whether the bits were new, so the repeat returns false and changes nothing.
    EXPECT_TRUE(set.insert({0x10}));
    EXPECT_FALSE(set.insert({0x10}));
    EXPECT_EQ(set.rawValue, 0x8000'0011u);
    // update returns the given bits that were already set, here both of 0x11. Below, 0x2 was not
    // set, so nothing is returned, but it is added.
    EXPECT_EQ(set.update({0x11}), std::optional(PeerCapabilities{0x11}));
    EXPECT_EQ(set.update({0x2}), std::nullopt);
    // remove returns just the bits that were really there: 0x8000'0000 was set and 0x100 was not.
    // That leaves 0x13.
    EXPECT_EQ(set.remove({0x8000'0100}), std::optional(PeerCapabilities{0x8000'0000}));
    EXPECT_EQ(set.remove({0x100}), std::nullopt);
    EXPECT_EQ(set.rawValue, 0x13u);
    EXPECT_TRUE(PeerCapabilities{0x3}.isSubset(set));
    // 0x5 is 0x4 and 0x1; the set 0x13 has 0x1 but not 0x4, so one shared bit is not enough.
    EXPECT_FALSE(PeerCapabilities{0x5}.isSubset(set));
    EXPECT_TRUE(set.isDisjoint({0x4}));
    // 0x13 and 0x6 share 0x2, so the exclusive or drops it and gives 0x15, while the intersection
    // keeps it alone.
    EXPECT_EQ((set ^ PeerCapabilities{0x6}).rawValue, 0x15u);
    EXPECT_EQ((set & PeerCapabilities{0x6}).rawValue, 0x2u);
    EXPECT_EQ(PeerCapabilities{}.isEmpty(), true);
}

}  // namespace
}  // namespace tablet_protocol
