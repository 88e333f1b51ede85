/*
 * Turns the receiver's status into a cable offer, words it through the shared PairingQuestion, and
 * lets an answer out only while the gate is open. show() has to be given the offer first, since
 * press() answers with the key stored there.
 */
#include "DiridaZurudidor/Panel/CableOfferRow.h"

namespace dirida_zurudidor::panel {

std::optional<CableOfferRow::Offer> CableOfferRow::of(const morvit_receiver::ReceiverStatus& status) {
    if (auto question = core::PairingQuestion::cable(status)) {
        return Offer{std::move(question->iPad), std::move(question->code), std::move(question->key),
                     question->keeping};
    }
    return std::nullopt;
}

core::PairingQuestion CableOfferRow::question(const Offer& offer) {
    return {core::PairingQuestion::Route::cable, offer.iPad, offer.code, offer.key, offer.keeping};
}

std::string CableOfferRow::title() const {
    return question(offer).title();
}

std::string CableOfferRow::subtitle() {
    return question({}).text();
}

std::string CableOfferRow::questionKey(const Offer& offer) {
    return question(offer).gateKey();
}

std::optional<AnswerGate::Wake> CableOfferRow::show(const Offer& shown, base::Instant now,
                                                    bool reduceMotion) {
    // Stored even when the question is unchanged, so a new keeping value takes effect without
    // restarting the gate's wait.
    offer = shown;
    return gate.present(questionKey(shown), now, true, 0, reduceMotion);
}

std::optional<CableAnswer> CableOfferRow::press(bool accept) const {
    if (!answerOpen()) {
        return std::nullopt;
    }
    return CableAnswer{offer.key, accept};
}

}  // namespace dirida_zurudidor::panel
