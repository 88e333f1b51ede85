// Recognising payloads, the pen path and the start of a controller session.

#include "DuroroDavedCore/SpikeReceiverCore.h"

#include "DuroroDavedCore/SpikeReceiverCoreInstances.h"
#include "LinkFraming/AppKeyEdit.h"
#include "LinkFraming/AppPickerRequest.h"
#include "LinkFraming/MacAway.h"
#include "LinkFraming/TypeText.h"

namespace duroro_daved_core {

// A payload that begins with the pen packet's magic can carry none of the tags below.
static_assert(link_framing::PeerInfo::tag != SpikePacket::magic &&
              link_framing::AppKeyEdit::tag != SpikePacket::magic &&
              link_framing::AppPickerRequest::tag != SpikePacket::magic &&
              link_framing::TypeText::tag != SpikePacket::magic &&
              link_framing::FrontAppWatch::tag != SpikePacket::magic &&
              link_framing::MacAwayWatch::tag != SpikePacket::magic &&
              link_framing::MappingConfig::tag != SpikePacket::magic &&
              SpikeCommand::magic != SpikePacket::magic &&
              link_framing::ScrollGesture::tag != SpikePacket::magic);

// Routes each received payload to its handler and carries pen packets from decoding to posting.
// handle looks for the pen magic, then for each tag in turn, and leaves what nothing claims to
// handlePen. handlePen checks the sample, asks the arbiter who is in control and, for a new
// controller, runs beginSession before the packet reaches pen_. That order matters because
// beginSession releases the earlier output and forgets the earlier sequence numbers. The peek
// methods are const and answer questions about a packet without posting anything.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handle(std::span<const std::uint8_t> payload, const ID& endpoint,
                                   base::Instant now) -> DatagramResult {
    ++stats_.received;
    // Pen packets are nearly all the traffic: they skip the tag tests, which they would all fail.
    if (payload.size() >= 4 &&
        (std::uint32_t{payload[0]} | std::uint32_t{payload[1]} << 8 | std::uint32_t{payload[2]} << 16 |
         std::uint32_t{payload[3]} << 24) == SpikePacket::magic) {
        // The bytes are read lowest first: 01 02 03 04 compares as 0x04030201. The size test comes
        // first, so a payload shorter than four bytes is not read past its end and goes on to the
        // tag tests.
        return handlePen(payload, endpoint, now);
    }
    // The order matters: the pen packet has no tag of its own and takes what is left.
    if (link_framing::PeerInfo::hasTag(payload)) {
        return handlePeerInfo(payload, endpoint, now);
    }
    if (link_framing::AppKeyEdit::hasTag(payload)) {
        return handleAppKeyEdit(payload, endpoint, now);
    }
    if (link_framing::AppPickerRequest::hasTag(payload)) {
        return handleAppPicker(payload, endpoint, now);
    }
    if (link_framing::TypeText::hasTag(payload)) {
        return handleTypeText(payload, endpoint, now);
    }
    if (link_framing::FrontAppWatch::hasTag(payload)) {
        return handleFrontAppWatch(payload, endpoint, now);
    }
    if (link_framing::MacAwayWatch::hasTag(payload)) {
        return handleAwayWatch(payload, endpoint, now);
    }
    if (link_framing::MappingConfig::hasTag(payload)) {
        return handleMapping(payload, endpoint, now);
    }
    if (SpikeCommand::isCommandPacket(payload)) {
        const std::optional<SpikeCommand> command = SpikeCommand::decode(payload);
        // isCommandPacket has already claimed the payload, so a failed decode ends here instead of
        // falling through to the pen handler.
        if (!command) {
            ++stats_.malformed;
            return DatagramResult::ignored(IgnoreReason::malformed);
        }
        // Launches must be split off here, because handleCommand answers OpenApp with malformed.
        if (const auto* open = std::get_if<SpikeCommand::OpenApp>(&command->value())) {
            return handleOpenApp(open->bundleID, endpoint, now);
        }
        return handleCommand(*command, endpoint, now);
    }
    if (link_framing::ScrollGesture::hasTag(payload)) {
        return handleScroll(payload, endpoint, now);
    }
    // A payload that nothing claimed is counted as malformed by handlePen when SpikePacket::decode
    // refuses it.
    return handlePen(payload, endpoint, now);
}

// Packets that fail decoding or sampling return before the arbiter is asked, so they cannot begin
// a session. Once a session has begun it is reported with the outcome, even if pen_ then finds the
// packet stale or invalid.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::handlePen(std::span<const std::uint8_t> payload, const ID& endpoint,
                                      base::Instant now) -> DatagramResult {
    const auto packet = SpikePacket::decode(payload);
    if (!packet) {
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::malformed);
    }
    // The display stays as it is until the pen output below takes the sample.
    const auto sampled = SpikePenOutput::sample(*packet, pen_.display());
    if (!sampled) {
        // Shares the malformed counter with undecodable packets; the reason returned is what tells
        // the two apart.
        ++stats_.malformed;
        return DatagramResult::ignored(IgnoreReason::invalidSample);
    }
    // Must come before penDecision, so that a pen packet arriving while input is paused does not
    // begin a session.
    if (!inputEnabled_) {
        return refusePaused(endpoint, now);
    }

    std::optional<NewSession> newSession;
    // Of the possible decisions, NewSession prepares the receiver and goes on, Ignore returns, and
    // Deliver goes straight on to the pen output.
    const typename Arbiter::PenDecision decision = arbiter_.penDecision(endpoint, now);
    if (const auto* begin = std::get_if<typename Arbiter::PenDecision::NewSession>(&decision.value())) {
        newSession = beginSession(endpoint, begin->replacing);
    } else if (std::holds_alternative<typename Arbiter::PenDecision::Ignore>(decision.value())) {
        return refuseNotController(endpoint);
    }

    // A touch stops a running scroll first, so the pen never lands inside a gesture.
    if (packet->kind == SpikePacket::Kind::contact && pen_.translator().wouldAccept(packet->sequence) &&
        scroll_.isActive()) {
        // The wouldAccept test above keeps a contact packet with a stale sequence number from
        // ending a scroll.
        addScrollEvents(scroll_.end(*sink_));
    }

    SpikePenOutput::Outcome outcome = pen_.handle(*packet, *sampled, now, *sink_);
    if (const auto* delivered = std::get_if<SpikePenOutput::Outcome::Delivered>(&outcome.value())) {
        arbiter_.recordAccepted(endpoint, now);
        stats_.posted += delivered->posted;
    } else if (const auto* failed = std::get_if<SpikePenOutput::Outcome::PostFailed>(&outcome.value())) {
        // A packet whose posting failed was still accepted from this endpoint, so it is recorded
        // like a delivered one. Stale and invalid packets are not.
        arbiter_.recordAccepted(endpoint, now);
        ++stats_.postFailures;
        // A copy, because the key events are added to it below while failed still points into
        // outcome.
        Release release = failed->release;
        stats_.posted += static_cast<std::int64_t>(release.posted.size());
        // A failed stroke also lets go of held keys, modifiers and the secondary button.
        release.keys = keys_.releaseAll(*sink_);
        stats_.posted += static_cast<std::int64_t>(release.keys.posted.size());
        // The owner stays on record while something is still held, so that a later release can be
        // matched to it.
        if (!keysHold()) {
            keysOwner_.reset();
        }
        // The new value is built from failed->action before the assignment replaces what failed
        // points to. failed must not be used after this line.
        outcome = SpikePenOutput::Outcome::postFailed(failed->action, std::move(release));
    } else if (std::holds_alternative<SpikePenOutput::Outcome::Invalid>(outcome.value())) {
        ++stats_.malformed;
    } else {
        // Counts what is neither delivered, failed nor invalid.
        ++stats_.stale;
    }
    return DatagramResult::pen(std::move(outcome), std::move(newSession));
}

// Notes the endpoint as seen even though its packet is dropped. An endpoint the arbiter does not
// accept is counted as malformed and reported as untracked, so ignoredPaused covers known
// endpoints.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::refusePaused(const ID& endpoint, base::Instant now) -> DatagramResult {
    if (arbiter_.noteSeen(endpoint, now)) {
        ++stats_.ignoredPaused;
        return DatagramResult::ignored(IgnoreReason::inputPaused);
    }
    ++stats_.malformed;
    return DatagramResult::ignored(IgnoreReason::untracked);
}

// Separates a tracked endpoint that lacks control from one that is not tracked at all. Unlike
// refusePaused it does not call noteSeen; penDecision has already been given the endpoint and the
// time.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::refuseNotController(const ID& endpoint) -> DatagramResult {
    if (isTracked(endpoint)) {
        ++stats_.ignoredOtherController;
        return DatagramResult::ignored(IgnoreReason::otherController);
    }
    ++stats_.malformed;
    return DatagramResult::ignored(IgnoreReason::untracked);
}

// Clears away the previous session before the new controller's first packet is handled. The
// returned NewSession names the controller being replaced, if there was one, and lists what was
// let go, so the caller can report both.
template <SpikeEndpointID ID>
auto SpikeReceiverCore<ID>::beginSession(const ID& endpoint, const std::optional<ID>& replacing)
    -> NewSession {
    Release release = pen_.release(*sink_);
    std::int64_t posted = static_cast<std::int64_t>(release.posted.size());
    // Keys the new controller already holds itself stay down; those of another endpoint are
    // lifted.
    if (keysOwner_ && !(*keysOwner_ == endpoint) && keysHold()) {
        release.keys = keys_.releaseAll(*sink_);
        posted += static_cast<std::int64_t>(release.keys.posted.size());
        if (!keysHold()) {
            keysOwner_.reset();
        }
    }
    release.scrollEvents = scroll_.end(*sink_);
    stats_.scrollEvents += release.scrollEvents;
    // Scroll events count in both totals. With 2 pen events, 3 key events and 1 scroll event,
    // posted grows by 6 and scrollEvents by 1.
    posted += release.scrollEvents;
    // Without this, the new controller's scroll packets would be measured against the old one's
    // numbering.
    scroll_.forgetSequence();
    stats_.posted += posted;
    // Text that the new controller queued itself goes on typing.
    if (typingOwner_ && !(*typingOwner_ == endpoint)) {
        interruptTyping();
    }
    // The new controller numbers its packets afresh.
    pen_.forgetSequence();
    // Mappings are stored per endpoint and applied when that endpoint takes control. applyMapping
    // runs even when none is stored, with nullopt, so each session start goes through it.
    auto stored = mappings_.find(endpoint);
    applyMapping(stored == mappings_.end() ? std::nullopt : std::optional(stored->second));
    ++stats_.sessions;
    return NewSession{replacing, std::move(release)};
}

// Tells whether handlePen would take this packet now, using previewDecision so that the arbiter is
// left unchanged. The tests here mirror those in handlePen, and a change to one has to be made in
// the other.
template <SpikeEndpointID ID>
std::optional<SpikePacket> SpikeReceiverCore<ID>::peekPenPacket(std::span<const std::uint8_t> payload,
                                                                const ID& endpoint, base::Instant now) const {
    const auto packet = SpikePacket::decode(payload);
    if (!packet || !inputEnabled_ || !SpikePenOutput::sample(*packet, pen_.display())) {
        return std::nullopt;
    }
    const typename Arbiter::PenDecision decision = arbiter_.previewDecision(endpoint, now);
    // No sequence test here, because beginSession would forget the old numbers: a new controller
    // starting at 1 passes even if the last one had reached 500. A packet from the current
    // controller must still pass wouldAccept below.
    if (std::holds_alternative<typename Arbiter::PenDecision::NewSession>(decision.value())) {
        return *packet;
    }
    if (std::holds_alternative<typename Arbiter::PenDecision::Deliver>(decision.value()) &&
        pen_.translator().wouldAccept(packet->sequence)) {
        return *packet;
    }
    return std::nullopt;
}

// Uses the mapper's peek, so asking does not affect how later packets are mapped. The mapping is
// the one in force now, even for a packet that would begin a session and bring in its own.
template <SpikeEndpointID ID>
ScreenPoint SpikeReceiverCore<ID>::peekMappedPoint(const SpikePacket& packet) const {
    const tablet_mapping::MapPoint point = pen_.mapper().peek(tablet_mapping::MapPoint{packet.x, packet.y});
    return ScreenPoint{point.x, point.y};
}

// This file's members, for every endpoint key in use.
#define INSTANTIATE(ID)                                                                                   \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handle(                         \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                         \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::handlePen(                      \
        std::span<const std::uint8_t>, const ID&, base::Instant);                                         \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::refusePaused(const ID&,         \
                                                                                       base::Instant);    \
    template SpikeReceiverCore<ID>::DatagramResult SpikeReceiverCore<ID>::refuseNotController(const ID&); \
    template SpikeReceiverCore<ID>::NewSession SpikeReceiverCore<ID>::beginSession(                       \
        const ID&, const std::optional<ID>&);                                                             \
    template std::optional<SpikePacket> SpikeReceiverCore<ID>::peekPenPacket(                             \
        std::span<const std::uint8_t>, const ID&, base::Instant) const;                                   \
    template ScreenPoint SpikeReceiverCore<ID>::peekMappedPoint(const SpikePacket&) const;
// handle also calls members defined in other source files, such as handleOpenApp. Those must be
// instantiated where they are defined, for the same endpoint keys.
SPIKE_RECEIVER_CORE_FOR_EACH_ENDPOINT(INSTANTIATE)
#undef INSTANTIATE

}  // namespace duroro_daved_core
