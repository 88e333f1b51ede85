#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "TabletProtocol/BoundedText.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireScalars.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

// Capability flags a peer announces. Every 32-bit value is a valid set; the
// records carry it unchanged and nothing here tests a flag.
struct PeerCapabilities {
    std::uint32_t rawValue = 0;

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every bit of other is in this set.
    constexpr bool contains(PeerCapabilities other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isSubset(PeerCapabilities of) const { return of.contains(*this); }
    constexpr bool isDisjoint(PeerCapabilities with) const { return (rawValue & with.rawValue) == 0; }
    constexpr PeerCapabilities subtracting(PeerCapabilities other) const {
        return {rawValue & ~other.rawValue};
    }

    // Adds member; true when it was not already all there.
    constexpr bool insert(PeerCapabilities member) {
        const bool wasAbsent = !contains(member);
        rawValue |= member.rawValue;
        return wasAbsent;
    }
    // Removes member; the bits that were removed, or none when none of them were set.
    constexpr std::optional<PeerCapabilities> remove(PeerCapabilities member) {
        const PeerCapabilities removed{rawValue & member.rawValue};
        rawValue &= ~member.rawValue;
        return removed.isEmpty() ? std::nullopt : std::optional<PeerCapabilities>(removed);
    }
    // Adds member; the bits of it that were already there, or none.
    constexpr std::optional<PeerCapabilities> update(PeerCapabilities member) {
        const PeerCapabilities present{rawValue & member.rawValue};
        rawValue |= member.rawValue;
        return present.isEmpty() ? std::nullopt : std::optional<PeerCapabilities>(present);
    }

    friend constexpr PeerCapabilities operator|(PeerCapabilities a, PeerCapabilities b) {
        return {a.rawValue | b.rawValue};
    }
    friend constexpr PeerCapabilities operator&(PeerCapabilities a, PeerCapabilities b) {
        return {a.rawValue & b.rawValue};
    }
    friend constexpr PeerCapabilities operator^(PeerCapabilities a, PeerCapabilities b) {
        return {a.rawValue ^ b.rawValue};
    }

    bool operator==(const PeerCapabilities&) const = default;
};

// The wire versions a peer speaks, lowerBound...upperBound. The records that
// hold one refuse a crossed range or a lower bound of 0.
struct WireVersionRange {
    std::uint8_t lowerBound = 1;
    std::uint8_t upperBound = 1;

    constexpr bool contains(std::uint8_t version) const {
        return lowerBound <= version && version <= upperBound;
    }
    bool operator==(const WireVersionRange&) const = default;
};

enum class HelloResult : std::uint8_t { accepted = 0, versionUnsupported = 1, controllerBusy = 2 };

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::HelloResult> {
    static constexpr std::array all{tablet_protocol::HelloResult::accepted,
                                    tablet_protocol::HelloResult::versionUnsupported,
                                    tablet_protocol::HelloResult::controllerBusy};
};

namespace tablet_protocol {

// The iPad opens a session with what it speaks.
class Hello {
public:
    static constexpr MessageType messageType = MessageType::hello;

    // "appVersion", 1...32 bytes of printable ASCII.
    static const TextRule& appVersionRule();

    // Checks, first failure wins: a crossed range (inconsistent "wireMin > wireMax"),
    // appVersion (count, then charset), lower bound 0, maxDatagramBytes below 1200.
    static WireResult<Hello> make(WireVersionRange wireVersions, PeerCapabilities capabilities,
                                  std::uint16_t maxDatagramBytes, std::string_view appVersion);

    WireVersionRange wireVersions() const { return wireVersions_; }
    PeerCapabilities capabilities() const { return capabilities_; }
    std::uint16_t maxDatagramBytes() const { return maxDatagramBytes_; }
    const BoundedText& appVersion() const { return appVersion_; }

    // 9 + n bytes, 10 to 41.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<Hello> decode(WireReader& from);

    bool operator==(const Hello&) const = default;

private:
    Hello(WireVersionRange wireVersions, PeerCapabilities capabilities, std::uint16_t maxDatagramBytes,
          BoundedText appVersion)
        : wireVersions_(wireVersions),
          capabilities_(capabilities),
          maxDatagramBytes_(maxDatagramBytes),
          appVersion_(std::move(appVersion)) {}

    WireVersionRange wireVersions_;
    PeerCapabilities capabilities_;
    std::uint16_t maxDatagramBytes_;
    BoundedText appVersion_;
};

// The Mac's answer: accepted with a chosen version, or refused with a reason.
class HelloAck {
public:
    static constexpr MessageType messageType = MessageType::helloAck;

    // As Hello::make, with the version choice checked after the lower bound:
    // a chosen version exactly when accepted, and within wireVersions.
    static WireResult<HelloAck> make(HelloResult result, std::optional<std::uint8_t> chosenWireVersion,
                                     WireVersionRange wireVersions, PeerCapabilities capabilities,
                                     std::uint16_t maxDatagramBytes, std::string_view appVersion);

    HelloResult result() const { return result_; }
    std::optional<std::uint8_t> chosenWireVersion() const { return chosenWireVersion_; }
    // The answering side's own range.
    WireVersionRange wireVersions() const { return wireVersions_; }
    PeerCapabilities capabilities() const { return capabilities_; }
    std::uint16_t maxDatagramBytes() const { return maxDatagramBytes_; }
    const BoundedText& appVersion() const { return appVersion_; }

    // 11 + n bytes, 12 to 43; an absent chosen version is written as 0.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<HelloAck> decode(WireReader& from);

    bool operator==(const HelloAck&) const = default;

private:
    HelloAck(HelloResult result, std::optional<std::uint8_t> chosenWireVersion, WireVersionRange wireVersions,
             PeerCapabilities capabilities, std::uint16_t maxDatagramBytes, BoundedText appVersion)
        : result_(result),
          chosenWireVersion_(chosenWireVersion),
          wireVersions_(wireVersions),
          capabilities_(capabilities),
          maxDatagramBytes_(maxDatagramBytes),
          appVersion_(std::move(appVersion)) {}

    HelloResult result_;
    std::optional<std::uint8_t> chosenWireVersion_;
    WireVersionRange wireVersions_;
    PeerCapabilities capabilities_;
    std::uint16_t maxDatagramBytes_;
    BoundedText appVersion_;
};

// Either side measures a round trip on its own monotonic clock.
struct Ping {
    static constexpr MessageType messageType = MessageType::ping;

    std::uint32_t id = 0;

    // 4 bytes.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<Ping> decode(WireReader& from);

    bool operator==(const Ping&) const = default;
};

struct Pong {
    static constexpr MessageType messageType = MessageType::pong;

    std::uint32_t id = 0;
    MonotonicInstant pingSentAt{};
    MonotonicInstant pingReceivedAt{};

    // 20 bytes.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<Pong> decode(WireReader& from);

    bool operator==(const Pong&) const = default;
};

// The raw value is the wire byte; 3 is not used.
enum class GoodbyeReason : std::uint8_t {
    userDisconnect = 1,
    versionMismatch = 2,
    heartbeatTimeout = 4,
    protocolError = 5,
    appBackgrounded = 6,
    replacedBySession = 7,
};

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::GoodbyeReason> {
    static constexpr std::array all{
        tablet_protocol::GoodbyeReason::userDisconnect,   tablet_protocol::GoodbyeReason::versionMismatch,
        tablet_protocol::GoodbyeReason::heartbeatTimeout, tablet_protocol::GoodbyeReason::protocolError,
        tablet_protocol::GoodbyeReason::appBackgrounded,  tablet_protocol::GoodbyeReason::replacedBySession};
};

namespace tablet_protocol {

struct Goodbye {
    static constexpr MessageType messageType = MessageType::goodbye;

    GoodbyeReason reason = GoodbyeReason::userDisconnect;

    // 1 byte.
    WireResult<void> encode(WireWriter& into) const;
    static WireResult<Goodbye> decode(WireReader& from);

    bool operator==(const Goodbye&) const = default;
};

}  // namespace tablet_protocol
