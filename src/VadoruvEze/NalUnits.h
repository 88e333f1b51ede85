#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "DisplayCore/VideoChannel.h"
#include "DisplayCore/VideoMessages.h"

// The encoder's Annex B output in the wire's shape: each NAL unit behind a
// 4-byte big-endian length, parameter sets apart, no access-unit delimiters.
namespace vadoruv_eze::NalUnits {

using display_core::Bytes;
using display_core::VideoCodecKind;

// The NAL units between start codes (00 00 01 or 00 00 00 01), without the
// start codes; empty units are skipped. Bytes before the first start code are
// not a unit.
std::vector<std::span<const std::uint8_t>> split(std::span<const std::uint8_t> annexB);

// The unit type from the header: 5 bits for H.264, 6 bits for HEVC.
int type(VideoCodecKind codec, std::span<const std::uint8_t> unit);
// H.264 SPS and PPS; HEVC VPS, SPS and PPS.
bool isParameterSet(VideoCodecKind codec, int type);
// Access-unit delimiters.
bool isDelimiter(VideoCodecKind codec, int type);
// An IDR slice: H.264 type 5, HEVC types 19 and 20.
bool isIdr(VideoCodecKind codec, int type);

struct WireFrame {
    Bytes data;                 // every other unit, each behind its 4-byte length
    std::vector<Bytes> parameterSets;  // in stream order
    bool hasIdr = false;
    bool operator==(const WireFrame&) const = default;
};

WireFrame fromAnnexB(VideoCodecKind codec, std::span<const std::uint8_t> annexB);

// Each unit behind a start code, as a decoder of Annex B streams reads them.
Bytes toAnnexB(std::span<const Bytes> units);

}  // namespace vadoruv_eze::NalUnits
