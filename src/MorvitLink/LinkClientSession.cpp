/*
 * Runs the iPad's end of a link as a state machine that does no I/O: calls bring in received
 * bytes, the time and the caller's answers, and return events for the caller to carry out in
 * order. A session leaves Idle through startPairing or startAllow. A pairing or allow exchange
 * passes through Confirming and finishPairing; then a hello leads to Established, where pens and
 * commands may be sent. Deadlines are noticed only in tick, so it has to be called regularly. Once
 * closed, a session stays closed.
 */
#include "MorvitLink/LinkClientSession.h"

#include <algorithm>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitLink/ControlIntake.h"
#include "MorvitLink/AllowDesk.h"
#include "MorvitLink/LinkProtocol.h"

namespace morvit_link {

namespace {

using GoodbyeReason = ControlRecord::GoodbyeReason;
using HelloResult = ControlRecord::HelloResult;

constexpr std::size_t secretLength = 32;

// Names the completion for the reason text in finishPairing. The visitor has no catch-all, so a
// new alternative does not compile until it is named here.
const char* caseName(const PairingCompletion& completion) {
    return std::visit(base::Overloaded{
                          [](const PairingCompletion::Paired&) { return "paired"; },
                          [](const PairingCompletion::BadConfirmation&) { return "badConfirmation"; },
                          [](const PairingCompletion::NoTicket&) { return "noTicket"; },
                          [](const PairingCompletion::BookFull&) { return "bookFull"; },
                          [](const PairingCompletion::StorageFailed&) { return "storageFailed"; },
                      },
                      completion.value());
}

}  // namespace

std::string LinkClientSession::State::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Signing&) { return std::string("signing"); },
            [](const AwaitingPairResult&) { return std::string("awaitingPairResult"); },
            [](const AwaitingAllowResult&) { return std::string("awaitingAllowResult"); },
            [](const Established&) { return std::string("established"); },
            [](const Closed& c) { return base::CaseText("closed").printed(c.reason.describe()).str(); },
            [](const Idle&) { return std::string("idle"); },
            [](const AwaitingChallenge&) { return std::string("awaitingChallenge"); },
            [](const Confirming&) { return std::string("confirming"); },
            [](const AwaitingAllowChallenge&) { return std::string("awaitingAllowChallenge"); },
            [](const AwaitingAck&) { return std::string("awaitingAck"); },
        },
        value_);
}

// A record that does not encode still yields a Send event, with empty bytes, so the caller gets
// one event per record either way.
LinkClientSession::Event LinkClientSession::Event::send(const ControlRecord& record) {
    auto bytes = record.encode();
    return send(bytes ? std::move(*bytes) : Bytes{});
}

std::string LinkClientSession::Event::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Send& c) {
                const auto record = ControlRecord::decode(c.bytes);
                return base::CaseText("send").printed(record ? record->describe() : "<no record>").str();
            },
            [](const SignPairing&) { return std::string("signPairing"); },
            [](const PairingConfirmed&) { return std::string("pairingConfirmed"); },
            [](const Paired& c) { return base::CaseText("paired").printed(c.record.describe()).str(); },
            [](const ShowAllowCode& c) { return base::CaseText("allowCode").printed(c.code.text()).str(); },
            [](const AllowConfirmed&) { return std::string("allowConfirmed"); },
            [](const Established& c) {
                return base::CaseText("established")
                    .field("version", c.negotiated.version)
                    .field("maxDatagramPayload", c.negotiated.maxDatagramPayload)
                    .str();
            },
            [](const Command& c) { return base::CaseText("command").field("bytes", c.bytes.size()).str(); },
            [](const Closed& c) { return base::CaseText("closed").printed(c.reason.describe()).str(); },
        },
        value_);
}

// The payload is clamped before it is ever offered, because sendHello narrows it to 16 bits, where
// -1 would turn into 65535.
LinkClientSession::LinkClientSession(int localMaxDatagramPayload, base::ClosedRange<std::uint8_t> versions)
    : versions_(versions),
      localMaxDatagramPayload_(
          std::clamp(localMaxDatagramPayload, 0, int{LinkProtocol::maxDatagramPayload})) {}

std::optional<LinkNegotiated> LinkClientSession::negotiated() const {
    if (const auto* established = state_.as<State::Established>()) {
        return established->negotiated;
    }
    return std::nullopt;
}

// The first reason wins: later calls find the session closed and return no events. A last record
// comes before the closed event, letting the caller send the goodbye before it tears the link
// down. The reason is copied into the state before it is moved into the event.
LinkClientSession::Events LinkClientSession::finish(LinkCloseReason reason,
                                                    std::optional<ControlRecord> lastRecord) {
    if (isClosed()) {
        return {};
    }
    state_ = State::Closed{reason};
    Events events;
    if (lastRecord) {
        events.push_back(Event::send(*lastRecord));
    }
    events.push_back(Event::closed(std::move(reason)));
    return events;
}

LinkClientSession::Events LinkClientSession::fail(LinkCloseReason reason) {
    return finish(std::move(reason), ControlRecord::goodbye(GoodbyeReason::protocolError));
}

LinkClientSession::Events LinkClientSession::timeout(LinkCloseReason reason) {
    return finish(std::move(reason), ControlRecord::goodbye(GoodbyeReason::timeout));
}

LinkClientSession::Events LinkClientSession::close(GoodbyeReason reason) {
    return finish(LinkCloseReason::local(reason), ControlRecord::goodbye(reason));
}

LinkClientSession::Events LinkClientSession::transportFailed(std::string text) {
    return finish(LinkCloseReason::transport(std::move(text)), std::nullopt);
}

// Does not restart startedAt_, so the hello shares the handshake time limit with whatever came
// before it.
LinkClientSession::Events LinkClientSession::sendHello() {
    state_ = State::AwaitingAck{};
    return {
        Event::send(ControlRecord::hello({versions_, static_cast<std::uint16_t>(localMaxDatagramPayload_)}))};
}

// Without a start the session skips pairing and goes straight to the hello. A failed check still
// sends a goodbye and closes the session, so another attempt needs a new one.
LinkClientSession::Events LinkClientSession::startPairing(base::Instant now,
                                                          std::optional<PairingStart> start) {
    if (!state_.is<State::Idle>()) {
        return {};
    }
    startedAt_ = now;
    lastControlAt_ = now;
    if (!start) {
        return sendHello();
    }
    if (versions_.upperBound < LinkProtocol::pairingVersion) {
        return fail(LinkCloseReason::pairingFailed("this build cannot pair"));
    }
    if (!start->channel.isBound()) {
        return fail(LinkCloseReason::pairingFailed("no TLS channel binding"));
    }
    // Raises the lower bound so that the offer holds only versions that can pair. If pairing began
    // at version 2, an offer of 1...3 would go out as 2...3; the check above keeps the range from
    // being empty. Built before start is moved from.
    const PairRequest request{
        {std::max(versions_.lowerBound, LinkProtocol::pairingVersion), versions_.upperBound},
        start->method,
        start->nonce};
    pairing_ = std::move(*start);
    state_ = State::AwaitingChallenge{};
    return {Event::send(ControlRecord::pairRequest(request))};
}

// Sends only a commitment to the nonce. The nonce itself follows in handleAllowChallenge, once the
// computer's nonce is known, so this side's value is fixed before it sees the other one.
LinkClientSession::Events LinkClientSession::startAllow(base::Instant now, const AllowStart& start) {
    if (!state_.is<State::Idle>()) {
        return {};
    }
    startedAt_ = now;
    lastControlAt_ = now;
    if (versions_.upperBound < LinkProtocol::allowVersion) {
        return fail(LinkCloseReason::pairingFailed("this build cannot ask to be allowed"));
    }
    if (!start.channel.isBound()) {
        return fail(LinkCloseReason::pairingFailed("no TLS channel binding"));
    }
    if (start.nonce.size() != secretLength) {
        return fail(LinkCloseReason::pairingFailed("nonce"));
    }
    state_ = State::AwaitingAllowChallenge{};
    const auto commitment =
        AllowCommitment::make(start.channel.local, start.channel.peer, start.channel.binding, start.nonce);
    const AllowRequest request =
        AllowRequest::make({std::max(versions_.lowerBound, LinkProtocol::allowVersion), versions_.upperBound},
                           Bytes(commitment.begin(), commitment.end()), start.name);
    allowing_ = start;
    // Keeps the name as it stands in the request, because handleAllowChallenge puts it in the
    // transcript and it must be the name that was sent.
    allowing_->name = request.name;
    return {Event::send(ControlRecord::allowRequest(request))};
}

LinkClientSession::Events LinkClientSession::receiveControl(ByteView chunk, base::Instant now) {
    return takeControlChunk<Event>(
        deframer_, chunk, now, metrics_, lastControlAt_,
        [&](const ControlRecord& record) { return handleRecord(record, now); },
        [&] { return isClosed(); }, [&](const std::string& text) { return protocolError(text); });
}

LinkClientSession::Events LinkClientSession::handleRecord(const ControlRecord& record, base::Instant now) {
    const auto unexpected = [&] {
        return protocolError(std::string("unexpected ") + caseName(record.typeID()) + " record");
    };
    const bool established = state_.is<State::Established>();
    const bool awaitingAllowResult = state_.is<State::AwaitingAllowResult>();
    if (const auto* ack = record.as<ControlRecord::HelloAck>()) {
        return state_.is<State::AwaitingAck>() ? handleHelloAck(*ack, now) : unexpected();
    }
    if (const auto* ping = record.as<ControlRecord::Ping>()) {
        if (!established && !awaitingAllowResult) {
            return unexpected();
        }
        return {Event::send(ControlRecord::pong(ping->id, ping->sentAt))};
    }
    if (const auto* pong = record.as<ControlRecord::Pong>()) {
        return established || awaitingAllowResult ? handlePong(*pong, now) : unexpected();
    }
    if (const auto* goodbye = record.as<ControlRecord::Goodbye>()) {
        return finish(LinkCloseReason::peerGoodbye(goodbye->reason), std::nullopt);
    }
    if (const auto* command = record.as<ControlRecord::Command>()) {
        return established ? Events{Event::command(command->bytes)} : unexpected();
    }
    if (const auto* challenge = record.as<ControlRecord::PairChallenge>()) {
        return state_.is<State::AwaitingChallenge>() ? handlePairChallenge(*challenge) : unexpected();
    }
    if (const auto* result = record.as<PairResult>()) {
        // The computer may refuse a request at once, without a challenge, so the earlier state is
        // accepted too; handlePairResult tells the two apart.
        if (!state_.is<State::AwaitingPairResult>() && !state_.is<State::AwaitingChallenge>()) {
            return unexpected();
        }
        return handlePairResult(*result);
    }
    if (const auto* challenge = record.as<ControlRecord::AllowChallenge>()) {
        return state_.is<State::AwaitingAllowChallenge>() ? handleAllowChallenge(*challenge, now)
                                                          : unexpected();
    }
    if (const auto* result = record.as<AllowResult>()) {
        if (!awaitingAllowResult && !state_.is<State::AwaitingAllowChallenge>()) {
            return unexpected();
        }
        return handleAllowResult(*result, now);
    }
    // hello, pairRequest, pairProof, penTransition, allowRequest and
    // allowReveal only ever travel from the iPad to the computer.
    return unexpected();
}

// A refusal closes without a goodbye. An acceptance must stay within the offer: if the local limit
// is 1200, payloads of 56 and 1200 pass, while 55 and 1201 are protocol errors.
LinkClientSession::Events LinkClientSession::handleHelloAck(const ControlRecord::HelloAck& ack,
                                                            base::Instant now) {
    if (ack.result != HelloResult::accepted || !ack.chosenVersion) {
        return finish(LinkCloseReason::refused(ack.result, ack.versions), std::nullopt);
    }
    const std::uint8_t chosen = *ack.chosenVersion;
    const int payload = ack.maxDatagramPayload;
    if (!versions_.contains(chosen) || payload < 56 || payload > localMaxDatagramPayload_) {
        return protocolError("hello-ack outside what this iPad offered");
    }
    const LinkNegotiated negotiated{chosen, payload};
    state_ = State::Established{negotiated};
    metrics_.negotiatedDatagramPayload = payload;
    // Makes a ping due now, so the tick below sends the first one right after the established
    // event instead of an interval later.
    nextPingAt_ = now;
    Events events = {Event::established(negotiated)};
    appendEvents(events, tick(now));
    return events;
}

// An unmatched pong is only counted, not treated as an error. Pongs matched during the allow wait
// do not enter the round-trip figures.
LinkClientSession::Events LinkClientSession::handlePong(const ControlRecord::Pong& pong, base::Instant now) {
    const auto rtt = pings_.match(pong.id, pong.pingSentAt, now);
    if (!rtt) {
        ++metrics_.unmatchedPongs;
        return {};
    }
    if (state_.is<State::Established>()) {
        metrics_.rtt.add(*rtt);
        // Only a ping sent since the path changed can prove the new path. With a probe opened at
        // 5.0 s, the pong to a ping from 4.9 s leaves it open; the one to the ping sent at 5.0 s
        // by pathChanged closes it, hence the equality.
        if (probe_.openedAt && pong.pingSentAt >= probe_.openedAt->nanoseconds()) {
            probe_ = PathProbe{};
            ++metrics_.pathProbesAnswered;
        }
    }
    return {};
}

// Builds the transcript for the proof from the version the computer chose and the method and nonce
// kept by startPairing. The peer goes before the local side here, the reverse of the commitment in
// startAllow.
LinkClientSession::Events LinkClientSession::handlePairChallenge(
    const ControlRecord::PairChallenge& challenge) {
    const auto outside = [&] { return protocolError("pair challenge outside what this iPad offered"); };
    if (!pairing_ || challenge.version < LinkProtocol::pairingVersion ||
        !versions_.contains(challenge.version)) {
        return outside();
    }
    const PairingChannel& channel = pairing_->channel;
    auto transcript =
        PairingTranscript::make(challenge.version, pairing_->method, channel.peer, channel.local,
                                pairing_->nonce, challenge.nonce, channel.binding);
    if (!transcript) {
        return outside();
    }
    // The state keeps its own copy, since handlePairResult needs the transcript again after this
    // event has been handled. The copy has to be taken before the move below.
    state_ = State::Signing{*transcript};
    return {Event::signPairing(std::move(*transcript))};
}

// Takes the caller's answer to the signPairing event: the proof, or nothing when it has none.
// Outside Signing the answer is ignored, for instance after a timeout has closed the session.
LinkClientSession::Events LinkClientSession::signPairing(std::optional<Bytes> proof) {
    const auto* signing = state_.as<State::Signing>();
    if (!signing) {
        return {};
    }
    if (!proof || proof->size() != secretLength) {
        return fail(LinkCloseReason::pairingFailed("no pairing ticket for this Mac"));
    }
    state_ = State::AwaitingPairResult{signing->transcript};
    return {Event::send(ControlRecord::pairProof(std::move(*proof)))};
}

// An acceptance does not finish pairing: its confirmation goes to the caller with the transcript,
// and the session waits in Confirming for finishPairing. The transcript is copied out first,
// because waiting points into the state being replaced.
LinkClientSession::Events LinkClientSession::handlePairResult(const PairResult& result) {
    const auto* accepted = result.as<PairResult::Accepted>();
    if (const auto* waiting = state_.as<State::AwaitingPairResult>()) {
        if (!accepted) {
            return finish(LinkCloseReason::pairingRefused(result), std::nullopt);
        }
        PairingTranscript transcript = waiting->transcript;
        state_ = State::Confirming{};
        return {Event::pairingConfirmed(std::move(transcript), accepted->confirmation)};
    }
    // The computer answered the request at once.
    if (accepted) {
        return protocolError("pairing accepted before a proof");
    }
    return finish(LinkCloseReason::pairingRefused(result), std::nullopt);
}

// Ends both the pairing and the allow exchange, as each one waits in Confirming. On success the
// paired event comes before the hello, which goes out on the same link; other completions close
// the session with their name as the reason.
LinkClientSession::Events LinkClientSession::finishPairing(const PairingCompletion& completion) {
    if (!state_.is<State::Confirming>()) {
        return {};
    }
    const auto* paired = completion.as<PairingCompletion::Paired>();
    if (!paired) {
        return fail(LinkCloseReason::pairingFailed(caseName(completion)));
    }
    Events events = {Event::paired(paired->record)};
    appendEvents(events, sendHello());
    return events;
}

// The code comes from the whole transcript, so both nonces, both ends and the name go into it. A
// challenge that returns this side's own nonce is refused, like one with a version outside the
// offer.
LinkClientSession::Events LinkClientSession::handleAllowChallenge(
    const ControlRecord::AllowChallenge& challenge, base::Instant now) {
    const auto outside = [&] { return protocolError("allow challenge outside what this iPad offered"); };
    if (!allowing_ || challenge.version < LinkProtocol::allowVersion ||
        !versions_.contains(challenge.version) || challenge.nonce == allowing_->nonce) {
        return outside();
    }
    const PairingChannel& channel = allowing_->channel;
    auto transcript = AllowTranscript::make(challenge.version, channel.peer, channel.local, allowing_->nonce,
                                            challenge.nonce, channel.binding, allowing_->name);
    if (!transcript) {
        return outside();
    }
    const AllowCode code = AllowCode::of(transcript->bytes);
    state_ = State::AwaitingAllowResult{std::move(*transcript)};
    // From here tick applies this deadline instead of the handshake timeout, leaving time for a
    // decision, and pings start so that a dead link is noticed meanwhile.
    allowDeadline_ = now + AllowDesk::decisionDeadline;
    nextPingAt_ = now + LinkProtocol::pingInterval;
    return {Event::send(ControlRecord::allowReveal(allowing_->nonce)), Event::allowCode(code)};
}

// The computer's acceptance and the user's confirmation can come in either order. Each is stored,
// and whichever comes second emits allowConfirmed: here when userPaired_ is already set, otherwise
// in confirmAllowCode. A refusal closes at once, even if the user has confirmed.
LinkClientSession::Events LinkClientSession::handleAllowResult(const AllowResult& result, base::Instant now) {
    const auto* accepted = result.as<AllowResult::Accepted>();
    const auto* waiting = state_.as<State::AwaitingAllowResult>();
    if (!waiting) {
        if (accepted) {
            return protocolError("allowed before the reveal");
        }
        return finish(LinkCloseReason::allowRefused(result), std::nullopt);
    }
    if (!accepted) {
        return finish(LinkCloseReason::allowRefused(result), std::nullopt);
    }
    if (macAcceptance_) {
        return protocolError("a second allow result");
    }
    macAcceptance_ = accepted->confirmation;
    if (!userPaired_) {
        return {};
    }
    AllowTranscript transcript = waiting->transcript;
    state_ = State::Confirming{};
    // Restarts the handshake clock, because Confirming falls under handshakeTimeout again and the
    // wait for a decision may already have used it up; the next tick would then close the session.
    startedAt_ = now;
    return {Event::allowConfirmed(std::move(transcript), *macAcceptance_)};
}

// Records the user's half of the agreement that handleAllowResult completes. A second
// confirmation, or one outside the wait, returns nothing.
LinkClientSession::Events LinkClientSession::confirmAllowCode(base::Instant now) {
    const auto* waiting = state_.as<State::AwaitingAllowResult>();
    if (!waiting || userPaired_) {
        return {};
    }
    userPaired_ = true;
    if (!macAcceptance_) {
        return {};
    }
    AllowTranscript transcript = waiting->transcript;
    state_ = State::Confirming{};
    startedAt_ = now;
    return {Event::allowConfirmed(std::move(transcript), *macAcceptance_)};
}

LinkClientSession::Events LinkClientSession::sendPing(base::Instant now) {
    nextPingAt_ = now + LinkProtocol::pingInterval;
    return {Event::send(pings_.makePing(now))};
}

LinkClientSession::Events LinkClientSession::tick(base::Instant now) {
    if (isClosed() || state_.is<State::Idle>()) {
        return {};
    }
    const auto silentFor = [&](base::Duration limit) {
        return now > lastControlAt_ && now - lastControlAt_ >= limit;
    };
    if (state_.is<State::Established>()) {
        // Checked before silence, so a link that misses both limits is reported as a network
        // change.
        if (probe_.deadline && now >= *probe_.deadline) {
            return timeout(LinkCloseReason::networkChanged());
        }
        if (silentFor(LinkProtocol::clientControlTimeout)) {
            return timeout(LinkCloseReason::controlTimeout());
        }
        return now >= nextPingAt_ ? sendPing(now) : Events{};
    }
    if (state_.is<State::AwaitingAllowResult>()) {
        if (now >= allowDeadline_) {
            return timeout(LinkCloseReason::allowRefused(AllowResult::expired()));
        }
        if (silentFor(LinkProtocol::controlTimeout)) {
            return timeout(LinkCloseReason::controlTimeout());
        }
        return now >= nextPingAt_ ? sendPing(now) : Events{};
    }
    // The remaining states, from the first request to the hello's answer, share one clock, so a
    // slow step leaves less time for the next.
    if (now > startedAt_ && now - startedAt_ >= LinkProtocol::handshakeTimeout) {
        return timeout(LinkCloseReason::handshakeTimeout());
    }
    return {};
}

// Pings at once and gives the answer a deadline. A further change while a probe is open does not
// move that deadline, otherwise a network that keeps changing could postpone it forever;
// handlePong clears the probe.
LinkClientSession::Events LinkClientSession::pathChanged(base::Instant now) {
    if (!state_.is<State::Established>()) {
        return {};
    }
    ++metrics_.pathChanges;
    if (!probe_.deadline) {
        probe_.openedAt = now;
        probe_.deadline = now + LinkProtocol::probeDeadline;
    }
    return sendPing(now);
}

// Numbers each pen and, where the version and payload allow, repeats recent samples so that the
// receiver can fill gaps. A refusal is counted and uses no number. After the largest sequence the
// increment wraps to 0, which refuses later pens instead of reusing numbers.
std::optional<PenSend> LinkClientSession::sendPen(ByteView penState, base::Instant now) {
    const auto* established = state_.as<State::Established>();
    if (!established ||
        established->negotiated.maxDatagramPayload < static_cast<int>(PenDatagram::plainSize) ||
        nextPenSequence_ == 0 || penState.size() != PenDatagram::penStateSize) {
        ++metrics_.sender.penRefused;
        return std::nullopt;
    }
    const LinkNegotiated negotiated = established->negotiated;
    const std::uint64_t sequence = nextPenSequence_;
    const std::uint64_t sentAt = now.nanoseconds();

    std::optional<PenDatagram> datagram;
    if (negotiated.version >= LinkProtocol::penHistoryVersion &&
        negotiated.maxDatagramPayload != static_cast<int>(PenDatagram::plainSize)) {
        std::vector<PenDatagram::Earlier> history;
        // recentPens_ holds the newest first, and the history must run back without a gap. For
        // sequence 10 the entries have to be 9, 8, 7 and so on; the first that is out of order,
        // too old or too large for the payload ends the list, since skipping it would break the
        // run.
        for (const PenDatagram::Earlier& earlier : recentPens_) {
            const std::size_t k = history.size() + 1;
            const bool fits =
                PenDatagram::encodedSize(k) <= static_cast<std::size_t>(negotiated.maxDatagramPayload);
            const bool inOrder = earlier.sequence == sequence - k;
            const bool fresh =
                earlier.sentAt <= sentAt && sentAt - earlier.sentAt <= PenDatagram::maxHistoryAgeNanos;
            if (!fits || !inOrder || !fresh) {
                break;
            }
            history.push_back(earlier);
        }
        const std::size_t repeated = history.size();
        auto made = PenDatagram::make(sequence, sentAt, penState, std::move(history));
        if (made) {
            datagram = std::move(*made);
            metrics_.sender.penRepeated += repeated;
        }
    }
    if (!datagram) {
        datagram = *PenDatagram::make(sequence, sentAt, penState, std::nullopt);
    }

    recentPens_.push_front({sequence, sentAt, datagram->penState()});
    while (recentPens_.size() > PenDatagram::maxHistory) {
        recentPens_.pop_back();
    }
    nextPenSequence_ = sequence + 1;
    ++metrics_.sender.penSent;

    PenSend send{datagram->encode(), std::nullopt};
    if (negotiated.version >= LinkProtocol::penTransitionVersion && PenDatagram::isReleasingState(penState)) {
        // The releasing sample also goes out as a control record, without history. It keeps the
        // same sequence and send time, so both copies can be recognised as one sample. If encoding
        // fails, the datagram is returned alone.
        const Bytes plain = PenDatagram::make(sequence, sentAt, penState, std::nullopt)->encode();
        if (auto record = ControlRecord::penTransition(plain).encode()) {
            send.transition = std::move(*record);
            ++metrics_.sender.transitionsSent;
        }
    }
    return send;
}

// Drops the transition record that sendPen may have made, so a caller that sends transitions has
// to use sendPen.
std::optional<Bytes> LinkClientSession::penDatagram(ByteView penState, base::Instant now) {
    auto send = sendPen(penState, now);
    if (!send) {
        return std::nullopt;
    }
    return std::move(send->datagram);
}

std::optional<Bytes> LinkClientSession::commandRecord(ByteView bytes) const {
    if (!state_.is<State::Established>()) {
        return std::nullopt;
    }
    auto encoded = ControlRecord::command(Bytes(bytes.begin(), bytes.end())).encode();
    if (!encoded) {
        return std::nullopt;
    }
    return std::move(*encoded);
}

// Copies running totals instead of adding them, so repeated calls do not count twice. Passing a
// fresh scheduler would set the figures back to its own counts.
void LinkClientSession::syncLaneCounters(const LaneScheduler& lanes) {
    metrics_.sender.penSuperseded = lanes.penSuperseded();
    metrics_.sender.penHeld = lanes.penHeld();
    metrics_.sender.transitionsDropped = lanes.transitionsDropped();
}

// Only counts; a failure that ends the link is reported through transportFailed.
void LinkClientSession::noteSendFailure(bool pen) {
    if (pen) {
        ++metrics_.sender.penSendErrors;
    } else {
        ++metrics_.sender.controlSendErrors;
    }
}

}  // namespace morvit_link
