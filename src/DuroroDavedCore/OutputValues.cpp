/*
 * Converts modifier sets to and from event flags, key lists and symbols, and combines sets of held
 * input field by field. The modifier functions share one table, indexed by the enum's value, and
 * walk allModifierKeys so that results come out in case order. Nothing here keeps state between
 * calls.
 */
#include "DuroroDavedCore/OutputValues.h"

namespace duroro_daved_core {

namespace {

// The two masks serve opposite directions: mask is tested when flags are read, deviceMask is
// written when flags are built. For control, 0x40001 is the mask 0x40000 plus the device bit 0x1.
struct ModifierRow {
    std::uint16_t keyCode;
    std::uint64_t mask;
    std::uint64_t deviceMask;
    std::uint8_t bit;
    std::string_view symbol;
};

// In ModifierKey case order.
constexpr std::array<ModifierRow, 5> modifierRows{{
    {59, 0x40000, 0x40001, 8, "⌃"},
    {58, 0x80000, 0x80020, 4, "⌥"},
    {56, 0x20000, 0x20002, 2, "⇧"},
    {55, 0x100000, 0x100008, 1, "⌘"},
    {63, 0x800000, 0x800000, 16, "fn"},
}};

const ModifierRow& row(ModifierKey key) {
    // The index is unchecked, so a new ModifierKey case needs its row at the same position in the
    // table.
    return modifierRows[static_cast<std::size_t>(key)];
}

bool holds(KeyModifiers set, ModifierKey key) {
    return (set.rawValue & row(key).bit) != 0;
}

KeyModifiers raw(unsigned bits) {
    // Bitwise operators widen the stored byte, so the result is cut back to eight bits here.
    return KeyModifiers{static_cast<std::uint8_t>(bits & 0xFFu)};
}

}  // namespace

std::uint16_t keyCode(ModifierKey key) {
    return row(key).keyCode;
}
std::uint64_t flagMask(ModifierKey key) {
    return row(key).mask;
}
std::uint64_t deviceFlagMask(ModifierKey key) {
    return row(key).deviceMask;
}
KeyModifiers modifierBit(ModifierKey key) {
    return raw(row(key).bit);
}
std::string_view symbol(ModifierKey key) {
    return row(key).symbol;
}

std::vector<ModifierKey> modifierKeys(KeyModifiers modifiers) {
    std::vector<ModifierKey> keys;
    for (ModifierKey key : allModifierKeys) {
        if (holds(modifiers, key)) {
            keys.push_back(key);
        }
    }
    return keys;
}

std::uint64_t eventFlags(KeyModifiers modifiers) {
    std::uint64_t flags = 0;
    for (ModifierKey key : allModifierKeys) {
        if (holds(modifiers, key)) {
            // Control with shift gives 0x40001 | 0x20002 = 0x60003.
            flags |= row(key).deviceMask;
        }
    }
    return flags;
}

std::string namesText(KeyModifiers modifiers) {
    std::string text;
    for (ModifierKey key : allModifierKeys) {
        if (holds(modifiers, key)) {
            // The order follows the table, not the order of pressing: shift with command always
            // reads ⇧⌘.
            text += row(key).symbol;
        }
    }
    return text;
}

KeyModifiers modifiersFromFlags(std::uint64_t flags) {
    unsigned bits = 0;
    for (ModifierKey key : allModifierKeys) {
        // Flags 0x60003 yield bits 8 | 2 = 10, while a device bit alone, such as 0x2, yields
        // nothing.
        if ((flags & row(key).mask) != 0) {
            bits |= row(key).bit;
        }
    }
    return raw(bits);
}

std::string_view SyntheticInput::name() const {
    struct Namer {
        std::string_view operator()(const Key& k) const { return k.down ? "keyDown" : "keyUp"; }
        std::string_view operator()(const Modifier& m) const {
            return m.down ? "modifierDown" : "modifierUp";
        }
        std::string_view operator()(const SecondaryButton& b) const {
            return b.down ? "rightMouseDown" : "rightMouseUp";
        }
    };
    return std::visit(Namer{}, value_);
}

bool HeldInput::isEmpty() const {
    return !primaryButton && !secondaryButton && modifiers.rawValue == 0;
}

HeldInput HeldInput::unionWith(const HeldInput& other) const {
    return HeldInput{primaryButton || other.primaryButton, secondaryButton || other.secondaryButton,
                     raw(modifiers.rawValue | other.modifiers.rawValue)};
}

HeldInput HeldInput::intersection(const HeldInput& other) const {
    return HeldInput{primaryButton && other.primaryButton, secondaryButton && other.secondaryButton,
                     raw(modifiers.rawValue & other.modifiers.rawValue)};
}

// The complement sets the high bits too, but the AND with the own bits clears them: 10 without 2
// leaves 8.
HeldInput HeldInput::subtracting(const HeldInput& other) const {
    return HeldInput{primaryButton && !other.primaryButton, secondaryButton && !other.secondaryButton,
                     raw(modifiers.rawValue & ~unsigned{other.modifiers.rawValue})};
}

}  // namespace duroro_daved_core
