#pragma once

#include <cstdint>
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
#include "MorvitLink/DatagramFreshness.h"
#include "MorvitLink/FixedList.h"
#include "MorvitLink/LinkMetrics.h"
#include "MorvitLink/LinkSessionTypes.h"
#include "MorvitLink/PairingOffer.h"
#include "MorvitLink/PairingTranscript.h"
#include "MorvitLink/PairingVerdict.h"
#include "MorvitLink/PenDatagram.h"

namespace morvit_link {

// This machine's side of one Wi-Fi link, from the iPad's first hello to the
// last goodbye: hello and version negotiation, pairing and allow exchanges,
// admission, pings and path probes, pen datagrams and pen transitions. A pure
// state machine: every operation takes `now` and returns the events its driver
// must act on, in order. It reports `closed` exactly once and then ignores
// everything.
class LinkServerSession {
public:
    class State {
    public:
        struct PairingRequested {
            PairRequest request;
            std::uint8_t version = 0;
            bool operator==(const PairingRequested&) const = default;
        };
        struct AwaitingProof {
            PairRequest request;
            std::uint8_t version = 0;
            Bytes macNonce;
            bool operator==(const AwaitingProof&) const = default;
        };
        struct AllowRequested {
            AllowRequest request;
            std::uint8_t version = 0;
            bool operator==(const AllowRequested&) const = default;
        };
        struct AwaitingReveal {
            AllowRequest request;
            std::uint8_t version = 0;
            Bytes macNonce;
            bool operator==(const AwaitingReveal&) const = default;
        };
        struct AwaitingAllowDecision {
            AllowTranscript transcript;
            bool operator==(const AwaitingAllowDecision&) const = default;
        };
        struct AwaitingAdmission {
            LinkNegotiated negotiated;
            bool operator==(const AwaitingAdmission&) const = default;
        };
        struct Established {
            LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        struct Closed {
            LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        struct AwaitingHello {
            bool operator==(const AwaitingHello&) const = default;
        };
        struct AwaitingVerdict {
            bool operator==(const AwaitingVerdict&) const = default;
        };
        using Value = std::variant<PairingRequested, AwaitingProof, AllowRequested, AwaitingReveal,
                                   AwaitingAllowDecision, AwaitingAdmission, Established, Closed,
                                   AwaitingHello, AwaitingVerdict>;

        // Built from any of its cases: state_ = State::AwaitingHello{}.
        template <class C>
        requires std::is_constructible_v<Value, C> State(C value) : value_(std::move(value)) {}

        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        // The case name, e.g. "awaitingHello".
        std::string describe() const;
        bool operator==(const State&) const = default;

    private:
        Value value_;
    };

    class Event {
    public:
        struct Send {
            Bytes bytes;  // one encoded control record
            bool operator==(const Send&) const = default;
        };
        struct PairingRequested {
            PairingMethod method;
            bool operator==(const PairingRequested&) const = default;
        };
        struct VerifyPairing {
            PairingMethod method;
            PairingTranscript transcript;
            Bytes proof;
            bool operator==(const VerifyPairing&) const = default;
        };
        struct AllowRequested {
            AllowRequest request;
            bool operator==(const AllowRequested&) const = default;
        };
        struct AllowPrompt {
            std::string name;
            AllowCode code;
            bool operator==(const AllowPrompt&) const = default;
        };
        struct RequestAdmission {
            LinkNegotiated negotiated;
            bool operator==(const RequestAdmission&) const = default;
        };
        struct Established {
            LinkNegotiated negotiated;
            bool operator==(const Established&) const = default;
        };
        struct Command {
            Bytes bytes;
            bool operator==(const Command&) const = default;
        };
        struct Pen {
            Bytes penState;  // 36 bytes that came reliably in a pen transition
            bool operator==(const Pen&) const = default;
        };
        struct Closed {
            LinkCloseReason reason;
            bool operator==(const Closed&) const = default;
        };
        struct Paired {
            bool operator==(const Paired&) const = default;
        };
        using Value = std::variant<Send, PairingRequested, VerifyPairing, AllowRequested, AllowPrompt,
                                   RequestAdmission, Established, Command, Pen, Closed, Paired>;

        static Event send(Bytes bytes) { return Event{Send{std::move(bytes)}}; }
        // The record's encoding; a record the encoder refuses is sent as no bytes.
        static Event send(const ControlRecord& record);
        static Event pairingRequested(PairingMethod method) { return Event{PairingRequested{method}}; }
        static Event verifyPairing(PairingMethod method, PairingTranscript transcript, Bytes proof) {
            return Event{VerifyPairing{method, std::move(transcript), std::move(proof)}};
        }
        static Event allowRequested(AllowRequest request) {
            return Event{AllowRequested{std::move(request)}};
        }
        static Event allowPrompt(std::string name, AllowCode code) {
            return Event{AllowPrompt{std::move(name), code}};
        }
        static Event requestAdmission(LinkNegotiated negotiated) {
            return Event{RequestAdmission{negotiated}};
        }
        static Event established(LinkNegotiated negotiated) { return Event{Established{negotiated}}; }
        static Event command(Bytes bytes) { return Event{Command{std::move(bytes)}}; }
        static Event pen(Bytes penState) { return Event{Pen{std::move(penState)}}; }
        static Event closed(LinkCloseReason reason) { return Event{Closed{std::move(reason)}}; }
        static Event paired() { return Event{Paired{}}; }

        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        template <class C>
        const C* as() const {
            return std::get_if<C>(&value_);
        }
        // For logs and test failures; sent records are decoded and printed
        // without their secrets.
        std::string describe() const;
        bool operator==(const Event&) const = default;

    private:
        explicit Event(Value value) : value_(std::move(value)) {}
        Value value_;
    };
    using Events = std::vector<Event>;

    class DatagramOutcome {
    public:
        struct Deliver {
            Bytes penState;
            bool operator==(const Deliver&) const = default;
        };
        struct DeliverAll {
            std::vector<Bytes> penStates;  // recovered samples first, oldest first, then the datagram's own
            bool operator==(const DeliverAll&) const = default;
        };
        struct Dropped {
            DatagramFreshness::Verdict verdict;
            bool operator==(const Dropped&) const = default;
        };
        struct Malformed {
            LinkWireError error;
            bool operator==(const Malformed&) const = default;
        };
        struct NotEstablished {
            bool operator==(const NotEstablished&) const = default;
        };
        using Value = std::variant<Deliver, DeliverAll, Dropped, Malformed, NotEstablished>;

        static DatagramOutcome deliver(Bytes penState) {
            return DatagramOutcome{Deliver{std::move(penState)}};
        }
        static DatagramOutcome deliverAll(std::vector<Bytes> penStates) {
            return DatagramOutcome{DeliverAll{std::move(penStates)}};
        }
        static DatagramOutcome dropped(DatagramFreshness::Verdict verdict) {
            return DatagramOutcome{Dropped{verdict}};
        }
        static DatagramOutcome malformed(LinkWireError error) {
            return DatagramOutcome{Malformed{std::move(error)}};
        }
        static DatagramOutcome notEstablished() { return DatagramOutcome{NotEstablished{}}; }

        const Value& value() const { return value_; }
        template <class C>
        bool is() const {
            return std::holds_alternative<C>(value_);
        }
        // The pen states to hand on, in order.
        std::vector<Bytes> payloads() const;
        std::string describe() const;
        bool operator==(const DatagramOutcome&) const = default;

    private:
        explicit DatagramOutcome(Value value) : value_(std::move(value)) {}
        Value value_;
    };

    // localMaxDatagramPayload is clamped to 0...1200.
    LinkServerSession(base::Instant now, int localMaxDatagramPayload,
                      base::ClosedRange<std::uint8_t> versions, DatagramFreshness::Policy freshnessPolicy);

    // When TLS is done, before the control stream is read.
    void bindChannel(PeerFingerprint local, PeerFingerprint peer, Bytes binding, bool trusted);

    Events receiveControl(ByteView chunk, base::Instant now);
    Events admit(bool admitted, base::Instant now);
    Events tick(base::Instant now);
    Events probePath(base::Instant now);
    Events close(ControlRecord::GoodbyeReason reason);
    Events transportClosed(std::string text);

    // Answers to the events pairingRequested, verifyPairing and allowRequested,
    // and the user's allow decision (absent refusal: allowed).
    Events answerPairingRequest(const PairingAvailability& availability, Bytes nonce);
    Events finishPairing(const PairingVerdict& verdict);
    Events answerAllowRequest(std::optional<AllowResult> refusal, Bytes nonce);
    Events sendAllowResult(std::optional<AllowResult> refusal, base::Instant now);

    // The pen states one datagram hands on, oldest first, as views into the
    // datagram's own bytes: valid only as long as those bytes are.
    using PenStateViews = FixedList<ByteView, PenDatagram::maxHistory + 1>;

    DatagramOutcome receiveDatagram(ByteView bytes, base::Instant now);
    // receiveDatagram for the receiving path: the same judgement, counters and
    // timings, with the pen states to hand on given as views instead of
    // copies, so nothing is allocated per datagram.
    PenStateViews receivePenStates(ByteView bytes, base::Instant now);

    // The encoded command record, only while established and when it can be encoded.
    std::optional<Bytes> commandRecord(ByteView bytes) const;
    void notePath(const TransportPathSample& sample) { metrics_.path = sample; }
    std::optional<PenDelayWindow::Summary> penDelaySummary(base::Instant now) const {
        return penDelays_.summary(now);
    }
    std::optional<LinkNegotiated> negotiated() const;
    bool isClosed() const { return state_.is<State::Closed>(); }

    base::ClosedRange<std::uint8_t> versions() const { return versions_; }
    int localMaxDatagramPayload() const { return localMaxDatagramPayload_; }
    const State& state() const { return state_; }
    const LinkMetrics& metrics() const { return metrics_; }
    const DatagramFreshness& freshness() const { return freshness_; }
    const std::vector<PenSampleTiming>& lastTimings() const { return lastTimings_; }
    const std::optional<PairingChannel>& channel() const { return channel_; }
    bool peerTrusted() const { return peerTrusted_; }
    bool pairedOnce() const { return pairedOnce_; }
    const PingBook& pings() const { return pings_; }
    const PathProbe& probe() const { return probe_; }
    base::Instant startedAt() const { return startedAt_; }
    base::Instant allowDeadline() const { return allowDeadline_; }

private:
    // What one datagram gives: the pen states to hand on (all of them a
    // deliverAll when `all`), or the outcome of a datagram that hands on none.
    struct Intake {
        PenStateViews states;
        bool all = false;
        std::optional<DatagramOutcome> undelivered;
    };
    Intake intake(ByteView bytes, base::Instant now);

    Events handleRecord(const ControlRecord& record, base::Instant now);
    Events handleHello(const ControlRecord::Hello& hello);
    Events handlePong(const ControlRecord::Pong& pong, base::Instant now);
    Events handlePairRequest(const PairRequest& request);
    Events handlePairProof(const ControlRecord::PairProof& proof);
    Events handleAllowRequest(const AllowRequest& request);
    Events handleAllowReveal(const ControlRecord::AllowReveal& reveal, base::Instant now);
    Events handleTransition(const ControlRecord::PenTransition& transition);

    // Every way into closed: settles the datagram window, then sends the
    // record (when one is given) and reports closed.
    Events finish(LinkCloseReason reason, std::optional<ControlRecord> lastRecord);
    Events fail(const std::string& text);
    Events timeout(LinkCloseReason reason);
    Events refuseHello(ControlRecord::HelloResult result, base::ClosedRange<std::uint8_t> range);
    Events refusePairing(PairResult result);
    Events refuseAllow(AllowResult result);
    Events timers(base::Instant now);

    base::ClosedRange<std::uint8_t> versions_;
    int localMaxDatagramPayload_;
    State state_ = State::AwaitingHello{};
    LinkMetrics metrics_;
    DatagramFreshness freshness_;
    PenDelayWindow penDelays_;
    std::vector<PenSampleTiming> lastTimings_;
    ControlDeframer deframer_;
    PingBook pings_;
    base::Instant startedAt_;
    base::Instant lastControlAt_;
    base::Instant allowDeadline_;
    base::Instant nextPingAt_;
    std::optional<PairingChannel> channel_;
    bool peerTrusted_ = false;
    bool pairedOnce_ = false;
    PathProbe probe_;
};

}  // namespace morvit_link
