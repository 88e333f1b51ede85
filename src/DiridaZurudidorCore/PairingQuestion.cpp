/*
 * Builds the pairing questions and the open pairing offer from a receiver status, in the form the
 * windows show. pending gathers the questions from wifi and cable, and MacWelcome's connect phase
 * takes the first of them. The texts come from MacWelcome and PairingCopy, chosen by the
 * question's route. Each result is a copy of values in the status, so it has to be built anew when
 * the status changes.
 */
#include "DiridaZurudidorCore/PairingQuestion.h"

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "DiridaZurudidorCore/PairingShortCode.h"
#include "DiridaZurudidorCore/PeerLabel.h"

namespace dirida_zurudidor_core {

using morvit_receiver::ReceiverStatus;

std::optional<PairingQuestion> PairingQuestion::cable(const ReceiverStatus& status) {
    if (!status.cableOffer || !status.macFingerprintHex) {
        return std::nullopt;
    }
    auto code = PairingShortCode::code(*status.macFingerprintHex, status.cableOffer->fingerprintHex);
    if (!code) {
        return std::nullopt;
    }
    // keeping compares fingerprints, so a pairing being kept for another iPad does not mark this
    // offer as answered.
    return PairingQuestion{Route::cable, PeerLabel::display(status.cableOffer->label), std::move(*code),
                           status.cableOffer->fingerprintHex,
                           status.keepingCablePairing == status.cableOffer->fingerprintHex};
}

std::optional<PairingQuestion> PairingQuestion::wifi(const ReceiverStatus& status) {
    if (!status.wifiAllow) {
        return std::nullopt;
    }
    return asked(*status.wifiAllow);
}

PairingQuestion PairingQuestion::asked(const morvit_receiver::WifiAllowQuestion& question) {
    // keeping is left at its default, false.
    return {Route::wifi, PeerLabel::display(question.label), question.code, question.fingerprintHex};
}

std::vector<PairingQuestion> PairingQuestion::pending(const ReceiverStatus& status) {
    std::vector<PairingQuestion> questions;
    // The order in this list is the order of the result, which holds none, one or two questions.
    // The elements of a braced list are const, so the loop takes each by value to be able to move
    // from it.
    for (auto question : {wifi(status), cable(status)}) {
        if (question) {
            questions.push_back(std::move(*question));
        }
    }
    return questions;
}

std::string PairingQuestion::title() const {
    return MacWelcome::allowTitle(iPad);
}

std::string_view PairingQuestion::detail() const {
    return route == Route::cable ? MacWelcome::allowDetail : PairingCopy::wifiAllowCheck;
}

std::string PairingQuestion::text() const {
    return std::string(detail()) + " " + std::string(PairingCopy::pairedCan);
}

std::string PairingQuestion::gateKey() const {
    // The line feed keeps the parts apart: without it, key "a1" with code "2" and key "a" with
    // code "12" would give the same text.
    return key + "\n" + code;
}

bool PairingOffer::wifiListens(const ReceiverStatus& status) {
    // Anything but off or failed counts, so a route that is still starting already lets an offer
    // be shown.
    return !status.wifi.is<ReceiverStatus::Transport::Off>() &&
           !status.wifi.is<ReceiverStatus::Transport::Failed>();
}

std::optional<PairingOffer> PairingOffer::shown(const ReceiverStatus& status) {
    // While the pairing key is held back no pairing can be kept: a code left in a status
    // from before is not shown (the key's row says what holds it back).
    if (!status.pairingCode || !wifiListens(status) || status.keychainApproval) {
        return std::nullopt;
    }
    return PairingOffer{*status.pairingCode, status.pairingQR, status.pairingAttemptsLeft,
                        status.pairingSecondsLeft};
}

}  // namespace dirida_zurudidor_core
