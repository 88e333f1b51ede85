#include "DuroroDavedCore/KeyChord.h"

namespace duroro_daved_core {

using tablet_protocol::KeyModifiers;
using tablet_protocol::MacKeys;

bool KeyChord::isForbidden() const {
    return MacKeys::isRefusedChord(keyCode, modifiers);
}

// The sets are never destroyed: a receiver's queue may read them while the
// process ends.
const std::unordered_set<KeyChord>& KeyChord::defaultAllowed() {
    static const std::unordered_set<KeyChord>* const chords = new std::unordered_set<KeyChord>{
        {6, KeyModifiers::command},
        {6, KeyModifiers::command | KeyModifiers::shift},
    };
    return *chords;
}

const std::unordered_set<KeyChord>& KeyChord::spaceChords() {
    static const std::unordered_set<KeyChord>* const chords = new std::unordered_set<KeyChord>{
        {MacKeys::spaceCode, KeyModifiers{}},
        {MacKeys::spaceCode, KeyModifiers::shift},
        {MacKeys::spaceCode, KeyModifiers::option},
    };
    return *chords;
}

}  // namespace duroro_daved_core

std::size_t std::hash<duroro_daved_core::KeyChord>::operator()(
    const duroro_daved_core::KeyChord& chord) const noexcept {
    // The key code's two bytes, then the modifier byte: distinct chords never collide.
    return (static_cast<std::size_t>(chord.keyCode) << 8) | chord.modifiers.rawValue;
}
