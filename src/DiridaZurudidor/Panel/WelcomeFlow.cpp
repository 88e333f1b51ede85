/*
 * Keeps the welcome window's page and connect phase, and builds from them the list of elements to
 * show. WelcomeFlow changes state through observe, advance and next, and each change of page or
 * phase goes through follow, which works out the scene again. WelcomeScene::make then reads the
 * flow and the same receiver status to fill in texts and buttons. No timer runs here: observe only
 * returns the instant at which the caller is to call advance.
 */
#include "DiridaZurudidor/Panel/WelcomeFlow.h"

#include "DiridaZurudidor/Panel/ChangedRowPause.h"

#include <algorithm>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorCore/PeerLabel.h"

namespace dirida_zurudidor::panel {

using Welcome = core::MacWelcome;

// Sets the scene directly instead of through follow, so sceneChanged stays false and the first
// scene is shown without arriving piece by piece. Page and phase have to be set before the scene,
// which is worked out from both.
WelcomeFlow WelcomeFlow::make(const morvit_receiver::ReceiverStatus& status, bool accessibilityAllowed,
                              std::optional<Page> startPage) {
    WelcomeFlow flow;
    flow.startPage = startPage;
    flow.phase = ConnectPhase::make(status);
    flow.page = startPage.value_or(Welcome::firstPage(status.controller.has_value(), accessibilityAllowed));
    flow.scene = Welcome::scene(flow.page, flow.phase);
    flow.firstScene = flow.scene;
    return flow;
}

// Needs page and phase already updated. sceneChanged is set and not cleared again: after waiting,
// allow and back to waiting, the scene equals firstScene once more, yet arriving() still answers
// true.
void WelcomeFlow::follow() {
    const Scene now = Welcome::scene(page, phase);
    if (now != scene) {
        sceneChanged = true;
        scene = now;
    }
}

// Returns an instant only for a change into a connected phase, on the connect page, with no
// startPage given. With now at 5.0 s, that is 6.2 s.
std::optional<base::Instant> WelcomeFlow::observe(const morvit_receiver::ReceiverStatus& status,
                                                  base::Instant now) {
    ConnectPhase next = ConnectPhase::make(status);
    // A status that leaves the phase as it was ends here, so repeated statuses from a connected
    // iPad don't ask for the advance again and again. The phase taken in make counts as seen too.
    if (next == phase) {
        return std::nullopt;
    }
    phase = std::move(next);
    follow();
    if (!startPage && page == Page::connect && std::holds_alternative<ConnectPhase::Connected>(phase.value)) {
        return now + advanceDelay;
    }
    return std::nullopt;
}

void WelcomeFlow::advance(bool accessibilityAllowed) {
    // A call that comes late or twice finds another page and changes nothing.
    if (page != Page::connect) {
        return;
    }
    page = Welcome::afterConnect(accessibilityAllowed);
    follow();
}

void WelcomeFlow::next(bool accessibilityAllowed) {
    // The permission is checked here as well as when the button is made; without it the page
    // stays.
    if (page == Page::accessibility && accessibilityAllowed) {
        page = Page::ready;
        follow();
    }
}

namespace {

using Kind = WelcomeElement::Kind;
using Style = WelcomeButton::Style;

// Leaves pill and buttons at their defaults, which the helpers below replace where the kind uses
// them.
WelcomeElement text(Kind kind, std::string_view value, double paddingTop = 0) {
    WelcomeElement element;
    element.kind = kind;
    element.text = value;
    element.paddingTop = paddingTop;
    return element;
}

WelcomeElement pill(std::string value, PillKind kind) {
    WelcomeElement element = text(Kind::pill, value, 18);
    element.pill = kind;
    return element;
}

// The default gap suits a row below another element's text or pill; the ready scene passes a wider
// one when it has no pill.
WelcomeElement actions(std::vector<WelcomeButton> buttons, double paddingTop = 10) {
    WelcomeElement element;
    element.kind = Kind::actions;
    element.buttons = std::move(buttons);
    element.paddingTop = paddingTop;
    return element;
}

// Body texts and notes sit 10 pt under what is above them.
constexpr double textGap = 10;

// The question is worded as in every other window, its code whole in one piece: the
// route's sentence above the code, what a paired iPad can do under it.
void addAllow(WelcomeScene& scene, const core::PairingQuestion& question, WelcomeCommand decline,
              WelcomeCommand confirm) {
    // The order is relied on elsewhere: title, body, code, note and actions put the answers at
    // index 4, the index answerSettles asks about. The note for an answer being kept is added
    // after them, so it doesn't move them.
    auto& e = scene.elements;
    e.push_back(text(Kind::title, question.title()));
    e.push_back(text(Kind::body, question.detail(), textGap));
    e.push_back(text(Kind::code, question.code, 18));
    e.push_back(text(Kind::note, core::PairingCopy::pairedCan, textGap));
    e.push_back(actions({{std::string(core::PairingQuestion::notNowButton), Style::secondary, decline, false},
                         {std::string(core::PairingQuestion::allowButton), Style::primary, confirm, true}}));
    if (question.keeping) {
        // Allowed (here or in another window): the answers stay, taken, and say why nothing
        // has changed yet.
        e.push_back(text(Kind::note, core::PairingCopy::keepingCablePairing, textGap));
        scene.answerTaken = true;
    }
    // Joins what the user compares, name and code, into one text that differs for a new question.
    // The key and code for the answer are stored apart from it.
    scene.questionKey = question.iPad + "\n" + question.code;
    scene.answerKey = question.key;
    scene.answerCode = question.code;
}

// Prefers the name in the connected phase, then the controller's label, then a plain word, so the
// ready line has a name even when the phase is no longer connected.
std::string readyName(const ConnectPhase& phase, const morvit_receiver::ReceiverStatus& status) {
    if (const auto* connected = std::get_if<ConnectPhase::Connected>(&phase.value)) {
        return connected->iPad;
    }
    if (status.controller && status.controller->label) {
        return core::PeerLabel::display(*status.controller->label);
    }
    return "iPad";
}

}  // namespace

WelcomeScene WelcomeScene::make(const WelcomeFlow& flow, const morvit_receiver::ReceiverStatus& status,
                                bool accessibilityAllowed) {
    WelcomeScene scene;
    auto& e = scene.elements;
    // The scene picks the case, but the names and codes come from the phase. Both have to belong
    // together, as they do after make and follow.
    switch (flow.scene) {
        case Scene::waiting: {
            // The link to set up later comes first in every variant of the waiting scene; the key
            // buttons are added behind it.
            std::vector<WelcomeButton> buttons{
                {std::string(Welcome::setUpLater), Style::link, WelcomeCommand::done, false}};
            // The first matching reason wins and only that one is told: a failed start, then a
            // held pairing key, then keys that stop the routes, then the ordinary advice. The
            // waiting pill and the buttons follow in all four cases.
            if (const auto problem = core::ConnectProblem::ofStart(status)) {
                e.push_back(text(Kind::title, Welcome::cantConnectTitle));
                e.push_back(text(Kind::body, problem->text, textGap));
            } else if (status.keychainApproval) {
                // No iPad can reach this computer until the pairing key is had: why, and the
                // ways forward the panel and the iPad page offer.
                const auto key = core::LinkKeyCopy::row(*status.keychainApproval, status.keychainLock,
                                                        status.keychainLockedCopies);
                // Set only in this branch, so both stay empty whenever the scene shows no key
                // texts.
                scene.keyLock = status.keychainLock;
                scene.keyRow = ChangedRowPause::keyRow(status);
                e.push_back(text(Kind::title, key.title));
                e.push_back(text(Kind::body, key.text(), textGap));
                for (const auto& offered : key.buttons()) {
                    using Action = core::LinkKeyCopy::Action;
                    // The last arm takes every action not named before it, so a new action needs
                    // its own arm here. None of these buttons is the default, so Return doesn't
                    // press them.
                    buttons.push_back(
                        {std::string(offered.title), offered.primary ? Style::primary : Style::secondary,
                         offered.action == Action::retry    ? WelcomeCommand::retryLinkKey
                         : offered.action == Action::newKey ? WelcomeCommand::makeNewPairingKey
                         : offered.action == Action::goOn   ? WelcomeCommand::goOnWithoutLockedCopy
                                                            : WelcomeCommand::useFoundPairingKey,
                         false});
                }
            } else if (const auto keys = core::ConnectProblem::ofKeys(status);
                       keys && core::ConnectProblem::keysStopRoutes(status)) {
                // The keys or the list cannot be used (a damaged list, say): no iPad can connect
                // until the owner mends them, which this says how to do.
                e.push_back(text(Kind::title, Welcome::cantConnectTitle));
                // Needs both a key problem and routes stopped by it. A key problem that leaves a
                // route working falls through to the ordinary advice below.
                e.push_back(text(Kind::body, keys->text, textGap));
            } else {
                // Opening the iPad's app helps only while a route finds this computer, or will
                // once the keyring answers.
                e.push_back(text(Kind::title, Welcome::findsNow(status) ? Welcome::openAppTitle
                                                                        : Welcome::cantConnectTitle));
                e.push_back(text(Kind::body, Welcome::openAppBody(status), textGap));
            }
            e.push_back(pill(core::ConnectProblem::waitingLine(status), PillKind::waiting));
            e.push_back(actions(std::move(buttons)));
            break;
        }
        case Scene::allow:
            // If the phase holds no cable question, the scene stays without elements and without
            // an answer key.
            if (const auto* allow = std::get_if<ConnectPhase::Allow>(&flow.phase.value)) {
                addAllow(scene,
                         {core::PairingQuestion::Route::cable, allow->iPad, allow->code, allow->key,
                          allow->keeping},
                         WelcomeCommand::declineCable, WelcomeCommand::confirmCable);
            }
            break;
        case Scene::allowWiFi:
            // The Wi-Fi question is made with keeping false, so answerTaken stays false in this
            // scene.
            if (const auto* allow = std::get_if<ConnectPhase::AllowWiFi>(&flow.phase.value)) {
                addAllow(scene,
                         {core::PairingQuestion::Route::wifi, allow->iPad, allow->code, allow->key, false},
                         WelcomeCommand::declineWifi, WelcomeCommand::allowWifi);
            }
            break;
        case Scene::connected: {
            const auto* connected = std::get_if<ConnectPhase::Connected>(&flow.phase.value);
            // The plain word stands in when the phase is not a connected one, so the title and
            // pill still read whole.
            const std::string iPad = connected ? connected->iPad : "iPad";
            e.push_back(text(Kind::title, Welcome::connectedTitle(iPad)));
            e.push_back(text(Kind::body, Welcome::connectedDetail, textGap));
            e.push_back(pill(Welcome::connectedLine(iPad), PillKind::connected));
            break;
        }
        case Scene::accessibility:
            e.push_back(text(Kind::title, Welcome::accessibilityTitle));
            e.push_back(text(Kind::body, core::PermissionCopy::accessibilityIntro, textGap));
            e.push_back(text(Kind::guide, "", 18));
            // The permission changes only the button, not the flow's scene. The scene has to be
            // made again after a change for Next to replace Later, and the flow doesn't count that
            // as a new scene.
            if (accessibilityAllowed) {
                e.push_back(actions({{std::string(Welcome::next), Style::primary, WelcomeCommand::next, true}}));
            } else {
                e.push_back(actions({{std::string(Welcome::later), Style::link, WelcomeCommand::done, false}}));
            }
            break;
        case Scene::ready: {
            e.push_back(text(Kind::title, Welcome::readyTitle));
            e.push_back(text(Kind::body, Welcome::readyDetail, textGap));
            // Follows the controller in the status, not the phase, so the pill goes when no iPad
            // is in control. The buttons then sit 18 below the text instead of 10 below the pill.
            const bool withPill = status.controller.has_value();
            if (withPill) {
                e.push_back(pill(Welcome::connectedLine(readyName(flow.phase, status)), PillKind::done));
            }
            e.push_back(actions({{std::string(Welcome::startDrawing), Style::primary, WelcomeCommand::done, true}},
                                withPill ? 10 : 18));
            break;
        }
    }
    return scene;
}

double WelcomeScene::answerSettles(bool arriving, bool reduceMotion) {
    // A scene shown at once has no arrival to wait for. Otherwise index 4 counts from zero, as
    // addAllow lays the elements out, and has to change with that order.
    if (!arriving) {
        return 0;
    }
    // The answer row is the allow scenes' fifth element.
    return core::MacMotion::Plan::make(reduceMotion).arrivalEnd(4, std::nullopt);
}

// Gives 0 for -0.2, 0.4 for 0.4 and 1 for 1.7. Testing for greater than zero first also turns a
// NaN into 0, since that comparison is false.
double WelcomeScene::fill(double progress) { return progress > 0 ? std::min(progress, 1.0) : 0.0; }

}  // namespace dirida_zurudidor::panel
