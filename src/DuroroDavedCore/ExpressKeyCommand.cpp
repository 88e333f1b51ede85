/*
 * Translates an express key's configured action and the edge of the press into a command, or into
 * nothing. Each kind of action is tried in turn, and one that matches none of them ends in the
 * final empty result.
 */
#include "DuroroDavedCore/ExpressKeyCommand.h"

#include "DuroroDavedCore/OutputValues.h"

namespace duroro_daved_core {

using tablet_protocol::ExpressKeyAction;
using tablet_protocol::KeyModifiers;

std::optional<SpikeCommand> ExpressKeyCommand::make(const ExpressKeyAction& action, bool pressed) {
    if (const auto* keystroke = action.as<ExpressKeyAction::Keystroke>()) {
        // The range is checked first, then the key must not itself be a modifier, and the
        // modifiers may not hold bits outside the known set.
        const bool sendable = keystroke->keyCode <= ExpressKeyAction::maxKeyCode &&
                              !isModifierKeyCode(keystroke->keyCode) &&
                              KeyModifiers::all.contains(keystroke->modifiers);
        if (!pressed || !sendable) {
            return std::nullopt;
        }
        return SpikeCommand::keystroke(keystroke->keyCode, keystroke->modifiers);
    }
    if (const auto* hold = action.as<ExpressKeyAction::HoldModifiers>()) {
        // An empty set would be a hold of nothing, at the press and at the release alike.
        if (hold->modifiers.isEmpty() || !KeyModifiers::all.contains(hold->modifiers)) {
            return std::nullopt;
        }
        // The edge travels in the command, so the release sends the matching lift.
        return SpikeCommand::holdModifiers(hold->modifiers, pressed);
    }
    if (const auto* shortcut = action.as<ExpressKeyAction::RunShortcut>()) {
        if (!pressed) {
            return std::nullopt;
        }
        return SpikeCommand::runShortcut(shortcut->name.text());
    }
    return std::nullopt;
}

}  // namespace duroro_daved_core
