/*
 * Drives a PrioritySendScheduler by hand: frames and messages are offered, then nextWrite takes
 * out one write at a time until nothing is left. Time is passed into each call that needs it, so
 * age limits are checked to the nanosecond without waiting. A frame first waits as pending, then
 * goes out slice by slice, and queued input and control messages go ahead of its remaining slices.
 * A frame that is refused, replaced or dropped halfway leaves a keyframe owed, which the tests
 * read through needsKeyframe or clear through takeNeedsKeyframe.
 */
#include <gtest/gtest.h>

#include "DisplayCore/PrioritySendScheduler.h"
#include "DisplayCore/VideoChannelCodec.h"

namespace display_core {
namespace priority_send_scheduler_tests {
namespace {

using base::Instant;
using namespace base::literals;

Instant at(std::uint64_t nanos) {
    return Instant::fromNanoseconds(nanos);
}

// Byte i is i * 7 modulo 256, so the pattern repeats every 256 bytes and full 32768-byte slices of
// one frame hold equal data. Slice order therefore has to be checked through sliceIndex, not
// through the bytes. The last of the three times comes back as encodeEnd, 30.
OutgoingVideoFrame frameOf(std::uint32_t id, std::size_t bytes, bool keyframe = false) {
    Bytes data(bytes);
    for (std::size_t i = 0; i < bytes; ++i) {
        data[i] = static_cast<std::uint8_t>(i * 7);
    }
    return {id, keyframe, std::move(data), 10, 20, 30};
}

// Decodes a write as the receiving iPad would. Pass it writes from the video lane only:
// EXPECT_TRUE does not end the test on failure, and the dereference below needs a message that
// holds a VideoSlice.
VideoSlice sliceOf(const ScheduledWrite& write) {
    const auto message = VideoChannelCodec::decodeFrame(write.bytes, VideoPeer::iPad);
    EXPECT_TRUE(message);
    return *message->as<VideoSlice>();
}

TEST(PrioritySendScheduler, RefusesFramesOutsideTheLimits) {
    PrioritySendScheduler scheduler(PrioritySendScheduler::Configuration::standard());
    scheduler.offer(frameOf(1, 0), at(0));
    // One byte more than 4 MiB (4194304). This frame and the empty one before it are both counted
    // as refused, and neither is left queued.
    scheduler.offer(frameOf(2, 4194305), at(0));
    EXPECT_EQ(scheduler.counters().framesRefused, 2);
    EXPECT_TRUE(scheduler.needsKeyframe());
    EXPECT_FALSE(scheduler.hasWork());

    // Exactly 4 MiB goes out in 128 slices of 32768 bytes that join back to the frame.
    const OutgoingVideoFrame big = frameOf(3, 4194304);
    scheduler.offer(big, at(0));
    Bytes joined;
    int slices = 0;
    // The clock stands still at 5 ns, so the frame cannot grow too old during its 128 writes, and
    // the loop ends when the last slice is out.
    while (auto write = scheduler.nextWrite(at(5))) {
        const VideoSlice slice = sliceOf(*write);
        EXPECT_EQ(slice.sliceCount(), 128);
        EXPECT_EQ(slice.data().size(), 32768u);
        EXPECT_EQ(write->sliceIndex, slices);
        joined.insert(joined.end(), slice.data().begin(), slice.data().end());
        ++slices;
    }
    EXPECT_EQ(slices, 128);
    EXPECT_EQ(joined, big.data);
    EXPECT_EQ(scheduler.counters().framesCompleted, 1);

    // With 1-byte slices the slice limit binds first: 129 bytes are refused.
    PrioritySendScheduler tiny(PrioritySendScheduler::Configuration(1, 100_ms, 1, 1));
    // At 1 byte a slice this frame would need 129 slices, one more than the 128 that the 4 MiB
    // frame used.
    tiny.offer(frameOf(1, 129), at(0));
    EXPECT_EQ(tiny.counters().framesRefused, 1);
}

TEST(PrioritySendScheduler, SlicesCarryTheFrameAndTheWriteTime) {
    PrioritySendScheduler scheduler(PrioritySendScheduler::Configuration::standard());
    // 32769 bytes make one full slice and a second one of a single byte. Each message adds 56
    // bytes to its data, giving 32824 and 57 bytes.
    scheduler.offer(frameOf(9, 32769, true), at(0));
    EXPECT_EQ(scheduler.nextWriteSize(), 32768 + 56);
    const auto first = scheduler.nextWrite(at(1000));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bytes.size(), 32824u);
    EXPECT_EQ(first->lane, SendLane::video);
    EXPECT_EQ(first->frameID, 9u);
    EXPECT_EQ(first->encodeEnd, 30u);
    const VideoSlice slice = sliceOf(*first);
    // The send time is the one given to nextWrite, not the time of the offer, which was 0.
    EXPECT_EQ(slice.sendTime(), 1000u);
    EXPECT_EQ(slice.frameBytes(), 32769u);
    EXPECT_TRUE(slice.isKeyframe());
    EXPECT_EQ(scheduler.nextWriteSize(), 1 + 56);
    const auto second = scheduler.nextWrite(at(2000));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->bytes.size(), 57u);
    EXPECT_EQ(sliceOf(*second).sliceCount(), 2);
    EXPECT_FALSE(scheduler.nextWrite(at(3000)));
    EXPECT_FALSE(scheduler.nextWriteSize());
}

TEST(PrioritySendScheduler, ReplacingAPendingFrameOwesAKeyframeUntilOneIsOffered) {
    PrioritySendScheduler scheduler(PrioritySendScheduler::Configuration::standard());
    scheduler.offer(frameOf(1, 10), at(0));
    // Frame 1 had not started, so frame 2 takes its place. Frame 2 is no keyframe and cannot make
    // up for the lost one, so a keyframe is now owed.
    scheduler.offer(frameOf(2, 10), at(0));
    EXPECT_EQ(scheduler.counters().framesReplaced, 1);
    EXPECT_TRUE(scheduler.needsKeyframe());
    // This replaces frame 2 as well, but a keyframe needs no earlier frame, so the debt ends with
    // the offer and does not wait for the write.
    scheduler.offer(frameOf(3, 10, true), at(0));
    EXPECT_FALSE(scheduler.needsKeyframe());
    EXPECT_EQ(scheduler.nextWrite(at(0))->frameID, 3u);
    scheduler.requestKeyframe();
    // Reading through takeNeedsKeyframe also clears the request, so one request is reported once.
    EXPECT_TRUE(scheduler.takeNeedsKeyframe());
    EXPECT_FALSE(scheduler.needsKeyframe());
}

TEST(PrioritySendScheduler, InputBeforeControlBeforeVideo) {
    PrioritySendScheduler scheduler(PrioritySendScheduler::Configuration::standard());
    // 40000 bytes need two slices, 32768 and 7232 bytes, which leaves a gap between them for a
    // control message to enter.
    scheduler.offer(frameOf(1, 40000), at(0));
    EXPECT_TRUE(scheduler.enqueueControl(
        [](Instant now) { return Bytes{static_cast<std::uint8_t>(now.nanoseconds())}; }));
    EXPECT_TRUE(scheduler.enqueueInput(Bytes{0xee}));
    // A frame is pending, but the next write would be a message, and for those no size is given in
    // advance.
    EXPECT_FALSE(scheduler.nextWriteSize());
    EXPECT_EQ(scheduler.nextWrite(at(1)), (ScheduledWrite{SendLane::input, {0xee}, {}, {}, {}}));
    // An input message alone also leaves the size unknown.
    PrioritySendScheduler inputOnly(PrioritySendScheduler::Configuration::standard());
    inputOnly.offer(frameOf(2, 100), at(0));
    EXPECT_TRUE(inputOnly.enqueueInput(Bytes{0xee}));
    EXPECT_FALSE(inputOnly.nextWriteSize());
    // The control message is built when it is written, not when it is queued: its single byte is
    // the write time, 2.
    EXPECT_EQ(scheduler.nextWrite(at(2)), (ScheduledWrite{SendLane::control, {2}, {}, {}, {}}));
    EXPECT_EQ(scheduler.nextWrite(at(3))->sliceIndex, 0);
    // A control message queued while the frame is in flight goes before its next slice.
    scheduler.enqueueControlBytes({0x42});
    EXPECT_EQ(scheduler.nextWrite(at(4))->lane, SendLane::control);
    EXPECT_EQ(scheduler.nextWrite(at(5))->sliceIndex, 1);
    EXPECT_EQ(scheduler.counters().inputWritten, 1);
    EXPECT_EQ(scheduler.counters().controlWritten, 2);
    EXPECT_EQ(scheduler.counters().slicesWritten, 2);
}

TEST(PrioritySendScheduler, OldFramesAreAbandonedOrExpire) {
    PrioritySendScheduler scheduler(PrioritySendScheduler::Configuration::standard());
    scheduler.offer(frameOf(1, 32769), at(0));
    EXPECT_TRUE(scheduler.nextWrite(at(0)));
    EXPECT_TRUE(scheduler.nextWrite(at(100'000'000)));  // the last slice, exactly at the age limit
    EXPECT_EQ(scheduler.counters().framesCompleted, 1);

    scheduler.offer(frameOf(2, 32769), at(0));
    EXPECT_TRUE(scheduler.nextWrite(at(0)));
    // One nanosecond past the 100 ms limit the second slice is withheld. Since the first slice is
    // already out, the frame counts as abandoned and not as expired, and a keyframe is owed.
    EXPECT_FALSE(scheduler.nextWrite(at(100'000'001)));
    EXPECT_EQ(scheduler.counters().framesAbandoned, 1);
    EXPECT_TRUE(scheduler.takeNeedsKeyframe());

    // A frame waiting behind a long one expires when its turn comes at 150 ms.
    scheduler.offer(frameOf(3, 65536), at(0));
    EXPECT_TRUE(scheduler.nextWrite(at(0)));
    // Frame 3 still has one slice to send, so frame 4 waits instead of replacing it. Frame 3
    // finishes at 50 ms, within its limit; by 150 ms frame 4 is 50 ms over its own and is dropped
    // before any slice is written.
    scheduler.offer(frameOf(4, 10), at(0));
    EXPECT_TRUE(scheduler.nextWrite(at(50'000'000)));
    EXPECT_FALSE(scheduler.nextWrite(at(150'000'000)));
    EXPECT_EQ(scheduler.counters().framesExpired, 1);
    EXPECT_FALSE(scheduler.hasWork());

    // A time before the offer never counts as too old.
    scheduler.offer(frameOf(5, 10), at(1'000'000'000));
    EXPECT_TRUE(scheduler.nextWrite(at(0)));
}

TEST(PrioritySendScheduler, QueuesAreBoundedAndConfigurationClamped) {
    PrioritySendScheduler scheduler(PrioritySendScheduler::Configuration::standard());
    for (int i = 0; i < 64; ++i) {
        EXPECT_TRUE(scheduler.enqueueControlBytes({1}));
    }
    EXPECT_FALSE(scheduler.enqueueControlBytes({1}));
    // Writing one control message frees one place in the full queue of 64.
    EXPECT_TRUE(scheduler.nextWrite(at(0)));
    EXPECT_TRUE(scheduler.enqueueControlBytes({1}));
    // The control queue is full again here, yet 256 input messages still fit, because each queue
    // has its own limit.
    for (int i = 0; i < 256; ++i) {
        EXPECT_TRUE(scheduler.enqueueInput({1}));
    }
    EXPECT_FALSE(scheduler.enqueueInput({1}));

    using Configuration = PrioritySendScheduler::Configuration;
    // Values out of range are moved to the nearest limit: slice sizes stay within 1 to 32768
    // bytes, and a queue holds at least one message even when 0 or -4 is asked for.
    EXPECT_EQ(Configuration(0, 1_ms, 0, 0).maxSliceBytes(), 1);
    EXPECT_EQ(Configuration(100000, 1_ms, 0, 0).maxSliceBytes(), 32768);
    EXPECT_EQ(Configuration(0, 1_ms, 0, -4).maxQueuedInput(), 1);
    EXPECT_EQ(Configuration(0, 1_ms, 0, -4).maxQueuedControl(), 1);
}

TEST(PrioritySendScheduler, NextWriteSizeOfAPendingFrame) {
    PrioritySendScheduler scheduler(PrioritySendScheduler::Configuration::standard());
    EXPECT_FALSE(scheduler.nextWriteSize());
    scheduler.offer(frameOf(1, 1), at(0));
    // 1 byte of data plus 56. Asking for the size does not start the frame, which is still pending
    // afterwards.
    EXPECT_EQ(scheduler.nextWriteSize(), 57);
    EXPECT_TRUE(scheduler.hasPendingFrame());
}

}  // namespace
}  // namespace priority_send_scheduler_tests
}  // namespace display_core
