/*
 * Builds, checks, writes and reads the handshake, ping, pong and goodbye records. For the two
 * hello records, make takes values from local code and decode takes them from the wire, and both
 * go through the same check functions in the same order, so the same fault gives the same error on
 * either path. The encoders write bare values without field names, so each decode must read in
 * exactly the order its encode writes.
 */
#include "TabletProtocol/SessionRecords.h"

#include "TabletProtocol/RecordCoding.h"
#include "TabletProtocol/WireProtocol.h"

namespace tablet_protocol {
namespace {

constexpr std::string_view crossedRange = "wireMin > wireMax";
constexpr std::string_view refusedWithChoice = "refused hello cannot choose a wire version";
constexpr std::string_view choiceOutsideRange = "chosen wire version outside the Mac's range";
constexpr std::string_view acceptedWithoutChoice = "accepted hello needs a chosen wire version";

// Keeping 0 out of the range leaves it free for HelloAck, which writes a chosen version of 0 to
// mean none. The upper bound needs no check of its own, since a crossed range has been refused
// before this runs.
WireResult<void> checkLowerBound(WireVersionRange wireVersions) {
    if (wireVersions.lowerBound == 0) {
        return std::unexpected(WireError::valueOutOfRange("wireVersions"));
    }
    return {};
}

// The minimum itself is accepted; only smaller sizes fail.
WireResult<void> checkDatagramSize(std::uint16_t maxDatagramBytes) {
    if (maxDatagramBytes < WireLimits::minimumDatagramBytes) {
        return std::unexpected(WireError::valueOutOfRange("maxDatagramBytes"));
    }
    return {};
}

// A chosen version exactly when accepted, and within the range. Only the refused and
// out-of-range cases can meet, and both checking orders take refused first.
WireResult<void> checkChoice(HelloResult result, std::optional<std::uint8_t> chosen,
                             WireVersionRange wireVersions) {
    if (!chosen && result == HelloResult::accepted) {
        return std::unexpected(WireError::inconsistent(acceptedWithoutChoice));
    }
    if (chosen && result != HelloResult::accepted) {
        return std::unexpected(WireError::inconsistent(refusedWithChoice));
    }
    // Only an accepted result gets here with a chosen version, because the check above has turned
    // the others away.
    if (chosen && !wireVersions.contains(*chosen)) {
        return std::unexpected(WireError::inconsistent(choiceOutsideRange));
    }
    return {};
}

// Reads wireMin and wireMax and refuses a crossed range at once.
bool readVersionRange(RecordReader& in, WireVersionRange& out) {
    // The reads are chained so that wireMax is not touched when wireMin fails, and the reader
    // keeps that first error for failure().
    if (!in.read(out.lowerBound, "wireMin") || !in.read(out.upperBound, "wireMax")) {
        return false;
    }
    // Bytes 3 and 2 are refused here even if the rest of the record is cut short, while equal
    // bounds pass as a range of one version. Going through in.fail lets callers treat this like a
    // failed read.
    if (out.upperBound < out.lowerBound) {
        return in.fail(WireError::inconsistent(crossedRange));
    }
    return true;
}

}  // namespace

// Never destroyed: decoding on a receiver's queue may read it while the process ends.
const TextRule& Hello::appVersionRule() {
    // Built once on first use. The result of TextRule::make is dereferenced without a check, so
    // these constants must stay ones that it accepts.
    static const TextRule* const rule =
        new TextRule(*TextRule::make("appVersion", 1, 32, TextCharset::printableASCII));
    return *rule;
}

WireResult<Hello> Hello::make(WireVersionRange wireVersions, PeerCapabilities capabilities,
                              std::uint16_t maxDatagramBytes, std::string_view appVersion) {
    // A crossed range is no range at all, so it is refused before anything else.
    if (wireVersions.upperBound < wireVersions.lowerBound) {
        return std::unexpected(WireError::inconsistent(crossedRange));
    }
    // The text comes before the lower bound and the datagram size because decode also meets a bad
    // text first. Moving it would make the two paths report different errors for a record with
    // several faults.
    auto text = BoundedText::make(appVersion, appVersionRule());
    if (!text) {
        return std::unexpected(text.error());
    }
    if (auto checked = checkLowerBound(wireVersions); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = checkDatagramSize(maxDatagramBytes); !checked) {
        return std::unexpected(checked.error());
    }
    return Hello(wireVersions, capabilities, maxDatagramBytes, std::move(*text));
}

// After the first capacity error the remaining steps do nothing and result() returns that error.
// Fields written before it are not taken back here. The fixed part is 1 + 1 + 4 + 2 = 8 bytes,
// followed by the text.
WireResult<void> Hello::encode(WireWriter& into) const {
    return RecordWriter(into)
        .u8(wireVersions_.lowerBound)
        .u8(wireVersions_.upperBound)
        .u32(capabilities_.rawValue)
        .u16(maxDatagramBytes_)
        .text8(appVersion_)
        .result();
}

WireResult<Hello> Hello::decode(WireReader& from) {
    RecordReader in(from);
    WireVersionRange wireVersions;
    PeerCapabilities capabilities;
    std::uint16_t maxDatagramBytes = 0;
    // Starts empty and is filled by readText8, so it may be dereferenced only once the whole chain
    // of reads has succeeded.
    std::optional<BoundedText> appVersion;
    // Capability bits are taken as they arrive, without a mask, so bits this side does not know
    // survive decoding.
    if (!readVersionRange(in, wireVersions) || !in.read(capabilities.rawValue, "capabilities") ||
        !in.read(maxDatagramBytes, "maxDatagramBytes") || !in.readText8(appVersion, appVersionRule())) {
        return in.failure();
    }
    if (auto checked = checkLowerBound(wireVersions); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = checkDatagramSize(maxDatagramBytes); !checked) {
        return std::unexpected(checked.error());
    }
    // Constructs directly instead of calling make, since readText8 has already applied the same
    // text rule.
    return Hello(wireVersions, capabilities, maxDatagramBytes, std::move(*appVersion));
}

WireResult<HelloAck> HelloAck::make(HelloResult result, std::optional<std::uint8_t> chosenWireVersion,
                                    WireVersionRange wireVersions, PeerCapabilities capabilities,
                                    std::uint16_t maxDatagramBytes, std::string_view appVersion) {
    if (wireVersions.upperBound < wireVersions.lowerBound) {
        return std::unexpected(WireError::inconsistent(crossedRange));
    }
    auto text = BoundedText::make(appVersion, Hello::appVersionRule());
    if (!text) {
        return std::unexpected(text.error());
    }
    if (auto checked = checkLowerBound(wireVersions); !checked) {
        return std::unexpected(checked.error());
    }
    // Runs after the lower bound check, so the range is known to start at 1 or more. A caller must
    // pass nullopt for no choice: a chosen 0 is not translated here as it is in decode, and an
    // accepted result with it is refused as outside the range.
    if (auto checked = checkChoice(result, chosenWireVersion, wireVersions); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = checkDatagramSize(maxDatagramBytes); !checked) {
        return std::unexpected(checked.error());
    }
    return HelloAck(result, chosenWireVersion, wireVersions, capabilities, maxDatagramBytes,
                    std::move(*text));
}

WireResult<void> HelloAck::encode(WireWriter& into) const {
    return RecordWriter(into)
        .raw(result_)
        .u8(chosenWireVersion_.value_or(0))
        .u8(wireVersions_.lowerBound)
        .u8(wireVersions_.upperBound)
        .u32(capabilities_.rawValue)
        .u16(maxDatagramBytes_)
        .text8(appVersion_)
        .result();
}

WireResult<HelloAck> HelloAck::decode(WireReader& from) {
    RecordReader in(from);
    // Only a placeholder; readEnum replaces it with a checked enumerator before it is used.
    HelloResult result{};
    std::uint8_t chosen = 0;
    WireVersionRange wireVersions;
    PeerCapabilities capabilities;
    std::uint16_t maxDatagramBytes = 0;
    std::optional<BoundedText> appVersion;
    if (!in.readEnum(result, "result") || !in.read(chosen, "chosenWireVersion") ||
        !readVersionRange(in, wireVersions) || !in.read(capabilities.rawValue, "capabilities") ||
        !in.read(maxDatagramBytes, "maxDatagramBytes") ||
        !in.readText8(appVersion, Hello::appVersionRule())) {
        return in.failure();
    }
    // Must come before checkChoice. A refused result with byte 0 becomes nullopt and passes; left
    // as 0 it would count as a choice and be refused. An accepted result with byte 0 fails for
    // lacking a choice.
    const auto chosenWireVersion = chosen == 0 ? std::nullopt : std::optional<std::uint8_t>(chosen);
    if (auto checked = checkLowerBound(wireVersions); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = checkChoice(result, chosenWireVersion, wireVersions); !checked) {
        return std::unexpected(checked.error());
    }
    if (auto checked = checkDatagramSize(maxDatagramBytes); !checked) {
        return std::unexpected(checked.error());
    }
    return HelloAck(result, chosenWireVersion, wireVersions, capabilities, maxDatagramBytes,
                    std::move(*appVersion));
}

WireResult<void> Ping::encode(WireWriter& into) const {
    return RecordWriter(into).u32(id).result();
}

// Any id is accepted; the only failure is a read that fails.
WireResult<Ping> Ping::decode(WireReader& from) {
    RecordReader in(from);
    Ping ping;
    if (!in.read(ping.id, "id")) {
        return in.failure();
    }
    return ping;
}

// Takes 4 + 8 + 8 = 20 bytes. Both instants have the same width, so swapping them on one side only
// would still decode without an error and exchange the two times.
WireResult<void> Pong::encode(WireWriter& into) const {
    return RecordWriter(into).u32(id).instant(pingSentAt).instant(pingReceivedAt).result();
}

WireResult<Pong> Pong::decode(WireReader& from) {
    RecordReader in(from);
    Pong pong;
    if (!in.read(pong.id, "id") || !in.read(pong.pingSentAt, "pingSentAt") ||
        !in.read(pong.pingReceivedAt, "pingReceivedAt")) {
        return in.failure();
    }
    return pong;
}

WireResult<void> Goodbye::encode(WireWriter& into) const {
    return RecordWriter(into).raw(reason).result();
}

WireResult<Goodbye> Goodbye::decode(WireReader& from) {
    RecordReader in(from);
    Goodbye goodbye;
    // A raw value that is no enumerator fails with unknownEnumValue, so a peer that sends a reason
    // unknown to this side gets its whole record refused.
    if (!in.readEnum(goodbye.reason, "reason")) {
        return in.failure();
    }
    return goodbye;
}

}  // namespace tablet_protocol
