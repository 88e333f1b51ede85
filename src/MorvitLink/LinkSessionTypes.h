#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <variant>

#include "Base/ClosedRange.h"
#include "Base/Time.h"
#include "MorvitLink/AllowRecords.h"
#include "MorvitLink/ControlRecord.h"
#include "MorvitLink/PairRecords.h"

namespace morvit_link {

// The case names of the control records' enumerations, as logs and close
// reasons print them.
const char* caseName(ControlRecord::TypeID type);
const char* caseName(ControlRecord::GoodbyeReason reason);
const char* caseName(ControlRecord::HelloResult result);

// What a hello exchange agreed.
struct LinkNegotiated {
    std::uint8_t version = 0;
    int maxDatagramPayload = 0;
    bool operator==(const LinkNegotiated&) const = default;
};

// Why a Wi-Fi link ended; shared by both ends of the link.
class LinkCloseReason {
public:
    struct Local {
        ControlRecord::GoodbyeReason reason;
        bool operator==(const Local&) const = default;
    };
    struct PeerGoodbye {
        ControlRecord::GoodbyeReason reason;
        bool operator==(const PeerGoodbye&) const = default;
    };
    struct Refused {
        ControlRecord::HelloResult result;
        base::ClosedRange<std::uint8_t> peerVersions;
        bool operator==(const Refused&) const = default;
    };
    struct ProtocolError {
        std::string text;
        bool operator==(const ProtocolError&) const = default;
    };
    struct Transport {
        std::string text;
        bool operator==(const Transport&) const = default;
    };
    struct PairingRefused {
        PairResult result;
        bool operator==(const PairingRefused&) const = default;
    };
    struct PairingFailed {
        std::string text;
        bool operator==(const PairingFailed&) const = default;
    };
    struct AllowRefused {
        AllowResult result;
        bool operator==(const AllowRefused&) const = default;
    };
    struct HandshakeTimeout {
        bool operator==(const HandshakeTimeout&) const = default;
    };
    struct ControlTimeout {
        bool operator==(const ControlTimeout&) const = default;
    };
    struct ControlQueueFull {
        bool operator==(const ControlQueueFull&) const = default;
    };
    struct NetworkChanged {
        bool operator==(const NetworkChanged&) const = default;
    };
    using Value =
        std::variant<Local, PeerGoodbye, Refused, ProtocolError, Transport, PairingRefused, PairingFailed,
                     AllowRefused, HandshakeTimeout, ControlTimeout, ControlQueueFull, NetworkChanged>;

    static LinkCloseReason local(ControlRecord::GoodbyeReason reason) {
        return LinkCloseReason{Local{reason}};
    }
    static LinkCloseReason peerGoodbye(ControlRecord::GoodbyeReason reason) {
        return LinkCloseReason{PeerGoodbye{reason}};
    }
    static LinkCloseReason refused(ControlRecord::HelloResult result,
                                   base::ClosedRange<std::uint8_t> peerVersions) {
        return LinkCloseReason{Refused{result, peerVersions}};
    }
    static LinkCloseReason protocolError(std::string text) {
        return LinkCloseReason{ProtocolError{std::move(text)}};
    }
    static LinkCloseReason transport(std::string text) { return LinkCloseReason{Transport{std::move(text)}}; }
    static LinkCloseReason pairingRefused(PairResult result) {
        return LinkCloseReason{PairingRefused{std::move(result)}};
    }
    static LinkCloseReason pairingFailed(std::string text) {
        return LinkCloseReason{PairingFailed{std::move(text)}};
    }
    static LinkCloseReason allowRefused(AllowResult result) {
        return LinkCloseReason{AllowRefused{std::move(result)}};
    }
    static LinkCloseReason handshakeTimeout() { return LinkCloseReason{HandshakeTimeout{}}; }
    static LinkCloseReason controlTimeout() { return LinkCloseReason{ControlTimeout{}}; }
    static LinkCloseReason controlQueueFull() { return LinkCloseReason{ControlQueueFull{}}; }
    static LinkCloseReason networkChanged() { return LinkCloseReason{NetworkChanged{}}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }
    // e.g. protocolError("control stream: unknownType(14)"), refused(result: pairingRequired,
    // peerVersions: 1...7).
    std::string describe() const;
    bool operator==(const LinkCloseReason&) const = default;

private:
    explicit LinkCloseReason(Value value) : value_(std::move(value)) {}
    Value value_;
};

// Pings sent and not answered yet: at most 4, the oldest pushed out first.
// An unanswered ping never times out.
class PingBook {
public:
    struct Outstanding {
        std::uint32_t id = 0;
        base::Instant sentAt;
        bool operator==(const Outstanding&) const = default;
    };
    static constexpr std::size_t capacity = 4;

    ControlRecord makePing(base::Instant now);
    // The round trip of the matching ping, removed from the book; none when
    // nothing matches or the ping's send time lies after now.
    std::optional<base::Duration> match(std::uint32_t id, std::uint64_t pingSentAt, base::Instant now);

    std::uint32_t nextID() const { return nextID_; }
    const std::deque<Outstanding>& outstanding() const { return outstanding_; }

private:
    std::uint32_t nextID_ = 1;
    std::deque<Outstanding> outstanding_;
};

// The open path probe: a ping sent after a network change that must be
// answered by its deadline.
struct PathProbe {
    std::optional<base::Instant> openedAt;
    std::optional<base::Instant> deadline;
    bool isOpen() const { return deadline.has_value(); }
    bool operator==(const PathProbe&) const = default;
};

// Waits told to a peer in whole seconds: rounded up, at most 255.
std::uint8_t wholeSecondsForPeer(base::Duration wait);

}  // namespace morvit_link
