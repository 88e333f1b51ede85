/*
 * Checks the texts and rows of the iPad tab by filling a ReceiverStatus by hand and passing it to
 * functions that return strings or small row values; no receiver runs. IPadTab gives the header,
 * chip, route and footer texts, while PairingStateRow picks one pairing state whose payload can
 * feed LinkKeyRow. Much of the checking concerns precedence: which of several facts set in one
 * status decides the wording. RemoveAllFlow is the exception, since it keeps a confirmation
 * between calls and its steps depend on their order.
 */
#include <gtest/gtest.h>

#include "DiridaZurudidor/Settings/IPadTab.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "MorvitReceiver/KeysKeeper.h"

namespace dirida_zurudidor::settings {
namespace {

using morvit_receiver::ReceiverRoute;
using Controller = ReceiverStatus::Controller;
using Transport = ReceiverStatus::Transport;

// Precedence runs from the strongest fact to the weakest: a controller's name, then a link without
// a name, then an iPad on the cable, then what the trusted list says. A known prefix in a name is
// replaced for display, but a name that is nothing but that prefix stays as it is, since replacing
// it would leave no name of its own.
TEST(IPadTab, HeaderTitle) {
    struct Case {
        std::optional<Controller> controller;
        std::int64_t links, usbDevices;
        std::string expected;
        // The trusted list as read: none (not read yet), or its iPads.
        std::optional<std::vector<TrustedDevice>> list = std::vector<TrustedDevice>{};
    };
    const TrustedDevice paired{"Studio", "1A2B-3C4D", "1a2b", false, "code"};
    const Case cases[] = {
        {std::nullopt, 0, 0, "No iPad yet"},
        // Worded as the panel words it: an iPad paired here makes none connected no "yet",
        // and before the list is read nothing is said of it.
        {std::nullopt, 0, 0, "No iPad connected", std::vector<TrustedDevice>{paired}},
        {std::nullopt, 0, 0, "No iPad connected", std::nullopt},
        {std::nullopt, 0, 1, "iPad on the cable", std::vector<TrustedDevice>{paired}},
        {std::nullopt, 0, 1, "iPad on the cable"},
        {std::nullopt, 0, 2, "iPad on the cable"},
        {std::nullopt, 1, 0, "iPad"},
        {Controller{ReceiverRoute::usb, std::nullopt, std::nullopt}, 1, 1, "iPad"},
        {Controller{ReceiverRoute::wifi, "Ana's iPad", std::nullopt}, 1, 0, "Ana's iPad"},
        {Controller{ReceiverRoute::wifi, "ZazoVev Studio", std::nullopt}, 1, 0, "Vesk XT Studio"},
        {Controller{ReceiverRoute::wifi, "ZazoVev ", std::nullopt}, 1, 0, "ZazoVev "},
    };
    for (const Case& c : cases) {
        ReceiverStatus status;
        status.controller = c.controller;
        status.links = c.links;
        status.usbDevices = c.usbDevices;
        // An unread list and an empty one both leave trustedIPads empty, so this flag alone tells
        // them apart: read and empty gives "No iPad yet", unread gives "No iPad connected".
        status.trustedListRead = c.list.has_value();
        status.trustedIPads = c.list.value_or(std::vector<TrustedDevice>{});
        EXPECT_EQ(IPadTab::headerTitle(status), c.expected);
        // With nothing connected, the same status goes through the tab and through
        // CompanionStatus, and both must give the same words. A wording change in one place fails
        // here until the other follows.
        if (!c.controller && c.links == 0 && c.usbDevices == 0) {
            status.usb = Transport::ready();
            EXPECT_EQ(IPadTab::headerTitle(status),
                      dirida_zurudidor_core::CompanionStatus::make(status, true, false).device);
        }
    }
}

// A list a start took with a change the keyring kept after the last run stopped waiting:
// the iPads by the names the list shows, those no longer trusted first.
TEST(IPadTab, AListChangedAtTheStartSaysWhatChangedByName) {
    ReceiverStatus status;
    EXPECT_EQ(IPadTab::listChangedText(status), std::nullopt);
    // The first list holds the iPads now trusted and the second those no longer trusted, the
    // reverse of the order in the sentence. Swapping them would still compile, as both have the
    // same type.
    status.listChangedAtStart =
        ReceiverStatus::ListChanged{{TrustedDevice{"ZazoVev Studio", "1A2B-3C4D", "1a2b", false, "code"}},
                                    {TrustedDevice{"Sketch iPad", "0712-0000", "0712", true, "USB cable"},
                                     TrustedDevice{"Ana's iPad", "8B34-0000", "8b34", false, "code"}}};
    EXPECT_EQ(
        IPadTab::listChangedText(status),
        "Your keyring kept a change Vesk XT had stopped waiting for before it last quit. No longer trusted: "
        "Sketch iPad, Ana's iPad. Now trusted: Vesk XT Studio.");
    // An empty list drops its whole "Now trusted" sentence and leaves no heading without names
    // behind.
    status.listChangedAtStart->nowTrusted.clear();
    EXPECT_EQ(
        IPadTab::listChangedText(status),
        "Your keyring kept a change Vesk XT had stopped waiting for before it last quit. No longer trusted: "
        "Sketch iPad, Ana's iPad.");
}

// Without a controller the chip is the hint passed in, paused or not. With one, the route comes
// first and at most one detail follows: paused hides the pressure, so "Soft" while paused reads
// "input paused", and no pressure name leaves the route alone.
TEST(IPadTab, LinkChip) {
    struct Case {
        std::optional<Controller> controller;
        bool paused;
        std::string expected;
    };
    const Case cases[] = {
        {std::nullopt, false, "Open Vesk XT on your iPad"},
        {std::nullopt, true, "Open Vesk XT on your iPad"},
        {Controller{ReceiverRoute::wifi, std::nullopt, "Soft"}, true, "Connected over Wi-Fi · input paused"},
        {Controller{ReceiverRoute::wifi, std::nullopt, "Soft"}, false,
         "Connected over Wi-Fi · pressure Soft"},
        {Controller{ReceiverRoute::wifi, std::nullopt, std::nullopt}, false, "Connected over Wi-Fi"},
        {Controller{ReceiverRoute::usb, std::nullopt, std::nullopt}, true,
         "Connected over USB · input paused"},
        {Controller{ReceiverRoute::usb, std::nullopt, "Firm"}, false, "Connected over USB · pressure Firm"},
    };
    for (const Case& c : cases) {
        ReceiverStatus status;
        status.controller = c.controller;
        // The third argument is the hint for when no controller is connected. The test passes its
        // own text, so the first two cases show that it comes back unchanged.
        EXPECT_EQ(IPadTab::linkChipText(status, c.paused, "Open Vesk XT on your iPad"), c.expected);
    }
}

TEST(IPadTab, RouteValues) {
    struct Case {
        Transport transport;
        std::int64_t usbDevices;
        // None means that the row shows no value text at all, which differs from an empty string.
        std::optional<std::string> usb;
        std::optional<std::string> wifiHome;
        std::optional<std::string> wifiPublic;
    };
    // A failure's reason outranks the device count: with 3 iPads on the cable the USB value still
    // reads "usbmuxd unreachable". When ready, the count picks the wording: 0 has its own
    // sentence, 1 is singular, 2 and 12 are plural.
    const Case cases[] = {
        // Off: the row's own switch reads Off; no second "Off" beside it.
        {Transport::off(), 0, std::nullopt, std::nullopt, std::nullopt},
        {Transport::starting(), 0, "Starting…", "Starting…", "Starting…"},
        {Transport::failed("usbmuxd unreachable"), 3, "usbmuxd unreachable", "usbmuxd unreachable",
         "usbmuxd unreachable"},
        {Transport::ready(), 0, "Listening. No iPad on the cable.", "Advertised as “Ana's desk”",
         "Advertised under a private name, “Ana's desk”"},
        {Transport::ready(), 1, "1 iPad on the cable", "Advertised as “Ana's desk”",
         "Advertised under a private name, “Ana's desk”"},
        {Transport::ready(), 2, "2 iPads on the cable", "Advertised as “Ana's desk”",
         "Advertised under a private name, “Ana's desk”"},
        {Transport::ready(), 12, "12 iPads on the cable", "Advertised as “Ana's desk”",
         "Advertised under a private name, “Ana's desk”"},
    };
    for (const Case& c : cases) {
        ReceiverStatus status;
        // Both routes get the same transport, so one case covers the USB text and both Wi-Fi
        // scopes. The scope changes the Wi-Fi wording in the ready state alone.
        status.usb = c.transport;
        status.wifi = c.transport;
        status.usbDevices = c.usbDevices;
        EXPECT_EQ(IPadTab::usbStatusText(status), c.usb);
        EXPECT_EQ(IPadTab::wifiStatusText(status, PairingScope::home, "Ana's desk"), c.wifiHome);
        EXPECT_EQ(IPadTab::wifiStatusText(status, PairingScope::publicScope, "Ana's desk"), c.wifiPublic);
    }
    // A route stopped by a missing daemon says which and what to run.
    ReceiverStatus missing;
    missing.usb = Transport::failed("usbmuxd is not running");
    // This flag replaces the failure's own text with the copy that names the missing service.
    // Without it the value would be the plain reason, as in the failed case of the table above.
    missing.usbmuxdMissing = true;
    // Wi-Fi listens here but its advertising failed, so the value must not claim that the computer
    // is advertised. A ready transport alone is not enough for that text.
    missing.wifi = Transport::ready();
    missing.advertising = platform::dnssd::AdvertiseState{platform::dnssd::AdvertiseState::Kind::failed, "gone"};
    EXPECT_EQ(IPadTab::usbStatusText(missing), dirida_zurudidor_core::ConnectCopy::cableServiceMissing);
    EXPECT_EQ(IPadTab::wifiStatusText(missing, PairingScope::home, "Ana's desk"),
              dirida_zurudidor_core::ConnectCopy::wifiNotAdvertised);
    EXPECT_EQ(IPadTab::routesProblem(missing), std::nullopt) << "each route says its own";
    // No receiver at all: neither route listens, whatever its switch, and why is said once
    // for both.
    ReceiverStatus notStarted;
    // The transports keep their defaults here; startFailure alone turns both values into "Not
    // listening". The reason stored in the status is also not what the tab shows: routesProblem
    // turns it into the longer noPosting copy.
    notStarted.startFailure = std::string(dirida_zurudidor_core::ConnectCopy::noPostingReason);
    EXPECT_EQ(IPadTab::usbStatusText(notStarted), "Not listening");
    EXPECT_EQ(IPadTab::wifiStatusText(notStarted, PairingScope::home, "Ana's desk"), "Not listening");
    EXPECT_EQ(IPadTab::routesProblem(notStarted), dirida_zurudidor_core::ConnectCopy::noPosting);
    EXPECT_EQ(
        IPadTab::wifiHint("Vesk XT 7K2M9Q"),
        "Same network, encrypted. Advertised as “Vesk XT 7K2M9Q”. Only iPads you pair here can connect.");
}

// Seconds become minutes and two-digit seconds: 125 is 2 × 60 + 5, so "2:05 left". A negative
// rest, from a deadline already past, is held at 0:00, and no value gives no text.
TEST(IPadTab, TimeLeft) {
    EXPECT_EQ(IPadTab::timeLeftText(std::nullopt), std::nullopt);
    EXPECT_EQ(IPadTab::timeLeftText(125), "2:05 left");
    EXPECT_EQ(IPadTab::timeLeftText(59), "0:59 left");
    EXPECT_EQ(IPadTab::timeLeftText(600), "10:00 left");
    EXPECT_EQ(IPadTab::timeLeftText(0), "0:00 left");
    EXPECT_EQ(IPadTab::timeLeftText(-4), "0:00 left");
}

// The footer is built from up to four pieces in a fixed order: nobody paired yet, what Pair does,
// what the scope means now, and what a paired iPad can do. The strings below are these pieces, and
// each case states which of them it expects.
TEST(IPadTab, PairingFooter) {
    const std::string home =
        "Home: iPads on this Wi-Fi see this computer by name and can pair with the code it shows. Wi-Fi is "
        "encrypted.";
    const std::string pairedCan =
        "A paired iPad can move the pointer, press your shortcuts and type text into the app in front. In "
        "Display mode it shows this computer's screen.";
    const std::string pairExplained =
        "Pair an iPad shows a code and QR code for 2 minutes; the iPad scans or types it. ";
    // While the pairing key is held back no code is shown: the scope says when pairing comes back.
    const std::string homeHeld =
        "Home: no code is shown while the pairing key is held back. Once your keyring answers, or with a "
        "new key, iPads on this Wi-Fi see this computer by name and can pair with the code it shows. "
        "Wi-Fi is encrypted.";
    // A damaged list, or keys that cannot be used otherwise: no code is shown either, and the
    // scope says what ends it.
    const std::string homeDamaged =
        "Home: no code is shown while the list of trusted iPads is damaged. Once Forget all iPads starts "
        "a new list, iPads on this Wi-Fi see this computer by name and can pair with the code it shows. "
        "Wi-Fi is encrypted.";
    const std::string homeUnusable =
        "Home: no code is shown while pairing is unavailable. Once it is available again, iPads on this "
        "Wi-Fi see this computer by name and can pair with the code it shows. Wi-Fi is encrypted.";
    // While iPads cannot find this computer on Wi-Fi (off, not listening, not advertised), the
    // scope does not say that they see it by name.
    const std::string homeUnseen =
        "Home: iPads on this Wi-Fi cannot find this computer now (see Wi-Fi under Connect over, above). "
        "Once they can, they see it by name and can pair with the code it shows. Wi-Fi is encrypted.";
    // Only the row that offers Pair has its explanation under it; every state says who can
    // ask, and what a paired iPad can do unless a row above ends with it already. Only a list
    // that a receiver has read says that no iPad is paired.
    const auto status = [](auto change) {
        ReceiverStatus made;
        made.wifi = Transport::ready();
        made.trustedListRead = true;
        change(made);
        return made;
    };
    const struct {
        const char* state;
        ReceiverStatus status;
        // Needs a list that was read and is empty, and also a pairing key that is not held back:
        // the cases with keychainApproval set expect false although their list is read and empty.
        bool saysNonePaired;
        // True while Wi-Fi is ready and no code, problem or held key takes the row's place. A
        // pending Wi-Fi question and a missing advertisement do not change it, since Pair is still
        // offered.
        bool explainsPair;
        // False in two cases, a code being shown and an iPad asking over Wi-Fi, because there the
        // row above already says it.
        bool saysPairedCan;
        // What the scope's explanation says holds now: home unless given.
        std::string scope = {};
    } cases[] = {
        {"Pair an iPad", status([](ReceiverStatus&) {}), true, true, true},
        {"Ready to pair: its subtitle says what a paired iPad can do",
         status([](ReceiverStatus& s) { s.pairingCode = "482913"; }), true, false, false},
        {"an iPad on Wi-Fi asks: its row says it", status([](ReceiverStatus& s) {
             s.wifiAllow = morvit_receiver::WifiAllowQuestion{"Studio", "2B37-BA45", "1a2b"};
         }),
         true, true, false},
        {"Pairing unavailable: the list is damaged", status([](ReceiverStatus& s) {
             // The exact damagedList finding selects the wording about Forget all iPads; another
             // problem text, as in the next case, gets the general "unavailable" wording. Wi-Fi
             // has failed in both, yet the trust problem decides the scope text, not the
             // unreachable Wi-Fi.
             s.trustProblem = std::string(morvit_receiver::KeysFinding::damagedList);
             s.wifi = Transport::failed(*s.trustProblem);
             s.trustedListRead = false;
         }),
         false, false, true, homeDamaged},
        {"Pairing unavailable: the pairing key could not be read", status([](ReceiverStatus& s) {
             s.trustProblem = "Link identity unavailable (no key store).";
             s.wifi = Transport::failed(*s.trustProblem);
             s.trustedListRead = false;
         }),
         false, false, true, homeUnusable},
        {"Pairing unavailable: no receiver could start, the list was never read",
         status([](ReceiverStatus& s) {
             // The helper leaves Wi-Fi ready, yet the scope says that iPads cannot find this
             // computer: a start failure outweighs what the transport reports.
             s.startFailure = std::string(dirida_zurudidor_core::ConnectCopy::noPostingReason);
             s.trustedListRead = false;
         }),
         false, false, true, homeUnseen},
        {"Pairing needs Wi-Fi", status([](ReceiverStatus& s) { s.wifi = Transport::off(); }), true, false,
         true, homeUnseen},
        {"Wi-Fi does not listen", status([](ReceiverStatus& s) { s.wifi = Transport::failed("no port"); }),
         true, false, true, homeUnseen},
        {"Wi-Fi listens, not advertised", status([](ReceiverStatus& s) {
             // Pair is still explained here, because the row depends on Wi-Fi listening and not on
             // being advertised. Only the scope text changes.
             s.advertising = platform::dnssd::AdvertiseState{platform::dnssd::AdvertiseState::Kind::failed,
                                                             "Avahi is not running"};
         }),
         true, true, true, homeUnseen},
        {"Starting: the keyring holds the list back", status([](ReceiverStatus& s) {
             // A start in progress hides the Pair explanation but keeps the plain home text; it
             // does not count as Wi-Fi that iPads cannot find.
             s.wifi = Transport::starting();
             s.startWait = ReceiverStatus::StartWait::keyring;
             s.trustedListRead = false;
         }),
         false, false, true},
        {"before the receiver's first report", status([](ReceiverStatus& s) {
             s.wifi = Transport::starting();
             s.startWait = ReceiverStatus::StartWait::firstReport;
             s.trustedListRead = false;
         }),
         false, false, true},
        {"the pairing key needs the owner's OK",
         status([](ReceiverStatus& s) { s.keychainApproval = ReceiverStatus::KeychainApproval::needed; }),
         false, false, true, homeHeld},
        {"another keyring holds another pairing key", status([](ReceiverStatus& s) {
             s.keychainApproval = ReceiverStatus::KeychainApproval::needed;
             s.keychainLock = ReceiverStatus::KeychainLock::keyringOtherKey;
             // A code left in the status does not count while the key is held back: the expected
             // footer is the same as in the case before, which has no code.
             s.pairingCode = "482913";
         }),
         false, false, true, homeHeld},
        // No keyring's answer mends a damaged key: the foot does not say one would.
        {"the pairing key is damaged", status([](ReceiverStatus& s) {
             s.keychainApproval = ReceiverStatus::KeychainApproval::needed;
             s.keychainLock = ReceiverStatus::KeychainLock::keyFilesKeyDamaged;
         }),
         false, false, true,
         "Home: no code is shown while the pairing key can't be read. Once a copy of it is back, or with a new "
         "key, iPads on this Wi-Fi see this computer by name and can pair with the code it shows. Wi-Fi is "
         "encrypted."},
        {"one paired", status([](ReceiverStatus& s) {
             // One entry in the list is enough to drop "No iPad is paired yet." The other pieces
             // stay as in the first case.
             s.trustedIPads.push_back(TrustedDevice{"Studio", "1A2B-3C4D", "1a2b", false, "code"});
         }),
         false, true, true},
        // Held back while Wi-Fi listens unadvertised (avahi-daemon not running): the keys'
        // answer alone does not let iPads see this computer by name.
        {"the pairing key needs the owner's OK, and Wi-Fi is not advertised", status([](ReceiverStatus& s) {
             // Two obstacles at once need a joined text. Using either single text would promise
             // that ending one of them is enough.
             s.keychainApproval = ReceiverStatus::KeychainApproval::needed;
             s.advertising = platform::dnssd::AdvertiseState{platform::dnssd::AdvertiseState::Kind::failed,
                                                             "Avahi is not running"};
         }),
         false, false, true,
         "Home: no code is shown while the pairing key is held back, and iPads on this Wi-Fi cannot find "
         "this computer now (see Wi-Fi under Connect over, above). Once your keyring answers, or with a new "
         "key, and once they can find it, they see it by name and can pair with the code it shows. Wi-Fi is "
         "encrypted."},
    };
    for (const auto& c : cases) {
        // Names the state in a failure message, as the long footers are hard to tell apart.
        SCOPED_TRACE(c.state);
        // Joins the expected pieces in display order. For "Ready to pair" that is "No iPad is
        // paired yet. " followed by the home text, with no explanation and no ending. The spaces
        // belong to the pieces, so a left-out piece leaves no double space.
        EXPECT_EQ(IPadTab::pairingFooter(c.status, PairingScope::home),
                  (c.saysNonePaired ? "No iPad is paired yet. " : "") +
                      (c.explainsPair ? pairExplained : "") + (c.scope.empty() ? home : c.scope) +
                      (c.saysPairedCan ? " " + pairedCan : ""));
    }
    ReceiverStatus oneTrusted = status([](ReceiverStatus&) {});
    oneTrusted.trustedIPads.push_back(TrustedDevice{"Studio", "1A2B-3C4D", "1a2b", false, "code"});
    const std::string publicFooter = IPadTab::pairingFooter(oneTrusted, PairingScope::publicScope);
    EXPECT_TRUE(publicFooter.starts_with(pairExplained));
    // The leading space in the searched text shows that the Public sentence follows another one,
    // here the explanation of Pair.
    EXPECT_NE(publicFooter.find(" Public: this computer hides its name"), std::string::npos) << publicFooter;
    ReceiverStatus held = oneTrusted;
    // stillRefused must hold pairing back just as needed does; the table above covers needed
    // alone.
    held.keychainApproval = ReceiverStatus::KeychainApproval::stillRefused;
    const std::string publicHeld = IPadTab::pairingFooter(held, PairingScope::publicScope);
    EXPECT_NE(publicHeld.find("No iPad can pair while the pairing key is held back"), std::string::npos)
        << publicHeld;
}

// The order is the held key first, then a trust problem, then Wi-Fi that is off or failed, then a
// code, and last the offer to pair. With all three flags set the key row wins, and a code with
// Wi-Fi off gives "Pairing needs Wi-Fi". Wi-Fi that is still starting does not hide a code.
TEST(PairingStateRow, FirstMatchWins) {
    struct Case {
        bool keychain, problem, code;
        std::string title;
        Transport wifi = Transport::ready();
    };
    const Case cases[] = {
        {true, true, true, "Vesk XT needs your OK to use its pairing key"},
        {false, true, true, "Pairing unavailable"},
        {false, true, false, "Pairing unavailable"},
        {false, false, true, "Ready to pair"},
        {false, false, true, "Ready to pair", Transport::starting()},
        {false, false, false, "Pair an iPad"},
        // Nothing listens for the iPad that would use a code: no code, and why.
        {false, false, true, "Pairing needs Wi-Fi", Transport::off()},
        {false, false, false, "Pairing needs Wi-Fi", Transport::failed("bind: Address already in use")},
        {true, false, true, "Vesk XT needs your OK to use its pairing key", Transport::off()},
    };
    for (const Case& c : cases) {
        ReceiverStatus status;
        status.wifi = c.wifi;
        if (c.keychain) {
            status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
        }
        if (c.problem) {
            status.trustProblem = "The trusted list is damaged.";
        }
        if (c.code) {
            status.pairingCode = "482913";
            status.pairingAttemptsLeft = 4;
        }
        const PairingStateRow row = PairingStateRow::make(status);
        EXPECT_EQ(row.title(), c.title);
        // Titles alone cannot show that the row carries the problem's text, so the whole value is
        // compared. With the key held back another row wins, hence the condition.
        if (c.problem && !c.keychain) {
            EXPECT_EQ(row, (PairingStateRow{PairingStateRow::Unavailable{"The trusted list is damaged."}}));
        }
        // The title is part of the condition because the case with a code and Wi-Fi off has the
        // same flags but expects NoWifi. The empty middle field reflects that this status sets
        // nothing for it.
        if (c.code && !c.problem && !c.keychain && c.title == "Ready to pair") {
            EXPECT_EQ(row, (PairingStateRow{PairingStateRow::ReadyToPair{"482913", std::nullopt, 4}}));
        }
    }
    // A default status has Wi-Fi off. The flag in NoWifi separates a switch that is off (true)
    // from Wi-Fi that failed to listen (false), and text() needs it to avoid telling the user to
    // turn on what is on already.
    ReceiverStatus off;
    off.pairingCode = "482913";
    EXPECT_EQ(PairingStateRow::make(off), (PairingStateRow{PairingStateRow::NoWifi{true}}));
    EXPECT_EQ(PairingStateRow::NoWifi{true}.text(),
              "Wi-Fi is off, and the iPad pairs with a code over Wi-Fi. Turn on Wi-Fi under Connect over, "
              "above. An "
              "iPad on the USB cable offers to pair by itself.");
    off.wifi = Transport::failed("bind: Address already in use");
    EXPECT_EQ(PairingStateRow::make(off), (PairingStateRow{PairingStateRow::NoWifi{false}}));
    EXPECT_TRUE(PairingStateRow::NoWifi{false}.text().starts_with("Wi-Fi is not listening"));
    // With no receiver at all nothing says Wi-Fi is off (the routes say why nothing listens),
    // and nothing offers Pair, which could do nothing.
    off.startFailure = std::string(dirida_zurudidor_core::ConnectCopy::noPostingReason);
    off.pairingCode.reset();
    // Off would otherwise give NoWifi and starting would give Starting, so trying both shows that
    // a start failure is looked at before the state of Wi-Fi.
    for (const auto& wifi : {Transport::off(), Transport::starting()}) {
        off.wifi = wifi;
        const auto row = PairingStateRow::make(off);
        EXPECT_EQ(row, (PairingStateRow{PairingStateRow::NotReceiving{}})) << wifi.describe();
        EXPECT_EQ(row.title(), "Pairing unavailable");
        EXPECT_EQ(row.notice(), PairingStateRow::NotReceiving::text);
    }
    // 72 is the length of the expected beginning, its last space included. Changing that text
    // means changing the number with it.
    EXPECT_EQ(PairingStateRow::readySubtitle().substr(0, 72),
              "One iPad can pair with this code for 2 minutes. 5 wrong codes end it. A ");
    EXPECT_TRUE(PairingStateRow::pairHint().starts_with(
        "Shows a code and QR code for 2 minutes. The iPad scans or types it. A paired iPad"));
}

// A receiver held in its start: Wi-Fi is starting, not off, so no row asks to turn it on;
// the pairing row and the route values say what the start waits for, and Pair comes once
// Wi-Fi listens.
TEST(PairingStateRow, AStartThatWaitsSaysSo) {
    using Wait = ReceiverStatus::StartWait;
    ReceiverStatus held;
    held.usb = Transport::starting();
    held.wifi = Transport::starting();
    held.startWait = Wait::keyring;
    const auto row = PairingStateRow::make(held);
    // Points into row, so row must outlive it; reading the value from a temporary would leave a
    // dangling pointer. The ASSERT below guards the later dereferences.
    const auto* starting = std::get_if<PairingStateRow::Starting>(&row.value);
    ASSERT_NE(starting, nullptr) << row.title();
    EXPECT_EQ(row.title(), "Waiting for your keyring");
    // The text ends with the routes that wait, and here both are starting, so it names USB and
    // Wi-Fi.
    EXPECT_EQ(starting->text(),
              std::string(dirida_zurudidor_core::ConnectCopy::keyringPairing) + "USB and Wi-Fi.");
    EXPECT_EQ(row.notice(), starting->text());
    EXPECT_EQ(IPadTab::usbStatusText(held), "Waiting for your keyring");
    EXPECT_EQ(IPadTab::wifiStatusText(held, PairingScope::home, "Ana's desk"), "Waiting for your keyring");

    // The same row type with another reason gets another title: the keyring is named only while
    // the start waits for it.
    held.startWait = Wait::firstReport;
    EXPECT_EQ(PairingStateRow::make(held).title(), "Starting…");
    EXPECT_EQ(IPadTab::usbStatusText(held), "Starting…");
    // Wi-Fi switched off while the cable waits: pairing needs Wi-Fi, as it says.
    held.wifi = Transport::off();
    EXPECT_EQ(PairingStateRow::make(held), (PairingStateRow{PairingStateRow::NoWifi{true}}));
    EXPECT_EQ(PairingStateRow::make(held).notice(), PairingStateRow::wifiOffText);
    EXPECT_EQ(IPadTab::wifiStatusText(held, PairingScope::home, "Ana's desk"), std::nullopt);
    // Reported and listening: Pair.
    held.startWait.reset();
    // USB stays in its starting state on purpose of this check: the offer to pair follows Wi-Fi
    // and does not wait for the cable.
    held.wifi = Transport::ready();
    EXPECT_EQ(PairingStateRow::make(held), (PairingStateRow{PairingStateRow::PairAnIPad{}}));
    EXPECT_EQ(PairingStateRow::make(held).notice(), std::nullopt);
}

TEST(LinkKeyRow, TextsByNeed) {
    // Called without a lock reason, make() goes by the need alone. The calls further down pass a
    // lock as well, and then the lock picks the title.
    const LinkKeyRow needed = LinkKeyRow::make(ReceiverStatus::KeychainApproval::needed);
    const LinkKeyRow refused = LinkKeyRow::make(ReceiverStatus::KeychainApproval::stillRefused);
    EXPECT_EQ(needed.title, "Vesk XT needs your OK to use its pairing key");
    EXPECT_EQ(refused.title, "The pairing key is still locked");
    EXPECT_NE(needed.subtitle, refused.subtitle);
    EXPECT_EQ(needed.retryButton, "Allow access");
    EXPECT_EQ(LinkKeyRow::newKeyButton(), "Make a new key");
    EXPECT_TRUE(needed.offersNewKey);
    // No keyring to unlock: only a new key can help, and the row says why.
    ReceiverStatus status;
    status.keychainApproval = ReceiverStatus::KeychainApproval::needed;
    status.keychainLock = ReceiverStatus::KeychainLock::noKeyring;
    // Takes the path the tab's data takes: the status becomes a LinkKey state that carries need
    // and lock, and LinkKeyRow::make turns these two into texts. This also checks that the lock is
    // not lost on the way.
    const auto state = PairingStateRow::make(status);
    const auto* key = std::get_if<PairingStateRow::LinkKey>(&state.value);
    ASSERT_NE(key, nullptr);
    const LinkKeyRow none = LinkKeyRow::make(key->need, key->lock);
    EXPECT_EQ(none.title, "Your keyring has no place for the pairing key");
    // An empty button text means that no retry is offered, since without a keyring there is
    // nothing to ask again.
    EXPECT_FALSE(none.retryButton);
    EXPECT_TRUE(none.offersNewKey);
    // A keyring that does not answer keeps the key: the row offers both ways
    // forward, and the Wi-Fi line says what failed.
    status.keychainLock = ReceiverStatus::KeychainLock::unreachable;
    // The problem text alone would give "Pairing unavailable", but keychainApproval is still set
    // and comes first, so the state must stay LinkKey.
    status.trustProblem =
        "Link identity unavailable (key store (find key): the key store is unavailable: no "
        "session bus).";
    status.wifi = ReceiverStatus::Transport::failed(*status.trustProblem);
    const auto awayState = PairingStateRow::make(status);
    const auto* awayKey = std::get_if<PairingStateRow::LinkKey>(&awayState.value);
    ASSERT_NE(awayKey, nullptr);
    const LinkKeyRow away = LinkKeyRow::make(awayKey->need, awayKey->lock);
    EXPECT_EQ(away.title, "Your keyring does not answer");
    EXPECT_EQ(away.retryButton, "Allow access");
    EXPECT_TRUE(away.offersNewKey);
    // The failure's reason is shown word for word, and neither the scope nor the computer's name
    // plays a part.
    EXPECT_EQ(IPadTab::wifiStatusText(status, PairingScope::publicScope, "Studio"), *status.trustProblem);
}

TEST(IPadTab, CableOfferAndFingerprints) {
    ReceiverStatus status;
    EXPECT_EQ(CableOfferRows::make(status), std::nullopt);
    // The name carries the prefix that is replaced for display, so the checks below tell apart the
    // texts that use the shown name from those that use the name as sent.
    status.cableOffer = TrustedDevice{"ZazoVev Studio", "1A2B-3C4D-5E6F-7081", "1a2b3c", true, ""};
    const auto offer = CableOfferRows::make(status);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->title, "Pair Vesk XT Studio?");
    EXPECT_TRUE(offer->subtitle.starts_with("It's on the USB cable and proved this key."));
    // Unlike the title, the question holds the name as the iPad sent it and the full hex
    // fingerprint, on two lines. The display rewrite must not reach this string.
    EXPECT_EQ(offer->gateQuestion, "ZazoVev Studio\n1a2b3c");
    EXPECT_EQ(offer->fingerprintHex, "1a2b3c");
    EXPECT_EQ(offer->fingerprint.accessibilityLabel(), "Vesk XT Studio fingerprint 1A2B 3C4D 5E6F 7081");
    EXPECT_EQ((FingerprintRow{std::string(IPadTab::thisComputerTitle), "AAAA-BBBB"}).accessibilityLabel(),
              "This computer fingerprint AAAA BBBB");
    // Dashes become single spaces, and empty groups at the ends or between two dashes are dropped,
    // so "-AB--CD-" has two groups left. An empty fingerprint gives empty text.
    EXPECT_EQ(spokenFingerprint("-AB--CD-"), "AB CD");
    EXPECT_EQ(spokenFingerprint(""), "");
}

TEST(IPadTab, TrustedRows) {
    ReceiverStatus status;
    // The rows keep the order of the list. The two entries differ in their last field, which
    // becomes the caption: "USB cable" is kept, and an empty one becomes none.
    status.trustedIPads = {TrustedDevice{"ZazoVev Desk", "AAAA-BBBB", "aaaabbbb", true, "USB cable"},
                           TrustedDevice{"Old", "CCCC-DDDD", "ccccdddd", false, ""}};
    const auto rows = TrustedRow::make(status);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].label, "Vesk XT Desk");
    EXPECT_EQ(rows[0].caption, "USB cable");
    // The caption is joined to the name with a dot between them. The second row has none, so its
    // label goes straight from the name to the word "fingerprint" and no separator is left over.
    EXPECT_EQ(rows[0].accessibilityLabel(), "Vesk XT Desk · USB cable fingerprint AAAA BBBB");
    EXPECT_EQ(rows[1].caption, std::nullopt);
    EXPECT_EQ(rows[1].accessibilityLabel(), "Old fingerprint CCCC DDDD");
    EXPECT_EQ(rows[1].fingerprintHex, "ccccdddd");
}

TEST(RemoveAllFlow, ConfirmsBeforeForgettingEveryIPad) {
    EXPECT_FALSE(RemoveAllFlow::isOffered(0));
    EXPECT_TRUE(RemoveAllFlow::isOffered(1));
    EXPECT_EQ(RemoveAllFlow::question(1), "Remove 1 iPad?");
    EXPECT_EQ(RemoveAllFlow::question(3), "Remove 3 iPads?");

    RemoveAllFlow flow;
    // ask() opens the confirmation and cancel() closes it. The remove() that follows gets a valid
    // count of 2 and still returns false, so a count alone does not permit forgetting.
    flow.ask(2);
    EXPECT_TRUE(flow.confirming());
    flow.cancel();
    EXPECT_FALSE(flow.confirming());
    EXPECT_FALSE(flow.remove(2)) << "Remove without a confirmation showing forgets nothing";

    flow.ask(2);
    // True tells the caller to go ahead. The same call ends the confirmation, so a second Remove
    // needs a new ask().
    EXPECT_TRUE(flow.remove(2));
    EXPECT_FALSE(flow.confirming());

    // The last iPad forgotten elsewhere while confirming ends the confirmation.
    flow.ask(1);
    // A changed count closes the confirmation when it reaches 0; with 1 iPad left it stays open.
    flow.trustedCountChanged(1);
    EXPECT_TRUE(flow.confirming());
    flow.trustedCountChanged(0);
    EXPECT_FALSE(flow.confirming());

    // The count dropped to 0 before Remove: nothing is forgotten.
    flow.ask(1);
    EXPECT_FALSE(flow.remove(0));
    // Asking with nothing to remove opens no confirmation, in line with isOffered(0) being false.
    flow.ask(0);
    EXPECT_FALSE(flow.confirming());
}

}  // namespace
}  // namespace dirida_zurudidor::settings
