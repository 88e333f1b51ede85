#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tablet_protocol {

// The modifier set of key commands. Every byte is a valid value: bits that name
// no modifier (32, 64, 128) are kept as they are.
struct KeyModifiers {
    static const KeyModifiers command;
    static const KeyModifiers shift;
    static const KeyModifiers option;
    static const KeyModifiers control;
    static const KeyModifiers function;
    static const KeyModifiers all;

    std::uint8_t rawValue = 0;

    static constexpr KeyModifiers of(std::initializer_list<KeyModifiers> members) {
        KeyModifiers set;
        for (const KeyModifiers member : members) {
            set = set | member;
        }
        return set;
    }

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every bit of other is in this set.
    constexpr bool contains(KeyModifiers other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr KeyModifiers subtracting(KeyModifiers other) const {
        return {static_cast<std::uint8_t>(rawValue & ~other.rawValue)};
    }

    // Adds member; true when it was not already all there.
    constexpr bool insert(KeyModifiers member) {
        const bool wasAbsent = !contains(member);
        rawValue = static_cast<std::uint8_t>(rawValue | member.rawValue);
        return wasAbsent;
    }
    // Removes member; the bits that were removed, or none when none of them were set.
    constexpr std::optional<KeyModifiers> remove(KeyModifiers member) {
        const KeyModifiers removed = *this & member;
        rawValue = subtracting(member).rawValue;
        return removed.isEmpty() ? std::nullopt : std::optional<KeyModifiers>(removed);
    }

    friend constexpr KeyModifiers operator|(KeyModifiers a, KeyModifiers b) {
        return {static_cast<std::uint8_t>(a.rawValue | b.rawValue)};
    }
    friend constexpr KeyModifiers operator&(KeyModifiers a, KeyModifiers b) {
        return {static_cast<std::uint8_t>(a.rawValue & b.rawValue)};
    }
    friend constexpr KeyModifiers operator^(KeyModifiers a, KeyModifiers b) {
        return {static_cast<std::uint8_t>(a.rawValue ^ b.rawValue)};
    }

    bool operator==(const KeyModifiers&) const = default;
};

inline constexpr KeyModifiers KeyModifiers::command{1};
inline constexpr KeyModifiers KeyModifiers::shift{2};
inline constexpr KeyModifiers KeyModifiers::option{4};
inline constexpr KeyModifiers KeyModifiers::control{8};
inline constexpr KeyModifiers KeyModifiers::function{16};
inline constexpr KeyModifiers KeyModifiers::all{31};

// A Mac virtual key code (US layout) with its display name.
struct MacKey {
    std::uint16_t code = 0;
    std::string name;

    bool operator==(const MacKey&) const = default;
};

// The named keys, chord texts and the chords the system reserves for itself.
struct MacKeys {
    MacKeys() = delete;

    static constexpr std::uint16_t spaceCode = 49;

    // 73 keys: letters, digits, named keys, punctuation, function keys.
    static const std::vector<MacKey>& all();
    static const std::unordered_map<std::uint16_t, std::string>& names();

    static std::optional<std::string> name(std::uint16_t code);
    // "⌃", "⌥", "⇧", "⌘", "fn" in that order, for the members in the set.
    static std::string modifierSymbols(KeyModifiers modifiers);
    // The symbols followed by the key's name, or by "Key 0x" and the code in
    // upper-case hexadecimal for a key the table does not name: ⇧⌘K, ⌃Key 0x7F.
    static std::string chordName(std::uint16_t code, KeyModifiers modifiers);
    // Chords that are never posted: Esc with command and option, Space with command
    // or control, Tab or Q with command. Other modifiers do not matter.
    static bool isRefusedChord(std::uint16_t code, KeyModifiers modifiers);
};

}  // namespace tablet_protocol

template <>
struct std::hash<tablet_protocol::KeyModifiers> {
    std::size_t operator()(tablet_protocol::KeyModifiers value) const noexcept { return value.rawValue; }
};
template <>
struct std::hash<tablet_protocol::MacKey> {
    std::size_t operator()(const tablet_protocol::MacKey& key) const noexcept {
        return std::hash<std::string>{}(key.name) * 31u + key.code;
    }
};
