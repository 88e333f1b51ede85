#include "DiridaZurudidor/Panel/CableOfferRow.h"

namespace dirida_zurudidor::panel {

using dirida_zurudidor_core::MacWelcome;

std::vector<std::string> codeLines(std::string_view code) {
    constexpr std::size_t groupsPerLine = 2;
    std::vector<std::string> lines;
    std::size_t start = 0;
    std::size_t groups = 0;
    for (std::size_t i = 0; i < code.size(); ++i) {
        if (code[i] == '-' && ++groups == groupsPerLine) {
            lines.emplace_back(code.substr(start, i - start));
            start = i + 1;
            groups = 0;
        }
    }
    lines.emplace_back(code.substr(start));
    return lines;
}

std::optional<CableOfferRow::Offer> CableOfferRow::of(const morvit_receiver::ReceiverStatus& status) {
    // The welcome window's phase rule decides the same question the same way:
    // a cable offer with a comparable code comes first.
    const auto phase = MacWelcome::ConnectPhase::make(status);
    if (const auto* allow = std::get_if<Offer>(&phase.value)) {
        return *allow;
    }
    return std::nullopt;
}

std::string CableOfferRow::title() const {
    return MacWelcome::allowTitle(offer.iPad);
}

std::string_view CableOfferRow::subtitle() {
    return MacWelcome::allowDetail;
}

std::string CableOfferRow::questionKey(const Offer& offer) {
    return offer.key + "\n" + offer.code;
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
