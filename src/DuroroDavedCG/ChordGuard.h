#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "DuroroDavedCG/LinuxKeyMap.h"
#include "DuroroDavedCG/PostedEvent.h"

namespace duroro_daved_cg {

// The Linux modifiers held while a key goes down.
struct LinuxModifiers {
    bool control = false;
    bool alt = false;
    bool shift = false;
    bool super = false;
    LinuxModifiers operator|(const LinuxModifiers& other) const {
        return {control || other.control, alt || other.alt, shift || other.shift, super || other.super};
    }
    bool operator==(const LinuxModifiers&) const = default;
};

// The chords this desktop must never receive from an iPad: those that switch virtual
// terminals (Ctrl+Alt+F1 ... F12), end, kill or lock the session (Ctrl+Alt+Backspace,
// Ctrl+Alt+Delete, Super+L, Ctrl+Alt+L), force-quit or close a window or quit an
// application (Ctrl+Alt+Esc, Alt+F4, Ctrl+Q), switch applications (Alt+Tab, Super+Tab,
// Alt+Esc) or switch the input source (Ctrl+Space, Super+Space): what the Mac's own
// refused chords mean, as Linux desktops say it. keysym is the symbol of the key going
// down (letters in either case); more modifiers held do not make a chord allowed.
bool isRefusedLinuxChord(std::uint32_t keysym, LinuxModifiers held);

// Follows the modifiers and keys a sink holds on its keyboard and refuses key downs that
// would complete a refused chord, whether the key comes as a key, as a held key or in typed
// text, and modifier downs that would complete one with a key held down (which repeats).
class ChordGuard {
public:
    explicit ChordGuard(CommandKey command) : command_(command) {}

    // Whether event may be posted with these modifiers held too (what the system
    // reports as held, when it can tell). A modifier change is noted here and the next
    // call sees it; call commit() once the call's events were posted, or drop what was
    // noted by not calling it.
    bool allows(const PostedEvent& event, LinuxModifiers alsoHeld = {});
    void commit() {
        held_ = pending_;
        heldKeys_ = pendingKeys_;
    }
    void rollback() {
        pending_ = held_;
        pendingKeys_ = heldKeys_;
    }
    // The Linux modifiers the Mac modifiers held so far come to.
    LinuxModifiers held() const;

private:
    using MacModifiers = std::array<bool, 5>;  // by ModifierKey
    LinuxModifiers onLinux(const MacModifiers& mac) const;

    CommandKey command_;
    MacModifiers held_{};
    MacModifiers pending_{};
    // The symbols of the keys held down (Mac keys, not typed text).
    std::vector<std::uint32_t> heldKeys_;
    std::vector<std::uint32_t> pendingKeys_;
};

}  // namespace duroro_daved_cg
