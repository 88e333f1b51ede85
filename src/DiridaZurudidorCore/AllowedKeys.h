#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "DuroroDavedCore/KeyChord.h"
#include "Platform/Preferences/Preferences.h"

namespace dirida_zurudidor_core {

using duroro_daved_core::KeyChord;

// The user's own list of extra chords an iPad may press, beyond the built-in
// undo and redo. Ordered, at most 32, each once, none that is refused anyway
// or allowed anyway.
struct AllowedKeys {
    static constexpr std::string_view key = "keys.allowed.v1";
    static constexpr std::size_t maxChords = 32;
    // The stored form: key code, modifiers, key code, modifiers, ...
    static constexpr std::size_t maxStoredIntegers = 64;

    std::vector<KeyChord> chords;

    AllowedKeys() = default;
    // The admissible chords of the sequence, in order, at most 32.
    explicit AllowedKeys(std::span<const KeyChord> candidates);

    // Never fails: a stored value that is not a list of at most 64 integers in
    // pairs gives the empty list; pairs out of range are skipped.
    static AllowedKeys load(platform::preferences::Preferences& from);
    // The stored form of a list value; the same rules as load().
    static AllowedKeys fromStored(const std::optional<platform::preferences::List>& stored);
    platform::preferences::PreferencesResult save(platform::preferences::Preferences& to) const;
    platform::preferences::List stored() const;

    // A named key, only the five modifier bits, not refused, not effective yet.
    bool isAdmissible(const KeyChord& chord) const;
    bool canAllow(const KeyChord& chord) const { return !isFull() && isAdmissible(chord); }
    bool allow(const KeyChord& chord);
    bool isFull() const { return chords.size() >= maxChords; }
    void remove(const KeyChord& chord);
    // What the receiver may press: the built-in chords and the stored ones.
    std::unordered_set<KeyChord> effective() const;

    bool operator==(const AllowedKeys&) const = default;
};

// The one refused chord waiting for the user's answer.
struct KeyRequest {
    std::optional<KeyChord> pending;

    // Keeps the chord when nothing is pending and the list could take it.
    void ask(const KeyChord& chord, const AllowedKeys& allowed);
    // For the pending chord: clears the request, then allows it.
    bool approve(const KeyChord& chord, AllowedKeys& into);
    void dismiss(const KeyChord& chord);

    bool operator==(const KeyRequest&) const = default;
};

}  // namespace dirida_zurudidor_core
