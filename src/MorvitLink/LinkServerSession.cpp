/*
 * Runs the machine's side of a link session as a state machine that does no input or output
 * itself. Received bytes, decisions and clock times go in, and each call returns events for the
 * caller to carry out in order. A trusted peer's hello leads to an admission request, and admit
 * then establishes the link; pairing and allow requests branch off from the same waiting state.
 * Every ending passes through finish, and time limits take effect only when tick is called.
 */
#include "MorvitLink/LinkServerSession.h"

#include <algorithm>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitLink/ControlIntake.h"
#include "MorvitLink/LinkProtocol.h"

namespace morvit_link {

namespace {

using GoodbyeReason = ControlRecord::GoodbyeReason;
using HelloResult = ControlRecord::HelloResult;

}  // namespace

std::string LinkServerSession::State::describe() const {
    return std::visit(
        base::Overloaded{
            [](const PairingRequested&) { return std::string("pairingRequested"); },
            [](const AwaitingProof&) { return std::string("awaitingProof"); },
            [](const AllowRequested&) { return std::string("allowRequested"); },
            [](const AwaitingReveal&) { return std::string("awaitingReveal"); },
            [](const AwaitingAllowDecision&) { return std::string("awaitingAllowDecision"); },
            [](const AwaitingAdmission&) { return std::string("awaitingAdmission"); },
            [](const Established&) { return std::string("established"); },
            [](const Closed& c) { return base::CaseText("closed").printed(c.reason.describe()).str(); },
            [](const AwaitingHello&) { return std::string("awaitingHello"); },
            [](const AwaitingVerdict&) { return std::string("awaitingVerdict"); },
        },
        value_);
}

// The event holds encoded bytes rather than the record, so whoever carries it out needs no
// knowledge of records.
LinkServerSession::Event LinkServerSession::Event::send(const ControlRecord& record) {
    auto bytes = record.encode();
    return send(bytes ? std::move(*bytes) : Bytes{});
}

std::string LinkServerSession::Event::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Send& c) {
                // The event keeps only bytes, so they are decoded again for the text; bytes that
                // give no record are printed as such.
                const auto record = ControlRecord::decode(c.bytes);
                return base::CaseText("send").printed(record ? record->describe() : "<no record>").str();
            },
            [](const PairingRequested& c) {
                return base::CaseText("pairingRequested").printed(morvit_link::describe(c.method)).str();
            },
            [](const VerifyPairing& c) {
                return base::CaseText("verifyPairing").printed(morvit_link::describe(c.method)).str();
            },
            [](const AllowRequested& c) {
                return base::CaseText("allowRequested").field("name", c.request.name).str();
            },
            [](const AllowPrompt& c) {
                return base::CaseText("allowPrompt")
                    .field("name", c.name)
                    .printedField("code", c.code.text())
                    .str();
            },
            [](const RequestAdmission& c) {
                return base::CaseText("requestAdmission")
                    .field("version", c.negotiated.version)
                    .field("maxDatagramPayload", c.negotiated.maxDatagramPayload)
                    .str();
            },
            [](const Established& c) {
                return base::CaseText("established")
                    .field("version", c.negotiated.version)
                    .field("maxDatagramPayload", c.negotiated.maxDatagramPayload)
                    .str();
            },
            [](const Command& c) { return base::CaseText("command").field("bytes", c.bytes.size()).str(); },
            [](const Pen& c) { return base::CaseText("pen").field("bytes", c.penState.size()).str(); },
            [](const Closed& c) { return base::CaseText("closed").printed(c.reason.describe()).str(); },
            [](const Paired&) { return std::string("paired"); },
        },
        value_);
}

// The payload limit is clamped here, so later negotiation can use it without checking for negative
// or oversized values. Both clocks start now: the handshake limit counts from startedAt_, and
// silence counts from lastControlAt_ even before a first record arrives.
LinkServerSession::LinkServerSession(base::Instant now, int localMaxDatagramPayload,
                                     base::ClosedRange<std::uint8_t> versions,
                                     DatagramFreshness::Policy freshnessPolicy)
    : versions_(versions),
      localMaxDatagramPayload_(std::clamp(localMaxDatagramPayload, 0, int{LinkProtocol::maxDatagramPayload})),
      freshness_(freshnessPolicy),
      startedAt_(now),
      lastControlAt_(now) {}

// Has to happen before the peer's hello is fed in, because handleHello decides by peerTrusted_
// whether the peer may go on or must pair first.
void LinkServerSession::bindChannel(PeerFingerprint local, PeerFingerprint peer, Bytes binding,
                                    bool trusted) {
    channel_ = PairingChannel{local, peer, std::move(binding)};
    peerTrusted_ = trusted;
}

// Empty outside Established, even while admission is pending and the values have already been
// chosen.
std::optional<LinkNegotiated> LinkServerSession::negotiated() const {
    if (const auto* established = state_.as<State::Established>()) {
        return established->negotiated;
    }
    return std::nullopt;
}

// Hands back bytes to send instead of an event and leaves the session as it is. An empty result
// means either that the link is not established or that the command could not be encoded.
std::optional<Bytes> LinkServerSession::commandRecord(ByteView bytes) const {
    if (!state_.is<State::Established>()) {
        return std::nullopt;
    }
    auto encoded = ControlRecord::command(Bytes(bytes.begin(), bytes.end())).encode();
    if (!encoded) {
        return std::nullopt;
    }
    return std::move(*encoded);
}

LinkServerSession::Events LinkServerSession::finish(LinkCloseReason reason,
                                                    std::optional<ControlRecord> lastRecord) {
    // Makes closing idempotent: the first reason stands, and later calls yield no second closed
    // event.
    if (isClosed()) {
        return {};
    }
    // Must run before the counters are copied, so that the final metrics include what it settles.
    freshness_.settleLost();
    metrics_.datagrams = freshness_.counters();
    // Copies the reason, as the closed event below still needs it. Assigning state_ also ends the
    // life of the old state, so pointers obtained from state_.as are invalid from here on.
    state_ = State::Closed{reason};
    Events events;
    // The farewell comes before the closed event, so a caller working in order sends it before it
    // tears the transport down.
    if (lastRecord) {
        events.push_back(Event::send(*lastRecord));
    }
    events.push_back(Event::closed(std::move(reason)));
    return events;
}

// The text stays on this side in the close reason; the peer learns only that there was a protocol
// error.
LinkServerSession::Events LinkServerSession::fail(const std::string& text) {
    return finish(LinkCloseReason::protocolError(text), ControlRecord::goodbye(GoodbyeReason::protocolError));
}

LinkServerSession::Events LinkServerSession::timeout(LinkCloseReason reason) {
    return finish(std::move(reason), ControlRecord::goodbye(GoodbyeReason::timeout));
}

// The same version range goes into the close reason and to the peer. The acknowledgement names no
// chosen version and a payload of 0.
LinkServerSession::Events LinkServerSession::refuseHello(HelloResult result,
                                                         base::ClosedRange<std::uint8_t> range) {
    return finish(LinkCloseReason::refused(result, range),
                  ControlRecord::helloAck({result, std::nullopt, range, 0}));
}

// The peer gets the result record in place of a goodbye; refuseAllow does likewise.
LinkServerSession::Events LinkServerSession::refusePairing(PairResult result) {
    return finish(LinkCloseReason::pairingRefused(result), ControlRecord::pairResult(result));
}

LinkServerSession::Events LinkServerSession::refuseAllow(AllowResult result) {
    return finish(LinkCloseReason::allowRefused(result), ControlRecord::allowResult(result));
}

LinkServerSession::Events LinkServerSession::close(GoodbyeReason reason) {
    return finish(LinkCloseReason::local(reason), ControlRecord::goodbye(reason));
}

// Sends no last record, since there is no transport left to carry it.
LinkServerSession::Events LinkServerSession::transportClosed(std::string text) {
    return finish(LinkCloseReason::transport(std::move(text)), std::nullopt);
}

// One chunk need not match one record, so the deframer is a member and keeps its state between
// calls. The session's own handling, closed check and failure path are passed in as callbacks, and
// lastControlAt_ is the time from which tick measures silence.
LinkServerSession::Events LinkServerSession::receiveControl(ByteView chunk, base::Instant now) {
    return takeControlChunk<Event>(
        deframer_, chunk, now, metrics_, lastControlAt_,
        [&](const ControlRecord& record) { return handleRecord(record, now); },
        [&] { return isClosed(); }, [&](const std::string& text) { return fail(text); });
}

LinkServerSession::Events LinkServerSession::handleRecord(const ControlRecord& record, base::Instant now) {
    // A record that does not suit the current state is treated as a protocol error and ends the
    // session.
    const auto unexpected = [&] {
        return fail(std::string("unexpected ") + caseName(record.typeID()) + " record");
    };
    // Points into state_, so it is valid only until a handler changes the state. The branches
    // below use it before that and return at once.
    const auto* established = state_.as<State::Established>();
    if (const auto* hello = record.as<ControlRecord::Hello>()) {
        return state_.is<State::AwaitingHello>() ? handleHello(*hello) : unexpected();
    }
    if (const auto* ping = record.as<ControlRecord::Ping>()) {
        // Once allowed, this side waits for the iPad's hello; pings the iPad sent
        // while it waited for the decision (or for its own user to confirm the
        // code) cross the answer. They are dropped: not an error, and no pong that
        // an iPad past its wait would take as unexpected.
        if (pairedOnce_ && state_.is<State::AwaitingHello>()) {
            return {};
        }
        // During the handshake a ping is answered only while the allow decision is pending. That
        // wait has its own deadline, and tick still ends it when the control channel goes silent.
        if (!established && !state_.is<State::AwaitingAllowDecision>()) {
            return unexpected();
        }
        return {Event::send(ControlRecord::pong(ping->id, ping->sentAt))};
    }
    if (const auto* pong = record.as<ControlRecord::Pong>()) {
        return established ? handlePong(*pong, now) : unexpected();
    }
    // Accepted in every state, and closed without a reply because the peer is already leaving.
    if (const auto* goodbye = record.as<ControlRecord::Goodbye>()) {
        return finish(LinkCloseReason::peerGoodbye(goodbye->reason), std::nullopt);
    }
    if (const auto* command = record.as<ControlRecord::Command>()) {
        return established ? Events{Event::command(command->bytes)} : unexpected();
    }
    // The waiting state is a fork: a hello, a pair request or an allow request may come next, and
    // each has its own handler.
    if (const auto* request = record.as<PairRequest>()) {
        return state_.is<State::AwaitingHello>() ? handlePairRequest(*request) : unexpected();
    }
    if (const auto* proof = record.as<ControlRecord::PairProof>()) {
        return state_.is<State::AwaitingProof>() ? handlePairProof(*proof) : unexpected();
    }
    if (const auto* transition = record.as<ControlRecord::PenTransition>()) {
        // Being established is not enough: the record is valid only from the version that
        // introduced it, so it is refused on a link negotiated lower.
        if (!established || established->negotiated.version < LinkProtocol::penTransitionVersion) {
            return unexpected();
        }
        return handleTransition(*transition);
    }
    if (const auto* request = record.as<AllowRequest>()) {
        return state_.is<State::AwaitingHello>() ? handleAllowRequest(*request) : unexpected();
    }
    if (const auto* reveal = record.as<ControlRecord::AllowReveal>()) {
        return state_.is<State::AwaitingReveal>() ? handleAllowReveal(*reveal, now) : unexpected();
    }
    // helloAck, pairChallenge, pairResult, allowChallenge and allowResult only
    // ever travel from this machine to the iPad.
    return unexpected();
}

LinkServerSession::Events LinkServerSession::handleHello(const ControlRecord::Hello& hello) {
    const std::uint8_t lo = versions_.lowerBound;
    const std::uint8_t hi = versions_.upperBound;
    // Trust is settled before versions or payload are negotiated, so an untrusted peer never
    // reaches the admission state.
    if (!peerTrusted_) {
        // A peer whose newest version predates pairing could not act on a request to pair. It is
        // refused on version instead, with a range that begins at pairingVersion, so that it
        // learns which versions would do.
        if (hello.versions.upperBound < LinkProtocol::pairingVersion && hi >= LinkProtocol::pairingVersion) {
            return refuseHello(HelloResult::versionUnsupported, {LinkProtocol::pairingVersion, hi});
        }
        return refuseHello(HelloResult::pairingRequired, versions_);
    }
    // Picks the highest version both sides know. With 2 to 5 here and 1 to 4 there, chosen is 4
    // and floor is 2, so 4 is used. Against 6 to 7, chosen is 5 and floor is 6, so there is no
    // overlap.
    const std::uint8_t chosen = std::min(hi, hello.versions.upperBound);
    const std::uint8_t floor = std::max(lo, hello.versions.lowerBound);
    if (chosen < floor) {
        return refuseHello(HelloResult::versionUnsupported, versions_);
    }
    // The smaller limit wins, so neither side gets datagrams larger than it announced. The least
    // accepted payload is 56.
    const int payload = std::min(localMaxDatagramPayload_, int{hello.maxDatagramPayload});
    if (payload <= 55) {
        return refuseHello(HelloResult::datagramTooSmall, versions_);
    }
    const LinkNegotiated negotiated{chosen, payload};
    // The hello is not answered yet; the acknowledgement waits for the caller's decision in admit.
    state_ = State::AwaitingAdmission{negotiated};
    return {Event::requestAdmission(negotiated)};
}

LinkServerSession::Events LinkServerSession::admit(bool admitted, base::Instant now) {
    // A decision that arrives late or twice finds another state and has no effect.
    const auto* waiting = state_.as<State::AwaitingAdmission>();
    if (!waiting) {
        return {};
    }
    if (!admitted) {
        return refuseHello(HelloResult::controllerBusy, versions_);
    }
    // Copied first, because the assignment to state_ below destroys the object that waiting points
    // into.
    const LinkNegotiated negotiated = waiting->negotiated;
    state_ = State::Established{negotiated};
    metrics_.negotiatedDatagramPayload = negotiated.maxDatagramPayload;
    // Due immediately, so the tick at the end of this method sends the first ping without waiting
    // for an interval.
    nextPingAt_ = now;
    Events events = {
        Event::send(ControlRecord::helloAck({HelloResult::accepted, negotiated.version, versions_,
                                             static_cast<std::uint16_t>(negotiated.maxDatagramPayload)})),
        Event::established(negotiated),
    };
    // Comes after the acknowledgement, so the peer knows it is accepted before a ping reaches it.
    // This tick can also close the session, if the control channel was silent for the whole
    // timeout while the decision was pending.
    appendEvents(events, tick(now));
    return events;
}

LinkServerSession::Events LinkServerSession::handlePong(const ControlRecord::Pong& pong, base::Instant now) {
    const auto rtt = pings_.match(pong.id, pong.pingSentAt, now);
    // An answer that matches no outstanding ping is counted and otherwise ignored; it does not end
    // the session.
    if (!rtt) {
        ++metrics_.unmatchedPongs;
        return {};
    }
    metrics_.rtt.add(*rtt);
    // Only a ping sent once the probe was open shows that the changed path works. With the probe
    // opened at 1000, the answer to a ping sent at 990 still feeds the round trip but leaves the
    // probe running.
    if (probe_.openedAt && pong.pingSentAt >= probe_.openedAt->nanoseconds()) {
        // Clears the deadline too, so tick no longer threatens to close for this path change.
        probe_ = PathProbe{};
        ++metrics_.pathProbesAnswered;
    }
    return {};
}

// Has to be called regularly, as pings and timeouts come from nowhere else but probePath's extra
// ping. Each call takes at most one action, and the order of the checks decides which reason is
// reported.
LinkServerSession::Events LinkServerSession::tick(base::Instant now) {
    if (isClosed()) {
        return {};
    }
    // The first comparison guards the subtraction against a time earlier than the last control
    // record.
    const bool silent = now > lastControlAt_ && now - lastControlAt_ >= LinkProtocol::controlTimeout;
    if (state_.is<State::Established>()) {
        // Tested before silence, so a link that died after a path change is reported as a network
        // change and not as a control timeout.
        if (probe_.deadline && now >= *probe_.deadline) {
            return timeout(LinkCloseReason::networkChanged());
        }
        if (silent) {
            return timeout(LinkCloseReason::controlTimeout());
        }
        if (now >= nextPingAt_) {
            // Counts from now and not from the missed due time, so a late tick sends one ping
            // rather than a burst to catch up.
            nextPingAt_ = now + LinkProtocol::pingInterval;
            return {Event::send(pings_.makePing(now))};
        }
        return {};
    }
    // A person may need longer than the handshake limit allows, so this state returns before that
    // check and has its own deadline.
    if (state_.is<State::AwaitingAllowDecision>()) {
        // Comes ahead of the silence check, so the peer is told that its request expired when both
        // apply.
        if (now >= allowDeadline_) {
            return refuseAllow(AllowResult::expired());
        }
        if (silent) {
            return timeout(LinkCloseReason::controlTimeout());
        }
        return {};
    }
    // Covers the remaining handshake states, including the wait for admission. The limit runs from
    // construction, so progress from one step to the next does not extend it.
    if (now > startedAt_ && now - startedAt_ >= LinkProtocol::handshakeTimeout) {
        return timeout(LinkCloseReason::handshakeTimeout());
    }
    return {};
}

// Called when the network path may have changed: tests the link with a ping at once, and tick
// closes the session if no suitable pong arrives by the deadline.
LinkServerSession::Events LinkServerSession::probePath(base::Instant now) {
    if (!state_.is<State::Established>()) {
        return {};
    }
    ++metrics_.pathChanges;
    // A further change during an open probe keeps the first deadline; otherwise a path that keeps
    // changing could put off the timeout without end.
    if (!probe_.deadline) {
        probe_.openedAt = now;
        probe_.deadline = now + LinkProtocol::probeDeadline;
    }
    // The probe's ping takes the place of the regular one, so the next is due a full interval
    // later.
    nextPingAt_ = now + LinkProtocol::pingInterval;
    return {Event::send(pings_.makePing(now))};
}

}  // namespace morvit_link
