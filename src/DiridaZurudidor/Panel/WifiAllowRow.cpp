#include "DiridaZurudidor/Panel/WifiAllowRow.h"

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "DiridaZurudidorCore/PeerLabel.h"

namespace dirida_zurudidor::panel {

namespace core = dirida_zurudidor_core;

std::string WifiAllowRow::title() const {
    return core::MacWelcome::allowTitle(core::PeerLabel::display(question.label));
}

std::string_view WifiAllowRow::subtitle() { return core::PairingCopy::wifiAllowBody; }

std::string WifiAllowRow::questionKey(const morvit_receiver::WifiAllowQuestion& question) {
    return question.fingerprintHex + "\n" + question.code;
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
