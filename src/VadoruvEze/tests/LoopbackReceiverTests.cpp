/*
 * Drives a LoopbackReceiver over a socket pair, with the test playing the Mac at the other end.
 * MacEnd seals and writes hello, format and frames, and unseals what comes back, while the
 * receiver works only when the test runs its manual executor. Time is virtual, so ticks and
 * timeouts fire when a test advances the queue. Data written to the socket therefore has no effect
 * until the next run, and the tests follow the pattern write, run, then inspect the summary, the
 * close reason or the answers.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <utility>
#include <vector>

#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/tests/VideoPeerSimulator.h"
#include "DisplayVT/VideoDecoderSession.h"
#include "Platform/Executor/ManualExecutor.h"
#include "VadoruvEze/LoopbackReceiver.h"
#include "VadoruvEze/SocketPair.h"

namespace vadoruv_eze {
namespace {

using namespace display_core;
using platform::files::UniqueFd;

// Fixed inputs give the same result on each call. The Mac's end and the receiver call it
// separately and still hold matching security.
VideoSecurity sessionSecurity() {
    platform::crypto::Digest raw;
    raw.fill(0x42);
    return VideoSecurity::derive(platform::crypto::SymmetricKey(raw), 77, Bytes(16, 0x11), Bytes(16, 0x22));
}

// Only the frame rate varies. Two formats that differ in nothing else let a test change the format
// while the same built-in frame still decodes.
StreamFormat builtInFormat(std::uint8_t frameRate = 60) {
    return *StreamFormat::make(VideoCodecKind::hevc, 256, 144, frameRate,
                               display_vt::DecodeSupport::builtInParameterSets());
}

Bytes builtInFrame() {
    const auto frame = display_vt::DecodeSupport::builtInFrame();
    return Bytes(frame.begin(), frame.end());
}

// The Mac's end of the pair: writes a sealed stream the way the streamer's
// writer does, and reads back what the receiver answers.
struct MacEnd {
    // Must stay above cipher and reader: members are initialised in the order they are declared,
    // and both are built from it.
    VideoSecurity security = sessionSecurity();
    VideoCipher cipher = *VideoCipher::make(security, VideoPeer::mac);
    PrioritySendScheduler scheduler{
        PrioritySendScheduler::Configuration(1000, base::Duration::seconds(60), 256, 64)};
    display_core::testing::SimulatedMac reader{security};
    UniqueFd fd;

    void writeAll(const Bytes& bytes) const {
        // MSG_NOSIGNAL turns a write to a closed peer into a failed check instead of a SIGPIPE
        // that would end the test program. A failed ASSERT leaves only this helper; the calling
        // test goes on.
        ASSERT_EQ(::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // The hello is written unsealed, while the format and the frames below go through the cipher.
    void sendHello() const { writeAll(VideoChannelCodec::encode(VideoHello::macHello(security.hello().mac))); }
    void sendFormat(const StreamFormat& format) { writeAll(cipher.seal(VideoChannelCodec::encode(format))); }
    void sendFrame(std::uint32_t id, const Bytes& data, base::Instant now) {
        // One frame may come out as several writes. The loop seals and sends each in the order the
        // scheduler gives them, all at the same `now`, until nothing is left to send.
        scheduler.offer({id, true, data, 10, 20, 30}, now);
        while (auto write = scheduler.nextWrite(now)) {
            writeAll(cipher.seal(write->bytes));
        }
    }
    // Every message the receiver wrote so far, unsealed.
    std::vector<VideoMessage> answers() {
        // Reading drains the socket, so a second call returns only what was written since the
        // first. Tests use this to throw away earlier answers before they count new ones.
        Bytes buffer(65'536);
        std::vector<VideoReceiverCore::Action> sends;
        ssize_t count = 0;
        // Ends both on 0, when the receiver has closed, and on -1, when nothing is waiting;
        // MSG_DONTWAIT keeps an empty socket from blocking the test.
        while ((count = ::recv(fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
            // Each chunk is wrapped as a Send action because that is the form the simulated Mac
            // reads.
            sends.emplace_back(VideoReceiverCore::Send{Bytes(buffer.begin(), buffer.begin() + count)});
        }
        return reader.read(sends);
    }
};

struct LoopbackFixture {
    // The clock starts at one second and moves only when a test advances it.
    std::shared_ptr<platform::executor::ManualExecutor> queue =
        std::make_shared<platform::executor::ManualExecutor>(base::Instant::fromNanoseconds(1'000'000'000));
    MacEnd mac;
    std::shared_ptr<LoopbackReceiver> receiver;

    LoopbackFixture() {
        // One end stays with the test and the other moves into the receiver. Both sides then talk
        // through real descriptors although time is virtual.
        auto pair = *SocketPair::make();
        mac.fd = std::move(pair.first);
        receiver = LoopbackReceiver::make(std::move(pair.second), sessionSecurity(), VideoDecodeCapabilities::hevc444,
                                          queue, display_vt::HardwarePolicy::softwareOnly);
    }
    void run() { ASSERT_TRUE(queue->runUntilIdle()); }
};

template <class M>
std::size_t countOf(const std::vector<VideoMessage>& messages) {
    std::size_t count = 0;
    for (const auto& message : messages) {
        // as<M>() gives null for a message of another kind, so the null check is the filter.
        count += message.as<M>() != nullptr ? 1 : 0;
    }
    return count;
}

// The whole good path in one session: an empty summary before the start, one frame decoded and
// presented, the hello answered, pings on the tick, and a stop that leaves no reason.
TEST(LoopbackReceiver, AKnownStreamIsAnsweredDecodedAndSummarised) {
    LoopbackFixture fixture;
    const auto before = fixture.receiver->summary();
    EXPECT_EQ(before.presented, 0);
    EXPECT_TRUE(before.stages.empty());
    EXPECT_FALSE(before.offsetUncertainty);
    EXPECT_FALSE(before.format);
    EXPECT_FALSE(fixture.receiver->lastPicture());

    fixture.receiver->start();
    fixture.mac.sendHello();
    fixture.mac.sendFormat(builtInFormat());
    fixture.mac.sendFrame(1, builtInFrame(), fixture.queue->now());
    fixture.run();

    const auto summary = fixture.receiver->summary();
    EXPECT_EQ(summary.presented, 1);
    EXPECT_EQ(summary.decodeErrors, 0);
    EXPECT_EQ(summary.format, builtInFormat());
    // The picture shown is the frame's, as a decoder of its own makes it.
    const auto picture = fixture.receiver->lastPicture();
    ASSERT_TRUE(picture);
    // A second decoder with the same format and the same software policy gives the reference, so
    // the pixels can be compared for equality.
    auto decoder =
        display_vt::VideoDecoderSession::make(builtInFormat(), display_vt::HardwarePolicy::softwareOnly);
    ASSERT_TRUE(decoder);
    const auto expected = (*decoder)->decode(builtInFrame());
    ASSERT_TRUE(expected);
    EXPECT_EQ(picture->width, 256);
    EXPECT_EQ(picture->height, 144);
    EXPECT_EQ(picture->bgra, expected->bgra);
    // The stages on the receiver's own clock are measured without a clock offset.
    EXPECT_TRUE(summary.stages.contains(FrameStage::decode));
    EXPECT_TRUE(summary.stages.contains(FrameStage::present));
    EXPECT_EQ(fixture.receiver->closedReason(), std::nullopt);
    // The receiver's hello went back.
    const auto answers = fixture.mac.answers();
    // The hello has to be the first message back, whatever else the receiver has written by now.
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.front().kind(), VideoMessageKind::hello);

    // Its 50 ms tick pings the Mac.
    fixture.queue->advanceBy(base::Duration::milliseconds(300));
    // The earlier call to answers emptied the socket, so a ping counted here was either sent
    // during these 300 ms, about six ticks, or written after that read.
    EXPECT_GE(countOf<ClockPing>(fixture.mac.answers()), 1u);
    // Stopping twice must do no harm, so the second call is part of the test.
    fixture.receiver->stop();
    fixture.receiver->stop();
    // Stopped from outside: no reason, and no tick writes to the closed socket.
    fixture.queue->advanceBy(base::Duration::seconds(1));
    EXPECT_EQ(fixture.receiver->closedReason(), std::nullopt);
}

// Follows one session through a good frame, a bad one, a good one and a change of format. The
// presented count goes 1, 1, 2, 3 while the decode errors stop at 1.
TEST(LoopbackReceiver, ACorruptFrameCountsAsksForAKeyframeAndTheNextFrameDecodes) {
    LoopbackFixture fixture;
    fixture.receiver->start();
    fixture.mac.sendHello();
    fixture.mac.sendFormat(builtInFormat());
    fixture.mac.sendFrame(1, builtInFrame(), fixture.queue->now());
    fixture.run();
    ASSERT_EQ(fixture.receiver->summary().presented, 1);
    (void)fixture.mac.answers();
    // Past the core's spacing of keyframe requests, a NAL length of zero the decoder cannot take.
    fixture.queue->advanceBy(base::Duration::seconds(1));
    fixture.mac.sendFrame(2, Bytes{0, 0, 0, 0, 0x26, 0x01}, fixture.queue->now());
    fixture.run();
    EXPECT_EQ(fixture.receiver->summary().decodeErrors, 1);
    EXPECT_EQ(fixture.receiver->summary().presented, 1);
    std::size_t decoderErrorRequests = 0;
    for (const auto& message : fixture.mac.answers()) {
        const auto* request = message.as<KeyframeRequest>();
        // Only requests made for a decoder error count, so a keyframe request with another reason
        // cannot make the check pass or fail.
        decoderErrorRequests += request != nullptr && request->reason == KeyframeRequest::Reason::decoderError ? 1 : 0;
    }
    EXPECT_EQ(decoderErrorRequests, 1u);

    fixture.mac.sendFrame(3, builtInFrame(), fixture.queue->now());
    fixture.run();
    const auto summary = fixture.receiver->summary();
    EXPECT_EQ(summary.presented, 2);
    EXPECT_EQ(summary.decodeErrors, 1);
    // A new format (another frame rate) gets its own decoder and decodes too.
    fixture.mac.sendFormat(builtInFormat(30));
    fixture.mac.sendFrame(4, builtInFrame(), fixture.queue->now());
    fixture.run();
    EXPECT_EQ(fixture.receiver->summary().presented, 3);
    EXPECT_EQ(fixture.receiver->summary().format, builtInFormat(30));
}

// The frame data is the same good frame both times; only the parameter sets differ. If the first
// decoder were kept, frame 2 would decode and presented would reach 2.
TEST(LoopbackReceiver, AFormatWithoutADecoderFailsItsFrames) {
    LoopbackFixture fixture;
    fixture.receiver->start();
    fixture.mac.sendHello();
    fixture.mac.sendFormat(builtInFormat());
    fixture.mac.sendFrame(1, builtInFrame(), fixture.queue->now());
    fixture.run();
    ASSERT_EQ(fixture.receiver->summary().presented, 1);
    // Parameter sets no decoder opens: the old decoder is not used for them.
    const auto broken =
        *StreamFormat::make(VideoCodecKind::hevc, 256, 144, 60, {Bytes{0x40, 0x01, 0xFF}, Bytes{0x42, 0x01, 0xFF}, Bytes{0x44, 0x01, 0xFF}});
    fixture.mac.sendFormat(broken);
    fixture.mac.sendFrame(2, builtInFrame(), fixture.queue->now());
    fixture.run();
    const auto summary = fixture.receiver->summary();
    // The summary names the format last received even though no decoder could be opened for it.
    EXPECT_EQ(summary.format, broken);
    EXPECT_EQ(summary.presented, 1);
    EXPECT_EQ(summary.decodeErrors, 1);
}

// Covers release without a call to stop: dropping the test's pointer has to be enough to take the
// watches and the timer off the queue.
TEST(LoopbackReceiver, ItsWatchesEndWithIt) {
    LoopbackFixture released;
    released.receiver->start();
    released.run();
    released.receiver.reset();
    // No watch is left on the closed descriptor, no timer on the queue.
    EXPECT_TRUE(released.queue->runUntilIdle());
    EXPECT_EQ(released.queue->nextDeadline(), std::nullopt);
}

TEST(LoopbackReceiver, TheSenderClosingEndsTheSession) {
    LoopbackFixture fixture;
    fixture.receiver->start();
    fixture.mac.sendHello();
    fixture.run();
    (void)fixture.mac.answers();
    ::shutdown(fixture.mac.fd.get(), SHUT_WR);
    fixture.run();
    // Shutting down only the Mac's writing side gives the receiver an end of stream, while the Mac
    // can still read what comes back.
    EXPECT_EQ(fixture.receiver->closedReason(), std::optional<std::string>("the sender closed the stream"));
    // The receiver's end is closed and its tick writes nothing more.
    fixture.queue->advanceBy(base::Duration::seconds(1));
    Bytes buffer(16);
    // A result of 0 means end of stream. Unread bytes would give a positive count, and a receiver
    // still open would give -1.
    EXPECT_EQ(::recv(fixture.mac.fd.get(), buffer.data(), buffer.size(), MSG_DONTWAIT), 0);
}

TEST(LoopbackReceiver, TheCoresCloseReasonIsKeptAndActionsAfterItAreDropped) {
    LoopbackFixture fixture;
    fixture.receiver->start();
    fixture.run();
    // No hello in time.
    fixture.queue->advanceBy(VideoReceiverCore::helloTimeout + base::Duration::milliseconds(100));
    const auto reason = fixture.receiver->closedReason();
    ASSERT_TRUE(reason);
    // The Mac's socket is still open here, so the reason has to come from the timeout and not from
    // an end of stream.
    EXPECT_NE(*reason, "the sender closed the stream");
    // A later end of stream does not overwrite it.
    fixture.mac.fd.reset();
    // Runs the queue after the Mac's descriptor is closed, so a watch still in place would get its
    // chance to replace the reason.
    fixture.run();
    EXPECT_EQ(fixture.receiver->closedReason(), reason);
}

// Builds its own pair instead of using the fixture, because the buffer must be filled before the
// receiver takes over its descriptor.
TEST(LoopbackReceiver, AReplyThatDoesNotFitEndsTheSession) {
    const Bytes filler(4096, 0);
    auto pair = *SocketPair::make();
    // Stuff the pair's buffer from the receiver's side before it starts.
    UniqueFd macSide = std::move(pair.first);
    UniqueFd receiverSide = std::move(pair.second);
    // Writes without blocking until the socket refuses more. Nobody reads on the Mac's side, so
    // the space stays used up; the other direction is unaffected and the Mac's hello still gets
    // through.
    while (::send(receiverSide.get(), filler.data(), filler.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
    }
    auto queue = std::make_shared<platform::executor::ManualExecutor>();
    auto receiver = LoopbackReceiver::make(std::move(receiverSide), sessionSecurity(), VideoDecodeCapabilities::hevc444,
                                           queue, display_vt::HardwarePolicy::softwareOnly);
    receiver->start();
    MacEnd mac;
    mac.fd = std::move(macSide);
    // Its hello answer cannot be written whole.
    mac.sendHello();
    ASSERT_TRUE(queue->runUntilIdle());
    EXPECT_EQ(receiver->closedReason(), std::optional<std::string>("control write failed"));
}

}  // namespace
}  // namespace vadoruv_eze
