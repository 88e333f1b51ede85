/*
 * Turns the refusal in a receiver status into a titled notice, mending the reason into a sentence
 * and choosing a title that says whether the outcome is known.
 */
#include "DiridaZurudidor/Panel/RefusalNotice.h"

#include <cctype>

namespace dirida_zurudidor::panel {

namespace {

std::string_view titleOf(RefusalNotice::What what) {
    switch (what) {
        case RefusalNotice::What::pairing:
            return RefusalNotice::pairingTitle;
        case RefusalNotice::What::allow:
            return RefusalNotice::allowTitle;
        case RefusalNotice::What::cablePairing:
            return RefusalNotice::cablePairingTitle;
        case RefusalNotice::What::forget:
            return RefusalNotice::forgetTitle;
        case RefusalNotice::What::forgetAll:
            return RefusalNotice::forgetAllTitle;
    }
    // Reached only by a value outside the enumerators, so that the function still returns a title.
    return RefusalNotice::pairingTitle;
}

}  // namespace

std::string RefusalNotice::sentence(std::string_view reason) {
    std::string text(reason);
    // The cast matters: isspace on a negative char is undefined. Only the end is trimmed, so that
    // the full stop lands on the last word.
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0) {
        text.pop_back();
    }
    // front() and back() need a character, so a blank reason leaves here as an empty string.
    if (text.empty()) {
        return text;
    }
    text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    if (const char last = text.back(); last != '.' && last != '!' && last != '?') {
        text += '.';
    }
    return text;
}

std::optional<RefusalNotice> RefusalNotice::of(const morvit_receiver::ReceiverStatus& status) {
    if (!status.refusal) {
        return std::nullopt;
    }
    const auto& refusal = *status.refusal;
    std::string text = sentence(refusal.reason);
    if (refusal.offerCable) {
        // An empty reason gets no leading space: the cable advice then stands alone.
        text += (text.empty() ? "" : " ") + std::string(cableWorks);
    }
    // Only the two forgets have a wording for an unknown outcome; an unknown pairing or allow
    // keeps its ordinary title.
    const std::string_view title = !refusal.unknown                  ? titleOf(refusal.what)
                                   : refusal.what == What::forget    ? forgetUnknownTitle
                                   : refusal.what == What::forgetAll ? forgetAllUnknownTitle
                                                                     : titleOf(refusal.what);
    return RefusalNotice{refusal.what, std::string(title), std::move(text), refusal.fingerprintHex};
}

}  // namespace dirida_zurudidor::panel
