// The streamer against its wire: bytes read while connecting, and writes that
// wait for the socket to drain.
#include <gtest/gtest.h>

#include "VadoruvEze/tests/StreamerHarness.h"

namespace vadoruv_eze::testing {
namespace {

TEST(DisplayStreamerWire, BytesReadWhileConnectingAreTheIPadsFirstWords) {
    StreamerHarness::Setup setup;
    setup.leftover = display_core::VideoChannelCodec::encode(display_core::VideoHello(
        display_core::VideoPeer::iPad, 2, 3, setup.security.hello().iPad, display_core::VideoDecodeCapabilities{}));
    StreamerHarness h(setup);
    h.simulateIPad = false;
    h.start();
    EXPECT_EQ(h.linkEvents(), (std::vector<std::string>{"status: Looking for the iPad\u2026", "connected: iPad on test"}));
}

TEST(DisplayStreamerWire, AFullSocketWaitsForWritability) {
    StreamerHarness::Setup setup;
    // Frames of 1,000,000 bytes: more than the socket pair buffers.
    setup.resultFilter = [](EncodeResult result) {
        if (const auto* frame = result.encodedFrame()) {
            EncodedFrame big = *frame;
            big.data.resize(1'000'000, 0x22);
            return EncodeResult::frame(big);
        }
        return result;
    };
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.ipad().paused = true;
    h.source().push(h.queue->now().nanoseconds());
    // The socket fills up and the rest of the frame waits.
    h.waitFor([&] { return h.ipad().unread() > 100'000; });
    h.settle();
    EXPECT_TRUE(h.ipad().decoded.empty());
    h.ipad().paused = false;
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    EXPECT_EQ(h.ipad().decoded[0].frame.data.size(), 1'000'000U);
}

}  // namespace
}  // namespace vadoruv_eze::testing
