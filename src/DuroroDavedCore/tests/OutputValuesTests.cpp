/*
 * Checks the small value types that describe output: modifier sets and their event flags, input
 * names, held-input set arithmetic, scroll phase numbers and sink error texts. The modifier test
 * goes both ways, from sets to flags and back, so that the tables behind the two directions cannot
 * drift apart.
 */
#include <gtest/gtest.h>

#include "DuroroDavedCore/OutputValues.h"
#include "DuroroDavedCore/TabletEventSink.h"

namespace duroro_daved_core {
namespace {

using tablet_protocol::KeyModifiers;

TEST(ModifierKeyTest, TableAndDerivedOperations) {
    const KeyModifiers controlShiftCommand =
        KeyModifiers::of({KeyModifiers::control, KeyModifiers::shift, KeyModifiers::command});
    // The keys come out in a fixed order, control, option, shift, command, fn, and the symbols
    // follow the same order.
    EXPECT_EQ(modifierKeys(controlShiftCommand),
              (std::vector<ModifierKey>{ModifierKey::control, ModifierKey::shift, ModifierKey::command}));
    // Each modifier contributes two bits, a general one and a device one: command is 0x100000 plus
    // 0x8.
    EXPECT_EQ(eventFlags(controlShiftCommand), 0x40001u | 0x20002u | 0x100008u);
    EXPECT_EQ(namesText(controlShiftCommand), "⌃⇧⌘");
    EXPECT_EQ(eventFlags(KeyModifiers{}), 0u);
    // Bits that name no modifier add nothing.
    EXPECT_EQ(namesText(KeyModifiers{0xFF}), "⌃⌥⇧⌘fn");
    // 0xE0 sets just the three bits above the five modifiers, so no key comes out.
    EXPECT_EQ(modifierKeys(KeyModifiers{0xE0}), std::vector<ModifierKey>{});

    // Only the general bit counts when reading flags. The device bit 0x8 alone gives nothing,
    // while 0x800000 and 0x80000 give function and option without their device bits. Further
    // unknown bits are ignored, as the all-ones value shows.
    const std::pair<std::uint64_t, KeyModifiers> flags[] = {
        {0x8, KeyModifiers{}},
        {0x100008, KeyModifiers::command},
        {0x800000 | 0x80000, KeyModifiers::of({KeyModifiers::function, KeyModifiers::option})},
        {~std::uint64_t{0}, KeyModifiers::all},
    };
    for (const auto& [value, expected] : flags) {
        EXPECT_EQ(modifiersFromFlags(value), expected) << value;
    }
    for (ModifierKey key : allModifierKeys) {
        EXPECT_EQ(modifiersFromFlags(deviceFlagMask(key)), modifierBit(key));
        EXPECT_TRUE(isModifierKeyCode(keyCode(key)));
        // The device mask must contain the general bit; without it the flags could not be read
        // back as this modifier.
        EXPECT_EQ(deviceFlagMask(key) & flagMask(key), flagMask(key));
    }
    EXPECT_EQ(keyCode(ModifierKey::control), 59);
    EXPECT_EQ(symbol(ModifierKey::function), "fn");
}

TEST(SyntheticInputTest, Names) {
    const PenSample sample{};
    // Key outcome lines quote these names when posting fails, so changing one changes those lines.
    const std::pair<SyntheticInput, std::string_view> cases[] = {
        {SyntheticInput::key(1, true, 0), "keyDown"},
        {SyntheticInput::key(1, false, 0), "keyUp"},
        {SyntheticInput::modifier(ModifierKey::shift, true, 0), "modifierDown"},
        {SyntheticInput::modifier(ModifierKey::shift, false, 0), "modifierUp"},
        {SyntheticInput::secondaryButton(true, sample), "rightMouseDown"},
        {SyntheticInput::secondaryButton(false, sample), "rightMouseUp"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(input.name(), expected);
    }
}

// Each operation works on the buttons and the modifiers separately. Here a minus b loses the
// primary button and shift, which both hold, and keeps command; the secondary button, held only by
// b, does not appear.
TEST(HeldInputTest, SetOperations) {
    const HeldInput a{true, false, KeyModifiers::of({KeyModifiers::command, KeyModifiers::shift})};
    const HeldInput b{true, true, KeyModifiers::shift};
    EXPECT_EQ(a.unionWith(b),
              (HeldInput{true, true, KeyModifiers::of({KeyModifiers::command, KeyModifiers::shift})}));
    EXPECT_EQ(a.intersection(b), (HeldInput{true, false, KeyModifiers::shift}));
    EXPECT_EQ(a.subtracting(b), (HeldInput{false, false, KeyModifiers::command}));
    EXPECT_TRUE(a.subtracting(a).isEmpty());
    EXPECT_FALSE(b.isEmpty());
    EXPECT_TRUE(HeldInput{}.isEmpty());
}

TEST(ScrollPhasesTest, RawValues) {
    // The scroll phases skip 3 and end at 4, whereas the momentum phases end at 3. The numbers of
    // one cannot be used for the other.
    EXPECT_EQ(base::fromRaw<ScrollPhase>(3), std::nullopt);
    EXPECT_EQ(base::fromRaw<ScrollPhase>(4), ScrollPhase::ended);
    for (ScrollPhase phase : base::allCases<ScrollPhase>) {
        EXPECT_EQ(base::fromRaw<ScrollPhase>(static_cast<std::uint8_t>(phase)), phase);
    }
    EXPECT_EQ(base::fromRaw<MomentumPhase>(3), MomentumPhase::ended);
    EXPECT_EQ(base::fromRaw<MomentumPhase>(4), std::nullopt);
}

// Errors with a detail put it in brackets after the name; the others are the bare name.
TEST(SinkErrorTest, Descriptions) {
    EXPECT_EQ(SinkError::eventCreationFailed(EncodedEventKind::keyDown).describe(),
              "eventCreationFailed(keyDown)");
    EXPECT_EQ(SinkError::displayUnavailable().describe(), "displayUnavailable");
    EXPECT_EQ(SinkError::unsupported().describe(), "unsupported");
    EXPECT_EQ(SinkError::postingFailed("uinput write: EIO").describe(), "postingFailed(uinput write: EIO)");
}

}  // namespace
}  // namespace duroro_daved_core
