/*
 * Checks the binary forms of two messages, MappingConfig (tag letter M) and MappingTarget (T),
 * against payloads put together by hand. The helpers write raw bytes without validating them, so
 * the tests can feed the decoders values that the make functions would refuse or adjust. Golden
 * tests pin the exact layout, and round trips show that an encoded value decodes to an equal one.
 * The config has two wire versions, and the presence of a placement decides which one encode
 * produces. Gains out of range are corrected when a config is made but refused when one is
 * decoded, while bad sizes are refused in both directions.
 */
#include "LinkFraming/MappingConfig.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "LinkMessageTestSupport.h"

namespace link_framing {
namespace {

using tablet_mapping::MapArea;
using tablet_mapping::MapDisplays;
using tablet_mapping::MappingMode;
using tablet_mapping::MappingPlacement;
using tablet_mapping::MapSize;
using testing::Bytes;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Writes the raw bits of the float, low byte first, so 1.0f (0x3F800000) becomes 00 00 80 3F. The
// returned reference is the buffer passed in, which lets callers end with it in a return
// statement.
Bytes& appendF32(Bytes& bytes, float value) {
    return testing::appendLE32(bytes, std::bit_cast<std::uint32_t>(value));
}

// Version 1 takes 20 bytes: a four-byte tag, the version at 4, the mode at 5, two bytes at 6 and 7
// that must be zero, then gain, width and height as floats at 8, 12 and 16. Nonzero b6 or b7
// therefore gives a payload to be refused.
Bytes configV1(std::uint8_t mode, float gain, float width, float height, std::uint8_t b6 = 0,
               std::uint8_t b7 = 0) {
    Bytes bytes = testing::tagged('M', {1, mode, b6, b7});
    appendF32(bytes, gain);
    appendF32(bytes, width);
    return appendF32(bytes, height);
}

// Version 2 puts area and displays in bytes 6 and 7, which version 1 keeps at zero, and adds four
// bytes after the floats, 24 in total. The flags sit at 20 and the reserved parameter lands at 22.
// Mode 0, gain 1 and a 1024 by 768 surface are fixed.
Bytes configV2(std::uint8_t area, std::uint8_t displays, std::uint8_t flags, std::uint8_t reserved = 0) {
    Bytes bytes = testing::tagged('M', {2, 0, area, displays});
    appendF32(bytes, 1.0f);
    appendF32(bytes, 1024.0f);
    appendF32(bytes, 768.0f);
    bytes.insert(bytes.end(), {flags, 0, reserved, 0});
    return bytes;
}

TEST(MappingConfig, GoldenBytesForBothVersions) {
    const auto v1 = MappingConfig::make(MappingMode::mouse, 1.5, {1024, 768}, std::nullopt);
    ASSERT_TRUE(v1);
    EXPECT_EQ(v1->encode(), configV1(1, 1.5f, 1024, 768));

    // The expected bytes are area 3 for rightHalf, displays 1 for all, and flags 1, because only
    // the first of the two booleans is true.
    const MappingPlacement placement{MapArea::rightHalf, MapDisplays::all, true, false};
    const auto v2 = MappingConfig::make(MappingMode::screen, 1.0, {1024, 768}, placement);
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->encode(), configV2(3, 1, 1));
}

TEST(MappingConfig, DecodesTheVersionOneExample) {
    const auto config = MappingConfig::decode(configV1(1, 1.5f, 1024, 768));
    ASSERT_TRUE(config);
    EXPECT_EQ(config->mode(), MappingMode::mouse);
    EXPECT_EQ(config->gain(), 1.5);
    EXPECT_EQ(config->surface(), (MapSize{1024, 768}));
    EXPECT_FALSE(config->placement());
}

TEST(MappingConfig, VersionTwoFlagsAndPlacement) {
    // Runs through each combination of the two defined bits. Bit 0 maps to the first boolean of
    // the placement and bit 1 to the second, so flags 2 gives false and true.
    for (std::uint8_t flags = 0; flags < 4; ++flags) {
        const auto config = MappingConfig::decode(configV2(2, 1, flags));
        ASSERT_TRUE(config) << int{flags};
        EXPECT_EQ(config->placement(), (MappingPlacement{MapArea::leftHalf, MapDisplays::all,
                                                         (flags & 1) != 0, (flags & 2) != 0}));
        EXPECT_EQ(MappingConfig::decode(config->encode()), config);
    }
}

TEST(MappingConfig, DecodingIsStrict) {
    for (const Bytes& valid : {configV1(0, 1, 64, 8192), configV2(0, 0, 3)}) {
        testing::expectExactLength(valid, MappingConfig::decode);
        testing::expectTagAndVersionChecked(valid, MappingConfig::decode);
    }
    // These two payloads carry the length of the other version: a version 2 header cut to 20
    // bytes, and a version 1 message padded with zeros to 24. Both lengths are valid in
    // themselves, so the decoder has to check length against version.
    Bytes v2Short = configV2(0, 0, 0);
    v2Short[4] = 2;
    v2Short.resize(20);
    Bytes v1Long = configV1(0, 1, 100, 100);
    v1Long.resize(24, 0);
    // Each entry breaks a single rule and is otherwise well formed, so a failure points at one
    // check. The numeric ones lie just outside the limits, such as 0.2499 against a lowest gain of
    // 0.25.
    const std::pair<const char*, Bytes> refused[] = {
        {"v1 byte 6 set", configV1(1, 1.5f, 1024, 768, 1)},
        {"v1 byte 7 set", configV1(1, 1.5f, 1024, 768, 0, 1)},
        {"mode 2", configV1(2, 1, 100, 100)},
        {"gain 0.2499", configV1(0, 0.2499f, 100, 100)},
        {"gain 3.0001", configV1(0, 3.0001f, 100, 100)},
        {"gain NaN", configV1(0, std::numeric_limits<float>::quiet_NaN(), 100, 100)},
        {"gain infinite", configV1(0, std::numeric_limits<float>::infinity(), 100, 100)},
        {"width 63.9", configV1(0, 1, 63.9f, 100)},
        {"height 8192.5", configV1(0, 1, 100, 8192.5f)},
        {"height NaN", configV1(0, 1, 100, std::numeric_limits<float>::quiet_NaN())},
        {"width negative", configV1(0, 1, -100, 100)},
        {"v2 in 20 bytes", v2Short},
        {"v1 in 24 bytes", v1Long},
        {"area 4", configV2(4, 0, 0)},
        {"displays 2", configV2(0, 2, 0)},
        {"flags 4", configV2(0, 0, 4)},
        {"reserved set", configV2(0, 0, 0, 1)},
    };
    for (const auto& [name, payload] : refused)
        EXPECT_FALSE(MappingConfig::decode(payload)) << name;
    // The limits themselves are allowed: gain from 0.25 to 3 and each side from 64 to 8192.
    for (const Bytes& edge : {configV1(0, 0.25f, 64, 8192), configV1(0, 3, 8192, 64)}) {
        EXPECT_TRUE(MappingConfig::decode(edge));
    }
}

TEST(MappingConfig, ConstructorNormalisesTheGainAndChecksTheSurface) {
    struct Case {
        double gain;
        double stored;
    };
    // Finite gains are clamped, so 0.2 becomes 0.25 and 3.5 becomes 3, while NaN and infinity fall
    // back to 1 instead of the nearest limit. The value kept is already rounded to float, as 1.1
    // shows; without that, the decoded config would not equal the original.
    for (const Case c : {Case{0.2, 0.25}, Case{3.5, 3}, Case{nan, 1}, Case{-INFINITY, 1}, Case{0.25, 0.25},
                         Case{1.1, static_cast<double>(1.1f)}}) {
        const auto config = MappingConfig::make(MappingMode::screen, c.gain, {100, 100}, std::nullopt);
        ASSERT_TRUE(config) << c.gain;
        EXPECT_EQ(config->gain(), c.stored) << c.gain;
        EXPECT_EQ(MappingConfig::decode(config->encode()), config) << c.gain;
    }
    // Unlike the gain, a surface outside the limits is not corrected: no config is made at all.
    for (const MapSize surface : {MapSize{63.9, 100}, MapSize{100, 8192.5}, MapSize{nan, 100},
                                  MapSize{100, nan}, MapSize{INFINITY, 100}}) {
        EXPECT_FALSE(MappingConfig::make(MappingMode::screen, 1, surface, std::nullopt)) << surface.width;
    }
    const auto rounded = MappingConfig::make(MappingMode::screen, 1, {100.1, 64}, std::nullopt);
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->surface().width, static_cast<double>(100.1f));
}

TEST(MappingConfig, PayloadsSendVersionTwoThenVersionOne) {
    const MappingPlacement placement{MapArea::centreHalf, MapDisplays::main, false, true};
    const auto config = MappingConfig::make(MappingMode::mouse, 2, {2048, 1536}, placement);
    ASSERT_TRUE(config);
    // The order matters: the fuller version 2 form comes first, and the version 1 form repeats the
    // config without its placement. A config that has no placement yields a single payload.
    const auto payloads = config->payloads();
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0].size(), MappingConfig::version2Bytes);
    EXPECT_EQ(payloads[1].size(), MappingConfig::version1Bytes);
    EXPECT_EQ(MappingConfig::decode(payloads[0]), config);
    EXPECT_EQ(MappingConfig::decode(payloads[1]), config->withPlacement(std::nullopt));

    const auto plain = config->withPlacement(std::nullopt);
    EXPECT_EQ(plain.payloads(), (std::vector<Bytes>{plain.encode()}));
    EXPECT_EQ(plain.withPlacement(placement), config);
}

TEST(MappingConfig, SettingsCarryModeGainAndSurfaceOnly) {
    const MappingPlacement placement{MapArea::leftHalf, MapDisplays::all, false, false};
    const auto config = MappingConfig::make(MappingMode::mouse, 2.5, {300, 200}, placement);
    ASSERT_TRUE(config);
    // The placement set above must leave no trace here: region stays whole and bounds stay empty
    // although the config asks for leftHalf.
    const auto settings = config->settings();
    EXPECT_EQ(settings.mode, MappingMode::mouse);
    EXPECT_EQ(static_cast<double>(settings.gain), 2.5);
    EXPECT_EQ(settings.surface, (MapSize{300, 200}));
    EXPECT_EQ(settings.region, tablet_mapping::UnitRegion::whole);
    EXPECT_FALSE(settings.bounds);
    EXPECT_TRUE(settings.keepsShape);
    EXPECT_TRUE(settings.accelerates);
}

TEST(MappingTarget, GoldenBytesAndRoundTrip) {
    const auto target = MappingTarget::make(MappingMode::screen, true, {1920, 1080});
    ASSERT_TRUE(target);
    // After the tag come version 1, mode 0 for screen, the pending flag and a reserved zero, then
    // width and height as floats, 16 bytes in all.
    Bytes golden = testing::tagged('T', {1, 0, 1, 0});
    appendF32(golden, 1920.0f);
    appendF32(golden, 1080.0f);
    EXPECT_EQ(target->encode(), golden);
    EXPECT_EQ(MappingTarget::decode(golden), target);
    testing::expectExactLength(golden, MappingTarget::decode);
    testing::expectTagAndVersionChecked(golden, MappingTarget::decode);
}

TEST(MappingTarget, ConstructorAndDecoderApplyTheRange) {
    struct Case {
        MapSize size;
        bool made;
    };
    // Both ends of the range, 1 and 65536, are accepted. Every size goes through make and through
    // a handwritten payload, so the two paths cannot drift apart in what they allow.
    for (const Case c : {Case{{1, 65536}, true}, Case{{0.5, 100}, false}, Case{{65537, 100}, false},
                         Case{{100, nan}, false}, Case{{100, 0}, false}}) {
        const auto target = MappingTarget::make(MappingMode::mouse, false, c.size);
        EXPECT_EQ(target.has_value(), c.made) << c.size.width << "x" << c.size.height;
        Bytes payload = testing::tagged('T', {1, 1, 0, 0});
        appendF32(payload, static_cast<float>(c.size.width));
        appendF32(payload, static_cast<float>(c.size.height));
        EXPECT_EQ(MappingTarget::decode(payload).has_value(), c.made) << c.size.width << "x" << c.size.height;
    }
    // The stored width is the nearest float to 1000.3, the same value a receiver would read.
    const auto rounded = MappingTarget::make(MappingMode::screen, false, {1000.3, 2});
    ASSERT_TRUE(rounded);
    EXPECT_EQ(rounded->target().width, static_cast<double>(1000.3f));
}

TEST(MappingTarget, DecodingRefusesBadFlagBytes) {
    // Only the three bytes after the version vary. The mode and pending bytes accept 0 or 1, and
    // the reserved byte must be 0.
    const auto payload = [](std::uint8_t mode, std::uint8_t pending, std::uint8_t reserved) {
        Bytes bytes = testing::tagged('T', {1, mode, pending, reserved});
        appendF32(bytes, 100);
        return appendF32(bytes, 100);
    };
    EXPECT_TRUE(MappingTarget::decode(payload(1, 1, 0)));
    EXPECT_FALSE(MappingTarget::decode(payload(2, 0, 0)));
    EXPECT_FALSE(MappingTarget::decode(payload(0, 2, 0)));
    EXPECT_FALSE(MappingTarget::decode(payload(0, 0, 1)));
}

}  // namespace
}  // namespace link_framing
