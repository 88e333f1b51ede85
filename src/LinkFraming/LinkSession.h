/*
 * Declares the state of one link end and the three closed sets of values it speaks in: why it
 * closed, which phase it is in, and what happened. A session starts out awaiting the peer's hello,
 * becomes open when an acceptable one arrives, and ends closed, which is final. The owner passes
 * received bytes to receive and calls tick regularly, because time-outs are noticed only there. A
 * close found by receive arrives as an event, while one found by tick arrives as its return value,
 * so the owner must watch both.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "Base/Time.h"
#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"

namespace link_framing {

// One end of a cable link once the byte stream is connected. Does no I/O: the
// owner hands in bytes and the monotonic time, sends helloFrame(), and acts on
// the events returned.
class LinkSession {
public:
    // A variant behind a private constructor: values are made through the named factories, so a
    // reason carries just the data its kind needs. Equality compares the kind and that data, so
    // versionMismatch(1) differs from versionMismatch(2).
    class CloseReason {
    public:
        struct VersionMismatch {
            // The version number the peer's hello carried, not this end's own.
            std::uint16_t peer;
            bool operator==(const VersionMismatch&) const = default;
        };
        struct Framing {
            LinkFrameDecoder::Failure failure;
            bool operator==(const Framing&) const = default;
        };
        struct NotHello {
            bool operator==(const NotHello&) const = default;
        };
        // The peer's hello named the same role as this end, so the two ends cannot be a pair.
        struct WrongRole {
            bool operator==(const WrongRole&) const = default;
        };
        struct DuplicateHello {
            bool operator==(const DuplicateHello&) const = default;
        };
        struct HelloTimeout {
            bool operator==(const HelloTimeout&) const = default;
        };
        struct Silent {
            bool operator==(const Silent&) const = default;
        };
        using Value =
            std::variant<VersionMismatch, Framing, NotHello, WrongRole, DuplicateHello, HelloTimeout, Silent>;

        static CloseReason versionMismatch(std::uint16_t peer) { return CloseReason{VersionMismatch{peer}}; }
        static CloseReason framing(LinkFrameDecoder::Failure failure) {
            return CloseReason{Framing{failure}};
        }
        static CloseReason notHello() { return CloseReason{NotHello{}}; }
        static CloseReason wrongRole() { return CloseReason{WrongRole{}}; }
        static CloseReason duplicateHello() { return CloseReason{DuplicateHello{}}; }
        static CloseReason helloTimeout() { return CloseReason{HelloTimeout{}}; }
        static CloseReason silent() { return CloseReason{Silent{}}; }

        const Value& value() const { return value_; }
        // The text used in log lines and tunnel close texts, e.g. "versionMismatch(peer: 1)".
        std::string describe() const;
        bool operator==(const CloseReason&) const = default;

    private:
        explicit CloseReason(Value value) : value_(value) {}
        Value value_;
    };

    // The lasting state, as opposed to Event, which is handed out once. Its Closed keeps the
    // reason, so the owner can still read it from phase() later.
    class Phase {
    public:
        struct Closed {
            CloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        struct AwaitingHello {
            bool operator==(const AwaitingHello&) const = default;
        };
        struct Open {
            bool operator==(const Open&) const = default;
        };
        using Value = std::variant<Closed, AwaitingHello, Open>;

        static Phase closed(CloseReason reason) { return Phase{Closed{reason}}; }
        static Phase awaitingHello() { return Phase{AwaitingHello{}}; }
        static Phase open() { return Phase{Open{}}; }

        const Value& value() const { return value_; }
        std::string describe() const;
        bool operator==(const Phase&) const = default;

    private:
        explicit Phase(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    class Event {
    public:
        struct Payload {
            // The unframed payload, owned by the event, so it outlives the bytes passed to
            // receive.
            std::vector<std::uint8_t> bytes;
            bool operator==(const Payload&) const = default;
        };
        struct Closed {
            CloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        // Emitted once per session, when the peer's hello is accepted; payload events can only
        // follow it.
        struct Opened {
            bool operator==(const Opened&) const = default;
        };
        using Value = std::variant<Payload, Closed, Opened>;

        static Event payload(std::vector<std::uint8_t> bytes) { return Event{Payload{std::move(bytes)}}; }
        static Event closed(CloseReason reason) { return Event{Closed{reason}}; }
        static Event opened() { return Event{Opened{}}; }

        const Value& value() const { return value_; }
        std::string describe() const;
        bool operator==(const Event&) const = default;

    private:
        explicit Event(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // Counted from startedAt_, not from the last payload, so neither a half-received hello nor
    // noteHeard extends it.
    static constexpr base::Duration helloTimeoutNanos = base::Duration::seconds(2);
    // The pace at which an open end sends LinkKeepalive::payload.
    static constexpr base::Duration keepaliveIntervalNanos = base::Duration::milliseconds(250);
    // Offered to owners that want a silence time-out; the cable link passes none.
    static constexpr base::Duration silenceDefaultNanos = base::Duration::seconds(1);

    // Without a silence time-out, tick does not close an open session however long the peer is
    // quiet. The hello time-out applies either way.
    LinkSession(LinkHello::Role local, std::optional<base::Duration> silenceTimeoutNanos, base::Instant now);

    // This end's framed hello (10 bytes); the owner sends it first.
    std::vector<std::uint8_t> helloFrame() const;

    // Takes any slice of the stream: a call may return no events, or several if it completes
    // several frames. A closed event, if present, is the last. Call it from one place in stream
    // order, since the decoder keeps its state between calls.
    std::vector<Event> receive(std::span<const std::uint8_t> bytes, base::Instant now);
    // Closes the session when a time-out has run out and returns its reason.
    std::optional<CloseReason> tick(base::Instant now);
    bool isOpen() const { return std::holds_alternative<Phase::Open>(phase_.value()); }
    // Lets the owner count a sign of life that did not come through receive. It moves only the
    // silence clock, and only forwards: with 5 s stored, passing 4 s changes nothing.
    void noteHeard(base::Instant now);

    LinkHello::Role local() const { return local_; }
    std::optional<base::Duration> silenceTimeoutNanos() const { return silenceTimeoutNanos_; }
    const Phase& phase() const { return phase_; }
    const LinkFrameDecoder& decoder() const { return decoder_; }
    base::Instant startedAt() const { return startedAt_; }
    base::Instant lastHeard() const { return lastHeard_; }

private:
    // May change phase_, so payloads must be passed in the order they arrived.
    std::optional<Event> handle(std::vector<std::uint8_t> payload);

    LinkHello::Role local_;
    std::optional<base::Duration> silenceTimeoutNanos_;
    // Phase has no default constructor, so the starting phase has to be named here.
    Phase phase_ = Phase::awaitingHello();
    LinkFrameDecoder decoder_;
    // Set at construction and not moved by any method; the base of the hello time-out.
    base::Instant startedAt_;
    // The latest time known for a sign of life; it is only ever raised, and tick measures silence
    // from it.
    base::Instant lastHeard_;
};

}  // namespace link_framing
