/*
 * Covers WireError as a value: which errors compare equal, how the values inside a case are
 * reached, and the text each one gives for logs. Other tests compare whole errors to tell failures
 * apart, so they lean on the equality checked here. The descriptions are matched character for
 * character, so a change of wording or number format has to be made in the table too.
 */
#include "TabletProtocol/WireError.h"

#include <gtest/gtest.h>

#include "TabletProtocol/MessageType.h"

namespace tablet_protocol {
namespace {

TEST(WireErrorTest, EqualityComparesCaseAndEveryValue) {
    // The three inequalities below each change one value, first the allowed range, then the field,
    // then the count, so a comparison that skips one of them fails.
    const auto error = WireError::countOutOfRange("u8", 42, {0, 41});
    EXPECT_EQ(error, WireError::countOutOfRange("u8", 42, {0, 41}));
    EXPECT_NE(error, WireError::countOutOfRange("u8", 42, {1, 41}));
    EXPECT_NE(error, WireError::countOutOfRange("u16", 42, {0, 41}));
    EXPECT_NE(error, WireError::countOutOfRange("u8", 43, {0, 41}));
    // Both hold just the field name x, so only the case tells them apart.
    EXPECT_NE(WireError::truncated("x"), WireError::invalidText("x"));
    EXPECT_NE(WireError::trailingBytes(MessageType::ping, 1), WireError::trailingBytes(MessageType::pong, 1));
    EXPECT_EQ(WireError::badMagic(), WireError::badMagic());
    // Neither case is given a value, which leaves the case itself as the sole difference.
    EXPECT_NE(WireError::badMagic(), WireError::zeroSequence());
}

TEST(WireErrorTest, ExposesTheCaseValues) {
    const auto error = WireError::unknownEnumValue("rotation", 7);
    ASSERT_TRUE(error.is<WireError::UnknownEnumValue>());
    EXPECT_EQ(error.as<WireError::UnknownEnumValue>()->field, "rotation");
    EXPECT_EQ(error.as<WireError::UnknownEnumValue>()->raw, 7u);
    // Asking for another case gives a null pointer, so the result of as must be tested before use
    // unless is has confirmed the case.
    EXPECT_EQ(error.as<WireError::InvalidText>(), nullptr);
}

TEST(WireErrorTest, DescribesEveryCaseForLogs) {
    // Sizes, counts and versions are printed in decimal, while message types and flags take two
    // hex digits. Checksums are padded to eight, so 0x1 becomes 0x00000001. A range is written
    // with both ends included, as 0...41.
    const std::vector<std::pair<WireError, std::string>> cases = {
        {WireError::frameTooLarge(5000, 4735), "frameTooLarge(size: 5000, limit: 4735)"},
        {WireError::truncated("sessionID"), "truncated(field: \"sessionID\")"},
        {WireError::unsupportedWireVersion(2), "unsupportedWireVersion(2)"},
        {WireError::unknownMessageType(0x06), "unknownMessageType(0x06)"},
        {WireError::unsupportedMessageVersion(MessageType::hello, 3),
         "unsupportedMessageVersion(type: hello, version: 3)"},
        {WireError::reservedFlagsSet(0x80), "reservedFlagsSet(0x80)"},
        {WireError::payloadLengthMismatch(10, 9), "payloadLengthMismatch(declared: 10, actual: 9)"},
        {WireError::payloadTooLarge(MessageType::videoChunk, 1161, 1160),
         "payloadTooLarge(type: videoChunk, size: 1161, limit: 1160)"},
        {WireError::trailingBytes(MessageType::configAck, 2), "trailingBytes(type: configAck, count: 2)"},
        {WireError::sessionRule(MessageType::helloAck), "sessionRule(type: helloAck)"},
        {WireError::countOutOfRange("u8", 42, {0, 41}),
         "countOutOfRange(field: \"u8\", count: 42, allowed: 0...41)"},
        {WireError::valueOutOfRange("requestID"), "valueOutOfRange(field: \"requestID\")"},
        {WireError::unknownEnumValue("reason", 255), "unknownEnumValue(field: \"reason\", raw: 255)"},
        {WireError::invalidText("appVersion"), "invalidText(field: \"appVersion\")"},
        {WireError::inconsistent("percentiles must satisfy p50 <= p95 <= max"),
         "inconsistent(\"percentiles must satisfy p50 <= p95 <= max\")"},
        {WireError::checksumMismatch(0xCBF43926, 0x1),
         "checksumMismatch(expected: 0xCBF43926, actual: 0x00000001)"},
        {WireError::badMagic(), "badMagic"},
        {WireError::zeroSequence(), "zeroSequence"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.describe(), text);
    }
}

}  // namespace
}  // namespace tablet_protocol
