#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "DuroroDavedCore/SpikePenOutput.h"
#include "DuroroDavedCore/SpikeReceiverResults.h"
#include "DuroroDavedCore/SyntheticOutput.h"

namespace duroro_daved_core {

// The log line of one key command: what was asked, and whether it was refused, posted or failed.
class KeyOutcomeLine {
public:
    KeyOutcomeLine() = delete;

    // None unless the payload is a key command (keystroke, hold, right-click) and the
    // receiver core's result is a refusal or a key outcome worth a line.
    template <SpikeEndpointID ID>
    static std::optional<std::string> text(std::span<const std::uint8_t> payload,
                                           const SpikeDatagramResult<ID>& result) {
        using Result = SpikeDatagramResult<ID>;
        if (const auto* ignored = result.template as<typename Result::Ignored>()) {
            return refused(payload, ignored->reason);
        }
        if (const auto* key = result.template as<typename Result::Key>()) {
            return performed(payload, key->outcome, key->handover);
        }
        return std::nullopt;
    }

private:
    static std::optional<std::string> refused(std::span<const std::uint8_t> payload,
                                              SpikeIgnoreReason reason);
    // handover: what was first released of another iPad's keys.
    static std::optional<std::string> performed(std::span<const std::uint8_t> payload,
                                                const SyntheticOutput::Outcome& outcome,
                                                const std::optional<SpikePenOutput::Release>& handover);
};

}  // namespace duroro_daved_core
