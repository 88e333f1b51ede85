/*
 * Turns video messages into byte frames and back. Encoding sizes the payload first, writes the
 * header with that size, then appends the fields in little-endian order. Decoding runs in two
 * steps: header() validates the fixed prefix and bounds the declared length, and payload() reads
 * the fields for that kind through a cursor that stops at the first short or invalid one. The two
 * halves share no state, so the field order, the reserved zeros and the size arithmetic must be
 * changed together on both sides. decodeFrame() joins both steps for one complete frame and adds
 * the sender and nesting rules.
 */
#include "DisplayCore/VideoChannelCodec.h"

#include <algorithm>
#include <string>

#include "TabletProtocol/WireReader.h"

namespace display_core::VideoChannelCodec {

namespace {

// A stage block is one 32-bit count and three 64-bit values: 4 + 3 * 8 = 28.
constexpr std::size_t stageBlockBytes = 28;
// The fixed part is two 64-bit and eight 32-bit fields: 2 * 8 + 8 * 4 = 48. The report loops write
// and read one block for each FrameStage case, so reportStageCount must equal the number of those
// cases, or the declared size and the bytes written disagree.
constexpr std::size_t reportBytes = 48 + VideoChannel::reportStageCount * stageBlockBytes;
constexpr std::size_t sealedOverheadBytes = 8 + 16;

// Growing output buffer for one frame. The constructor reserves the header plus the payload, so a
// correct payloadSize() means the vector does not reallocate while the frame is written.
class Appender {
public:
    explicit Appender(std::size_t payloadBytes) { bytes_.reserve(VideoChannel::headerBytes + payloadBytes); }

    void u8(std::uint8_t value) { bytes_.push_back(value); }
    void u16(std::uint16_t value) { little(value, 2); }
    void u32(std::uint32_t value) { little(value, 4); }
    void u64(std::uint64_t value) { little(value, 8); }
    void append(std::span<const std::uint8_t> data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }

    // Callable only on an rvalue, because it moves the buffer out and leaves the appender spent.
    Bytes take() && { return std::move(bytes_); }

private:
    // Emits the lowest byte first by shifting, so the result does not depend on the host's byte
    // order: 0x1234 with width 2 becomes 34 12.
    void little(std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
        }
    }

    Bytes bytes_;
};

// Reads payload fields; a short field fails with truncated(field).
class FieldReader {
public:
    FieldReader(std::span<const std::uint8_t> bytes, std::size_t start) : reader_(bytes, start) {}

    VideoResult<std::uint8_t> u8(const char* field) { return wrap(reader_.readUInt8(field), field); }
    VideoResult<std::uint16_t> u16(const char* field) { return wrap(reader_.readUInt16(field), field); }
    VideoResult<std::uint32_t> u32(const char* field) { return wrap(reader_.readUInt32(field), field); }
    VideoResult<std::uint64_t> u64(const char* field) { return wrap(reader_.readUInt64(field), field); }
    VideoResult<std::span<const std::uint8_t>> bytes(std::size_t count, const char* field) {
        return wrap(reader_.readBytes(static_cast<std::int64_t>(count), field), field);
    }
    std::size_t remaining() const { return reader_.remaining(); }

private:
    // Replaces the reader's own error with the field's name, so callers learn which field ran
    // short but not the underlying reason.
    template <class T>
    static VideoResult<T> wrap(tablet_protocol::WireResult<T> result, const char* field) {
        if (!result) {
            return std::unexpected(VideoChannelError::truncated(field));
        }
        return *result;
    }

    tablet_protocol::WireReader reader_;
};

// Declares nameRead for the result and name for its value, and returns from the enclosing function
// on an error. It expands to several statements with declarations, so it needs a braced scope: it
// cannot be the body of an unbraced if, and a switch case using it needs its own block. A name can
// be read once per scope.
#define VIDEO_READ(name, expr)                      \
    auto name##Read = (expr);                       \
    if (!name##Read) {                              \
        return std::unexpected(name##Read.error()); \
    }                                               \
    const auto name = *name##Read

// Must return exactly the number of bytes that encodePayload() appends, since encode() writes this
// size into the header before the payload exists. A field added in one place has to be added in
// the other.
std::size_t payloadSize(const VideoMessage& message) {
    switch (message.kind()) {
        case VideoMessageKind::hello:
            return 20;
        case VideoMessageKind::streamFormat: {
            // Eight fixed bytes, then a two-byte length before each set. Sets of 30 and 10 bytes
            // give 8 + 32 + 12 = 52.
            std::size_t size = 8;
            for (const Bytes& set : message.as<StreamFormat>()->parameterSets()) {
                size += 2 + set.size();
            }
            return size;
        }
        case VideoMessageKind::videoSlice:
            return VideoChannel::sliceHeaderBytes + message.as<VideoSlice>()->data().size();
        case VideoMessageKind::ping:
            return 12;
        case VideoMessageKind::pong:
            return 28;
        case VideoMessageKind::keyframeRequest:
            return 5;
        case VideoMessageKind::receiverReport:
            return reportBytes;
        case VideoMessageKind::sealed: {
            const auto* sealed = message.as<SealedMessage>();
            return 8 + sealed->ciphertext.size() + sealed->tag.size();
        }
    }
    return 0;
}

// Appends the fields in the order the decode functions read them; nothing on the wire names a
// field, so order and width alone identify it.
void encodePayload(Appender& out, const VideoMessage& message) {
    switch (message.kind()) {
        case VideoMessageKind::hello: {
            const auto& hello = *message.as<VideoHello>();
            out.u8(std::to_underlying(hello.role()));
            out.u8(hello.minVersion());
            out.u8(hello.maxVersion());
            // A hello whose maxVersion is below capabilitiesVersion sends 0 here, whatever
            // capabilities it holds.
            out.u8(hello.maxVersion() >= VideoChannel::capabilitiesVersion ? hello.capabilities().rawValue
                                                                           : 0);
            out.append(hello.proof().bytes);
            return;
        }
        case VideoMessageKind::streamFormat: {
            const auto& format = *message.as<StreamFormat>();
            out.u8(std::to_underlying(format.codec()));
            out.u8(format.framesPerSecond());
            out.u16(format.width());
            out.u16(format.height());
            // The set count must fit in one byte and each set length in two, because the casts
            // drop higher bits.
            out.u8(static_cast<std::uint8_t>(format.parameterSets().size()));
            out.u8(0);
            for (const Bytes& set : format.parameterSets()) {
                out.u16(static_cast<std::uint16_t>(set.size()));
                out.append(set);
            }
            return;
        }
        case VideoMessageKind::videoSlice: {
            const auto& slice = *message.as<VideoSlice>();
            out.u32(slice.frameID());
            out.u8(slice.isKeyframe() ? 1 : 0);
            // This byte and the 16-bit zero after sliceCount are reserved; decodeSlice() rejects
            // the message if either is nonzero.
            out.u8(0);
            out.u16(slice.sliceIndex());
            out.u16(slice.sliceCount());
            out.u16(0);
            out.u32(slice.frameBytes());
            out.u64(slice.captureTime());
            out.u64(slice.encodeStart());
            out.u64(slice.encodeEnd());
            out.u64(slice.sendTime());
            out.append(slice.data());
            return;
        }
        case VideoMessageKind::ping: {
            const auto& ping = *message.as<ClockPing>();
            out.u32(ping.id);
            out.u64(ping.sentAt);
            return;
        }
        case VideoMessageKind::pong: {
            const auto& pong = *message.as<ClockPong>();
            out.u32(pong.id);
            out.u64(pong.pingSentAt);
            out.u64(pong.pingReceivedAt);
            out.u64(pong.pongSentAt);
            return;
        }
        case VideoMessageKind::keyframeRequest: {
            const auto& request = *message.as<KeyframeRequest>();
            out.u8(std::to_underlying(request.reason));
            out.u32(request.lastGoodFrameID);
            return;
        }
        case VideoMessageKind::receiverReport: {
            const auto& report = *message.as<ReceiverReport>();
            out.u64(report.windowNanos);
            out.u32(report.framesPresented);
            out.u32(report.framesIncomplete);
            out.u32(report.framesDiscardedAwaitingKeyframe);
            out.u32(report.framesSkippedByPresenter);
            out.u32(report.decodeErrors);
            out.u32(report.keyframesReceived);
            out.u32(report.keyframeRequests);
            out.u32(report.framesUnmeasured);
            out.u64(report.offsetUncertainty);
            // Every stage gets a block, in allCases order, because the blocks carry no stage
            // identifier. A stage missing from the map is written as the empty summary to keep the
            // later blocks in position.
            for (const FrameStage stage : base::allCases<FrameStage>) {
                const auto found = report.stages.find(stage);
                const auto summary =
                    found == report.stages.end() ? tablet_protocol::LatencySummary::empty : found->second;
                out.u32(summary.count());
                out.u64(summary.p50());
                out.u64(summary.p95());
                out.u64(summary.max());
            }
            return;
        }
        case VideoMessageKind::sealed: {
            const auto& sealed = *message.as<SealedMessage>();
            out.u64(sealed.counter);
            out.append(sealed.ciphertext);
            out.append(sealed.tag);
            return;
        }
    }
}

VideoResult<VideoMessage> decodeHello(FieldReader& in) {
    VIDEO_READ(role, in.u8("role"));
    // The raw byte is checked against both peers before the cast below, so the enum holds one of
    // the two named values.
    if (role != std::to_underlying(VideoPeer::iPad) && role != std::to_underlying(VideoPeer::mac)) {
        return std::unexpected(VideoChannelError::invalid("hello role"));
    }
    VIDEO_READ(minVersion, in.u8("minVersion"));
    VIDEO_READ(maxVersion, in.u8("maxVersion"));
    VIDEO_READ(capabilities, in.u8("capabilities"));
    if (maxVersion < minVersion || (maxVersion <= VideoChannel::version && capabilities != 0)) {
        return std::unexpected(VideoChannelError::invalid("hello"));
    }
    // Reads exactly byteCount bytes, which is what lets the result of VideoProof::make be
    // dereferenced without a check.
    VIDEO_READ(proofBytes, in.bytes(VideoProof::byteCount, "proof"));
    return VideoHello(static_cast<VideoPeer>(role), minVersion, maxVersion, *VideoProof::make(proofBytes),
                      VideoDecodeCapabilities{capabilities});
}

VideoResult<VideoMessage> decodeStreamFormat(FieldReader& in) {
    VIDEO_READ(codec, in.u8("codec"));
    // Checked before the byte is cast to VideoCodecKind further down.
    if (codec != 1 && codec != 2) {
        return std::unexpected(VideoChannelError::invalid("codec"));
    }
    VIDEO_READ(fps, in.u8("fps"));
    VIDEO_READ(width, in.u16("width"));
    VIDEO_READ(height, in.u16("height"));
    VIDEO_READ(count, in.u8("parameterSetCount"));
    VIDEO_READ(reserved, in.u8("reserved"));
    if (reserved != 0) {
        return std::unexpected(VideoChannelError::invalid("reserved"));
    }
    // Bounding the count first also bounds the reservation and the number of loop passes. Zero
    // sets are refused.
    if (count < 1 || count > VideoChannel::maxParameterSets) {
        return std::unexpected(VideoChannelError::invalid("parameter set count " + std::to_string(count)));
    }
    std::vector<Bytes> sets;
    sets.reserve(count);
    for (std::uint8_t i = 0; i < count; ++i) {
        // Each pass has its own scope, so the macro can reuse these names. An empty set is refused
        // as well as an oversized one.
        VIDEO_READ(length, in.u16("parameterSetLength"));
        if (length < 1 || length > VideoChannel::maxParameterSetBytes) {
            return std::unexpected(VideoChannelError::invalid("parameter set size"));
        }
        VIDEO_READ(set, in.bytes(length, "parameterSet"));
        // The span does not own its bytes, so the set is copied for the message to keep.
        sets.emplace_back(set.begin(), set.end());
    }
    if (width == 0 || height == 0) {
        return std::unexpected(VideoChannelError::invalid("stream format"));
    }
    // The frame rate has not been checked up to here; it goes to make() with the other values, and
    // an error from make() is passed on unchanged.
    auto format = StreamFormat::make(static_cast<VideoCodecKind>(codec), width, height, fps, std::move(sets));
    if (!format) {
        return std::unexpected(format.error());
    }
    return std::move(*format);
}

VideoResult<VideoMessage> decodeSlice(FieldReader& in) {
    VideoSlice::Fields fields;
    VIDEO_READ(frameID, in.u32("frameID"));
    VIDEO_READ(flags, in.u8("flags"));
    VIDEO_READ(flagsHigh, in.u8("reserved"));
    // Only 0 and 1 are accepted, so an unknown flag bit fails the slice instead of being ignored.
    if (flags > 1 || flagsHigh != 0) {
        return std::unexpected(VideoChannelError::invalid("slice flags"));
    }
    VIDEO_READ(sliceIndex, in.u16("sliceIndex"));
    VIDEO_READ(sliceCount, in.u16("sliceCount"));
    VIDEO_READ(reserved, in.u16("reserved"));
    if (reserved != 0) {
        return std::unexpected(VideoChannelError::invalid("reserved"));
    }
    VIDEO_READ(frameBytes, in.u32("frameBytes"));
    VIDEO_READ(captureTime, in.u64("captureTime"));
    VIDEO_READ(encodeStart, in.u64("encodeStart"));
    VIDEO_READ(encodeEnd, in.u64("encodeEnd"));
    VIDEO_READ(sendTime, in.u64("sendTime"));
    // Slice data has no length of its own: it is whatever follows the fixed fields. The input must
    // therefore end where the frame ends, or bytes of the next frame would be taken as slice data.
    VIDEO_READ(data, in.bytes(in.remaining(), "sliceData"));
    fields.frameID = frameID;
    fields.isKeyframe = flags == 1;
    fields.sliceIndex = sliceIndex;
    fields.sliceCount = sliceCount;
    fields.frameBytes = frameBytes;
    fields.captureTime = captureTime;
    fields.encodeStart = encodeStart;
    fields.encodeEnd = encodeEnd;
    fields.sendTime = sendTime;
    fields.data.assign(data.begin(), data.end());
    // Relations between the fields, such as index against count, are not tested in this function;
    // make() receives all of them and can refuse the slice.
    auto slice = VideoSlice::make(std::move(fields));
    if (!slice) {
        return std::unexpected(slice.error());
    }
    return std::move(*slice);
}

VideoResult<VideoMessage> decodeReport(FieldReader& in) {
    ReceiverReport report;
    VIDEO_READ(windowNanos, in.u64("windowNanos"));
    VIDEO_READ(presented, in.u32("framesPresented"));
    VIDEO_READ(incomplete, in.u32("framesIncomplete"));
    VIDEO_READ(discarded, in.u32("framesDiscarded"));
    VIDEO_READ(skipped, in.u32("framesSkipped"));
    VIDEO_READ(decodeErrors, in.u32("decodeErrors"));
    VIDEO_READ(keyframes, in.u32("keyframesReceived"));
    VIDEO_READ(requests, in.u32("keyframeRequests"));
    VIDEO_READ(unmeasured, in.u32("framesUnmeasured"));
    VIDEO_READ(uncertainty, in.u64("offsetUncertainty"));
    report.windowNanos = windowNanos;
    report.framesPresented = presented;
    report.framesIncomplete = incomplete;
    report.framesDiscardedAwaitingKeyframe = discarded;
    report.framesSkippedByPresenter = skipped;
    report.decodeErrors = decodeErrors;
    report.keyframesReceived = keyframes;
    report.keyframeRequests = requests;
    report.framesUnmeasured = unmeasured;
    report.offsetUncertainty = uncertainty;
    // Must walk the stages in the same order as the encoder, since position alone tells which
    // stage a block belongs to.
    for (const FrameStage stage : base::allCases<FrameStage>) {
        VIDEO_READ(count, in.u32("count"));
        VIDEO_READ(p50, in.u64("p50"));
        VIDEO_READ(p95, in.u64("p95"));
        VIDEO_READ(max, in.u64("max"));
        // The four values are validated together, even for a block with count 0.
        const auto summary = tablet_protocol::LatencySummary::make(count, p50, p95, max);
        if (!summary) {
            return std::unexpected(VideoChannelError::invalid("summary"));
        }
        // Blocks with count 0 are left out of the map. A stage stored with a zero count is
        // therefore absent after a round trip, so the decoded report may not equal the one
        // encoded.
        if (count != 0) {
            report.stages.emplace(stage, *summary);
        }
    }
    return report;
}

VideoResult<VideoMessage> decodeKind(VideoMessageKind kind, FieldReader& in) {
    switch (kind) {
        case VideoMessageKind::hello:
            return decodeHello(in);
        case VideoMessageKind::streamFormat:
            return decodeStreamFormat(in);
        case VideoMessageKind::videoSlice:
            return decodeSlice(in);
        case VideoMessageKind::ping: {
            VIDEO_READ(id, in.u32("id"));
            VIDEO_READ(sentAt, in.u64("sentAt"));
            return ClockPing{id, sentAt};
        }
        case VideoMessageKind::pong: {
            VIDEO_READ(id, in.u32("id"));
            VIDEO_READ(pingSentAt, in.u64("pingSentAt"));
            VIDEO_READ(pingReceivedAt, in.u64("pingReceivedAt"));
            VIDEO_READ(pongSentAt, in.u64("pongSentAt"));
            return ClockPong{id, pingSentAt, pingReceivedAt, pongSentAt};
        }
        case VideoMessageKind::keyframeRequest: {
            VIDEO_READ(reason, in.u8("reason"));
            // Maps the byte to a known reason or nothing, so an unlisted value ends as an error
            // before lastGoodFrameID is read.
            const auto known = base::fromRaw<KeyframeRequest::Reason>(reason);
            if (!known) {
                return std::unexpected(VideoChannelError::invalid("reason"));
            }
            VIDEO_READ(lastGood, in.u32("lastGoodFrameID"));
            return KeyframeRequest{*known, lastGood};
        }
        case VideoMessageKind::receiverReport:
            return decodeReport(in);
        case VideoMessageKind::sealed: {
            VIDEO_READ(counter, in.u64("counter"));
            if (in.remaining() < sealedOverheadBytes) {
                return std::unexpected(VideoChannelError::truncated("sealed"));
            }
            // The tag is the last 16 bytes and the ciphertext is all that lies between it and the
            // counter. The check above keeps this unsigned subtraction from wrapping.
            VIDEO_READ(ciphertext, in.bytes(in.remaining() - 16, "ciphertext"));
            VIDEO_READ(tag, in.bytes(16, "tag"));
            return SealedMessage{counter, Bytes(ciphertext.begin(), ciphertext.end()),
                                 Bytes(tag.begin(), tag.end())};
        }
    }
    // Reached only when kind holds a value that matches no case.
    return std::unexpected(VideoChannelError::unknownKind(std::to_underlying(kind)));
}

}  // namespace

std::size_t maxPayloadBytes(VideoMessageKind kind) {
    switch (kind) {
        case VideoMessageKind::hello:
            return 20;
        case VideoMessageKind::streamFormat:
            // Less the 8 fixed bytes, this leaves 4104 for the parameter sets and their two-byte
            // lengths. It is a literal, so it has to be revisited when the set limits change.
            return 4112;
        case VideoMessageKind::videoSlice:
            return VideoChannel::sliceHeaderBytes + VideoChannel::maxSliceData;
        case VideoMessageKind::ping:
            return 12;
        case VideoMessageKind::pong:
            return 28;
        case VideoMessageKind::keyframeRequest:
            return 5;
        case VideoMessageKind::receiverReport:
            return reportBytes;
        case VideoMessageKind::sealed: {
            // A sealed payload has room for a whole inner frame: the largest other payload, its
            // header, an 8-byte counter and a 16-byte tag. With a slice limit of 32816 that is
            // 32816 + 8 + 16 + 8 = 32848, and the outer header brings it to maxFrameBytes, 32856.
            // Skipping sealed itself ends the recursion.
            std::size_t largest = 0;
            for (const VideoMessageKind other : base::allCases<VideoMessageKind>) {
                if (other != VideoMessageKind::sealed) {
                    largest = std::max(largest, maxPayloadBytes(other));
                }
            }
            return largest + 8 + 16 + VideoChannel::headerBytes;
        }
    }
    return 0;
}

// Header layout: two magic bytes, version, kind, then a 32-bit payload length that leaves out the
// header's own 8 bytes.
Bytes encode(const VideoMessage& message) {
    const std::size_t size = payloadSize(message);
    Appender out(size);
    out.append(VideoChannel::magic);
    out.u8(VideoChannel::version);
    out.u8(std::to_underlying(message.kind()));
    out.u32(static_cast<std::uint32_t>(size));
    encodePayload(out, message);
    return std::move(out).take();
}

// The kind has to be resolved before the length can be judged, as the limit depends on it. The
// checks run in wire order, so the first bad field decides the error.
VideoResult<Header> header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < VideoChannel::headerBytes) {
        return std::unexpected(VideoChannelError::truncated("header"));
    }
    if (bytes[0] != VideoChannel::magic[0] || bytes[1] != VideoChannel::magic[1]) {
        return std::unexpected(VideoChannelError::badMagic());
    }
    if (bytes[2] != VideoChannel::version) {
        return std::unexpected(VideoChannelError::unsupportedVersion(bytes[2]));
    }
    const auto kind = base::fromRaw<VideoMessageKind>(bytes[3]);
    if (!kind) {
        return std::unexpected(VideoChannelError::unknownKind(bytes[3]));
    }
    // Little-endian: 34 12 00 00 gives 0x1234, or 4660. Each byte is widened to 32 bits unsigned
    // before the shift, so a top byte of 0x80 or more does not reach a sign bit.
    const std::uint32_t length =
        static_cast<std::uint32_t>(bytes[4]) | static_cast<std::uint32_t>(bytes[5]) << 8 |
        static_cast<std::uint32_t>(bytes[6]) << 16 | static_cast<std::uint32_t>(bytes[7]) << 24;
    // Refusing an oversized length here caps what a stream reader collects before any payload byte
    // is decoded. Lengths that are too short pass and fail later as truncated.
    const std::size_t limit = maxPayloadBytes(*kind);
    if (length > limit) {
        return std::unexpected(
            VideoChannelError::payloadTooLarge(*kind, length, static_cast<std::int64_t>(limit)));
    }
    return Header{*kind, length};
}

// Takes no length, so bytes must stop at the end of this frame; slices and sealed messages consume
// everything that remains.
VideoResult<VideoMessage> payload(VideoMessageKind kind, std::span<const std::uint8_t> bytes,
                                  std::size_t start) {
    FieldReader in(bytes, start);
    auto message = decodeKind(kind, in);
    if (!message) {
        return message;
    }
    // Catches a declared length larger than the fields need, for example a keyframe request with
    // extra bytes after its five.
    if (in.remaining() != 0) {
        return std::unexpected(VideoChannelError::trailingBytes(static_cast<std::int64_t>(in.remaining())));
    }
    return message;
}

VideoResult<VideoMessage> decodeFrame(std::span<const std::uint8_t> bytes, VideoPeer local) {
    const auto parsed = header(bytes);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    if (parsed->kind == VideoMessageKind::hello || parsed->kind == VideoMessageKind::sealed) {
        return std::unexpected(VideoChannelError::invalid("nested " + std::string(caseName(parsed->kind))));
    }
    if (sender(parsed->kind) == local) {
        return std::unexpected(VideoChannelError::wrongSender(parsed->kind));
    }
    // Signed arithmetic lets the count go negative for a short frame: a header declaring 12
    // expects 20 bytes, so 18 bytes report trailingBytes(-2). Without an exact match, a slice
    // would absorb surplus bytes as data.
    const auto expected = static_cast<std::int64_t>(VideoChannel::headerBytes + parsed->length);
    if (static_cast<std::int64_t>(bytes.size()) != expected) {
        return std::unexpected(
            VideoChannelError::trailingBytes(static_cast<std::int64_t>(bytes.size()) - expected));
    }
    return payload(parsed->kind, bytes, VideoChannel::headerBytes);
}

}  // namespace display_core::VideoChannelCodec
