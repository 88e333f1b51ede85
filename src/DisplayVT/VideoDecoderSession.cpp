/*
 * Turns length-prefixed video frames into pictures through a decoder that a factory supplies. A
 * stream format is first checked and rewritten as a description with start codes, the factory
 * opens a decoder from it, and the session then rewrites each frame in the same manner before
 * decoding. Description, policy and factory stay with the session so that it can open a software
 * decoder later. The hardware check sends a built-in picture down this same path, and failures
 * come back as DecodeError values.
 */
#include "DisplayVT/VideoDecoderSession.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "DisplayCore/ParameterSetInspector.h"
#include "DisplayVT/BuiltInTestPicture.h"

namespace display_vt {

namespace {

using display_core::VideoCodecKind;
using platform::video::invalidDataStatus;

constexpr std::array<std::uint8_t, 4> startCode{0, 0, 0, 1};

int nalType(VideoCodecKind codec, const Bytes& set) {
    return codec == VideoCodecKind::hevc ? (set[0] >> 1) & 0x3F : set[0] & 0x1F;
}

}  // namespace

std::expected<platform::video::StreamDescription, DecodeError> VideoFormats::formatDescription(
    const StreamFormat& format) {
    const VideoCodecKind codec = format.codec();
    // HEVC numbers its video, sequence and picture parameter sets 32, 33 and 34; H.264 numbers its
    // sequence and picture sets 7 and 8.
    const std::vector<int> required =
        codec == VideoCodecKind::hevc ? std::vector<int>{32, 33, 34} : std::vector<int>{7, 8};
    std::vector<int> seen;
    platform::video::StreamDescription description;
    description.codec =
        codec == VideoCodecKind::hevc ? platform::video::Codec::hevc : platform::video::Codec::h264;
    for (const Bytes& set : format.parameterSets()) {
        const std::size_t headerBytes = codec == VideoCodecKind::hevc ? 2 : 1;
        // The forbidden zero bit must be clear.
        if (set.size() <= headerBytes || (set[0] & 0x80) != 0) {
            return std::unexpected(DecodeError::formatDescription(invalidDataStatus));
        }
        seen.push_back(nalType(codec, set));
        description.annexBParameterSets.insert(description.annexBParameterSets.end(), startCode.begin(),
                                               startCode.end());
        description.annexBParameterSets.insert(description.annexBParameterSets.end(), set.begin(), set.end());
    }
    // Order, duplicates and further types do not matter to this step; it asks that each required
    // type was seen at least once.
    for (const int type : required) {
        if (std::find(seen.begin(), seen.end(), type) == seen.end()) {
            return std::unexpected(DecodeError::formatDescription(invalidDataStatus));
        }
    }
    // The header gives the type but says nothing of the content, so a set cut short behind an
    // intact header is stopped here.
    if (!display_core::ParameterSetInspector::inspect(codec, format.parameterSets())) {
        return std::unexpected(DecodeError::formatDescription(invalidDataStatus));
    }
    return description;
}

std::expected<Bytes, DecodeError> VideoFormats::sampleBuffer(std::span<const std::uint8_t> frame) {
    if (frame.empty()) {
        return std::unexpected(DecodeError::sampleBuffer(invalidDataStatus));
    }
    Bytes out;
    // A length and a start code both take four bytes, so the output is as long as the frame: 00 00
    // 00 03 26 01 AF becomes 00 00 00 01 26 01 AF.
    out.reserve(frame.size());
    std::size_t at = 0;
    while (at < frame.size()) {
        if (frame.size() - at < 4) {
            return std::unexpected(DecodeError::sampleBuffer(invalidDataStatus));
        }
        const std::size_t length = std::size_t{frame[at]} << 24 | std::size_t{frame[at + 1]} << 16 |
                                   std::size_t{frame[at + 2]} << 8 | std::size_t{frame[at + 3]};
        at += 4;
        // Comparing with the bytes left, instead of adding length to at, cannot overflow. With 2
        // bytes left, a length of 9 fails.
        if (length == 0 || length > frame.size() - at) {
            return std::unexpected(DecodeError::sampleBuffer(invalidDataStatus));
        }
        out.insert(out.end(), startCode.begin(), startCode.end());
        out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(at),
                   frame.begin() + static_cast<std::ptrdiff_t>(at + length));
        at += length;
    }
    return out;
}

std::expected<std::shared_ptr<VideoDecoderSession>, DecodeError> VideoDecoderSession::make(
    const StreamFormat& format, HardwarePolicy policy, const platform::video::DecoderFactory& factory) {
    auto description = VideoFormats::formatDescription(format);
    if (!description) {
        return std::unexpected(description.error());
    }
    auto decoder = factory(*description, policy);
    if (!decoder) {
        return std::unexpected(decoder.error());
    }
    // The constructor is private, so std::make_shared could not call it. The description is moved
    // only now, after the factory has read it.
    return std::shared_ptr<VideoDecoderSession>(
        new VideoDecoderSession(format, std::move(*decoder), std::move(*description), policy, factory));
}

std::expected<DecodedPicture, DecodeError> VideoDecoderSession::decode(std::span<const std::uint8_t> frame) {
    const auto annexB = VideoFormats::sampleBuffer(frame);
    if (!annexB) {
        return std::unexpected(annexB.error());
    }
    auto picture = decoder_->decode(*annexB);
    // A malformed frame has already returned above, so it cannot cause a switch to software. The
    // test of picture comes first because error() may be read only on failure.
    const bool hardwareCannot = !picture && !pictureDecoded_ && decoder_->isHardware() &&
                                policy_ == HardwarePolicy::preferHardware &&
                                std::holds_alternative<DecodeError::Decode>(picture.error().value());
    if (hardwareCannot) {
        auto software = factory_(description_, HardwarePolicy::softwareOnly);
        // If no software decoder opens, the hardware one stays in place and its error is what the
        // caller gets.
        if (software) {
            // The message needs the hardware error, which the second decode below overwrites.
            std::fprintf(stderr,
                         "video decoder: VAAPI cannot decode this stream (%s); software from now on\n",
                         picture.error().describe().c_str());
            decoder_ = std::move(*software);
            picture = decoder_->decode(*annexB);
        }
    }
    if (picture) {
        pictureDecoded_ = true;
    }
    return picture;
}

bool DecodeSupport::hardwareHEVC() {
    return platform::video::hardwareDecodeAvailable(platform::video::Codec::hevc);
}

bool DecodeSupport::hevcVerified() {
    // A local static is initialised once even when several threads call. The && skips the decode
    // where no hardware is at hand, and requireHardware asks the factory for a decoder that proves
    // the hardware path.
    static const bool verified =
        hardwareHEVC() && selfTest(builtInParameterSets(), builtInFrame(), BuiltInTestPicture::width,
                                   BuiltInTestPicture::height, HardwarePolicy::requireHardware);
    return verified;
}

bool DecodeSupport::selfTest(std::span<const Bytes> parameterSets, std::span<const std::uint8_t> frame,
                             std::uint16_t width, std::uint16_t height, HardwarePolicy policy,
                             const platform::video::DecoderFactory& factory) {
    // Width and height are the caller's claim; the size of the decoded picture is held against
    // them at the end.
    auto format = StreamFormat::make(VideoCodecKind::hevc, width, height, 60,
                                     std::vector<Bytes>(parameterSets.begin(), parameterSets.end()));
    if (!format) {
        return false;
    }
    auto session = VideoDecoderSession::make(*format, policy, factory);
    if (!session) {
        return false;
    }
    const auto picture = (*session)->decode(frame);
    return picture && picture->width == width && picture->height == height;
}

std::vector<Bytes> DecodeSupport::builtInParameterSets() {
    return {Bytes(BuiltInTestPicture::videoParameterSet.begin(), BuiltInTestPicture::videoParameterSet.end()),
            Bytes(BuiltInTestPicture::sequenceParameterSet.begin(),
                  BuiltInTestPicture::sequenceParameterSet.end()),
            Bytes(BuiltInTestPicture::pictureParameterSet.begin(),
                  BuiltInTestPicture::pictureParameterSet.end())};
}

std::span<const std::uint8_t> DecodeSupport::builtInFrame() {
    return BuiltInTestPicture::frame;
}

}  // namespace display_vt
