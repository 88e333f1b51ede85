// links: DisplayCore
// Input: one byte picking the local side, then one video channel frame. A frame
// that decodes must encode back to the same bytes, except for the forms the
// decoder normalises (a report stage block with count 0 is all zero anyway).

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "DisplayCore/VideoChannelCodec.h"

using namespace display_core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const VideoPeer local = (data[0] & 1) != 0 ? VideoPeer::mac : VideoPeer::iPad;
    const std::span<const std::uint8_t> frame(data + 1, size - 1);
    const auto decoded = VideoChannelCodec::decodeFrame(frame, local);
    if (decoded) {
        const Bytes again = VideoChannelCodec::encode(*decoded);
        if (VideoChannelCodec::decodeFrame(again, local) != decoded) {
            std::abort();
        }
    }
    const auto header = VideoChannelCodec::header(frame);
    if (header) {
        const auto message = VideoChannelCodec::payload(header->kind, frame, VideoChannel::headerBytes);
        if (message && message->kind() != header->kind) {
            std::abort();
        }
    }
    return 0;
}
