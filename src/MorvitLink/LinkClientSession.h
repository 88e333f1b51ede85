/*
 * Declares the client end of a link as an object that is handed bytes, user decisions and the
 * current time, and answers such calls with a list of events. A State is the one phase the session
 * is in; an Event is one thing for the caller to carry out or show, such as bytes to send, a
 * transcript to sign or a code to display. startPairing opens the conversation, receiveControl and
 * tick move it on, and sendPen turns pen samples into datagrams beside it.
 */
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "Base/ClosedRange.h"
#include "Base/Time.h"
#include "MorvitLink/AllowExchange.h"
#include "MorvitLink/ControlDeframer.h"
#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/LaneScheduler.h"
#include "MorvitLink/LinkMetrics.h"
#include "MorvitLink/LinkSessionTypes.h"
#include "MorvitLink/PairingTranscript.h"
#include "MorvitLink/PairingVerdict.h"
#include "MorvitLink/PenDatagram.h"
#include "MorvitLink/TrustBook.h"

namespace morvit_link {

// The pairing attempt of one connection, made when the computer's certificate
// was judged by a live pairing ticket.
struct PairingStart {
    // Defaults to the code method, so a start by any other method has to set this explicitly.
    PairingMethod method = PairingMethod::code;
    Bytes nonce;             // the iPad's 32 random bytes
    PairingChannel channel;  // local: the iPad, peer: the computer
    bool operator==(const PairingStart&) const = default;
};

// One pen sample ready to go: the datagram, and for a releasing sample also
// the reliable copy for the control stream.
struct PenSend {
    Bytes datagram;
    std::optional<Bytes> transition;
    bool operator==(const PenSend&) const = default;
};

// The iPad's side of one Wi-Fi link, the counterpart of LinkServerSession:
// hello, pairing by code or QR, asking to be allowed, pings, and turning each
// pen state into the next datagram. A pure state machine driven with `now`
// (the iPad's clock) by the iPad's QUIC client; here it is the simulated iPad
// the tests speak with.
class LinkClientSession {
public:
    // Wraps a variant so that exactly one phase holds at a time, together with the data that
    // belongs to that phase. Data kept inside an alternative disappears as soon as another one is
    // assigned.
    class State {
    public:
        struct Signing {
            PairingTranscript transcript;
            bool operator==(const Signing&) const = default;
        };
        // Holds the same data as Signing but is a type of its own, so is() and equality tell the
        // two phases apart even when their transcripts are equal.
        struct AwaitingPairResult {
            PairingTranscript transcript;
            bool operator==(const AwaitingPairResult&) const = default;
        };
        struct AwaitingAllowResult {
            AllowTranscript transcript;
            bool operator==(const AwaitingAllowResult&) const = default;
        };
        struct Established {
            LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        // The reason stays in the state, so it can still be read through state() after the Closed
        // event has been consumed.
        struct Closed {
            LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        // Alternatives without fields compare equal to themselves at all times, so for them the
        // equality of two State values depends on the phase alone.
        struct Idle {
            bool operator==(const Idle&) const = default;
        };
        struct AwaitingChallenge {
            bool operator==(const AwaitingChallenge&) const = default;
        };
        struct Confirming {
            bool operator==(const Confirming&) const = default;
        };
        struct AwaitingAllowChallenge {
            bool operator==(const AwaitingAllowChallenge&) const = default;
        };
        struct AwaitingAck {
            bool operator==(const AwaitingAck&) const = default;
        };
        using Value = std::variant<Signing, AwaitingPairResult, AwaitingAllowResult, Established, Closed,
                                   Idle, AwaitingChallenge, Confirming, AwaitingAllowChallenge, AwaitingAck>;

        // Deliberately not explicit: a bare alternative converts to a State, which is what lets
        // state_ be initialized from State::Idle{}. The constraint rejects types the variant
        // cannot be built from.
        template <class C>
        requires std::is_constructible_v<Value, C> State(C value) : value_(std::move(value)) {}

        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        // Null when another phase is active. The pointer leads into this State, so it must not be
        // kept across a call that may change the phase.
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        std::string describe() const;
        bool operator==(const State&) const = default;

    private:
        Value value_;
    };

    // Has the same shape as State, but its Established and Closed are separate types from the ones
    // there; asking an Event for State::Closed does not compile.
    class Event {
    public:
        struct Send {
            Bytes bytes;
            bool operator==(const Send&) const = default;
        };
        // Hands the transcript out to be signed; the proof comes back through signPairing, whose
        // argument may also be empty.
        struct SignPairing {
            PairingTranscript transcript;
            bool operator==(const SignPairing&) const = default;
        };
        struct PairingConfirmed {
            PairingTranscript transcript;
            Bytes confirmation;
            bool operator==(const PairingConfirmed&) const = default;
        };
        struct Paired {
            TrustRecord record;
            bool operator==(const Paired&) const = default;
        };
        // Shows the code to the user, whose agreement is reported through confirmAllowCode.
        struct ShowAllowCode {
            AllowCode code;
            bool operator==(const ShowAllowCode&) const = default;
        };
        struct AllowConfirmed {
            AllowTranscript transcript;
            Bytes confirmation;
            bool operator==(const AllowConfirmed&) const = default;
        };
        struct Established {
            LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        struct Command {
            Bytes bytes;
            bool operator==(const Command&) const = default;
        };
        struct Closed {
            LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        using Value = std::variant<Send, SignPairing, PairingConfirmed, Paired, ShowAllowCode, AllowConfirmed,
                                   Established, Command, Closed>;

        static Event send(Bytes bytes) { return Event{Send{std::move(bytes)}}; }
        static Event send(const ControlRecord& record);
        static Event signPairing(PairingTranscript transcript) {
            return Event{SignPairing{std::move(transcript)}};
        }
        static Event pairingConfirmed(PairingTranscript transcript, Bytes confirmation) {
            return Event{PairingConfirmed{std::move(transcript), std::move(confirmation)}};
        }
        static Event paired(TrustRecord record) { return Event{Paired{std::move(record)}}; }
        static Event allowCode(AllowCode code) { return Event{ShowAllowCode{code}}; }
        static Event allowConfirmed(AllowTranscript transcript, Bytes confirmation) {
            return Event{AllowConfirmed{std::move(transcript), std::move(confirmation)}};
        }
        static Event established(LinkNegotiated negotiated) { return Event{Established{negotiated}}; }
        static Event command(Bytes bytes) { return Event{Command{std::move(bytes)}}; }
        static Event closed(LinkCloseReason reason) { return Event{Closed{std::move(reason)}}; }

        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        std::string describe() const;
        // Compares the kind first and then its fields, so two Closed events with different reasons
        // are unequal.
        bool operator==(const Event&) const = default;

    private:
        // Private, so new events are built by the factories above, while copying stays open to
        // callers.
        explicit Event(Value value) : value_(std::move(value)) {}
        Value value_;
    };
    using Events = std::vector<Event>;

    // localMaxDatagramPayload is clamped to 0...1200 (0 when unknown).
    LinkClientSession(int localMaxDatagramPayload, base::ClosedRange<std::uint8_t> versions);

    // The first step once the control stream and the datagram flow are ready:
    // a plain hello without a pairing start, else a pair request.
    Events startPairing(base::Instant now, std::optional<PairingStart> start);
    Events startAllow(base::Instant now, const AllowStart& start);
    Events signPairing(std::optional<Bytes> proof);
    Events finishPairing(const PairingCompletion& completion);
    // The iPad's user confirmed that both screens show the same code.
    Events confirmAllowCode(base::Instant now);

    Events receiveControl(ByteView chunk, base::Instant now);
    // The session has no timer of its own. Points in time such as nextPingAt_ and allowDeadline_
    // take effect only when a call brings a `now` that has reached them, so the caller has to keep
    // ticking even when no data arrives.
    Events tick(base::Instant now);
    Events pathChanged(base::Instant now);
    Events close(ControlRecord::GoodbyeReason reason);
    Events transportFailed(std::string text);

    // The next pen datagram for this state, or none (counted as refused).
    std::optional<PenSend> sendPen(ByteView penState, base::Instant now);
    std::optional<Bytes> penDatagram(ByteView penState, base::Instant now);
    // Const, unlike the two pen calls above, so building a command record cannot move the pen
    // sequence or touch the metrics.
    std::optional<Bytes> commandRecord(ByteView bytes) const;

    void syncLaneCounters(const LaneScheduler& lanes);
    void noteSendFailure(bool pen);
    // Replaces the previous path sample; no history is kept here.
    void notePath(const TransportPathSample& sample) { metrics_.path = sample; }

    // Returns a copy, which stays valid after the session leaves its current phase, unlike a
    // pointer obtained from state().
    std::optional<LinkNegotiated> negotiated() const;
    bool isClosed() const { return state_.is<State::Closed>(); }
    // Refers to the live state. Copy it first if the phases before and after a call are to be
    // compared.
    const State& state() const { return state_; }
    const LinkMetrics& metrics() const { return metrics_; }
    std::uint64_t nextPenSequence() const { return nextPenSequence_; }
    const std::deque<PenDatagram::Earlier>& recentPens() const { return recentPens_; }
    const PathProbe& probe() const { return probe_; }
    const PingBook& pings() const { return pings_; }

private:
    Events handleRecord(const ControlRecord& record, base::Instant now);
    Events handleHelloAck(const ControlRecord::HelloAck& ack, base::Instant now);
    Events handlePong(const ControlRecord::Pong& pong, base::Instant now);
    // Gets no `now`, as does handlePairResult, so neither can stamp the current time itself; the
    // allow handlers do receive it.
    Events handlePairChallenge(const ControlRecord::PairChallenge& challenge);
    Events handlePairResult(const PairResult& result);
    Events handleAllowChallenge(const ControlRecord::AllowChallenge& challenge, base::Instant now);
    Events handleAllowResult(const AllowResult& result, base::Instant now);
    Events sendHello();

    // The optional record allows a close with or without a parting record to the peer.
    Events finish(LinkCloseReason reason, std::optional<ControlRecord> lastRecord);
    Events fail(LinkCloseReason reason);
    Events protocolError(const std::string& text) { return fail(LinkCloseReason::protocolError(text)); }
    Events timeout(LinkCloseReason reason);
    Events sendPing(base::Instant now);

    base::ClosedRange<std::uint8_t> versions_;
    int localMaxDatagramPayload_;
    // The initializer is required: State has no default constructor, and the first alternative of
    // its variant is Signing, not Idle.
    State state_ = State::Idle{};
    LinkMetrics metrics_;
    // Lives as long as the session, because the control stream is a plain run of bytes and a chunk
    // may end in the middle of a record.
    ControlDeframer deframer_;
    PingBook pings_;
    base::Instant startedAt_;
    base::Instant lastControlAt_;
    base::Instant nextPingAt_;
    // Numbering starts at 1, so a fresh session reports 1 from nextPenSequence().
    std::uint64_t nextPenSequence_ = 1;
    std::deque<PenDatagram::Earlier> recentPens_;
    // Kept beside state_ and not inside a phase, so assigning a new state does not clear it. The
    // same holds for the allow data below.
    std::optional<PairingStart> pairing_;
    std::optional<AllowStart> allowing_;
    base::Instant allowDeadline_;
    std::optional<Bytes> macAcceptance_;
    bool userPaired_ = false;
    PathProbe probe_;
};

}  // namespace morvit_link
