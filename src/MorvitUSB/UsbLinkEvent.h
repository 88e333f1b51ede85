#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "MorvitUSB/UnixSocket.h"
#include "MorvitUSB/UsbDeviceFilter.h"
#include "MorvitUSB/UsbLinkID.h"
#include "MorvitUSB/UsbTunnel.h"
#include "MorvitUSB/UsbmuxListenSession.h"
#include "MorvitUSB/UsbmuxProtocol.h"

namespace morvit_usb {

// Why a cable link ended, or a connection that had not opened failed.
// describe() gives the text for the log.
class UsbLinkCloseReason {
public:
    // The tunnel's own ending: a refused or malformed Connect, no result, the
    // link session closing.
    struct Tunnel {
        UsbTunnel::CloseReason reason;
        bool operator==(const Tunnel&) const = default;
    };
    // The tunnel socket could not be connected.
    struct CannotReachDaemon {
        UnixSocket::ConnectError error;
        bool operator==(const CannotReachDaemon&) const = default;
    };
    struct ConnectNotSent {
        bool operator==(const ConnectNotSent&) const = default;
    };
    // The socket's read watch could not be installed, so it would never be read.
    struct CannotWatch {
        bool operator==(const CannotWatch&) const = default;
    };
    struct PeerClosed {
        bool operator==(const PeerClosed&) const = default;
    };
    struct HelloNotSent {
        bool operator==(const HelloNotSent&) const = default;
    };
    struct StoppedTakingData {
        bool operator==(const StoppedTakingData&) const = default;
    };
    struct KeepaliveNotSent {
        bool operator==(const KeepaliveNotSent&) const = default;
    };
    struct CableDetached {
        bool operator==(const CableDetached&) const = default;
    };
    struct ListenLost {
        bool operator==(const ListenLost&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct RefusedTooOften {
        bool operator==(const RefusedTooOften&) const = default;
    };
    // Closed or refused by the owner, with its own words.
    struct ByOwner {
        std::string reason;
        bool operator==(const ByOwner&) const = default;
    };
    using Value = std::variant<Tunnel, CannotReachDaemon, ConnectNotSent, CannotWatch, PeerClosed,
                               HelloNotSent, StoppedTakingData, KeepaliveNotSent, CableDetached, ListenLost,
                               Stopped, RefusedTooOften, ByOwner>;

    static UsbLinkCloseReason tunnel(UsbTunnel::CloseReason reason) {
        return UsbLinkCloseReason{Tunnel{std::move(reason)}};
    }
    static UsbLinkCloseReason cannotReachDaemon(UnixSocket::ConnectError error) {
        return UsbLinkCloseReason{CannotReachDaemon{std::move(error)}};
    }
    static UsbLinkCloseReason connectNotSent() { return UsbLinkCloseReason{ConnectNotSent{}}; }
    static UsbLinkCloseReason cannotWatch() { return UsbLinkCloseReason{CannotWatch{}}; }
    static UsbLinkCloseReason peerClosed() { return UsbLinkCloseReason{PeerClosed{}}; }
    static UsbLinkCloseReason helloNotSent() { return UsbLinkCloseReason{HelloNotSent{}}; }
    static UsbLinkCloseReason stoppedTakingData() { return UsbLinkCloseReason{StoppedTakingData{}}; }
    static UsbLinkCloseReason keepaliveNotSent() { return UsbLinkCloseReason{KeepaliveNotSent{}}; }
    static UsbLinkCloseReason cableDetached() { return UsbLinkCloseReason{CableDetached{}}; }
    static UsbLinkCloseReason listenLost() { return UsbLinkCloseReason{ListenLost{}}; }
    static UsbLinkCloseReason stopped() { return UsbLinkCloseReason{Stopped{}}; }
    static UsbLinkCloseReason refusedTooOften() { return UsbLinkCloseReason{RefusedTooOften{}}; }
    static UsbLinkCloseReason byOwner(std::string reason) {
        return UsbLinkCloseReason{ByOwner{std::move(reason)}};
    }

    const Value& value() const { return value_; }
    // e.g. "cable detached", "cannot reach usbmuxd: connect(111)", "stream closed: helloTimeout";
    // an owner's reason as given.
    std::string describe() const;
    bool operator==(const UsbLinkCloseReason&) const = default;

private:
    explicit UsbLinkCloseReason(Value value) : value_(std::move(value)) {}
    Value value_;
};

// Why a Listen attempt failed or the Listen connection was lost.
// describe() gives the text for the log.
class UsbListenFailure {
public:
    // The daemon's socket could not be connected.
    struct CannotReach {
        UnixSocket::Address address;
        UnixSocket::ConnectError error;
        bool operator==(const CannotReach&) const = default;
    };
    struct ListenNotSent {
        bool operator==(const ListenNotSent&) const = default;
    };
    // The connection reached its end or failed.
    struct DaemonClosed {
        bool operator==(const DaemonClosed&) const = default;
    };
    // The daemon took the connection but never answered the Listen.
    struct NoListenResult {
        bool operator==(const NoListenResult&) const = default;
    };
    // The connection's read watch could not be installed.
    struct CannotWatch {
        bool operator==(const CannotWatch&) const = default;
    };
    // What the daemon sent made the Listen connection unusable.
    struct Session {
        UsbmuxListenSession::FailReason reason;
        bool operator==(const Session&) const = default;
    };
    using Value =
        std::variant<CannotReach, ListenNotSent, DaemonClosed, NoListenResult, CannotWatch, Session>;

    static UsbListenFailure cannotReach(UnixSocket::Address address, UnixSocket::ConnectError error) {
        return UsbListenFailure{CannotReach{std::move(address), std::move(error)}};
    }
    static UsbListenFailure listenNotSent() { return UsbListenFailure{ListenNotSent{}}; }
    static UsbListenFailure daemonClosed() { return UsbListenFailure{DaemonClosed{}}; }
    static UsbListenFailure noListenResult() { return UsbListenFailure{NoListenResult{}}; }
    static UsbListenFailure cannotWatch() { return UsbListenFailure{CannotWatch{}}; }
    static UsbListenFailure session(UsbmuxListenSession::FailReason reason) {
        return UsbListenFailure{Session{std::move(reason)}};
    }

    const Value& value() const { return value_; }
    // e.g. "cannot reach usbmuxd at /var/run/usbmuxd: connect(2)", "usbmuxd closed the listen connection".
    std::string describe() const;
    bool operator==(const UsbListenFailure&) const = default;

private:
    explicit UsbListenFailure(Value value) : value_(std::move(value)) {}
    Value value_;
};

// What the USB link service reports to its owner.
class UsbLinkEvent {
public:
    struct ListenFailed {
        UsbListenFailure reason;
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
        UsbLinkCloseReason reason;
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
        UsbLinkCloseReason reason;
        bool operator==(const Closed&) const = default;
    };
    struct Listening {
        bool operator==(const Listening&) const = default;
    };
    using Value = std::variant<ListenFailed, DeviceAttached, DeviceDetached, ConnectFailed, Opened, Payload,
                               Closed, Listening>;

    static UsbLinkEvent listenFailed(UsbListenFailure reason, bool retrying) {
        return UsbLinkEvent{ListenFailed{std::move(reason), retrying}};
    }
    static UsbLinkEvent deviceAttached(UsbDevice device, UsbDeviceFilter::Verdict verdict) {
        return UsbLinkEvent{DeviceAttached{std::move(device), verdict}};
    }
    static UsbLinkEvent deviceDetached(std::int64_t deviceID) {
        return UsbLinkEvent{DeviceDetached{deviceID}};
    }
    static UsbLinkEvent connectFailed(std::int64_t deviceID, UsbLinkCloseReason reason, bool gaveUp) {
        return UsbLinkEvent{ConnectFailed{deviceID, std::move(reason), gaveUp}};
    }
    static UsbLinkEvent opened(UsbLinkID id) { return UsbLinkEvent{Opened{id}}; }
    static UsbLinkEvent payload(std::vector<std::uint8_t> bytes, UsbLinkID from) {
        return UsbLinkEvent{Payload{std::move(bytes), from}};
    }
    static UsbLinkEvent closed(UsbLinkID id, UsbLinkCloseReason reason) {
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
