/*
 * Holds one control message as a tagged value: a private variant of payload structs that can be
 * turned into bytes and back. A sender goes through a static factory and then encode(); a receiver
 * calls decode() and asks is<C>() or as<C>() which payload it got. The type byte is worked out
 * from the payload instead of being stored next to it, so the two cannot disagree. The enum case
 * lists at the end are kept by hand and have to change together with the enums.
 */
#pragma once

#include "Base/ClosedRange.h"
#include "Base/EnumCases.h"
#include "MorvitLink/AllowRecords.h"
#include "MorvitLink/LinkWireReader.h"
#include "MorvitLink/PairRecords.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace morvit_link {

// One record of the Wi-Fi control stream: a 4-byte header (type byte, reserved
// zero, 16-bit little-endian payload length) followed by the payload.
class ControlRecord {
public:
    enum class HelloResult : std::uint8_t {
        accepted = 0,
        versionUnsupported = 1,
        controllerBusy = 2,
        datagramTooSmall = 3,
        pairingRequired = 4,
    };
    // Numbering starts at 1, so a zero byte names no reason. Goodbye therefore has an explicit
    // default, since value-initialising the enum alone would give 0.
    enum class GoodbyeReason : std::uint8_t {
        userDisconnect = 1,
        timeout = 2,
        protocolError = 3,
        replaced = 4,
        shutdown = 5,
    };
    // The header's type byte.
    enum class TypeID : std::uint8_t {
        hello = 1,
        helloAck = 2,
        ping = 3,
        pong = 4,
        goodbye = 5,
        pairRequest = 6,
        pairChallenge = 7,
        pairProof = 8,
        pairResult = 9,
        allowRequest = 10,
        allowChallenge = 11,
        allowReveal = 12,
        allowResult = 13,
        // 14 and 15 name no kind, so the range 1 to 17 alone does not prove a raw byte valid; the
        // EnumCases list below has the exact set.
        command = 16,
        penTransition = 17,
    };

    struct Hello {
        base::ClosedRange<std::uint8_t> versions;
        std::uint16_t maxDatagramPayload = 0;
        bool operator==(const Hello&) const = default;
    };
    struct HelloAck {
        HelloResult result = HelloResult::accepted;
        // Empty is distinct from version 0. A default HelloAck reads as accepted with this still
        // empty.
        std::optional<std::uint8_t> chosenVersion;
        base::ClosedRange<std::uint8_t> versions;
        std::uint16_t maxDatagramPayload = 0;
        bool operator==(const HelloAck&) const = default;
    };
    struct Ping {
        std::uint32_t id = 0;
        std::uint64_t sentAt = 0;
        bool operator==(const Ping&) const = default;
    };
    // Has the same field types as Ping, so a reply can hand both values back and the pinging side
    // can use them without keeping a list of its own.
    struct Pong {
        std::uint32_t id = 0;
        std::uint64_t pingSentAt = 0;
        bool operator==(const Pong&) const = default;
    };
    struct Goodbye {
        GoodbyeReason reason = GoodbyeReason::userDisconnect;
        bool operator==(const Goodbye&) const = default;
    };
    struct Command {
        Bytes bytes;
        bool operator==(const Command&) const = default;
    };
    struct PairChallenge {
        std::uint8_t version = 0;
        Bytes nonce;
        bool operator==(const PairChallenge&) const = default;
    };
    struct PairProof {
        Bytes proof;
        bool operator==(const PairProof&) const = default;
    };
    struct PenTransition {
        Bytes datagram;  // one encoded pen datagram of version 1, 56 bytes
        bool operator==(const PenTransition&) const = default;
    };
    // Same fields as PairChallenge, yet a type of its own: std::get_if and std::holds_alternative
    // select by type and do not compile if that type occurs twice in the variant.
    struct AllowChallenge {
        std::uint8_t version = 0;
        Bytes nonce;
        bool operator==(const AllowChallenge&) const = default;
    };
    struct AllowReveal {
        Bytes nonce;
        bool operator==(const AllowReveal&) const = default;
    };

    // In declaration order.
    using Value =
        std::variant<Hello, HelloAck, Ping, Pong, Goodbye, Command, PairRequest, PairChallenge, PairProof,
                     PairResult, PenTransition, AllowRequest, AllowChallenge, AllowReveal, AllowResult>;

    static constexpr std::size_t headerSize = 4;
    static constexpr std::size_t maxCommandBytes = 256;
    static constexpr std::size_t maxPayloadBytes = 256;
    // 4 + 256 = 260 bytes, whereas the 16-bit length field alone could announce a payload of up to
    // 65535.
    static constexpr std::size_t maxRecordBytes = headerSize + maxPayloadBytes;
    static constexpr std::size_t minAllowRequestBytes = 36;
    static constexpr std::size_t maxAllowRequestBytes = 99;

    // The factories check nothing: command() accepts 300 bytes although maxCommandBytes is 256. A
    // broken field rule shows up as the error result of encode(), so that result has to be looked
    // at.
    static ControlRecord hello(Hello value) { return ControlRecord{std::move(value)}; }
    static ControlRecord helloAck(HelloAck value) { return ControlRecord{std::move(value)}; }
    static ControlRecord ping(std::uint32_t id, std::uint64_t sentAt) {
        return ControlRecord{Ping{id, sentAt}};
    }
    static ControlRecord pong(std::uint32_t id, std::uint64_t pingSentAt) {
        return ControlRecord{Pong{id, pingSentAt}};
    }
    static ControlRecord goodbye(GoodbyeReason reason) { return ControlRecord{Goodbye{reason}}; }
    static ControlRecord command(Bytes bytes) { return ControlRecord{Command{std::move(bytes)}}; }
    static ControlRecord pairRequest(PairRequest request) { return ControlRecord{std::move(request)}; }
    static ControlRecord pairChallenge(std::uint8_t version, Bytes nonce) {
        return ControlRecord{PairChallenge{version, std::move(nonce)}};
    }
    static ControlRecord pairProof(Bytes proof) { return ControlRecord{PairProof{std::move(proof)}}; }
    static ControlRecord pairResult(PairResult result) { return ControlRecord{std::move(result)}; }
    static ControlRecord penTransition(Bytes datagram) {
        return ControlRecord{PenTransition{std::move(datagram)}};
    }
    static ControlRecord allowRequest(AllowRequest request) { return ControlRecord{std::move(request)}; }
    static ControlRecord allowChallenge(std::uint8_t version, Bytes nonce) {
        return ControlRecord{AllowChallenge{version, std::move(nonce)}};
    }
    static ControlRecord allowReveal(Bytes nonce) { return ControlRecord{AllowReveal{std::move(nonce)}}; }
    static ControlRecord allowResult(AllowResult result) { return ControlRecord{std::move(result)}; }

    const Value& value() const { return value_; }
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(value_);
    }
    // Null when the record holds another kind. The pointer leads into this record, so it must not
    // outlive it or be taken from a temporary.
    template <class C>
    const C* as() const {
        return std::get_if<C>(&value_);
    }

    // The variant's index is no substitute for this: Command is alternative 5, counted from 0, but
    // its type byte is 16.
    TypeID typeID() const;
    // The payload length a kind always has; none for allowRequest and command.
    static std::optional<std::size_t> fixedPayloadLength(TypeID type);

    // Header and payload, or the first field rule the record breaks.
    LinkResult<Bytes> encode() const;
    // Exactly one complete record.
    static LinkResult<ControlRecord> decode(ByteView bytes);

    // Lets a stream reader learn from the first 4 bytes how long to wait: a payloadLength of 12
    // means the record is complete at 16 bytes.
    struct Header {
        TypeID type;
        std::uint16_t payloadLength;
        bool operator==(const Header&) const = default;
    };
    // Reads and checks the header at the start of bytes (at least 4 of them,
    // else truncated): type, reserved byte, then the length the kind allows.
    static LinkResult<Header> readHeader(ByteView bytes);

    // For logs; nonces, proofs, reveals and confirmations print as <redacted>.
    std::string describe() const;

    // Compares the kind first and then the fields, so a PairProof and an AllowReveal with equal
    // bytes differ. It needs operator== on each alternative, which is why the payload structs
    // default theirs.
    bool operator==(const ControlRecord&) const = default;

private:
    // Takes the whole variant, so one constructor serves all factories: each passes its payload
    // struct, which converts to Value implicitly.
    explicit ControlRecord(Value value) : value_(std::move(value)) {}

    Value value_;
};

}  // namespace morvit_link

// The specialisations stand outside morvit_link because the template belongs to base, and after
// the class because they name its nested enums.
template <>
struct base::EnumCases<morvit_link::ControlRecord::HelloResult> {
    using E = morvit_link::ControlRecord::HelloResult;
    static constexpr std::array all{E::accepted, E::versionUnsupported, E::controllerBusy,
                                    E::datagramTooSmall, E::pairingRequired};
};

template <>
struct base::EnumCases<morvit_link::ControlRecord::GoodbyeReason> {
    using E = morvit_link::ControlRecord::GoodbyeReason;
    static constexpr std::array all{E::userDisconnect, E::timeout, E::protocolError, E::replaced,
                                    E::shutdown};
};

template <>
struct base::EnumCases<morvit_link::ControlRecord::TypeID> {
    using E = morvit_link::ControlRecord::TypeID;
    // The array takes its size from this list, so a forgotten case still compiles and is merely
    // absent for code that walks or searches it.
    static constexpr std::array all{E::hello,       E::helloAck,     E::ping,           E::pong,
                                    E::goodbye,     E::pairRequest,  E::pairChallenge,  E::pairProof,
                                    E::pairResult,  E::allowRequest, E::allowChallenge, E::allowReveal,
                                    E::allowResult, E::command,      E::penTransition};
};
