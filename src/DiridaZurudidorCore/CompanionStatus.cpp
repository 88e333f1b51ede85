/*
 * Turns a snapshot of the receiver's state into the words the windows show: a headline, a device
 * line, a detail line and a tone, with the known connection problems in order of weight.
 * CompanionStatus::make gets a base status from granted, which returns at the first condition that
 * holds, then lays held input or missing access over it. The ConnectProblem and StartingRoutes
 * functions are shared by the status and by the waiting line, so both name a cause in the same
 * words. StatusTexts::every runs make over a wide set of built states and gathers the distinct
 * texts, so a new branch in granted needs a state there that reaches it. The functions work only
 * from their arguments and keep nothing between calls.
 */
#include "DiridaZurudidorCore/CompanionStatus.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/MacWelcome.h"
#include "DiridaZurudidorCore/PairingQuestion.h"
#include "DiridaZurudidorCore/PeerLabel.h"
#include "MorvitReceiver/KeysKeeper.h"

namespace dirida_zurudidor_core {

using morvit_receiver::ReceiverStatus;
using Transport = ReceiverStatus::Transport;

namespace {

std::string penWord(ReceiverStatus::Pen pen) {
    switch (pen) {
        case ReceiverStatus::Pen::away:
            return "Pencil away";
        case ReceiverStatus::Pen::hovering:
            return "hovering";
        case ReceiverStatus::Pen::touching:
            return "drawing";
    }
    // Reached only by a value that is none of the three cases, which then reads as an absent
    // Pencil.
    return "Pencil away";
}

}  // namespace

namespace {

// The keys or lists that cannot be used which the windows tell apart, by the receiver's words
// for them (ReceiverStatus::trustProblem), with their short and whole texts. Any other words
// are a key that cannot be used, said as they are.
struct NamedUnusable {
    std::string_view finding;
    std::string_view summary;
    std::string_view text;
};
// StatusTexts::every walks this table too, so a finding added here is also among the gathered
// texts.
constexpr std::array namedUnusable{
    NamedUnusable{morvit_receiver::KeysFinding::damagedList, ConnectCopy::listDamagedSummary,
                  ConnectCopy::listDamaged},
    NamedUnusable{morvit_receiver::KeysFinding::olderList, ConnectCopy::listOlderSummary, ConnectCopy::listOlder},
};

}  // namespace

std::optional<ConnectProblem> ConnectProblem::ofUnusableKeys(const ReceiverStatus& status) {
    // Keys held back carry a problem text too (why they are held): the key's row says that.
    if (!status.trustProblem || status.keychainApproval) {
        return std::nullopt;
    }
    const auto problem = [](std::string_view summary, std::string_view text) {
        return ConnectProblem{ConnectProblem::Kind::pairingUnavailable, std::string(summary),
                              std::string(text)};
    };
    // The whole text must match. A finding with as much as one extra word falls through to the
    // general summary, with the finding itself as the text.
    for (const NamedUnusable& named : namedUnusable) {
        if (*status.trustProblem == named.finding) {
            return problem(named.summary, named.text);
        }
    }
    return problem(ConnectCopy::keyUnusableSummary, *status.trustProblem);
}

namespace {

// What holds the pairing key back for the owner, with the ways forward.
std::optional<ConnectProblem> heldKeys(const ReceiverStatus& status) {
    if (!status.keychainApproval) {
        return std::nullopt;
    }
    using Lock = ReceiverStatus::KeychainLock;
    const auto problem = [](std::string_view summary, std::string_view text) {
        return ConnectProblem{ConnectProblem::Kind::keyNeedsOK, std::string(summary), std::string(text)};
    };
    // An approval that comes without a lock reason is treated as a locked keyring.
    switch (status.keychainLock.value_or(Lock::locked)) {
        case Lock::locked:
            // The open keyring holds the key: what waits is a locked one's copy of the list.
            if (!status.keychainLockedCopies.empty()) {
                return problem(ConnectCopy::lockedCopySummary, ConnectCopy::keyLockedCopy);
            }
            return problem(ConnectCopy::keySummary, ConnectCopy::keyLocked);
        case Lock::noKeyring:
            return problem(ConnectCopy::keySummary, ConnectCopy::keyNoKeyring);
        case Lock::unreachable:
            return problem(ConnectCopy::keyUnreachableSummary, ConnectCopy::keyUnreachable);
        case Lock::noSessionBus:
            return problem(ConnectCopy::keyNoSessionBusSummary, ConnectCopy::keyNoSessionBus);
        case Lock::noStore:
            return problem(ConnectCopy::keyNoStoreSummary, ConnectCopy::keyNoStore);
        case Lock::keyringEmpty:
            return problem(ConnectCopy::keyMissingSummary, ConnectCopy::keyringEmpty);
        case Lock::keyFilesEmpty:
            return problem(ConnectCopy::keyMissingSummary, ConnectCopy::keyFilesEmpty);
        case Lock::noStoreKeyringAway:
            return problem(ConnectCopy::keyNoStoreSummary, ConnectCopy::keyNoStoreKeyringAway);
        case Lock::keyringOtherKey:
            return problem(ConnectCopy::keyOtherSummary, ConnectCopy::keyringOtherKey);
        case Lock::keyFilesOtherKey:
            return problem(ConnectCopy::keyOtherSummary, ConnectCopy::keyFilesOtherKey);
        case Lock::keyringKeyDamaged:
            return problem(ConnectCopy::keyDamagedSummary, ConnectCopy::keyringKeyDamaged);
        case Lock::keyFilesKeyDamaged:
            return problem(ConnectCopy::keyDamagedSummary, ConnectCopy::keyFilesKeyDamaged);
    }
    // A value that matches no case gets the words for a locked keyring. StatusTexts::every passes
    // such values on purpose, so this return is in use.
    return problem(ConnectCopy::keySummary, ConnectCopy::keyLocked);
}

// Builds the status as if posting input were allowed; make handles the rest. The order of the
// checks is their ranking: a failed start hides all else, and a connected controller is shown only
// once a failed output, two routes that are off and a pending start are ruled out. The "Problem",
// "Update needed" and "Off" results ignore paused, so a pause never covers them up.
CompanionStatus granted(const ReceiverStatus& status, bool paused) {
    CompanionStatus result;
    const auto& controller = status.controller;
    result.pressure = controller && controller->preset ? *controller->preset : "—";
    const std::string deviceName =
        controller && controller->label ? PeerLabel::display(*controller->label) : "iPad";
    // Fills the one result and returns a copy of it, so the pressure set above goes along with
    // every branch.
    const auto set = [&](std::string headline, CompanionStatus::Tone tone, std::string device,
                         std::string detail) {
        result.headline = std::move(headline);
        result.tone = tone;
        result.device = std::move(device);
        result.detail = std::move(detail);
        return result;
    };
    const std::string live = paused ? "Paused" : "Connected";
    const std::string noIPad = CompanionStatus::noIPadText(status);
    const auto liveTone = paused ? CompanionStatus::Tone::paused : CompanionStatus::Tone::live;

    // No receiver runs: nothing listens, whatever the routes say.
    if (const auto problem = ConnectProblem::ofStart(status)) {
        return set("Problem", CompanionStatus::Tone::attention, "Can't start", problem->summary);
    }

    // A gap counts only while no controller is connected. updateNeededText tests the same two
    // things, so change both together.
    if (status.versionGap && !controller) {
        return set("Update needed", CompanionStatus::Tone::attention, "iPad on the cable",
                   *status.versionGap == ReceiverStatus::VersionGap::macOlder
                       ? "This computer's Vesk XT is older"
                       : "The iPad's Vesk XT is older");
    }
    // Only a failed output is handled here. The other attention this code knows, StillHeld, is
    // laid over the finished status by make.
    if (status.attention && status.attention->as<ReceiverStatus::Attention::OutputFailed>()) {
        return set("Problem", CompanionStatus::Tone::attention, "An event didn't reach the desktop",
                   "If something stays pressed, click once to release it");
    }
    // Both routes must be off. With one off and the other failed, the count of stopped routes
    // further down decides, and it leaves the off route out.
    if (status.wifi.is<Transport::Off>() && status.usb.is<Transport::Off>()) {
        return set("Off", CompanionStatus::Tone::attention, std::string(ConnectCopy::noRouteSummary),
                   std::string(ConnectCopy::noRoute));
    }
    // Not listening yet is not off: the start says what it waits for.
    if (const auto starting = StartingRoutes::of(status)) {
        return set(paused ? "Paused" : std::string(ConnectCopy::startingHeadline),
                   paused ? CompanionStatus::Tone::paused : CompanionStatus::Tone::waiting, noIPad,
                   starting->detail());
    }
    if (controller) {
        const std::string route = controller->route == morvit_receiver::ReceiverRoute::wifi ? "Wi-Fi" : "USB";
        return set(live, liveTone, deviceName,
                   route + " · " + (paused ? "input paused" : penWord(status.pen)));
    }
    // Links are open but no controller is known, so there is no label to show and the device is
    // plainly "iPad". Two links read "2 links · waiting for the Pencil".
    if (status.links >= 1) {
        const std::string count = status.links == 1 ? "1 link" : std::to_string(status.links) + " links";
        return set(live, liveTone, "iPad", count + " · waiting for the Pencil");
    }
    // An iPad that asks to pair is not connected yet: the question below it waits for the owner.
    if (const auto questions = PairingQuestion::pending(status); !questions.empty()) {
        // With several questions pending, only the first is named. The keeping flag matters only
        // for a question that didn't come by Wi-Fi.
        const auto& asking = questions.front();
        return set(paused ? "Paused" : "Waiting",
                   paused ? CompanionStatus::Tone::paused : CompanionStatus::Tone::waiting, asking.iPad,
                   asking.route == PairingQuestion::Route::wifi ? std::string(PairingCopy::wifiAsks)
                   : asking.keeping                             ? std::string(PairingCopy::cableKeeping)
                                                                : std::string(PairingCopy::cableAsks));
    }
    // A route is stopped when its listener failed or a known problem stops it (keys held
    // back, or unusable with no list in force, stop every route); a stopped route may still
    // listen, as Wi-Fi does while it is not advertised, and the cable while it refuses every
    // iPad. Known problems are named before bare failures, which come cable first.
    const bool key = ConnectProblem::keysStopRoutes(status);
    std::vector<std::string> failures;
    std::vector<std::string> enabled;
    bool listens = false;
    std::size_t stopped = 0;
    for (const auto& [transport, name] : {std::pair{&status.usb, "USB"}, std::pair{&status.wifi, "Wi-Fi"}}) {
        if (transport->is<Transport::Off>()) {
            continue;
        }
        enabled.emplace_back(name);
        // Both entries have the same type, so the address tells which route this turn looks at and
        // which problem check fits it.
        const bool known = key || (transport == &status.wifi ? ConnectProblem::ofWifi(status).has_value()
                                                             : ConnectProblem::ofCable(status).has_value());
        if (const auto* failed = transport->as<Transport::Failed>()) {
            ++stopped;
            failures.push_back(failed->reason);
        } else {
            // Whatever is neither off nor failed counts as listening, even when a known problem
            // stops it. This flag later picks "Can't be reached" over "Can't listen".
            listens = true;
            if (known) {
                ++stopped;
            }
        }
    }
    const auto problems = ConnectProblem::of(status);
    // Example: USB has failed and Wi-Fi is ready but not advertised. Both are stopped, 2 of 2, and
    // Wi-Fi still listens, so the device line is "Can't be reached" and the detail is the Wi-Fi
    // summary. With USB ready instead, 1 of 2 is stopped and the status stays "Waiting". Reading
    // failures.front() is sound because, with no known problem, a route can be counted as stopped
    // only by the branch that also stores its reason.
    if (stopped != 0 && stopped == enabled.size()) {
        return set("Problem", CompanionStatus::Tone::attention, listens ? "Can't be reached" : "Can't listen",
                   problems.empty() ? failures.front() : problems.front().summary);
    }
    // With both routes enabled this gives "USB or Wi-Fi", in the order of the loop above.
    std::string routes;
    for (const std::string& name : enabled) {
        routes += (routes.empty() ? "" : " or ") + name;
    }
    const bool cable = status.usbDevices >= 1;
    // One route still works, but what stops the other is shown instead of the route list.
    return set(paused ? "Paused" : "Waiting",
               paused ? CompanionStatus::Tone::paused : CompanionStatus::Tone::waiting,
               cable ? "iPad found" : noIPad,
               !problems.empty()
                   ? problems.front().summary
                   : (cable ? "iPad on the cable · open Vesk XT on it" : "Open Vesk XT on your iPad") +
                         std::string(" · ") + routes);
}

}  // namespace

// True only when the list is known to hold no paired iPad. If the list was not read, the key is
// held back or the keys have a problem, an empty list proves nothing, so the answer is false and
// noIPadText says "No iPad connected", which claims less.
bool CompanionStatus::nonePaired(const ReceiverStatus& status) {
    // An iPad that only offers to pair on the cable was never paired.
    const bool paired = std::ranges::any_of(
        status.trustedIPads,
        [](const morvit_receiver::TrustedDevice& device) { return !device.pairedBy.empty(); });
    return status.trustedListRead && !status.keychainApproval && !status.trustProblem && !paired;
}

std::string CompanionStatus::noIPadText(const ReceiverStatus& status) {
    return nonePaired(status) ? "No iPad yet" : "No iPad connected";
}

std::optional<ConnectProblem> ConnectProblem::ofStart(const ReceiverStatus& status) {
    if (!status.startFailure) {
        return std::nullopt;
    }
    // The known reason is replaced by its own text. Any other reason is put straight after
    // notStarted, so that text must end where a reason can follow.
    if (*status.startFailure == ConnectCopy::noPostingReason) {
        return ConnectProblem{Kind::notStarted, std::string(ConnectCopy::noPostingSummary),
                              std::string(ConnectCopy::noPosting)};
    }
    return ConnectProblem{Kind::notStarted, std::string(ConnectCopy::notStartedSummary),
                          std::string(ConnectCopy::notStarted) + *status.startFailure};
}

std::optional<ConnectProblem> ConnectProblem::ofCable(const ReceiverStatus& status) {
    // A missing service is no problem while USB is switched off. Otherwise it counts whatever
    // state the route is in, so it also explains a USB route that has failed.
    if (!status.usbmuxdMissing || status.usb.is<Transport::Off>()) {
        return std::nullopt;
    }
    return ConnectProblem{Kind::cableServiceMissing, std::string(ConnectCopy::cableSummary),
                          std::string(ConnectCopy::cableServiceMissing)};
}

std::optional<ConnectProblem> ConnectProblem::ofWifi(const ReceiverStatus& status) {
    using AdvertiseKind = platform::dnssd::AdvertiseState::Kind;
    // Only a ready Wi-Fi route is judged, as a failed one brings its own reason. An absent
    // advertising state means nothing is known to be wrong.
    if (!status.wifi.is<Transport::Ready>() || !status.advertising ||
        status.advertising->kind != AdvertiseKind::failed) {
        return std::nullopt;
    }
    return ConnectProblem{Kind::wifiNotAdvertised, std::string(ConnectCopy::wifiSummary),
                          std::string(ConnectCopy::wifiNotAdvertised)};
}

std::optional<ConnectProblem> ConnectProblem::ofKeys(const ReceiverStatus& status) {
    // The two sources can't overlap: heldKeys answers only while an approval is awaited, and
    // ofUnusableKeys only while none is.
    if (auto held = heldKeys(status)) {
        return held;
    }
    return ofUnusableKeys(status);
}

bool ConnectProblem::listDamaged(const ReceiverStatus& status) {
    // An absent problem compares unequal and gives false. Unlike ofUnusableKeys, this doesn't look
    // at keychainApproval, so it can be true while the key is held back.
    return status.trustProblem == morvit_receiver::KeysFinding::damagedList;
}

bool ConnectProblem::keysStopRoutes(const ReceiverStatus& status) {
    // A trust problem that turns up while a list is in force stops no route, yet it stays in the
    // list that of returns. With both routes ready the status is then "Waiting", with that
    // problem's summary as its detail.
    return status.keychainApproval.has_value() ||
           (status.trustProblem.has_value() && !status.trustedListRead);
}

std::vector<ConnectProblem> ConnectProblem::of(const ReceiverStatus& status) {
    // Without a receiver nothing else matters. A first pairing needs Wi-Fi (the code and the
    // QR code name a service the iPad looks up on the network), so what stops Wi-Fi comes
    // before what stops the cable.
    std::vector<ConnectProblem> problems;
    // The order here is the ranking that callers rely on, since granted and waitingLine show only
    // the front entry. The elements of the braced list are const, so the loop takes each by value
    // to be able to move from it.
    for (auto problem : {ConnectProblem::ofStart(status), ofKeys(status), ofWifi(status), ofCable(status)}) {
        if (problem) {
            problems.push_back(std::move(*problem));
        }
    }
    return problems;
}

// Known problems come first here, even with both routes off. A held key then gives the key's
// summary in this line, while granted reports that no route is on.
std::string ConnectProblem::waitingLine(const ReceiverStatus& status) {
    if (const auto problems = of(status); !problems.empty()) {
        return problems.front().summary;
    }
    if (const auto starting = StartingRoutes::of(status)) {
        return std::string(starting->summary());
    }
    if (status.usb.is<Transport::Off>() && status.wifi.is<Transport::Off>()) {
        return std::string(ConnectCopy::noRouteSummary);
    }
    return std::string(MacWelcome::waitingLine);
}

// A value exists only when at least one route is starting, so routes is never empty in it. USB
// ready with Wi-Fi starting gives "Wi-Fi"; both starting give "USB and Wi-Fi". A failed start
// rules it out, as nothing is being waited for any more.
std::optional<StartingRoutes> StartingRoutes::of(const ReceiverStatus& status) {
    if (!status.startWait || status.startFailure) {
        return std::nullopt;
    }
    std::string routes;
    for (const auto& [transport, name] : {std::pair{&status.usb, "USB"}, std::pair{&status.wifi, "Wi-Fi"}}) {
        if (transport->is<Transport::Starting>()) {
            routes += (routes.empty() ? "" : " and ") + std::string(name);
        }
    }
    if (routes.empty()) {
        return std::nullopt;
    }
    return StartingRoutes{*status.startWait, std::move(routes)};
}

std::string_view StartingRoutes::summary() const {
    return wait == Wait::keyring ? ConnectCopy::keyringSummary : ConnectCopy::startingSummary;
}

std::string StartingRoutes::detail() const {
    // The keyring summary is continued with " to start USB and Wi-Fi", so it must read on without
    // an end mark.
    return wait == Wait::keyring ? std::string(ConnectCopy::keyringSummary) + " to start " + routes
                                 : "Starting " + routes;
}

std::string StartingRoutes::pairingText() const {
    // Only the keyring text names the routes. They follow keyringPairing directly, so any space
    // between them has to be part of that text.
    return wait == Wait::keyring ? std::string(ConnectCopy::keyringPairing) + routes + "."
                                 : std::string(ConnectCopy::startingPairing);
}

CompanionStatus CompanionStatus::make(const ReceiverStatus& status, bool postingAllowed, bool paused) {
    if (status.attention) {
        // Held input outranks missing access: this branch returns before postingAllowed is read.
        // The base status still supplies the pressure, while the headline, tone, device and detail
        // are replaced.
        if (const auto* held = status.attention->as<ReceiverStatus::Attention::StillHeld>()) {
            CompanionStatus result = granted(status, paused);
            result.headline = held->button ? "Click once" : "Press once";
            result.tone = Tone::attention;
            result.device = stuckDeviceText(held->button, held->keys);
            result.detail = stuckDetailText(held->button, held->keys);
            result.deviceTone.reset();
            return result;
        }
    }
    CompanionStatus result = granted(status, paused);
    if (!postingAllowed) {
        // Must come before tone is overwritten: it keeps the connection's own tone for the device
        // line, while the headline turns to attention.
        result.deviceTone = result.tone;
        result.headline = "Needs access";
        result.tone = Tone::attention;
    }
    return result;
}

std::optional<std::string> CompanionStatus::updateNeededText(const ReceiverStatus& status) {
    if (!status.versionGap || status.controller) {
        return std::nullopt;
    }
    return *status.versionGap == ReceiverStatus::VersionGap::iPadOlder
               ? "The iPad needs a Vesk XT update for this computer"
               : "This computer needs a Vesk XT update for the iPad";
}

std::string CompanionStatus::stuckDeviceText(bool button, const std::string& keys) {
    // With no button held, keys must name something, because it goes into the sentence unchecked.
    // A button with "Shift" gives "A click and Shift may be stuck".
    if (!button) {
        return keys + " may be stuck";
    }
    return keys.empty() ? "A click may be stuck" : "A click and " + keys + " may be stuck";
}

std::string CompanionStatus::stuckDetailText(bool button, const std::string& keys) {
    if (!button) {
        return "Press and release " + keys + " once to release it";
    }
    return keys.empty() ? "Click the mouse or trackpad once to release it"
                        : "Click once, then press and release " + keys + " once";
}

// No mapping reads the same as an aspect-corrected screen. Mouse mode with a gain of 1.5 that
// still waits for the lift gives "Mouse · 1.5× (on lift)"; the suffix is added in either mode.
std::string CompanionStatus::mappingSummary(const std::optional<ReceiverStatus::Mapping>& mapping) {
    if (!mapping) {
        return "Screen";
    }
    std::string text;
    if (mapping->mode == tablet_mapping::MappingMode::mouse) {
        text = "Mouse · " + speedText(mapping->gain);
    } else {
        text = mapping->aspectCorrect ? "Screen" : "Screen · stretched";
    }
    if (mapping->waitingForLift) {
        text += " (on lift)";
    }
    return text;
}

std::string CompanionStatus::speedText(double gain) {
    // Two decimals whatever the process's locale, as "%.2f" in the C locale.
    char buffer[400];
    // The result's error code isn't needed: the largest double has 309 digits before the point, so
    // with a sign, the point and two decimals it takes 313 characters of the 400.
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, gain, std::chars_format::fixed, 2);
    std::string text(buffer, written.ptr);
    // Zeros are stripped only back to the point, because the two decimals are always written.
    // "1.50" becomes "1.5", and "10.00" becomes "10." and then "10", keeping the zero that counts.
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    if (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text + "×";
}

// Gives the place of a gain on a scale from 0.25 to 3, first as a share of its length of 2.75 and
// then as the distance from its start. A gain of 1 gives an offset of 0.75 and a share of about
// 0.27. Gains at or below 0.25 give 0 for both, and gains of 3 or more give 1 and 2.75.
std::pair<double, double> CompanionStatus::speedFraction(double gain) {
    double offset = 0;
    // Tested first because NaN would fail the comparison below and land at 0, while infinity would
    // land at the top. Both are placed where a gain of 1 stands.
    if (!std::isfinite(gain)) {
        offset = 0.75;
    } else if (gain > 0.25) {
        offset = std::min(gain, 3.0) - 0.25;
    }
    return {offset / 2.75, offset};
}

// Gathers the texts by running the real code on built states, so a reworded text is picked up
// without a second list to edit. Only a state built here can contribute, however.
StatusTexts StatusTexts::every() {
    using Lock = ReceiverStatus::KeychainLock;
    using Approval = ReceiverStatus::KeychainApproval;
    using AdvertiseKind = platform::dnssd::AdvertiseState::Kind;
    const std::string sample(StatusTexts::part);
    StatusTexts texts;
    // Keeps the order in which texts are first seen and skips repeats. A text that is nothing but
    // the sample is left out, since it is wholly variable; one that merely contains the sample is
    // kept.
    const auto add = [&sample](std::vector<std::string>& into, std::string_view text) {
        if (text != sample && std::ranges::find(into, text) == into.end()) {
            into.emplace_back(text);
        }
    };
    const auto show = [&](const ReceiverStatus& status) {
        // The fourth pair, no access while paused, would add nothing. Missing access changes only
        // the headline and tones, "Needs access" comes from the second pair, and the paused device
        // and detail lines come from the third.
        for (const auto& [allowed, paused] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
            const CompanionStatus shown = CompanionStatus::make(status, allowed, paused);
            add(texts.headlines, shown.headline);
            add(texts.titles, shown.device);
            add(texts.lines, shown.detail);
        }
    };
    // The base for the cases below: both routes listen and the list has been read. Each case
    // changes a copy, so no setting leaks into the next one.
    ReceiverStatus started;
    started.usb = Transport::ready();
    started.wifi = Transport::ready();
    started.trustedListRead = true;

    // Each route on its own: off, starting (for whatever the start waits for), listening, or
    // failed with each reason it can give; with no iPad paired or one, none on the cable or one.
    std::vector<Transport> routes{Transport::off(), Transport::starting(), Transport::ready()};
    for (const std::string& reason : Transport::failureSamples(sample)) {
        routes.push_back(Transport::failed(reason));
    }
    morvit_receiver::TrustedDevice paired;
    paired.label = sample;
    // nonePaired asks only that this isn't empty. Without it the entry would count as an iPad that
    // was never paired, and anyPaired would make no difference.
    paired.pairedBy = "code";
    // The routes are crossed because granted weighs them together: a failed Wi-Fi beside a ready
    // USB stays "Waiting", while beside a USB that is off it gives "Can't listen".
    for (const Transport& usb : routes) {
        for (const Transport& wifi : routes) {
            for (const auto wait : {std::optional<ReceiverStatus::StartWait>(),
                                    std::optional(ReceiverStatus::StartWait::firstReport),
                                    std::optional(ReceiverStatus::StartWait::keyring)}) {
                for (const bool anyPaired : {false, true}) {
                    for (const std::int64_t onCable : {0, 1}) {
                        ReceiverStatus status = started;
                        status.usb = usb;
                        status.wifi = wifi;
                        status.startWait = wait;
                        if (anyPaired) {
                            status.trustedIPads = {paired};
                        }
                        status.usbDevices = onCable;
                        show(status);
                    }
                }
            }
        }
    }
    // No receiver: no way to post input, or another reason.
    for (const std::string_view failure : {ConnectCopy::noPostingReason, std::string_view(sample)}) {
        ReceiverStatus status = started;
        status.startFailure = std::string(failure);
        show(status);
    }
    // The pairing key held back: every value the lock's type can hold, so that a case added to
    // it is among them with no list to keep; with each need and with locked copies of the list.
    const std::vector<std::vector<std::string>> lockedCopies{{}, {sample}, {sample, sample}};
    // The counter is wider than the lock's underlying type so that it can pass that type's
    // maximum. A counter of the same type would wrap to 0 there and the loop would not end.
    for (unsigned raw = 0; raw <= std::numeric_limits<std::underlying_type_t<Lock>>::max(); ++raw) {
        const auto lock = static_cast<Lock>(raw);
        for (const Approval need : base::allCases<Approval>) {
            for (const auto& copies : lockedCopies) {
                const auto row = LinkKeyCopy::row(need, lock, copies);
                // show gathers only headlines, device titles and detail lines, so row titles and
                // buttons are added directly, here and further down.
                add(texts.rowTitles, row.title);
                for (const auto& button : row.buttons()) {
                    add(texts.buttons, button.title);
                }
                // USB ready and USB off lead to different device lines. The held key stops both
                // routes, so a ready USB still listens and gives "Can't be reached"; with USB off
                // only the failed Wi-Fi is left, which gives "Can't listen".
                for (const Transport& usb : {Transport::ready(), Transport::off()}) {
                    ReceiverStatus status = started;
                    status.usb = usb;
                    status.wifi = Transport::failed(std::string(Transport::pairingKeyNeedsApproval));
                    status.keychainApproval = need;
                    status.keychainLock = lock;
                    status.keychainLockedCopies = copies;
                    show(status);
                }
            }
        }
    }
    // The keys or the list read and unusable: each the windows tell apart, and any other; at a
    // start (no list in force) and later.
    add(texts.rowTitles, ConnectCopy::pairingUnavailableTitle);
    std::vector<std::string_view> findings{sample};
    for (const NamedUnusable& named : namedUnusable) {
        findings.push_back(named.finding);
    }
    for (const std::string_view finding : findings) {
        // Without a list in force the finding stops every enabled route. With one, a ready USB
        // keeps the status at "Waiting", and only the detail line names the finding.
        for (const bool listRead : {false, true}) {
            for (const Transport& usb : {Transport::ready(), Transport::off()}) {
                ReceiverStatus status = started;
                status.usb = usb;
                status.wifi = Transport::failed(std::string(finding));
                status.trustProblem = std::string(finding);
                status.trustedListRead = listRead;
                show(status);
            }
        }
    }
    // Avahi and usbmuxd missing, each beside every state of the other route, and together.
    ReceiverStatus unadvertised = started;
    unadvertised.advertising = platform::dnssd::AdvertiseState{AdvertiseKind::failed, sample};
    ReceiverStatus noUsbmuxd = started;
    // The route has failed and the service is marked missing, so the detail is the cable summary
    // from ofCable and not the bare failure reason.
    noUsbmuxd.usb = Transport::failed(std::string(Transport::usbmuxdNotRunning));
    noUsbmuxd.usbmuxdMissing = true;
    for (const Transport& other : routes) {
        ReceiverStatus status = unadvertised;
        status.usb = other;
        show(status);
        // Assigning the whole status again drops the USB state set for the first half, so each
        // half changes only one route.
        status = noUsbmuxd;
        status.wifi = other;
        show(status);
    }
    ReceiverStatus neither = noUsbmuxd;
    neither.advertising = unadvertised.advertising;
    show(neither);
    // An iPad on the cable whose link version differs.
    for (const auto gap : base::allCases<ReceiverStatus::VersionGap>) {
        ReceiverStatus status = started;
        status.versionGap = gap;
        status.usbDevices = 1;
        show(status);
        // The dereference needs a gap and no controller. Both hold here, as the gap was just set
        // and no case in this function sets a controller.
        add(texts.rowTitles, *CompanionStatus::updateNeededText(status));
    }
    // An event that did not reach the desktop; what may be held after a release.
    std::vector<ReceiverStatus::Attention> attentions{ReceiverStatus::Attention::outputFailed()};
    // No button together with no keys is left out: nothing would be held, and the texts would have
    // a gap where the key names go.
    for (const auto& [button, keys] : {std::pair{true, std::string()}, std::pair{true, sample}, std::pair{false, sample}}) {
        attentions.push_back(ReceiverStatus::Attention::stillHeld(button, keys));
    }
    for (const auto& attention : attentions) {
        ReceiverStatus status = started;
        status.attention = attention;
        show(status);
    }
    // An iPad that asks to pair: on Wi-Fi, on the cable, and once its Allow was clicked.
    ReceiverStatus asksOnWifi = started;
    asksOnWifi.wifiAllow = morvit_receiver::WifiAllowQuestion{sample, "ABCD-1234", std::string(64, 'b')};
    show(asksOnWifi);
    ReceiverStatus offersOnCable = started;
    offersOnCable.macFingerprintHex = std::string(64, 'a');
    offersOnCable.cableOffer = morvit_receiver::TrustedDevice{sample, sample, std::string(64, 'c'), true, ""};
    show(offersOnCable);
    // Takes the value from the offer itself, so it belongs to the same iPad; cableOffer must
    // therefore be set before this line. The earlier show has already gathered the texts of the
    // offer without it.
    offersOnCable.keepingCablePairing = offersOnCable.cableOffer->fingerprintHex;
    show(offersOnCable);
    // The key found beside the key files, offered while the keys work.
    add(texts.rowTitles, LinkKeyCopy::foundElsewhereTitle);
    add(texts.buttons, LinkKeyCopy::useFoundKeyButton);
    add(texts.buttons, LinkKeyCopy::keepKeyButton);
    return texts;
}

}  // namespace dirida_zurudidor_core
