/*
 * Turns a frame into bytes and bytes back into a frame. Encoding builds the payload in a buffer of
 * its own, because the header in front of it has to state its length. Decoding first judges the
 * leading 8 bytes, then compares the stated length with the real one, and only then reads the
 * session, the sequence, the time and the message. Both directions stop at the first failure and
 * pass its error on unchanged.
 */
#include "TabletProtocol/WireCodec.h"

#include <algorithm>

#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {
namespace {

// Buffers are reserved once, at the size their content can reach, up to this.
constexpr std::size_t kReserveCap = 2048;
// Encoding writes this value and decoding accepts no other, so a peer that sets a flag bit has its
// frame refused.
constexpr std::uint8_t kFlags = 0;

// Carries an error from a result of one value type into a function that returns another. Call it
// only on a result that has failed, since a successful one holds no error to read.
template <class T>
std::unexpected<WireError> failure(const WireResult<T>& result) {
    return std::unexpected(result.error());
}

}  // namespace

WireResult<std::vector<std::uint8_t>> WireCodec::encodeFrame(const Frame& frame) {
    const MessageType type = frame.message().type();
    const std::size_t maximum = maxPayloadBytes(type);

    // The writer's limit is the type's own maximum, while the memory reserved at the start is the
    // smaller of that and the cap. A type with a maximum of 1160 would reserve 1160 bytes, and one
    // with 5000 would reserve 2048.
    WireWriter payload(maximum, std::min(maximum, kReserveCap));
    if (auto encoded = frame.message().encodePayload(payload); !encoded) {
        return failure(encoded);
    }

    const std::size_t frameCapacity = maximum + WireProtocol::headerBytes;
    WireWriter writer(frameCapacity, std::min(frameCapacity, kReserveCap));
    // The order here is the order in which decodeHeader reads. The version sent is the highest
    // supported one, although decoding accepts the whole supported range.
    const std::uint8_t headBytes[] = {WireProtocol::magic[0],
                                      WireProtocol::magic[1],
                                      static_cast<std::uint8_t>(WireProtocol::supportedVersions.upperBound),
                                      code(type),
                                      WireProtocol::messageVersion,
                                      kFlags};
    for (const std::uint8_t byte : headBytes) {
        if (auto appended = writer.appendUInt8(byte); !appended) {
            return failure(appended);
        }
    }
    // The payload never passes its type's maximum, which fits in two bytes.
    static_assert(WireLimits::maxPayloadBytes <= 0xFFFF);
    const std::size_t payloadLength = payload.bytes().size();
    if (auto appended = writer.appendUInt16(static_cast<std::uint16_t>(payloadLength)); !appended) {
        return failure(appended);
    }
    if (auto appended = writer.appendSessionID(frame.sessionID()); !appended) {
        return failure(appended);
    }
    if (auto appended = writer.appendUInt64(frame.sequence()); !appended) {
        return failure(appended);
    }
    if (auto appended = writer.appendUInt64(frame.sentAt().nanoseconds); !appended) {
        return failure(appended);
    }
    if (auto appended = writer.appendBytes(payload.bytes(), "payload"); !appended) {
        return failure(appended);
    }
    return std::move(writer).bytes();
}

WireResult<FrameHeader> WireCodec::decodeHeader(std::span<const std::uint8_t> bytes) {
    WireReader reader(bytes);
    // Both magic bytes are read before they are judged.
    const auto first = reader.readUInt8("magic");
    if (!first) {
        return failure(first);
    }
    const auto second = reader.readUInt8("magic");
    if (!second) {
        return failure(second);
    }
    // Input of a single byte never gets this far: it fails as a missing field, not as bad magic.
    if (*first != WireProtocol::magic[0] || *second != WireProtocol::magic[1]) {
        return std::unexpected(WireError::badMagic());
    }
    const auto wireVersion = reader.readUInt8("wireVersion");
    if (!wireVersion) {
        return failure(wireVersion);
    }
    if (!WireProtocol::supportedVersions.contains(*wireVersion)) {
        return std::unexpected(WireError::unsupportedWireVersion(*wireVersion));
    }
    const auto typeCode = reader.readUInt8("messageType");
    if (!typeCode) {
        return failure(typeCode);
    }
    // The type has to be known before the later checks, because the message version error names it
    // and the payload limit depends on it.
    const auto type = messageTypeFromCode(*typeCode);
    if (!type) {
        return std::unexpected(WireError::unknownMessageType(*typeCode));
    }
    const auto messageVersion = reader.readUInt8("messageVersion");
    if (!messageVersion) {
        return failure(messageVersion);
    }
    if (*messageVersion != WireProtocol::messageVersion) {
        return std::unexpected(WireError::unsupportedMessageVersion(*type, *messageVersion));
    }
    const auto flags = reader.readUInt8("flags");
    if (!flags) {
        return failure(flags);
    }
    if (*flags != kFlags) {
        return std::unexpected(WireError::reservedFlagsSet(*flags));
    }
    const auto payloadLength = reader.readUInt16("payloadLength");
    if (!payloadLength) {
        return failure(payloadLength);
    }
    const std::size_t maximum = maxPayloadBytes(*type);
    if (*payloadLength > maximum) {
        return std::unexpected(
            WireError::payloadTooLarge(*type, *payloadLength, static_cast<std::int64_t>(maximum)));
    }
    return FrameHeader{*type, *messageVersion, *payloadLength};
}

WireResult<Frame> WireCodec::decodeFrame(std::span<const std::uint8_t> bytes) {
    const auto size = static_cast<std::int64_t>(bytes.size());
    // This limit holds for every type and needs nothing but the size, so an oversized input is
    // refused before its header is looked at.
    if (bytes.size() > WireLimits::maxFrameBytes) {
        return std::unexpected(
            WireError::frameTooLarge(size, static_cast<std::int64_t>(WireLimits::maxFrameBytes)));
    }
    const auto header = decodeHeader(bytes);
    if (!header) {
        return failure(header);
    }
    // The sizes must match exactly, so both missing and extra bytes are refused. With 40 header
    // bytes and a declared payload of 10, an input of 48 bytes reports 10 declared and 8 actual.
    // An input shorter than the header reports a negative actual size, which is why the
    // subtraction is signed.
    if (bytes.size() != header->frameLength()) {
        const auto declared = static_cast<std::int64_t>(header->payloadLength);
        return std::unexpected(WireError::payloadLengthMismatch(
            declared, size - static_cast<std::int64_t>(WireProtocol::headerBytes)));
    }

    // Reading resumes after the 8 bytes that decodeHeader judged. The session identifier (16
    // bytes), sequence (8) and time (8) fill the header up to byte 40, where the payload starts.
    WireReader reader(bytes, 8);
    const auto sessionID = reader.readSessionID();
    if (!sessionID) {
        return failure(sessionID);
    }
    const auto sequence = reader.readUInt64("sequence");
    if (!sequence) {
        return failure(sequence);
    }
    const auto sentAt = reader.readUInt64("sentAt");
    if (!sentAt) {
        return failure(sentAt);
    }
    auto message = Message::decode(header->type, reader);
    if (!message) {
        return failure(message);
    }
    // The length check above compares only the declared and real sizes. A message record that ends
    // before its declared payload does is caught here.
    if (!reader.isAtEnd()) {
        return std::unexpected(
            WireError::trailingBytes(header->type, static_cast<std::int64_t>(reader.remaining())));
    }
    return Frame::make(*sessionID, *sequence, MonotonicInstant{*sentAt}, std::move(*message));
}

}  // namespace tablet_protocol
