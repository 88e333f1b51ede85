// links: TabletProtocol
// Any bytes decode to one frame or one error. An accepted frame is canonical:
// encoding it again gives back exactly the bytes it was read from.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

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
    const std::span<const std::uint8_t> bytes(data, size);
    const auto frame = WireCodec::decodeFrame(bytes);
    if (!frame) {
        require(frame.error().is<WireError::FrameTooLarge>() == (size > WireLimits::maxFrameBytes));
        return 0;
    }
    const auto header = WireCodec::decodeHeader(bytes);
    require(header.has_value() && header->type == frame->message().type() && header->frameLength() == size);
    require(frame->sequence() != 0);

    const auto again = WireCodec::encodeFrame(*frame);
    require(again.has_value());
    require(again->size() == size && std::equal(again->begin(), again->end(), bytes.begin()));
    return 0;
}
