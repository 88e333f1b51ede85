#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "TabletProtocol/Frame.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireProtocol.h"

namespace tablet_protocol {

// What the first 8 bytes of a frame say about it.
struct FrameHeader {
    MessageType type = MessageType::hello;
    std::uint8_t messageVersion = WireProtocol::messageVersion;
    // 0...the type's maximum payload.
    std::size_t payloadLength = 0;

    std::size_t frameLength() const { return payloadLength + WireProtocol::headerBytes; }
    bool operator==(const FrameHeader&) const = default;
};

// Frames to bytes and back: a 40-byte little-endian header, then the payload
// record. Every failure names the first rule the bytes break.
struct WireCodec {
    WireCodec() = delete;

    static WireResult<std::vector<std::uint8_t>> encodeFrame(const Frame& frame);
    // Reads only the first 8 bytes, so a stream can be judged before the rest of
    // a frame arrives: magic, wire version, type, message version, flags, length.
    static WireResult<FrameHeader> decodeHeader(std::span<const std::uint8_t> bytes);
    // Exactly one whole frame. A session identifier of 16 zero bytes reads as absent.
    static WireResult<Frame> decodeFrame(std::span<const std::uint8_t> bytes);
};

}  // namespace tablet_protocol
