/*
 * Pins the wire form and the rules of RelativeGain, TabletConfig and ConfigAck, and the way a
 * config becomes a TabletMapping for a display. Valid values go through make, encode and decode
 * and are compared with fixed bytes. Invalid payloads are built by hand with ByteBuilder, since
 * make would refuse to create them, and the decoder must answer with one exact error. Many cases
 * break two rules at once or sit one step past a limit, so they fix the order of checks as well as
 * the limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PayloadTestSupport.h"
#include "TabletProtocol/ConfigAck.h"
#include "TabletProtocol/TabletConfig.h"

namespace tablet_protocol {
namespace {

using payload_test::ByteBuilder;
using payload_test::Bytes;

// A config that passes every rule, with only the display and the region open to change. Calling
// value() throws if a part is refused, so a tightened limit shows up here first.
TabletConfig sampleConfig(std::uint32_t displayID = 7,
                          PixelRect region = PixelRect::make(10, 20, 1000, 800).value()) {
    return TabletConfig::make(3, displayID, region, SurfaceSize::make(2048, 1536).value(), AspectPolicy::fit,
                              QuarterTurn::clockwise90, PointerMode::relative,
                              RelativeGain::make(512).value(),
                              PressureCurve::make({100}, {65000}, {30000}, {40000}).value())
        .value();
}

// The sample's payload with fields replaceable by position.
struct ConfigBytes {
    // Defaults encode to the same bytes as sampleConfig(). Fields are plain integers, so a case
    // can hold values the real types refuse, such as a negative y or rotation 4.
    std::uint32_t revision = 3;
    std::int32_t x = 10, y = 20, width = 1000, height = 800;
    std::uint16_t surfaceWidth = 2048, surfaceHeight = 1536;
    std::uint8_t aspect = 0, rotation = 1, pointerMode = 1;
    std::uint16_t gain = 512;
    std::uint16_t threshold = 100, fullAt = 65000;

    // The call order is the wire order and must match the encoder. The display ID and the two
    // pressure control values are fixed, so no case can vary them. The widths add up to 8 + 16 + 4
    // + 3 + 2 + 8 = 41 bytes.
    Bytes bytes() const {
        return ByteBuilder()
            .u32(revision)
            .u32(7)
            .i32(x)
            .i32(y)
            .i32(width)
            .i32(height)
            .u16(surfaceWidth)
            .u16(surfaceHeight)
            .u8(aspect)
            .u8(rotation)
            .u8(pointerMode)
            .u16(gain)
            .u16(threshold)
            .u16(fullAt)
            .u16(30000)
            .u16(40000)
            .bytes();
    }
};

// The multiplier is the raw value divided by 256: 64 gives 0.25 and 2048 gives 8.0. Both limits
// are accepted, while 63 and 2049 fall just outside.
TEST(RelativeGainTest, RawRange) {
    EXPECT_EQ(RelativeGain::make(64)->multiplier(), 0.25);
    EXPECT_EQ(RelativeGain::make(2048)->multiplier(), 8.0);
    EXPECT_EQ(RelativeGain::unity.multiplier(), 1.0);
    for (const std::uint16_t raw : std::initializer_list<std::uint16_t>{0, 63, 2049, 65535}) {
        EXPECT_EQ(RelativeGain::make(raw), std::unexpected(WireError::valueOutOfRange("relativeGain")))
            << raw;
    }
}

TEST(TabletConfigTest, GoldenBytesAndRoundTrip) {
    // Numbers are little-endian: the width 1000 is 0x03E8 and appears as E8 03, and fullAt 65000
    // is 0xFDE8 and appears as E8 FD.
    const Bytes golden = {0x03, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x14, 0x00,
                          0x00, 0x00, 0xE8, 0x03, 0x00, 0x00, 0x20, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00, 0x06,
                          0x00, 0x01, 0x01, 0x00, 0x02, 0x64, 0x00, 0xE8, 0xFD, 0x30, 0x75, 0x40, 0x9C};
    ASSERT_EQ(golden.size(), maxPayloadBytes(MessageType::tabletConfig));
    EXPECT_EQ(payload_test::encoded(sampleConfig()), golden);
    // Ties the hand-built payload to the encoder's output. The decoder cases below rely on this,
    // since each of them changes only some fields of these bytes.
    EXPECT_EQ(ConfigBytes{}.bytes(), golden);
    payload_test::expectRoundTrip(sampleConfig());
    // Every other argument is acceptable, so the error can come only from revision 0.
    EXPECT_EQ(TabletConfig::make(0, 7, sampleConfig().region(), sampleConfig().surface(), AspectPolicy::fit,
                                 QuarterTurn::none, PointerMode::absolute, RelativeGain::unity,
                                 PressureCurve::linear),
              std::unexpected(WireError::valueOutOfRange("revision")));
}

TEST(TabletConfigTest, TruncationNamesTheMissingField) {
    const Bytes payload = ConfigBytes{}.bytes();
    payload_test::expectEveryTruncationRejected<TabletConfig>(payload);
    // (first offset of the field, its label)
    const std::vector<std::pair<std::size_t, std::string>> layout = {
        {0, "revision"},
        {4, "displayID"},
        {8, "region.x"},
        {12, "region.y"},
        {16, "region.width"},
        {20, "region.height"},
        {24, "surface.width"},
        {26, "surface.height"},
        {28, "aspect"},
        {29, "rotation"},
        {30, "pointerMode"},
        {31, "relativeGain"},
        {33, "pressure.threshold"},
        {35, "pressure.fullAt"},
        {37, "pressure.controlX"},
        {39, "pressure.controlY"},
    };
    // Each offset is the previous one plus the width of that field: the gain starts at 31 and
    // takes two bytes, so the threshold starts at 33. A new or resized field shifts every later
    // entry.
    payload_test::expectTruncationLabels<TabletConfig>(payload, layout);
}

// When space runs out, the encoder names the integer width and not the field, unlike the decoder.
// The error also carries the size the write would have reached. With capacity 8, revision and
// display ID fit exactly, and region.x then needs 12 bytes, which gives "i32" and 12.
TEST(TabletConfigTest, EncoderLabelsEachValueByWidth) {
    const TabletConfig config = sampleConfig();
    payload_test::expectEveryShortWriterRefused(config, 41);
    struct Case {
        std::size_t capacity;
        const char* field;
        std::int64_t reached;
    };
    // Capacities 23 and 24 stand on either side of the region's end: 23 cuts its last i32, while
    // 24 holds the region whole and fails on the first surface u16.
    for (const Case c : {Case{3, "u32", 4}, Case{8, "i32", 12}, Case{23, "i32", 24}, Case{24, "u16", 26},
                         Case{30, "u8", 31}, Case{40, "u16", 41}}) {
        WireWriter writer(c.capacity);
        EXPECT_EQ(config.encode(writer), std::unexpected(WireError::countOutOfRange(
                                             c.field, c.reached, {0, static_cast<std::int64_t>(c.capacity)})))
            << c.capacity;
    }
}

// The error reported for a payload with several faults depends on the order of checks, which these
// cases pin: region, surface, enums, gain, pressure and finally revision. Revision is read first
// but judged last. A case without an error must decode and encode back to the same bytes.
TEST(TabletConfigTest, DecoderChecksEachGroupAsItIsRead) {
    struct Case {
        const char* name;
        ConfigBytes bytes;
        std::optional<WireError> error;
    };
    // Applies one change to a fresh default payload, so no case inherits the edits of another.
    const auto with = [](auto change) {
        ConfigBytes bytes;
        change(bytes);
        return bytes;
    };
    const std::string pressureText = "pressure threshold must be below fullAt";
    const std::vector<Case> cases = {
        {"full-width region", with([](auto& b) {
             // The right edge is 0 + 32768 = 32768, which is still allowed.
             b.x = 0;
             b.width = 32768;
         }),
         std::nullopt},
        {"largest surface", with([](auto& b) {
             b.surfaceWidth = 8192;
             b.surfaceHeight = 8192;
         }),
         std::nullopt},
        {"region past 32768", with([](auto& b) {
             // The same width moved by one pixel ends at 32769 and is refused, so the limit
             // applies to the edge and not to the width alone.
             b.x = 1;
             b.width = 32768;
         }),
         WireError::valueOutOfRange("pixelRect")},
        {"negative region", with([](auto& b) { b.y = -1; }), WireError::valueOutOfRange("pixelRect")},
        {"zero height", with([](auto& b) { b.height = 0; }), WireError::valueOutOfRange("pixelRect")},
        {"surface 8193", with([](auto& b) { b.surfaceWidth = 8193; }),
         WireError::valueOutOfRange("surfaceSize")},
        {"aspect 2", with([](auto& b) { b.aspect = 2; }), WireError::unknownEnumValue("aspect", 2)},
        {"rotation 4", with([](auto& b) { b.rotation = 4; }), WireError::unknownEnumValue("rotation", 4)},
        {"pointer mode 2", with([](auto& b) { b.pointerMode = 2; }),
         WireError::unknownEnumValue("pointerMode", 2)},
        {"gain 63", with([](auto& b) { b.gain = 63; }), WireError::valueOutOfRange("relativeGain")},
        {"gain 2049", with([](auto& b) { b.gain = 2049; }), WireError::valueOutOfRange("relativeGain")},
        {"threshold at fullAt", with([](auto& b) { b.threshold = 65000; }),
         WireError::inconsistent(pressureText)},
        {"revision 0", with([](auto& b) { b.revision = 0; }), WireError::valueOutOfRange("revision")},
        {"pressure rule before revision", with([](auto& b) {
             // Threshold and fullAt are both 9, which breaks the strict "below" rule. That error
             // wins although revision 0 is invalid too.
             b.revision = 0;
             b.threshold = b.fullAt = 9;
         }),
         WireError::inconsistent(pressureText)},
        {"region before surface", with([](auto& b) {
             // Both widths are zero, and the region's error must be the one returned.
             b.width = 0;
             b.surfaceWidth = 0;
         }),
         WireError::valueOutOfRange("pixelRect")},
        {"enums before gain", with([](auto& b) {
             // The gain 0 is below the minimum of 64, but the unknown rotation is reported first.
             b.rotation = 9;
             b.gain = 0;
         }),
         WireError::unknownEnumValue("rotation", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto config = payload_test::decoded<TabletConfig>(c.bytes.bytes());
        if (c.error) {
            EXPECT_EQ(config, std::unexpected(*c.error));
        } else {
            ASSERT_TRUE(config) << config.error().describe();
            EXPECT_EQ(payload_test::encoded(*config), c.bytes.bytes());
        }
    }
}

TEST(TabletConfigTest, MappingForATargetDisplay) {
    // Points and pixels are equal here. The sample region ends at 10 + 1000 = 1010 and 20 + 800 =
    // 820, exactly on the display's edges, so this also shows that touching the edge is allowed.
    DisplayDescriptor::Fields fields{.displayID = 7,
                                     .widthPoints = 1010,
                                     .heightPoints = 820,
                                     .pixelWidth = 1010,
                                     .pixelHeight = 820,
                                     .name = "Side"};
    const auto target = DisplayDescriptor::make(fields).value();
    const TabletConfig config = sampleConfig();
    const auto mapping = TabletMapping::make(target, config);
    ASSERT_TRUE(mapping);
    // The overload taking a config must give the same mapping as passing its surface, region,
    // aspect and rotation one by one.
    EXPECT_EQ(*mapping, TabletMapping::make(config.surface(), target, config.region(), config.aspect(),
                                            config.rotation())
                            .value());
    // The 1000 x 800 region is wider than the turned 1536 x 2048 surface: only a band of its height is live.
    EXPECT_EQ(mapping->activeArea().x0, 0u);
    // Using the full turned width of 1536, the region's shape needs only 1536 * 800 / 1000 =
    // 1228.8 of the 2048 height, so the live band starts below the top.
    EXPECT_GT(mapping->activeArea().y0, 0u);

    // The config names display 8 while the target is 7, so it is refused even though its region
    // would fit.
    EXPECT_EQ(TabletMapping::make(target, sampleConfig(8)),
              std::unexpected(WireError::inconsistent("config targets a different display")));
    // The region is a valid PixelRect by itself, but 11 + 1000 = 1011 goes one past the display's
    // width of 1010.
    EXPECT_EQ(TabletMapping::make(target, sampleConfig(7, PixelRect::make(11, 0, 1000, 10).value())),
              std::unexpected(WireError::inconsistent("region lies outside the display")));
}

TEST(ConfigAckTest, GoldenBytesAndRoundTrip) {
    const auto ack = ConfigAck::make(MessageType::expressKeyLayout, 0x01020304, ConfigStatus::rejected,
                                     ConfigRejection::staleRevision);
    ASSERT_TRUE(ack);
    // The revision has four different bytes, so a wrong byte order could not go unnoticed:
    // 0x01020304 is stored as 04 03 02 01 between the type and the status.
    const Bytes golden = {0x11, 0x04, 0x03, 0x02, 0x01, 0x02, 0x03};
    ASSERT_EQ(golden.size(), maxPayloadBytes(MessageType::configAck));
    EXPECT_EQ(payload_test::encoded(*ack), golden);
    payload_test::expectRoundTrip(*ack);
    payload_test::expectTruncationLabels<ConfigAck>(
        golden, {{0, "ackedType"}, {1, "revision"}, {5, "status"}, {6, "rejection"}});
    payload_test::expectEveryShortWriterRefused(*ack, golden.size());
    // Revision 0 is not refused.
    payload_test::expectRoundTrip(ConfigAck::make(MessageType::tabletConfig, 0,
                                                  ConfigStatus::deferredUntilNeutral, ConfigRejection::none)
                                      .value());
}

// Unknown raw values are refused as enum errors, and known values that do not belong together as
// inconsistencies. Where both combination rules are broken, as with type 0x05 rejected without a
// reason, the rule on the acknowledged type is reported.
TEST(ConfigAckTest, RulesAndRawValues) {
    const std::string ackText = "configAck may acknowledge only tabletConfig or expressKeyLayout";
    const std::string rejectionText = "a rejection reason is required exactly when status is rejected";
    struct Case {
        const char* name;
        std::uint8_t type, status, rejection;
        std::optional<WireError> error;
    };
    // Rejection 4 is refused although 3 and 5 are both valid, so a plain upper-limit check on the
    // raw value would not be enough.
    const std::vector<Case> cases = {
        {"applied", 0x10, 0, 0, std::nullopt},
        {"rejected unsupported", 0x10, 2, 5, std::nullopt},
        {"rejected without reason", 0x10, 2, 0, WireError::inconsistent(rejectionText)},
        {"applied with reason", 0x11, 0, 1, WireError::inconsistent(rejectionText)},
        {"acknowledges displayList", 0x12, 0, 0, WireError::inconsistent(ackText)},
        {"type rule first", 0x05, 2, 0, WireError::inconsistent(ackText)},
        {"no message type", 0x99, 0, 0, WireError::unknownEnumValue("ackedType", 0x99)},
        {"status 3", 0x10, 3, 0, WireError::unknownEnumValue("status", 3)},
        {"rejection 4", 0x10, 2, 4, WireError::unknownEnumValue("rejection", 4)},
        {"rejection 6", 0x10, 2, 6, WireError::unknownEnumValue("rejection", 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes payload = ByteBuilder().u8(c.type).u32(42).u8(c.status).u8(c.rejection).bytes();
        const auto ack = payload_test::decoded<ConfigAck>(payload);
        if (c.error) {
            EXPECT_EQ(ack, std::unexpected(*c.error));
        } else {
            ASSERT_TRUE(ack) << ack.error().describe();
            EXPECT_EQ(payload_test::encoded(*ack), payload);
        }
    }
    // Building an ack directly is held to the same two rules as decoding one.
    EXPECT_EQ(ConfigAck::make(MessageType::displayList, 1, ConfigStatus::applied, ConfigRejection::none),
              std::unexpected(WireError::inconsistent(ackText)));
    EXPECT_EQ(ConfigAck::make(MessageType::tabletConfig, 1, ConfigStatus::rejected, ConfigRejection::none),
              std::unexpected(WireError::inconsistent(rejectionText)));
}

}  // namespace
}  // namespace tablet_protocol
