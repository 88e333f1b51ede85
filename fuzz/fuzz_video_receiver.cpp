// links: DisplayCore
// Input: one flags byte, then the bytes the Mac would send. Flags: bit 0 gives
// the stream seal keys, bit 1 starts it with the Mac's valid hello, bit 2 seals
// the rest as frames (each a length byte and that many plaintext bytes) so the
// fuzzer reaches what lies inside sealed messages. Whatever arrives, a close is
// always the last action and nothing follows it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "DisplayCore/VideoChannelCodec.h"
#include "DisplayCore/VideoReceiverCore.h"

using namespace display_core;

namespace {

void check(const std::vector<VideoReceiverCore::Action>& actions, bool& closed) {
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const bool isClose = std::holds_alternative<VideoReceiverCore::Close>(actions[i]);
        if (closed || (isClose && i + 1 != actions.size())) {
            std::abort();
        }
        closed = closed || isClose;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    std::span<const std::uint8_t> rest(data + 1, size - 1);

    platform::crypto::Digest raw{};
    raw.fill(0x5a);
    const VideoProofs proofs{*VideoProof::make(std::vector<std::uint8_t>(16, 1)),
                             *VideoProof::make(std::vector<std::uint8_t>(16, 2))};
    const VideoSecurity security = (flags & 1) != 0
                                       ? VideoSecurity::derive(platform::crypto::SymmetricKey(raw), 7,
                                                               proofs.mac.bytes, proofs.iPad.bytes)
                                       : VideoSecurity(proofs);
    auto macCipher = VideoCipher::make(security, VideoPeer::mac);

    base::Instant now = base::Instant::fromNanoseconds(1'000'000'000);
    VideoReceiverCore core(now, security, VideoDecodeCapabilities::hevc444);
    bool closed = false;
    if ((flags & 2) != 0) {
        check(core.receive(VideoChannelCodec::encode(VideoHello::macHello(security.hello().mac)), now),
              closed);
    }
    while (!rest.empty()) {
        now = base::Instant::fromNanoseconds(now.nanoseconds() + 40'000'000);
        if ((flags & 4) != 0 && macCipher) {
            const std::size_t length = std::min<std::size_t>(rest[0], rest.size() - 1);
            const Bytes sealed = macCipher->seal(rest.subspan(1, length));
            rest = rest.subspan(1 + length);
            check(core.receive(sealed, now), closed);
        } else {
            const std::size_t run = std::min<std::size_t>(rest.size(), 1 + (flags >> 3) * 16);
            check(core.receive(rest.first(run), now), closed);
            rest = rest.subspan(run);
        }
        check(core.tick(now), closed);
    }
    if (!closed) {
        check(core.requestKeyframe(now), closed);
    }
    return 0;
}
