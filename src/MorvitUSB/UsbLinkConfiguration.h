#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "LinkFraming/LinkHello.h"
#include "MorvitUSB/UsbDeviceFilter.h"

namespace morvit_usb {

// What the USB link service is created with.
struct UsbLinkConfiguration {
    static constexpr std::string_view defaultProgName = "morvit-usb-1";
    static constexpr std::string_view defaultSocketPath = "/var/run/usbmuxd";
    static constexpr std::string_view defaultClientVersion = "morvit-usb-1";

    // Overridden by USBMUXD_SOCKET_ADDRESS when that is set (see UnixSocket::Address).
    std::string socketPath{defaultSocketPath};
    std::uint16_t port = link_framing::LinkPort::number;
    std::string progName{defaultProgName};
    std::string clientVersion{defaultClientVersion};
    UsbDeviceFilter filter{};
    bool connectToDevices = true;

    UsbLinkConfiguration() = default;
    explicit UsbLinkConfiguration(std::string programName) : progName(std::move(programName)) {}

    bool operator==(const UsbLinkConfiguration&) const = default;
};

}  // namespace morvit_usb
