#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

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

    class Event {
    public:
        struct Payload {
            std::vector<std::uint8_t> bytes;
            bool operator==(const Payload&) const = default;
        };
        struct Closed {
            std::string reason;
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
        static Event closed(std::string reason) { return Event{Closed{std::move(reason)}}; }
        static Event tunnelOpen() { return Event{TunnelOpen{}}; }
        static Event opened() { return Event{Opened{}}; }

        const Value& value() const { return value_; }
        std::string describe() const;
        bool operator==(const Event&) const = default;

    private:
        explicit Event(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    static constexpr std::uint64_t connectTimeoutNanos = 3'000'000'000;

    explicit UsbTunnel(std::uint64_t now);

    // Bytes read from the tunnel socket; a closed event is always the last.
    std::vector<Event> receive(std::span<const std::uint8_t> bytes, std::uint64_t now);
    // The close text when a time-out ends the tunnel now.
    std::optional<std::string> tick(std::uint64_t now);
    // The Connect was accepted and the iPad's hello too.
    bool isOpen() const;
    bool isClosed() const { return std::holds_alternative<Phase::Closed>(phase_.value()); }
    const Phase& phase() const { return phase_; }
    std::uint64_t startedAt() const { return startedAt_; }

    // The Mac's framed hello, version 2; sent once the tunnel is open.
    static std::vector<std::uint8_t> macHelloFrame();

private:
    std::vector<Event> close(std::string reason);
    std::vector<Event> receiveStream(link_framing::LinkSession& session, std::span<const std::uint8_t> bytes,
                                     std::uint64_t now);

    Phase phase_;
    std::uint64_t startedAt_;
};

}  // namespace morvit_usb
