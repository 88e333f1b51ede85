// The pairing and allow exchanges of the server session, and its pen intake.
#include <algorithm>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"
#include "MorvitLink/AllowDesk.h"
#include "MorvitLink/LinkProtocol.h"
#include "MorvitLink/LinkServerSession.h"
#include "MorvitLink/PenDatagram.h"

namespace morvit_link {

namespace {

constexpr std::size_t nonceLength = 32;

Bytes bytesOf(const PenDatagram::PenState& state) {
    return Bytes(state.begin(), state.end());
}

}  // namespace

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

LinkServerSession::Events LinkServerSession::handlePairRequest(const PairRequest& request) {
    if (!channel_ || pairedOnce_) {
        return fail("pairing not allowed on this connection");
    }
    if (!channel_->isBound()) {
        return fail("no TLS channel binding");
    }
    if (versions_.upperBound < LinkProtocol::pairingVersion) {
        return refusePairing(PairResult::versionUnsupported());
    }
    const std::uint8_t chosen = std::min(versions_.upperBound, request.versions.upperBound);
    const std::uint8_t floor =
        std::max({versions_.lowerBound, request.versions.lowerBound, LinkProtocol::pairingVersion});
    if (chosen < floor) {
        return refusePairing(PairResult::versionUnsupported());
    }
    state_ = State::PairingRequested{request, chosen};
    return {Event::pairingRequested(request.method)};
}

LinkServerSession::Events LinkServerSession::answerPairingRequest(const PairingAvailability& availability,
                                                                  Bytes nonce) {
    const auto* requested = state_.as<State::PairingRequested>();
    if (!requested) {
        return {};
    }
    if (const auto* locked = availability.as<PairingAvailability::LockedOut>()) {
        return refusePairing(PairResult::lockedOut(wholeSecondsForPeer(locked->nanos)));
    }
    if (!availability.is<PairingAvailability::Open>() || nonce.size() != nonceLength) {
        return refusePairing(PairResult::noOffer());
    }
    const std::uint8_t version = requested->version;
    state_ = State::AwaitingProof{requested->request, version, nonce};
    return {Event::send(ControlRecord::pairChallenge(version, std::move(nonce)))};
}

LinkServerSession::Events LinkServerSession::handlePairProof(const ControlRecord::PairProof& proof) {
    const auto* waiting = state_.as<State::AwaitingProof>();
    if (!channel_) {
        return fail("pairing transcript");
    }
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

LinkServerSession::Events LinkServerSession::handleAllowReveal(const ControlRecord::AllowReveal& reveal,
                                                               base::Instant now) {
    const auto* waiting = state_.as<State::AwaitingReveal>();
    const auto refuse = [&] { return fail("allow reveal does not open the commitment"); };
    if (!channel_ || reveal.nonce == waiting->macNonce) {
        return refuse();
    }
    if (!AllowCommitment::verify(waiting->request.commitment, channel_->peer, channel_->local,
                                 channel_->binding, reveal.nonce)) {
        return refuse();
    }
    auto transcript = AllowTranscript::make(waiting->version, channel_->local, channel_->peer, reveal.nonce,
                                            waiting->macNonce, channel_->binding, waiting->request.name);
    if (!transcript) {
        return refuse();
    }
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
    const auto mac = AllowCommitment::macAcceptance(waiting->transcript.bytes, waiting->transcript.binding);
    peerTrusted_ = true;
    pairedOnce_ = true;
    // The iPad has the handshake limit, counted from the decision, for its hello.
    startedAt_ = now;
    state_ = State::AwaitingHello{};
    return {Event::send(ControlRecord::allowResult(AllowResult::accepted(Bytes(mac.begin(), mac.end())))),
            Event::paired()};
}

LinkServerSession::DatagramOutcome LinkServerSession::receiveDatagram(ByteView bytes, base::Instant now) {
    lastTimings_.clear();
    const auto* established = state_.as<State::Established>();
    if (!established) {
        return DatagramOutcome::notEstablished();
    }
    auto datagram = PenDatagram::decode(bytes);
    if (!datagram) {
        ++metrics_.malformedDatagrams;
        return DatagramOutcome::malformed(datagram.error());
    }
    if (!datagram->history()) {
        const auto verdict = freshness_.admit(datagram->sequence(), datagram->sentAt(), now);
        metrics_.datagrams = freshness_.counters();
        if (!verdict.isDeliver()) {
            return DatagramOutcome::dropped(verdict);
        }
        if (const auto excess = freshness_.lastExcess()) {
            penDelays_.record(*excess, now);
            lastTimings_.push_back({datagram->sentAt(), *excess});
        }
        return DatagramOutcome::deliver(bytesOf(datagram->penState()));
    }
    if (established->negotiated.version < LinkProtocol::penHistoryVersion) {
        ++metrics_.malformedDatagrams;
        return DatagramOutcome::malformed(LinkWireError::unsupportedVersion(PenDatagram::versionWithHistory));
    }
    const auto& history = *datagram->history();
    std::vector<DatagramFreshness::Earlier> earlier;
    earlier.reserve(history.size());
    for (const auto& entry : history) {
        earlier.push_back({entry.sequence, entry.sentAt});
    }
    const auto admission =
        freshness_.admitWithHistory(datagram->sequence(), datagram->sentAt(), now, earlier);
    metrics_.datagrams = freshness_.counters();
    for (const base::Duration excess : admission.excessNanos) {
        penDelays_.record(excess, now);
    }
    const bool ownDelivered = admission.verdict.isDeliver();
    std::vector<std::uint64_t> sendTimes;
    for (const std::size_t position : admission.recovered) {
        sendTimes.push_back(history[position].sentAt);
    }
    if (ownDelivered) {
        sendTimes.push_back(datagram->sentAt());
    }
    if (sendTimes.size() == admission.excessNanos.size()) {
        for (std::size_t i = 0; i < sendTimes.size(); ++i) {
            lastTimings_.push_back({sendTimes[i], admission.excessNanos[i]});
        }
    }
    if (!admission.recovered.empty()) {
        std::vector<Bytes> states;
        for (const std::size_t position : admission.recovered) {
            states.push_back(bytesOf(history[position].penState));
        }
        if (ownDelivered) {
            states.push_back(bytesOf(datagram->penState()));
        }
        return DatagramOutcome::deliverAll(std::move(states));
    }
    if (ownDelivered) {
        return DatagramOutcome::deliver(bytesOf(datagram->penState()));
    }
    return DatagramOutcome::dropped(admission.verdict);
}

LinkServerSession::Events LinkServerSession::handleTransition(
    const ControlRecord::PenTransition& transition) {
    const auto datagram = PenDatagram::decode(transition.datagram);
    if (!datagram || !PenDatagram::isReleasingState(datagram->penState())) {
        return fail("pen transition is not a releasing pen datagram");
    }
    const auto verdict = freshness_.admitReliable(datagram->sequence());
    metrics_.datagrams = freshness_.counters();
    if (!verdict.isDeliver()) {
        return {};
    }
    return {Event::pen(bytesOf(datagram->penState()))};
}

}  // namespace morvit_link
