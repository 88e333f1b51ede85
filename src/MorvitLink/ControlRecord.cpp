/*
 * Turns typed control records into framed bytes and back. A frame is a four-byte header, made of
 * the type, a zero byte and a 16-bit payload length, followed by the payload. Encoding checks and
 * writes the payload first, then puts the header in front; decoding validates the header, reads
 * the payload by type and insists that nothing is left over. ControlDeframer calls readHeader
 * early to learn how many bytes to wait for, and decode once they are in. The payload rules stand
 * in both directions and must be changed together.
 */
#include "MorvitLink/ControlRecord.h"

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

#include <utility>

namespace morvit_link {
namespace {

// Used for nonces and for the pairing proof. The totals 35, 33 and 32 in fixedPayloadLength
// include it as plain numbers, so a change here has to be carried over there.
constexpr std::size_t kNonceLength = 32;
// fixedPayloadLength repeats this as a literal 56. If the two differed, a pen transition could be
// encoded but its header would be refused.
constexpr std::size_t kPenTransitionLength = 56;
// The smallest maxDatagramPayload an accepted hello acknowledgement may state: 56 passes and 55 is
// refused, when writing as well as when reading.
constexpr std::uint16_t kMinAcceptedDatagram = 56;

using TypeID = ControlRecord::TypeID;
using HelloResult = ControlRecord::HelloResult;
using GoodbyeReason = ControlRecord::GoodbyeReason;

// There is no default case, so a compiler can warn about an enumerator without a name. The
// question mark covers a value outside the enumerators.
const char* nameOf(HelloResult result) {
    switch (result) {
        case HelloResult::accepted:
            return "accepted";
        case HelloResult::versionUnsupported:
            return "versionUnsupported";
        case HelloResult::controllerBusy:
            return "controllerBusy";
        case HelloResult::datagramTooSmall:
            return "datagramTooSmall";
        case HelloResult::pairingRequired:
            return "pairingRequired";
    }
    return "?";
}

const char* nameOf(GoodbyeReason reason) {
    switch (reason) {
        case GoodbyeReason::userDisconnect:
            return "userDisconnect";
        case GoodbyeReason::timeout:
            return "timeout";
        case GoodbyeReason::protocolError:
            return "protocolError";
        case GoodbyeReason::replaced:
            return "replaced";
        case GoodbyeReason::shutdown:
            return "shutdown";
    }
    return "?";
}

// std::to_string takes the bytes as integers, so a range prints as 5...8; streaming a uint8_t
// would usually print a character.
std::string rangeText(base::ClosedRange<std::uint8_t> range) {
    return std::to_string(range.lowerBound) + "..." + std::to_string(range.upperBound);
}

// A version pair read from the wire: lowest 0 or lowest above highest is refused.
LinkResult<base::ClosedRange<std::uint8_t>> readVersions(LinkWireReader& reader, std::string_view field) {
    const auto lower = reader.uint8();
    if (!lower) {
        return fail(lower.error());
    }
    const auto upper = reader.uint8();
    if (!upper) {
        return fail(upper.error());
    }
    if (*lower == 0 || *lower > *upper) {
        return fail(LinkWireError::invalidField(field));
    }
    return base::ClosedRange<std::uint8_t>{*lower, *upper};
}

// The pairing and allow challenges share one layout: a non-zero version and
// the 32-byte nonce.
LinkResult<Bytes> encodeChallenge(std::uint8_t version, const Bytes& nonce) {
    // Version 0 is refused here because readChallenge refuses it too; the receiver would otherwise
    // reject the record after it was sent.
    if (version == 0) {
        return fail(LinkWireError::invalidField("version"));
    }
    if (nonce.size() != kNonceLength) {
        return fail(LinkWireError::invalidField("nonce"));
    }
    LinkWireWriter w;
    w.uint8(version);
    w.bytes(nonce);
    return w.take();
}

// Builds the payload without its header. The visitor runs one branch, so the shared writer holds
// the fields of a single record. A branch checks its fields before it writes, and an error leaves
// no bytes behind. Fields are written in the order in which decodePayload reads them, and the
// resulting size has to agree with fixedPayloadLength or with the range readHeader allows.
LinkResult<Bytes> encodePayload(const ControlRecord::Value& value) {
    LinkWireWriter w;
    using R = ControlRecord;
    return std::visit(
        base::Overloaded{
            [&](const R::Hello& hello) -> LinkResult<Bytes> {
                if (hello.versions.lowerBound == 0 || hello.versions.lowerBound > hello.versions.upperBound) {
                    return fail(LinkWireError::invalidField("versions"));
                }
                w.uint8(hello.versions.lowerBound);
                w.uint8(hello.versions.upperBound);
                w.uint16(hello.maxDatagramPayload);
                return w.take();
            },
            [&](const R::HelloAck& ack) -> LinkResult<Bytes> {
                if (ack.versions.lowerBound == 0 || ack.versions.lowerBound > ack.versions.upperBound) {
                    return fail(LinkWireError::invalidField("versions"));
                }
                // An acknowledgement has two valid shapes. An accepted one names a version inside
                // its range and a datagram size of at least 56; a refusal has no version and a
                // datagram size of 0. With versions 5...8, accepting 7 with 1200 passes, whereas
                // accepting 9, or refusing with 1200, fails.
                if (ack.chosenVersion) {
                    // A chosen version of 0 would read back as absent.
                    if (ack.result != HelloResult::accepted || *ack.chosenVersion == 0 ||
                        !ack.versions.contains(*ack.chosenVersion)) {
                        return fail(LinkWireError::invalidField("chosenVersion"));
                    }
                    if (ack.maxDatagramPayload < kMinAcceptedDatagram) {
                        return fail(LinkWireError::invalidField("maxDatagramPayload"));
                    }
                } else {
                    if (ack.result == HelloResult::accepted) {
                        return fail(LinkWireError::invalidField("chosenVersion"));
                    }
                    if (ack.maxDatagramPayload != 0) {
                        return fail(LinkWireError::invalidField("maxDatagramPayload"));
                    }
                }
                w.uint8(std::to_underlying(ack.result));
                // An absent version goes out as 0. That value is free for the purpose because the
                // lower bound of a valid range is at least 1.
                w.uint8(ack.chosenVersion.value_or(0));
                w.uint8(ack.versions.lowerBound);
                w.uint8(ack.versions.upperBound);
                w.uint16(ack.maxDatagramPayload);
                return w.take();
            },
            [&](const R::Ping& ping) -> LinkResult<Bytes> {
                // Four bytes of id and eight of time make the 12 bytes fixed for a ping. A pong
                // has the same layout but carries the time of the ping it answers, so one decoding
                // case serves both.
                w.uint32(ping.id);
                w.uint64(ping.sentAt);
                return w.take();
            },
            [&](const R::Pong& pong) -> LinkResult<Bytes> {
                w.uint32(pong.id);
                w.uint64(pong.pingSentAt);
                return w.take();
            },
            [&](const R::Goodbye& goodbye) -> LinkResult<Bytes> {
                w.uint8(std::to_underlying(goodbye.reason));
                return w.take();
            },
            [&](const R::Command& command) -> LinkResult<Bytes> {
                // The accepted sizes, 1 to maxCommandBytes, are the ones readHeader lets through
                // for a command.
                if (command.bytes.empty() || command.bytes.size() > R::maxCommandBytes) {
                    return fail(
                        LinkWireError::payloadTooLarge(static_cast<std::int64_t>(command.bytes.size()),
                                                       static_cast<std::int64_t>(R::maxCommandBytes)));
                }
                // The bytes go out as they are, with no length of their own; the receiver takes
                // the length from the record header.
                return command.bytes;
            },
            [&](const PairRequest& request) -> LinkResult<Bytes> {
                if (request.versions.lowerBound == 0 ||
                    request.versions.lowerBound > request.versions.upperBound) {
                    return fail(LinkWireError::invalidField("versions"));
                }
                if (request.nonce.size() != kNonceLength) {
                    return fail(LinkWireError::invalidField("nonce"));
                }
                // Two version bytes, one method byte and the 32-byte nonce add up to the fixed 35.
                w.uint8(request.versions.lowerBound);
                w.uint8(request.versions.upperBound);
                w.uint8(std::to_underlying(request.method));
                w.bytes(request.nonce);
                return w.take();
            },
            [&](const R::PairChallenge& challenge) -> LinkResult<Bytes> {
                return encodeChallenge(challenge.version, challenge.nonce);
            },
            [&](const R::PairProof& proof) -> LinkResult<Bytes> {
                if (proof.proof.size() != kNonceLength) {
                    return fail(LinkWireError::invalidField("proof"));
                }
                return proof.proof;
            },
            [&](const PairResult& result) -> LinkResult<Bytes> { return result.encode(); },
            [&](const R::PenTransition& pen) -> LinkResult<Bytes> {
                // The datagram is passed on without a look at its contents; its length is the one
                // thing checked here and in decodePayload.
                if (pen.datagram.size() != kPenTransitionLength) {
                    return fail(LinkWireError::wrongLength(static_cast<std::int64_t>(kPenTransitionLength),
                                                           static_cast<std::int64_t>(pen.datagram.size())));
                }
                return pen.datagram;
            },
            [&](const AllowRequest& request) -> LinkResult<Bytes> { return request.encode(); },
            [&](const R::AllowChallenge& challenge) -> LinkResult<Bytes> {
                return encodeChallenge(challenge.version, challenge.nonce);
            },
            [&](const R::AllowReveal& reveal) -> LinkResult<Bytes> {
                if (reveal.nonce.size() != kNonceLength) {
                    return fail(LinkWireError::invalidField("nonce"));
                }
                return reveal.nonce;
            },
            [&](const AllowResult& result) -> LinkResult<Bytes> { return result.encode(); },
        },
        value);
}

// The reading side of encodeChallenge, with the same refusal of version 0. It returns a plain
// pair, so that the caller can build either a pairing or an allow challenge from it.
LinkResult<std::pair<std::uint8_t, Bytes>> readChallenge(LinkWireReader& reader) {
    const auto version = reader.uint8();
    if (!version) {
        return fail(version.error());
    }
    if (*version == 0) {
        return fail(LinkWireError::invalidField("version"));
    }
    auto nonce = reader.bytes(kNonceLength);
    if (!nonce) {
        return fail(nonce.error());
    }
    return std::pair{*version, std::move(*nonce)};
}

// Reads one payload whose header has already passed readHeader. The reader stands just behind the
// header, and reading the fields moves it on; decode later uses its position to find leftover
// bytes. The length argument matters for commands alone, as the other payloads have a fixed size
// or, like the allow request, contain their own name length.
LinkResult<ControlRecord> decodePayload(TypeID type, LinkWireReader& reader, std::size_t length) {
    using R = ControlRecord;
    switch (type) {
        case TypeID::hello: {
            const auto versions = readVersions(reader, "versions");
            if (!versions) {
                return fail(versions.error());
            }
            const auto payload = reader.uint16();
            if (!payload) {
                return fail(payload.error());
            }
            return R::hello({*versions, *payload});
        }
        case TypeID::helloAck: {
            const auto result = reader.uint8();
            // Each read takes place only if the one before it succeeded; otherwise the earlier
            // error is handed down the chain. A single test after the last read therefore covers
            // all five, and the values can be dereferenced from there on. The final step wraps the
            // error anew because its result type is uint16_t.
            const auto chosen = result ? reader.uint8() : result;
            const auto lower = chosen ? reader.uint8() : chosen;
            const auto upper = lower ? reader.uint8() : lower;
            const auto payload = upper ? reader.uint16() : LinkResult<std::uint16_t>(fail(upper.error()));
            if (!payload) {
                return fail(payload.error());
            }
            const auto resultCase = base::fromRaw<HelloResult>(*result);
            if (!resultCase) {
                return fail(LinkWireError::invalidField("result"));
            }
            // The range has to be proven valid before the chosen version is compared with its
            // bounds. It also ensures a lower bound of at least 1, so a chosen 0 can only mean
            // that none was chosen.
            if (*lower == 0 || *lower > *upper) {
                return fail(LinkWireError::invalidField("versions"));
            }
            std::optional<std::uint8_t> chosenVersion;
            // Applies the rules of the encoder's two shapes to the raw bytes. Chosen 7 in 5...8 is
            // kept if the result is accepted and the size is at least 56. Chosen 0 is valid only
            // beside a refusal with size 0, and leaves chosenVersion empty.
            if (*chosen != 0) {
                if (*resultCase != HelloResult::accepted || *chosen < *lower || *chosen > *upper) {
                    return fail(LinkWireError::invalidField("chosenVersion"));
                }
                if (*payload < kMinAcceptedDatagram) {
                    return fail(LinkWireError::invalidField("maxDatagramPayload"));
                }
                chosenVersion = *chosen;
            } else {
                if (*resultCase == HelloResult::accepted) {
                    return fail(LinkWireError::invalidField("chosenVersion"));
                }
                if (*payload != 0) {
                    return fail(LinkWireError::invalidField("maxDatagramPayload"));
                }
            }
            return R::helloAck({*resultCase, chosenVersion, {*lower, *upper}, *payload});
        }
        case TypeID::ping:
        case TypeID::pong: {
            const auto id = reader.uint32();
            if (!id) {
                return fail(id.error());
            }
            const auto time = reader.uint64();
            if (!time) {
                return fail(time.error());
            }
            return type == TypeID::ping ? R::ping(*id, *time) : R::pong(*id, *time);
        }
        case TypeID::goodbye: {
            const auto raw = reader.uint8();
            if (!raw) {
                return fail(raw.error());
            }
            // A reason byte that matches no GoodbyeReason makes the whole record invalid; it is
            // not mapped to some general reason.
            const auto reason = base::fromRaw<GoodbyeReason>(*raw);
            if (!reason) {
                return fail(LinkWireError::invalidField("goodbye"));
            }
            return R::goodbye(*reason);
        }
        case TypeID::pairRequest: {
            const auto versions = readVersions(reader, "versions");
            if (!versions) {
                return fail(versions.error());
            }
            const auto rawMethod = reader.uint8();
            if (!rawMethod) {
                return fail(rawMethod.error());
            }
            const auto method = base::fromRaw<PairingMethod>(*rawMethod);
            if (!method) {
                return fail(LinkWireError::invalidField("method"));
            }
            auto nonce = reader.bytes(kNonceLength);
            if (!nonce) {
                return fail(nonce.error());
            }
            return R::pairRequest({*versions, *method, std::move(*nonce)});
        }
        case TypeID::pairChallenge:
        case TypeID::allowChallenge: {
            auto challenge = readChallenge(reader);
            if (!challenge) {
                return fail(challenge.error());
            }
            // The two types have identical bytes, so the header's type alone decides which record
            // is built. The same holds for pairProof and allowReveal below.
            return type == TypeID::pairChallenge
                       ? R::pairChallenge(challenge->first, std::move(challenge->second))
                       : R::allowChallenge(challenge->first, std::move(challenge->second));
        }
        case TypeID::pairProof:
        case TypeID::allowReveal: {
            auto bytes = reader.bytes(kNonceLength);
            if (!bytes) {
                return fail(bytes.error());
            }
            return type == TypeID::pairProof ? R::pairProof(std::move(*bytes))
                                             : R::allowReveal(std::move(*bytes));
        }
        case TypeID::pairResult: {
            auto result = PairResult::decode(reader);
            if (!result) {
                return fail(result.error());
            }
            return R::pairResult(std::move(*result));
        }
        case TypeID::allowRequest: {
            auto request = AllowRequest::decode(reader);
            if (!request) {
                return fail(request.error());
            }
            return R::allowRequest(std::move(*request));
        }
        case TypeID::allowResult: {
            auto result = AllowResult::decode(reader);
            if (!result) {
                return fail(result.error());
            }
            return R::allowResult(std::move(*result));
        }
        case TypeID::command: {
            // Takes the entire payload as the command. readHeader has already limited this length
            // to between 1 and maxCommandBytes.
            auto bytes = reader.bytes(length);
            if (!bytes) {
                return fail(bytes.error());
            }
            return R::command(std::move(*bytes));
        }
        case TypeID::penTransition: {
            auto bytes = reader.bytes(kPenTransitionLength);
            if (!bytes) {
                return fail(bytes.error());
            }
            return R::penTransition(std::move(*bytes));
        }
    }
    // Reached when the type value matches none of the cases. Handling a new type takes a case here
    // as well as one in fixedPayloadLength and an entry in typeID.
    return fail(LinkWireError::unknownType(std::to_underlying(type)));
}

}  // namespace

ControlRecord::TypeID ControlRecord::typeID() const {
    // Indexed by the position of the alternative in Value, so the entries have to follow the
    // variant's order exactly. The array's size comes from the variant, which makes a surplus
    // entry a compile error, but a missing one would be filled with a zero value and two swapped
    // ones would go unnoticed. Encoding would then label a payload with the wrong type.
    static constexpr std::array<TypeID, std::variant_size_v<Value>> kByCase = {
        TypeID::hello,          TypeID::helloAck,    TypeID::ping,          TypeID::pong,
        TypeID::goodbye,        TypeID::command,     TypeID::pairRequest,   TypeID::pairChallenge,
        TypeID::pairProof,      TypeID::pairResult,  TypeID::penTransition, TypeID::allowRequest,
        TypeID::allowChallenge, TypeID::allowReveal, TypeID::allowResult,
    };
    return kByCase[value_.index()];
}

// Gives the exact payload size where the type determines it, which lets readHeader refuse a wrong
// length before the payload arrives. The numbers are sums of the encoded fields: a hello is 1 + 1
// + 2 = 4, an acknowledgement 1 + 1 + 1 + 1 + 2 = 6, and an allow result 1 + 1 + 32 = 34.
std::optional<std::size_t> ControlRecord::fixedPayloadLength(TypeID type) {
    switch (type) {
        case TypeID::hello:
            return 4;
        case TypeID::helloAck:
            return 6;
        case TypeID::ping:
        case TypeID::pong:
            return 12;
        case TypeID::goodbye:
            return 1;
        case TypeID::pairRequest:
            return 35;
        case TypeID::pairChallenge:
        case TypeID::allowChallenge:
            return 33;
        case TypeID::pairProof:
        case TypeID::allowReveal:
            return 32;
        case TypeID::pairResult:
        case TypeID::allowResult:
            return 34;
        case TypeID::penTransition:
            return 56;
        case TypeID::allowRequest:
        case TypeID::command:
            // Nothing means that the length varies, not that the type is invalid; readHeader then
            // applies a range instead.
            return std::nullopt;
    }
    return std::nullopt;
}

LinkResult<Bytes> ControlRecord::encode() const {
    // The payload comes first because the header needs its length, and because a record with
    // invalid fields should give an error and no bytes.
    auto payload = encodePayload(value_);
    if (!payload) {
        return fail(payload.error());
    }
    LinkWireWriter writer;
    writer.uint8(std::to_underlying(typeID()));
    writer.uint8(0);
    // The cast would silently drop high bits above 65,535, so maxCommandBytes, which bounds the
    // freely sized payload, has to stay within 16 bits.
    writer.uint16(static_cast<std::uint16_t>(payload->size()));
    writer.bytes(*payload);
    return writer.take();
}

// Judges the first four bytes alone and ignores what follows, so it can run on a partly received
// record. The checks go from type to zero byte to length, and the first one that fails decides the
// error.
LinkResult<ControlRecord::Header> ControlRecord::readHeader(ByteView bytes) {
    if (bytes.size() < headerSize) {
        return fail(LinkWireError::truncated());
    }
    const auto type = base::fromRaw<TypeID>(bytes[0]);
    if (!type) {
        return fail(LinkWireError::unknownType(bytes[0]));
    }
    if (bytes[1] != 0) {
        return fail(LinkWireError::reservedBitsSet());
    }
    // The low byte comes first: 0C 00 is 12, the length of a ping, while 00 0C would be 3072 and
    // is refused for that type.
    const auto length = static_cast<std::uint16_t>(bytes[2] | (bytes[3] << 8));
    if (const auto fixed = fixedPayloadLength(*type)) {
        if (length != *fixed) {
            return fail(LinkWireError::wrongLength(static_cast<std::int64_t>(*fixed), length));
        }
    } else if (*type == TypeID::allowRequest) {
        // The lower limit is a request with a one-byte name, 1 + 1 + 32 + 1 + 1 = 36 bytes.
        // Whether the length agrees with the name length inside is settled later, in decode.
        if (length < minAllowRequestBytes) {
            return fail(LinkWireError::wrongLength(static_cast<std::int64_t>(minAllowRequestBytes), length));
        }
        if (length > maxAllowRequestBytes) {
            return fail(
                LinkWireError::payloadTooLarge(length, static_cast<std::int64_t>(maxAllowRequestBytes)));
        }
    } else {
        // Of the present types only a command gets here. A new type that has no fixed length and
        // no branch of its own would fall under the command's limits.
        if (length < 1) {
            return fail(LinkWireError::wrongLength(1, length));
        }
        if (length > maxCommandBytes) {
            return fail(LinkWireError::payloadTooLarge(length, static_cast<std::int64_t>(maxCommandBytes)));
        }
    }
    return Header{*type, length};
}

// Expects exactly one whole record. Bytes of a following record count as an error here, which is
// why ControlDeframer fills its buffer just up to the announced length.
LinkResult<ControlRecord> ControlRecord::decode(ByteView bytes) {
    const auto header = readHeader(bytes);
    if (!header) {
        return fail(header.error());
    }
    const std::size_t total = headerSize + header->payloadLength;
    if (bytes.size() != total) {
        return fail(LinkWireError::wrongLength(static_cast<std::int64_t>(total),
                                               static_cast<std::int64_t>(bytes.size())));
    }
    // Starting behind the header means that the field reads see payload bytes only, and that
    // remaining() counts unread payload.
    LinkWireReader reader(bytes, headerSize);
    auto record = decodePayload(header->type, reader, header->payloadLength);
    if (!record) {
        return fail(record.error());
    }
    // Catches a payload whose inner length disagrees with its header. An allow request announced
    // as 40 bytes with a three-byte name uses 35 + 3 = 38, so two bytes remain and the record is
    // refused.
    if (!reader.isAtEnd()) {
        return fail(LinkWireError::trailingBytes(static_cast<std::int64_t>(reader.remaining())));
    }
    return record;
}

// Gives a text for logs and messages that leaves sensitive bytes out: challenge nonces, the proof,
// the reveal and the commitment appear as a redaction mark, and commands and pen transitions show
// just their size. A new record type that carries a secret needs the same treatment in its branch.
std::string ControlRecord::describe() const {
    return std::visit(
        base::Overloaded{
            [](const Hello& c) {
                return base::CaseText("hello")
                    .printedField("versions", rangeText(c.versions))
                    .field("maxDatagramPayload", c.maxDatagramPayload)
                    .str();
            },
            [](const HelloAck& c) {
                // A refusal has no chosen version and prints nil, which keeps it apart from a
                // number.
                return base::CaseText("helloAck")
                    .printedField("result", nameOf(c.result))
                    .printedField("chosenVersion", c.chosenVersion ? std::to_string(*c.chosenVersion) : "nil")
                    .printedField("versions", rangeText(c.versions))
                    .field("maxDatagramPayload", c.maxDatagramPayload)
                    .str();
            },
            [](const Ping& c) {
                return base::CaseText("ping").field("id", c.id).field("sentAt", c.sentAt).str();
            },
            [](const Pong& c) {
                return base::CaseText("pong").field("id", c.id).field("pingSentAt", c.pingSentAt).str();
            },
            [](const Goodbye& c) { return base::CaseText("goodbye").printed(nameOf(c.reason)).str(); },
            [](const Command& c) { return base::CaseText("command").field("bytes", c.bytes.size()).str(); },
            [](const PairRequest& c) { return base::CaseText("pairRequest").printed(c.describe()).str(); },
            [](const PairChallenge& c) {
                return base::CaseText("pairChallenge")
                    .field("version", c.version)
                    .printedField("nonce", "<redacted>")
                    .str();
            },
            [](const PairProof&) { return base::CaseText("pairProof").printed("<redacted>").str(); },
            [](const PairResult& c) { return base::CaseText("pairResult").printed(c.describe()).str(); },
            [](const PenTransition& c) {
                return base::CaseText("penTransition").field("bytes", c.datagram.size()).str();
            },
            [](const AllowRequest& c) {
                return base::CaseText("allowRequest")
                    .printedField("versions", rangeText(c.versions))
                    .printedField("commitment", "<redacted>")
                    .field("name", c.name)
                    .str();
            },
            [](const AllowChallenge& c) {
                return base::CaseText("allowChallenge")
                    .field("version", c.version)
                    .printedField("nonce", "<redacted>")
                    .str();
            },
            [](const AllowReveal&) { return base::CaseText("allowReveal").printed("<redacted>").str(); },
            [](const AllowResult& c) { return base::CaseText("allowResult").printed(c.describe()).str(); },
        },
        value_);
}

}  // namespace morvit_link
