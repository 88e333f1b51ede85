#include <gtest/gtest.h>

#include "DiridaZurudidor/Panel/PanelRows.h"
#include "DiridaZurudidor/Panel/PanelStatus.h"
#include "DiridaZurudidor/Panel/WelcomeFlow.h"
#include "DiridaZurudidor/Settings/IPadTab.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/CompanionStatus.h"
#include "MorvitReceiver/KeysKeeper.h"

namespace dirida_zurudidor::settings {
namespace {

using dirida_zurudidor_core::CompanionStatus;
using dirida_zurudidor_core::ConnectCopy;
using Transport = ReceiverStatus::Transport;
using AdvertiseKind = platform::dnssd::AdvertiseState::Kind;

// What the three places that tell the owner why no iPad connects show, for each
// daemon that is missing: the welcome window's pill, the tray panel's header and
// device row, and the settings window's iPad header and link chip. Each names
// what stops pairing first (Wi-Fi), and none says "Can't listen" while Wi-Fi listens.
TEST(ConnectSurfaces, MissingDaemons) {
    ReceiverStatus base;
    base.usb = Transport::ready();
    base.wifi = Transport::ready();
    base.advertising = platform::dnssd::AdvertiseState{AdvertiseKind::registered, "Studio"};
    base.trustedListRead = true;
    ReceiverStatus noUsbmuxd = base;
    noUsbmuxd.usb = Transport::failed(std::string(Transport::usbmuxdNotRunning));
    noUsbmuxd.usbmuxdMissing = true;
    ReceiverStatus notAdvertised = base;
    notAdvertised.advertising =
        platform::dnssd::AdvertiseState{AdvertiseKind::failed, "Avahi is not running"};
    ReceiverStatus neither = noUsbmuxd;
    neither.advertising = notAdvertised.advertising;

    const std::string wifi(ConnectCopy::wifiSummary);
    const std::string cable(ConnectCopy::cableSummary);
    struct Case {
        const char* name;
        ReceiverStatus status;
        std::string pill;
        std::string panelHeadline;
        std::string panelDevice;
        std::string panelDetail;
        std::string settingsHeadline;
        std::string settingsChip;
    };
    const Case cases[] = {
        {"usbmuxd missing", noUsbmuxd, cable, "Waiting", "No iPad yet", cable, "Waiting", cable},
        {"Wi-Fi not advertised", notAdvertised, wifi, "Waiting", "No iPad yet", wifi, "Waiting", wifi},
        {"both", neither, wifi, "Problem", "Can't be reached", wifi, "Problem", wifi},
        {"neither missing", base, "Waiting for your iPad", "Waiting", "No iPad yet",
         "Open Vesk XT on your iPad · USB or Wi-Fi", "Waiting", "Open Vesk XT on your iPad · USB or Wi-Fi"},
    };
    for (const Case& c : cases) {
        const auto flow = panel::WelcomeFlow::make(c.status, true);
        const auto scene = panel::WelcomeScene::make(flow, c.status, true);
        std::vector<std::string> pills;
        for (const auto& element : scene.elements) {
            if (element.kind == panel::WelcomeElement::Kind::pill) {
                pills.push_back(element.text);
            }
        }
        EXPECT_EQ(pills, std::vector<std::string>{c.pill}) << c.name;

        const auto companion = CompanionStatus::make(c.status, true, false);
        EXPECT_EQ(panel::PanelHeader::make(companion, c.status).statusText, c.panelHeadline) << c.name;
        EXPECT_EQ(panel::DeviceRow::make(companion),
                  (panel::DeviceRow{c.panelDevice, c.panelDetail, std::nullopt}))
            << c.name;

        EXPECT_EQ(companion.headline, c.settingsHeadline) << c.name;
        EXPECT_EQ(IPadTab::linkChipText(c.status, false, companion.detail), c.settingsChip) << c.name;
        if (c.panelDevice.starts_with("No iPad")) {
            // Both windows call the missing iPad by one rule.
            EXPECT_EQ(IPadTab::headerTitle(c.status), c.panelDevice) << c.name;
        }
    }
}

// A list of trusted iPads that was read and cannot be used (damaged, or an older copy, or a
// pairing key that could not be read) stops every route while no list is in force: the cable
// refuses each iPad, Wi-Fi does not listen. Every window says so, in the owner's words, and
// none invites a pairing: the welcome window's title, body and pill, the panel's header,
// device row and its own row, the settings window's header and the caption under its picture.
TEST(ConnectSurfaces, AListThatCannotBeUsed) {
    const auto unusable = [](std::string problem) {
        ReceiverStatus status;
        status.usb = Transport::ready();
        status.wifi = Transport::failed(problem);
        status.trustProblem = std::move(problem);
        return status;
    };
    struct Case {
        const char* name;
        ReceiverStatus status;
        std::string summary;
        std::string text;
    };
    const Case cases[] = {
        {"damaged", unusable(std::string(morvit_receiver::KeysFinding::damagedList)),
         "The list of trusted iPads is damaged.",
         "The list of trusted iPads is damaged: in Settings › iPad, choose Forget all iPads to start a new "
         "list; every iPad then pairs again."},
        {"an older copy", unusable(std::string(morvit_receiver::KeysFinding::olderList)),
         std::string(ConnectCopy::listOlderSummary), std::string(ConnectCopy::listOlder)},
        {"a key that could not be read", unusable("Link identity unavailable (no key store)."),
         "The pairing key can't be used.", "Link identity unavailable (no key store)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto scene =
            panel::WelcomeScene::make(panel::WelcomeFlow::make(c.status, true), c.status, true);
        ASSERT_GE(scene.elements.size(), 3U);
        EXPECT_EQ(scene.elements[0].text, "No iPad can connect yet");
        EXPECT_EQ(scene.elements[1].text, c.text);
        EXPECT_EQ(scene.elements[2].text, c.summary);

        const auto companion = CompanionStatus::make(c.status, true, false);
        EXPECT_EQ(panel::PanelHeader::make(companion, c.status).statusText, "Problem");
        EXPECT_EQ(panel::DeviceRow::make(companion),
                  (panel::DeviceRow{"Can't be reached", c.summary, std::nullopt}));
        panel::PanelRowInputs inputs;
        inputs.status = c.status;
        inputs.accessibilityGranted = true;
        const auto rows = panel::PanelRowList::make(inputs);
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(rows[0].kind, panel::PanelRow::Kind::pairingUnavailable);
        EXPECT_EQ(rows[0].title, PairingStateRow::unavailableTitle);
        EXPECT_EQ(rows[0].subtitle, c.text);
        EXPECT_EQ(rows[0].signal, panel::PanelRow::Signal::failed);
        EXPECT_TRUE(panel::PanelRows::make(inputs).unavailable);

        EXPECT_EQ(companion.headline, "Problem");
        EXPECT_EQ(IPadTab::headerTitle(c.status), "Can't be reached") << "as the panel's device row";
        EXPECT_EQ(IPadTab::linkChipText(c.status, false, companion.detail), c.summary);
        EXPECT_EQ(PairingStateRow::make(c.status).title(), "Pairing unavailable");
    }

    // A list in force while a later look failed: the routes work with it, the panel and the
    // welcome window still say what is wrong and how to mend it.
    ReceiverStatus inForce = cases[0].status;
    inForce.wifi = Transport::ready();
    inForce.trustedListRead = true;
    const auto companion = CompanionStatus::make(inForce, true, false);
    EXPECT_EQ(companion.headline, "Waiting");
    EXPECT_EQ(companion.detail, cases[0].summary);
    panel::PanelRowInputs inputs;
    inputs.status = inForce;
    inputs.accessibilityGranted = true;
    EXPECT_EQ(panel::PanelRowList::make(inputs).front().kind, panel::PanelRow::Kind::pairingUnavailable);
    const auto scene = panel::WelcomeScene::make(panel::WelcomeFlow::make(inForce, true), inForce, true);
    EXPECT_EQ(scene.elements[0].text, "Open Vesk XT on your iPad");
    EXPECT_EQ(scene.elements[2].text, cases[0].summary);

    // Keys held back for the owner have their own row, in the panel as in the welcome window.
    ReceiverStatus held = cases[0].status;
    held.keychainApproval = ReceiverStatus::KeychainApproval::needed;
    inputs.status = held;
    EXPECT_FALSE(panel::PanelRows::make(inputs).unavailable);
    EXPECT_TRUE(panel::PanelRows::make(inputs).keychain);
}

}  // namespace
}  // namespace dirida_zurudidor::settings
