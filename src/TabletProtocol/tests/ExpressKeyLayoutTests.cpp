/*
 * Pins down the byte layout and the checks of the ExpressKeyLayout payload. Small helpers build
 * valid values by unwrapping make results, and ByteBuilder assembles the expected bytes field by
 * field. The first tests compare encodings with those bytes, cut payloads short and measure the
 * largest layout against its limit. The later ones run tables of input and expected error through
 * the make functions and through the decoder, and some rows break two rules at once to fix which
 * error wins. Make and decode do not report the same error for unknown bits in held modifiers, so
 * their tables cannot be merged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PayloadTestSupport.h"
#include "TabletProtocol/ExpressKeyLayout.h"

namespace tablet_protocol {
namespace {

using payload_test::ByteBuilder;
using payload_test::Bytes;

// Unwraps a checked text. value() throws when the rule refuses the text, so callers must pass text
// that is valid under the rule given here, even in the rows that later offer it to an action
// expecting another rule.
BoundedText text(std::string_view value, const TextRule& rule) {
    return BoundedText::make(value, rule).value();
}

// Gives a key with a fixed valid label, for tests where the id or the action matters. An id above
// 15 makes value() throw, so rows about refused ids call ExpressKey::make themselves.
ExpressKey key(std::uint8_t id, ExpressKeyAction action = ExpressKeyAction::unassigned()) {
    return ExpressKey::make(id, "Key", std::move(action)).value();
}

// Two keys whose actions differ in wire shape: a keystroke with fixed-width fields and a typed
// text behind a length prefix. Squeeze is bound to key 5 and double tap is unbound, so the
// encoding shows one real binding and one absent one. A change here also changes the golden bytes
// and the offsets tested with them.
ExpressKeyLayout sampleLayout() {
    return ExpressKeyLayout::make(
               9,
               {ExpressKey::make(2, "Undo", ExpressKeyAction::keystroke(6, KeyModifiers::command)).value(),
                ExpressKey::make(5, "Hi",
                                 ExpressKeyAction::typeText(text("hey", ExpressKeyAction::textRule())))
                    .value()},
               5, std::nullopt)
        .value();
}

TEST(ExpressKeyLayoutTest, GoldenBytesAndRoundTrip) {
    // Revision and count take 5 bytes. The first key takes 1 + 1 + 4 + 1 + 2 + 1 = 10 bytes, the
    // second 1 + 1 + 2 + 1 + 2 + 3 = 10, and the two bindings take 2, which makes 27 bytes. The
    // final 255 stands for the absent double-tap binding.
    const Bytes golden = ByteBuilder()
                             .u32(9)
                             .u8(2)
                             .u8(2)
                             .text8("Undo")
                             .u8(1)
                             .u16(6)
                             .u8(1)
                             .u8(5)
                             .text8("Hi")
                             .u8(5)
                             .text16("hey")
                             .u8(5)
                             .u8(255)
                             .bytes();
    EXPECT_EQ(payload_test::encoded(sampleLayout()), golden);
    payload_test::expectRoundTrip(sampleLayout());
    // Each offset is where the named field starts. The first label starts at 7 and has 4 bytes, so
    // its action is at 11; the key code takes two bytes, so the modifiers are at 14. Inserting or
    // widening a field shifts each offset after it. A length prefix and the text behind it carry
    // different names, so the error tells which of the two was cut.
    payload_test::expectTruncationLabels<ExpressKeyLayout>(golden, {{0, "revision"},
                                                                    {4, "keyCount"},
                                                                    {5, "keyID"},
                                                                    {6, "label.length"},
                                                                    {7, "label"},
                                                                    {11, "action"},
                                                                    {12, "keyCode"},
                                                                    {14, "modifiers"},
                                                                    {15, "keyID"},
                                                                    {16, "label.length"},
                                                                    {17, "label"},
                                                                    {19, "action"},
                                                                    {20, "text.length"},
                                                                    {22, "text"},
                                                                    {25, "squeezeKeyID"},
                                                                    {26, "doubleTapKeyID"}});
    payload_test::expectEveryShortWriterRefused(sampleLayout(), golden.size());
    // Lookup goes by key id, not by position: id 5 belongs to the second key, at index 1.
    EXPECT_EQ(sampleLayout().key(5), sampleLayout().keys()[1]);
    // An id that is in range but has no key gives an empty optional, not an error.
    EXPECT_EQ(sampleLayout().key(3), std::nullopt);

    // A layout without keys is valid as long as neither binding is set. Its 7 bytes are revision 1
    // with the low byte first, a count of 0, and 255 for each absent binding.
    const auto empty = ExpressKeyLayout::make(1, {}, std::nullopt, std::nullopt).value();
    EXPECT_EQ(payload_test::encoded(empty), (Bytes{1, 0, 0, 0, 0, 255, 255}));
}

// Sixteen keys with the longest label and the longest action: the largest payload.
TEST(ExpressKeyLayoutTest, LargestLayoutFillsThePayloadLimit) {
    std::vector<ExpressKey> keys;
    // Ids 0 to 15 are the whole valid range, so sixteen keys use each id once and a seventeenth
    // would have to repeat one.
    for (std::uint8_t id = 0; id < 16; ++id) {
        const std::string label(32, static_cast<char>('A' + id));
        // 255 letters and a line feed reach the 256-byte maximum for typed text. They also show
        // that typed text may contain a line feed, which a label may not.
        keys.push_back(ExpressKey::make(id, label,
                                        ExpressKeyAction::typeText(
                                            text(std::string(255, 'x') + "\n", ExpressKeyAction::textRule())))
                           .value());
    }
    // The revision is at its 32-bit maximum, and the bindings name the last and the first key id.
    const auto layout = ExpressKeyLayout::make(0xFFFFFFFF, keys, 15, 0).value();
    const Bytes payload = payload_test::encoded(layout);
    // A key takes 1 byte of id, 1 + 32 of label, 1 of action kind and 2 + 256 of text, 293 in all.
    // Sixteen keys make 4688 bytes; revision, count and bindings add 4 + 1 + 2, which gives 4695.
    EXPECT_EQ(payload.size(), 4695u);
    // The limit has to equal this size. A lower one would refuse a valid layout, and a higher one
    // would admit payload lengths that no valid layout reaches.
    EXPECT_EQ(payload.size(), maxPayloadBytes(MessageType::expressKeyLayout));
    payload_test::expectRoundTrip(layout);
    payload_test::expectEveryTruncationRejected<ExpressKeyLayout>(payload);
}

TEST(ExpressKeyLayoutTest, EveryActionKindRoundTrips) {
    // The order matters, because the loop compares each index with kind(). The same numbers are
    // the action bytes on the wire, such as 1 for a keystroke and 5 for typed text, so a new kind
    // has to be listed at the position of its number.
    const std::vector<ExpressKeyAction> actions = {
        ExpressKeyAction::unassigned(),
        ExpressKeyAction::keystroke(127, KeyModifiers::all),
        ExpressKeyAction::holdModifiers(KeyModifiers::of({KeyModifiers::shift, KeyModifiers::option})),
        ExpressKeyAction::openApplication(
            text("com.example.paint", ExpressKeyAction::bundleIdentifierRule())),
        ExpressKeyAction::runShortcut(text("Export ☀", ExpressKeyAction::shortcutNameRule())),
        ExpressKeyAction::typeText(text(std::string(256, 't'), ExpressKeyAction::textRule())),
    };
    for (std::size_t kind = 0; kind < actions.size(); ++kind) {
        SCOPED_TRACE(actions[kind].describe());
        EXPECT_EQ(actions[kind].kind(), kind);
        // Double tap is bound to key 0, which shows that 0 is a real binding and is not mistaken
        // for an absent one.
        const auto layout = ExpressKeyLayout::make(1, {key(0, actions[kind])}, std::nullopt, 0).value();
        payload_test::expectRoundTrip(layout);
        payload_test::expectEveryTruncationRejected<ExpressKeyLayout>(payload_test::encoded(layout));
    }
    // 256 bytes of text travel with a two-byte length.
    const auto longText = ExpressKeyLayout::make(1, {key(0, actions[5])}, std::nullopt, std::nullopt).value();
    // Index 5 is the typed text of 256 characters. That length no longer fits in one byte, which
    // is why its prefix has 16 bits while the label has an 8-bit one.
    EXPECT_EQ(payload_test::encoded(longText), ByteBuilder()
                                                   .u32(1)
                                                   .u8(1)
                                                   .u8(0)
                                                   .text8("Key")
                                                   .u8(5)
                                                   .text16(std::string(256, 't'))
                                                   .u8(255)
                                                   .u8(255)
                                                   .bytes());
}

// The length counts UTF-8 bytes, not characters: eight for the ASCII part with its space and two
// for U+00E9 make 10, although the text has 9 characters. The text itself has to stay out of the
// description, because describe() output is printed in test traces and may be printed elsewhere.
TEST(ExpressKeyLayoutTest, DescriptionsShowTypedTextByLengthOnly) {
    const ExpressKeyAction secret =
        ExpressKeyAction::typeText(text("hunter2 \u00e9", ExpressKeyAction::textRule()));
    EXPECT_EQ(secret.describe(), "typeText(length: 10)");
    // Modifiers print as their raw bits. Command is 1, the same value as the modifiers byte in the
    // golden payload.
    EXPECT_EQ(ExpressKeyAction::keystroke(6, KeyModifiers::command).describe(),
              "keystroke(keyCode: 6, modifiers: 1)");
}

// The action factories accept values such as key code 128 without complaint. ExpressKey::make is
// where they are checked, so the errors of an action show up here.
TEST(ExpressKeyTest, MakeChecksLabelIdAndAction) {
    struct Case {
        const char* name;
        std::uint8_t id;
        std::string label;
        ExpressKeyAction action;
        // Empty means that the key must be accepted.
        std::optional<WireError> error;
    };
    // Rows that break two rules fix the order label, id, action: id 200 with an empty label
    // reports the label, and id 16 with key code 128 reports the id. Within a keystroke the key
    // code comes before the modifiers, as 300 with 255 shows. Unknown modifier bits are reported
    // by kind of action: 32 in a keystroke gives unknownEnumValue, while 33 in a hold gives
    // valueOutOfRange.
    const std::vector<Case> cases = {
        {"valid", 15, std::string(32, 'L'), ExpressKeyAction::keystroke(127, KeyModifiers::all),
         std::nullopt},
        {"id 16", 16, "Key", ExpressKeyAction::unassigned(), WireError::valueOutOfRange("keyID")},
        {"label 33 bytes", 1, std::string(33, 'L'), ExpressKeyAction::unassigned(),
         WireError::countOutOfRange("label", 33, {1, 32})},
        {"empty label", 1, "", ExpressKeyAction::unassigned(),
         WireError::countOutOfRange("label", 0, {1, 32})},
        {"label with U+009F", 1, "a\u009F", ExpressKeyAction::unassigned(), WireError::invalidText("label")},
        {"label before id", 200, "", ExpressKeyAction::unassigned(),
         WireError::countOutOfRange("label", 0, {1, 32})},
        {"id before action", 16, "Key", ExpressKeyAction::keystroke(128, {}),
         WireError::valueOutOfRange("keyID")},
        {"key code 128", 1, "Key", ExpressKeyAction::keystroke(128, {}),
         WireError::valueOutOfRange("keyCode")},
        {"keystroke modifiers 32", 1, "Key", ExpressKeyAction::keystroke(1, {32}),
         WireError::unknownEnumValue("modifiers", 32)},
        {"key code before modifiers", 1, "Key", ExpressKeyAction::keystroke(300, {255}),
         WireError::valueOutOfRange("keyCode")},
        {"hold nothing", 1, "Key", ExpressKeyAction::holdModifiers({}),
         WireError::valueOutOfRange("modifiers")},
        {"hold bit 32", 1, "Key", ExpressKeyAction::holdModifiers({33}),
         WireError::valueOutOfRange("modifiers")},
        // A text under another case's rule is refused with the expected rule's field.
        {"bundle id under shortcut rule", 1, "Key",
         ExpressKeyAction::openApplication(text("com.example.app", ExpressKeyAction::shortcutNameRule())),
         WireError::invalidText("bundleIdentifier")},
        {"shortcut under text rule", 1, "Key",
         ExpressKeyAction::runShortcut(text("go", ExpressKeyAction::textRule())),
         WireError::invalidText("shortcutName")},
        {"text under shortcut rule", 1, "Key",
         ExpressKeyAction::typeText(text("go", ExpressKeyAction::shortcutNameRule())),
         WireError::invalidText("text")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto made = ExpressKey::make(c.id, c.label, c.action);
        if (c.error) {
            // An expected value equals std::unexpected only if it holds an equal error, so a key
            // that was wrongly accepted fails here too.
            EXPECT_EQ(made, std::unexpected(*c.error));
        } else {
            // ASSERT_TRUE leaves the test on failure, so made is not dereferenced below when it
            // holds an error.
            ASSERT_TRUE(made) << made.error().describe();
            EXPECT_EQ(made->action(), c.action);
        }
    }
    // A label made under another rule with the same bounds is still not a label.
    const auto lookalike = TextRule::make("name", 1, 32, TextCharset::displayText).value();
    EXPECT_EQ(ExpressKey::make(1, text("Key", lookalike), ExpressKeyAction::unassigned()),
              std::unexpected(WireError::invalidText("label")));
}

// Fixes the order of the layout checks: revision, number of keys, duplicate ids, then the two
// bindings.
TEST(ExpressKeyLayoutTest, MakeChecksInOrder) {
    const std::string duplicate = "duplicate ExpressKey id";
    const std::string binding = "Pencil binding names a key that is not in the layout";
    struct Case {
        const char* name;
        std::uint32_t revision;
        std::vector<std::uint8_t> ids;
        std::optional<std::uint8_t> squeeze, doubleTap;
        std::optional<WireError> error;
    };
    // Seventeen zeros break the count rule and the duplicate rule together. With revision 0 the
    // revision error has to win, and with revision 1 the count error has to win over the
    // duplicates.
    std::vector<std::uint8_t> seventeen(17, 0);
    // Ids 3, 1, 3 come with a squeeze binding to the missing key 9, yet the duplicate is reported.
    // The equal ids are not neighbours, so comparing adjacent keys would not find them. Binding
    // 255 is refused although that byte means absent on the wire: make expresses absence by an
    // empty optional, and an accepted 255 would come back from the decoder as no binding.
    const std::vector<Case> cases = {
        {"bound keys", 1, {3, 7}, 7, 3, std::nullopt},
        {"revision 0 first", 0, seventeen, std::nullopt, std::nullopt,
         WireError::valueOutOfRange("revision")},
        {"17 keys before duplicates", 1, seventeen, std::nullopt, std::nullopt,
         WireError::countOutOfRange("keys", 17, {0, 16})},
        {"two keys with id 3", 1, {3, 1, 3}, 9, std::nullopt, WireError::inconsistent(duplicate)},
        {"squeeze names no key", 1, {1, 2}, 7, std::nullopt, WireError::inconsistent(binding)},
        {"squeeze with no keys", 1, {}, 7, std::nullopt, WireError::inconsistent(binding)},
        {"double tap names no key", 1, {1}, 1, 2, WireError::inconsistent(binding)},
        {"binding 255 is no key", 1, {1}, 255, std::nullopt, WireError::inconsistent(binding)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ExpressKey> keys;
        for (const std::uint8_t id : c.ids) {
            // key() unwraps its result, so the ids in a row have to be 0 to 15; what is tested
            // here are the rules between keys.
            keys.push_back(key(id));
        }
        const auto layout = ExpressKeyLayout::make(c.revision, keys, c.squeeze, c.doubleTap);
        if (c.error) {
            EXPECT_EQ(layout, std::unexpected(*c.error));
        } else {
            ASSERT_TRUE(layout) << layout.error().describe();
            payload_test::expectRoundTrip(*layout);
        }
    }
}

// Builds payloads by hand, because the make functions refuse most of these values and no layout
// could be encoded to produce them.
TEST(ExpressKeyLayoutTest, DecoderRefusesBadPayloads) {
    // Writes the smallest key, 4 bytes: the id, a label length of 1, the letter, and action 0 for
    // unassigned.
    const auto keyBytes = [](ByteBuilder& b, std::uint8_t id) -> ByteBuilder& {
        return b.u8(id).text8("K").u8(0);
    };
    // Writes a complete payload, so that the ids or the bindings are the one thing that can be
    // wrong. The count byte comes from the list and agrees with the keys that follow; rows that
    // need a false count build their own bytes.
    const auto layoutWith = [&](std::vector<std::uint8_t> ids, std::uint8_t squeeze, std::uint8_t doubleTap) {
        ByteBuilder b;
        b.u32(1).u8(ids.size());
        for (const std::uint8_t id : ids) {
            keyBytes(b, id);
        }
        return b.u8(squeeze).u8(doubleTap).bytes();
    };
    // The callback writes the action kind and its fields behind the start of key 0. Both bindings
    // are absent, so a refusal has to come from the action.
    const auto oneKey = [](auto action) {
        ByteBuilder b;
        b.u32(1).u8(1).u8(0).text8("K");
        action(b);
        return b.u8(255).u8(255).bytes();
    };
    std::vector<std::uint8_t> allIds;
    for (std::uint8_t id = 0; id < 16; ++id) {
        allIds.push_back(id);
    }
    struct Case {
        const char* name;
        Bytes payload;
        std::optional<WireError> error;
    };
    const std::string binding = "Pencil binding names a key that is not in the layout";
    // Limits are tried from both sides: key code 127 with modifiers 31 is accepted, while 128 and
    // 32 are refused. The row with 17 keys ends at the count, so reading on would give a
    // truncation error instead; the bad-label rows end at the label for the same reason. Held
    // modifiers of 64 give unknownEnumValue here, where ExpressKey::make reports an unknown bit as
    // valueOutOfRange.
    const std::vector<Case> cases = {
        {"16 keys 0...15", layoutWith(allIds, 15, 0), std::nullopt},
        {"absent bindings", layoutWith({4}, 255, 255), std::nullopt},
        {"17 keys, nothing else read", ByteBuilder().u32(1).u8(17).bytes(),
         WireError::countOutOfRange("keys", 17, {0, 16})},
        {"key id 16", layoutWith({16}, 255, 255), WireError::valueOutOfRange("keyID")},
        {"two keys with id 3", layoutWith({3, 3}, 255, 255),
         WireError::inconsistent("duplicate ExpressKey id")},
        {"squeeze 7 without key 7", layoutWith({1}, 7, 255), WireError::inconsistent(binding)},
        {"double tap 7 without keys", layoutWith({}, 255, 7), WireError::inconsistent(binding)},
        {"action kind 6", oneKey([](ByteBuilder& b) { b.u8(6); }), WireError::unknownEnumValue("action", 6)},
        {"key code 127", oneKey([](ByteBuilder& b) { b.u8(1).u16(127).u8(31); }), std::nullopt},
        {"key code 128", oneKey([](ByteBuilder& b) { b.u8(1).u16(128).u8(0); }),
         WireError::valueOutOfRange("keyCode")},
        {"keystroke modifiers 32", oneKey([](ByteBuilder& b) { b.u8(1).u16(1).u8(32); }),
         WireError::unknownEnumValue("modifiers", 32)},
        {"hold modifiers 0", oneKey([](ByteBuilder& b) { b.u8(2).u8(0); }),
         WireError::valueOutOfRange("modifiers")},
        {"hold modifiers 64", oneKey([](ByteBuilder& b) { b.u8(2).u8(64); }),
         WireError::unknownEnumValue("modifiers", 64)},
        {"text of 257 bytes", oneKey([](ByteBuilder& b) { b.u8(5).text16(std::string(257, 'a')); }),
         WireError::countOutOfRange("text", 257, {1, 256})},
        {"empty text", oneKey([](ByteBuilder& b) { b.u8(5).text16(""); }),
         WireError::countOutOfRange("text", 0, {1, 256})},
        {"carriage return in text", oneKey([](ByteBuilder& b) { b.u8(5).text16("a\rb"); }),
         WireError::invalidText("text")},
        {"bundle id without a dot", oneKey([](ByteBuilder& b) { b.u8(3).text8("paint"); }),
         WireError::invalidText("bundleIdentifier")},
        {"shortcut of 65 bytes", oneKey([](ByteBuilder& b) { b.u8(4).text8(std::string(65, 's')); }),
         WireError::countOutOfRange("shortcutName", 65, {1, 64})},
        {"label of 33 bytes", ByteBuilder().u32(1).u8(1).u8(0).text8(std::string(33, 'L')).bytes(),
         WireError::countOutOfRange("label", 33, {1, 32})},
        {"label with a line feed", ByteBuilder().u32(1).u8(1).u8(0).text8("a\nb").bytes(),
         WireError::invalidText("label")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto layout = payload_test::decoded<ExpressKeyLayout>(c.payload);
        if (c.error) {
            EXPECT_EQ(layout, std::unexpected(*c.error));
        } else {
            ASSERT_TRUE(layout) << layout.error().describe();
            // Encoding the result must give back the input bytes, so decoding may not drop or
            // normalize anything in an accepted payload.
            EXPECT_EQ(payload_test::encoded(*layout), c.payload);
        }
    }
    // The key count is refused before anything after it is read.
    const Bytes tooMany = ByteBuilder().u32(1).u8(17).u8(0).text8("K").u8(0).bytes();
    WireReader reader(tooMany);
    EXPECT_FALSE(ExpressKeyLayout::decode(reader));
    // Four bytes of revision and one of count. The key behind them is present in the input but
    // stays unread.
    EXPECT_EQ(reader.offset(), 5u);
}

}  // namespace
}  // namespace tablet_protocol
