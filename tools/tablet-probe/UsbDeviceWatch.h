#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MorvitUSB/UsbLinkEvent.h"
#include "MorvitUSB/UsbLinkService.h"
#include "Platform/Executor/Executor.h"

namespace tablet_probe {

// The line usb-devices prints for a USB link event, none for events it does not show.
// e.g. "attached: device 3, product id 4779 (0x12AB), USB".
std::optional<std::string> usbDeviceLine(const morvit_usb::UsbLinkEvent& event);

// Listens to usbmuxd (USBMUXD_SOCKET_ADDRESS when set) without connecting to
// any device and hands each line to onLine on the executor. Call on the executor;
// stop the returned service there too.
std::shared_ptr<morvit_usb::UsbLinkService> startUsbDeviceWatch(
    platform::executor::Executor& executor, std::function<void(const std::string&)> onLine);

}  // namespace tablet_probe
