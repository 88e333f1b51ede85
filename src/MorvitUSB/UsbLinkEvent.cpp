#include "MorvitUSB/UsbLinkEvent.h"

#include <charconv>
#include <type_traits>

namespace morvit_usb {

namespace {

template <typename Integer>
std::string decimal(Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

std::string UsbLinkID::description() const {
    return "USB device " + decimal(deviceID) + " #" + decimal(serial);
}

std::string UsbLinkEvent::describe() const {
    return std::visit(
        [](const auto& event) -> std::string {
            using Case = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Case, ListenFailed>) {
                return "listenFailed(" + quoted(event.reason) + ", retrying: " + flag(event.retrying) + ")";
            } else if constexpr (std::is_same_v<Case, DeviceAttached>) {
                return "deviceAttached(" + event.device.describe() + ", " +
                       std::string(morvit_usb::describe(event.verdict)) + ")";
            } else if constexpr (std::is_same_v<Case, DeviceDetached>) {
                return "deviceDetached(deviceID: " + decimal(event.deviceID) + ")";
            } else if constexpr (std::is_same_v<Case, ConnectFailed>) {
                return "connectFailed(deviceID: " + decimal(event.deviceID) +
                       ", reason: " + quoted(event.reason) + ", gaveUp: " + flag(event.gaveUp) + ")";
            } else if constexpr (std::is_same_v<Case, Opened>) {
                return "opened(" + event.id.description() + ")";
            } else if constexpr (std::is_same_v<Case, Payload>) {
                return "payload(" + decimal(event.bytes.size()) +
                       " bytes, from: " + event.from.description() + ")";
            } else if constexpr (std::is_same_v<Case, Closed>) {
                return "closed(" + event.id.description() + ", reason: " + quoted(event.reason) + ")";
            } else {
                return "listening";
            }
        },
        value_);
}

}  // namespace morvit_usb
