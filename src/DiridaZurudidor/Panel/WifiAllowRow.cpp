/*
 * Words the Wi-Fi allow question through the shared PairingQuestion and lets an answer out only
 * while the gate is open.
 */
#include "DiridaZurudidor/Panel/WifiAllowRow.h"

namespace dirida_zurudidor::panel {

core::PairingQuestion WifiAllowRow::asQuestion(const morvit_receiver::WifiAllowQuestion& asked) {
    return core::PairingQuestion::asked(asked);
}

std::string WifiAllowRow::title() const {
    return asQuestion(question).title();
}

std::string WifiAllowRow::subtitle() {
    // Only the route is filled in, since the subtitle names no iPad.
    return core::PairingQuestion{core::PairingQuestion::Route::wifi, {}, {}, {}}.text();
}

std::string WifiAllowRow::questionKey(const morvit_receiver::WifiAllowQuestion& question) {
    return asQuestion(question).gateKey();
}

std::optional<AnswerGate::Wake> WifiAllowRow::show(const morvit_receiver::WifiAllowQuestion& asked,
                                                   base::Instant now, bool reduceMotion) {
    // Stored on each call, so title and press use the question the gate was last given.
    question = asked;
    return gate.present(questionKey(asked), now, slidesIn, 0, reduceMotion);
}

std::optional<WifiAnswer> WifiAllowRow::press(bool allow) const {
    if (!gate.isOpen()) {
        return std::nullopt;
    }
    // Names the stored fingerprint and code, tying the answer to the question shown.
    return WifiAnswer{question.fingerprintHex, question.code, allow};
}

}  // namespace dirida_zurudidor::panel
