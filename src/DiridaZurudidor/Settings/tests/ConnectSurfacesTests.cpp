#include <gtest/gtest.h>

#include "DiridaZurudidor/Panel/PanelStatus.h"
#include "DiridaZurudidor/Panel/WelcomeFlow.h"
#include "DiridaZurudidor/Settings/IPadTab.h"
#include "DiridaZurudidorCore/CompanionCopy.h"
#include "DiridaZurudidorCore/CompanionStatus.h"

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

}  // namespace
}  // namespace dirida_zurudidor::settings
