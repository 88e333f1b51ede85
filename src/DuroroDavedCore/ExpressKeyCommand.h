#pragma once

#include <optional>

#include "DuroroDavedCore/SpikeCommand.h"
#include "TabletProtocol/ExpressKeyLayout.h"

namespace duroro_daved_core {

// The command packet an express key sends at a press or a release (the iPad's half).
struct ExpressKeyCommand {
    ExpressKeyCommand() = delete;

    // Keystrokes and shortcuts only at the press, held modifiers at both edges; apps, typed
    // text and unassigned keys send nothing, and out-of-range fields make no command.
    static std::optional<SpikeCommand> make(const tablet_protocol::ExpressKeyAction& action, bool pressed);
};

}  // namespace duroro_daved_core
