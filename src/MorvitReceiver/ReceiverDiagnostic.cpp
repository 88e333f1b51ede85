/*
 * Turns receiver events and link measurements into one-line diagnostics, each a level and a text.
 * The factories look up fixed phrases by enum value and join them with numbers: link builds its
 * line from routeText, gradeText and causeText, and wiredOffer takes both phrase and level from
 * one outcome. Event names pass through safeEventName before they enter a line, and
 * redactedOutputError applies the same check to an error text. Nothing here keeps state between
 * calls, so they may come in any order.
 */
#include "MorvitReceiver/ReceiverDiagnostic.h"

#include <algorithm>
#include <string>

#include "Base/Overloaded.h"

namespace morvit_receiver {

namespace {

using Step = ReceiverDiagnostic::UsbStep;
using Outcome = ReceiverDiagnostic::WiredOutcome;

std::string decimal(std::int64_t number) {
    return std::to_string(number);
}

ReceiverDiagnostic info(std::string text) {
    return ReceiverDiagnostic{ReceiverLogLevel::info, std::move(text)};
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The length is compared first because the subtraction is unsigned: for a text shorter than the
// suffix it would wrap, and substr would throw on the huge start position.
bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a step added
// without a text. These texts also feed std::hash for the step, so rewording one changes its hash.
std::string_view rawValue(ReceiverDiagnostic::UsbStep step) {
    switch (step) {
        case Step::listening:
            return "usbmuxd is listening";
        case Step::listenLost:
            return "usbmuxd connection lost; retrying";
        case Step::listenGaveUp:
            return "usbmuxd unreachable; USB is off";
        case Step::attached:
            return "attached; connecting to Vesk XT";
        case Step::ignored:
            return "ignored: not an iPad on a cable";
        case Step::detached:
            return "detached";
        case Step::connectFailed:
            return "Vesk XT did not answer; retrying";
        case Step::linkUp:
            return "link up; verifying identity";
        case Step::provenTrusted:
            return "the iPad proved a paired key";
        case Step::admitted:
            return "verified both ways; cable admitted";
        case Step::iPadNotAccepting:
            return "the iPad has not paired this computer yet";
        case Step::refused:
            return "link refused";
        case Step::closed:
            return "link closed";
        case Step::refusalsSpent:
            return "refused too often; waiting for a re-plug";
        case Step::daemonMissing:
            return "usbmuxd is not running; USB waits for it";
    }
    // Reached only by a value outside the named steps; it then reads like closed.
    return "link closed";
}

std::string_view rawValue(ReceiverDiagnostic::InputReason reason) {
    switch (reason) {
        case ReceiverDiagnostic::InputReason::paused:
            return "paused by the owner";
        case ReceiverDiagnostic::InputReason::notPermitted:
            return "Accessibility is off";
        case ReceiverDiagnostic::InputReason::resumed:
            return "resumed";
    }
    return "resumed";
}

// The event name is filtered here, so callers may pass it as they have it: "down" stays, while
// "key 7" is logged as "event".
ReceiverDiagnostic ReceiverDiagnostic::postFailed(std::string_view event) {
    return {ReceiverLogLevel::error, "output: posting " + safeEventName(event) + " failed; pen released"};
}

ReceiverDiagnostic ReceiverDiagnostic::releaseFailed(std::string_view event) {
    return {ReceiverLogLevel::error,
            "output: release " + safeEventName(event) + " failed; the owner must click once"};
}

// The modifiers are reported as a number and not by name; with no button and a count of 0 the line
// still appears and reads "no button and 0 modifier(s)".
ReceiverDiagnostic ReceiverDiagnostic::stillHeld(bool button, std::int64_t modifierCount) {
    return {ReceiverLogLevel::error, std::string("output: after release the system still reads ") +
                                         (button ? "a button" : "no button") + " and " +
                                         decimal(modifierCount) + " modifier(s) as held"};
}

ReceiverDiagnostic ReceiverDiagnostic::nothingHeld() {
    return info("output: nothing held");
}

// The reason is read only when input is off; switching on gives the same line whatever reason is
// passed.
ReceiverDiagnostic ReceiverDiagnostic::input(bool enabled, InputReason reason) {
    if (enabled) {
        return info("input: on");
    }
    return info("input: off (" + std::string(rawValue(reason)) + ")");
}

ReceiverDiagnostic ReceiverDiagnostic::controller(std::optional<ReceiverRoute> route) {
    if (!route) {
        return info("controller: none");
    }
    return info("controller: " + std::string(rawValue(*route)));
}

ReceiverDiagnostic ReceiverDiagnostic::wifiPen(const morvit_link::PenStreamStats::Report& report) {
    return info(report.logLine());
}

// The direct route gets its own wording here, so a link line tells it apart from Wi-Fi over a
// shared network.
std::string_view ReceiverDiagnostic::routeText(morvit_link::LinkQualityRoute route) {
    switch (route) {
        case morvit_link::LinkQualityRoute::usb:
            return "USB";
        case morvit_link::LinkQualityRoute::wifi:
            return "Wi-Fi";
        case morvit_link::LinkQualityRoute::direct:
            return "peer-to-peer Wi-Fi";
    }
    return "Wi-Fi";
}

std::string_view ReceiverDiagnostic::gradeText(morvit_link::LinkGrade grade) {
    switch (grade) {
        case morvit_link::LinkGrade::excellent:
            return "Excellent";
        case morvit_link::LinkGrade::good:
            return "Good";
        case morvit_link::LinkGrade::fair:
            return "Fair";
        case morvit_link::LinkGrade::poor:
            return "Poor";
    }
    return "Poor";
}

// The visitor has one lambda for each kind of cause, and a kind without a matching one does not
// compile. std::visit needs the same return type from all of them, which is why the last lambda
// wraps its literal in std::string.
std::string ReceiverDiagnostic::causeText(const morvit_link::LinkCause& cause) {
    using morvit_link::LinkCause;
    return std::visit(
        base::Overloaded{
            [](const LinkCause::PeriodicStalls& stalls) {
                // With a count of 4, stalls of 120 ms and an interval of 1000 ms this reads "4
                // stalls of ~120 ms every ~1000 ms".
                return decimal(stalls.count) + " stalls of ~" + decimal(stalls.stallMs) + " ms every ~" +
                       decimal(stalls.intervalMs) + " ms";
            },
            [](const LinkCause::HighLoss& loss) { return "loss " + decimal(loss.perMille) + "/1000"; },
            [](const LinkCause::HighDelay& delay) { return "delay p95 " + decimal(delay.p95Ms) + " ms"; },
            [](const LinkCause::WeakLink& weak) {
                // A missing signal strength is written as "RSSI unknown", without the dBm unit, so
                // it can't be mistaken for a measured value.
                return std::string("weak link (band ") + morvit_link::caseName(weak.band) + ", RSSI " +
                       (weak.rssiDBm ? decimal(*weak.rssiDBm) + " dBm" : std::string("unknown")) + ")";
            },
            [](const LinkCause::NoSharedNetwork&) { return std::string("no shared network"); },
        },
        cause.value());
}

std::string_view ReceiverDiagnostic::caseName(morvit_link::LinkTip tip) {
    return morvit_link::caseName(tip);
}

// Route and grade open the line; a measurement that is absent is left out together with its label.
// A Good Wi-Fi reading with a round trip of 12 ms, a loss of 5 and nothing else gives "link: Wi-Fi
// Good; round trip 12 ms; lost 5/1000".
ReceiverDiagnostic ReceiverDiagnostic::link(const morvit_link::LinkQualityReading& reading) {
    std::string text = "link: ";
    text += routeText(reading.route);
    text += ' ';
    text += gradeText(reading.grade);
    if (reading.displayMs) {
        text += "; round trip " + decimal(*reading.displayMs) + " ms";
    }
    if (reading.delayP95Ms) {
        text += "; pen delay p95 " + decimal(*reading.delayP95Ms) + " ms";
    }
    if (reading.lossPerMille) {
        text += "; lost " + decimal(*reading.lossPerMille) + "/1000";
    }
    if (!reading.causes.empty()) {
        text += "; causes ";
        for (std::size_t i = 0; i < reading.causes.size(); ++i) {
            // The separator goes before each cause but the first, so the list has no trailing
            // comma.
            text += (i == 0 ? "" : ", ") + causeText(reading.causes[i]);
        }
    }
    return info(std::move(text));
}

// Only the grade is taken from the reading; its measurements are not repeated in this line. Tips
// appear by case name in the order given.
ReceiverDiagnostic ReceiverDiagnostic::coaching(const morvit_link::LinkCoaching& coaching) {
    std::string text =
        "link: coaching raised (" + std::string(gradeText(coaching.reading.grade)) + "); tips ";
    for (std::size_t i = 0; i < coaching.tips.size(); ++i) {
        text += (i == 0 ? "" : ", ");
        text += caseName(coaching.tips[i]);
    }
    return info(std::move(text));
}

ReceiverDiagnostic ReceiverDiagnostic::peerToPeer(bool on) {
    return info(
        on ? "wifi: peer-to-peer Wi-Fi on (an iPad asked for Direct, or none is on the shared network)"
           : "wifi: peer-to-peer Wi-Fi off (an iPad is connected over the shared network)");
}

ReceiverDiagnostic ReceiverDiagnostic::stopped() {
    return info("receiver: stopped; everything released");
}

ReceiverDiagnostic ReceiverDiagnostic::started() {
    return info("receiver: started");
}

// Steps not listed here are logged as info, including listenLost and connectFailed, whose texts
// announce a retry. A new step that needs attention must be added to the list.
ReceiverLogLevel ReceiverDiagnostic::stepLevel(UsbStep step) {
    switch (step) {
        case Step::listenGaveUp:
        case Step::refused:
        case Step::refusalsSpent:
        case Step::daemonMissing:
            return ReceiverLogLevel::warning;
        default:
            return ReceiverLogLevel::info;
    }
}

// Without a device the number is left out and one space still separates the parts: "usb: usbmuxd
// is listening" against "usb: device 7 detached".
ReceiverDiagnostic ReceiverDiagnostic::usb(UsbStep step, std::optional<std::int64_t> device) {
    std::string text = "usb:";
    if (device) {
        text += " device " + decimal(*device);
    }
    text += ' ';
    text += rawValue(step);
    return {stepLevel(step), std::move(text)};
}

// Reuses the two-argument form, so a detail never changes the level, and then appends the detail
// in parentheses.
ReceiverDiagnostic ReceiverDiagnostic::usb(UsbStep step, std::optional<std::int64_t> device,
                                           ConstantText detail) {
    ReceiverDiagnostic diagnostic = usb(step, device);
    diagnostic.text += " (";
    diagnostic.text += detail.text();
    diagnostic.text += ')';
    return diagnostic;
}

// No outcome has a meaning of its own here, namely that the trusted-iPad list could not be read,
// so it is handled before the optional is dereferenced.
std::string_view ReceiverDiagnostic::outcomeText(std::optional<WiredOutcome> outcome) {
    if (!outcome) {
        return "not offered: the trusted-iPad list is unavailable";
    }
    switch (*outcome) {
        case Outcome::offered:
            return "Pair offered";
        case Outcome::renewed:
            return "Pair offer renewed";
        case Outcome::alreadyTrusted:
            return "already paired";
        case Outcome::repeatOnLink:
            return "already announced on this link";
        case Outcome::declinedBefore:
            return "not offered: Not now was chosen; restart Vesk XT to ask again";
        case Outcome::busy:
            return "not offered: another iPad's Pair is waiting";
        case Outcome::rateLimited:
            return "not offered: too many new iPads, try again in a few minutes";
    }
    return "not offered: the trusted-iPad list is unavailable";
}

// The empty case is tested first, which keeps the dereference after it valid. Other refusals, such
// as busy or declinedBefore, stay at info.
ReceiverLogLevel ReceiverDiagnostic::outcomeLevel(std::optional<WiredOutcome> outcome) {
    return !outcome || *outcome == Outcome::rateLimited ? ReceiverLogLevel::warning : ReceiverLogLevel::info;
}

ReceiverDiagnostic ReceiverDiagnostic::wiredOffer(std::int64_t device, std::optional<WiredOutcome> outcome) {
    return {outcomeLevel(outcome), "usb: device " + decimal(device) +
                                       " the iPad proved a key this computer has not paired; " +
                                       std::string(outcomeText(outcome))};
}

// The name is kept or replaced as a whole, never shortened: 21 letters, a digit or a space all
// give "event". Explicit ranges keep the test independent of the locale, and bytes of non-ASCII
// characters fail it. An empty name passes and comes back empty.
std::string ReceiverDiagnostic::safeEventName(std::string_view name) {
    const bool safe = name.size() <= 20 && std::all_of(name.begin(), name.end(), [](char c) {
                          return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
                      });
    return safe ? std::string(name) : std::string("event");
}

std::optional<std::string> ReceiverDiagnostic::redactedOutputError(const std::optional<std::string>& error) {
    if (!error) {
        return std::nullopt;
    }
    static constexpr std::string_view posting = "Posting ";
    static constexpr std::string_view failed = " failed";
    static constexpr std::string_view release = "Release failed: ";
    // A view into the caller's string; the results below are built as new strings, so none of them
    // refers to it after the return.
    const std::string_view text = *error;
    // At least one character between the two parts; the length in bytes can
    // only exceed the length in characters, never make a shorter text pass.
    if (startsWith(text, posting) && endsWith(text, failed) && text.size() >= 16) {
        const auto name = text.substr(posting.size(), text.size() - posting.size() - failed.size());
        return std::string(posting) + safeEventName(name) + std::string(failed);
    }
    if (startsWith(text, release)) {
        return std::string(release) + safeEventName(text.substr(release.size()));
    }
    // The text itself is dropped, yet the result still differs from no error at all.
    return "other";
}

ReceiverDiagnostic::SuspensionChanges ReceiverDiagnostic::suspensionReasonChanges(
    const std::set<SuspensionReason>& from, const std::set<SuspensionReason>& to) {
    SuspensionChanges changes;
    // Walking the case list instead of the sets gives both results the same fixed order. From
    // {asleep, screenLocked} to {screenLocked, sessionInactive}, added holds sessionInactive and
    // removed holds asleep; screenLocked is in both sets and appears in neither.
    for (const auto reason : base::allCases<SuspensionReason>) {
        if (to.contains(reason) && !from.contains(reason)) {
            changes.added.push_back(reason);
        }
        if (from.contains(reason) && !to.contains(reason)) {
            changes.removed.push_back(reason);
        }
    }
    return changes;
}

// The two enums are matched case by case and not by cast, so their numeric values need not agree.
display_core::DisplayStopReason ReceiverDiagnostic::displayStopReason(SuspensionReason reason) {
    switch (reason) {
        case SuspensionReason::asleep:
            return display_core::DisplayStopReason::asleep;
        case SuspensionReason::sessionInactive:
            return display_core::DisplayStopReason::sessionInactive;
        case SuspensionReason::screenLocked:
            return display_core::DisplayStopReason::screenLocked;
    }
    return display_core::DisplayStopReason::asleep;
}

}  // namespace morvit_receiver
