/*
 * Writes a Mac key code and its modifiers as a PC user would read them. linuxChordName finds the
 * key's name and puts the text from linuxModifierNames in front.
 */
#include "TabletProtocol/ChordText.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

namespace tablet_protocol {

// The order is fixed by the tests below, and Control and Command held together give a single
// "Ctrl".
std::string linuxModifierNames(KeyModifiers modifiers) {
    std::string names;
    const auto add = [&names](std::string_view name) {
        names += names.empty() ? "" : "+";
        names += name;
    };
    if (modifiers.contains(KeyModifiers::control) || modifiers.contains(KeyModifiers::command)) {
        add("Ctrl");
    }
    if (modifiers.contains(KeyModifiers::option)) {
        add("Alt");
    }
    if (modifiers.contains(KeyModifiers::shift)) {
        add("Shift");
    }
    if (modifiers.contains(KeyModifiers::function)) {
        add("Fn");
    }
    return names;
}

std::string linuxChordName(std::uint16_t code, KeyModifiers modifiers) {
    std::string key;
    if (const auto macName = MacKeys::name(code)) {
        // The keys a PC keyboard names otherwise.
        static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> pcNames{
            {{"Delete", "Backspace"}, {"Forward Delete", "Delete"}, {"Return", "Enter"}}};
        // Compares the whole Mac name and replaces it once, so "Forward Delete" becomes "Delete"
        // and is not turned into "Backspace" afterwards.
        const auto pc = std::find_if(pcNames.begin(), pcNames.end(),
                                     [&](const auto& names) { return names.first == *macName; });
        key = pc != pcNames.end() ? std::string(pc->second) : *macName;
    } else {
        // A 16-bit code needs at most four hex digits and the terminator.
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
        key = std::string("Key 0x") + hex;
    }
    const std::string held = linuxModifierNames(modifiers);
    return held.empty() ? key : held + "+" + key;
}

}  // namespace tablet_protocol
