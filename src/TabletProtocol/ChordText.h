#pragma once

#include <cstdint>
#include <string>

#include "TabletProtocol/MacKeys.h"

namespace tablet_protocol {

// A chord as this desktop writes it, for showing to the user: the keys that are pressed
// here for its modifiers (Command and Control both press Ctrl, Option is Alt), then the
// key's name on a PC keyboard, joined with "+": "Ctrl+Z", "Ctrl+Shift+Z", "Ctrl+Key 0x7F".
std::string linuxChordName(std::uint16_t code, KeyModifiers modifiers);
// The modifiers alone in that form: "Ctrl+Alt"; "" for none.
std::string linuxModifierNames(KeyModifiers modifiers);

}  // namespace tablet_protocol
