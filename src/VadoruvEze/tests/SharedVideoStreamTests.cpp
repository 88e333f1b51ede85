/*
 * Tests SharedVideoStream against an in-memory connection, where the test itself decides when
 * bytes arrive and when a send completes. The stream runs on one manual executor and its
 * attachments' callbacks on another, and settle runs both until work passed between them is done.
 * The cases cover cutting bytes into frames, handing the stream from one attachment to the next,
 * holding back writes, and the ways a stream ends. A write returns the byte count when taken, zero
 * when it must wait, and nullopt when the attachment is no longer served.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/MemoryTransport.h"
#include "VadoruvEze/SharedVideoStream.h"

namespace vadoruv_eze {
namespace shared_video_stream_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Attachment = SharedVideoStream::Attachment;

// A raw video-channel frame: magic, version, kind, little-endian length, payload.
Bytes rawFrame(std::uint8_t fill, std::uint8_t length) {
    // The length parameter is a single byte, so the three higher length bytes stay zero and a
    // payload has at most 255 bytes.
    Bytes frame{0x51, 0x56, 0x02, 0x04, length, 0, 0, 0};
    frame.insert(frame.end(), length, fill);
    return frame;
}

Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Filled by callbacks that hold a reference to it, so it must outlive the attachment. The tests
// declare it before the attachment for that reason.
struct Listener {
    std::vector<Bytes> frames;
    std::vector<VideoWireEnd> ends;
    int writable = 0;
};

// The stream runs on one executor (the transport's), its attachments' callbacks
// on another (the streamer's), so a callback run on the wrong one shows.
struct StreamFixture {
    // The order of these members matters: the stream is built from the connection and the
    // transport's executor, and is destroyed before both.
    platform::executor::ManualExecutor transportQueue;
    platform::executor::ManualExecutor streamerQueue;
    std::shared_ptr<platform::quic::MemoryStream> connection = std::make_shared<platform::quic::MemoryStream>(4);
    std::shared_ptr<SharedVideoStream> stream = SharedVideoStream::make(connection, transportQueue);

    std::shared_ptr<Attachment> attach(Listener& listener) {
        auto attachment = Attachment::make(stream);
        // Settles before it returns, so a test sees the effects of start, such as the first posted
        // receive or the end of a dead stream, right after attaching.
        attachment->start(
            streamerQueue, [&listener](std::span<const std::uint8_t> bytes) { listener.frames.emplace_back(bytes.begin(), bytes.end()); },
            [&listener](VideoWireEnd end) { listener.ends.push_back(end); }, [&listener] { ++listener.writable; });
        settle();
        return attachment;
    }
    void settle() {
        // Work on one executor can post to the other, so a single pass could leave a reply waiting
        // on the transport's side. Four rounds allow several such hand-overs.
        for (int round = 0; round < 4; ++round) {
            transportQueue.runUntilIdle();
            streamerQueue.runUntilIdle();
        }
    }
    void deliver(std::optional<Bytes> bytes, bool complete = false,
                 std::optional<platform::quic::QuicError> error = std::nullopt) {
        // Fails if the connection does not take the delivery, so a test cannot go on as if bytes
        // had reached the stream.
        ASSERT_TRUE(connection->deliver(std::move(bytes), complete, std::move(error)));
        settle();
    }
};

// Attaching, not constructing, is what starts the connection. The two frames are then fed in three
// pieces that ignore their borders.
TEST(SharedVideoStream, TheFirstAttachmentStartsTheStreamAndFramesArriveWhole) {
    StreamFixture fixture;
    EXPECT_FALSE(fixture.connection->started);
    Listener listener;
    auto attachment = fixture.attach(listener);
    EXPECT_TRUE(fixture.connection->started);
    EXPECT_EQ(fixture.connection->lastReceiveRange, (std::pair<std::size_t, std::size_t>{1, 65'536}));

    const Bytes first = rawFrame(0xA1, 8);
    const Bytes second = rawFrame(0xB2, 3);
    const Bytes both = joined({first, second});
    // Split inside the first header and inside the second payload.
    fixture.deliver(Bytes(both.begin(), both.begin() + 3));
    // The frames take 16 and 11 bytes, 27 in all. After pieces of 3 and 23 bytes the first is
    // whole and the second lacks its last byte, so only one is delivered.
    fixture.deliver(Bytes(both.begin() + 3, both.end() - 1));
    EXPECT_EQ(listener.frames, std::vector<Bytes>{first});
    fixture.deliver(Bytes(both.end() - 1, both.end()));
    EXPECT_EQ(listener.frames, (std::vector{first, second}));
    // One receive is posted by the start and one after each of the three deliveries.
    EXPECT_EQ(fixture.connection->receivesPosted, 4);
    EXPECT_TRUE(fixture.stream->isOpen());
}

// Two attachments share one stream and the later one takes it over, for reading and for writing.
TEST(SharedVideoStream, OnlyTheLatestAttachmentIsServed) {
    StreamFixture fixture;
    Listener old;
    Listener latest;
    auto first = fixture.attach(old);
    auto second = fixture.attach(latest);
    // The receive loop is not started twice.
    EXPECT_EQ(fixture.connection->receivesPosted, 1);

    fixture.deliver(rawFrame(1, 2));
    EXPECT_TRUE(old.frames.empty());
    EXPECT_EQ(latest.frames.size(), 1u);
    // The replaced attachment gets nullopt and not zero, so it can tell that waiting for writable
    // is pointless.
    EXPECT_EQ(first->write(Bytes(5, 1)), std::nullopt);
    EXPECT_EQ(second->write(Bytes(5, 1)), std::optional<std::size_t>{5});
    // The replaced one closing leaves the latest served.
    first->close();
    fixture.deliver(rawFrame(2, 2));
    EXPECT_EQ(latest.frames.size(), 2u);
    EXPECT_EQ(second->write(Bytes(5, 1)), std::optional<std::size_t>{5});

    fixture.stream->close();
    fixture.settle();
    // The replaced attachment is not told when the stream ends; only the one being served hears
    // it.
    EXPECT_TRUE(old.ends.empty());
    EXPECT_EQ(latest.ends, std::vector{VideoWireEnd::closedByPeer()});
    EXPECT_TRUE(fixture.connection->cancelled);
}

TEST(SharedVideoStream, AMalformedHeaderEndsTheStreamAfterTheFramesBeforeIt) {
    StreamFixture fixture;
    Listener listener;
    auto attachment = fixture.attach(listener);
    const Bytes good = rawFrame(7, 4);
    // Good and bad bytes come in the same delivery, which shows that frames already complete are
    // handed over before the stream is ended.
    fixture.deliver(joined({good, Bytes{'Q', 'X', 0x02, 0x04, 0, 0, 0, 0}}));
    EXPECT_EQ(listener.frames, std::vector<Bytes>{good});
    // The code -2 marks a malformed header and sets it apart from a failed receive, which reports
    // -1.
    EXPECT_EQ(listener.ends, std::vector{VideoWireEnd::readFailed(-2)});
    EXPECT_FALSE(fixture.stream->isOpen());
    EXPECT_TRUE(fixture.connection->cancelled);
    EXPECT_FALSE(fixture.connection->hasPendingReceive());
    EXPECT_EQ(attachment->write(Bytes(3, 1)), std::nullopt);

    // Dead is final: a later attachment hears the end at once.
    Listener later;
    auto next = fixture.attach(later);
    // The later attachment hears a plain close and not the read failure that ended the stream;
    // that went to the attachment served at the time.
    EXPECT_EQ(later.ends, std::vector{VideoWireEnd::closedByPeer()});
}

// The table pairs one delivery with the end it must cause. The second case puts a frame and the
// finish in the same delivery and expects the same end as the finish alone.
TEST(SharedVideoStream, HowTheStreamEnds) {
    struct Case {
        const char* name;
        std::optional<Bytes> content;
        bool complete;
        std::optional<platform::quic::QuicError> error;
        VideoWireEnd expected;
    };
    const std::vector<Case> cases{
        {"peer finished", std::nullopt, true, std::nullopt, VideoWireEnd::closedByPeer()},
        {"peer finished after a frame", rawFrame(1, 1), true, std::nullopt, VideoWireEnd::closedByPeer()},
        {"receive error", std::nullopt, false, platform::quic::QuicError{"reset"}, VideoWireEnd::readFailed(-1)},
    };
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        // A new stream for each case, because a stream that has ended stays ended.
        StreamFixture fixture;
        Listener listener;
        auto attachment = fixture.attach(listener);
        fixture.deliver(item.content, item.complete, item.error);
        EXPECT_EQ(listener.ends, std::vector{item.expected});
        EXPECT_FALSE(fixture.stream->isOpen());
    }
}

// Traces the limit on bytes in flight: first a single oversized write, then several smaller ones
// that fill it exactly.
TEST(SharedVideoStream, InFlightBytesHoldBackWritesUntilASendCompletes) {
    StreamFixture fixture;
    Listener listener;
    auto attachment = fixture.attach(listener);
    // One write of any size goes when nothing is in flight.
    EXPECT_EQ(attachment->write(Bytes(100'000, 1)), std::optional<std::size_t>{100'000});
    // A single byte is turned away while the large write is in flight. Being turned away is also
    // what earns the writable event checked further down.
    EXPECT_EQ(attachment->write(Bytes(1, 2)), std::optional<std::size_t>{0});
    fixture.settle();
    ASSERT_EQ(fixture.connection->sent.size(), 1u);
    EXPECT_EQ(fixture.connection->sent[0].bytes.size(), 100'000u);
    EXPECT_FALSE(fixture.connection->sent[0].isComplete);
    EXPECT_EQ(listener.writable, 0);

    ASSERT_TRUE(fixture.connection->completeSend());
    fixture.settle();
    EXPECT_EQ(listener.writable, 1);
    EXPECT_EQ(fixture.stream->inFlight(), 0u);

    // Under the limit several writes share it; the one that would pass it waits.
    EXPECT_EQ(attachment->write(Bytes(60'000, 1)), std::optional<std::size_t>{60'000});
    // 60,000 + 7,584 = 67,584 bytes in flight are still accepted, and one byte more is not, so the
    // limit is exactly 67,584.
    EXPECT_EQ(attachment->write(Bytes(7'584, 1)), std::optional<std::size_t>{7'584});
    EXPECT_EQ(attachment->write(Bytes(1, 1)), std::optional<std::size_t>{0});
    fixture.settle();
    ASSERT_TRUE(fixture.connection->completeSend());
    ASSERT_TRUE(fixture.connection->completeSend());
    fixture.settle();
    // One event for one turned-away write.
    EXPECT_EQ(listener.writable, 2);
}

TEST(SharedVideoStream, PausingAfterATurnedAwayWriteSilencesWritability) {
    StreamFixture fixture;
    Listener listener;
    auto attachment = fixture.attach(listener);
    ASSERT_EQ(attachment->write(Bytes(70'000, 1)), std::optional<std::size_t>{70'000});
    ASSERT_EQ(attachment->write(Bytes(1, 1)), std::optional<std::size_t>{0});
    // Comes after the refusal and before the send completes, so it has to withdraw an event that
    // is already owed. Without the pause the completion would raise writable once, as in the test
    // above.
    attachment->pauseWritable();
    fixture.settle();
    ASSERT_TRUE(fixture.connection->completeSend());
    fixture.settle();
    EXPECT_EQ(listener.writable, 0);
}

// The write itself was accepted. The failure shows only when the send completes, and reaches the
// attachment as an end and not as a result of write.
TEST(SharedVideoStream, AFailedSendKillsTheStream) {
    StreamFixture fixture;
    Listener listener;
    auto attachment = fixture.attach(listener);
    ASSERT_EQ(attachment->write(Bytes(10, 1)), std::optional<std::size_t>{10});
    fixture.settle();
    ASSERT_TRUE(fixture.connection->completeSend(platform::quic::QuicError{"stream reset"}));
    fixture.settle();
    EXPECT_EQ(listener.ends, std::vector{VideoWireEnd::writeFailed(-1)});
    EXPECT_FALSE(fixture.stream->isOpen());
}

TEST(SharedVideoStream, AClosedAttachmentLeavesTheStreamToTheNext) {
    StreamFixture fixture;
    Listener first;
    auto attachment = fixture.attach(first);
    attachment->close();
    // Closing again must change nothing.
    attachment->close();
    EXPECT_EQ(attachment->write(Bytes(2, 1)), std::nullopt);
    // With nobody attached the frame is dropped, yet the stream keeps reading; otherwise the
    // deliveries further down would not be taken.
    fixture.deliver(rawFrame(3, 1));
    EXPECT_TRUE(first.frames.empty());
    EXPECT_TRUE(fixture.stream->isOpen());
    EXPECT_FALSE(fixture.connection->cancelled);

    // A closed attachment cannot be started again.
    Listener reopened;
    // Starting after close has no effect: the next frame does not reach the new callbacks.
    attachment->start(
        fixture.streamerQueue, [&reopened](std::span<const std::uint8_t> bytes) { reopened.frames.emplace_back(bytes.begin(), bytes.end()); },
        [&reopened](VideoWireEnd end) { reopened.ends.push_back(end); }, [] {});
    fixture.deliver(rawFrame(5, 1));
    EXPECT_TRUE(reopened.frames.empty());

    Listener second;
    auto next = fixture.attach(second);
    fixture.deliver(rawFrame(4, 1));
    // Only the frame that came after attaching is here. The two delivered while nobody was served
    // are not kept for later.
    EXPECT_EQ(second.frames, std::vector<Bytes>{rawFrame(4, 1)});
    fixture.stream->close();
    fixture.settle();
    EXPECT_TRUE(first.ends.empty());
    EXPECT_EQ(second.ends, std::vector{VideoWireEnd::closedByPeer()});
}

// No one calls close on the stream here; letting go of it has to cancel the connection.
TEST(SharedVideoStream, ReleasingALiveStreamCancelsItsConnection) {
    StreamFixture fixture;
    Listener listener;
    auto attachment = fixture.attach(listener);
    attachment->close();
    attachment.reset();
    fixture.stream.reset();
    fixture.settle();
    // The fixture holds its own pointer to the connection, so the flag can still be read after the
    // stream is gone.
    EXPECT_TRUE(fixture.connection->cancelled);
    EXPECT_TRUE(listener.ends.empty());
}

}  // namespace
}  // namespace shared_video_stream_tests
}  // namespace vadoruv_eze
