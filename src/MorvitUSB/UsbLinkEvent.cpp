/*
 * Turns link events, and the reasons and ids they carry, into one-line texts.
 * UsbLinkEvent::describe() builds the outer text and calls the describe functions of the parts
 * inside it. Reason texts are returned raw by their own types and escaped only when an event
 * embeds them, so code that logs a reason by itself has to do its own escaping.
 */
#include "MorvitUSB/UsbLinkEvent.h"

#include <charconv>
#include <type_traits>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace morvit_usb {

namespace {

// A 64-bit value needs at most 20 characters including a sign, so the buffer cannot run out.
// to_chars writes no terminating zero, which is why the string is built from the pointer range.
template <typename Integer>
std::string decimal(Integer value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Escaped, so that texts from the daemon or the owner cannot break a log line.
std::string quoted(const std::string& text) {
    return base::CaseText::quoted(text);
}

std::string flag(bool value) {
    return value ? "true" : "false";
}

}  // namespace

// Each lambda returns std::string because std::visit needs one common return type; a bare literal
// would break the build. The number in the RefusedTooOften text is written out by hand, so it has
// to be changed together with UsbConnectScheduler::maxRefusals. The ByOwner text is passed on
// unchanged.
std::string UsbLinkCloseReason::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Tunnel& c) { return c.reason.describe(); },
            [](const CannotReachDaemon& c) { return "cannot reach usbmuxd: " + c.error.describe(); },
            [](const ConnectNotSent&) { return std::string("cannot send Connect to usbmuxd"); },
            [](const CannotWatch&) { return std::string("cannot watch the usbmuxd connection"); },
            [](const PeerClosed&) { return std::string("the iPad or usbmuxd closed the connection"); },
            [](const HelloNotSent&) { return std::string("cannot send hello"); },
            [](const StoppedTakingData&) { return std::string("the iPad stopped taking data"); },
            [](const KeepaliveNotSent&) { return std::string("keepalive could not be sent"); },
            [](const CableDetached&) { return std::string("cable detached"); },
            [](const ListenLost&) { return std::string("usbmuxd connection lost"); },
            [](const Stopped&) { return std::string("USB link stopped"); },
            [](const RefusedTooOften&) { return std::string("refused 5 times"); },
            [](const ByOwner& c) { return c.reason; },
        },
        value_);
}

// The CannotReach text names the address as well as the error, unlike the close reason of the same
// name. A Session failure has no wording of its own and passes on the text of its inner reason.
std::string UsbListenFailure::describe() const {
    return std::visit(
        base::Overloaded{
            [](const CannotReach& c) {
                return "cannot reach usbmuxd at " + c.address.describe() + ": " + c.error.describe();
            },
            [](const ListenNotSent&) { return std::string("cannot send Listen to usbmuxd"); },
            [](const DaemonClosed&) { return std::string("usbmuxd closed the listen connection"); },
            [](const NoListenResult&) { return std::string("no Listen result from usbmuxd"); },
            [](const CannotWatch&) { return std::string("cannot watch the listen connection"); },
            [](const Session& c) { return c.reason.describe(); },
        },
        value_);
}

// For example, deviceID 3 with serial 7 gives "USB device 3 #7".
std::string UsbLinkID::description() const {
    return "USB device " + decimal(deviceID) + " #" + decimal(serial);
}

std::string UsbLinkEvent::describe() const {
    // One generic lambda handles every alternative, with the return type spelled out because the
    // last branch returns a plain literal. decay_t strips the const reference from the event's
    // type; without it no is_same_v test would match and every event would read "listening".
    return std::visit(
        [](const auto& event) -> std::string {
            using Case = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Case, ListenFailed>) {
                return "listenFailed(" + quoted(event.reason.describe()) +
                       ", retrying: " + flag(event.retrying) + ")";
            } else if constexpr (std::is_same_v<Case, DeviceAttached>) {
                // The namespace is spelled out because the member describe() hides the free
                // function, and the string_view it returns is made a std::string so that it can be
                // joined with +.
                return "deviceAttached(" + event.device.describe() + ", " +
                       std::string(morvit_usb::describe(event.verdict)) + ")";
            } else if constexpr (std::is_same_v<Case, DeviceDetached>) {
                return "deviceDetached(deviceID: " + decimal(event.deviceID) + ")";
            } else if constexpr (std::is_same_v<Case, ConnectFailed>) {
                return "connectFailed(deviceID: " + decimal(event.deviceID) +
                       ", reason: " + quoted(event.reason.describe()) + ", gaveUp: " + flag(event.gaveUp) +
                       ")";
            } else if constexpr (std::is_same_v<Case, Opened>) {
                return "opened(" + event.id.description() + ")";
            } else if constexpr (std::is_same_v<Case, Payload>) {
                // Gives only the size, so the payload's content stays out of the text.
                return "payload(" + decimal(event.bytes.size()) +
                       " bytes, from: " + event.from.description() + ")";
            } else if constexpr (std::is_same_v<Case, Closed>) {
                return "closed(" + event.id.description() + ", reason: " + quoted(event.reason.describe()) +
                       ")";
            } else {
                // Takes whatever the tests above did not match, so a new event type without its
                // own branch would compile and be reported as "listening".
                return "listening";
            }
        },
        value_);
}

}  // namespace morvit_usb
