/*
 * Fixes how a receiver's status becomes the words, tones and buttons that the panel and the
 * welcome window show. Each test builds a ReceiverStatus, mostly by copying a healthy base and
 * changing a few fields, and passes it to CompanionStatus::make together with whether input is
 * allowed and whether it is paused. ConnectProblem and StartingRoutes are asked about the same
 * status to see that their lines agree with the panel, and LinkKeyCopy is checked for the row and
 * buttons of each key lock. The helpers return by value, so a change made in one case cannot reach
 * another.
 */
#include <cmath>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "DiridaZurudidorCore/MacWelcome.h"

namespace dirida_zurudidor_core {
namespace companion_status_tests {
namespace {

using morvit_receiver::ReceiverRoute;
using morvit_receiver::ReceiverStatus;
using Tone = CompanionStatus::Tone;
using Transport = ReceiverStatus::Transport;

// A receiver that runs has read its trusted list.
ReceiverStatus listening() {
    // Both routes are ready and the trusted list is read and empty, which is what lets the device
    // line say "No iPad yet". With trustedListRead left false the same status would read "No iPad
    // connected".
    ReceiverStatus status;
    status.usb = Transport::ready();
    status.wifi = Transport::ready();
    status.trustedListRead = true;
    return status;
}

ReceiverStatus drawingOverUSB() {
    ReceiverStatus status = listening();
    // The label is not shown as it stands: its first word is replaced, so the cases expect "Vesk
    // XT Studio". DeviceLabels holds the rules for this.
    status.controller = ReceiverStatus::Controller{ReceiverRoute::usb, "ZazoVev Studio", "Soft"};
    status.links = 1;
    status.pen = ReceiverStatus::Pen::touching;
    return status;
}

// The cases fix which fact wins when several hold at once. A stuck click beats missing access and
// routes that are off, missing access beats a pause, and a connected controller beats a version
// gap. A change to the order of the checks in make shows up here as a wrong headline.
TEST(CompanionStatus, Rows) {
    struct Case {
        const char* name;
        ReceiverStatus status;
        bool allowed;
        bool paused;
        // The expected values are headline, tone, device, detail, preset and the device line's own
        // tone. The last is set only in the cases where input is not allowed, since there the
        // headline speaks of access while the device line still tells how the connection stands.
        CompanionStatus expected;
    };
    ReceiverStatus stuck = listening();
    // Both routes are off and the case also passes allowed as false, so three reasons for
    // attention compete and the stuck input has to come out on top.
    stuck.usb = Transport::off();
    stuck.wifi = Transport::off();
    stuck.attention = ReceiverStatus::Attention::stillHeld(true, "Ctrl+Shift");

    ReceiverStatus bothOff = listening();
    bothOff.usb = Transport::off();
    bothOff.wifi = Transport::off();

    ReceiverStatus gap = listening();
    gap.versionGap = ReceiverStatus::VersionGap::macOlder;
    ReceiverStatus gapWithController = drawingOverUSB();
    // The gap is set on a status that already has a controller. A working connection shows that
    // the versions get along well enough, so this case must read "Connected" and not "Update
    // needed".
    gapWithController.versionGap = ReceiverStatus::VersionGap::iPadOlder;

    ReceiverStatus failedOutput = listening();
    failedOutput.attention = ReceiverStatus::Attention::outputFailed();

    ReceiverStatus wifiHover = drawingOverUSB();
    // Label and preset are both absent, which must give the plain name "iPad" and a dash instead
    // of empty text.
    wifiHover.controller = ReceiverStatus::Controller{ReceiverRoute::wifi, std::nullopt, std::nullopt};
    wifiHover.pen = ReceiverStatus::Pen::hovering;

    ReceiverStatus threeLinks = listening();
    // Links without a controller already count as connected, but the detail says that the Pencil
    // is awaited. One and three links together cover the singular "1 link" and the plural "3
    // links".
    threeLinks.links = 3;
    ReceiverStatus oneLink = listening();
    oneLink.links = 1;

    ReceiverStatus cableFailed = listening();
    // usbmuxdMissing stays false here, so the cause is not a known one and the transport's own
    // message becomes the detail. ConnectProblems sets the flag as well and gets the fixed cable
    // summary instead.
    cableFailed.usb = Transport::failed("usbmuxd unreachable");
    cableFailed.wifi = Transport::off();
    ReceiverStatus cableFailedWifiReady = listening();
    // One failed route is no problem while the other listens. The detail still offers "USB or
    // Wi-Fi", because a failed route is switched on; only a route that is off is dropped from the
    // text, as in the case with only Wi-Fi.
    cableFailedWifiReady.usb = Transport::failed("usbmuxd unreachable");
    ReceiverStatus bothFailed = listening();
    // The two messages differ so that the case can tell which one was picked: the cable's comes
    // first.
    bothFailed.usb = Transport::failed("cable broke");
    bothFailed.wifi = Transport::failed("no network");

    ReceiverStatus cableIPad = listening();
    cableIPad.usbDevices = 1;
    // A route that is starting counts as on, so the detail names Wi-Fi next to USB although it is
    // not ready yet.
    cableIPad.wifi = Transport::starting();
    ReceiverStatus onlyWifi = listening();
    onlyWifi.usb = Transport::off();

    // An iPad on the cable that proved its key but waits for the owner's answer: not a link.
    ReceiverStatus cableAsks = cableIPad;
    cableAsks.macFingerprintHex = std::string(64, 'a');
    // The values are label, fingerprint, full hex fingerprint, wired and pairedBy, in that order.
    // The empty pairedBy marks an iPad that only offers to pair.
    cableAsks.cableOffer =
        morvit_receiver::TrustedDevice{"ZazoVev Studio", "", std::string(64, 'b'), true, ""};
    // ... and once its Allow was clicked, while the pairing is being kept.
    ReceiverStatus cableKept = cableAsks;
    // This equals the hex fingerprint of the offer above, so the pairing being kept is the one
    // that was asked for. The detail then changes from "asks to pair" to "keeping the pairing".
    cableKept.keepingCablePairing = std::string(64, 'b');
    ReceiverStatus bothAsk = cableAsks;
    // With a cable offer and a Wi-Fi question open together, the Wi-Fi one is shown. The case is
    // also paused, which changes the headline and tone but leaves the question in the device and
    // detail lines.
    bothAsk.wifiAllow = morvit_receiver::WifiAllowQuestion{"Desk iPad", "ABCD-1234", "ab12"};

    const std::vector<Case> cases{
        {"a stuck click wins over everything",
         stuck,
         false,
         false,
         {"Click once", Tone::attention, "A click and Ctrl+Shift may be stuck",
          "Click once, then press and release Ctrl+Shift once", "—", std::nullopt}},
        {"input not allowed while an iPad draws over USB",
         drawingOverUSB(),
         false,
         false,
         {"Needs access", Tone::attention, "Vesk XT Studio", "USB · drawing", "Soft", Tone::live}},
        {"input not allowed, nothing connected",
         listening(),
         false,
         false,
         {"Needs access", Tone::attention, "No iPad yet", "Open Vesk XT on your iPad · USB or Wi-Fi", "—",
          Tone::waiting}},
        {"input not allowed, paused",
         listening(),
         false,
         true,
         {"Needs access", Tone::attention, "No iPad yet", "Open Vesk XT on your iPad · USB or Wi-Fi", "—",
          Tone::paused}},
        {"input not allowed, both links off",
         bothOff,
         false,
         false,
         {"Needs access", Tone::attention, "No route on", "Turn on USB or Wi-Fi in Settings › iPad", "—",
          Tone::attention}},
        {"version gap without a controller",
         gap,
         true,
         false,
         {"Update needed", Tone::attention, "iPad on the cable", "This computer's Vesk XT is older", "—",
          std::nullopt}},
        {"version gap with a controller",
         gapWithController,
         true,
         false,
         {"Connected", Tone::live, "Vesk XT Studio", "USB · drawing", "Soft", std::nullopt}},
        {"output failed",
         failedOutput,
         true,
         false,
         {"Problem", Tone::attention, "An event didn't reach the desktop",
          "If something stays pressed, click once to release it", "—", std::nullopt}},
        {"both off",
         bothOff,
         true,
         false,
         {"Off", Tone::attention, "No route on", "Turn on USB or Wi-Fi in Settings › iPad", "—",
          std::nullopt}},
        {"paused controller",
         drawingOverUSB(),
         true,
         true,
         {"Paused", Tone::paused, "Vesk XT Studio", "USB · input paused", "Soft", std::nullopt}},
        {"wifi controller without label or preset",
         wifiHover,
         true,
         false,
         {"Connected", Tone::live, "iPad", "Wi-Fi · hovering", "—", std::nullopt}},
        {"one link",
         oneLink,
         true,
         false,
         {"Connected", Tone::live, "iPad", "1 link · waiting for the Pencil", "—", std::nullopt}},
        {"three links",
         threeLinks,
         true,
         false,
         {"Connected", Tone::live, "iPad", "3 links · waiting for the Pencil", "—", std::nullopt}},
        {"cable failed, wifi off",
         cableFailed,
         true,
         false,
         {"Problem", Tone::attention, "Can't listen", "usbmuxd unreachable", "—", std::nullopt}},
        {"both failed: the cable's message",
         bothFailed,
         true,
         false,
         {"Problem", Tone::attention, "Can't listen", "cable broke", "—", std::nullopt}},
        {"cable failed, wifi ready",
         cableFailedWifiReady,
         true,
         false,
         {"Waiting", Tone::waiting, "No iPad yet", "Open Vesk XT on your iPad · USB or Wi-Fi", "—",
          std::nullopt}},
        {"iPad on the cable",
         cableIPad,
         true,
         false,
         {"Waiting", Tone::waiting, "iPad found", "iPad on the cable · open Vesk XT on it · USB or Wi-Fi",
          "—", std::nullopt}},
        {"only wifi",
         onlyWifi,
         true,
         true,
         {"Paused", Tone::paused, "No iPad yet", "Open Vesk XT on your iPad · Wi-Fi", "—", std::nullopt}},
        {"a cable iPad asks to pair",
         cableAsks,
         true,
         false,
         {"Waiting", Tone::waiting, "Vesk XT Studio", "On the cable · asks to pair", "—", std::nullopt}},
        {"a cable iPad's pairing is being kept",
         cableKept,
         true,
         false,
         {"Waiting", Tone::waiting, "Vesk XT Studio", "On the cable · keeping the pairing", "—",
          std::nullopt}},
        {"both ask: the first question as every window orders them",
         bothAsk,
         true,
         true,
         {"Paused", Tone::paused, "Desk iPad", "On Wi-Fi · asks to pair", "—", std::nullopt}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompanionStatus::make(c.status, c.allowed, c.paused), c.expected) << c.name;
    }
    // While input is not allowed the overall tone is attention, yet an iPad that draws keeps its
    // own live tone.
    EXPECT_EQ(CompanionStatus::make(drawingOverUSB(), false, false).effectiveDeviceTone(), Tone::live);
    // With access given, make sets no separate device tone, and the effective one falls back to
    // the overall tone: live here, attention for the failed output below.
    EXPECT_EQ(CompanionStatus::make(drawingOverUSB(), true, false).effectiveDeviceTone(), Tone::live);
    EXPECT_EQ(CompanionStatus::make(failedOutput, true, false).effectiveDeviceTone(), Tone::attention);
}

// Why no iPad can connect: a key that needs the owner's OK stops both routes,
// an unadvertised listener Wi-Fi, a missing usbmuxd the cable. The panel's lines
// and the welcome window's waiting line name the first, Wi-Fi before the cable
// since a first pairing needs it; with every route stopped the panel reads
// "Problem", and "Can't listen" only when no route listens.
TEST(CompanionStatus, ConnectProblems) {
    using Kind = ConnectProblem::Kind;
    using AdvertiseKind = platform::dnssd::AdvertiseState::Kind;
    // The cable's transport stays ready in this status, and the panel must still say "Problem":
    // without the key neither route can take an iPad, whatever the transports report.
    ReceiverStatus keyLocked = listening();
    keyLocked.wifi = Transport::failed("The pairing key needs your OK.");
    keyLocked.keychainApproval = ReceiverStatus::KeychainApproval::needed;
    keyLocked.keychainLock = ReceiverStatus::KeychainLock::locked;
    ReceiverStatus noKeyring = keyLocked;
    noKeyring.keychainLock = ReceiverStatus::KeychainLock::noKeyring;
    // The keyring that holds the key does not answer: Wi-Fi failed with the trust problem.
    ReceiverStatus keyringAway = keyLocked;
    keyringAway.keychainLock = ReceiverStatus::KeychainLock::unreachable;
    keyringAway.trustProblem =
        "Link identity unavailable (key store (find key): the key store is "
        "unavailable: the Secret Service did not answer on the session bus: Timeout "
        "was reached).";
    // Wi-Fi fails with the same long text as the trust problem. The expected detail is the short
    // "Your keyring does not answer.", which shows that a known lock state is worded by its
    // summary and not by the raw failure.
    keyringAway.wifi = Transport::failed(*keyringAway.trustProblem);
    ReceiverStatus noDaemons = listening();
    noDaemons.usb = Transport::failed("usbmuxd is not running");
    noDaemons.usbmuxdMissing = true;
    // Only the advertising fails; the Wi-Fi transport is still ready. That gives "Can't be
    // reached" rather than "Can't listen", since a listener exists but no iPad can find it.
    noDaemons.advertising = platform::dnssd::AdvertiseState{AdvertiseKind::failed, "Avahi is not running"};
    ReceiverStatus noUsbmuxd = listening();
    noUsbmuxd.usb = Transport::failed("usbmuxd is not running");
    noUsbmuxd.usbmuxdMissing = true;
    ReceiverStatus notAdvertised = listening();
    notAdvertised.advertising = noDaemons.advertising;
    ReceiverStatus usbOffMissing = noUsbmuxd;
    // The missing flag stays true from the copied status, but a cable that is switched off must
    // not be reported as a problem.
    usbOffMissing.usb = Transport::off();
    ReceiverStatus onlyWifiNotAdvertised = notAdvertised;
    onlyWifiNotAdvertised.usb = Transport::off();
    ReceiverStatus onlyCableMissing = noUsbmuxd;
    onlyCableMissing.wifi = Transport::off();
    ReceiverStatus cableBrokeNotAdvertised = notAdvertised;
    // The cable fails for a reason without a kind of its own, so the list holds only the Wi-Fi
    // problem. The failure still counts as a stopped route, which turns "Waiting" into "Problem".
    cableBrokeNotAdvertised.usb = Transport::failed("cable broke");
    ReceiverStatus registered = listening();
    registered.advertising = platform::dnssd::AdvertiseState{AdvertiseKind::registered, "Studio"};
    // No receiver was made: the status the owner keeps has both routes off.
    ReceiverStatus noPosting;
    // The reason text itself selects the wording: this exact constant gives the summary about
    // posting input, while another reason, such as the one below, gives the general summary.
    noPosting.startFailure = std::string(ConnectCopy::noPostingReason);
    ReceiverStatus notStarted;
    notStarted.startFailure = "no key store";

    const std::string waiting(MacWelcome::waitingLine);
    const std::string wifi(ConnectCopy::wifiSummary);
    const std::string cable(ConnectCopy::cableSummary);
    struct Case {
        const char* name;
        // Each status is checked against four outputs: the ordered list of problem kinds, the
        // panel's headline, its device and detail lines, and the welcome window's waiting line.
        // When there is a problem, detail and waiting line carry the same summary; without one
        // they differ.
        ReceiverStatus status;
        std::vector<Kind> kinds;
        std::string headline;
        std::string device;
        std::string detail;
        std::string waitingLine;
    };
    const std::vector<Case> cases{
        {"key locked: the cable listens",
         keyLocked,
         {Kind::keyNeedsOK},
         "Problem",
         "Can't be reached",
         "The pairing key needs your OK.",
         "The pairing key needs your OK."},
        {"no keyring",
         noKeyring,
         {Kind::keyNeedsOK},
         "Problem",
         "Can't be reached",
         "The pairing key needs your OK.",
         "The pairing key needs your OK."},
        {"keyring does not answer",
         keyringAway,
         {Kind::keyNeedsOK},
         "Problem",
         "Can't be reached",
         "Your keyring does not answer.",
         "Your keyring does not answer."},
        {"no usbmuxd, no Avahi: Wi-Fi listens unseen",
         noDaemons,
         {Kind::wifiNotAdvertised, Kind::cableServiceMissing},
         "Problem",
         "Can't be reached",
         wifi,
         wifi},
        {"no usbmuxd, Wi-Fi advertised",
         noUsbmuxd,
         {Kind::cableServiceMissing},
         "Waiting",
         "No iPad yet",
         cable,
         cable},
        {"not advertised, cable listening",
         notAdvertised,
         {Kind::wifiNotAdvertised},
         "Waiting",
         "No iPad yet",
         wifi,
         wifi},
        {"only Wi-Fi on, not advertised",
         onlyWifiNotAdvertised,
         {Kind::wifiNotAdvertised},
         "Problem",
         "Can't be reached",
         wifi,
         wifi},
        {"only the cable on, no usbmuxd",
         onlyCableMissing,
         {Kind::cableServiceMissing},
         "Problem",
         "Can't listen",
         cable,
         cable},
        {"cable broke, not advertised: the known cause first",
         cableBrokeNotAdvertised,
         {Kind::wifiNotAdvertised},
         "Problem",
         "Can't be reached",
         wifi,
         wifi},
        {"cable off: its daemon does not matter",
         usbOffMissing,
         {},
         "Waiting",
         "No iPad yet",
         "Open Vesk XT on your iPad · Wi-Fi",
         waiting},
        {"no way to post input: no receiver, whatever the routes say",
         noPosting,
         {Kind::notStarted},
         "Problem",
         "Can't start",
         std::string(ConnectCopy::noPostingSummary),
         std::string(ConnectCopy::noPostingSummary)},
        {"no receiver for another reason",
         notStarted,
         {Kind::notStarted},
         "Problem",
         "Can't start",
         std::string(ConnectCopy::notStartedSummary),
         std::string(ConnectCopy::notStartedSummary)},
        {"advertised",
         registered,
         {},
         "Waiting",
         "No iPad yet",
         "Open Vesk XT on your iPad · USB or Wi-Fi",
         waiting},
    };
    for (const auto& c : cases) {
        std::vector<Kind> kinds;
        // Kinds are gathered in the order returned and compared as a list, so Wi-Fi coming before
        // the cable is part of the check. The first problem is the one the panel names.
        for (const auto& problem : ConnectProblem::of(c.status)) {
            kinds.push_back(problem.kind);
        }
        EXPECT_EQ(kinds, c.kinds) << c.name;
        // Input is allowed and not paused here, so neither an access nor a pause headline can
        // cover the one under test.
        const auto companion = CompanionStatus::make(c.status, true, false);
        EXPECT_EQ(companion.headline, c.headline) << c.name;
        EXPECT_EQ(companion.device, c.device) << c.name;
        EXPECT_EQ(companion.detail, c.detail) << c.name;
        EXPECT_EQ(ConnectProblem::waitingLine(c.status), c.waitingLine) << c.name;
    }
    // The whole sentences say what to do on Linux, and what holds the key back.
    EXPECT_EQ(ConnectProblem::of(keyLocked).front().text, ConnectCopy::keyLocked);
    EXPECT_EQ(ConnectProblem::of(noKeyring).front().text, ConnectCopy::keyNoKeyring);
    EXPECT_EQ(ConnectProblem::of(keyringAway).front().text, ConnectCopy::keyUnreachable);
    // Asking for one route alone finds its problem even when it is not first in the full list, as
    // with the cable behind Wi-Fi in this status.
    EXPECT_EQ(ConnectProblem::ofCable(noDaemons)->text, ConnectCopy::cableServiceMissing);
    EXPECT_EQ(ConnectProblem::ofWifi(noDaemons)->text, ConnectCopy::wifiNotAdvertised);
    EXPECT_EQ(ConnectProblem::ofStart(noPosting)->text, ConnectCopy::noPosting);
    // For a reason other than the known one, the full sentence ends with the reason itself, so the
    // owner can read what went wrong.
    EXPECT_EQ(ConnectProblem::ofStart(notStarted)->text,
              std::string(ConnectCopy::notStarted) + "no key store");
    // Each query answers for its own cause only and gives nothing when the trouble lies elsewhere:
    // a missing cable service is no Wi-Fi problem, and the reverse.
    EXPECT_FALSE(ConnectProblem::ofStart(registered));
    EXPECT_FALSE(ConnectProblem::ofWifi(noUsbmuxd));
    EXPECT_FALSE(ConnectProblem::ofCable(notAdvertised));
}

// A receiver held in its start (not reported yet, or waiting for the keyring) has routes
// that are starting, not off: nothing says "Off" or asks to turn a route on while its
// switch is on, and the welcome window's line says what the start waits for.
TEST(CompanionStatus, AStartThatWaitsIsNotOff) {
    using Wait = ReceiverStatus::StartWait;
    // Builds a status whose start still waits. A route switched on is starting and a route
    // switched off stays off, and the trusted list is not marked as read. Passing no wait is
    // possible through the optional, though the cases here name one.
    const auto held = [](std::optional<Wait> wait, bool usb, bool wifi) {
        ReceiverStatus status;
        status.startWait = wait;
        status.usb = usb ? Transport::starting() : Transport::off();
        status.wifi = wifi ? Transport::starting() : Transport::off();
        return status;
    };
    ReceiverStatus noReceiver = held(Wait::firstReport, true, true);
    // A wait and a start failure are set together to show that the failure wins: without a
    // receiver there is nothing left to wait for.
    noReceiver.startFailure = std::string(ConnectCopy::noPostingReason);
    struct Case {
        const char* name;
        ReceiverStatus status;
        bool paused;
        std::string headline;
        std::string detail;
        std::string waitingLine;
    };
    // The detail names just the routes that are starting, so a cable alone gives "Starting USB". A
    // pause changes the headline to "Paused" but keeps the detail, because the owner still needs
    // to know what holds the start.
    const std::vector<Case> cases{
        {"not reported yet", held(Wait::firstReport, true, true), false, "Starting", "Starting USB and Wi-Fi",
         "Starting…"},
        {"waiting for the keyring", held(Wait::keyring, true, true), false, "Starting",
         "Waiting for your keyring to start USB and Wi-Fi", "Waiting for your keyring"},
        {"only Wi-Fi on", held(Wait::keyring, false, true), false, "Starting",
         "Waiting for your keyring to start Wi-Fi", "Waiting for your keyring"},
        {"only the cable on", held(Wait::firstReport, true, false), false, "Starting", "Starting USB",
         "Starting…"},
        {"paused while it waits", held(Wait::keyring, true, true), true, "Paused",
         "Waiting for your keyring to start USB and Wi-Fi", "Waiting for your keyring"},
        // The wait hides nothing that is true: both switches off, or no receiver at all.
        {"both routes off", held(Wait::keyring, false, false), false, "Off",
         "Turn on USB or Wi-Fi in Settings › iPad", "No route on"},
        {"no receiver", noReceiver, false, "Problem", std::string(ConnectCopy::noPostingSummary),
         std::string(ConnectCopy::noPostingSummary)},
        // Once the routes report, the start no longer speaks for them.
        {"routes ready", listening(), false, "Waiting", "Open Vesk XT on your iPad · USB or Wi-Fi",
         "Waiting for your iPad"},
    };
    for (const auto& c : cases) {
        const auto companion = CompanionStatus::make(c.status, true, c.paused);
        EXPECT_EQ(companion.headline, c.headline) << c.name;
        EXPECT_EQ(companion.detail, c.detail) << c.name;
        // The waiting line depends on the status alone, so the paused case expects the same words
        // as the one that is not paused.
        EXPECT_EQ(ConnectProblem::waitingLine(c.status), c.waitingLine) << c.name;
    }
    const auto waiting = held(Wait::keyring, true, true);
    EXPECT_EQ(CompanionStatus::make(waiting, true, false).tone, Tone::waiting);
    // The keyring has not given the trusted list yet: nothing is said of it.
    EXPECT_EQ(CompanionStatus::make(waiting, true, false).device, "No iPad connected");
    // Once an iPad was paired here, none connected is not "yet"; an iPad that only
    // offers to pair was never paired.
    for (const auto& [name, devices, device] :
         std::vector<std::tuple<std::string, std::vector<morvit_receiver::TrustedDevice>, std::string>>{
             {"none paired", {}, "No iPad yet"},
             {"only an offer",
              {{.label = "Desk iPad",
              .fingerprint = "AB",
              .fingerprintHex = "ab",
              .wired = true,
              .pairedBy = ""}},
              "No iPad yet"},
             {"one paired",
              {{.label = "Desk iPad",
              .fingerprint = "AB",
              .fingerprintHex = "ab",
              .wired = false,
              .pairedBy = "code"}},
              "No iPad connected"},
         }) {
        // The same list must give the same device line during a wait and after the start. The loop
        // variable is a copy, so the edits below do not change the waiting status that later
        // checks use.
        for (ReceiverStatus status : {waiting, listening()}) {
            status.trustedIPads = devices;
            status.trustedListRead = true;
            EXPECT_EQ(CompanionStatus::make(status, true, false).device, device) << name;
        }
    }
    EXPECT_TRUE(ConnectProblem::of(waiting).empty()) << "waiting is no problem to log";
    EXPECT_EQ(StartingRoutes::of(waiting)->pairingText(),
              std::string(ConnectCopy::keyringPairing) + "USB and Wi-Fi.");
    // A wait for the first report has one fixed sentence without route names, while the keyring
    // sentence above ends with the routes that it holds up.
    EXPECT_EQ(StartingRoutes::of(held(Wait::firstReport, false, true))->pairingText(),
              ConnectCopy::startingPairing);
    // A route that reported (ready, or failed) is not waiting, whatever the start says.
    ReceiverStatus wifiReady = waiting;
    wifiReady.wifi = Transport::ready();
    EXPECT_EQ(StartingRoutes::of(wifiReady)->routes, "USB");
}

// The link key row and the status lines tell what is true and offer only the
// buttons that can help: unlocking cannot give a keyring that does not exist,
// and asking again cannot reach what this process can never reach; no text
// sends the owner to a button that is not there.
// "No iPad yet" says that no iPad was ever paired here: only once the trusted list was read
// and is neither held back nor damaged. Every window asks the same rule.
TEST(CompanionStatus, NoIPadYetOnlyWhileTheListIsKnownToHoldNone) {
    const morvit_receiver::TrustedDevice paired{"Desk iPad", "AB", "ab", false, "code"};
    // Same label and fingerprints as the paired device, but pairedBy is empty. An offer like this
    // must not count as an earlier pairing.
    const morvit_receiver::TrustedDevice offering{"Desk iPad", "AB", "ab", true, ""};
    const struct {
        const char* name;
        // The fields vary what is known of the list: whether it was read, what it holds, whether
        // the key is held back and whether the list is damaged. "No iPad connected" is the wording
        // for doubt, as it stays true whether or not an iPad was ever paired.
        bool read;
        std::vector<morvit_receiver::TrustedDevice> devices;
        std::optional<ReceiverStatus::KeychainApproval> held;
        std::optional<std::string> damaged;
        std::string text;
    } cases[] = {
        {"not read yet", false, {}, std::nullopt, std::nullopt, "No iPad connected"},
        {"read, none paired", true, {}, std::nullopt, std::nullopt, "No iPad yet"},
        {"read, one paired", true, {paired}, std::nullopt, std::nullopt, "No iPad connected"},
        {"read, only an offer", true, {offering}, std::nullopt, std::nullopt, "No iPad yet"},
        {"read, then held back",
         true,
         {},
         ReceiverStatus::KeychainApproval::needed,
         std::nullopt,
         "No iPad connected"},
        {"read, damaged", true, {}, std::nullopt, "The trusted list is damaged.", "No iPad connected"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiverStatus status = listening();
        status.trustedListRead = c.read;
        status.trustedIPads = c.devices;
        status.keychainApproval = c.held;
        status.trustProblem = c.damaged;
        // The yes-or-no answer is derived from the expected text, so the rule and its wording
        // cannot drift apart without a failure.
        EXPECT_EQ(CompanionStatus::nonePaired(status), c.text == "No iPad yet");
        EXPECT_EQ(CompanionStatus::noIPadText(status), c.text);
        // With a key held back the panel's device line names the problem, for example "Can't be
        // reached", so make is compared only where the list is neither held nor damaged.
        if (!c.held && !c.damaged) {
            EXPECT_EQ(CompanionStatus::make(status, true, false).device, c.text);
        }
    }
}

TEST(CompanionStatus, LinkKeyRows) {
    using Need = ReceiverStatus::KeychainApproval;
    using Lock = ReceiverStatus::KeychainLock;
    using Row = LinkKeyCopy::Row;
    using C = LinkKeyCopy;
    // The row's retry button is optional, and these two are typed to match so that they can be
    // compared with it. No value means that the row shows no retry button.
    const std::optional<std::string_view> allow = C::allowAccessButton;
    const std::optional<std::string_view> tryAgain = C::tryAgainButton;
    struct Case {
        Need need;
        // No lock means that the state of the keyring is not known; such a status is worded like a
        // locked keyring.
        std::optional<Lock> lock;
        Row row;
        std::string_view summary;
        std::string_view text;
    };
    // The row's values are title, body, retry button, whether a new key is offered and whether the
    // key found is offered; the last is left out where it is false. A second refusal changes the
    // row only for a locked keyring, which goes from the approval title to the locked one. For the
    // other locks tested with both needs the row stays the same, since asking again tells the
    // owner nothing new.
    const std::vector<Case> cases{
        {Need::needed,
         Lock::locked,
         {C::approvalTitle, C::approvalBody, allow, true},
         ConnectCopy::keySummary,
         ConnectCopy::keyLocked},
        {Need::needed,
         std::nullopt,
         {C::approvalTitle, C::approvalBody, allow, true},
         ConnectCopy::keySummary,
         ConnectCopy::keyLocked},
        {Need::stillRefused,
         Lock::locked,
         {C::lockedTitle, C::lockedBody, allow, true},
         ConnectCopy::keySummary,
         ConnectCopy::keyLocked},
        {Need::needed,
         Lock::noKeyring,
         {C::noKeyringTitle, C::noKeyringBody, std::nullopt, true},
         ConnectCopy::keySummary,
         ConnectCopy::keyNoKeyring},
        {Need::stillRefused,
         Lock::noKeyring,
         {C::noKeyringTitle, C::noKeyringBody, std::nullopt, true},
         ConnectCopy::keySummary,
         ConnectCopy::keyNoKeyring},
        // A keyring that does not answer may answer later: trying again helps.
        {Need::needed,
         Lock::unreachable,
         {C::unreachableTitle, C::unreachableBody, allow, true},
         ConnectCopy::keyUnreachableSummary,
         ConnectCopy::keyUnreachable},
        {Need::stillRefused,
         Lock::unreachable,
         {C::unreachableTitle, C::unreachableBody, allow, true},
         ConnectCopy::keyUnreachableSummary,
         ConnectCopy::keyUnreachable},
        // Without a session bus no keyring can answer this process: only a new key helps here.
        {Need::needed,
         Lock::noSessionBus,
         {C::noSessionBusTitle, C::noSessionBusBody, std::nullopt, true},
         ConnectCopy::keyNoSessionBusSummary,
         ConnectCopy::keyNoSessionBus},
        // Nowhere to keep any key: nothing the windows offer can help.
        {Need::needed,
         Lock::noStore,
         {C::noStoreTitle, C::noStoreBody, std::nullopt, false},
         ConnectCopy::keyNoStoreSummary,
         ConnectCopy::keyNoStore},
        {Need::needed,
         Lock::keyringEmpty,
         {C::keyringEmptyTitle, C::keyringEmptyBody, tryAgain, true},
         ConnectCopy::keyMissingSummary,
         ConnectCopy::keyringEmpty},
        {Need::stillRefused,
         Lock::keyringEmpty,
         {C::keyringEmptyTitle, C::keyringEmptyBody, tryAgain, true},
         ConnectCopy::keyMissingSummary,
         ConnectCopy::keyringEmpty},
        {Need::needed,
         Lock::keyFilesEmpty,
         {C::keyFilesEmptyTitle, C::keyFilesEmptyBody, tryAgain, true},
         ConnectCopy::keyMissingSummary,
         ConnectCopy::keyFilesEmpty},
        // A bus, but the keyring did not answer as this start chose its store, and no folder
        // for key files: only a new start asks the keyring again.
        {Need::needed,
         Lock::noStoreKeyringAway,
         {C::noStoreTitle, C::noStoreKeyringAwayBody, std::nullopt, false},
         ConnectCopy::keyNoStoreSummary,
         ConnectCopy::keyNoStoreKeyringAway},
        // Another key answers: trying again or using it, never a new key, which would put the
        // key found out of the way.
        {Need::needed,
         Lock::keyringOtherKey,
         {C::keyringOtherKeyTitle, C::keyringOtherKeyBody, tryAgain, false, true},
         ConnectCopy::keyOtherSummary,
         ConnectCopy::keyringOtherKey},
        {Need::stillRefused,
         Lock::keyringOtherKey,
         {C::keyringOtherKeyTitle, C::keyringOtherKeyBody, tryAgain, false, true},
         ConnectCopy::keyOtherSummary,
         ConnectCopy::keyringOtherKey},
        {Need::needed,
         Lock::keyFilesOtherKey,
         {C::keyFilesOtherKeyTitle, C::keyFilesOtherKeyBody, tryAgain, false, true},
         ConnectCopy::keyOtherSummary,
         ConnectCopy::keyFilesOtherKey},
        // A key that cannot be read: a new key replaces it, or a copy put back is read again.
        {Need::needed,
         Lock::keyringKeyDamaged,
         {C::keyDamagedTitle, C::keyringKeyDamagedBody, tryAgain, true},
         ConnectCopy::keyDamagedSummary,
         ConnectCopy::keyringKeyDamaged},
        {Need::stillRefused,
         Lock::keyFilesKeyDamaged,
         {C::keyDamagedTitle, C::keyFilesKeyDamagedBody, tryAgain, true},
         ConnectCopy::keyDamagedSummary,
         ConnectCopy::keyFilesKeyDamaged},
    };
    for (const auto& c : cases) {
        const std::string name =
            std::string(c.row.title) + (c.need == Need::needed ? ", needed" : ", refused");
        EXPECT_EQ(LinkKeyCopy::row(c.need, c.lock), c.row) << name;
        ReceiverStatus status = listening();
        status.keychainApproval = c.need;
        status.keychainLock = c.lock;
        const auto problems = ConnectProblem::of(status);
        // This must stop the test on an empty list, because front() on an empty vector is
        // undefined.
        ASSERT_FALSE(problems.empty()) << name;
        EXPECT_EQ(problems.front().kind, ConnectProblem::Kind::keyNeedsOK) << name;
        EXPECT_EQ(problems.front().summary, c.summary) << name;
        EXPECT_EQ(problems.front().text, c.text) << name;
        // Pairs each button or offer with whether this row has it. An offer the row lacks must be
        // named neither in its body nor in the longer text; one it has must appear in the longer
        // text. For a keyring with another key, "new key" is therefore forbidden and "key found"
        // required.
        for (const auto& [button, offered] : std::vector<std::pair<std::string_view, bool>>{
                 {C::allowAccessButton, c.row.retryButton == allow},
                 {C::tryAgainButton, c.row.retryButton == tryAgain},
                 {"new key", c.row.offersNewKey},
                 {"key found", c.row.offersFoundKey}}) {
            if (!offered) {
                EXPECT_EQ(c.row.body.find(button), std::string_view::npos) << name << ": " << button;
                EXPECT_EQ(c.text.find(button), std::string_view::npos) << name << ": " << button;
            } else {
                // The sentence is searched for the fixed words "Try again" in place of that
                // button's label; the other offers are searched by the text in the list. The
                // search is case-sensitive.
                EXPECT_NE(c.text.find(button == C::tryAgainButton ? std::string_view("Try again") : button),
                          std::string_view::npos)
                    << name << ": " << button;
            }
        }
    }
    // Every window offers the row's buttons in one order, the first one primary.
    using Action = LinkKeyCopy::Action;
    // Retry comes first, then the key found or a new key. Being primary goes with the position and
    // not with the action: a new key is second for a locked keyring but becomes primary below,
    // where no retry is offered.
    EXPECT_EQ(LinkKeyCopy::row(Need::needed, Lock::keyringOtherKey).buttons(),
              (std::vector<LinkKeyCopy::Button>{{C::tryAgainButton, Action::retry, true},
                                                {C::useFoundKeyButton, Action::useFoundKey, false}}));
    EXPECT_EQ(LinkKeyCopy::row(Need::needed, Lock::noKeyring).buttons(),
              (std::vector<LinkKeyCopy::Button>{{C::newKeyButton, Action::newKey, true}}));
    EXPECT_EQ(LinkKeyCopy::row(Need::needed, Lock::locked).buttons(),
              (std::vector<LinkKeyCopy::Button>{{C::allowAccessButton, Action::retry, true},
                                                {C::newKeyButton, Action::newKey, false}}));
    // With nowhere to keep a key the row has no buttons at all, so callers must cope with an empty
    // list.
    EXPECT_TRUE(LinkKeyCopy::row(Need::needed, Lock::noStore).buttons().empty());
    // Locked keyrings that may hold a newer list are named; the owner unlocks them or goes on.
    const auto one = LinkKeyCopy::row(Need::needed, Lock::locked, {"Old keys"});
    EXPECT_EQ(one.title, C::lockedCopyTitle);
    EXPECT_EQ(one.text(), "Your keyring \"Old keys\" is locked, and it may hold a newer list of your trusted "
                          "iPads than the one open now. To keep every iPad you paired, click Allow access and "
                          "unlock it. Or go on without it: Vesk XT counts its copy as older until it is unlocked.");
    // When locked copies are named, going on without them takes the place of making a new key,
    // while Allow access stays first and primary.
    EXPECT_EQ(one.buttons(), (std::vector<LinkKeyCopy::Button>{{C::allowAccessButton, Action::retry, true},
                                                               {C::goOnButton, Action::goOn, false}}));
    // The key itself is open: the panel and the log say what the row offers.
    ReceiverStatus lockedCopy = listening();
    lockedCopy.keychainApproval = Need::needed;
    lockedCopy.keychainLock = Lock::locked;
    // The names turn an ordinary locked state into the one about a newer list, so the problem's
    // summary and text change with the same approval and lock values.
    lockedCopy.keychainLockedCopies = {"Old keys"};
    ASSERT_FALSE(ConnectProblem::of(lockedCopy).empty());
    EXPECT_EQ(ConnectProblem::of(lockedCopy).front().summary, ConnectCopy::lockedCopySummary);
    EXPECT_EQ(ConnectProblem::of(lockedCopy).front().text, ConnectCopy::keyLockedCopy);
    // The row for locked copies has no new-key button, so the text must not mention one; it has to
    // mention going on instead.
    EXPECT_EQ(ConnectCopy::keyLockedCopy.find("new key"), std::string_view::npos);
    EXPECT_NE(ConnectCopy::keyLockedCopy.find("go on without it"), std::string_view::npos);
    // Three names are joined by a comma and a final "and", and the verb and pronoun turn plural.
    // The title is not compared here, only the start of the text, and it must hold after a refusal
    // too.
    EXPECT_TRUE(LinkKeyCopy::row(Need::stillRefused, Lock::locked, {"Old keys", "Work", "login"})
                    .text()
                    .starts_with("Your keyrings \"Old keys\", \"Work\" and \"login\" are locked, and they may"));
    // Only a lock of the keyring itself: another lock's row stays as it was.
    EXPECT_EQ(LinkKeyCopy::row(Need::needed, Lock::keyringOtherKey, {"Old keys"}),
              LinkKeyCopy::row(Need::needed, Lock::keyringOtherKey));
    // Where a session bus was found, the texts do not say that none was.
    for (const auto text : {LinkKeyCopy::noStoreKeyringAwayBody, ConnectCopy::keyNoStoreKeyringAway}) {
        EXPECT_EQ(text.find("session bus"), std::string_view::npos) << text;
    }
    EXPECT_EQ(LinkKeyCopy::approvalBody.find("earlier copy"), std::string_view::npos);
}

// A known first word is replaced by the app's name only when more text follows it. The bare word
// stays as it is, with or without a trailing space, and so does a spelling in another case or an
// ordinary name.
TEST(CompanionStatus, DeviceLabels) {
    ReceiverStatus status = drawingOverUSB();
    for (const auto& [label, shown] :
         std::vector<std::pair<std::string, std::string>>{{"ZazoVev ", "ZazoVev "},
                                                          {"ZazoVev", "ZazoVev"},
                                                          {"Quorvane Pad", "Vesk XT Pad"},
                                                          {"Morvit X", "Vesk XT X"},
                                                          {"Anna's iPad", "Anna's iPad"},
                                                          {"zazovev Pad", "zazovev Pad"}}) {
        // The base status has a controller, so its label can be set directly; each pass overwrites
        // the one before.
        status.controller->label = label;
        EXPECT_EQ(CompanionStatus::make(status, true, false).device, shown) << label;
    }
}

TEST(CompanionStatus, SmallTexts) {
    ReceiverStatus status = listening();
    EXPECT_EQ(CompanionStatus::updateNeededText(status), std::nullopt);
    status.versionGap = ReceiverStatus::VersionGap::iPadOlder;
    EXPECT_EQ(CompanionStatus::updateNeededText(status), "The iPad needs a Vesk XT update for this computer");
    status.versionGap = ReceiverStatus::VersionGap::macOlder;
    EXPECT_EQ(CompanionStatus::updateNeededText(status), "This computer needs a Vesk XT update for the iPad");
    // Even an empty controller silences the update text, in line with the panel, where a
    // connection outranks a version gap.
    status.controller = ReceiverStatus::Controller{};
    EXPECT_EQ(CompanionStatus::updateNeededText(status), std::nullopt);

    // The first argument says whether a click may be held and the second names the keys. An empty
    // string means no keys, so only the click is mentioned.
    EXPECT_EQ(CompanionStatus::stuckDeviceText(true, ""), "A click may be stuck");
    EXPECT_EQ(CompanionStatus::stuckDeviceText(false, "Ctrl"), "Ctrl may be stuck");
    EXPECT_EQ(CompanionStatus::stuckDetailText(true, ""), "Click the mouse or trackpad once to release it");
    EXPECT_EQ(CompanionStatus::stuckDetailText(false, "Ctrl"), "Press and release Ctrl once to release it");
    ReceiverStatus pressOnce = listening();
    // With only a key held, the headline asks for a press; the stuck case in Rows has a click as
    // well and asks for "Click once".
    pressOnce.attention = ReceiverStatus::Attention::stillHeld(false, "Alt");
    EXPECT_EQ(CompanionStatus::make(pressOnce, true, false).headline, "Press once");

    using Mapping = ReceiverStatus::Mapping;
    // Without a mapping the summary is the plain "Screen", the same text as for a screen mapping
    // that keeps the aspect ratio. Only a mapping that does not keep it adds "stretched", and the
    // mouse mapping shows its speed.
    EXPECT_EQ(CompanionStatus::mappingSummary(std::nullopt), "Screen");
    Mapping mouse{tablet_mapping::MappingMode::mouse, 1.0, false, true};
    EXPECT_EQ(CompanionStatus::mappingSummary(mouse), "Mouse · 1× (on lift)");
    Mapping stretched{tablet_mapping::MappingMode::screen, 1.0, false, false};
    EXPECT_EQ(CompanionStatus::mappingSummary(stretched), "Screen · stretched");
    stretched.aspectCorrect = true;
    EXPECT_EQ(CompanionStatus::mappingSummary(stretched), "Screen");

    // Speed is shown with at most two decimals and without trailing zeros. The double nearest to
    // 1.005 lies just below it, so it rounds to 1.00 and reads "1×". The values 10 and 0 make sure
    // that zeros before the decimal point are kept.
    for (const auto& [gain, text] : std::vector<std::pair<double, std::string>>{
             {1.5, "1.5×"}, {2, "2×"}, {0.75, "0.75×"}, {1.005, "1×"}, {10, "10×"}, {0, "0×"}}) {
        EXPECT_EQ(CompanionStatus::speedText(gain), text) << gain;
    }
    // The pair holds the position on a scale from 0.25 to 3 and the distance from its lower end. A
    // speed of 3 gives 3 - 0.25 = 2.75, and 2.75 / 2.75 = 1; a speed of 1 gives 0.75 and 0.75 /
    // 2.75. These distances are exact in binary, so comparing without a tolerance works.
    EXPECT_EQ(CompanionStatus::speedFraction(3), std::make_pair(1.0, 2.75));
    // A speed above the range keeps the position at the end of the scale instead of running past
    // it.
    EXPECT_EQ(CompanionStatus::speedFraction(5).first, 1.0);
    EXPECT_EQ(CompanionStatus::speedFraction(1), std::make_pair(0.75 / 2.75, 0.75));
    EXPECT_EQ(CompanionStatus::speedFraction(0.25), std::make_pair(0.0, 0.0));
    // NaN is treated as a speed of 1. It compares false with both limits, so plain range checks
    // would let it through to the position.
    EXPECT_EQ(CompanionStatus::speedFraction(NAN), std::make_pair(0.75 / 2.75, 0.75));
}

}  // namespace
}  // namespace companion_status_tests
}  // namespace dirida_zurudidor_core
