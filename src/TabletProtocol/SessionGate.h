#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "TabletProtocol/Frame.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/SessionRecords.h"
#include "TabletProtocol/Uuid.h"

namespace tablet_protocol {

// The gate's verdict on one incoming frame.
class Admission {
public:
    // The sequence does not move its lane forward.
    struct Stale {
        Lane lane = Lane::control;
        std::uint64_t lastAdmitted = 0;
        bool operator==(const Stale&) const = default;
    };
    // The sequence moves its lane forward by more than SessionGate::maxSequenceJump.
    struct SequenceJump {
        Lane lane = Lane::control;
        std::uint64_t lastAdmitted = 0;
        bool operator==(const SequenceJump&) const = default;
    };
    struct Accepted {
        bool operator==(const Accepted&) const = default;
    };
    // The sending role may not send this message type.
    struct WrongSender {
        bool operator==(const WrongSender&) const = default;
    };
    // A session message arrived while the gate has no session.
    struct NoSession {
        bool operator==(const NoSession&) const = default;
    };
    // The frame carries no session identifier, or another one.
    struct WrongSession {
        bool operator==(const WrongSession&) const = default;
    };
    using Case = std::variant<Stale, SequenceJump, Accepted, WrongSender, NoSession, WrongSession>;

    static Admission stale(Lane lane, std::uint64_t lastAdmitted) {
        return Admission(Stale{lane, lastAdmitted});
    }
    static Admission sequenceJump(Lane lane, std::uint64_t lastAdmitted) {
        return Admission(SequenceJump{lane, lastAdmitted});
    }
    static Admission accepted() { return Admission(Accepted{}); }
    static Admission wrongSender() { return Admission(WrongSender{}); }
    static Admission noSession() { return Admission(NoSession{}); }
    static Admission wrongSession() { return Admission(WrongSession{}); }

    const Case& variant() const { return case_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(case_);
    }
    // For logs, e.g. stale(lane: control, lastAdmitted: 10).
    std::string describe() const;

    bool operator==(const Admission&) const = default;

private:
    explicit Admission(Case value) : case_(value) {}
    Case case_;
};

// Decides for every incoming frame whether its sender may send its type,
// whether it belongs to the current session and whether its sequence moves
// its lane forward by a sane step. Only an accepted session frame changes it.
class SessionGate {
public:
    static constexpr std::uint64_t maxSequenceJump = 1048576;

    // The sender of every incoming frame is taken to be the other role.
    explicit SessionGate(PeerRole localRole) : localRole_(localRole) {}

    // Starts (or starts over) a session with every lane at 0.
    void begin(const Uuid& sessionID);
    void end();

    PeerRole localRole() const { return localRole_; }
    const std::optional<Uuid>& sessionID() const { return sessionID_; }
    std::optional<std::uint64_t> lastAdmitted(Lane lane) const;

    Admission admit(const Frame& frame);

private:
    static std::size_t slot(Lane lane);

    PeerRole localRole_;
    std::optional<Uuid> sessionID_;
    std::array<std::optional<std::uint64_t>, allCases<Lane>.size()> lastSequence_{};
};

// Hands out the sending side's sequence numbers, per lane, starting at 1.
class SequenceCounter {
public:
    std::uint64_t next(Lane lane);

private:
    std::array<std::uint64_t, allCases<Lane>.size()> next_ = [] {
        std::array<std::uint64_t, allCases<Lane>.size()> first{};
        first.fill(1);
        return first;
    }();
};

struct VersionNegotiation {
    VersionNegotiation() = delete;

    // The highest wire version both ranges hold, or none.
    static std::optional<std::uint8_t> negotiate(WireVersionRange a, WireVersionRange b);
};

}  // namespace tablet_protocol
