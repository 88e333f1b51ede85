/*
 * Pins the wording and level of the receiver's diagnostic lines, the redaction of output errors,
 * and the identity rules of endpoints and the events that wrap them. Most checks are tables: a
 * factory call builds a value, and the whole value is compared with a literal one, so a changed
 * word or level fails. The texts of the enumerations double as their raw values, which ties the
 * log wording to the lookup from text. Endpoint tests separate two notions of sameness, the
 * endpoint itself and the display route derived from it.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_set>

#include "Base/EnumCases.h"
#include "MorvitReceiver/ReceiverDiagnostic.h"
#include "MorvitReceiver/ReceiverEndpoint.h"
#include "MorvitReceiver/ReceiverEvent.h"

namespace morvit_receiver {
namespace {

using Level = ReceiverLogLevel;
using D = ReceiverDiagnostic;
using Step = D::UsbStep;
using Outcome = D::WiredOutcome;
using morvit_link::LinkCause;
using morvit_link::LinkGrade;
using morvit_link::LinkQualityReading;
using morvit_link::LinkQualityRoute;
using morvit_link::LinkTip;
using morvit_link::RadioBand;

// Sets just the route and grade. Measurements a test doesn't add stay unset, and the diagnostic
// text leaves them out, as in "link: Wi-Fi Good".
LinkQualityReading reading(LinkQualityRoute route, LinkGrade grade) {
    LinkQualityReading value;
    value.route = route;
    value.grade = grade;
    return value;
}

TEST(ReceiverDiagnostic, ExactTextsAndLevels) {
    auto fair = reading(LinkQualityRoute::wifi, LinkGrade::fair);
    fair.lossPerMille = 12;
    auto full = reading(LinkQualityRoute::direct, LinkGrade::poor);
    full.displayMs = 31;
    full.delayP95Ms = 48;
    full.lossPerMille = 60;
    // The causes cover both forms of a weak link, one with a band and signal and one with neither.
    // The order here is the order in the text, and periodicStalls(1000, 40, 5) reads there as 5
    // stalls of about 40 ms every 1000 ms.
    full.causes = {LinkCause::periodicStalls(1000, 40, 5),
                   LinkCause::highLoss(60),
                   LinkCause::highDelay(48),
                   LinkCause::weakLink(RadioBand::ghz2_4, -78),
                   LinkCause::weakLink(RadioBand::unknown, std::nullopt),
                   LinkCause::noSharedNetwork()};
    const morvit_link::LinkCoaching coaching{reading(LinkQualityRoute::wifi, LinkGrade::poor),
                                             {LinkTip::use5GHz, LinkTip::joinSameNetworkOrCable}};

    // Each pair holds the diagnostic a factory made and the one expected. "scroll momentum" has a
    // space, so its name is replaced by "event", while "proximityEnter" passes unchanged. An input
    // reason shows up just when input is off: input(true, paused) reads plain "input: on". A usb
    // step without a device number drops the "device N" part, and a detail such as "timeout" goes
    // in brackets at the end.
    const std::pair<D, D> cases[] = {
        {D::postFailed("proximityEnter"),
         {Level::error, "output: posting proximityEnter failed; pen released"}},
        {D::postFailed("scroll momentum"), {Level::error, "output: posting event failed; pen released"}},
        {D::releaseFailed("keyUp"),
         {Level::error, "output: release keyUp failed; the owner must click once"}},
        {D::stillHeld(false, 2),
         {Level::error, "output: after release the system still reads no button and 2 modifier(s) as held"}},
        {D::stillHeld(true, 0),
         {Level::error, "output: after release the system still reads a button and 0 modifier(s) as held"}},
        {D::nothingHeld(), {Level::info, "output: nothing held"}},
        {D::input(true, D::InputReason::paused), {Level::info, "input: on"}},
        {D::input(false, D::InputReason::paused), {Level::info, "input: off (paused by the owner)"}},
        {D::input(false, D::InputReason::notPermitted), {Level::info, "input: off (Accessibility is off)"}},
        {D::input(false, D::InputReason::resumed), {Level::info, "input: off (resumed)"}},
        {D::controller(std::nullopt), {Level::info, "controller: none"}},
        {D::controller(ReceiverRoute::usb), {Level::info, "controller: USB"}},
        {D::controller(ReceiverRoute::wifi), {Level::info, "controller: Wi-Fi"}},
        {D::link(fair), {Level::info, "link: Wi-Fi Fair; lost 12/1000"}},
        {D::link(reading(LinkQualityRoute::usb, LinkGrade::excellent)), {Level::info, "link: USB Excellent"}},
        {D::link(reading(LinkQualityRoute::wifi, LinkGrade::good)), {Level::info, "link: Wi-Fi Good"}},
        {D::link(full),
         {Level::info,
          "link: peer-to-peer Wi-Fi Poor; round trip 31 ms; pen delay p95 48 ms; lost 60/1000; causes 5 "
          "stalls of "
          "~40 ms every ~1000 ms, loss 60/1000, delay p95 48 ms, weak link (band ghz2_4, RSSI -78 dBm), weak "
          "link "
          "(band unknown, RSSI unknown), no shared network"}},
        {D::coaching(coaching),
         {Level::info, "link: coaching raised (Poor); tips use5GHz, joinSameNetworkOrCable"}},
        {D::peerToPeer(true),
         {Level::info,
          "wifi: peer-to-peer Wi-Fi on (an iPad asked for Direct, or none is on the shared network)"}},
        {D::peerToPeer(false),
         {Level::info, "wifi: peer-to-peer Wi-Fi off (an iPad is connected over the shared network)"}},
        {D::stopped(), {Level::info, "receiver: stopped; everything released"}},
        {D::started(), {Level::info, "receiver: started"}},
        {D::usb(Step::listening), {Level::info, "usb: usbmuxd is listening"}},
        {D::usb(Step::attached, 7), {Level::info, "usb: device 7 attached; connecting to Vesk XT"}},
        {D::usb(Step::refused, 3), {Level::warning, "usb: device 3 link refused"}},
        {D::usb(Step::refused), {Level::warning, "usb: link refused"}},
        {D::usb(Step::closed, 4, "timeout"), {Level::info, "usb: device 4 link closed (timeout)"}},
        {D::wiredOffer(5, Outcome::busy),
         {Level::info,
          "usb: device 5 the iPad proved a key this computer has not paired; not offered: another iPad's "
          "Pair is waiting"}},
        {D::wiredOffer(5, std::nullopt),
         {Level::warning,
          "usb: device 5 the iPad proved a key this computer has not paired; not offered: the "
          "trusted-iPad list is unavailable"}},
    };
    for (const auto& [made, expected] : cases) {
        // The expected text is printed on failure, because a table row has no name of its own to
        // find it by.
        EXPECT_EQ(made, expected) << expected.text;
    }
}

TEST(ReceiverDiagnostic, UsbStepsAndWiredOutcomes) {
    // Rows must stand in the order the enumeration declares its steps, since the loop below pairs
    // them by index. A new step needs a row here at the same position.
    const std::tuple<Step, const char*, Level> steps[] = {
        {Step::listening, "usbmuxd is listening", Level::info},
        {Step::listenLost, "usbmuxd connection lost; retrying", Level::info},
        {Step::listenGaveUp, "usbmuxd unreachable; USB is off", Level::warning},
        {Step::attached, "attached; connecting to Vesk XT", Level::info},
        {Step::ignored, "ignored: not an iPad on a cable", Level::info},
        {Step::detached, "detached", Level::info},
        {Step::connectFailed, "Vesk XT did not answer; retrying", Level::info},
        {Step::linkUp, "link up; verifying identity", Level::info},
        {Step::provenTrusted, "the iPad proved a paired key", Level::info},
        {Step::admitted, "verified both ways; cable admitted", Level::info},
        {Step::iPadNotAccepting, "the iPad has not paired this computer yet", Level::info},
        {Step::refused, "link refused", Level::warning},
        {Step::closed, "link closed", Level::info},
        {Step::refusalsSpent, "refused too often; waiting for a re-plug", Level::warning},
        {Step::daemonMissing, "usbmuxd is not running; USB waits for it", Level::warning},
    };
    // This has to be an assertion that ends the test: with more rows than steps, the loop would
    // index past the end of allCases.
    ASSERT_EQ(std::size(steps), base::allCases<Step>.size());
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        const auto& [step, text, level] = steps[i];
        EXPECT_EQ(base::allCases<Step>[i], step);
        // The raw value is the log wording itself, so rewording a step also changes what fromRaw
        // accepts.
        EXPECT_EQ(rawValue(step), text);
        EXPECT_EQ(base::fromRaw<Step>(text), step);
        // With device 2 and the step detached, the whole text is "usb: device 2 detached".
        EXPECT_EQ(D::usb(step, 2), (D{level, std::string("usb: device 2 ") + text}));
    }
    // A capital letter or a trailing space is enough to miss, as the match is on the exact text.
    EXPECT_EQ(base::fromRaw<Step>("Detached"), std::nullopt);
    EXPECT_EQ(base::fromRaw<Step>("link refused "), std::nullopt);

    // An empty outcome stands for a trusted list that could not be used. It is logged as a
    // warning, like the rate limit, while the other outcomes are plain information.
    const std::tuple<std::optional<Outcome>, const char*, Level> outcomes[] = {
        {Outcome::offered, "Pair offered", Level::info},
        {Outcome::renewed, "Pair offer renewed", Level::info},
        {Outcome::alreadyTrusted, "already paired", Level::info},
        {Outcome::repeatOnLink, "already announced on this link", Level::info},
        {Outcome::declinedBefore, "not offered: Not now was chosen; restart Vesk XT to ask again",
         Level::info},
        {Outcome::busy, "not offered: another iPad's Pair is waiting", Level::info},
        {Outcome::rateLimited, "not offered: too many new iPads, try again in a few minutes", Level::warning},
        {std::nullopt, "not offered: the trusted-iPad list is unavailable", Level::warning},
    };
    for (const auto& [outcome, text, level] : outcomes) {
        EXPECT_EQ(
            D::wiredOffer(12, outcome),
            (D{level,
               std::string("usb: device 12 the iPad proved a key this computer has not paired; ") + text}));
    }
}

TEST(ReceiverDiagnostic, TextEnumerationsMatchExactly) {
    EXPECT_EQ(base::fromRaw<Level>("warning"), Level::warning);
    EXPECT_EQ(base::fromRaw<Level>("Warning"), std::nullopt);
    EXPECT_EQ(base::fromRaw<Level>("warn"), std::nullopt);
    // The raw value of a reason is the phrase shown to the reader, not the enumerator's name, so
    // "paused" below finds nothing although there is a case of that name.
    EXPECT_EQ(base::fromRaw<D::InputReason>("Accessibility is off"), D::InputReason::notPermitted);
    EXPECT_EQ(base::fromRaw<D::InputReason>("paused"), std::nullopt);
    // As with the routes, the hash is that of the level's text.
    EXPECT_EQ(std::hash<Level>{}(Level::error), std::hash<std::string_view>{}("error"));
}

TEST(ReceiverDiagnostic, RedactsOutputErrors) {
    // Just two shapes survive: "Posting <name> failed" and "Release failed: <name>"; other text
    // becomes "other", so nothing free-form reaches the log. A name that isn't plain letters, or
    // is longer than 20 of them, becomes "event": the one ending in t has 20 letters and stays,
    // the one ending in u has 21 and goes. An empty posting name gives "other", but an empty
    // release name is kept. No error at all stays no error.
    const std::pair<std::optional<std::string>, std::optional<std::string>> cases[] = {
        {std::nullopt, std::nullopt},
        {"Posting down failed", "Posting down failed"},
        {"Posting typing text failed", "Posting event failed"},
        {"Posting  failed", "other"},
        {"Posting failed", "other"},
        {"Posting x failed", "Posting x failed"},
        {"Posting abcdefghijklmnopqrst failed", "Posting abcdefghijklmnopqrst failed"},
        {"Posting abcdefghijklmnopqrstu failed", "Posting event failed"},
        {"Posting /home/ann/secret.kra failed", "Posting event failed"},
        {"Release failed: keyUp", "Release failed: keyUp"},
        {"Release failed: k\xC3\xA9yUp", "Release failed: event"},
        {"Release failed: ", "Release failed: "},
        {"posting down failed", "other"},
        {"the pairing code is 123456", "other"},
        {"", "other"},
    };
    for (const auto& [error, redacted] : cases) {
        EXPECT_EQ(D::redactedOutputError(error), redacted) << error.value_or("(none)");
    }
    // An empty name comes back empty, which is why the bare "Release failed: " above is unchanged.
    EXPECT_EQ(D::safeEventName(""), "");
    // One digit is enough to have the whole name replaced; the letters before it are not kept.
    EXPECT_EQ(D::safeEventName("drag2"), "event");
}

TEST(ReceiverDiagnostic, SuspensionChangesInCaseOrder) {
    using R = D::SuspensionReason;
    // The first argument is the old set and the second the new one. The result lists reasons that
    // began, then reasons that ended; asleep is in both sets, so it appears in neither list.
    EXPECT_EQ(D::suspensionReasonChanges({R::asleep}, {R::screenLocked, R::asleep}),
              (D::SuspensionChanges{{R::screenLocked}, {}}));
    // The ended reasons come back in the order the cases are declared, sessionInactive first,
    // whatever order they are written in here.
    EXPECT_EQ(D::suspensionReasonChanges({R::screenLocked, R::sessionInactive}, {}),
              (D::SuspensionChanges{{}, {R::sessionInactive, R::screenLocked}}));
    // No difference gives two empty lists, equal to a default value.
    EXPECT_EQ(D::suspensionReasonChanges({R::asleep}, {R::asleep}), D::SuspensionChanges{});
    // Each suspension reason maps to the display stop reason of the same name; a new reason needs
    // its own mapping and a line here.
    EXPECT_EQ(D::displayStopReason(R::asleep), display_core::DisplayStopReason::asleep);
    EXPECT_EQ(D::displayStopReason(R::sessionInactive), display_core::DisplayStopReason::sessionInactive);
    EXPECT_EQ(D::displayStopReason(R::screenLocked), display_core::DisplayStopReason::screenLocked);
}

TEST(ReceiverEndpoint, RoutesDescriptionsAndIdentity) {
    const auto wifi = ReceiverEndpoint::wifi({3});
    const auto usb = ReceiverEndpoint::usb({7, 2});
    EXPECT_EQ(wifi.route(), ReceiverRoute::wifi);
    EXPECT_EQ(usb.route(), ReceiverRoute::usb);
    EXPECT_EQ(DisplayEndpoint{wifi}.description(), "Wi-Fi peer-3");
    // The description shows both USB numbers, the device and the one after the hash sign, so two
    // connections of one device can be told apart.
    EXPECT_EQ(DisplayEndpoint{usb}.description(), "USB device 7 #2");
    EXPECT_NE(wifi, ReceiverEndpoint::wifi({4}));
    // The second number is part of the endpoint's identity, although the route checked below
    // ignores it.
    EXPECT_NE(usb, ReceiverEndpoint::usb({7, 3}));

    // A re-plugged iPad keeps its display route; all Wi-Fi routes are one.
    EXPECT_EQ(DisplayEndpoint{usb}.route(), DisplayEndpoint{ReceiverEndpoint::usb({7, 9})}.route());
    // Devices 7 and 8 share the second number 2 and still get different routes, so the device
    // number alone decides a USB route.
    EXPECT_NE(DisplayEndpoint{usb}.route(), DisplayEndpoint{ReceiverEndpoint::usb({8, 2})}.route());
    EXPECT_EQ(DisplayEndpoint{wifi}.route(), DisplayEndpoint{ReceiverEndpoint::wifi({9})}.route());
    EXPECT_NE(DisplayEndpoint{wifi}.route(), DisplayEndpoint{usb}.route());

    // Three peers go in, but the two built from wifi({3}) are equal and collapse to one. This
    // holds just while the hash agrees with equality.
    const std::unordered_set<ReceiverPeer> peers{{wifi}, {usb}, {ReceiverEndpoint::wifi({3})}};
    EXPECT_EQ(peers.size(), 2u);
    // The route taken from usb({7, 2}) equals Route::usb(7), so three entries leave two.
    const std::unordered_set<DisplayEndpoint::Route> routes{
        DisplayEndpoint{usb}.route(), DisplayEndpoint{wifi}.route(), DisplayEndpoint::Route::usb(7)};
    EXPECT_EQ(routes.size(), 2u);
}

TEST(ReceiverEvent, CarriesItsPayloads) {
    // The label shows the first eight bytes as four groups of four hex digits, after the quoted
    // name. Bytes of the array that aren't listed are zero.
    std::array<std::uint8_t, morvit_link::PeerFingerprint::length> bytes{0x1A, 0x2B, 0x3C, 0x4D,
                                                                         0x5E, 0x6F, 0x70, 0x81};
    EXPECT_EQ(ReceiverEvent::iPadName("Studio iPad", morvit_link::PeerFingerprint(bytes)),
              "\"Studio iPad\" 1A2B-3C4D-5E6F-7081");

    const auto event = ReceiverEvent::diagnostic(D::started());
    // An assertion that ends the test, because the next line reads through the pointer.
    ASSERT_NE(event.as<ReceiverEvent::Diagnostic>(), nullptr);
    EXPECT_EQ(event.as<ReceiverEvent::Diagnostic>()->diagnostic.text, "receiver: started");
    // The link event is wrapped inside a display event, so it is unpacked in two steps, each
    // checked for null before it is used.
    const auto display = ReceiverEvent::display(DisplayLinkEvent::closed({ReceiverEndpoint::usb({1, 1})}));
    ASSERT_NE(display.as<ReceiverEvent::Display>(), nullptr);
    const auto* closed = display.as<ReceiverEvent::Display>()->event.as<DisplayLinkEvent::Closed>();
    ASSERT_NE(closed, nullptr);
    EXPECT_EQ(closed->endpoint.description(), "USB device 1 #1");
}

}  // namespace
}  // namespace morvit_receiver
