#include "DiridaZurudidor/Panel/WifiAllowRow.h"

#include "DiridaZurudidorCore/PeerLabel.h"

namespace dirida_zurudidor::panel {

namespace core = dirida_zurudidor_core;

PairingQuestion WifiAllowRow::asQuestion(const morvit_receiver::WifiAllowQuestion& asked) {
    return {PairingQuestion::Route::wifi, core::PeerLabel::display(asked.label), asked.code, asked.fingerprintHex};
}

std::string WifiAllowRow::title() const {
    return asQuestion(question).title();
}

std::string_view WifiAllowRow::subtitle() {
    return PairingQuestion{PairingQuestion::Route::wifi, {}, {}, {}}.detail();
}

std::string WifiAllowRow::questionKey(const morvit_receiver::WifiAllowQuestion& question) {
    return asQuestion(question).gateKey();
}

std::optional<AnswerGate::Wake> WifiAllowRow::show(const morvit_receiver::WifiAllowQuestion& asked,
                                                   base::Instant now, bool reduceMotion) {
    question = asked;
    return gate.present(questionKey(asked), now, slidesIn, 0, reduceMotion);
}

std::optional<WifiAnswer> WifiAllowRow::press(bool allow) const {
    if (!gate.isOpen()) {
        return std::nullopt;
    }
    return WifiAnswer{question.fingerprintHex, question.code, allow};
}

}  // namespace dirida_zurudidor::panel
