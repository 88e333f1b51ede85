/*
 * Holds the message types, lanes and size limits to a catalogue written out by hand, then checks
 * the raw enum conversion and the contract for payload records. kCatalogue drives the first tests:
 * types are looked up from it, its codes decide which bytes must be unknown, and its largest
 * payload must equal the wire limit. Shade, Beacon and EncodeOnly are small types made for these
 * tests, so the generic helpers can be checked apart from the real messages.
 */
#include "TabletProtocol/MessageType.h"

#include <gtest/gtest.h>

#include <set>

#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/WireProtocol.h"

namespace tablet_protocol {
namespace {

// One expected row per message type. maxPayload counts payload bytes without the frame header,
// which is added separately when the video chunk is checked against the datagram size.
struct CatalogueRow {
    MessageType type;
    std::uint8_t code;
    Lane lane;
    bool fromIPad;
    bool fromMac;
    std::size_t maxPayload;
};

// The message catalogue as published for both peers.
const std::vector<CatalogueRow> kCatalogue = {
    {MessageType::hello, 0x01, Lane::control, true, false, 41},
    {MessageType::helloAck, 0x02, Lane::control, false, true, 43},
    {MessageType::ping, 0x03, Lane::control, true, true, 4},
    {MessageType::pong, 0x04, Lane::control, true, true, 20},
    {MessageType::goodbye, 0x05, Lane::control, true, true, 1},
    {MessageType::tabletConfig, 0x10, Lane::control, true, false, 41},
    {MessageType::expressKeyLayout, 0x11, Lane::control, true, false, 4695},
    {MessageType::displayList, 0x12, Lane::control, false, true, 1509},
    {MessageType::configAck, 0x13, Lane::control, false, true, 7},
    {MessageType::penSamples, 0x20, Lane::inputStream, true, false, 737},
    {MessageType::penPropertyUpdate, 0x21, Lane::inputStream, true, false, 34},
    {MessageType::proximity, 0x22, Lane::inputTransition, true, false, 9},
    {MessageType::pencilInteraction, 0x23, Lane::inputTransition, true, false, 28},
    {MessageType::expressKeyEvent, 0x24, Lane::inputTransition, true, false, 14},
    {MessageType::diagnosticsReport, 0x40, Lane::diagnostics, true, true, 216},
    {MessageType::videoChunk, 0x60, Lane::video, false, true, 1160},
    {MessageType::videoKeyframeRequest, 0x61, Lane::control, true, false, 9},
};

TEST(MessageTypeTest, MatchesTheCatalogueInDeclarationOrder) {
    // The loop uses a catalogue index on allCases too, so the sizes must agree first. This also
    // fails when a type is added without a row here.
    ASSERT_EQ(allCases<MessageType>.size(), kCatalogue.size());
    for (std::size_t index = 0; index < kCatalogue.size(); ++index) {
        const CatalogueRow& row = kCatalogue[index];
        SCOPED_TRACE(name(row.type));
        EXPECT_EQ(allCases<MessageType>[index], row.type);
        EXPECT_EQ(code(row.type), row.code);
        EXPECT_EQ(lane(row.type), row.lane);
        EXPECT_EQ(allowedSenders(row.type).contains(PeerRole::iPad), row.fromIPad);
        EXPECT_EQ(allowedSenders(row.type).contains(PeerRole::mac), row.fromMac);
        EXPECT_EQ(maxPayloadBytes(row.type), row.maxPayload);
        EXPECT_EQ(messageTypeFromCode(row.code), row.type);
    }
}

TEST(MessageTypeTest, EveryOtherByteIsNoType) {
    std::set<std::uint8_t> codes;
    for (const auto& row : kCatalogue) {
        codes.insert(row.code);
    }
    // The counter is wider than a byte on purpose: a std::uint8_t would wrap from 255 to 0 and the
    // loop would never end. Of the 256 values, just the 17 catalogue codes may give a type.
    for (unsigned byte = 0; byte <= 0xFF; ++byte) {
        const auto raw = static_cast<std::uint8_t>(byte);
        EXPECT_EQ(messageTypeFromCode(raw).has_value(), codes.contains(raw)) << byte;
    }
    // Besides both ends of the byte range, these are the values right after the last code of each
    // group, such as 0x06 after goodbye and 0x14 after configAck. They are fixed here so that the
    // check does not depend on the catalogue.
    for (const std::uint8_t raw : std::array<std::uint8_t, 7>{0x00, 0x06, 0x14, 0x25, 0x41, 0x62, 0xFF}) {
        EXPECT_FALSE(messageTypeFromCode(raw).has_value()) << int{raw};
    }
}

TEST(MessageTypeTest, LimitsFollowTheLargestPayload) {
    std::size_t largest = 0;
    for (const auto& row : kCatalogue) {
        largest = std::max(largest, row.maxPayload);
    }
    // The largest row is expressKeyLayout with 4695 bytes. Raising any payload above that means
    // the wire limit, and the frame limit with it, must follow.
    EXPECT_EQ(WireLimits::maxPayloadBytes, largest);
    EXPECT_EQ(WireLimits::maxPayloadBytes, 4695u);
    EXPECT_EQ(WireLimits::maxFrameBytes, 4735u);
    // Video travels as datagrams, so a full chunk plus its header has to fit the minimum datagram
    // exactly.
    EXPECT_EQ(maxPayloadBytes(MessageType::videoChunk) + WireProtocol::headerBytes,
              WireLimits::minimumDatagramBytes);
    EXPECT_EQ(WireProtocol::magic, (std::array<std::uint8_t, 2>{'M', 'V'}));
    EXPECT_TRUE(WireProtocol::supportedVersions.contains(1));
    EXPECT_FALSE(WireProtocol::supportedVersions.contains(2));
}

TEST(LaneTest, DeliveryAndOrder) {
    const std::vector<std::pair<Lane, Delivery>> cases = {
        {Lane::control, Delivery::reliableOrdered},     {Lane::inputTransition, Delivery::reliableOrdered},
        {Lane::inputStream, Delivery::datagram},        {Lane::video, Delivery::datagram},
        {Lane::diagnostics, Delivery::reliableOrdered},
    };
    ASSERT_EQ(allCases<Lane>.size(), cases.size());
    for (std::size_t index = 0; index < cases.size(); ++index) {
        EXPECT_EQ(allCases<Lane>[index], cases[index].first);
        // Raw lane values start at 1, so control at index 0 is 1 and diagnostics at index 4 is 5.
        // Reordering the lanes changes these numbers.
        EXPECT_EQ(std::to_underlying(cases[index].first), index + 1);
        EXPECT_EQ(delivery(cases[index].first), cases[index].second);
    }
    EXPECT_EQ(allCases<PeerRole>, (std::array{PeerRole::iPad, PeerRole::mac}));
}

// The raw values skip 3, so a plain range check from 1 to 4 would let a wrong value through and
// fail the test below.
enum class Shade : std::uint8_t { light = 1, dark = 2, dim = 4 };

}  // namespace
}  // namespace tablet_protocol

// A specialization cannot be declared inside tablet_protocol when its template lives in base, so
// the namespaces are closed above and reopened below. It must also come before the first use that
// would instantiate EnumCases for Shade.
template <>
struct base::EnumCases<tablet_protocol::Shade> {
    static constexpr std::array all{tablet_protocol::Shade::light, tablet_protocol::Shade::dark,
                                    tablet_protocol::Shade::dim};
};

namespace tablet_protocol {
namespace {

TEST(EnumRawCheckTest, GivesTheCaseOrUnknownEnumValue) {
    EXPECT_EQ(fromRaw<Shade>(2), Shade::dark);
    EXPECT_FALSE(fromRaw<Shade>(3).has_value());
    EXPECT_EQ(EnumRawCheck::check<Shade>(4, "shade"), Shade::dim);
    // The error carries the caller's label and the raw number received, which is why 0xFF is
    // expected back as 255.
    EXPECT_EQ(EnumRawCheck::check<Shade>(0, "shade"),
              std::unexpected(WireError::unknownEnumValue("shade", 0)));
    EXPECT_EQ(EnumRawCheck::check<Shade>(0xFF, "shade"),
              std::unexpected(WireError::unknownEnumValue("shade", 255)));
    // A record may accept fewer raw values than the enum has.
    const std::array accepted{Shade::light, Shade::dark};
    EXPECT_EQ(EnumRawCheck::check<Shade>(1, "shade", accepted), Shade::light);
    // 4 is a real case, dim, but it is not in the accepted list, so it gives the same error as a
    // value the enum lacks.
    EXPECT_EQ(EnumRawCheck::check<Shade>(4, "shade", accepted),
              std::unexpected(WireError::unknownEnumValue("shade", 4)));
}

}  // namespace
}  // namespace tablet_protocol

namespace tablet_protocol {
namespace {

// A minimal record in the shape every payload takes.
struct Beacon {
    static constexpr MessageType messageType = MessageType::ping;
    std::uint32_t nonce = 0;

    // decode() also ends here, so a zero nonce is refused whether it comes from a caller or from
    // the wire.
    static WireResult<Beacon> make(std::uint32_t nonce) {
        if (nonce == 0) {
            return std::unexpected(WireError::valueOutOfRange("nonce"));
        }
        return Beacon{nonce};
    }
    WireResult<void> encode(WireWriter& into) const { return into.appendUInt32(nonce); }
    static WireResult<Beacon> decode(WireReader& from) {
        const auto nonce = from.readUInt32("nonce");
        if (!nonce) {
            return std::unexpected(nonce.error());
        }
        return make(*nonce);
    }
    bool operator==(const Beacon&) const = default;
};

// Matches Beacon except that it has no make() and no decode(), so the concept must ask for more
// than encoding.
struct EncodeOnly {
    static constexpr MessageType messageType = MessageType::ping;
    WireResult<void> encode(WireWriter& into) const { return into.appendUInt8(0); }
    bool operator==(const EncodeOnly&) const = default;
};

static_assert(WirePayload<Beacon>);
static_assert(!WirePayload<EncodeOnly>);

TEST(WirePayloadTest, RecordsRoundTripWithinTheirTypesLimit) {
    const Beacon beacon = Beacon::make(0xA1B2C3D4).value();
    // The limit for ping is 4 bytes, exactly one nonce, stored low byte first. The first encode()
    // fills the writer, so the second would need 8 bytes and must fail with the allowed range 0 to
    // 4.
    WireWriter writer(maxPayloadBytes(Beacon::messageType));
    ASSERT_TRUE(beacon.encode(writer));
    EXPECT_EQ(writer.bytes(), (std::vector<std::uint8_t>{0xD4, 0xC3, 0xB2, 0xA1}));
    WireReader reader(writer.bytes());
    EXPECT_EQ(Beacon::decode(reader), beacon);
    // The writer's capacity error is the only one an encoder raises.
    EXPECT_EQ(beacon.encode(writer), std::unexpected(WireError::countOutOfRange("u32", 8, {0, 4})));
}

}  // namespace
}  // namespace tablet_protocol
