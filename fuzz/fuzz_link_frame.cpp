// links: LinkFraming
// Drives the cable link's frame decoder and link session with arbitrary bytes,
// cut into reads at points taken from the input itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "LinkFraming/LinkFrame.h"
#include "LinkFraming/LinkHello.h"
#include "LinkFraming/LinkSession.h"

using link_framing::LinkFrame;
using link_framing::LinkFrameDecoder;
using link_framing::LinkHello;
using link_framing::LinkSession;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks the read size and the session's role.
    const std::size_t chunk = (data[0] & 0x3F) + 1u;
    const auto role = (data[0] & 0x40) != 0 ? LinkHello::Role::iPad : LinkHello::Role::mac;
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    LinkFrameDecoder decoder;
    LinkSession session(role, LinkSession::silenceDefaultNanos, base::Instant{});
    base::Instant now;
    for (std::size_t at = 0; at < input.size(); at += chunk) {
        const auto slice = input.subspan(at, std::min(chunk, input.size() - at));
        for (const auto& payload : decoder.feed(slice)) {
            if (payload.empty() || payload.size() > LinkFrame::maxPayload) {
                std::abort();
            }
            (void)LinkHello::decode(payload);
        }
        if (decoder.bufferedCount() > LinkFrameDecoder::maxBuffered) {
            std::abort();
        }
        now += base::Duration::milliseconds(100);
        (void)session.receive(slice, now);
        (void)session.tick(now);
    }
    if (decoder.failure() && decoder.bufferedCount() != 0) {
        std::abort();
    }
    return 0;
}
