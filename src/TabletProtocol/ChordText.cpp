#include "TabletProtocol/ChordText.h"

#include <cstdio>
#include <string_view>
#include <unordered_map>

namespace tablet_protocol {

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
        static const std::unordered_map<std::string_view, std::string_view> pcNames{
            {"Delete", "Backspace"}, {"Forward Delete", "Delete"}, {"Return", "Enter"}};
        const auto pc = pcNames.find(*macName);
        key = pc != pcNames.end() ? std::string(pc->second) : *macName;
    } else {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%X", static_cast<unsigned>(code));
        key = std::string("Key 0x") + hex;
    }
    const std::string held = linuxModifierNames(modifiers);
    return held.empty() ? key : held + "+" + key;
}

}  // namespace tablet_protocol
