#include "tools/tablet-probe/UsbDeviceWatch.h"

#include <cstdio>

namespace tablet_probe {

namespace {

std::string productText(const std::optional<std::int64_t>& productID) {
    if (!productID) {
        return "product id unknown";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "product id %lld (0x%04llX)", static_cast<long long>(*productID),
                  static_cast<unsigned long long>(*productID));
    return buffer;
}

std::string connectionText(const std::optional<std::string>& connectionType) {
    if (!connectionType) {
        return "connection unknown";
    }
    if (*connectionType == "USB") {
        return "USB";
    }
    if (*connectionType == "Network") {
        return "network";
    }
    // Any other kind the daemon names is shown as given.
    return "connection " + *connectionType;
}

}  // namespace

std::optional<std::string> usbDeviceLine(const morvit_usb::UsbLinkEvent& event) {
    using morvit_usb::UsbLinkEvent;
    if (std::holds_alternative<UsbLinkEvent::Listening>(event.value())) {
        return "listening to usbmuxd";
    }
    if (const auto* failed = std::get_if<UsbLinkEvent::ListenFailed>(&event.value())) {
        return "usbmuxd: " + failed->reason + (failed->retrying ? "; retrying" : "; giving up");
    }
    if (const auto* attached = std::get_if<UsbLinkEvent::DeviceAttached>(&event.value())) {
        const morvit_usb::UsbDevice& d = attached->device;
        return "attached: device " + std::to_string(d.deviceID) + ", " + productText(d.productID) + ", " +
               connectionText(d.connectionType);
    }
    if (const auto* detached = std::get_if<UsbLinkEvent::DeviceDetached>(&event.value())) {
        return "detached: device " + std::to_string(detached->deviceID);
    }
    return std::nullopt;
}

std::shared_ptr<morvit_usb::UsbLinkService> startUsbDeviceWatch(
    platform::executor::Executor& executor, std::function<void(const std::string&)> onLine) {
    morvit_usb::UsbLinkConfiguration configuration("tablet-probe");
    // Only the Listen connection: the listing must not open links to the devices.
    configuration.connectToDevices = false;
    std::shared_ptr<morvit_usb::UsbLinkService> service = morvit_usb::UsbLinkService::make(
        configuration, executor, [onLine = std::move(onLine)](const morvit_usb::UsbLinkEvent& event) {
            if (std::optional<std::string> line = usbDeviceLine(event)) {
                onLine(*line);
            }
        });
    service->start();
    return service;
}

}  // namespace tablet_probe
