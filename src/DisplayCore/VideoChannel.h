#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "Base/EnumCases.h"
#include "TabletProtocol/TimestampTrace.h"

// The constants and small vocabularies of the video channel: the byte stream
// between the Mac (sender of video) and the iPad (receiver) in Display mode.
namespace display_core {

namespace VideoChannel {
inline constexpr std::uint16_t port = 47282;
inline constexpr std::array<std::uint8_t, 2> magic{0x51, 0x56};  // "QV"
inline constexpr std::uint8_t version = 2;
// The lowest hello maxVersion at which the capabilities byte means something.
inline constexpr std::uint8_t capabilitiesVersion = 3;
inline constexpr std::size_t headerBytes = 8;
inline constexpr std::size_t maxSliceData = 32768;
inline constexpr std::size_t maxVideoFrameBytes = 4194304;
inline constexpr std::size_t maxSlicesPerFrame = 128;
inline constexpr std::size_t maxParameterSets = 4;
inline constexpr std::size_t maxParameterSetBytes = 1024;
inline constexpr std::size_t sliceHeaderBytes = 48;
inline constexpr std::size_t reportStageCount = 6;
}  // namespace VideoChannel

// Which end a message or a hello belongs to; the raw value is a hello's role byte.
enum class VideoPeer : std::uint8_t { iPad = 1, mac = 2, either = 0 };

// The kind byte of a frame header.
enum class VideoMessageKind : std::uint8_t {
    hello = 1,
    streamFormat = 2,
    videoSlice = 3,
    ping = 4,
    pong = 5,
    keyframeRequest = 6,
    receiverReport = 7,
    sealed = 8,
};

// The wire byte in a stream format is the raw value.
enum class VideoCodecKind : std::uint8_t { h264 = 1, hevc = 2 };

// The six measured stages of a video frame, in report order.
enum class FrameStage : std::uint8_t {
    captureToEncoded = 0,
    sendQueue = 1,
    transport = 2,
    decode = 3,
    present = 4,
    captureToGlass = 5,
};

std::string_view caseName(VideoPeer peer);
std::string_view caseName(VideoMessageKind kind);
// The side that may send the kind.
VideoPeer sender(VideoMessageKind kind);
// "H.264", "HEVC".
std::string_view displayName(VideoCodecKind codec);
// "capture→encoded", "send queue", ...
std::string_view label(FrameStage stage);
bool crossesClocks(FrameStage stage);
tablet_protocol::TimestampPoint stageStart(FrameStage stage);
tablet_protocol::TimestampPoint stageEnd(FrameStage stage);

// What a receiver announces it can decode; unknown bits are carried unchanged.
struct VideoDecodeCapabilities {
    std::uint8_t rawValue = 0;

    static const VideoDecodeCapabilities hevc444;

    constexpr bool contains(VideoDecodeCapabilities other) const {
        return (rawValue & other.rawValue) == other.rawValue;
    }
    constexpr bool isEmpty() const { return rawValue == 0; }

    bool operator==(const VideoDecodeCapabilities&) const = default;
};
inline constexpr VideoDecodeCapabilities VideoDecodeCapabilities::hevc444{1};

}  // namespace display_core

template <>
struct base::EnumCases<display_core::VideoPeer> {
    static constexpr std::array all{display_core::VideoPeer::iPad, display_core::VideoPeer::mac,
                                    display_core::VideoPeer::either};
};

template <>
struct base::EnumCases<display_core::VideoMessageKind> {
    using K = display_core::VideoMessageKind;
    static constexpr std::array all{K::hello, K::streamFormat,    K::videoSlice,     K::ping,
                                    K::pong,  K::keyframeRequest, K::receiverReport, K::sealed};
};

template <>
struct base::EnumCases<display_core::VideoCodecKind> {
    static constexpr std::array all{display_core::VideoCodecKind::h264, display_core::VideoCodecKind::hevc};
};

template <>
struct base::EnumCases<display_core::FrameStage> {
    using S = display_core::FrameStage;
    static constexpr std::array all{S::captureToEncoded, S::sendQueue, S::transport,
                                    S::decode,           S::present,   S::captureToGlass};
};
