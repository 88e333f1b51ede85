/*
 * Builds the question put to the owner from the receiver's status, one way for a cable offer and
 * one for a Wi-Fi request, and gives its words. Each builder returns none when its route has
 * nothing to ask. The route stored then selects the detail text.
 */
#include "DiridaZurudidor/Panel/PairingQuestion.h"

#include <variant>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "DiridaZurudidorCore/PeerLabel.h"

namespace dirida_zurudidor::panel {

using dirida_zurudidor_core::MacWelcome;

std::optional<PairingQuestion> PairingQuestion::cable(const morvit_receiver::ReceiverStatus& status) {
    if (!status.cableOffer) {
        return std::nullopt;
    }
    // The welcome window's phase rule: a cable offer with a comparable code comes first.
    const auto phase = MacWelcome::ConnectPhase::make(status);
    if (const auto* allow = std::get_if<MacWelcome::ConnectPhase::Allow>(&phase.value)) {
        return PairingQuestion{Route::cable, allow->iPad, allow->code, allow->key};
    }
    // An offer alone is not enough: in any phase but Allow there is no question yet.
    return std::nullopt;
}

std::optional<PairingQuestion> PairingQuestion::wifi(const morvit_receiver::ReceiverStatus& status) {
    if (!status.wifiAllow) {
        return std::nullopt;
    }
    const auto& asked = *status.wifiAllow;
    return PairingQuestion{Route::wifi, dirida_zurudidor_core::PeerLabel::display(asked.label), asked.code,
                           asked.fingerprintHex};
}

std::string PairingQuestion::title() const {
    return MacWelcome::allowTitle(iPad);
}

std::string_view PairingQuestion::detail() const {
    return route == Route::cable ? MacWelcome::allowDetail : dirida_zurudidor_core::PairingCopy::wifiAllowBody;
}

std::string PairingQuestion::gateKey() const {
    // Joining both parts means a new code under the same key makes a different gate key.
    return key + "\n" + code;
}

}  // namespace dirida_zurudidor::panel
