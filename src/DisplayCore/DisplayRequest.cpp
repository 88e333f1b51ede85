/*
 * Builds, encodes and decodes the two fixed-size messages of Display mode, the iPad's request and
 * the Mac's reply, and also draws proofs and names stop reasons. Each message is created through
 * its make function, which decoding calls as its last step, so received and locally built messages
 * obey the same field rules. Decoders check length, magic and version before they read further,
 * then single fields, then rules that span fields, and return nothing at the first breach. The
 * decoders use fixed byte offsets, so they must change together with the append order in the
 * encoders.
 */
#include "DisplayCore/DisplayRequest.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "Base/CaseText.h"
#include "DisplayCore/DisplayBytes.h"

namespace display_core {

// Ties the literals in the header to displayMagic, so changing one without the other stops the
// build.
static_assert(DisplayRequest::magic == displayMagic('V'));
static_assert(DisplayReply::magic == displayMagic('D'));

namespace {

// Shared by requests and replies as byte 4. Both decoders demand an exact match, so raising it
// cuts off peers that still send 2, in both directions.
constexpr std::uint8_t version = 2;

// Each side is sent in two bytes, so 65536 or -1 could not survive encoding and must be refused
// first.
bool fitsUInt16(const PixelSize& size) {
    return size.width >= 0 && size.width <= 65535 && size.height >= 0 && size.height <= 65535;
}

bool isZero(const VideoProof& proof) {
    return std::all_of(proof.bytes.begin(), proof.bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

// Counts from 1 in case order, so 0 never names a codec. Reordering VideoCodecKind would change
// the meaning of bytes already in use by peers.
std::uint8_t codecByte(VideoCodecKind codec) {
    return static_cast<std::uint8_t>(base::caseIndex(codec) + 1);
}

std::optional<VideoCodecKind> codecFromByte(std::uint8_t byte) {
    const auto& all = base::allCases<VideoCodecKind>;
    // Must come before the lookup: for byte 0, the unsigned byte - 1u would wrap to a huge index.
    if (byte < 1 || byte > all.size()) {
        return std::nullopt;
    }
    return all[byte - 1u];
}

// The bytes are the little-endian form of the magic: 'V' gives 56 56 52 4D in hex, which reads
// back as 0x4D525656.
void appendMagic(char letter, std::vector<std::uint8_t>& bytes) {
    bytes.insert(bytes.end(), {static_cast<std::uint8_t>(letter), 'V', 'R', 'M'});
}

void appendCrop(const DisplayCrop& crop, std::vector<std::uint8_t>& bytes) {
    appendUInt16LE(crop.x(), bytes);
    appendUInt16LE(crop.y(), bytes);
    appendUInt16LE(crop.width(), bytes);
    appendUInt16LE(crop.height(), bytes);
}

// Sends the exact bits instead of a converted number: 1.0f becomes 0x3F800000, so decoding
// restores the same float.
void appendFloat(float value, std::vector<std::uint8_t>& bytes) {
    appendUInt32LE(std::bit_cast<std::uint32_t>(value), bytes);
}

// Inside 1...65536; false for NaN.
bool isStreamingSide(double side) {
    // Keep the test in this positive form; rejecting on side < 1 || side > 65536 would let NaN
    // through, since both comparisons are false for it.
    return side >= 1 && side <= 65536;
}

}  // namespace

std::string_view caseName(DisplayStopReason reason) {
    // The raw value is the index, so the order must follow the enum: busy is 12 and sits at
    // position 12. A new case needs its name at the same position and a larger array.
    static constexpr std::array<std::string_view, 22> names{"none",
                                                            "iPadStopped",
                                                            "disconnected",
                                                            "asleep",
                                                            "screenLocked",
                                                            "sessionInactive",
                                                            "permissionRevoked",
                                                            "captureFailed",
                                                            "encoderFailed",
                                                            "videoStreamFailed",
                                                            "displayChanged",
                                                            "notAllowed",
                                                            "busy",
                                                            "permissionNotAsked",
                                                            "permissionDenied",
                                                            "macStopped",
                                                            "pausedOnMac",
                                                            "sourceGone",
                                                            "sourceHidden",
                                                            "inputPaused",
                                                            "extendUnavailable",
                                                            "windowNotFront"};
    // There is no range check, so the reason must be a declared case, 0 to 21; noStopReasonRaw,
    // 22, has no name here.
    return names[static_cast<std::size_t>(reason)];
}

std::string describe(DisplayStopReason reason) {
    return base::CaseText(caseName(reason)).str();
}

std::optional<VideoProof> randomVideoProof(platform::crypto::RandomSource& source) {
    VideoProof proof;
    // Checked before the proof is used, so bytes that were never drawn can't pass for a random
    // proof.
    if (!source.fill(proof.bytes)) {
        return std::nullopt;
    }
    return proof;
}

std::optional<VideoProofs> randomVideoProofs(platform::crypto::RandomSource& source) {
    const auto mac = randomVideoProof(source);
    const auto iPad = randomVideoProof(source);
    // One failed draw discards both, so a caller never receives half a pair.
    if (!mac || !iPad) {
        return std::nullopt;
    }
    return VideoProofs{*mac, *iPad};
}

std::optional<DisplayRequest> DisplayRequest::make(Op op, std::uint32_t session, PixelSize maxSize,
                                                   VideoCodecKind codec, VideoProofs proofs,
                                                   DisplaySource source, DisplayCrop crop,
                                                   DisplayQuality quality, bool hiDPI) {
    // Applies to stops as well as starts. A side of 63 fails and 64 passes, and the upper bound of
    // 8192 keeps both sides within the two bytes encode gives them.
    if (session == 0 || !maxSizeSides.contains(maxSize.width) || !maxSizeSides.contains(maxSize.height)) {
        return std::nullopt;
    }
    // Ignores the remaining arguments, so stops with equal session, size and codec compare equal,
    // and the encoded form meets what decodeResult demands of a stop.
    if (op == Op::stop) {
        return DisplayRequest(op, codec, maxSize, session, VideoProofs::zero(), DisplaySource::mainDisplay(),
                              DisplayCrop::full(), DisplayQuality::drawing, false);
    }
    // A hiDPI flag with another source is dropped silently here, whereas decodeResult refuses such
    // a payload.
    return DisplayRequest(op, codec, maxSize, session, proofs, source, crop, quality,
                          hiDPI && source == DisplaySource::virtualDisplay());
}

std::optional<DisplayRequest> DisplayRequest::makeStart(std::uint32_t session, PixelSize maxSize,
                                                        VideoProofs proofs, VideoCodecKind codec,
                                                        DisplaySource source, DisplayCrop crop,
                                                        DisplayQuality quality, bool hiDPI) {
    return make(Op::start, session, maxSize, codec, proofs, source, crop, quality, hiDPI);
}

std::optional<DisplayRequest> DisplayRequest::stop(std::uint32_t session) {
    // The size only has to be a valid one, so session 0 is the one input that makes this return
    // nothing.
    return make(Op::stop, session, {1920, 1080}, VideoCodecKind::h264, VideoProofs::zero(),
                DisplaySource::mainDisplay(), DisplayCrop::full(), DisplayQuality::drawing, false);
}

// Field order fixes the offsets: version at 4, sizes at 8, session at 12, proofs at 16 and 32,
// source kind at 48, source id at 52 and crop at 56, which ends at 64.
std::vector<std::uint8_t> DisplayRequest::encode() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    appendMagic('V', bytes);
    bytes.insert(bytes.end(), {version, static_cast<std::uint8_t>(op_), codecByte(codec_),
                               static_cast<std::uint8_t>(quality_)});
    appendUInt16LE(static_cast<std::uint64_t>(maxSize_.width), bytes);
    appendUInt16LE(static_cast<std::uint64_t>(maxSize_.height), bytes);
    appendUInt32LE(session_, bytes);
    bytes.insert(bytes.end(), proofs_.mac.bytes.begin(), proofs_.mac.bytes.end());
    bytes.insert(bytes.end(), proofs_.iPad.bytes.begin(), proofs_.iPad.bytes.end());
    // The two zero bytes are reserved and keep the source id at offset 52.
    bytes.insert(bytes.end(), {source_.kindByte(), static_cast<std::uint8_t>(hiDPI_ ? 1 : 0), 0, 0});
    appendUInt32LE(source_.id(), bytes);
    appendCrop(crop_, bytes);
    return bytes;
}

bool DisplayRequest::matches(std::span<const std::uint8_t> payload) {
    return hasDisplayMagic(payload, magic);
}

std::optional<DisplayRequest> DisplayRequest::decodeResult(std::span<const std::uint8_t> payload) {
    // The exact length comes first because the fixed offsets below reach byte 63. A longer payload
    // is refused too, not cut short.
    if (payload.size() != size || !matches(payload) || payload[4] != version) {
        return std::nullopt;
    }
    const std::uint8_t hiDPI = payload[49];
    // Any flag other than 0 or 1, or a nonzero reserved byte, refuses the whole payload, so these
    // bytes can't gain a meaning without breaking this decoder.
    if (hiDPI > 1 || payload[50] != 0 || payload[51] != 0) {
        return std::nullopt;
    }
    const auto op = base::fromRaw<Op>(payload[5]);
    const auto codec = codecFromByte(payload[6]);
    const auto quality = base::fromRaw<DisplayQuality>(payload[7]);
    if (!op || !codec || !quality) {
        return std::nullopt;
    }
    const auto source = DisplaySource::make(payload[48], readUInt32LE(payload, 52));
    const auto crop = DisplayCrop::make(readUInt16LE(payload, 56), readUInt16LE(payload, 58),
                                        readUInt16LE(payload, 60), readUInt16LE(payload, 62));
    if (!source || !crop) {
        return std::nullopt;
    }
    // Has to be tested before make, which would quietly clear the flag and accept the message.
    if (hiDPI == 1 && *source != DisplaySource::virtualDisplay()) {
        return std::nullopt;
    }
    VideoProofs proofs;
    std::copy_n(payload.begin() + 16, VideoProof::byteCount, proofs.mac.bytes.begin());
    std::copy_n(payload.begin() + 32, VideoProof::byteCount, proofs.iPad.bytes.begin());
    // A start needs two nonzero proofs that differ, and a stop needs the canonical fields. Both
    // are tested here because make doesn't look at proofs and overwrites a stop's fields, which
    // would hide a malformed one.
    if (*op == Op::start) {
        if (isZero(proofs.mac) || isZero(proofs.iPad) || proofs.mac == proofs.iPad) {
            return std::nullopt;
        }
    } else if (!isZero(proofs.mac) || !isZero(proofs.iPad) || *source != DisplaySource::mainDisplay() ||
               !crop->isFull() || *quality != DisplayQuality::drawing || hiDPI != 0) {
        return std::nullopt;
    }
    const std::uint32_t session = readUInt32LE(payload, 12);
    const PixelSize maxSize{readUInt16LE(payload, 8), readUInt16LE(payload, 10)};
    // The session and size limits are left to make, so session 0 or a side of 63 still yields
    // nothing.
    return make(*op, session, maxSize, *codec, proofs, *source, *crop, *quality, hiDPI == 1);
}

std::optional<DisplayReply> DisplayReply::make(State state, DisplayStopReason reason, std::uint32_t session,
                                               double displayWidth, double displayHeight, PixelSize video,
                                               DisplaySource source, PixelSize native) {
    if (!fitsUInt16(video) || !fitsUInt16(native)) {
        return std::nullopt;
    }
    if (state == State::starting || state == State::streaming) {
        // Tests the doubles before they are narrowed, so a side a hair under 1 fails even if it
        // would round to 1.0f.
        if (!isStreamingSide(displayWidth) || !isStreamingSide(displayHeight)) {
            return std::nullopt;
        }
    } else if (displayWidth != 0 || displayHeight != 0 || native.width != 0 || native.height != 0) {
        // The video size and the reason aren't tested against the state, so a stopped reply may
        // still carry a nonzero video size.
        return std::nullopt;
    }
    // Narrowing can't push a side out of range, because 1 and 65536 are both exact floats, so an
    // encoded reply passes the same check when decoded.
    return DisplayReply(state, reason, session, static_cast<float>(displayWidth), static_cast<float>(displayHeight),
                        video, source, native);
}

// The offsets follow from this order: session at 8, display sides at 12 and 16, video at 20,
// source kind at 24, source id at 28 and native at 32, which ends at 36.
std::vector<std::uint8_t> DisplayReply::encode() const {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(size);
    appendMagic('D', bytes);
    bytes.insert(bytes.end(),
                 {version, static_cast<std::uint8_t>(state_), static_cast<std::uint8_t>(reason_), 0});
    appendUInt32LE(session_, bytes);
    appendFloat(displayWidth_, bytes);
    appendFloat(displayHeight_, bytes);
    appendUInt16LE(static_cast<std::uint64_t>(video_.width), bytes);
    appendUInt16LE(static_cast<std::uint64_t>(video_.height), bytes);
    bytes.insert(bytes.end(), {source_.kindByte(), 0, 0, 0});
    appendUInt32LE(source_.id(), bytes);
    appendUInt16LE(static_cast<std::uint64_t>(native_.width), bytes);
    appendUInt16LE(static_cast<std::uint64_t>(native_.height), bytes);
    return bytes;
}

bool DisplayReply::matches(std::span<const std::uint8_t> payload) {
    return hasDisplayMagic(payload, magic);
}

std::optional<DisplayReply> DisplayReply::decode(std::span<const std::uint8_t> payload) {
    // Bytes 7 and 25 to 27 are the zeros that encode writes as padding; a reply with anything else
    // there is refused.
    if (payload.size() != size || !matches(payload) || payload[4] != version || payload[7] != 0 ||
        payload[25] != 0 || payload[26] != 0 || payload[27] != 0) {
        return std::nullopt;
    }
    const auto state = base::fromRaw<State>(payload[5]);
    const auto reason = base::fromRaw<DisplayStopReason>(payload[6]);
    const auto source = DisplaySource::make(payload[24], readUInt32LE(payload, 28));
    if (!state || !reason || !source) {
        return std::nullopt;
    }
    const double width = std::bit_cast<float>(readUInt32LE(payload, 12));
    const double height = std::bit_cast<float>(readUInt32LE(payload, 16));
    // Refuses NaN and infinity whatever the state, before the rules in make compare the sides.
    if (!std::isfinite(width) || !std::isfinite(height)) {
        return std::nullopt;
    }
    const PixelSize video{readUInt16LE(payload, 20), readUInt16LE(payload, 22)};
    const PixelSize native{readUInt16LE(payload, 32), readUInt16LE(payload, 34)};
    // The sides were floats on the wire, so widening them to double and narrowing them again in
    // make changes nothing. Unlike a request, a reply may carry session 0.
    return make(*state, *reason, readUInt32LE(payload, 8), width, height, video, *source, native);
}

}  // namespace display_core
