/*
 * Pins down the 36-byte pen packet: its layout, the order of the decoder's checks and the values
 * at the edge of each range. One hand-written packet serves as the base, and two helpers return
 * altered copies of it, so each case differs from a valid packet just where it says. Decoding
 * gives either a packet or an error that names the first failed check. The lane policy is tested
 * beside it, as it sorts payloads into pen packets and control messages.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "DuroroDavedCore/SpikePacket.h"

namespace duroro_daved_core {
namespace {

using DecodeError = SpikePacket::DecodeError;

// A hover at (0.5, 0.25), pressure 0, tilt (1, -1), rotation -30, sequence 0x01020304,
// stroke 7, eraser flag, reserved byte 0xFF; written out by hand.
const std::vector<std::uint8_t> golden{
    0x30, 0x56, 0x52, 0x4D,  // magic
    0x04, 0x03, 0x02, 0x01,  // sequence
    0x00, 0x07, 0x01, 0xFF,  // kind, stroke, flags, reserved
    0x00, 0x00, 0x00, 0x3F,  // x 0.5
    0x00, 0x00, 0x80, 0x3E,  // y 0.25
    0x00, 0x00, 0x00, 0x00,  // pressure 0
    0x00, 0x00, 0x80, 0x3F,  // tiltX 1
    0x00, 0x00, 0x80, 0xBF,  // tiltY -1
    0x00, 0x00, 0xF0, 0xC1,  // rotation -30
};

// Takes the bytes by value, so the shared base packet stays intact. The float is written lowest
// byte first whatever the order of the host: 1.0f is 0x3F800000 and becomes 00 00 80 3F. Offsets
// run in steps of four from x at 12 to rotation at 32.
std::vector<std::uint8_t> withFloat(std::vector<std::uint8_t> bytes, std::size_t offset, float value) {
    const auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    }
    return bytes;
}

std::vector<std::uint8_t> withByte(std::vector<std::uint8_t> bytes, std::size_t offset, std::uint8_t value) {
    bytes[offset] = value;
    return bytes;
}

TEST(SpikePacketTest, DecodesTheGoldenBytes) {
    auto packet = SpikePacket::decode(golden);
    // An assertion that stops the test, because the packet is dereferenced below.
    ASSERT_TRUE(packet.has_value()) << packet.error().describe();
    // Sequence bytes 04 03 02 01 read as 0x01020304, lowest byte first. The 0xFF in the reserved
    // byte has no effect on the result.
    const SpikePacket expected{
        0x01020304, SpikePacket::Kind::hover, 0.5f, 0.25f, 0.0f, 1.0f, -1.0f, -30.0f, 7, true};
    EXPECT_EQ(*packet, expected);
    EXPECT_TRUE(QuicLanePolicy::isPenPacket(golden));
    EXPECT_FALSE(QuicLanePolicy::isControl(golden));
}

TEST(SpikePacketTest, EncodeWritesZeroReservedAndRoundTrips) {
    const SpikePacket packet = *SpikePacket::decode(golden);
    auto bytes = packet.encode();
    // Offset 11 is the reserved byte. It comes back as 0, so re-encoding does not repeat the input
    // byte for byte, though it decodes to an equal packet.
    std::vector<std::uint8_t> expected = withByte(golden, 11, 0);
    EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(SpikePacket::decode(bytes), packet);
}

TEST(SpikePacketTest, RefusesWithTheFirstFailingCheck) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // Wrong in both size and magic; the size must be the error reported.
    std::vector<std::uint8_t> shortWrongMagic(golden.begin(), golden.end() - 1);
    shortWrongMagic[0] = 0;
    struct Case {
        std::vector<std::uint8_t> bytes;
        DecodeError expected;
    };
    // Several rows break two rules to fix the order: size, magic, kind, then finiteness of all the
    // floats, then ranges. With x = 2 and y = NaN the error is notFinite("y"), so no range is
    // checked until every float is known to be finite. 1.0000001f is the next float above 1, the
    // smallest possible step out of range.
    const Case cases[] = {
        {shortWrongMagic, DecodeError::wrongSize(35)},
        {[] {
             auto b = golden;
             b.push_back(0);
             return b;
         }(),
         DecodeError::wrongSize(37)},
        {{}, DecodeError::wrongSize(0)},
        {withByte(golden, 3, 0x4E), DecodeError::wrongMagic()},
        {withFloat(withByte(golden, 8, 4), 12, nan), DecodeError::unknownKind(4)},
        {withByte(golden, 8, 0xFF), DecodeError::unknownKind(255)},
        {withFloat(withFloat(golden, 12, 2.0f), 16, nan), DecodeError::notFinite("y")},
        {withFloat(golden, 12, inf), DecodeError::notFinite("x")},
        {withFloat(golden, 20, nan), DecodeError::notFinite("pressure")},
        {withFloat(golden, 24, -inf), DecodeError::notFinite("tiltX")},
        {withFloat(golden, 28, nan), DecodeError::notFinite("tiltY")},
        {withFloat(withFloat(golden, 12, 5.0f), 32, inf), DecodeError::notFinite("rotation")},
        {withFloat(golden, 12, 1.0000001f), DecodeError::outOfRange("x")},
        {withFloat(golden, 16, -0.001f), DecodeError::outOfRange("y")},
        {withFloat(golden, 20, 1.5f), DecodeError::outOfRange("pressure")},
        {withFloat(golden, 24, 1.0000001f), DecodeError::outOfRange("tiltX")},
        {withFloat(golden, 28, -1.0000001f), DecodeError::outOfRange("tiltY")},
    };
    for (const Case& c : cases) {
        auto packet = SpikePacket::decode(c.bytes);
        ASSERT_FALSE(packet.has_value()) << c.expected.describe();
        EXPECT_EQ(packet.error(), c.expected) << packet.error().describe();
        // The lane policy must agree with the decoder and not go by magic or size alone.
        EXPECT_FALSE(QuicLanePolicy::isPenPacket(c.bytes));
    }
}

TEST(SpikePacketTest, AcceptsTheBoundaries) {
    // Negative zero compares equal to 0 and so passes the lower bound. Rotation has to be finite
    // but has no range, hence 1e30. Kind 3 is the last valid kind.
    const std::vector<std::uint8_t> accepted[] = {
        withFloat(withFloat(golden, 12, 1.0f), 20, 0.0f),
        withFloat(golden, 24, -1.0f),
        withFloat(golden, 12, -0.0f),
        withFloat(golden, 32, 1e30f),
        withByte(golden, 8, 3),
    };
    for (const auto& bytes : accepted) {
        EXPECT_TRUE(SpikePacket::decode(bytes).has_value());
    }
    // Bit 0 of the flags byte alone means eraser: 0xFF has it, 0xFE has the seven others and not
    // this one.
    EXPECT_TRUE(SpikePacket::decode(withByte(golden, 10, 0xFF))->eraser);
    EXPECT_FALSE(SpikePacket::decode(withByte(golden, 10, 0xFE))->eraser);
}

TEST(SpikePacketTest, EveryTruncationIsRefusedBySize) {
    for (std::size_t n = 0; n < golden.size(); ++n) {
        // The prefix is a view into the base packet, so no bytes are copied. Lengths 0 to 35 must
        // be refused by size before a field is read.
        std::span<const std::uint8_t> prefix(golden.data(), n);
        EXPECT_EQ(SpikePacket::decode(prefix).error(), DecodeError::wrongSize(static_cast<std::int64_t>(n)));
    }
}

TEST(SpikePacketTest, KindsAndDescriptions) {
    for (SpikePacket::Kind kind : base::allCases<SpikePacket::Kind>) {
        EXPECT_EQ(base::fromRaw<SpikePacket::Kind>(static_cast<std::uint8_t>(kind)), kind);
    }
    // The kinds run from 0 to 3, so 4 is the first value without one.
    EXPECT_EQ(base::fromRaw<SpikePacket::Kind>(4), std::nullopt);
    EXPECT_EQ(DecodeError::wrongSize(35).describe(), "wrongSize(35)");
    EXPECT_EQ(DecodeError::notFinite("x").describe(), "notFinite(\"x\")");
    EXPECT_EQ(DecodeError::wrongMagic().describe(), "wrongMagic");
}

TEST(QuicLanePolicyTest, ControlPayloads) {
    auto bytes = [](std::string_view text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    // The bare four-byte tag is enough; no payload has to follow.
    for (std::string_view tag : {"IVRM", "MVRM", "EVRM", "QVRM", "WVRM", "PVRM", "JVRM", "UVRM", "CVRM"}) {
        EXPECT_TRUE(QuicLanePolicy::isControl(bytes(tag))) << tag;
    }
    // The ending VRM is not sufficient, since the first letter must be a listed one. "IVR" is too
    // short to hold a tag, and "IVRX" differs in its last byte.
    for (std::string_view other : {"HVRM", "KVRM", "LVRM", "IVR", "IVRX", ""}) {
        EXPECT_FALSE(QuicLanePolicy::isControl(bytes(other))) << other;
    }
}

}  // namespace
}  // namespace duroro_daved_core
