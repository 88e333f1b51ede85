#include "DiridaZurudidor/Panel/CableOfferRow.h"

namespace dirida_zurudidor::panel {

using dirida_zurudidor_core::MacWelcome;

std::optional<CableOfferRow::Offer> CableOfferRow::of(const morvit_receiver::ReceiverStatus& status) {
    // The welcome window's phase rule decides the same question the same way:
    // a cable offer with a comparable code comes first.
    const auto phase = MacWelcome::ConnectPhase::make(status);
    if (const auto* allow = std::get_if<Offer>(&phase.value)) {
        return *allow;
    }
    return std::nullopt;
}

PairingQuestion CableOfferRow::question(const Offer& offer) {
    return {PairingQuestion::Route::cable, offer.iPad, offer.code, offer.key};
}

std::string CableOfferRow::title() const {
    return question(offer).title();
}

std::string_view CableOfferRow::subtitle() {
    return question({}).detail();
}

std::string CableOfferRow::questionKey(const Offer& offer) {
    return question(offer).gateKey();
}

std::optional<AnswerGate::Wake> CableOfferRow::show(const Offer& shown, base::Instant now,
                                                    bool reduceMotion) {
    offer = shown;
    return gate.present(questionKey(shown), now, true, 0, reduceMotion);
}

std::optional<CableAnswer> CableOfferRow::press(bool accept) const {
    if (!gate.isOpen()) {
        return std::nullopt;
    }
    return CableAnswer{offer.key, accept};
}

}  // namespace dirida_zurudidor::panel
