/*
 * Turns one ReceiverStatus snapshot into the titles, captions and rows of the iPad settings page.
 * The route texts, the header and PairingStateRow::make are chains of early returns, so the order
 * of their checks decides what is shown when several states hold at once. pairingFooter builds a
 * PairingStateRow from the same snapshot, which keeps the foot of the page in step with the row
 * above it. The functions keep nothing between calls, except that RemoveAllFlow holds a
 * confirmation in state_ that lasts from ask until cancel or a later call ends it.
 */
#include "DiridaZurudidor/Settings/IPadTab.h"

#include <cstdio>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorCore/PeerLabel.h"

namespace dirida_zurudidor::settings {

namespace {

using dirida_zurudidor_core::PairingCopy;
using dirida_zurudidor_core::PeerLabel;

// The footer, the code subtitle and the pair hint take their numbers from these receiver
// constants, so the texts can't drift from the limits the receiver declares.
constexpr std::int64_t offerMinutes = ReceiverStatus::pairingWindowMinutes;
constexpr std::int64_t attemptLimit = ReceiverStatus::pairingAttemptLimit;

// The state of a listener that is not ready; ready texts come from the caller. Off has
// no text: the row's own switch reads Off.
std::optional<std::optional<std::string>> transportText(const ReceiverStatus::Transport& transport) {
    // The two optionals answer different questions. The outer one says whether the state settles
    // the text at all; the inner one is that text, which may be missing. A caller tests the outer
    // and returns the inner.
    if (const auto* failed = transport.as<ReceiverStatus::Transport::Failed>()) {
        return failed->reason;
    }
    if (transport.is<ReceiverStatus::Transport::Off>()) {
        // The outer optional is filled with an empty inner one. A plain std::nullopt would leave
        // the outer empty, and an Off route would then read like a ready one.
        return std::optional<std::string>();
    }
    if (transport.is<ReceiverStatus::Transport::Starting>()) {
        return "Starting…";
    }
    // Ready: the outer optional stays empty and the caller goes on to its own text.
    return std::nullopt;
}

// A route that waits for its start says what the start waits for.
std::optional<std::string> waitText(const ReceiverStatus& status,
                                    const ReceiverStatus::Transport& transport) {
    const auto starting = dirida_zurudidor_core::StartingRoutes::of(status);
    // Both must hold: a start is waiting, and this very route is still Starting. A route that has
    // already failed or is off keeps its own text from transportText.
    if (!starting || !transport.is<ReceiverStatus::Transport::Starting>()) {
        return std::nullopt;
    }
    return std::string(starting->summary());
}

// What keeps iPads from pairing over Wi-Fi now, first the keys, then Wi-Fi itself.
dirida_zurudidor_core::PairingBar pairingBar(const ReceiverStatus& status) {
    using Bar = dirida_zurudidor_core::PairingBar;
    using dirida_zurudidor_core::ConnectProblem;
    // Keys come before Wi-Fi, so with held keys and Wi-Fi off together this returns the key
    // reason. pairingFooter passes the Wi-Fi state separately for that case.
    if (status.keychainApproval) {
        using Lock = ReceiverStatus::KeychainLock;
        const bool damaged =
            status.keychainLock == Lock::keyringKeyDamaged || status.keychainLock == Lock::keyFilesKeyDamaged;
        return damaged ? Bar::keyDamaged : Bar::keysHeld;
    }
    if (status.trustProblem) {
        // A trust problem has two causes that need different words: a damaged list of iPads, or
        // keys that can't be used.
        return ConnectProblem::listDamaged(status) ? Bar::listDamaged : Bar::keysUnusable;
    }
    // No receiver, no Wi-Fi listener and a Wi-Fi problem all come to the same thing for an iPad:
    // it can't find this computer.
    if (ConnectProblem::ofStart(status) || !dirida_zurudidor_core::PairingOffer::wifiListens(status) ||
        ConnectProblem::ofWifi(status)) {
        return Bar::wifiUnseen;
    }
    return Bar::none;
}

}  // namespace

std::optional<std::string> IPadTab::listChangedText(const ReceiverStatus& status) {
    if (!status.listChangedAtStart) {
        return std::nullopt;
    }
    const auto names = [](const std::vector<TrustedDevice>& devices) {
        std::string joined;
        // The separator is chosen by whether anything has been joined yet, so labels A and B give
        // "A, B" and a single label stands alone. Labels go through PeerLabel::display as
        // elsewhere on the page.
        for (const auto& device : devices) {
            joined += (joined.empty() ? "" : ", ") + PeerLabel::display(device.label);
        }
        return joined;
    };
    std::string text = "Your keyring kept a change Vesk XT had stopped waiting for before it last quit.";
    // An empty list adds no sentence, so the text never shows a heading with nothing after it.
    if (!status.listChangedAtStart->noLongerTrusted.empty()) {
        text += " No longer trusted: " + names(status.listChangedAtStart->noLongerTrusted) + ".";
    }
    if (!status.listChangedAtStart->nowTrusted.empty()) {
        text += " Now trusted: " + names(status.listChangedAtStart->nowTrusted) + ".";
    }
    return text;
}

// Goes from the most to the least specific knowledge: the controlling iPad's label, then a link
// without a controller, then a device on the cable, then why there is none. Moving a later check
// up would hide the name of an iPad that is in control.
std::string IPadTab::headerTitle(const ReceiverStatus& status) {
    if (status.controller) {
        // A controller may have no label; the generic word stands in for it.
        return status.controller->label ? PeerLabel::display(*status.controller->label) : "iPad";
    }
    if (status.links > 0) {
        return "iPad";
    }
    if (status.usbDevices >= 1) {
        return "iPad on the cable";
    }
    // Worded as the panel's device row words it: while the keys or the list stop every
    // route, why no iPad can connect ("Can't be reached"), else the missing iPad.
    if (dirida_zurudidor_core::ConnectProblem::keysStopRoutes(status)) {
        return dirida_zurudidor_core::CompanionStatus::make(status, true, false).device;
    }
    return dirida_zurudidor_core::CompanionStatus::noIPadText(status);
}

std::string IPadTab::linkChipText(const ReceiverStatus& status, bool paused, std::string_view statusDetail) {
    if (!status.controller) {
        return std::string(statusDetail);
    }
    // Any route other than usb reads as Wi-Fi here, so a new ReceiverRoute value would need its
    // own branch.
    std::string text = status.controller->route == morvit_receiver::ReceiverRoute::usb
                           ? "Connected over USB"
                           : "Connected over Wi-Fi";
    // Paused input takes the place of the pressure preset, so the chip carries at most one
    // addition, as in "Connected over USB · input paused".
    if (paused) {
        text += " · input paused";
    } else if (status.controller->preset) {
        text += " · pressure " + *status.controller->preset;
    }
    return text;
}

// Besides giving the text shown under the routes, this is the test both status functions use for
// "no receiver runs".
std::optional<std::string> IPadTab::routesProblem(const ReceiverStatus& status) {
    if (auto problem = dirida_zurudidor_core::ConnectProblem::ofStart(status)) {
        return problem->text;
    }
    return std::nullopt;
}

std::optional<std::string> IPadTab::usbStatusText(const ReceiverStatus& status) {
    // Without a receiver neither route listens, whatever the switches say.
    if (routesProblem(status)) {
        return std::string(notListening);
    }
    // A cable problem outranks the listener's state, so its explanation shows even where
    // transportText would have an answer.
    if (auto problem = dirida_zurudidor_core::ConnectProblem::ofCable(status)) {
        return problem->text;
    }
    // Has to come before transportText, which answers a Starting route with a bare "Starting…" and
    // would hide what the start waits for.
    if (auto text = waitText(status, status.usb)) {
        return *text;
    }
    // Dereferencing once returns the inner optional. For Off that is empty, so the result is none
    // and the switch alone says it.
    if (auto text = transportText(status.usb)) {
        return *text;
    }
    // Reached only with a ready listener, so "Listening" is true here. One and several are split
    // for the plural: 1 gives "1 iPad", 3 gives "3 iPads".
    if (status.usbDevices == 0) {
        return "Listening. No iPad on the cable.";
    }
    if (status.usbDevices == 1) {
        return "1 iPad on the cable";
    }
    return std::to_string(status.usbDevices) + " iPads on the cable";
}

std::optional<std::string> IPadTab::wifiStatusText(const ReceiverStatus& status, PairingScope scope,
                                                   std::string_view serviceName) {
    // Without a receiver neither route listens, whatever the switches say.
    if (routesProblem(status)) {
        return std::string(notListening);
    }
    // Same order as usbStatusText: the problem, what the start waits for, the listener's state,
    // and last the ready text.
    if (auto problem = dirida_zurudidor_core::ConnectProblem::ofWifi(status)) {
        return problem->text;
    }
    if (auto text = waitText(status, status.wifi)) {
        return *text;
    }
    if (auto text = transportText(status.wifi)) {
        return *text;
    }
    const std::string name = "“" + std::string(serviceName) + "”";
    // The name is shown in both scopes; the public one adds that it is a private name.
    return scope == PairingScope::publicScope ? "Advertised under a private name, " + name
                                              : "Advertised as " + name;
}

std::string IPadTab::wifiHint(std::string_view serviceName) {
    return "Same network, encrypted. Advertised as “" + std::string(serviceName) +
           "”. Only iPads you pair here can connect.";
}

std::optional<std::string> IPadTab::timeLeftText(std::optional<std::int64_t> secondsLeft) {
    if (!secondsLeft) {
        return std::nullopt;
    }
    // A countdown that has run past its end is held at zero, since a negative remainder would
    // print as something like "0:-5 left".
    const std::int64_t seconds = *secondsLeft < 0 ? 0 : *secondsLeft;
    char text[48];
    // Seconds are padded to two digits and minutes are not: 125 gives 125 / 60 = 2 and 125 % 60 =
    // 5, so "2:05 left". There is no hour part, so 3600 gives "60:00 left". The largest 64-bit
    // value still fits the buffer.
    std::snprintf(text, sizeof text, "%lld:%02lld left", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return std::string(text);
}

std::string IPadTab::pairingFooter(const ReceiverStatus& status, PairingScope scope) {
    // Without Pair on the page, the row above says what holds pairing back, or shows the code.
    const PairingStateRow state = PairingStateRow::make(status);
    // Asking the row itself, rather than testing the status again, keeps the Pair explanation tied
    // to the row that has the button.
    const bool offersPair = std::holds_alternative<PairingStateRow::PairAnIPad>(state.value);
    // The open code's subtitle and each question's text end with what a paired iPad can do.
    const bool pairedCanAbove = std::holds_alternative<PairingStateRow::ReadyToPair>(state.value) ||
                                !dirida_zurudidor_core::PairingQuestion::pending(status).empty();
    // Wi-Fi switched off, or listening but not advertised, keeps iPads from finding this
    // computer whatever becomes of the keys.
    const bool wifiUnseenToo = status.wifi.is<ReceiverStatus::Transport::Off>() ||
                               dirida_zurudidor_core::ConnectProblem::ofWifi(status).has_value();
    // The first argument is empty unless Pair is offered, which leaves out the sentence about what
    // Pair does.
    return PairingCopy::settingsText(
        offersPair ? std::optional<std::int64_t>(offerMinutes) : std::nullopt,
        dirida_zurudidor_core::PairingScopes::explanation(scope, pairingBar(status), wifiUnseenToo),
        dirida_zurudidor_core::CompanionStatus::nonePaired(status), pairedCanAbove);
}

// The first match wins, and causes that would defeat the later rows come first. With the key held
// and an offer open at once, the row is LinkKey and no code is shown.
PairingStateRow PairingStateRow::make(const ReceiverStatus& status) {
    if (status.keychainApproval) {
        return {LinkKey{*status.keychainApproval, status.keychainLock, status.keychainLockedCopies}};
    }
    if (status.trustProblem) {
        return {Unavailable{*status.trustProblem}};
    }
    // Without a receiver nothing listens at all, and nothing could open a code; the routes
    // say why.
    if (dirida_zurudidor_core::ConnectProblem::ofStart(status)) {
        return {NotReceiving{}};
    }
    if (!dirida_zurudidor_core::PairingOffer::wifiListens(status)) {
        // The flag tells a route the user switched off from one that isn't listening for another
        // reason, which picks between the two texts of NoWifi.
        return {NoWifi{status.wifi.is<ReceiverStatus::Transport::Off>()}};
    }
    // A code opened now would wait with the start; the row says what it waits for.
    if (auto starting = dirida_zurudidor_core::StartingRoutes::of(status);
        starting && status.wifi.is<ReceiverStatus::Transport::Starting>()) {
        // Wi-Fi itself has to be Starting; a start that concerns another route doesn't hold back a
        // code.
        return {Starting{std::move(*starting)}};
    }
    if (auto offer = dirida_zurudidor_core::PairingOffer::shown(status)) {
        // The code, the QR content and the attempts left come from one offer, so the row can't mix
        // two codes.
        return {ReadyToPair{std::move(offer->code), std::move(offer->qr), offer->attemptsLeft}};
    }
    return {PairAnIPad{}};
}

std::string PairingStateRow::title() const {
    if (const auto* key = std::get_if<LinkKey>(&value)) {
        // Built through LinkKeyRow::make, so this title and the full key row use the same wording.
        return LinkKeyRow::make(key->need, key->lock, key->lockedCopies).title;
    }
    if (std::holds_alternative<Unavailable>(value)) {
        return std::string(unavailableTitle);
    }
    if (std::holds_alternative<NoWifi>(value)) {
        return std::string(noWifiTitle);
    }
    if (std::holds_alternative<NotReceiving>(value)) {
        return std::string(unavailableTitle);
    }
    if (const auto* starting = std::get_if<Starting>(&value)) {
        return std::string(starting->routes.summary());
    }
    if (std::holds_alternative<ReadyToPair>(value)) {
        return std::string(readyTitle);
    }
    // The fallthrough stands for PairAnIPad. A new alternative in value without a branch above
    // would also be titled "Pair an iPad".
    return std::string(pairTitle);
}

std::optional<std::string> PairingStateRow::notice() const {
    if (const auto* noWifi = std::get_if<NoWifi>(&value)) {
        return std::string(noWifi->text());
    }
    if (const auto* starting = std::get_if<Starting>(&value)) {
        return starting->text();
    }
    if (std::holds_alternative<NotReceiving>(value)) {
        return std::string(NotReceiving::text);
    }
    // LinkKey and Unavailable end here too, although no code can be opened: the first has a row of
    // its own with buttons, the second carries its problem text.
    return std::nullopt;
}

std::string PairingStateRow::readySubtitle() {
    return PairingCopy::codeFooter(offerMinutes, attemptLimit);
}

std::string PairingStateRow::pairHint() {
    return PairingCopy::pairHint(offerMinutes);
}

LinkKeyRow LinkKeyRow::make(ReceiverStatus::KeychainApproval need,
                            std::optional<ReceiverStatus::KeychainLock> lock,
                            const std::vector<std::string>& lockedCopies) {
    const auto row = dirida_zurudidor_core::LinkKeyCopy::row(need, lock, lockedCopies);
    // The braces fill the members by position, in the order the struct declares them. A missing
    // retry button stays missing rather than becoming an empty label.
    return {std::string(row.title), row.text(),
            row.retryButton ? std::optional<std::string>(*row.retryButton) : std::nullopt, row.offersNewKey,
            row.buttons()};
}

std::string_view LinkKeyRow::newKeyButton() {
    return dirida_zurudidor_core::LinkKeyCopy::newKeyButton;
}

std::string spokenFingerprint(std::string_view fingerprint) {
    std::string spoken;
    std::size_t start = 0;
    // The bound includes size() so that empty input and a trailing "-" take one last pass with an
    // empty piece, which is dropped. After the last group start is size() + 1 and the loop ends.
    while (start <= fingerprint.size()) {
        const std::size_t dash = fingerprint.find('-', start);
        const std::size_t end = dash == std::string_view::npos ? fingerprint.size() : dash;
        // Skips the empty pieces of doubled, leading or trailing dashes. For "AB-CD" the first
        // pass takes 0 to 2, the next 3 to 5, and the result is "AB CD".
        if (end > start) {
            if (!spoken.empty()) {
                spoken += ' ';
            }
            spoken += fingerprint.substr(start, end - start);
        }
        start = end + 1;
    }
    return spoken;
}

std::string FingerprintRow::accessibilityLabel() const {
    // With a caption this reads "title · caption fingerprint AB CD"; without one the dot goes as
    // well.
    return title + (caption ? " · " + *caption : "") + " fingerprint " + spokenFingerprint(fingerprint);
}

std::optional<CableOfferRows> CableOfferRows::make(const ReceiverStatus& status) {
    if (!status.cableOffer) {
        return std::nullopt;
    }
    const TrustedDevice& offer = *status.cableOffer;
    // The cleaned label is for display. The gate text below uses the raw one, so a change that
    // cleaning hides still changes the gate.
    const std::string label = PeerLabel::display(offer.label);
    // Filled by position, and several members are plain strings, so reordering them in the struct
    // would compile and swap texts without an error.
    return CableOfferRows{"Pair " + label + "?", std::string(PairingCopy::cableConfirmBody),
                          offer.label + "\n" + offer.fingerprintHex, FingerprintRow{label, offer.fingerprint},
                          offer.fingerprintHex};
}

std::vector<TrustedRow> TrustedRow::make(const ReceiverStatus& status) {
    std::vector<TrustedRow> rows;
    rows.reserve(status.trustedIPads.size());
    for (const TrustedDevice& device : status.trustedIPads) {
        // Rows keep the order of the trusted list. An empty pairedBy becomes no caption, so
        // accessibilityLabel doesn't speak a separator with nothing behind it.
        rows.push_back({PeerLabel::display(device.label),
                        device.pairedBy.empty() ? std::nullopt : std::optional(device.pairedBy),
                        device.fingerprint, device.fingerprintHex});
    }
    return rows;
}

std::string TrustedRow::accessibilityLabel() const {
    return label + (caption ? " · " + *caption : "") + " fingerprint " + spokenFingerprint(fingerprint);
}

bool RemoveAllFlow::isOffered(std::int64_t trustedCount) {
    return dirida_zurudidor_core::RemoveAllIPads::isOffered(trustedCount);
}

std::string RemoveAllFlow::question(std::int64_t trustedCount) {
    return dirida_zurudidor_core::RemoveAllIPads::title(trustedCount);
}

void RemoveAllFlow::ask(std::int64_t trustedCount) {
    state_.ask(trustedCount);
}

void RemoveAllFlow::cancel() {
    // Only the flag is cleared; no count is needed to back out.
    state_.confirming = false;
}

bool RemoveAllFlow::remove(std::int64_t trustedCount) {
    // Forgets nothing itself: the caller has to act on a true result. The count passed in is the
    // one at the moment of the press, which may differ from the one given to ask.
    return state_.confirm(trustedCount);
}

void RemoveAllFlow::trustedCountChanged(std::int64_t trustedCount) {
    state_.update(trustedCount);
}

}  // namespace dirida_zurudidor::settings
