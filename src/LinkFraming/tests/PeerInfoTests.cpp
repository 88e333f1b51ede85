/*
 * Tests the PeerInfo message, which carries a catalog revision and two optional texts, each
 * preceded by a one-byte length. Encoding is lenient: it shortens a long text and drops an invalid
 * one. Decoding is strict and refuses the same faults, which is why the bad payloads are built by
 * a helper instead of by encode.
 */
#include "LinkFraming/PeerInfo.h"

#include <gtest/gtest.h>

#include "LinkMessageTestSupport.h"

namespace link_framing {
namespace {

using testing::Bytes;

// Follows the tag with version 1, the reserved byte, revision 42 (0x2A) low byte first, and the
// two texts. Lengths are cast to one byte without a check, so a text must stay below 256 bytes.
Bytes peerPayload(std::uint8_t reserved, std::string_view label, std::string_view preset) {
    Bytes bytes = testing::tagged('I', {1, reserved, 0x2A, 0, 0, 0});
    bytes.push_back(static_cast<std::uint8_t>(label.size()));
    testing::append(bytes, label);
    bytes.push_back(static_cast<std::uint8_t>(preset.size()));
    return testing::append(bytes, preset);
}

TEST(PeerInfo, GoldenBytes) {
    const PeerInfo info{.label = "My iPad", .preset = "Ink", .knownCatalogRevision = 0x01020304};
    const Bytes golden{'I', 'V', 'R', 'M', 1,   0,   4,   3, 2,   1,   7,
                       'M', 'y', ' ', 'i', 'P', 'a', 'd', 3, 'I', 'n', 'k'};
    EXPECT_EQ(info.encode(), golden);
    EXPECT_EQ(PeerInfo::decode(golden), info);
    // With nothing set the message is 12 bytes: ten of header and two zero lengths, a zero length
    // standing for an absent text.
    EXPECT_EQ(PeerInfo{}.encode(), (Bytes{'I', 'V', 'R', 'M', 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(PeerInfo, TheSmallestPayloadHasNoTexts) {
    const auto info = PeerInfo::decode(peerPayload(0, "", ""));
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->label);
    EXPECT_FALSE(info->preset);
    EXPECT_EQ(info->knownCatalogRevision, 42u);
}

TEST(PeerInfo, RoundTripsAtTheLimits) {
    // The first case is the longest, 12 + 48 + 24 = 84 bytes. The last counts bytes, not
    // characters: its three letters take five bytes.
    const PeerInfo cases[] = {
        {.label = std::string(48, 'L'), .preset = std::string(24, 'p'), .knownCatalogRevision = 0xFFFFFFFF},
        {.label = std::nullopt, .preset = "Sketch", .knownCatalogRevision = 1},
        {.label = "\xC3\xA9t\xC3\xA9", .preset = std::nullopt, .knownCatalogRevision = 0},
    };
    for (const auto& info : cases) {
        const auto payload = info.encode();
        EXPECT_LE(payload.size(), PeerInfo::maxPayloadBytes);
        EXPECT_EQ(PeerInfo::decode(payload), info);
    }
}

TEST(PeerInfo, EncodingCutsTextsAndSendsInvalidOnesAsAbsent) {
    // The label has 49 bytes, one over the limit, and a plain cut at 48 would split the two-byte
    // last character. The whole character goes, leaving 47 bytes. The preset of spaces is sent as
    // absent.
    const PeerInfo info{
        .label = std::string(47, 'a') + "\xC3\xA9", .preset = "  ", .knownCatalogRevision = 5};
    const auto decoded = PeerInfo::decode(info.encode());
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->label, std::string(47, 'a'));
    EXPECT_FALSE(decoded->preset);
    EXPECT_EQ(decoded->knownCatalogRevision, 5u);
}

TEST(PeerInfo, DecodingIsStrict) {
    const Bytes valid = peerPayload(0, "Pad", "Ink");
    testing::expectExactLength(valid, PeerInfo::decode);
    testing::expectTagAndVersionChecked(valid, PeerInfo::decode);

    // The last entry is invalid because 0xC3 opens a two-byte sequence and the bracket after it
    // cannot continue one.
    const std::pair<const char*, Bytes> refused[] = {
        {"reserved set", peerPayload(1, "", "")},
        {"label of 49", peerPayload(0, std::string(49, 'a'), "")},
        {"preset of 25", peerPayload(0, "", std::string(25, 'a'))},
        {"label of spaces", peerPayload(0, "  ", "")},
        {"preset with a tab", peerPayload(0, "", "a\tb")},
        {"label not UTF-8", peerPayload(0, "\xC3(", "")},
    };
    for (const auto& [name, payload] : refused)
        EXPECT_FALSE(PeerInfo::decode(payload)) << name;
}

TEST(PeerInfo, HasTagOnlyLooksAtTheTag) {
    // An unsupported version still passes, since only the four tag bytes are compared; full
    // checking is left to decode.
    EXPECT_TRUE(PeerInfo::hasTag(testing::tagged('I', {9, 9})));
    EXPECT_FALSE(PeerInfo::hasTag(Bytes{'I', 'V', 'R'}));
    EXPECT_FALSE(PeerInfo::hasTag(testing::tagged('H')));
}

}  // namespace
}  // namespace link_framing
