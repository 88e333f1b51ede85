#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "MorvitUSB/UsbLinkEvent.h"
#include "MorvitUSB/UsbLinkService.h"
#include "Platform/Executor/Executor.h"

namespace tablet_probe {

// Text from the daemon or the environment made safe for a terminal: control
// characters (C0, DEL and C1) become \u{..} and bytes that are not UTF-8
// become \x{..}, so no escape sequence reaches the terminal; backslashes are
// doubled so the escapes cannot be forged.
std::string terminalText(std::string_view text);

// The line usb-devices prints for a USB link event, none for events it does not show.
// e.g. "attached: device 3, product id 4779 (0x12AB), USB". Texts from the
// daemon are passed through terminalText.
std::optional<std::string> usbDeviceLine(const morvit_usb::UsbLinkEvent& event);

// What a watch has seen of its Listen request, kept on its executor.
struct UsbDeviceWatchState {
    bool accepted = false;
    // The reason of the latest failed Listen attempt.
    std::optional<std::string> lastFailure;

    // Why the listing failed, for the error line, or none once usbmuxd accepted the Listen.
    std::optional<std::string> failure() const;
};

// Listens to usbmuxd (USBMUXD_SOCKET_ADDRESS when set) without connecting to
// any device, hands each line to onLine on the executor and keeps state up to
// date there. Call on the executor; stop the returned service and read state there too.
std::shared_ptr<morvit_usb::UsbLinkService> startUsbDeviceWatch(
    platform::executor::Executor& executor, std::function<void(const std::string&)> onLine,
    std::shared_ptr<UsbDeviceWatchState> state = nullptr);

}  // namespace tablet_probe
