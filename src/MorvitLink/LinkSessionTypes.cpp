/*
 * Turns session values into log text, keeps track of unanswered pings and converts waits for the
 * peer. A close reason is printed by visiting its stored case, and the enumeration names it needs
 * come from the caseName overloads. Each ping made is entered in a short queue, which a later
 * match searches to work out the round trip; both calls change that queue.
 */
#include "MorvitLink/LinkSessionTypes.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace morvit_link {

const char* caseName(ControlRecord::TypeID type) {
    using T = ControlRecord::TypeID;
    // There is no default label, so compilers that check switches can warn when an enumerator is
    // added without a name here.
    switch (type) {
        case T::hello:
            return "hello";
        case T::helloAck:
            return "helloAck";
        case T::ping:
            return "ping";
        case T::pong:
            return "pong";
        case T::goodbye:
            return "goodbye";
        case T::pairRequest:
            return "pairRequest";
        case T::pairChallenge:
            return "pairChallenge";
        case T::pairProof:
            return "pairProof";
        case T::pairResult:
            return "pairResult";
        case T::allowRequest:
            return "allowRequest";
        case T::allowChallenge:
            return "allowChallenge";
        case T::allowReveal:
            return "allowReveal";
        case T::allowResult:
            return "allowResult";
        case T::command:
            return "command";
        case T::penTransition:
            return "penTransition";
    }
    // Reached only by a value that equals none of the enumerators, such as one cast from a raw
    // number.
    return "?";
}

const char* caseName(ControlRecord::GoodbyeReason reason) {
    using R = ControlRecord::GoodbyeReason;
    switch (reason) {
        case R::userDisconnect:
            return "userDisconnect";
        case R::timeout:
            return "timeout";
        case R::protocolError:
            return "protocolError";
        case R::replaced:
            return "replaced";
        case R::shutdown:
            return "shutdown";
    }
    return "?";
}

const char* caseName(ControlRecord::HelloResult result) {
    using R = ControlRecord::HelloResult;
    switch (result) {
        case R::accepted:
            return "accepted";
        case R::versionUnsupported:
            return "versionUnsupported";
        case R::controllerBusy:
            return "controllerBusy";
        case R::datagramTooSmall:
            return "datagramTooSmall";
        case R::pairingRequired:
            return "pairingRequired";
    }
    return "?";
}

std::string LinkCloseReason::describe() const {
    // Each alternative of Value needs a handler here, since std::visit does not compile when one
    // is unhandled. A new close reason therefore has to be given its text.
    return std::visit(
        base::Overloaded{
            [](const Local& c) { return base::CaseText("local").printed(caseName(c.reason)).str(); },
            [](const PeerGoodbye& c) {
                return base::CaseText("peerGoodbye").printed(caseName(c.reason)).str();
            },
            [](const Refused& c) {
                return base::CaseText("refused")
                    .printedField("result", caseName(c.result))
                    .printedField("peerVersions", std::to_string(c.peerVersions.lowerBound) + "..." +
                                                      std::to_string(c.peerVersions.upperBound))
                    .str();
            },
            [](const ProtocolError& c) { return base::CaseText("protocolError").value(c.text).str(); },
            [](const Transport& c) { return base::CaseText("transport").value(c.text).str(); },
            [](const PairingRefused& c) {
                return base::CaseText("pairingRefused").printed(c.result.describe()).str();
            },
            [](const PairingFailed& c) { return base::CaseText("pairingFailed").value(c.text).str(); },
            [](const AllowRefused& c) {
                return base::CaseText("allowRefused").printed(c.result.describe()).str();
            },
            [](const HandshakeTimeout&) { return std::string("handshakeTimeout"); },
            [](const ControlTimeout&) { return std::string("controlTimeout"); },
            [](const ControlQueueFull&) { return std::string("controlQueueFull"); },
            [](const NetworkChanged&) { return std::string("networkChanged"); },
        },
        value_);
}

// The ping carries its own send time in nanoseconds as well as its id, and match compares both
// with the entry stored here.
ControlRecord PingBook::makePing(base::Instant now) {
    const std::uint32_t id = nextID_;
    ++nextID_;  // wraps from 4,294,967,295 to 0
    // Making room before the push keeps the book at capacity or below. With ids 1 to 4 waiting,
    // ping 5 pushes out 1, and a late answer to 1 then matches nothing.
    while (outstanding_.size() >= capacity) {
        outstanding_.pop_front();
    }
    outstanding_.push_back({id, now});
    return ControlRecord::ping(id, now.nanoseconds());
}

std::optional<base::Duration> PingBook::match(std::uint32_t id, std::uint64_t pingSentAt, base::Instant now) {
    for (auto it = outstanding_.begin(); it != outstanding_.end(); ++it) {
        // The id alone is not enough, because ids repeat after the counter wraps; the send time
        // must be the same too.
        if (it->id == id && it->sentAt.nanoseconds() == pingSentAt) {
            // Copied first, because erase invalidates the iterator.
            const base::Instant sentAt = it->sentAt;
            outstanding_.erase(it);
            // The entry is already gone at this point, so a ping with a send time after now is
            // used up without giving a round trip.
            if (now < sentAt) {
                return std::nullopt;
            }
            return now - sentAt;
        }
    }
    return std::nullopt;
}

std::uint8_t wholeSecondsForPeer(base::Duration wait) {
    // Any remainder adds one second: 1,200,000,000 ns gives 1 + 1 = 2, while exactly 2,000,000,000
    // ns stays 2.
    const std::uint64_t seconds = wait.count() / 1'000'000'000 + (wait.count() % 1'000'000'000 != 0 ? 1 : 0);
    // The cap comes before the narrowing cast, which would otherwise turn 256 seconds into 0.
    return static_cast<std::uint8_t>(std::min<std::uint64_t>(seconds, 255));
}

}  // namespace morvit_link
