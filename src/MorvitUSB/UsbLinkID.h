#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace morvit_usb {

// One cable connection: usbmuxd's attachment number and the service's tunnel
// serial (a reconnection gets a new serial; the first tunnel is 1).
struct UsbLinkID {
    std::int64_t deviceID = 0;
    std::uint64_t serial = 0;

    // "USB device 3 #12".
    std::string description() const;
    bool operator==(const UsbLinkID&) const = default;
};

}  // namespace morvit_usb

template <>
struct std::hash<morvit_usb::UsbLinkID> {
    std::size_t operator()(const morvit_usb::UsbLinkID& id) const noexcept {
        const std::size_t device = std::hash<std::int64_t>{}(id.deviceID);
        return device ^ (std::hash<std::uint64_t>{}(id.serial) + 0x9e3779b97f4a7c15ULL + (device << 6) +
                         (device >> 2));
    }
};
