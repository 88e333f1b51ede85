/*
 * Checks how a list of displays is built, encoded and decoded. The payload holds a revision, a
 * count and one entry of variable length for each display. Valid lists go through the factory and
 * are compared with fixed bytes, while bad payloads come from a byte builder that accepts anything
 * and are then handed to the decoder. The rules for a single display, for the list size, for
 * unique ids and for the main display are tried on their own and in combinations that fix which
 * error is reported first.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PayloadTestSupport.h"
#include "TabletProtocol/DisplayList.h"

namespace tablet_protocol {
namespace display_list_tests {
namespace {

using payload_test::ByteBuilder;
using payload_test::Bytes;

// The origin is negative, so encoding has to carry the sign, and there are two pixels to a point,
// so mixing up the point and pixel sizes would show in the bytes.
DisplayDescriptor display(std::uint32_t displayID, bool isMain = false, std::string name = "Screen") {
    return DisplayDescriptor::make({.displayID = displayID,
                                    .originX = -1440,
                                    .originY = 0,
                                    .widthPoints = 1440,
                                    .heightPoints = 900,
                                    .pixelWidth = 2880,
                                    .pixelHeight = 1800,
                                    .isMain = isMain,
                                    .isBuiltIn = true,
                                    .name = std::move(name)})
        .value();
}

// One display entry, with every field replaceable.
struct EntryBytes {
    std::uint32_t displayID = 0x01020304;
    std::int32_t originX = -1440, originY = 0;
    std::int32_t widthPoints = 1440, heightPoints = 900, pixelWidth = 2880, pixelHeight = 1800;
    std::uint8_t flags = 2;
    std::string name = "Side";

    // Writes the fields in wire order without checking them. An entry takes 30 bytes plus the
    // name: seven 32-bit numbers, the flags and a length byte before the text.
    void appendTo(ByteBuilder& builder) const {
        builder.u32(displayID)
            .i32(originX)
            .i32(originY)
            .i32(widthPoints)
            .i32(heightPoints)
            .i32(pixelWidth)
            .i32(pixelHeight)
            .u8(flags)
            .text8(name);
    }
};

// The count always matches the entries given, so a test for a wrong count has to build its bytes
// by hand.
Bytes listBytes(const std::vector<EntryBytes>& entries, std::uint32_t revision = 1) {
    ByteBuilder builder;
    builder.u32(revision).u8(entries.size());
    for (const auto& entry : entries) {
        entry.appendTo(builder);
    }
    return builder.bytes();
}

TEST(DisplayListTest, GoldenBytesAndRoundTrip) {
    // The numbers are little-endian and signed ones use two's complement: -1440 is 0xFFFFFA60 and
    // appears as 60 FA FF FF. Five bytes of list header and 34 of entry make 39.
    const Bytes golden = {0x01, 0x00, 0x00, 0x00, 0x01, 0x04, 0x03, 0x02, 0x01, 0x60, 0xFA, 0xFF, 0xFF,
                          0x00, 0x00, 0x00, 0x00, 0xA0, 0x05, 0x00, 0x00, 0x84, 0x03, 0x00, 0x00, 0x40,
                          0x0B, 0x00, 0x00, 0x08, 0x07, 0x00, 0x00, 0x02, 0x04, 'S',  'i',  'd',  'e'};
    // Compares the test's own builder with the fixed bytes first, because the decoder tests below
    // depend on it.
    EXPECT_EQ(listBytes({EntryBytes{}}), golden);
    const auto list = DisplayList::make(1, {display(0x01020304, false, "Side")}).value();
    EXPECT_EQ(payload_test::encoded(list), golden);
    payload_test::expectRoundTrip(list);
    // Offsets count from the start of the list, so the first entry begins at 5. The name has two
    // labels, one for its length byte at 34 and one for the text from 35.
    payload_test::expectTruncationLabels<DisplayList>(golden, {{0, "revision"},
                                                               {4, "displayCount"},
                                                               {5, "displayID"},
                                                               {9, "originX"},
                                                               {13, "originY"},
                                                               {17, "widthPoints"},
                                                               {21, "heightPoints"},
                                                               {25, "pixelWidth"},
                                                               {29, "pixelHeight"},
                                                               {33, "displayFlags"},
                                                               {34, "displayName.length"},
                                                               {35, "displayName"}});
    payload_test::expectEveryShortWriterRefused(list, golden.size());
    // No display at all is still a list.
    EXPECT_EQ(payload_test::encoded(DisplayList::make(5, {}).value()), (Bytes{5, 0, 0, 0, 0}));
}

TEST(DisplayListTest, LargestListFillsThePayloadLimit) {
    std::vector<DisplayDescriptor> displays;
    for (std::uint32_t id = 0; id < 16; ++id) {
        // Every name has the full 64 bytes and only one display is main, since a second would make
        // the list invalid.
        displays.push_back(display(id + 100, id == 3, std::string(64, static_cast<char>('a' + id))));
    }
    const auto list = DisplayList::make(7, displays).value();
    const Bytes payload = payload_test::encoded(list);
    // 5 + 16 * (30 + 64) = 1509, so the longest valid list fits the limit of this message type
    // with no byte to spare.
    EXPECT_EQ(payload.size(), 1509u);
    EXPECT_EQ(payload.size(), maxPayloadBytes(MessageType::displayList));
    payload_test::expectRoundTrip(list);
    payload_test::expectEveryTruncationRejected<DisplayList>(payload);
}

// The order is revision, number of displays, duplicate ids, then main displays.
TEST(DisplayListTest, MakeChecksInOrder) {
    struct Case {
        const char* name;
        std::uint32_t revision;
        std::vector<DisplayDescriptor> displays;
        std::optional<WireError> error;
    };
    // Several cases break more than one rule to fix that order: the list with revision 0 also has
    // a repeated id and two mains, and the 17 displays all share one id. Having no main display is
    // allowed.
    const std::vector<Case> cases = {
        {"no main display", 1, {display(1), display(2)}, std::nullopt},
        {"one main display", 1, {display(1), display(2, true)}, std::nullopt},
        {"revision 0", 0, {display(1, true), display(1, true)}, WireError::valueOutOfRange("revision")},
        {"17 displays", 1, std::vector<DisplayDescriptor>(17, display(1)),
         WireError::countOutOfRange("displays", 17, {0, 16})},
        {"duplicate id before two mains",
         1,
         {display(1, true), display(2, true), display(1)},
         WireError::inconsistent("duplicate display id")},
        {"two main displays",
         1,
         {display(1, true), display(2), display(3, true)},
         WireError::inconsistent("more than one main display")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = DisplayList::make(c.revision, c.displays);
        if (c.error) {
            EXPECT_EQ(list, std::unexpected(*c.error));
        } else {
            // Stops here on failure, because the round trip below reads the list.
            ASSERT_TRUE(list) << list.error().describe();
            payload_test::expectRoundTrip(*list);
        }
    }
}

TEST(DisplayListTest, DecoderRefusesBadPayloads) {
    // Spoils a single valid entry, so a refusal can only come from the change made by the caller.
    const auto entry = [](auto change) {
        EntryBytes bytes;
        change(bytes);
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<WireError> error;
    };
    // The payload for 17 displays has no entries at all and must still fail on its count, which is
    // checked before the first entry is read. Flags 1 to 3 are combinations of known bits, while 4
    // sets an unknown one.
    const std::vector<Case> cases = {
        {"main and built-in", listBytes({entry([](auto& e) { e.flags = 3; })}), std::nullopt},
        {"empty name", listBytes({entry([](auto& e) { e.name = ""; })}), std::nullopt},
        {"17 displays", ByteBuilder().u32(1).u8(17).bytes(),
         WireError::countOutOfRange("displays", 17, {0, 16})},
        {"flags 4", listBytes({entry([](auto& e) { e.flags = 4; })}),
         WireError::unknownEnumValue("displayFlags", 4)},
        {"name of 65 bytes", listBytes({entry([](auto& e) { e.name = std::string(65, 'n'); })}),
         WireError::countOutOfRange("displayName", 65, {0, 64})},
        {"control in name", listBytes({entry([](auto& e) { e.name = "a\x1b"; })}),
         WireError::invalidText("displayName")},
        {"name before size", listBytes({entry([](auto& e) {
             // Two faults in one entry: the name comes last on the wire, yet its error is reported
             // ahead of the size.
             e.name = "\t";
             e.pixelWidth = 0;
         })}),
         WireError::invalidText("displayName")},
        {"zero pixel height", listBytes({entry([](auto& e) { e.pixelHeight = 0; })}),
         WireError::valueOutOfRange("displaySize")},
        {"width points 32769", listBytes({entry([](auto& e) { e.widthPoints = 32769; })}),
         WireError::valueOutOfRange("displaySize")},
        {"origin beyond limit", listBytes({entry([](auto& e) { e.originX = 1048577; })}),
         WireError::valueOutOfRange("displayOrigin")},
        {"size before origin", listBytes({entry([](auto& e) {
             // The origin comes before the sizes on the wire, but the size error is still reported
             // first, as when a descriptor is made directly.
             e.originY = -1048577;
             e.heightPoints = 0;
         })}),
         WireError::valueOutOfRange("displaySize")},
        {"duplicate id", listBytes({EntryBytes{}, EntryBytes{}}),
         WireError::inconsistent("duplicate display id")},
        {"two main displays", listBytes({entry([](auto& e) { e.flags = 1; }), entry([](auto& e) {
                                             e.flags = 1;
                                             // Without its own id this entry would repeat the
                                             // default one, and the duplicate check would answer
                                             // before the check for two main displays.
                                             e.displayID = 9;
                                         })}),
         WireError::inconsistent("more than one main display")},
        {"revision 0", listBytes({EntryBytes{}}, 0), WireError::valueOutOfRange("revision")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto list = payload_test::decoded<DisplayList>(c.payload);
        if (c.error) {
            EXPECT_EQ(list, std::unexpected(*c.error));
        } else {
            ASSERT_TRUE(list) << list.error().describe();
            // Encoding again must return the same bytes, so no accepted field is dropped or
            // changed on the way.
            EXPECT_EQ(payload_test::encoded(*list), c.payload);
        }
    }
}

}  // namespace
}  // namespace display_list_tests
}  // namespace tablet_protocol
