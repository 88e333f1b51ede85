// links: DisplayCore
// Input: one byte picking the run size, then the stream. Runs of any size give
// the same raw frames and failure as the whole stream, and every raw frame is
// exactly its header's length.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "DisplayCore/VideoChannelDeframer.h"

using namespace display_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t run = static_cast<std::size_t>(data[0]) + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    VideoMessageSplitter whole;
    const auto expected = whole.append(stream);
    for (const Bytes& frame : expected) {
        const auto header = VideoChannelCodec::header(frame);
        if (!header || frame.size() != VideoChannel::headerBytes + header->length) {
            std::abort();
        }
    }
    VideoMessageSplitter pieces;
    std::vector<Bytes> got;
    for (std::size_t at = 0; at < stream.size(); at += run) {
        auto part = pieces.append(stream.subspan(at, std::min(run, stream.size() - at)));
        got.insert(got.end(), part.begin(), part.end());
    }
    if (got != expected || pieces.failure() != whole.failure()) {
        std::abort();
    }
    return 0;
}
