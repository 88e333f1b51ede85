#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Base/EnumCases.h"
#include "DuroroDavedCore/PenModel.h"
#include "TabletProtocol/MacKeys.h"

namespace duroro_daved_core {

using tablet_protocol::KeyModifiers;

// The five modifier keys; lists of modifiers follow this order.
enum class ModifierKey : std::uint8_t { control, option, shift, command, function };

// The Mac virtual key code of the modifier (control 59, option 58, shift 56, command 55, function 63).
std::uint16_t keyCode(ModifierKey key);
// The device-independent event flag mask.
std::uint64_t flagMask(ModifierKey key);
// The event flag mask with the left-hand device bit.
std::uint64_t deviceFlagMask(ModifierKey key);
KeyModifiers modifierBit(ModifierKey key);
std::string_view symbol(ModifierKey key);

// The keys whose bits are set, in case order.
std::vector<ModifierKey> modifierKeys(KeyModifiers modifiers);
// OR of the device-bit masks of the set's keys; 0 for the empty set.
std::uint64_t eventFlags(KeyModifiers modifiers);
// The symbols of the set's keys joined without a separator.
std::string namesText(KeyModifiers modifiers);
// Reads only the device-independent bits of the five keys.
KeyModifiers modifiersFromFlags(std::uint64_t flags);

// The modifier key codes 54 ... 63, which key output refuses.
constexpr bool isModifierKeyCode(std::uint16_t code) {
    return code >= 54 && code <= 63;
}

// One synthetic keyboard or button input.
class SyntheticInput {
public:
    struct Key {
        std::uint16_t code;
        bool down;
        std::uint64_t flags;
        bool operator==(const Key&) const = default;
    };
    struct Modifier {
        ModifierKey key;
        bool down;
        // The flags as they stand after the change.
        std::uint64_t flags;
        bool operator==(const Modifier&) const = default;
    };
    struct SecondaryButton {
        bool down;
        PenSample sample;
        bool operator==(const SecondaryButton&) const = default;
    };
    using Value = std::variant<Key, Modifier, SecondaryButton>;

    static SyntheticInput key(std::uint16_t code, bool down, std::uint64_t flags) {
        return SyntheticInput{Key{code, down, flags}};
    }
    static SyntheticInput modifier(ModifierKey key, bool down, std::uint64_t flags) {
        return SyntheticInput{Modifier{key, down, flags}};
    }
    static SyntheticInput secondaryButton(bool down, const PenSample& sample) {
        return SyntheticInput{SecondaryButton{down, sample}};
    }

    const Value& value() const { return value_; }
    // "keyDown", "keyUp", "modifierDown", "modifierUp", "rightMouseDown" or "rightMouseUp".
    std::string_view name() const;
    bool operator==(const SyntheticInput&) const = default;

private:
    explicit SyntheticInput(Value value) : value_(value) {}
    Value value_;
};

// What is held down.
struct HeldInput {
    bool primaryButton = false;
    bool secondaryButton = false;
    KeyModifiers modifiers{};

    bool isEmpty() const;
    HeldInput unionWith(const HeldInput& other) const;
    HeldInput intersection(const HeldInput& other) const;
    // Keeps a field only where other does not hold it.
    HeldInput subtracting(const HeldInput& other) const;

    bool operator==(const HeldInput&) const = default;
};

// One typing step.
class TypingStroke {
public:
    struct Text {
        std::vector<std::uint16_t> units;
        bool operator==(const Text&) const = default;
    };
    struct ReturnKey {
        bool operator==(const ReturnKey&) const = default;
    };
    struct Tab {
        bool operator==(const Tab&) const = default;
    };
    using Value = std::variant<Text, ReturnKey, Tab>;

    static TypingStroke text(std::vector<std::uint16_t> units) {
        return TypingStroke{Text{std::move(units)}};
    }
    static TypingStroke returnKey() { return TypingStroke{ReturnKey{}}; }
    static TypingStroke tab() { return TypingStroke{Tab{}}; }

    const Value& value() const { return value_; }
    bool operator==(const TypingStroke&) const = default;

private:
    explicit TypingStroke(Value value) : value_(std::move(value)) {}
    Value value_;
};

enum class ScrollPhase : std::uint8_t { none = 0, began = 1, changed = 2, ended = 4 };

enum class MomentumPhase : std::uint8_t { none = 0, began = 1, continued = 2, ended = 3 };

// One scroll-wheel event, deltas in pixels.
struct ScrollWheelInput {
    ScreenPoint location;
    std::int32_t vertical = 0;
    std::int32_t horizontal = 0;
    ScrollPhase phase = ScrollPhase::none;
    MomentumPhase momentum = MomentumPhase::none;
    bool operator==(const ScrollWheelInput&) const = default;
};

}  // namespace duroro_daved_core

template <>
struct base::EnumCases<duroro_daved_core::ScrollPhase> {
    static constexpr std::array all{
        duroro_daved_core::ScrollPhase::none, duroro_daved_core::ScrollPhase::began,
        duroro_daved_core::ScrollPhase::changed, duroro_daved_core::ScrollPhase::ended};
};

template <>
struct base::EnumCases<duroro_daved_core::MomentumPhase> {
    static constexpr std::array all{
        duroro_daved_core::MomentumPhase::none, duroro_daved_core::MomentumPhase::began,
        duroro_daved_core::MomentumPhase::continued, duroro_daved_core::MomentumPhase::ended};
};
template <>
struct base::EnumCases<duroro_daved_core::ModifierKey> {
    static constexpr std::array all{
        duroro_daved_core::ModifierKey::control, duroro_daved_core::ModifierKey::option,
        duroro_daved_core::ModifierKey::shift, duroro_daved_core::ModifierKey::command,
        duroro_daved_core::ModifierKey::function};
};

namespace duroro_daved_core {
// The platform key maps still read the cases under this name.
inline constexpr const auto& allModifierKeys = base::allCases<ModifierKey>;
}  // namespace duroro_daved_core
