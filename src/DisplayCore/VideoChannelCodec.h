#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "DisplayCore/VideoMessages.h"

// Encodes messages into frames (an 8-byte header, then the payload) and decodes
// frames, headers and payloads back, with every check of the channel's layouts.
namespace display_core::VideoChannelCodec {

inline constexpr std::size_t maxFrameBytes = 32856;

struct Header {
    VideoMessageKind kind{};
    std::size_t length = 0;
    bool operator==(const Header&) const = default;
};

// The largest payload a header may declare for the kind.
std::size_t maxPayloadBytes(VideoMessageKind kind);

// The whole frame; writes what it is given without checking.
Bytes encode(const VideoMessage& message);

// Reads the first 8 bytes; later bytes are not looked at.
VideoResult<Header> header(std::span<const std::uint8_t> bytes);

// Decodes a payload of the kind from bytes[start...end].
VideoResult<VideoMessage> payload(VideoMessageKind kind, std::span<const std::uint8_t> bytes,
                                  std::size_t start);

// One whole frame, received by local: refuses nested hellos and sealed frames and
// kinds only local itself sends.
VideoResult<VideoMessage> decodeFrame(std::span<const std::uint8_t> bytes, VideoPeer local);

}  // namespace display_core::VideoChannelCodec
