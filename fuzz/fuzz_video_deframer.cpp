// links: DisplayCore
// Input: one byte picking the local side and the run size, then the stream.
// Feeding the stream in runs must give the same messages and failure as feeding
// it whole; the buffer never holds more than one frame.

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
    const VideoPeer local = (data[0] & 0x80) != 0 ? VideoPeer::mac : VideoPeer::iPad;
    const std::size_t run = static_cast<std::size_t>(data[0] & 0x7f) + 1;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);

    VideoChannelDeframer whole(local);
    const auto expected = whole.append(stream);

    VideoChannelDeframer pieces(local);
    std::vector<VideoMessage> got;
    for (std::size_t at = 0; at < stream.size(); at += run) {
        auto part = pieces.append(stream.subspan(at, std::min(run, stream.size() - at)));
        got.insert(got.end(), part.begin(), part.end());
        if (pieces.bufferedByteCount() > VideoChannelCodec::maxFrameBytes) {
            std::abort();
        }
    }
    if (got != expected || pieces.failure() != whole.failure()) {
        std::abort();
    }
    if (whole.failure() && !whole.append(stream).empty()) {
        std::abort();
    }
    return 0;
}
