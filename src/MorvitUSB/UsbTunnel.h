#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Base/Time.h"
#include "LinkFraming/LinkSession.h"
#include "MorvitUSB/UsbmuxProtocol.h"

namespace morvit_usb {

// Reads one connection on which a Connect request was sent: the Connect
// result, then the link to the iPad app in the Mac role. Does no I/O.
class UsbTunnel {
public:
    class Phase {
    public:
        struct AwaitingResult {
            UsbmuxPacketDecoder decoder;
        };
        struct Stream {
            link_framing::LinkSession session;
        };
        struct Closed {};
        using Value = std::variant<AwaitingResult, Stream, Closed>;

        explicit Phase(Value value) : value_(std::move(value)) {}
        const Value& value() const { return value_; }

    private:
        friend class UsbTunnel;
        Value& mutableValue() { return value_; }
        Value value_;
    };

    // Why a tunnel ended; describe() gives the text owners log and report.
    class CloseReason {
    public:
        struct MalformedReply {
            UsbmuxError error;
            bool operator==(const MalformedReply&) const = default;
        };
        struct AnsweredAnotherRequest {
            bool operator==(const AnsweredAnotherRequest&) const = default;
        };
        struct UnexpectedReply {
            UsbmuxReply reply;
            bool operator==(const UnexpectedReply&) const = default;
        };
        struct ConnectRefused {
            UsbmuxResult result;
            bool operator==(const ConnectRefused&) const = default;
        };
        struct NoConnectResult {
            bool operator==(const NoConnectResult&) const = default;
        };
        struct StreamClosed {
            link_framing::LinkSession::CloseReason reason;
            bool operator==(const StreamClosed&) const = default;
        };
        using Value = std::variant<MalformedReply, AnsweredAnotherRequest, UnexpectedReply, ConnectRefused,
                                   NoConnectResult, StreamClosed>;

        static CloseReason malformedReply(UsbmuxError error) {
            return CloseReason{MalformedReply{std::move(error)}};
        }
        static CloseReason answeredAnotherRequest() { return CloseReason{AnsweredAnotherRequest{}}; }
        static CloseReason unexpectedReply(UsbmuxReply reply) {
            return CloseReason{UnexpectedReply{std::move(reply)}};
        }
        static CloseReason connectRefused(UsbmuxResult result) { return CloseReason{ConnectRefused{result}}; }
        static CloseReason noConnectResult() { return CloseReason{NoConnectResult{}}; }
        static CloseReason streamClosed(link_framing::LinkSession::CloseReason reason) {
            return CloseReason{StreamClosed{reason}};
        }

        const Value& value() const { return value_; }
        // "malformed usbmuxd reply: badLength(0)", "usbmuxd answered another request",
        // "usbmuxd sent detached(deviceID: 4) instead of a Connect result",
        // "usbmuxd Connect failed: connectionRefused", "no Connect result from usbmuxd",
        // "stream closed: helloTimeout".
        std::string describe() const;
        bool operator==(const CloseReason&) const = default;

    private:
        explicit CloseReason(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    class Event {
    public:
        struct Payload {
            std::vector<std::uint8_t> bytes;
            bool operator==(const Payload&) const = default;
        };
        struct Closed {
            CloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        struct TunnelOpen {
            bool operator==(const TunnelOpen&) const = default;
        };
        struct Opened {
            bool operator==(const Opened&) const = default;
        };
        using Value = std::variant<Payload, Closed, TunnelOpen, Opened>;

        static Event payload(std::vector<std::uint8_t> bytes) { return Event{Payload{std::move(bytes)}}; }
        static Event closed(CloseReason reason) { return Event{Closed{std::move(reason)}}; }
        static Event tunnelOpen() { return Event{TunnelOpen{}}; }
        static Event opened() { return Event{Opened{}}; }

        const Value& value() const { return value_; }
        std::string describe() const;
        bool operator==(const Event&) const = default;

    private:
        explicit Event(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    static constexpr base::Duration connectTimeoutNanos = base::Duration::seconds(3);

    explicit UsbTunnel(base::Instant now);

    // Bytes read from the tunnel socket; a closed event is always the last.
    std::vector<Event> receive(std::span<const std::uint8_t> bytes, base::Instant now);
    // The close reason when a time-out ends the tunnel now.
    std::optional<CloseReason> tick(base::Instant now);
    // The Connect was accepted and the iPad's hello too.
    bool isOpen() const;
    bool isClosed() const { return std::holds_alternative<Phase::Closed>(phase_.value()); }
    const Phase& phase() const { return phase_; }
    base::Instant startedAt() const { return startedAt_; }

    // The Mac's framed hello, version 2; sent once the tunnel is open.
    static std::vector<std::uint8_t> macHelloFrame();

private:
    std::vector<Event> close(CloseReason reason);
    std::vector<Event> receiveStream(link_framing::LinkSession& session, std::span<const std::uint8_t> bytes,
                                     base::Instant now);

    Phase phase_;
    base::Instant startedAt_;
};

}  // namespace morvit_usb
