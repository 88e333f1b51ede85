// One real session: the test pattern, the software encoder, the streamer on
// its own queue and a socket pair to the loopback receiver, which decodes.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "VadoruvEze/DisplayStreamer.h"
#include "VadoruvEze/LoopbackReceiver.h"
#include "VadoruvEze/SocketPair.h"
#include "VadoruvEze/tests/StreamerHarness.h"

namespace vadoruv_eze::testing {
namespace {

TEST(DisplayStreamerReal, TestPatternReachesTheLoopbackReceiverSealed) {
    auto pair = SocketPair::make();
    ASSERT_TRUE(pair);
    const VideoSecurity security = sealedSecurity();
    auto receiver = LoopbackReceiver::make(std::move(pair->second), security, display_core::VideoDecodeCapabilities{},
                                           nullptr, display_vt::HardwarePolicy::softwareOnly);
    receiver->start();

    // Copies of the connector lambda share this one holder, so the descriptor can be handed over
    // once however often the lambda is copied.
    auto macEnd = std::make_shared<std::optional<UniqueFd>>(std::move(pair->first));
    StreamerOptions options(FrameSourceKind::synthetic(PixelSize{320, 240}), VideoCodecKind::h264, std::nullopt,
                            false, std::nullopt,
                            [macEnd]() -> std::expected<ConnectedVideoSocket, VideoConnectError> {
                                if (!*macEnd) {
                                    return std::unexpected(VideoConnectError::noDevice());
                                }
                                UniqueFd fd = std::move(**macEnd);
                                // Moving the descriptor out leaves the optional engaged. The reset
                                // empties it, so a second connection attempt gets noDevice instead
                                // of a moved-from descriptor.
                                macEnd->reset();
                                return ConnectedVideoSocket(std::move(fd), VideoRoute::simulator,
                                                            "Simulator on this computer");
                            });
    options.security = security;
    options.adaptiveBitrate = display_core::DisplayRoutePreset::Route::usb;
    // The log and its mutex are declared before the streamer, so they outlive it and the
    // callback's references stay valid. The callback writes from the streamer's queue while this
    // thread reads, hence the lock on both sides.
    std::mutex mutex;
    std::vector<std::string> events;
    auto streamer = DisplayStreamer::make(std::move(options), [&](const StreamerEvent& event) {
        std::lock_guard lock(mutex);
        events.push_back(event.describe());
    });
    streamer->start();

    // Long enough for a statistics window and the iPad's first report.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Whole-string matches, one of each kind. The lock is taken anew on each poll, so the callback
    // can append in between.
    const auto sawStats = [&] {
        std::lock_guard lock(mutex);
        return std::count(events.begin(), events.end(), "stats") > 0 &&
               std::count(events.begin(), events.end(), "report") > 0;
    };
    // Running out of time only ends the loop; the checks below then fail on whatever is missing.
    while (std::chrono::steady_clock::now() < deadline && (receiver->summary().presented < 30 || !sawStats())) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The streamer stops while the receiver still holds its end, so the receiver's closing cannot
    // show up as the disconnection ruled out at the end.
    streamer->stopAndWait();
    const auto summary = receiver->summary();
    receiver->stop();

    EXPECT_GE(summary.presented, 30);
    EXPECT_EQ(summary.decodeErrors, 0);
    ASSERT_TRUE(summary.format);
    EXPECT_EQ(summary.format->width(), 320);
    EXPECT_EQ(summary.format->height(), 240);
    EXPECT_TRUE(summary.lastReport);
    std::lock_guard lock(mutex);
    // Matches by prefix, so the rest of an event's text is free to vary. It takes no lock itself:
    // the guard above already holds the mutex, which is not recursive.
    auto has = [&](std::string_view prefix) {
        return std::any_of(events.begin(), events.end(), [&](const std::string& e) { return e.starts_with(prefix); });
    };
    EXPECT_TRUE(has("connected: Simulator on this computer"));
    EXPECT_TRUE(has("encoder: H.264 4:2:0 320x240"));
    EXPECT_TRUE(has("streaming: 320x240"));
    EXPECT_TRUE(has("format: H.264"));
    EXPECT_TRUE(has("stats"));
    EXPECT_TRUE(has("report"));
    EXPECT_FALSE(has("fatal"));
    EXPECT_FALSE(has("disconnected"));
}

}  // namespace
}  // namespace vadoruv_eze::testing
