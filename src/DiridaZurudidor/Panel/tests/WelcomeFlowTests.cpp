/*
 * Checks the welcome window's logic on plain values, with no window and no clock. WelcomeFlow
 * holds the page and the scene: make picks them from a first status, observe follows later
 * statuses and may give back a time to move on, and advance and next change the page.
 * WelcomeScene::make then turns that flow, a status and the access flag into an ordered list of
 * elements (title, body, pill or code, buttons). The flow settles which scene is shown and the
 * status supplies its words, so many cases here keep one flow and vary only the status.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Panel/WelcomeFlow.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/PairingShortCode.h"

namespace dirida_zurudidor::panel {
namespace welcome_flow_tests {
namespace {

using Status = morvit_receiver::ReceiverStatus;
using Kind = WelcomeElement::Kind;
using Style = WelcomeButton::Style;

// Times are offsets from a default Instant. The flow is handed the time with each status, so a
// test can place events exactly and needs no sleeping.
base::Instant at(double seconds) { return base::Instant() + base::Duration::fromSeconds(seconds); }

// Two different fingerprints of 64 hex digits each. The code in the cable question is worked out
// from this pair, so both must be set wherever that code is expected.
const std::string macHex(64, 'a');
const std::string iPadHex = std::string(32, '1') + std::string(32, '2');

// A status with a controller present, which is what counts as connected here. Passing std::nullopt
// keeps the controller but drops its name, which is how the tests reach the fallback word "iPad".
// The transports stay at their defaults.
Status connected(std::optional<std::string> label = "Morvit Anna") {
    Status status;
    status.controller = Status::Controller{morvit_receiver::ReceiverRoute::usb, std::move(label), std::nullopt};
    return status;
}

// The Wi-Fi question carries its own code, so no fingerprint of this computer is needed, unlike in
// cableOffer.
Status wifiQuestion() {
    Status status;
    status.wifiAllow = morvit_receiver::WifiAllowQuestion{"Quorvane Pad", "ABCD-1234", iPadHex};
    return status;
}

// The offer itself holds no code: the scene has to work it out from macFingerprintHex and the
// offer's fingerprint, so this sets both.
Status cableOffer() {
    Status status;
    status.macFingerprintHex = macHex;
    status.cableOffer = morvit_receiver::TrustedDevice{"ZazoVev Studio", "", iPadHex, true, ""};
    return status;
}

// Covers only routes that listen or are switched off. Tests that need a starting or failed route
// overwrite usb or wifi afterwards.
Status routes(bool usb, bool wifi) {
    using Transport = Status::Transport;
    Status status;
    status.usb = usb ? Transport::ready() : Transport::off();
    status.wifi = wifi ? Transport::ready() : Transport::off();
    return status;
}

// The first page depends on the controller before the access flag: without a controller it is the
// connect page, even for the cable offer with access already allowed. Questions are scenes of that
// page, so they keep its 0.25 and "Step 1 of 3"; only the title changes.
TEST(WelcomeFlow, FirstPageTitleProgressAndStep) {
    struct Case {
        const char* name;
        Status status;
        bool allowed;
        Page page;
        double progress;
        const char* step;
        const char* title;
    };
    const Case cases[] = {
        {"nobody yet", routes(true, true), false, Page::connect, 0.25, "Step 1 of 3",
         "Open Vesk XT on your iPad"},
        {"connected, no access", connected(), false, Page::accessibility, 0.6, "Step 2 of 3",
         "Allow input access"},
        {"connected, access", connected(), true, Page::ready, 1.0, "Step 3 of 3", "You're set"},
        {"Wi-Fi question", wifiQuestion(), false, Page::connect, 0.25, "Step 1 of 3", "Allow Vesk XT Pad?"},
        {"cable offer", cableOffer(), true, Page::connect, 0.25, "Step 1 of 3", "Allow Vesk XT Studio?"},
    };
    for (const auto& c : cases) {
        const auto flow = WelcomeFlow::make(c.status, c.allowed);
        EXPECT_EQ(flow.page, c.page) << c.name;
        EXPECT_DOUBLE_EQ(flow.progress(), c.progress) << c.name;
        EXPECT_EQ(flow.stepText(), c.step) << c.name;
        EXPECT_FALSE(flow.arriving()) << c.name << ": the first scene shows at once";
        const auto scene = WelcomeScene::make(flow, c.status, c.allowed);
        ASSERT_FALSE(scene.elements.empty()) << c.name;
        EXPECT_EQ(scene.elements[0].kind, Kind::title);
        EXPECT_EQ(scene.elements[0].text, c.title) << c.name;
    }
}

// observe only reports when to move on: seen at 10 s, the connection is due at 11.2 s. The page
// stays on connect until the caller calls advance, while the scene and the progress (0.25 to 0.35)
// change at once.
TEST(WelcomeFlow, ConnectingAdvancesAfterOnePointTwoSeconds) {
    for (const bool allowed : {false, true}) {
        auto flow = WelcomeFlow::make(Status{}, allowed);
        const auto due = flow.observe(connected(), at(10));
        ASSERT_TRUE(due);
        EXPECT_EQ(*due, at(11.2));
        EXPECT_EQ(flow.scene, Scene::connected) << "at once";
        EXPECT_DOUBLE_EQ(flow.progress(), 0.35);
        EXPECT_TRUE(flow.arriving());
        EXPECT_EQ(flow.page, Page::connect);
        // Falling back to waiting within the wait does not stop the advance.
        EXPECT_FALSE(flow.observe(Status{}, at(10.5)));
        // The scene follows the newest status while the page waits for advance. The empty result
        // of the second observe means no new time, not that the earlier one is withdrawn.
        EXPECT_EQ(flow.scene, Scene::waiting);
        flow.advance(allowed);
        EXPECT_EQ(flow.page, allowed ? Page::ready : Page::accessibility);
        EXPECT_EQ(flow.scene, allowed ? Scene::ready : Scene::accessibility);
        // The access flag is turned round on purpose. If advance chose a page again from here,
        // false then true would move from accessibility to ready, and true then false would move
        // back; both must stay put.
        flow.advance(!allowed);
        EXPECT_EQ(flow.page, allowed ? Page::ready : Page::accessibility) << "only the connect page advances";
    }
}

// Naming a start page, even the one make would have picked anyway, means observe gives no time to
// move on. The scene still follows the status. A start page also wins over the status: ready is
// shown here with no controller at all.
TEST(WelcomeFlow, AStartPageSwitchesTheAdvanceOff) {
    auto flow = WelcomeFlow::make(Status{}, false, Page::connect);
    EXPECT_FALSE(flow.observe(connected(), at(1)));
    EXPECT_EQ(flow.scene, Scene::connected);
    EXPECT_EQ(WelcomeFlow::make(Status{}, false, Page::ready).page, Page::ready);
}

// A question changes the scene but gives no time to advance, because only the user's answer or the
// receiver dropping it ends it. With both questions open the Wi-Fi one hides the cable offer,
// which stays in the status and shows once the other is gone.
TEST(WelcomeFlow, QuestionsComeAndGoAndTheWifiQuestionComesFirst) {
    auto flow = WelcomeFlow::make(Status{}, false);
    EXPECT_FALSE(flow.observe(wifiQuestion(), at(1)));
    EXPECT_EQ(flow.scene, Scene::allowWiFi);
    flow.observe(Status{}, at(2));
    EXPECT_EQ(flow.scene, Scene::waiting) << "back once the receiver drops the question";
    EXPECT_TRUE(flow.arriving()) << "the first scene, come back, arrives too";
    Status both = cableOffer();
    both.wifiAllow = wifiQuestion().wifiAllow;
    flow.observe(both, at(3));
    EXPECT_EQ(flow.scene, Scene::allowWiFi) << "as the panel and the settings window order them";
    flow.observe(cableOffer(), at(4));
    EXPECT_EQ(flow.scene, Scene::allow) << "the cable offer once the Wi-Fi question is answered";
}

// next needs both conditions: the accessibility page and access allowed. It does nothing on that
// page while access is missing, and nothing on the connect page even with access, so it cannot
// skip the wait for an iPad.
TEST(WelcomeFlow, NextOnlyFromTheAccessPageOnceAllowed) {
    auto flow = WelcomeFlow::make(connected(), false);
    flow.next(false);
    EXPECT_EQ(flow.page, Page::accessibility);
    flow.next(true);
    EXPECT_EQ(flow.page, Page::ready);
    EXPECT_TRUE(flow.arriving());
    auto waiting = WelcomeFlow::make(Status{}, true);
    waiting.next(true);
    EXPECT_EQ(waiting.page, Page::connect);
}

TEST(WelcomeScene, WaitingAndConnected) {
    // This flow stays in the waiting scene for most of the test. Each check passes its own status
    // to WelcomeScene::make, so the differences in the words come from the status alone.
    auto flow = WelcomeFlow::make(routes(true, true), false);
    const auto waiting = WelcomeScene::make(flow, routes(true, true), false);
    ASSERT_EQ(waiting.elements.size(), 4U);
    EXPECT_EQ(waiting.elements[1].text, "It finds this computer by cable or Wi-Fi.");
    EXPECT_EQ(waiting.elements[2].kind, Kind::pill);
    EXPECT_EQ(waiting.elements[2].text, "Waiting for your iPad");
    EXPECT_EQ(waiting.elements[2].pill, PillKind::waiting);
    // The routes that are on say how the iPad finds this computer; with none on, opening
    // the iPad's app cannot help.
    const struct {
        bool usb, wifi;
        std::string title, body, pill;
    } byRoutes[] = {
        {true, false, "Open Vesk XT on your iPad",
         "It finds this computer by cable. Wi-Fi is off in Settings › iPad.", "Waiting for your iPad"},
        {false, true, "Open Vesk XT on your iPad",
         "It finds this computer on Wi-Fi. The USB cable is off in Settings › iPad.",
         "Waiting for your iPad"},
        {false, false, "No iPad can connect yet",
         "USB and Wi-Fi are both off. Turn one on in Settings › iPad.", "No route on"},
    };
    for (const auto& c : byRoutes) {
        const auto scene = WelcomeScene::make(flow, routes(c.usb, c.wifi), false);
        ASSERT_EQ(scene.elements.size(), 4U);
        EXPECT_EQ(scene.elements[0].text, c.title) << c.body;
        EXPECT_EQ(scene.elements[1].text, c.body);
        EXPECT_EQ(scene.elements[2].text, c.pill) << c.body;
    }
    // A route that is on but cannot be found by now is not said to find this computer: the
    // body says by which route it does now, and by which once the service it needs runs (the
    // pill names the first to start); with none now, opening the iPad's app cannot help yet.
    using Transport = Status::Transport;
    // Starts from both routes on and breaks one thing at a time. The wifi argument replaces the
    // transport itself, for a Wi-Fi that does not listen; the avahi flag leaves it listening but
    // not announced. The two get different sentences.
    const auto missing = [](bool avahi, bool usbmuxd, Transport wifi = Transport::ready()) {
        Status status = routes(true, true);
        status.wifi = wifi;
        if (avahi) {
            status.advertising = platform::dnssd::AdvertiseState{
                platform::dnssd::AdvertiseState::Kind::failed, "Avahi is not running"};
        }
        if (usbmuxd) {
            // The missing service is given twice, as the failed transport and as usbmuxdMissing.
            // With both set, the body can say the cable works "once usbmuxd runs".
            status.usb = Transport::failed(std::string(Transport::usbmuxdNotRunning));
            status.usbmuxdMissing = true;
        }
        return status;
    };
    const struct {
        const char* name;
        Status status;
        std::string title, body, pill;
    } unseen[] = {
        {"Wi-Fi not advertised", missing(true, false), "Open Vesk XT on your iPad",
         "It finds this computer by cable now, and on Wi-Fi once avahi-daemon runs.",
         std::string(core::ConnectCopy::wifiSummary)},
        {"no cable service", missing(false, true), "Open Vesk XT on your iPad",
         "It finds this computer on Wi-Fi now, and by cable once usbmuxd runs.",
         std::string(core::ConnectCopy::cableSummary)},
        {"neither", missing(true, true), "No iPad can connect yet",
         "It finds this computer on Wi-Fi once avahi-daemon runs, and by cable once usbmuxd runs.",
         std::string(core::ConnectCopy::wifiSummary)},
        {"Wi-Fi does not listen", missing(false, false, Transport::failed("the port is taken")),
         "Open Vesk XT on your iPad",
         "It finds this computer by cable. Wi-Fi does not listen now; Settings › iPad says why.",
         "Waiting for your iPad"},
        {"the cable does not listen",
         [&] {
             Status status = missing(false, false);
             // The transport fails but usbmuxdMissing stays unset, so there is no service to name.
             // The body sends the user to Settings for the reason, and the pill goes on waiting
             // because Wi-Fi still works.
             status.usb = Transport::failed("watching usbmuxd failed");
             return status;
         }(),
         "Open Vesk XT on your iPad",
         "It finds this computer on Wi-Fi. The USB cable does not listen now; Settings › iPad says why.",
         "Waiting for your iPad"},
        {"not advertised, the cable off",
         [&] {
             Status status = missing(true, false);
             // Wi-Fi listens here, yet the title says no iPad can connect: a route that is not
             // announced does not count as one that finds this computer now, and the cable is off.
             // The body still names what would bring Wi-Fi back.
             status.usb = Transport::off();
             return status;
         }(),
         "No iPad can connect yet",
         "It finds this computer on Wi-Fi once avahi-daemon runs. The USB cable is off in Settings › iPad.",
         std::string(core::ConnectCopy::wifiSummary)},
    };
    for (const auto& c : unseen) {
        const auto scene = WelcomeScene::make(flow, c.status, false);
        ASSERT_EQ(scene.elements.size(), 4U) << c.name;
        EXPECT_EQ(scene.elements[0].text, c.title) << c.name;
        EXPECT_EQ(scene.elements[1].text, c.body) << c.name;
        EXPECT_EQ(scene.elements[2].text, c.pill) << c.name;
    }
    // A start that waits for the keyring: no route it holds listens yet, so the body says the
    // iPad finds this computer once the keyring answers (by the routes that wait; a route that
    // listens already finds it now), and the pill says why nothing connects yet.
    const struct {
        // How each state reads while the keyring is awaited: starting becomes "once your keyring
        // answers", ready becomes "now", and off adds a closing sentence about Settings. A failed
        // cable beside a starting Wi-Fi gets no sentence of its own, as the last row shows.
        Transport usb, wifi;
        std::string body;
    } waits[] = {
        {Transport::starting(), Transport::starting(),
         "It finds this computer by cable or Wi-Fi once your keyring answers."},
        {Transport::ready(), Transport::starting(),
         "It finds this computer by cable now, and on Wi-Fi once your keyring answers."},
        {Transport::starting(), Transport::ready(),
         "It finds this computer on Wi-Fi now, and by cable once your keyring answers."},
        {Transport::starting(), Transport::off(),
         "It finds this computer by cable once your keyring answers. Wi-Fi is off in Settings › iPad."},
        {Transport::off(), Transport::starting(),
         "It finds this computer on Wi-Fi once your keyring answers. The USB cable is off in Settings › "
         "iPad."},
        {Transport::failed("usbmuxd is not running"), Transport::starting(),
         "It finds this computer on Wi-Fi once your keyring answers."},
    };
    for (const auto& c : waits) {
        Status held;
        held.usb = c.usb;
        held.wifi = c.wifi;
        // The transports alone do not bring in the keyring; this field does. The title stays the
        // hopeful one even when no route listens yet, because the wait is expected to end.
        held.startWait = Status::StartWait::keyring;
        const auto starting = WelcomeScene::make(flow, held, false);
        EXPECT_EQ(starting.elements[0].text, "Open Vesk XT on your iPad") << c.body;
        EXPECT_EQ(starting.elements[1].text, c.body);
        EXPECT_EQ(starting.elements[2].text, "Waiting for your keyring") << c.body;
    }
    // Before the receiver's first report the start is quick, and nothing waits for the keyring.
    Status first = routes(true, true);
    first.usb = Transport::starting();
    first.wifi = Transport::starting();
    // The transports are those of the first row above, both starting. Only this value differs, and
    // it takes "once your keyring answers" out of the body.
    first.startWait = Status::StartWait::firstReport;
    EXPECT_EQ(WelcomeScene::make(flow, first, false).elements[1].text,
              "It finds this computer by cable or Wi-Fi.");
    // While something stops every iPad, the pill says what instead of waiting for ever.
    Status locked = routes(true, true);
    // No keychainLock is named, so the general words are expected. The routes are both ready,
    // which shows that a held key outranks them in the pill.
    locked.keychainApproval = Status::KeychainApproval::needed;
    EXPECT_EQ(WelcomeScene::make(flow, locked, false).elements[2].text, "The pairing key needs your OK.");
    // With no receiver nothing listens: the scene asks for nothing that cannot work, and says
    // why and what to do instead.
    Status notStarted;
    // The scene keeps its four elements and the same button row when the receiver did not start,
    // so the user can still leave the window with "Set up later".
    notStarted.startFailure = std::string(core::ConnectCopy::noPostingReason);
    const auto stopped = WelcomeScene::make(flow, notStarted, false);
    ASSERT_EQ(stopped.elements.size(), 4U);
    EXPECT_EQ(stopped.elements[0].text, "No iPad can connect yet");
    EXPECT_EQ(stopped.elements[1].text, core::ConnectCopy::noPosting);
    EXPECT_EQ(stopped.elements[2].text, core::ConnectCopy::noPostingSummary);
    EXPECT_EQ(stopped.elements[3].buttons, waiting.elements[3].buttons);
    EXPECT_DOUBLE_EQ(waiting.elements[1].paddingTop, 10);
    EXPECT_DOUBLE_EQ(waiting.elements[2].paddingTop, 18);
    EXPECT_DOUBLE_EQ(waiting.elements[3].paddingTop, 10);
    EXPECT_EQ(waiting.elements[3].buttons,
              (std::vector<WelcomeButton>{{"Set up later", Style::link, WelcomeCommand::done, false}}));

    // The flow has to observe the connection first: the scene it holds decides the layout, and a
    // connected status alone would not change it. The connected scene has three elements and no
    // buttons, since it moves on by itself.
    flow.observe(connected(std::nullopt), at(1));
    const auto scene = WelcomeScene::make(flow, connected(std::nullopt), false);
    ASSERT_EQ(scene.elements.size(), 3U);
    EXPECT_EQ(scene.elements[0].text, "iPad is connected");
    EXPECT_EQ(scene.elements[1].text, "Cable or Wi-Fi, it reconnects by itself.");
    EXPECT_EQ(scene.elements[2].text, "iPad · Connected");
    EXPECT_EQ(scene.elements[2].pill, PillKind::connected);
}

// A pairing key held back stops every iPad: the waiting scene says why and offers the
// buttons the panel and the iPad page offer for it, beside "Set up later".
TEST(WelcomeScene, AKeyHeldBackSaysWhyWithTheButtonsOfTheOtherWindows) {
    using Lock = Status::KeychainLock;
    using Key = core::LinkKeyCopy;
    // The link comes first in every row of buttons below. The last value is not tied to the
    // primary style: "Try again" is primary with false, while "Allow", "Next" and "Start drawing"
    // are primary with true.
    const WelcomeButton later{"Set up later", Style::link, WelcomeCommand::done, false};
    const struct {
        Lock lock;
        std::string_view title, body;
        // At most one button is primary. That is "Try again" where a retry is offered; without a
        // session bus there is no retry, so "Make a new key" takes its place. With no store at all
        // only the link is left.
        std::vector<WelcomeButton> buttons;
    } cases[] = {
        {Lock::keyringEmpty,
         Key::keyringEmptyTitle,
         Key::keyringEmptyBody,
         {later,
          {"Try again", Style::primary, WelcomeCommand::retryLinkKey, false},
          {"Make a new key", Style::secondary, WelcomeCommand::makeNewPairingKey, false}}},
        {Lock::keyringOtherKey,
         Key::keyringOtherKeyTitle,
         Key::keyringOtherKeyBody,
         {later,
          {"Try again", Style::primary, WelcomeCommand::retryLinkKey, false},
          {"Use the key found", Style::secondary, WelcomeCommand::useFoundPairingKey, false}}},
        {Lock::noSessionBus,
         Key::noSessionBusTitle,
         Key::noSessionBusBody,
         {later, {"Make a new key", Style::primary, WelcomeCommand::makeNewPairingKey, false}}},
        {Lock::noStore, Key::noStoreTitle, Key::noStoreBody, {later}},
    };
    // Made from a status with no lock, and reused for every case. The lock therefore changes the
    // words and the buttons through WelcomeScene::make, without the flow having to move to another
    // scene.
    const auto flow = WelcomeFlow::make(routes(true, true), false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        Status held = routes(true, true);
        held.keychainApproval = Status::KeychainApproval::needed;
        // keychainApproval says that the key is held back and keychainLock says why. Both are set,
        // because the title, the body and the buttons depend on the reason.
        held.keychainLock = c.lock;
        const auto scene = WelcomeScene::make(flow, held, false);
        ASSERT_EQ(scene.elements.size(), 4U);
        EXPECT_EQ(scene.elements[0].text, c.title);
        EXPECT_EQ(scene.elements[1].text, c.body);
        EXPECT_EQ(scene.elements[2].kind, Kind::pill);
        EXPECT_EQ(scene.elements[3].buttons, c.buttons);
    }
}

// Both questions share one layout but must not share commands: an answer to the cable offer sent
// as a Wi-Fi answer would go to the wrong operation. The table pairs each question with its own
// decline and confirm.
TEST(WelcomeScene, AllowScenesAnswerThroughTheirOwnOperations) {
    const std::string code = *core::PairingShortCode::code(macHex, iPadHex);
    struct Case {
        Status status;
        std::string title;
        std::string body;
        std::string code;
        WelcomeCommand decline;
        WelcomeCommand confirm;
    };
    const Case cases[] = {
        {cableOffer(), "Allow Vesk XT Studio?",
         "It wants to draw on this computer. Check the iPad shows this code.", code,
         WelcomeCommand::declineCable, WelcomeCommand::confirmCable},
        {wifiQuestion(), "Allow Vesk XT Pad?",
         "It's on your Wi-Fi and asks to draw on this computer. Allow only if Vesk XT on the iPad shows this "
         "code.",
         "ABCD-1234", WelcomeCommand::declineWifi, WelcomeCommand::allowWifi},
    };
    for (const auto& c : cases) {
        const auto flow = WelcomeFlow::make(c.status, false);
        const auto scene = WelcomeScene::make(flow, c.status, false);
        ASSERT_EQ(scene.elements.size(), 5U);
        EXPECT_EQ(scene.elements[0].text, c.title);
        EXPECT_EQ(scene.elements[1].text, c.body);
        EXPECT_EQ(scene.elements[2].kind, Kind::code);
        EXPECT_EQ(scene.elements[2].text, c.code);
        EXPECT_EQ(scene.elements[3].text, core::PairingCopy::pairedCan);
        EXPECT_EQ(scene.elements[4].buttons,
                  (std::vector<WelcomeButton>{{"Not now", Style::secondary, c.decline, false},
                                              {"Allow", Style::primary, c.confirm, true}}));
        // Cuts the name out of the title by dropping the 6 characters of "Allow " and the final
        // "?", 7 in all. "Allow Vesk XT Pad?" has 18 characters, so 11 are kept: "Vesk XT Pad".
        const std::string iPad = c.title.substr(6, c.title.size() - 7);
        // questionKey joins what the user sees, the name and the code, while answerKey is the
        // fingerprint. Two iPads with the same name still differ in the answer, which has to reach
        // the right one.
        EXPECT_EQ(scene.questionKey, iPad + "\n" + c.code);
        EXPECT_EQ(scene.answerKey, iPadHex);
        EXPECT_EQ(scene.answerCode, c.code);
        std::vector<double> gaps;
        for (const auto& element : scene.elements) {
            gaps.push_back(element.paddingTop);
        }
        // The title has no gap above it. The code gets the widest, 18, the same as the pill in the
        // waiting scene.
        EXPECT_EQ(gaps, (std::vector<double>{0, 10, 18, 10, 10}));
    }
    // Allowed here or in another window, and being kept: the same scene, its answers taken, a
    // line under them saying why nothing has changed yet. Another iPad's pairing being kept
    // takes nothing.
    for (const auto& [keeping, taken] : {std::pair{iPadHex, true}, std::pair{std::string(64, 'c'), false}}) {
        Status kept = cableOffer();
        // This holds the fingerprint of the iPad being kept, not a flag. It is compared with the
        // offer's: iPadHex matches and takes the answers, and 64 times 'c' does not.
        kept.keepingCablePairing = keeping;
        const auto scene = WelcomeScene::make(WelcomeFlow::make(kept, false), kept, false);
        EXPECT_EQ(scene.answerTaken, taken);
        // The note is added after the buttons, so the buttons stay at index 4 in both cases and do
        // not move when the answer is taken.
        ASSERT_EQ(scene.elements.size(), taken ? 6U : 5U);
        EXPECT_EQ(scene.elements[4].kind, Kind::actions);
        if (taken) {
            EXPECT_EQ(scene.elements[5].kind, Kind::note);
            EXPECT_EQ(scene.elements[5].text,
                      "Allowed. Vesk XT is keeping the pairing; your keyring can take a while.");
        }
        EXPECT_EQ(scene.questionKey, "Vesk XT Studio\n" + code) << "the same question";
    }
    EXPECT_DOUBLE_EQ(WelcomeScene::answerSettles(false, false), 0);
    // The sum is 0.09 + 0.22 + 0.44374 = 0.75374, checked to within 0.0001. The first flag decides
    // whether there is any wait at all, and the second cuts it to 0.15.
    EXPECT_NEAR(WelcomeScene::answerSettles(true, false), 0.09 + 4 * 0.055 + 0.44374, 1e-4);
    EXPECT_DOUBLE_EQ(WelcomeScene::answerSettles(true, true), 0.15);
}

TEST(WelcomeScene, AccessAndReady) {
    const auto access = WelcomeFlow::make(connected(), false);
    auto scene = WelcomeScene::make(access, connected(), false);
    ASSERT_EQ(scene.elements.size(), 4U);
    EXPECT_EQ(scene.elements[1].text, core::PermissionCopy::accessibilityIntro);
    EXPECT_EQ(scene.elements[2].kind, Kind::guide);
    EXPECT_DOUBLE_EQ(scene.elements[2].paddingTop, 18);
    EXPECT_EQ(scene.elements[3].buttons,
              (std::vector<WelcomeButton>{{"Later", Style::link, WelcomeCommand::done, false}}));
    // The flow is still the one made without access. Granting access does not change the page by
    // itself; it only swaps "Later" for "Next", and next then moves on.
    scene = WelcomeScene::make(access, connected(), true);
    EXPECT_EQ(scene.elements[3].buttons,
              (std::vector<WelcomeButton>{{"Next", Style::primary, WelcomeCommand::next, true}}));

    const auto ready = WelcomeFlow::make(connected(), true);
    scene = WelcomeScene::make(ready, connected(), true);
    ASSERT_EQ(scene.elements.size(), 4U);
    EXPECT_EQ(scene.elements[1].text, "Vesk XT lives in the system tray. Pause input there any time.");
    EXPECT_EQ(scene.elements[2].text, "Vesk XT Anna · Connected");
    // The same iPad has a done pill here and a connected pill on the connect page, though both
    // texts end in "Connected".
    EXPECT_EQ(scene.elements[2].pill, PillKind::done);
    EXPECT_DOUBLE_EQ(scene.elements[3].paddingTop, 10);
    EXPECT_EQ(scene.elements[3].buttons,
              (std::vector<WelcomeButton>{{"Start drawing", Style::primary, WelcomeCommand::done, true}}));

    // Ready while a cable offer is also up: the pill names the controller.
    Status offerToo = cableOffer();
    // With a controller present the flow starts on the ready page, although the same offer alone
    // would keep it on the connect page. The pill must take its name from the controller and not
    // from the offer.
    offerToo.controller = connected("Studio").controller;
    EXPECT_EQ(WelcomeScene::make(WelcomeFlow::make(offerToo, true), offerToo, true).elements[2].text,
              "Studio · Connected");

    // Only the name goes. The controller itself stays, so the page and the pill remain and the
    // pill falls back to "iPad".
    offerToo.controller->label.reset();
    EXPECT_EQ(WelcomeScene::make(WelcomeFlow::make(offerToo, true), offerToo, true).elements[2].text,
              "iPad · Connected");

    // Only a named start page can reach ready without an iPad. Leaving the pill out moves the
    // buttons from index 3 to 2, and they take over its gap of 18 instead of their usual 10.
    const auto alone = WelcomeScene::make(WelcomeFlow::make(Status{}, true, Page::ready), Status{}, true);
    ASSERT_EQ(alone.elements.size(), 3U) << "no pill without an iPad";
    EXPECT_DOUBLE_EQ(alone.elements[2].paddingTop, 18);
}

TEST(WelcomeScene, ProgressFillIsClamped) {
    EXPECT_DOUBLE_EQ(WelcomeScene::fill(1.3), 1);
    EXPECT_DOUBLE_EQ(WelcomeScene::fill(-0.2), 0);
    EXPECT_DOUBLE_EQ(WelcomeScene::fill(0.35), 0.35);
    // NaN compares false with every number, so a clamp built on comparisons can let it through.
    // The expected result is an empty bar.
    EXPECT_DOUBLE_EQ(WelcomeScene::fill(std::numeric_limits<double>::quiet_NaN()), 0);
}

}  // namespace
}  // namespace welcome_flow_tests
}  // namespace dirida_zurudidor::panel
