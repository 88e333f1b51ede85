#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "MorvitUSB/UsbDeviceFilter.h"
#include "MorvitUSB/UsbmuxProtocol.h"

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

// What the USB link service reports to its owner.
class UsbLinkEvent {
public:
    struct ListenFailed {
        std::string reason;
        bool retrying = false;
        bool operator==(const ListenFailed&) const = default;
    };
    struct DeviceAttached {
        UsbDevice device;
        UsbDeviceFilter::Verdict verdict = UsbDeviceFilter::Verdict::accept;
        bool operator==(const DeviceAttached&) const = default;
    };
    struct DeviceDetached {
        std::int64_t deviceID = 0;
        bool operator==(const DeviceDetached&) const = default;
    };
    struct ConnectFailed {
        std::int64_t deviceID = 0;
        std::string reason;
        bool gaveUp = false;
        bool operator==(const ConnectFailed&) const = default;
    };
    struct Opened {
        UsbLinkID id;
        bool operator==(const Opened&) const = default;
    };
    struct Payload {
        std::vector<std::uint8_t> bytes;
        UsbLinkID from;
        bool operator==(const Payload&) const = default;
    };
    struct Closed {
        UsbLinkID id;
        std::string reason;
        bool operator==(const Closed&) const = default;
    };
    struct Listening {
        bool operator==(const Listening&) const = default;
    };
    using Value = std::variant<ListenFailed, DeviceAttached, DeviceDetached, ConnectFailed, Opened, Payload,
                               Closed, Listening>;

    static UsbLinkEvent listenFailed(std::string reason, bool retrying) {
        return UsbLinkEvent{ListenFailed{std::move(reason), retrying}};
    }
    static UsbLinkEvent deviceAttached(UsbDevice device, UsbDeviceFilter::Verdict verdict) {
        return UsbLinkEvent{DeviceAttached{std::move(device), verdict}};
    }
    static UsbLinkEvent deviceDetached(std::int64_t deviceID) {
        return UsbLinkEvent{DeviceDetached{deviceID}};
    }
    static UsbLinkEvent connectFailed(std::int64_t deviceID, std::string reason, bool gaveUp) {
        return UsbLinkEvent{ConnectFailed{deviceID, std::move(reason), gaveUp}};
    }
    static UsbLinkEvent opened(UsbLinkID id) { return UsbLinkEvent{Opened{id}}; }
    static UsbLinkEvent payload(std::vector<std::uint8_t> bytes, UsbLinkID from) {
        return UsbLinkEvent{Payload{std::move(bytes), from}};
    }
    static UsbLinkEvent closed(UsbLinkID id, std::string reason) {
        return UsbLinkEvent{Closed{id, std::move(reason)}};
    }
    static UsbLinkEvent listening() { return UsbLinkEvent{Listening{}}; }

    const Value& value() const { return value_; }
    // e.g. "closed(USB device 3 #12, reason: \"cable detached\")".
    std::string describe() const;
    bool operator==(const UsbLinkEvent&) const = default;

private:
    explicit UsbLinkEvent(Value value) : value_(std::move(value)) {}
    Value value_;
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
