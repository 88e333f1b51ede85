/*
 * Reads the chroma format, luma bit depth and profile out of a stream's parameter sets. inspect
 * finds the first sequence parameter set, unescape strips its emulation prevention bytes, and
 * BitReader walks the fields in their fixed order up to the bit depth. Each step depends on the
 * exact bit position left by the one before, so a failed read ends the parse with no result.
 * summary adds what was found to a readable description of the stream.
 */
#include "DisplayCore/ParameterSetInspector.h"

#include <algorithm>

namespace display_core::ParameterSetInspector {

namespace {

// Bounds the work on a long set. A field beyond this limit looks like the end of the data, so the
// parse fails.
constexpr std::size_t lookAheadBytes = 256;

std::optional<Info> hevcSPS(std::span<const std::uint8_t> nal) {
    const Bytes rbsp = unescape(nal, 2);
    BitReader bits(rbsp);
    if (!bits.skip(4)) {
        return std::nullopt;
    }
    const auto maxSubLayersMinus1 = bits.readBits(3);
    if (!maxSubLayersMinus1 || !bits.skip(4)) {
        return std::nullopt;
    }
    const auto profile = bits.readBits(5);
    if (!profile || !bits.skip(88)) {
        return std::nullopt;
    }
    // At most 7, as it comes from three bits, so it fits the arrays of eight.
    const std::uint32_t m = *maxSubLayersMinus1;
    std::array<bool, 8> profilePresent{};
    std::array<bool, 8> levelPresent{};
    for (std::uint32_t i = 0; i < m; ++i) {
        const auto profileFlag = bits.readBits(1);
        const auto levelFlag = bits.readBits(1);
        if (!profileFlag || !levelFlag) {
            return std::nullopt;
        }
        profilePresent[i] = *profileFlag != 0;
        levelPresent[i] = *levelFlag != 0;
    }
    // The flag pairs are padded to eight whenever there are any: with m = 2, six missing pairs
    // make 12 bits to skip.
    if (m > 0 && !bits.skip(2 * (8 - m))) {
        return std::nullopt;
    }
    for (std::uint32_t i = 0; i < m; ++i) {
        if ((profilePresent[i] && !bits.skip(88)) || (levelPresent[i] && !bits.skip(8))) {
            return std::nullopt;
        }
    }
    if (!bits.readExpGolomb()) {
        return std::nullopt;
    }
    const auto chroma = bits.readExpGolomb();
    // Only format 3 is followed by an extra flag, which must be skipped to keep the later fields
    // aligned.
    if (!chroma || *chroma > 3 || (*chroma == 3 && !bits.skip(1))) {
        return std::nullopt;
    }
    // The coded width and height are read only to get past them; summary takes its size from the
    // StreamFormat.
    if (!bits.readExpGolomb() || !bits.readExpGolomb()) {
        return std::nullopt;
    }
    const auto conformanceWindow = bits.readBits(1);
    if (!conformanceWindow) {
        return std::nullopt;
    }
    if (*conformanceWindow != 0) {
        for (int i = 0; i < 4; ++i) {
            if (!bits.readExpGolomb()) {
                return std::nullopt;
            }
        }
    }
    const auto depthMinus8 = bits.readExpGolomb();
    if (!depthMinus8 || *depthMinus8 > 8) {
        return std::nullopt;
    }
    return Info{static_cast<ChromaFormat>(*chroma), static_cast<int>(*depthMinus8) + 8,
                static_cast<int>(*profile)};
}

bool isHighProfile(std::uint32_t profile) {
    constexpr std::array<std::uint32_t, 13> high{44,  83,  86,  100, 110, 118, 122,
                                                 128, 134, 135, 138, 139, 244};
    return std::find(high.begin(), high.end(), profile) != high.end();
}

std::optional<Info> h264SPS(std::span<const std::uint8_t> nal) {
    if (nal.size() <= 4) {
        return std::nullopt;
    }
    const Bytes rbsp = unescape(nal, 1);
    BitReader bits(rbsp);
    const auto profile = bits.readBits(8);
    if (!profile || !bits.skip(16) || !bits.readExpGolomb()) {
        return std::nullopt;
    }
    // Other profiles carry no chroma or depth fields here. Reading on would take unrelated bits
    // for them, so the implied 4:2:0 with 8 bits is returned.
    if (!isHighProfile(*profile)) {
        return Info{ChromaFormat::yuv420, 8, static_cast<int>(*profile)};
    }
    const auto chroma = bits.readExpGolomb();
    if (!chroma || *chroma > 3 || (*chroma == 3 && !bits.skip(1))) {
        return std::nullopt;
    }
    const auto depthMinus8 = bits.readExpGolomb();
    if (!depthMinus8 || *depthMinus8 > 6) {
        return std::nullopt;
    }
    return Info{static_cast<ChromaFormat>(*chroma), static_cast<int>(*depthMinus8) + 8,
                static_cast<int>(*profile)};
}

}  // namespace

std::optional<std::uint32_t> BitReader::readBits(int n) {
    // Checked before any bit is taken, so a refused read leaves the position alone. A count of 0
    // succeeds with 0, which readExpGolomb needs for the code "1".
    if (n < 0 || n > 32 || bit_ + static_cast<std::size_t>(n) > bytes_.size() * 8) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (int i = 0; i < n; ++i) {
        const std::uint8_t byte = bytes_[bit_ / 8];
        value = value << 1 | ((byte >> (7 - bit_ % 8)) & 1u);
        ++bit_;
    }
    return value;
}

std::optional<std::uint64_t> BitReader::readExpGolomb() {
    int zeros = 0;
    while (true) {
        const auto bit = readBits(1);
        if (!bit) {
            return std::nullopt;
        }
        if (*bit == 1) {
            break;
        }
        // readBits takes at most 32 bits, so a longer prefix is refused.
        if (++zeros > 32) {
            return std::nullopt;
        }
    }
    const auto rest = readBits(zeros);
    if (!rest) {
        return std::nullopt;
    }
    // For the bits 00101 there are two zeros and the rest is 01, so the result is 4 - 1 + 1 = 4.
    // The 64-bit sum holds even the largest 32-zero code.
    return (std::uint64_t{1} << zeros) - 1 + *rest;
}

bool BitReader::skip(std::size_t bits) {
    if (bit_ + bits > bytes_.size() * 8) {
        return false;
    }
    bit_ += bits;
    return true;
}

Bytes unescape(std::span<const std::uint8_t> nalUnit, std::size_t headerLength) {
    Bytes out;
    if (nalUnit.size() <= headerLength) {
        return out;
    }
    const auto payload =
        nalUnit.subspan(headerLength, std::min(lookAheadBytes, nalUnit.size() - headerLength));
    out.reserve(payload.size());
    int zeros = 0;
    for (const std::uint8_t byte : payload) {
        // A 3 after two zeros was inserted by the encoder: 00 00 03 01 becomes 00 00 01. The zero
        // count restarts, so a following 00 00 03 is handled the same way.
        if (zeros >= 2 && byte == 0x03) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        out.push_back(byte);
    }
    return out;
}

std::optional<Info> inspect(VideoCodecKind codec, std::span<const Bytes> parameterSets) {
    // The first matching set decides; if it cannot be parsed, no later one is tried. Any codec
    // other than HEVC is read as H.264.
    for (const Bytes& set : parameterSets) {
        if (codec == VideoCodecKind::hevc) {
            // The HEVC type sits in the middle six bits of the first byte, so the mask ignores the
            // outer two; 0x42 is type 33 shifted left by one.
            if (set.size() > 2 && (set[0] & 0x7E) == 0x42) {
                return hevcSPS(set);
            }
        } else if (!set.empty() && (set[0] & 0x1F) == 7) {
            return h264SPS(set);
        }
    }
    return std::nullopt;
}

}  // namespace display_core::ParameterSetInspector

namespace display_core {

std::string summary(const StreamFormat& format) {
    std::string text(displayName(format.codec()));
    const auto info = ParameterSetInspector::inspect(format.codec(), format.parameterSets());
    if (info) {
        text += ' ';
        text += name(info->chroma);
        // A depth of 8 is left unsaid, so only other depths appear in the text.
        if (info->bitDepthLuma != 8) {
            text += ' ' + std::to_string(info->bitDepthLuma) + "-bit";
        }
    }
    text += ' ' + std::to_string(format.width()) + "x" + std::to_string(format.height());
    return text;
}

}  // namespace display_core
