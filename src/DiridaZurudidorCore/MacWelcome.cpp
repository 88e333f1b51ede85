/*
 * Turns the receiver's status into what the welcome window shows: the connect page's phase, its
 * scene and progress, the step text, and the sentences on how an iPad reaches this computer.
 * ConnectPhase::make picks the phase from a status; scene and progress then work from that phase
 * and the page. The body text reads the status directly: a wait for the keyring is handled first,
 * otherwise each route is reduced to a Reach and worded from that. PairingReveal picks which part
 * of a pairing list to scroll to. Nothing here keeps state between calls.
 */
#include "DiridaZurudidorCore/MacWelcome.h"

#include <vector>

#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorCore/PeerLabel.h"

namespace dirida_zurudidor_core {

// The order of the checks is the priority: a pending question hides a connected controller, so
// with both present the result is Allow or AllowWiFi, and Connected needs an empty question list.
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

namespace {

using Route = morvit_receiver::ReceiverStatus::Transport;

// How the iPad finds this computer by a set of routes.
std::string_view by(bool usb, bool wifi) {
    // Expects at least one argument to be true, as both false also yields "on Wi-Fi".
    return usb && wifi ? "by cable or Wi-Fi" : usb ? "by cable" : "on Wi-Fi";
}

// Where a route that is on stands: it finds this computer now (or in a moment, while a
// quick start runs), once a service it needs runs, or not while its listener failed.
enum class Reach : std::uint8_t { now, onceServiceRuns, notListening, off };

// route: waitsForService, where the service it needs does not run (Avahi, usbmuxd).
Reach reach(const Route& route, bool waitsForService) {
    // Off is tested first, so a route that is switched off never names a service it would need. A
    // missing service then hides a failed listener, and a route that is still starting counts as
    // now.
    if (route.is<Route::Off>()) {
        return Reach::off;
    }
    if (waitsForService) {
        return Reach::onceServiceRuns;
    }
    return route.is<Route::Failed>() ? Reach::notListening : Reach::now;
}

Reach usbReach(const morvit_receiver::ReceiverStatus& status) {
    return reach(status.usb, ConnectProblem::ofCable(status).has_value());
}

Reach wifiReach(const morvit_receiver::ReceiverStatus& status) {
    return reach(status.wifi, ConnectProblem::ofWifi(status).has_value());
}

}  // namespace

std::string MacWelcome::openAppBody(const morvit_receiver::ReceiverStatus& status) {
    // The keyring text has to come before the reaches: reach() takes a starting route for one that
    // finds this computer now, which does not hold while the keyring has yet to answer.
    if (auto waits = keyringWaitBody(status)) {
        return *waits;
    }
    const Reach usb = usbReach(status);
    const Reach wifi = wifiReach(status);
    if (usb == Reach::off && wifi == Reach::off) {
        return std::string(noRouteDetail);
    }
    std::string text;
    if (usb == Reach::now || wifi == Reach::now) {
        text = "It finds this computer " + std::string(by(usb == Reach::now, wifi == Reach::now));
    }
    // Wi-Fi first: a first pairing needs it.
    std::vector<std::string_view> once;
    if (wifi == Reach::onceServiceRuns) {
        once.emplace_back("on Wi-Fi once avahi-daemon runs");
    }
    if (usb == Reach::onceServiceRuns) {
        once.emplace_back("by cable once usbmuxd runs");
    }
    for (std::size_t i = 0; i < once.size(); ++i) {
        // The joining words depend on what text already holds. With the cable at now and Wi-Fi
        // waiting, it reads "It finds this computer by cable now, and on Wi-Fi once avahi-daemon
        // runs"; with both waiting, the first entry opens the sentence and the second follows ",
        // and ".
        text += i > 0 ? ", and " : text.empty() ? "It finds this computer " : " now, and ";
        text += once[i];
    }
    const auto add = [&text](std::string_view sentence) {
        text += text.empty() ? "" : " ";
        text += sentence;
    };
    // Closes the sentence built so far. If neither route is at now or waiting for a service, text
    // is still empty here and must not start with a lone full stop.
    if (!text.empty()) {
        text += ".";
    }
    if (wifi == Reach::notListening) {
        add("Wi-Fi does not listen now; Settings › iPad says why.");
    }
    if (usb == Reach::notListening) {
        add("The USB cable does not listen now; Settings › iPad says why.");
    }
    // At most one route can be off here, since both off returned early with noRouteDetail; the
    // else loses nothing.
    if (usb == Reach::off) {
        add("The USB cable is off in Settings › iPad.");
    } else if (wifi == Reach::off) {
        add("Wi-Fi is off in Settings › iPad.");
    }
    return text;
}

bool MacWelcome::findsNow(const morvit_receiver::ReceiverStatus& status) {
    // Asks in the same order as openAppBody and from the same reaches, so the two agree. A route
    // that waits for its service or whose listener failed does not count.
    return keyringWaitBody(status).has_value() || usbReach(status) == Reach::now ||
           wifiReach(status) == Reach::now;
}

std::optional<std::string> MacWelcome::keyringWaitBody(const morvit_receiver::ReceiverStatus& status) {
    const auto starting = StartingRoutes::of(status);
    if (!starting || starting->wait != StartingRoutes::Wait::keyring) {
        return std::nullopt;
    }
    const bool usbWaits = status.usb.is<Route::Starting>();
    const bool wifiWaits = status.wifi.is<Route::Starting>();
    const bool usbNow = status.usb.is<Route::Ready>();
    const bool wifiNow = status.wifi.is<Route::Ready>();
    std::string text = "It finds this computer ";
    // Routes that are ready lead, those still starting follow. With the cable ready and Wi-Fi
    // starting: "It finds this computer by cable now, and on Wi-Fi once your keyring answers."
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
    // Relies on the Page enumerators counting from zero in the order the pages are shown, and on
    // EnumCases listing each of them: accessibility has the value 1 and becomes step 2 of the 3
    // listed. A new page has to be added in both places.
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
    // Reached only with a value outside the enumerators. The switch has no default, so compilers
    // can warn when a new page has no case.
    return 0.25;
}

MacWelcome::Scene MacWelcome::scene(Page page, const ConnectPhase& phase) {
    if (page == Page::accessibility) {
        return Scene::accessibility;
    }
    if (page == Page::ready) {
        return Scene::ready;
    }
    // There is no catch-all overload, so a new alternative in the variant does not compile until
    // it is given a scene here.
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
    // The cable offer goes before an open code when both are there.
    if (cableKey) {
        return Anchor::cable;
    }
    return codeOpen ? std::optional(Anchor::code) : std::nullopt;
}

std::optional<PairingReveal::Anchor> PairingReveal::anchorToReveal(
    bool codeRevealed, bool codeOpen, const std::optional<std::string>& cableKey,
    const std::optional<std::string>& revealedCableKey) {
    // Compares the keys rather than a flag, so an offer from another iPad is revealed again. An
    // empty revealedCableKey differs from any key, which covers the first offer. Once the current
    // key has been revealed, the code gets its turn: with key and revealed key both "ab", an open
    // code not yet revealed gives Anchor::code.
    if (cableKey && cableKey != revealedCableKey) {
        return Anchor::cable;
    }
    return codeOpen && !codeRevealed ? std::optional(Anchor::code) : std::nullopt;
}

}  // namespace dirida_zurudidor_core
