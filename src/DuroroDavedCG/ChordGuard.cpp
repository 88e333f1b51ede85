/*
 * Decides whether a key or modifier event may reach a Linux desktop by testing it against a table
 * of refused chords. Mac modifiers are first mapped to Linux ones, joined with those the caller
 * reports as held, and compared with each chord. Events change a pending state as they are
 * allowed, so later events of the same batch see earlier ones; commit() makes that state the held
 * one and rollback() returns to it.
 */
#include "DuroroDavedCG/ChordGuard.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

namespace duroro_daved_cg {

using duroro_daved_core::ModifierKey;

namespace {

constexpr std::uint32_t keysymTab = 0xFF09;
constexpr std::uint32_t keysymEscape = 0xFF1B;
constexpr std::uint32_t keysymBackSpace = 0xFF08;
constexpr std::uint32_t keysymDelete = 0xFFFF;
// Function key symbols are consecutive, so F4 is F1 + 3 and F12 is F1 + 11; the range test in
// isRefusedLinuxChord relies on this.
constexpr std::uint32_t keysymF1 = 0xFFBE;
constexpr std::uint32_t keysymF4 = 0xFFC1;
constexpr std::uint32_t keysymF12 = 0xFFC9;

struct RefusedChord {
    std::uint32_t keysym;
    LinuxModifiers modifiers;
};

constexpr LinuxModifiers ctrl{true, false, false, false};
constexpr LinuxModifiers alt{false, true, false, false};
constexpr LinuxModifiers ctrlAlt{true, true, false, false};
constexpr LinuxModifiers super{false, false, false, true};

// Letters stand in lower case because the lookup lowers the symbol first. The size must equal the
// number of rows: a spare row would be zeros, with no modifiers needed.
constexpr std::array<RefusedChord, 12> refusedChords{{
    {keysymBackSpace, ctrlAlt},  // kills the X server where enabled
    {keysymDelete, ctrlAlt},     // ends the session or restarts
    {keysymEscape, ctrlAlt},     // kills a window
    {'l', ctrlAlt},              // locks the session
    {'l', super},
    {keysymTab, alt},  // switches applications
    {keysymTab, super},
    {keysymEscape, alt},
    {keysymF4, alt},  // closes the window
    {'q', ctrl},      // quits the application
    {' ', ctrl},      // switches the input source
    {' ', super},
}};

// Modifiers beyond those needed do not matter, so Ctrl+Shift+Q still counts as Ctrl+Q.
bool covers(LinuxModifiers held, LinuxModifiers needed) {
    return (!needed.control || held.control) && (!needed.alt || held.alt) && (!needed.shift || held.shift) &&
           (!needed.super || held.super);
}

std::uint32_t lowered(std::uint32_t keysym) {
    return keysym >= 'A' && keysym <= 'Z' ? keysym - 'A' + 'a' : keysym;
}

}  // namespace

bool isRefusedLinuxChord(std::uint32_t keysym, LinuxModifiers held) {
    std::uint32_t sym = lowered(keysym);
    // Ctrl+Alt with a function key switches to a virtual terminal.
    if (sym >= keysymF1 && sym <= keysymF12 && covers(held, ctrlAlt)) {
        return true;
    }
    for (const RefusedChord& chord : refusedChords) {
        if (chord.keysym == sym && covers(held, chord.modifiers)) {
            return true;
        }
    }
    return false;
}

LinuxModifiers ChordGuard::held() const {
    return onLinux(held_);
}

// The command key's role decides which chords it can complete: as Ctrl, Command+Q is refused as
// Ctrl+Q; as Super, Command+L is refused as Super+L.
LinuxModifiers ChordGuard::onLinux(const MacModifiers& mac) const {
    auto down = [&](ModifierKey key) { return mac[std::to_underlying(key)]; };
    // Command is the right Ctrl or the left Super; Function has no Linux key.
    bool command = down(ModifierKey::command);
    return LinuxModifiers{down(ModifierKey::control) || (command && command_ == CommandKey::control),
                          down(ModifierKey::option), down(ModifierKey::shift),
                          command && command_ == CommandKey::super};
}

bool ChordGuard::allows(const PostedEvent& event, LinuxModifiers alsoHeld) {
    if (const auto* modifier = std::get_if<ModifierEvent>(&event)) {
        // Worked out on a copy, so a refused modifier leaves the pending state as it was.
        MacModifiers after = pending_;
        after[std::to_underlying(modifier->key)] = modifier->down;
        // A release cannot complete a chord and passes unchecked. A press is tested against each
        // key already down, so Q followed by Ctrl is refused like Ctrl followed by Q.
        if (modifier->down) {
            LinuxModifiers held = onLinux(after) | alsoHeld;
            for (std::uint32_t sym : pendingKeys_) {
                if (isRefusedLinuxChord(sym, held)) {
                    return false;
                }
            }
        }
        pending_ = after;
        return true;
    }
    const auto* key = std::get_if<KeyEvent>(&event);
    if (key == nullptr) {
        return true;
    }
    // Set in a branch, not by `?:` with std::nullopt, which g++ 12 -O2 takes for a read of
    // the empty optional's value further down.
    std::optional<std::uint32_t> keySym;
    if (!key->text) {
        keySym = keysym(key->code);
    }
    // Releases pass even for a key that was never noted, so that no key is left down.
    if (!key->down) {
        if (keySym) {
            std::erase(pendingKeys_, *keySym);
        }
        return true;
    }
    // Uses the pending modifiers, so a Ctrl pressed earlier in the same batch already counts.
    LinuxModifiers held = onLinux(pending_) | alsoHeld;
    if (key->text) {
        // One refused character refuses the whole text; characters without a symbol are passed
        // over. Typed text is not added to the held keys.
        for (char32_t character : *key->text) {
            std::optional<std::uint32_t> sym = characterKeysym(character);
            if (sym && isRefusedLinuxChord(*sym, held)) {
                return false;
            }
        }
        return true;
    }
    if (keySym && isRefusedLinuxChord(*keySym, held)) {
        return false;
    }
    // A repeating key is noted once. A key without a symbol is allowed but not followed.
    if (keySym && std::find(pendingKeys_.begin(), pendingKeys_.end(), *keySym) == pendingKeys_.end()) {
        pendingKeys_.push_back(*keySym);
    }
    return true;
}

}  // namespace duroro_daved_cg
