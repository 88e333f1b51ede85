#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "DisplayCore/VideoFormatChoice.h"
#include "DisplayCore/VideoMessages.h"

// Reads the chroma layout, luma bit depth and profile back from an encoder's
// sequence parameter set (HEVC or H.264). Never fails loudly: anything
// malformed, out of range or beyond the first 256 payload bytes gives nothing.
namespace display_core::ParameterSetInspector {

struct Info {
    ChromaFormat chroma = ChromaFormat::yuv420;
    int bitDepthLuma = 8;
    // general_profile_idc for HEVC, profile_idc for H.264.
    int profile = 0;
    bool operator==(const Info&) const = default;
};

// Reads the first sequence parameter set among the sets.
std::optional<Info> inspect(VideoCodecKind codec, std::span<const Bytes> parameterSets);

// At most 256 payload bytes after the NAL header, emulation-prevention bytes removed.
Bytes unescape(std::span<const std::uint8_t> nalUnit, std::size_t headerLength);

// Most significant bit first.
class BitReader {
public:
    explicit BitReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // Fails for n > 32 or when fewer than n bits remain.
    std::optional<std::uint32_t> readBits(int n);
    std::optional<std::uint64_t> readExpGolomb();
    bool skip(std::size_t bits);

private:
    std::span<const std::uint8_t> bytes_;
    std::size_t bit_ = 0;
};

}  // namespace display_core::ParameterSetInspector

namespace display_core {

// "HEVC 4:2:0 10-bit 2560x1440", or "HEVC 2560x1440" when the sets do not say.
std::string summary(const StreamFormat& format);

}  // namespace display_core
