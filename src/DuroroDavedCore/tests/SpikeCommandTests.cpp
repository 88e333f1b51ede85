/*
 * Exercises the byte form of a spike command in both directions: hand-built packets go through
 * decode, and commands go through encode. A packet is a four-byte magic, a type byte, a length
 * byte and the payload. The tests share two small builders and keep no state between them. The
 * accepted table fixes what each type means, the refused table fixes the rules of the decoder, and
 * the later tests cover size limits, cutting of long texts and the list of allowed apps.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DuroroDavedCore/SpikeCommand.h"

namespace duroro_daved_core {
namespace {

using tablet_protocol::KeyModifiers;
using Bytes = std::vector<std::uint8_t>;

// Applies no rule of its own, so it can also build packets that the decoder must refuse. The
// length is narrowed to one byte, so a payload must stay within 255 bytes for the header to be
// true.
Bytes packet(std::uint8_t type, Bytes payload) {
    Bytes bytes{0x43, 0x56, 0x52, 0x4D, type, static_cast<std::uint8_t>(payload.size())};
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

TEST(SpikeCommandTest, DecodesEachType) {
    struct Case {
        Bytes bytes;
        SpikeCommand expected;
    };
    // In a keystroke the first payload byte carries the key code, the second is zero and the third
    // is the modifier mask: {6, 0, 0x03} is key 6 with command and shift. The five modifier bits
    // together give 0x1F.
    const Case cases[] = {
        {packet(1, text("com.apple.Notes")), SpikeCommand::openApp("com.apple.Notes")},
        {packet(2, {6, 0, 0x03}),
         SpikeCommand::keystroke(6, KeyModifiers::of({KeyModifiers::command, KeyModifiers::shift}))},
        {packet(2, {127, 0, 0x1F}), SpikeCommand::keystroke(127, KeyModifiers::all)},
        {packet(3, {0x09, 1}), SpikeCommand::holdModifiers(KeyModifiers{0x09}, true)},
        {packet(3, {0x10, 0}), SpikeCommand::holdModifiers(KeyModifiers::function, false)},
        {packet(4, {}), SpikeCommand::secondaryClick()},
        {packet(5, text("Résumé ✏️")), SpikeCommand::runShortcut("Résumé ✏️")},
        {packet(6, {49, 0, 1}), SpikeCommand::holdKey(49, true)},
        {packet(6, {49, 0, 0}), SpikeCommand::holdKey(49, false)},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(SpikeCommand::isCommandPacket(c.bytes));
        EXPECT_EQ(SpikeCommand::decode(c.bytes), c.expected);
        // Encoding gives back the same bytes.
        EXPECT_EQ(c.expected.encode(), c.bytes);
    }
}

TEST(SpikeCommandTest, RefusesEveryBrokenRule) {
    // Four payload bytes under a length of 3, which is the right length for a keystroke, so the
    // mismatch with the real size is what must be noticed.
    Bytes lengthSaysThree = packet(2, {6, 0, 0, 0});
    lengthSaysThree[5] = 3;
    // 0xC3 opens a two-byte UTF-8 sequence that never ends. The length byte is raised from 15 to
    // 16 to match, otherwise the row would fail on its length instead of its text.
    Bytes invalidUtf8 = packet(1, text("com.apple.Notes"));
    invalidUtf8.push_back(0xC3);
    invalidUtf8[5] = static_cast<std::uint8_t>(invalidUtf8.size() - 6);
    // Mask 0x41 falls on bit 0x40, since the defined bits end at 0x10.
    const Bytes refused[] = {
        {0x43, 0x56, 0x52, 0x4D, 4},  // shorter than the header
        lengthSaysThree,              // length byte differs from the payload
        packet(0, {}),                // unknown types
        packet(7, {}),
        packet(2, {56, 0, 0}),  // a modifier key
        packet(2, {54, 0, 0}),
        packet(2, {63, 0, 0}),
        packet(2, {128, 0, 0}),  // above 127
        packet(2, {6, 1, 0}),
        packet(2, {6, 0, 0x20}),  // undefined modifier bit
        packet(2, {6, 0}),        // short payload
        packet(3, {0, 1}),        // no modifier
        packet(3, {0x01, 2}),     // pressed not 0 or 1
        packet(3, {0x41, 1}),
        packet(4, {0}),                // a secondary click carries nothing
        packet(5, {}),                 // empty shortcut name
        packet(5, text("tab\there")),  // not display text
        packet(5, Bytes(65, 'a')),     // over 64 bytes
        packet(6, {49, 0, 2}),
        packet(6, {48, 0, 1}),   // only Space may be held
        packet(1, text("app")),  // bundle ids need a dot
        packet(1, text("a..b")),
        packet(1, text("a_b.c")),
        packet(1, Bytes(129, 'a')),
        invalidUtf8,
    };
    for (const Bytes& bytes : refused) {
        EXPECT_EQ(SpikeCommand::decode(bytes), std::nullopt) << ::testing::PrintToString(bytes);
    }
    // Everything after the first byte is a valid secondary click, so the magic alone decides here.
    Bytes wrongMagic = packet(4, {});
    wrongMagic[0] = 0x44;
    EXPECT_FALSE(SpikeCommand::isCommandPacket(wrongMagic));
    EXPECT_EQ(SpikeCommand::decode(wrongMagic), std::nullopt);
}

TEST(SpikeCommandTest, LengthBounds) {
    // 2 + 126 gives the longest bundle id, 128 bytes; with the six header bytes the packet is 134
    // long, which must equal maxLength.
    std::string longest = "a." + std::string(126, 'b');
    ASSERT_EQ(longest.size(), 128u);
    EXPECT_EQ(SpikeCommand::decode(packet(1, text(longest))), SpikeCommand::openApp(longest));
    EXPECT_EQ(packet(1, text(longest)).size(), SpikeCommand::maxLength);
    // The length byte agrees with the 129 bytes of payload, so the limit itself is tested and not
    // the length check.
    Bytes overlong = packet(1, text(longest));
    overlong.push_back('c');
    overlong[5] = 129;
    EXPECT_EQ(SpikeCommand::decode(overlong), std::nullopt);
    EXPECT_FALSE(SpikeCommand::isCommandPacket(Bytes{0x43, 0x56, 0x52}));
}

TEST(SpikeCommandTest, EncodeCutsTextsByBytes) {
    // "é" straddles the 64-byte limit: the cut packet is refused by the decoder.
    const std::string name = std::string(63, 'x') + "é";
    // The name has 65 bytes because "é" takes two. Cutting at 64 keeps its first byte only, which
    // is not valid UTF-8.
    const Bytes bytes = SpikeCommand::runShortcut(name).encode();
    EXPECT_EQ(bytes.size(), 6u + 64u);
    EXPECT_EQ(SpikeCommand::decode(bytes), std::nullopt);
    // An ASCII id can be cut at any byte: 202 bytes become "a." and 126 letters, still a valid id.
    const Bytes app = SpikeCommand::openApp("a." + std::string(200, 'b')).encode();
    EXPECT_EQ(app.size(), 6u + 128u);
    EXPECT_TRUE(SpikeCommand::decode(app).has_value());
}

TEST(SpikeCommandTest, AllowedAppsFilterOnlyOpenApp) {
    const auto& allowed = SpikeCommand::defaultAllowedApps();
    EXPECT_EQ(allowed.size(), 9u);
    EXPECT_TRUE(SpikeCommand::decode(packet(1, text("org.kde.krita")), allowed).has_value());
    // The match is case-sensitive.
    EXPECT_EQ(SpikeCommand::decode(packet(1, text("org.kde.Krita")), allowed), std::nullopt);
    // An empty list allows no app, yet other command types still pass.
    EXPECT_EQ(SpikeCommand::decode(packet(4, {}), {}), SpikeCommand::secondaryClick());
}

}  // namespace
}  // namespace duroro_daved_core
