/*
 * Judges incoming frames by sender role, session and per-lane sequence, numbers outgoing frames
 * and picks a common wire version. admit runs its checks in a fixed order and the first one that
 * fails gives the verdict. Session frames pass only between begin and end, which both clear the
 * lane history. SequenceCounter starts at 1 because the gate treats a fresh lane as standing at 0.
 */
#include "TabletProtocol/SessionGate.h"

#include <algorithm>
#include <type_traits>
#include <utility>

#include "Base/CaseText.h"

namespace tablet_protocol {
namespace {

std::string laneName(Lane lane) {
    switch (lane) {
        case Lane::control:
            return "control";
        case Lane::inputTransition:
            return "inputTransition";
        case Lane::inputStream:
            return "inputStream";
        case Lane::video:
            return "video";
        case Lane::diagnostics:
            return "diagnostics";
    }
    return "unknown";
}

PeerRole otherRole(PeerRole role) {
    return role == PeerRole::mac ? PeerRole::iPad : PeerRole::mac;
}

}  // namespace

std::string Admission::describe() const {
    return std::visit(
        [](const auto& value) -> std::string {
            using C = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<C, Stale> || std::is_same_v<C, SequenceJump>) {
                const char* name = std::is_same_v<C, Stale> ? "stale" : "sequenceJump";
                return base::CaseText(name)
                    .printedField("lane", laneName(value.lane))
                    .field("lastAdmitted", value.lastAdmitted)
                    .str();
            } else if constexpr (std::is_same_v<C, Accepted>) {
                return "accepted";
            } else if constexpr (std::is_same_v<C, WrongSender>) {
                return "wrongSender";
            } else if constexpr (std::is_same_v<C, NoSession>) {
                return "noSession";
            } else {
                // A new alternative in Admission::Case stops the build here until it gets its own
                // text.
                static_assert(std::is_same_v<C, WrongSession>);
                return "wrongSession";
            }
        },
        case_);
}

std::size_t SessionGate::slot(Lane lane) {
    // Lanes are numbered from 1; the clamp keeps a value cast from a stray byte in range.
    const auto raw = static_cast<std::size_t>(std::to_underlying(lane));
    return std::clamp<std::size_t>(raw, 1, allCases<Lane>.size()) - 1;
}

// Clearing the lanes here too covers a begin without an end; the old high numbers would otherwise
// make the new session's first frames stale.
void SessionGate::begin(const Uuid& sessionID) {
    sessionID_ = sessionID;
    lastSequence_.fill(std::nullopt);
}

void SessionGate::end() {
    sessionID_.reset();
    lastSequence_.fill(std::nullopt);
}

// None until a frame has been admitted on the lane, whereas admit counts that state as 0.
std::optional<std::uint64_t> SessionGate::lastAdmitted(Lane lane) const {
    return lastSequence_[slot(lane)];
}

Admission SessionGate::admit(const Frame& frame) {
    const MessageType type = frame.message().type();
    if (!allowedSenders(type).contains(otherRole(localRole_))) {
        return Admission::wrongSender();
    }
    // The handshake is judged by its own records, outside any session.
    if (type == MessageType::hello || type == MessageType::helloAck) {
        return Admission::accepted();
    }
    if (!sessionID_) {
        return Admission::noSession();
    }
    if (frame.sessionID() != sessionID_) {
        return Admission::wrongSession();
    }
    const Lane lane = frame.lane();
    // With 0 standing for an unused lane, a frame with sequence 0 is always stale.
    const std::uint64_t last = lastSequence_[slot(lane)].value_or(0);
    if (frame.sequence() <= last) {
        return Admission::stale(lane, last);
    }
    // The stale check has ensured sequence > last, so the unsigned subtraction cannot wrap. With
    // last = 10, sequence 1048586 still passes and 1048587 is a jump.
    if (frame.sequence() - last > maxSequenceJump) {
        return Admission::sequenceJump(lane, last);
    }
    // Moved only after all checks, so a refused frame leaves the lane where it was.
    lastSequence_[slot(lane)] = frame.sequence();
    return Admission::accepted();
}

std::uint64_t SequenceCounter::next(Lane lane) {
    const auto raw = static_cast<std::size_t>(std::to_underlying(lane));
    std::uint64_t& slot = next_[std::clamp<std::size_t>(raw, 1, next_.size()) - 1];
    return slot++;
}

// Ranges 1 to 3 and 2 to 5 give low 2 and high 3, so 3 is chosen; 1 to 2 and 3 to 4 give low 3
// above high 2, so there is none.
std::optional<std::uint8_t> VersionNegotiation::negotiate(WireVersionRange a, WireVersionRange b) {
    const std::uint8_t high = std::min(a.upperBound, b.upperBound);
    const std::uint8_t low = std::max(a.lowerBound, b.lowerBound);
    if (low > high) {
        return std::nullopt;
    }
    return high;
}

}  // namespace tablet_protocol
