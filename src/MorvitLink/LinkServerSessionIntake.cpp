// The pairing and allow exchanges of the server session, and its pen intake.
#include <algorithm>
#include <array>
#include <span>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitLink/AllowDesk.h"
#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/LinkServerSession.h"

namespace morvit_link {

namespace {

// Both answerPairingRequest and answerAllowRequest demand exactly this many bytes from the
// driver's nonce and refuse the peer otherwise.
constexpr std::size_t nonceLength = 32;

// Copies into owned bytes, so the pen event in handleTransition outlives the decoded datagram.
Bytes bytesOf(const PenDatagram::PenState& state) {
    return Bytes(state.begin(), state.end());
}

}  // namespace

// Copies the states out; dropped, malformed and notEstablished all give an empty vector.
std::vector<Bytes> LinkServerSession::DatagramOutcome::payloads() const {
    if (const auto* one = std::get_if<Deliver>(&value_)) {
        return {one->penState};
    }
    if (const auto* all = std::get_if<DeliverAll>(&value_)) {
        return all->penStates;
    }
    return {};
}

std::string LinkServerSession::DatagramOutcome::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Deliver&) { return std::string("deliver"); },
            [](const DeliverAll& c) {
                return base::CaseText("deliverAll").field("count", c.penStates.size()).str();
            },
            [](const Dropped& c) { return base::CaseText("dropped").printed(c.verdict.describe()).str(); },
            [](const Malformed& c) { return base::CaseText("malformed").printed(c.error.describe()).str(); },
            [](const NotEstablished&) { return std::string("notEstablished"); },
        },
        value_);
}

// Settles the version and parks the request. Nothing is sent on success: the driver replies to the
// event through answerPairingRequest.
LinkServerSession::Events LinkServerSession::handlePairRequest(const PairRequest& request) {
    // pairedOnce_ is set by either exchange, so a connection that has paired or been allowed
    // cannot start pairing again.
    if (!channel_ || pairedOnce_) {
        return fail("pairing not allowed on this connection");
    }
    if (!channel_->isBound()) {
        return fail("no TLS channel binding");
    }
    if (versions_.upperBound < LinkProtocol::pairingVersion) {
        return refusePairing(PairResult::versionUnsupported());
    }
    // The highest version both sides know, which must still reach the highest of the three lower
    // limits. With ours 1...3 and the peer's 4...5, chosen is 3 and floor is at least 4, so the
    // request is refused.
    const std::uint8_t chosen = std::min(versions_.upperBound, request.versions.upperBound);
    const std::uint8_t floor =
        std::max({versions_.lowerBound, request.versions.lowerBound, LinkProtocol::pairingVersion});
    if (chosen < floor) {
        return refusePairing(PairResult::versionUnsupported());
    }
    // The whole request is kept because handlePairProof needs its method and nonce for the
    // transcript.
    state_ = State::PairingRequested{request, chosen};
    return {Event::pairingRequested(request.method)};
}

LinkServerSession::Events LinkServerSession::answerPairingRequest(const PairingAvailability& availability,
                                                                  Bytes nonce) {
    const auto* requested = state_.as<State::PairingRequested>();
    if (!requested) {
        return {};
    }
    // Tested before the open case so that a locked-out peer learns the wait in whole seconds
    // instead of getting noOffer.
    if (const auto* locked = availability.as<PairingAvailability::LockedOut>()) {
        return refusePairing(PairResult::lockedOut(wholeSecondsForPeer(locked->nanos)));
    }
    if (!availability.is<PairingAvailability::Open>() || nonce.size() != nonceLength) {
        return refusePairing(PairResult::noOffer());
    }
    // Copied out first, because requested points into state_ and dangles once state_ is assigned.
    // The nonce is copied into the new state and only then moved into the record.
    const std::uint8_t version = requested->version;
    state_ = State::AwaitingProof{requested->request, version, nonce};
    return {Event::send(ControlRecord::pairChallenge(version, std::move(nonce)))};
}

// Call only in AwaitingProof, as waiting is dereferenced without a test. The proof is not judged
// here: it goes out with the transcript in verifyPairing, and the driver brings the verdict to
// finishPairing.
LinkServerSession::Events LinkServerSession::handlePairProof(const ControlRecord::PairProof& proof) {
    const auto* waiting = state_.as<State::AwaitingProof>();
    if (!channel_) {
        return fail("pairing transcript");
    }
    // Argument order matters: our fingerprint before the peer's, but the peer's nonce before ours.
    auto transcript =
        PairingTranscript::make(waiting->version, waiting->request.method, channel_->local, channel_->peer,
                                waiting->request.nonce, waiting->macNonce, channel_->binding);
    if (!transcript) {
        return fail("pairing transcript");
    }
    const PairingMethod method = waiting->request.method;
    state_ = State::AwaitingVerdict{};
    return {Event::verifyPairing(method, std::move(*transcript), proof.proof)};
}

// A verdict that arrives in any other state, such as after a close, is ignored. Acceptance leads
// back to AwaitingHello, so the same connection goes on to its hello, now with a trusted peer.
LinkServerSession::Events LinkServerSession::finishPairing(const PairingVerdict& verdict) {
    if (!state_.is<State::AwaitingVerdict>()) {
        return {};
    }
    const auto* accepted = verdict.as<PairingVerdict::Accepted>();
    if (!accepted) {
        return refusePairing(verdict.result());
    }
    peerTrusted_ = true;
    pairedOnce_ = true;
    // startedAt stays: the hello must still come within the handshake limit
    // counted from the connection's start.
    state_ = State::AwaitingHello{};
    return {Event::send(ControlRecord::pairResult(PairResult::accepted(accepted->confirmation))),
            Event::paired()};
}

// The same steps as handlePairRequest, with allowVersion as the protocol's own lower limit.
LinkServerSession::Events LinkServerSession::handleAllowRequest(const AllowRequest& request) {
    if (!channel_ || pairedOnce_) {
        return fail("allow not possible on this connection");
    }
    if (!channel_->isBound()) {
        return fail("no TLS channel binding");
    }
    if (versions_.upperBound < LinkProtocol::allowVersion) {
        return refuseAllow(AllowResult::versionUnsupported());
    }
    // With ours 1...4 and the peer's 2...3, chosen is 3 and floor is the larger of 2 and
    // allowVersion, so the exchange goes on at version 3 only if allowVersion is at most 3.
    const std::uint8_t chosen = std::min(versions_.upperBound, request.versions.upperBound);
    const std::uint8_t floor =
        std::max({versions_.lowerBound, request.versions.lowerBound, LinkProtocol::allowVersion});
    if (chosen < floor) {
        return refuseAllow(AllowResult::versionUnsupported());
    }
    state_ = State::AllowRequested{request, chosen};
    return {Event::allowRequested(request)};
}

LinkServerSession::Events LinkServerSession::answerAllowRequest(std::optional<AllowResult> refusal,
                                                                Bytes nonce) {
    const auto* requested = state_.as<State::AllowRequested>();
    if (!requested) {
        return {};
    }
    // Taken before the nonce is looked at, so a caller that refuses may pass an empty nonce.
    if (refusal) {
        return refuseAllow(std::move(*refusal));
    }
    if (nonce.size() != nonceLength) {
        return refuseAllow(AllowResult::notListening());
    }
    const std::uint8_t version = requested->version;
    state_ = State::AwaitingReveal{requested->request, version, nonce};
    return {Event::send(ControlRecord::allowChallenge(version, std::move(nonce)))};
}

// Call only in AwaitingReveal. The peer's commitment came in its request, before our nonce was
// sent, so a reveal that opens it shows that the peer did not pick its nonce to suit ours.
LinkServerSession::Events LinkServerSession::handleAllowReveal(const ControlRecord::AllowReveal& reveal,
                                                               base::Instant now) {
    const auto* waiting = state_.as<State::AwaitingReveal>();
    const auto refuse = [&] { return fail("allow reveal does not open the commitment"); };
    // A peer that merely repeats our own nonce is turned away before the commitment is checked.
    if (!channel_ || reveal.nonce == waiting->macNonce) {
        return refuse();
    }
    // The peer's fingerprint comes first here, while the transcript below takes ours first.
    // Swapping either pair changes what is checked or shown.
    if (!AllowCommitment::verify(waiting->request.commitment, channel_->peer, channel_->local,
                                 channel_->binding, reveal.nonce)) {
        return refuse();
    }
    auto transcript = AllowTranscript::make(waiting->version, channel_->local, channel_->peer, reveal.nonce,
                                            waiting->macNonce, channel_->binding, waiting->request.name);
    if (!transcript) {
        return refuse();
    }
    // The name and the code are taken before the state changes: waiting points into state_, and
    // the transcript is moved away on the next assignment.
    const std::string name = waiting->request.name;
    const AllowCode code = AllowCode::of(transcript->bytes);
    state_ = State::AwaitingAllowDecision{std::move(*transcript)};
    // The handshake limit stops here while the user decides.
    allowDeadline_ = now + AllowDesk::decisionDeadline;
    return {Event::allowPrompt(name, code)};
}

LinkServerSession::Events LinkServerSession::sendAllowResult(std::optional<AllowResult> refusal,
                                                             base::Instant now) {
    const auto* waiting = state_.as<State::AwaitingAllowDecision>();
    if (!waiting) {
        return {};
    }
    if (refusal) {
        return refuseAllow(std::move(*refusal));
    }
    // Computed while waiting still points at the live transcript; assigning state_ below destroys
    // it.
    const auto mac = AllowCommitment::macAcceptance(waiting->transcript.bytes, waiting->transcript.binding);
    peerTrusted_ = true;
    pairedOnce_ = true;
    // The iPad has the handshake limit, counted from the decision, for its hello.
    startedAt_ = now;
    state_ = State::AwaitingHello{};
    return {Event::send(ControlRecord::allowResult(AllowResult::accepted(Bytes(mac.begin(), mac.end())))),
            Event::paired()};
}

// The one judgement behind receiveDatagram and receivePenStates. It returns views into bytes, and
// either fills states or sets undelivered, never both and never neither.
LinkServerSession::Intake LinkServerSession::intake(ByteView bytes, base::Instant now) {
    // Cleared first, so a datagram that delivers nothing leaves no old timings behind. The vector
    // keeps its capacity, so later datagrams can reuse it.
    lastTimings_.clear();
    Intake result;
    const auto* established = state_.as<State::Established>();
    if (!established) {
        result.undelivered = DatagramOutcome::notEstablished();
        return result;
    }
    const auto datagram = PenDatagram::decodeView(bytes);
    if (!datagram) {
        ++metrics_.malformedDatagrams;
        result.undelivered = DatagramOutcome::malformed(datagram.error());
        return result;
    }
    if (!datagram->hasHistory()) {
        const auto verdict = freshness_.admit(datagram->sequence(), datagram->sentAt(), now);
        // Copied before the verdict is tested, so that drops show in the metrics too.
        metrics_.datagrams = freshness_.counters();
        if (!verdict.isDeliver()) {
            result.undelivered = DatagramOutcome::dropped(verdict);
            return result;
        }
        // A delivered sample may have no excess delay; its state is still handed on, without a
        // timing.
        if (const auto excess = freshness_.lastExcess()) {
            penDelays_.record(*excess, now);
            lastTimings_.push_back({datagram->sentAt(), *excess});
        }
        result.states.push_back(datagram->penState());
        return result;
    }
    // A datagram with history counts as malformed on a link that negotiated an older version, even
    // though it decoded. Leaving here keeps it out of the freshness window.
    if (established->negotiated.version < LinkProtocol::penHistoryVersion) {
        ++metrics_.malformedDatagrams;
        result.undelivered =
            DatagramOutcome::malformed(LinkWireError::unsupportedVersion(PenDatagram::versionWithHistory));
        return result;
    }
    // Must not exceed maxHistory, the size of both arrays below.
    const std::size_t entries = datagram->historyCount();
    std::array<DatagramFreshness::Earlier, PenDatagram::maxHistory> earlier{};
    for (std::size_t k = 0; k < entries; ++k) {
        earlier[k] = {datagram->earlierSequence(k), datagram->earlierSentAt(k)};
    }
    std::array<DatagramFreshness::Recovered, PenDatagram::maxHistory> recovered{};
    // Only the first count elements of recovered are filled. Each position is an index into
    // earlier, and so also into the datagram's history.
    const auto [verdict, count] = freshness_.admitWithHistory(datagram->sequence(), datagram->sentAt(), now,
                                                              std::span(earlier).first(entries), recovered);
    metrics_.datagrams = freshness_.counters();
    const bool ownDelivered = verdict.isDeliver();
    const std::optional<base::Duration> ownExcess =
        ownDelivered ? freshness_.lastExcess() : std::optional<base::Duration>();
    // The excess delays in delivery order: the recovered samples, oldest
    // first, then the datagram's own.
    for (std::size_t i = 0; i < count; ++i) {
        penDelays_.record(recovered[i].excessNanos, now);
    }
    if (ownExcess) {
        penDelays_.record(*ownExcess, now);
    }
    // Timings only when every delivered sample has its excess delay.
    if (ownDelivered == ownExcess.has_value()) {
        // The test also holds when the own sample was dropped, as both sides are then false, and
        // recovered samples keep their timings. If the own sample was delivered without an excess,
        // lastTimings_ stays empty, although penDelays_ has already recorded the recovered ones.
        for (std::size_t i = 0; i < count; ++i) {
            lastTimings_.push_back({earlier[recovered[i].position].sentAt, recovered[i].excessNanos});
        }
        if (ownExcess) {
            lastTimings_.push_back({datagram->sentAt(), *ownExcess});
        }
    }
    // The same order as the timings. The list has room for maxHistory recovered states plus the
    // datagram's own.
    for (std::size_t i = 0; i < count; ++i) {
        result.states.push_back(datagram->earlierPenState(recovered[i].position));
    }
    if (ownDelivered) {
        result.states.push_back(datagram->penState());
    }
    // One recovered sample is enough for deliverAll. Two recovered with the own one dropped give
    // two states and no dropped outcome; none recovered with the own one delivered gives a plain
    // deliver.
    if (count > 0) {
        result.all = true;
        return result;
    }
    if (!ownDelivered) {
        result.undelivered = DatagramOutcome::dropped(verdict);
    }
    return result;
}

LinkServerSession::DatagramOutcome LinkServerSession::receiveDatagram(ByteView bytes, base::Instant now) {
    Intake taken = intake(bytes, now);
    // Must be tested first: states is empty whenever this is set, and front() below needs an
    // element.
    if (taken.undelivered) {
        return std::move(*taken.undelivered);
    }
    if (taken.all) {
        std::vector<Bytes> states;
        states.reserve(taken.states.size());
        for (const ByteView state : taken.states) {
            states.emplace_back(state.begin(), state.end());
        }
        return DatagramOutcome::deliverAll(std::move(states));
    }
    const ByteView state = taken.states.front();
    return DatagramOutcome::deliver(Bytes(state.begin(), state.end()));
}

// The reason for a non-delivery is discarded here; the caller just sees an empty list.
LinkServerSession::PenStateViews LinkServerSession::receivePenStates(ByteView bytes, base::Instant now) {
    return intake(bytes, now).states;
}

// A pen datagram carried in the control stream. One that does not decode or does not release the
// pen fails the session.
LinkServerSession::Events LinkServerSession::handleTransition(
    const ControlRecord::PenTransition& transition) {
    const auto datagram = PenDatagram::decode(transition.datagram);
    if (!datagram || !PenDatagram::isReleasingState(datagram->penState())) {
        return fail("pen transition is not a releasing pen datagram");
    }
    // Uses the same freshness_ as the datagrams, so both paths are judged by one sequence. No send
    // time is passed, and neither penDelays_ nor lastTimings_ changes. A sequence that is not to
    // be delivered is no error and gives no events.
    const auto verdict = freshness_.admitReliable(datagram->sequence());
    metrics_.datagrams = freshness_.counters();
    if (!verdict.isDeliver()) {
        return {};
    }
    return {Event::pen(bytesOf(datagram->penState()))};
}

}  // namespace morvit_link
