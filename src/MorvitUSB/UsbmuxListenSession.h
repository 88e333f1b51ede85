#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "MorvitUSB/UsbmuxProtocol.h"

namespace morvit_usb {

// Reads the connection on which a Listen request was sent: the Listen result,
// then attach and detach notifications. Does no I/O.
class UsbmuxListenSession {
public:
    enum class Phase : std::uint8_t {
        awaitingResult,
        listening,
        failed,
    };

    // Why the Listen connection is unusable; describe() gives the text owners report.
    class FailReason {
    public:
        struct MalformedMessage {
            UsbmuxError error;
            bool operator==(const MalformedMessage&) const = default;
        };
        struct NotificationBeforeResult {
            bool operator==(const NotificationBeforeResult&) const = default;
        };
        struct Refused {
            UsbmuxResult result;
            bool operator==(const Refused&) const = default;
        };
        using Value = std::variant<MalformedMessage, NotificationBeforeResult, Refused>;

        static FailReason malformedMessage(UsbmuxError error) {
            return FailReason{MalformedMessage{std::move(error)}};
        }
        static FailReason notificationBeforeResult() { return FailReason{NotificationBeforeResult{}}; }
        static FailReason refused(UsbmuxResult result) { return FailReason{Refused{result}}; }

        const Value& value() const { return value_; }
        // "malformed usbmuxd message: badVersion(2)",
        // "usbmuxd sent a notification before the Listen result", "usbmuxd refused Listen: ok".
        std::string describe() const;
        bool operator==(const FailReason&) const = default;

    private:
        explicit FailReason(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    class Event {
    public:
        struct Attached {
            UsbDevice device;
            bool operator==(const Attached&) const = default;
        };
        struct Detached {
            std::int64_t deviceID;
            bool operator==(const Detached&) const = default;
        };
        struct Failed {
            FailReason reason;
            bool operator==(const Failed&) const = default;
        };
        struct Listening {
            bool operator==(const Listening&) const = default;
        };
        using Value = std::variant<Attached, Detached, Failed, Listening>;

        static Event attached(UsbDevice device) { return Event{Attached{std::move(device)}}; }
        static Event detached(std::int64_t deviceID) { return Event{Detached{deviceID}}; }
        static Event failed(FailReason reason) { return Event{Failed{std::move(reason)}}; }
        static Event listening() { return Event{Listening{}}; }

        const Value& value() const { return value_; }
        std::string describe() const;
        bool operator==(const Event&) const = default;

    private:
        explicit Event(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // Bytes read from the Listen socket; a failed event is always the last.
    std::vector<Event> receive(std::span<const std::uint8_t> bytes);
    bool isListening() const { return phase_ == Phase::listening; }
    Phase phase() const { return phase_; }

private:
    std::vector<Event> fail(std::vector<Event> events, FailReason reason);

    Phase phase_ = Phase::awaitingResult;
    UsbmuxPacketDecoder decoder_;
};

}  // namespace morvit_usb
