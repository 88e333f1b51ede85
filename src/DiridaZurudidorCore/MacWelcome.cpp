#include "DiridaZurudidorCore/MacWelcome.h"

#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorCore/PeerLabel.h"

namespace dirida_zurudidor_core {

MacWelcome::ConnectPhase MacWelcome::ConnectPhase::make(const morvit_receiver::ReceiverStatus& status) {
    // A pending question comes first, the first in the order every window uses.
    const auto questions = PairingQuestion::pending(status);
    if (!questions.empty()) {
        auto question = questions.front();
        if (question.route == PairingQuestion::Route::cable) {
            return {Allow{std::move(question.iPad), std::move(question.code), std::move(question.key),
                          question.keeping}};
        }
        return {AllowWiFi{std::move(question.iPad), std::move(question.code), std::move(question.key)}};
    }
    if (!status.controller) {
        return {Waiting{}};
    }
    return {Connected{status.controller->label ? PeerLabel::display(*status.controller->label) : "iPad"}};
}

std::optional<std::string> MacWelcome::keyringWaitBody(const morvit_receiver::ReceiverStatus& status) {
    using Route = morvit_receiver::ReceiverStatus::Transport;
    const auto starting = StartingRoutes::of(status);
    if (!starting || starting->wait != StartingRoutes::Wait::keyring) {
        return std::nullopt;
    }
    // How the iPad finds this computer by a set of routes.
    const auto by = [](bool usb, bool wifi) -> std::string_view {
        return usb && wifi ? "by cable or Wi-Fi" : usb ? "by cable" : "on Wi-Fi";
    };
    const bool usbWaits = status.usb.is<Route::Starting>();
    const bool wifiWaits = status.wifi.is<Route::Starting>();
    const bool usbNow = status.usb.is<Route::Ready>();
    const bool wifiNow = status.wifi.is<Route::Ready>();
    std::string text = "It finds this computer ";
    if (usbNow || wifiNow) {
        text += std::string(by(usbNow, wifiNow)) + " now, and ";
    }
    text += std::string(by(usbWaits, wifiWaits)) + " once your keyring answers.";
    if (status.usb.is<Route::Off>()) {
        text += " The USB cable is off in Settings › iPad.";
    } else if (status.wifi.is<Route::Off>()) {
        text += " Wi-Fi is off in Settings › iPad.";
    }
    return text;
}

MacWelcome::Page MacWelcome::firstPage(bool connected, bool accessibilityAllowed) {
    return connected ? afterConnect(accessibilityAllowed) : Page::connect;
}

MacWelcome::Page MacWelcome::afterConnect(bool accessibilityAllowed) {
    return accessibilityAllowed ? Page::ready : Page::accessibility;
}

std::string MacWelcome::stepText(Page page) {
    return "Step " + std::to_string(static_cast<int>(page) + 1) + " of " +
           std::to_string(base::allCases<Page>.size());
}

double MacWelcome::progress(Page page, const ConnectPhase& phase) {
    switch (page) {
        case Page::connect:
            return std::holds_alternative<ConnectPhase::Connected>(phase.value) ? 0.35 : 0.25;
        case Page::accessibility:
            return 0.6;
        case Page::ready:
            return 1.0;
    }
    return 0.25;
}

MacWelcome::Scene MacWelcome::scene(Page page, const ConnectPhase& phase) {
    if (page == Page::accessibility) {
        return Scene::accessibility;
    }
    if (page == Page::ready) {
        return Scene::ready;
    }
    struct Pick {
        Scene operator()(const ConnectPhase::Allow&) const { return Scene::allow; }
        Scene operator()(const ConnectPhase::AllowWiFi&) const { return Scene::allowWiFi; }
        Scene operator()(const ConnectPhase::Connected&) const { return Scene::connected; }
        Scene operator()(const ConnectPhase::Waiting&) const { return Scene::waiting; }
    };
    return std::visit(Pick{}, phase.value);
}

std::optional<PairingReveal::Anchor> PairingReveal::anchor(bool codeOpen,
                                                           const std::optional<std::string>& cableKey) {
    if (cableKey) {
        return Anchor::cable;
    }
    return codeOpen ? std::optional(Anchor::code) : std::nullopt;
}

std::optional<PairingReveal::Anchor> PairingReveal::anchorToReveal(
    bool codeRevealed, bool codeOpen, const std::optional<std::string>& cableKey,
    const std::optional<std::string>& revealedCableKey) {
    if (cableKey && cableKey != revealedCableKey) {
        return Anchor::cable;
    }
    return codeOpen && !codeRevealed ? std::optional(Anchor::code) : std::nullopt;
}

}  // namespace dirida_zurudidor_core
