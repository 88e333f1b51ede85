/*
 * Holds the range checks and version rules behind the channel's message values. StreamFormat and
 * VideoSlice have private constructors, so new ones come out of make, which returns a
 * VideoChannelError for bad input and a checked object otherwise. The hellos work as a pair: the
 * Mac's is fixed, and the iPad's is computed from the one it received.
 */
#include "DisplayCore/VideoMessages.h"

#include <string>

namespace display_core {

// Capabilities passed with a lower maxVersion are dropped, so two such hellos compare equal
// whatever the caller passed.
VideoHello::VideoHello(VideoPeer role, std::uint8_t minVersion, std::uint8_t maxVersion, VideoProof proof,
                       VideoDecodeCapabilities capabilities)
    : role_(role),
      minVersion_(minVersion),
      maxVersion_(maxVersion),
      proof_(proof),
      capabilities_(maxVersion >= VideoChannel::capabilitiesVersion ? capabilities
                                                                    : VideoDecodeCapabilities{}) {}

VideoHello VideoHello::macHello(VideoProof proof) {
    return VideoHello(VideoPeer::mac, 2, 3, proof, {});
}

VideoHello VideoHello::iPadHello(const VideoHello& macHello, VideoProof proof, bool decodesHEVC444) {
    const bool speaks3 = macHello.maxVersion() >= VideoChannel::capabilitiesVersion;
    return VideoHello(
        VideoPeer::iPad, 2, speaks3 ? 3 : 2, proof,
        speaks3 && decodesHEVC444 ? VideoDecodeCapabilities::hevc444 : VideoDecodeCapabilities{});
}

// Both ends count as inside. A range whose minimum lies above its maximum holds no version and
// fails.
bool VideoHello::supportsCurrentVersion() const {
    return minVersion_ <= VideoChannel::version && VideoChannel::version <= maxVersion_;
}

bool VideoHello::decodes444() const {
    return maxVersion_ >= VideoChannel::capabilitiesVersion &&
           capabilities_.contains(VideoDecodeCapabilities::hevc444);
}

VideoResult<StreamFormat> StreamFormat::make(VideoCodecKind codec, std::uint16_t width, std::uint16_t height,
                                             std::uint8_t framesPerSecond, std::vector<Bytes> parameterSets) {
    if (width == 0 || height == 0) {
        return std::unexpected(VideoChannelError::invalid("zero dimension"));
    }
    if (parameterSets.empty() || parameterSets.size() > VideoChannel::maxParameterSets) {
        return std::unexpected(
            VideoChannelError::invalid("parameter set count " + std::to_string(parameterSets.size())));
    }
    // One bad set refuses the whole format. framesPerSecond is not checked in make, so code
    // dividing by it must handle 0.
    for (const Bytes& set : parameterSets) {
        if (set.empty() || set.size() > VideoChannel::maxParameterSetBytes) {
            return std::unexpected(VideoChannelError::invalid("parameter set size"));
        }
    }
    return StreamFormat(codec, width, height, framesPerSecond, std::move(parameterSets));
}

VideoResult<VideoSlice> VideoSlice::make(Fields fields) {
    // Indexes start at 0: with a count of 3, indexes 0 to 2 pass and 3 is refused as "slice index
    // 3/3".
    if (fields.sliceCount < 1 || fields.sliceCount > VideoChannel::maxSlicesPerFrame ||
        fields.sliceIndex >= fields.sliceCount) {
        return std::unexpected(VideoChannelError::invalid("slice index " + std::to_string(fields.sliceIndex) +
                                                          "/" + std::to_string(fields.sliceCount)));
    }
    if (fields.data.empty() || fields.data.size() > VideoChannel::maxSliceData) {
        return std::unexpected(
            VideoChannelError::invalid("slice data " + std::to_string(fields.data.size()) + " bytes"));
    }
    // frameBytes is the size of the whole frame, so a single slice may equal it but not exceed it:
    // 10 data bytes with frameBytes 8 give "frame size 8". Whether the slices of a frame agree
    // with each other cannot be seen from one slice.
    if (fields.frameBytes < 1 || fields.frameBytes > VideoChannel::maxVideoFrameBytes ||
        fields.frameBytes < fields.data.size()) {
        return std::unexpected(VideoChannelError::invalid("frame size " + std::to_string(fields.frameBytes)));
    }
    return VideoSlice(std::move(fields));
}

// Fields has no comparison of its own, so a field added there must be added here too, or slices
// differing only in it compare equal.
bool VideoSlice::operator==(const VideoSlice& other) const {
    const Fields& a = fields_;
    const Fields& b = other.fields_;
    return a.frameID == b.frameID && a.isKeyframe == b.isKeyframe && a.sliceIndex == b.sliceIndex &&
           a.sliceCount == b.sliceCount && a.frameBytes == b.frameBytes && a.captureTime == b.captureTime &&
           a.encodeStart == b.encodeStart && a.encodeEnd == b.encodeEnd && a.sendTime == b.sendTime &&
           a.data == b.data;
}

double ReceiverReport::presentedFramesPerSecond() const {
    if (windowNanos == 0) {
        return 0;
    }
    // Nanoseconds to seconds: 30 frames in 500,000,000 ns give 60.
    return static_cast<double>(framesPresented) * 1e9 / static_cast<double>(windowNanos);
}

}  // namespace display_core
