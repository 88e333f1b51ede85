#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "MorvitQUIC/LinkPeerID.h"
#include "MorvitReceiver/ReceiverRoute.h"
#include "MorvitUSB/UsbLinkEvent.h"

namespace morvit_receiver {

// One iPad connection as the receiver and its core know it: a QUIC connection
// of the Wi-Fi route or a cable link through usbmuxd.
class ReceiverEndpoint {
public:
    using Value = std::variant<morvit_quic::LinkPeerID, morvit_usb::UsbLinkID>;

    static ReceiverEndpoint wifi(morvit_quic::LinkPeerID peer) { return ReceiverEndpoint(peer); }
    static ReceiverEndpoint usb(morvit_usb::UsbLinkID link) { return ReceiverEndpoint(link); }

    const Value& value() const { return value_; }
    const morvit_quic::LinkPeerID* wifiPeer() const { return std::get_if<morvit_quic::LinkPeerID>(&value_); }
    const morvit_usb::UsbLinkID* usbLink() const { return std::get_if<morvit_usb::UsbLinkID>(&value_); }
    ReceiverRoute route() const { return usbLink() != nullptr ? ReceiverRoute::usb : ReceiverRoute::wifi; }
    // "Wi-Fi peer-3", "USB device 7 #2".
    std::string description() const;

    bool operator==(const ReceiverEndpoint&) const = default;

private:
    explicit ReceiverEndpoint(Value value) : value_(value) {}
    Value value_;
};

// The iPad an event comes from.
struct ReceiverPeer {
    ReceiverEndpoint endpoint;
    bool operator==(const ReceiverPeer&) const = default;
};

// The peer of a Display mode session.
struct DisplayEndpoint {
    // The route a session is tied to: a cable by its device id (so a re-plugged
    // iPad keeps its route), or Wi-Fi.
    class Route {
    public:
        struct Usb {
            std::int64_t deviceID = 0;
            bool operator==(const Usb&) const = default;
        };
        struct Wifi {
            bool operator==(const Wifi&) const = default;
        };
        using Value = std::variant<Usb, Wifi>;

        static Route usb(std::int64_t deviceID) { return Route(Usb{deviceID}); }
        static Route wifi() { return Route(Wifi{}); }

        const Value& value() const { return value_; }
        const Usb* asUsb() const { return std::get_if<Usb>(&value_); }
        bool operator==(const Route&) const = default;

    private:
        explicit Route(Value value) : value_(value) {}
        Value value_;
    };

    ReceiverEndpoint endpoint;

    // A cable link's description ("USB device 7 #2"), or "Wi-Fi peer-3".
    std::string description() const;
    Route route() const;

    bool operator==(const DisplayEndpoint&) const = default;
};

}  // namespace morvit_receiver

template <>
struct std::hash<morvit_receiver::ReceiverEndpoint> {
    std::size_t operator()(const morvit_receiver::ReceiverEndpoint& endpoint) const noexcept;
};

template <>
struct std::hash<morvit_receiver::ReceiverPeer> {
    std::size_t operator()(const morvit_receiver::ReceiverPeer& peer) const noexcept {
        return std::hash<morvit_receiver::ReceiverEndpoint>{}(peer.endpoint);
    }
};

template <>
struct std::hash<morvit_receiver::DisplayEndpoint> {
    std::size_t operator()(const morvit_receiver::DisplayEndpoint& display) const noexcept {
        return std::hash<morvit_receiver::ReceiverEndpoint>{}(display.endpoint);
    }
};

template <>
struct std::hash<morvit_receiver::DisplayEndpoint::Route> {
    std::size_t operator()(const morvit_receiver::DisplayEndpoint::Route& route) const noexcept;
};
