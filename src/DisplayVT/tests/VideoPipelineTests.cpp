/*
 * Runs one keyframe through the whole chain: scheduler, cipher, receiver and decoder. The sender
 * queues a hello, the stream format and the frame; each write goes straight to the receiver, whose
 * actions are gathered and searched for the frame to decode. The clock stands still throughout, so
 * no step depends on elapsed time.
 */
#include <gtest/gtest.h>

#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/VideoReceiverCore.h"
#include "DisplayVT/VideoDecoderSession.h"

namespace display_vt {
namespace {

using namespace display_core;

// The Mac's side of a sealed cable stream, written through the send scheduler
// with small slices, received by the iPad's core and decoded in software.
TEST(VideoPipeline, SealedSlicesOfTheBuiltInPictureDecode) {
    platform::crypto::Digest raw;
    raw.fill(0x42);
    const Bytes macRequestProof(16, 0x11);
    const Bytes iPadRequestProof(16, 0x22);
    // Both ends derive from the same key, number and proofs, in the same order; the receiver can
    // open what the sender seals only if the two results agree.
    const VideoSecurity mac =
        VideoSecurity::derive(platform::crypto::SymmetricKey(raw), 77, macRequestProof, iPadRequestProof);
    const VideoSecurity iPad =
        VideoSecurity::derive(platform::crypto::SymmetricKey(raw), 77, macRequestProof, iPadRequestProof);
    VideoCipher macCipher = *VideoCipher::make(mac, VideoPeer::mac);

    base::Instant now = base::Instant::fromNanoseconds(1'000'000'000);
    VideoReceiverCore receiver(now, iPad, VideoDecodeCapabilities::hevc444);
    PrioritySendScheduler scheduler(
        PrioritySendScheduler::Configuration(1000, base::Duration::milliseconds(100), 256, 64));

    const auto format =
        *StreamFormat::make(VideoCodecKind::hevc, 256, 144, 60, DecodeSupport::builtInParameterSets());
    const auto frame = DecodeSupport::builtInFrame();
    // The hello goes first and the format before the frame, because the receiver needs the format
    // to hand out a frame with it.
    scheduler.enqueueControlBytes(VideoChannelCodec::encode(VideoHello::macHello(mac.hello().mac)));
    scheduler.enqueueControlBytes(VideoChannelCodec::encode(format));
    scheduler.offer({1, true, Bytes(frame.begin(), frame.end()), 10, 20, 30}, now);

    std::vector<VideoReceiverCore::Action> actions;
    while (auto write = scheduler.nextWrite(now)) {
        // Everything but the hello is sealed, as the Mac's writer does.
        const bool isHello =
            write->bytes.size() >= 4 && write->bytes[3] == std::to_underlying(VideoMessageKind::hello);
        // Sealed in the order of writing and received at once, so the receiver sees the messages
        // in the sender's order.
        const Bytes wire = isHello ? write->bytes : macCipher.seal(write->bytes);
        auto got = receiver.receive(wire, now);
        actions.insert(actions.end(), got.begin(), got.end());
    }
    // Rounds up to whole slices of 1000 bytes: 2500 bytes would give (2500 + 999) / 1000 = 3.
    EXPECT_EQ(scheduler.counters().slicesWritten, static_cast<std::int64_t>((frame.size() + 999) / 1000));

    const VideoReceiverCore::Decode* decode = nullptr;
    for (const auto& action : actions) {
        ASSERT_FALSE(std::holds_alternative<VideoReceiverCore::Close>(action));
        if (const auto* found = std::get_if<VideoReceiverCore::Decode>(&action)) {
            // Points into actions, which must not grow from here on. With several frames the last
            // would win.
            decode = found;
        }
    }
    ASSERT_NE(decode, nullptr);
    EXPECT_EQ(decode->format, format);
    // Built from the format that came over the wire, not from the local one.
    auto session = VideoDecoderSession::make(decode->format, HardwarePolicy::softwareOnly);
    ASSERT_TRUE(session);
    const auto picture = (*session)->decode(decode->frame.data);
    ASSERT_TRUE(picture) << picture.error().describe();
    EXPECT_EQ(picture->width, 256);
    EXPECT_EQ(picture->height, 144);
}

}  // namespace
}  // namespace display_vt
