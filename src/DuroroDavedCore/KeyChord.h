#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_set>

#include "TabletProtocol/MacKeys.h"

namespace duroro_daved_core {

// A key with the modifiers the iPad asks for it.
struct KeyChord {
    std::uint16_t keyCode = 0;
    tablet_protocol::KeyModifiers modifiers{};

    // Chords the system keeps for itself and that are never posted.
    bool isForbidden() const;

    // Cmd-Z and Shift-Cmd-Z: what a fresh receiver lets a keystroke press.
    static const std::unordered_set<KeyChord>& defaultAllowed();
    // Space alone, with Shift and with Option: the only chords a key hold may hold.
    static const std::unordered_set<KeyChord>& spaceChords();

    bool operator==(const KeyChord&) const = default;
};

}  // namespace duroro_daved_core

template <>
struct std::hash<duroro_daved_core::KeyChord> {
    std::size_t operator()(const duroro_daved_core::KeyChord& chord) const noexcept;
};
