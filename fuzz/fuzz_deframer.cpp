// links: TabletProtocol
// Input: one byte that picks the piece size, then the stream. Pushing the
// stream in pieces must give the same frames and failure as pushing it whole,
// the buffer never holds more than one frame, and a failure sticks.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "TabletProtocol/StreamDeframer.h"
#include "TabletProtocol/WireCodec.h"

using namespace tablet_protocol;

namespace {

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // 1 to 64 bytes, or (high bit) one byte at a time growing by one each push.
    const bool growing = (data[0] & 0x80) != 0;
    std::size_t piece = (data[0] & 0x3F) + 1u;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    StreamDeframer whole;
    const StreamDeframer::Output reference = whole.push(stream);
    require(reference.failure == whole.failure());
    require(whole.bufferedByteCount() <= WireLimits::maxFrameBytes);
    if (reference.failure) {
        require(whole.bufferedByteCount() == 0);
    }

    StreamDeframer pieces;
    std::vector<Frame> frames;
    std::optional<WireError> failure;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        if (growing) {
            piece = piece % 64 + 1;
        }
        auto output = pieces.push(stream.subspan(at, std::min(piece, stream.size() - at)));
        require(pieces.bufferedByteCount() <= WireLimits::maxFrameBytes);
        if (failure) {
            // Once failed, a push gives nothing but the same failure.
            require(output.frames.empty() && output.failure == failure);
            continue;
        }
        frames.insert(frames.end(), output.frames.begin(), output.frames.end());
        failure = output.failure;
    }
    require(frames == reference.frames);
    require(failure == reference.failure);
    require(pieces.bufferedByteCount() == whole.bufferedByteCount());

    // Every frame delivered is what the codec reads from its own encoding.
    for (const Frame& frame : frames) {
        const auto bytes = WireCodec::encodeFrame(frame);
        require(bytes.has_value() && WireCodec::decodeFrame(*bytes) == frame);
    }
    if (failure) {
        const auto repeated = pieces.push(stream);
        require(repeated.frames.empty() && repeated.failure == failure);
    }
    return 0;
}
