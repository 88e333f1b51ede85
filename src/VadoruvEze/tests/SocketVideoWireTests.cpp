/*
 * Checks what the owner of a SocketVideoWire sees while a test plays the peer on the far end of a
 * real socket. WireFixture starts the wire on a ManualExecutor and records its callbacks in Seen.
 * A test acts on the peer's descriptor, calls runUntilIdle so the wire can notice, then compares
 * the record. Writes answer directly instead: a count of accepted bytes, zero when the socket is
 * full, and no value once the wire is broken or closed.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "Platform/Executor/ManualExecutor.h"
#include "VadoruvEze/SocketPair.h"
#include "VadoruvEze/SocketVideoWire.h"

namespace vadoruv_eze {
namespace {

using platform::files::UniqueFd;
using Bytes = std::vector<std::uint8_t>;

// Reads are joined into one buffer, so tests compare the stream and not how it was split.
struct Seen {
    Bytes bytes;
    std::vector<VideoWireEnd> ends;
    int writable = 0;
};

// A started wire on one end of a pair; the test plays the peer on the other.
struct WireFixture {
    // Declared before the wire so that it is destroyed after it, since start is given this queue.
    platform::executor::ManualExecutor queue;
    std::shared_ptr<SocketVideoWire> wire;
    UniqueFd peer;
    Seen seen;
    // Pausing inside the callback plays an owner with nothing left to send; a socket with room
    // would otherwise stay writable.
    bool pauseOnWritable = true;

    explicit WireFixture(std::pair<UniqueFd, UniqueFd> pair) : peer(std::move(pair.second)) {
        wire = std::make_shared<SocketVideoWire>(std::move(pair.first));
        wire->start(
            queue, [this](std::span<const std::uint8_t> bytes) { seen.bytes.insert(seen.bytes.end(), bytes.begin(), bytes.end()); },
            [this](VideoWireEnd end) { seen.ends.push_back(end); },
            [this] {
                ++seen.writable;
                if (pauseOnWritable) {
                    wire->pauseWritable();
                }
            });
    }
    WireFixture() : WireFixture(*SocketPair::make()) {}

    // ASSERT_EQ needs a void function, and a failure leaves only this helper, not the calling
    // test.
    void peerSend(const Bytes& bytes) const {
        ASSERT_EQ(::send(peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // MSG_DONTWAIT ends the loop with -1 once the socket is empty, and an end of stream ends it
    // with 0.
    std::size_t drainPeer() const {
        std::size_t total = 0;
        Bytes buffer(65'536);
        ssize_t count = 0;
        while ((count = ::recv(peer.get(), buffer.data(), buffer.size(), MSG_DONTWAIT)) > 0) {
            total += static_cast<std::size_t>(count);
        }
        return total;
    }
    // Writes until the socket turns a write away; the bytes accepted.
    std::size_t fill() const {
        const Bytes chunk(100'000, 0x5A);
        std::size_t total = 0;
        while (true) {
            const auto accepted = wire->write(chunk);
            EXPECT_TRUE(accepted.has_value());
            // A broken wire must end the loop as well as a full one, or the failed expectation
            // would repeat forever.
            if (!accepted || *accepted == 0) {
                return total;
            }
            // A partly accepted chunk is not resumed: if 40,000 of 100,000 bytes go in, the next
            // write offers a whole new chunk. Only totals are compared, so that is enough.
            EXPECT_LE(*accepted, chunk.size());
            total += *accepted;
        }
    }
};

TEST(SocketVideoWire, DeliversBytesThenTheEndOfAStreamClosedMidFrame) {
    WireFixture fixture;
    fixture.peerSend({0x51, 0x56, 0x02, 0x04});
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    EXPECT_EQ(fixture.seen.bytes, (Bytes{0x51, 0x56, 0x02, 0x04}));
    EXPECT_TRUE(fixture.seen.ends.empty());

    // Half a header, then the peer hangs up.
    fixture.peerSend({0x08, 0x00});
    fixture.peer.reset();
    // The watch stops at the end, so the drive settles instead of spinning.
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    // Four bytes from the first send and two from the second: an incomplete header is passed on,
    // not held back.
    EXPECT_EQ(fixture.seen.bytes.size(), 6u);
    EXPECT_EQ(fixture.seen.ends, std::vector{VideoWireEnd::closedByPeer()});
    // The peer's end is only reported; closing the wire is left to its owner.
    EXPECT_FALSE(fixture.wire->isClosed());
}

TEST(SocketVideoWire, AReadErrorCarriesItsErrorNumber) {
    // A TCP peer that resets the connection.
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM, 0));
    // The port stays zero, so the system picks a free one and getsockname reads it back for
    // connect.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener.get(), 1), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 ||
                errno == EINPROGRESS);
    UniqueFd accepted(::accept(listener.get(), nullptr, nullptr));
    ASSERT_TRUE(accepted);

    WireFixture fixture(std::pair{std::move(client), std::move(accepted)});
    // Lingering on with a timeout of zero makes the close send a reset, so the wire's read fails
    // instead of finding an orderly end.
    const linger reset{1, 0};
    ASSERT_EQ(::setsockopt(fixture.peer.get(), SOL_SOCKET, SO_LINGER, &reset, sizeof(reset)), 0);
    fixture.peer.reset();
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    EXPECT_EQ(fixture.seen.ends, std::vector{VideoWireEnd::readFailed(ECONNRESET)});
}

TEST(SocketVideoWire, AFullSocketTurnsWritesAwayUntilItDrains) {
    WireFixture fixture;
    const std::size_t accepted = fixture.fill();
    EXPECT_GT(accepted, 0u);
    // The turned-away write left the wire waiting for room, yet nothing is reported while the peer
    // has read nothing.
    EXPECT_TRUE(fixture.wire->writeResumed());
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    EXPECT_EQ(fixture.seen.writable, 0);

    // Equal totals show that the counts returned by write match what really entered the socket.
    EXPECT_EQ(fixture.drainPeer(), accepted);
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    // One event, then the owner paused: no more while the socket stays writable.
    EXPECT_EQ(fixture.seen.writable, 1);
    EXPECT_FALSE(fixture.wire->writeResumed());
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    EXPECT_EQ(fixture.seen.writable, 1);

    // A write that fits now goes out whole.
    EXPECT_EQ(fixture.wire->write(Bytes(10, 1)), std::optional<std::size_t>{10});
}

TEST(SocketVideoWire, PausingAfterATurnedAwayWriteSilencesWritability) {
    WireFixture fixture;
    fixture.fill();
    // The pause must cancel the wait begun by the last write, so the room made next goes
    // unreported.
    fixture.wire->pauseWritable();
    fixture.drainPeer();
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    EXPECT_EQ(fixture.seen.writable, 0);
}

TEST(SocketVideoWire, WritingToAClosedPeerFailsWithoutASignal) {
    WireFixture fixture;
    fixture.peer.reset();
    // No SIGPIPE ends the test process: the write says the wire is broken.
    EXPECT_EQ(fixture.wire->write(Bytes(16, 1)), std::nullopt);
}

TEST(SocketVideoWire, CloseIsIdempotentAndClosesTheDescriptor) {
    WireFixture fixture;
    // Closed while a write waits for room: that watch ends too.
    fixture.fill();
    ASSERT_TRUE(fixture.wire->writeResumed());
    fixture.wire->close();
    fixture.wire->close();
    EXPECT_TRUE(fixture.wire->isClosed());
    EXPECT_FALSE(fixture.wire->writeResumed());
    // The bytes from fill are still queued for the peer and must be read before recv can return
    // the 0 that marks the end.
    fixture.drainPeer();
    EXPECT_EQ(fixture.wire->write(Bytes(4, 1)), std::nullopt);
    // The peer sees the end of the stream.
    Bytes buffer(8);
    EXPECT_EQ(::recv(fixture.peer.get(), buffer.data(), buffer.size(), MSG_DONTWAIT), 0);
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    // The owner's own close is not reported back to it as an end.
    EXPECT_TRUE(fixture.seen.ends.empty());
    EXPECT_TRUE(fixture.seen.bytes.empty());
}

TEST(SocketVideoWire, StartsOnceAndNeverAfterClose) {
    WireFixture fixture;
    int secondStart = 0;
    // The wire is already running, so this call must leave the first callbacks in place: the two
    // bytes reach seen and not these lambdas.
    fixture.wire->start(
        fixture.queue, [&](std::span<const std::uint8_t>) { ++secondStart; }, [&](VideoWireEnd) { ++secondStart; },
        [&] { ++secondStart; });
    fixture.peerSend({1, 2});
    ASSERT_TRUE(fixture.queue.runUntilIdle());
    EXPECT_EQ(fixture.seen.bytes, (Bytes{1, 2}));
    EXPECT_EQ(secondStart, 0);

    auto pair = *SocketPair::make();
    SocketVideoWire closed(std::move(pair.first));
    closed.close();
    platform::executor::ManualExecutor queue;
    int calls = 0;
    closed.start(queue, [&](std::span<const std::uint8_t>) { ++calls; }, [&](VideoWireEnd) { ++calls; }, [&] { ++calls; });
    // A started wire would report this hang-up, so zero calls show that start did nothing after
    // close.
    pair.second.reset();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(calls, 0);
}

TEST(SocketVideoWire, TheOwnerMayReleaseTheWireFromItsEndCallback) {
    platform::executor::ManualExecutor queue;
    auto pair = *SocketPair::make();
    auto wire = std::make_shared<SocketVideoWire>(std::move(pair.first));
    int ends = 0;
    wire->start(
        queue, [](std::span<const std::uint8_t>) {},
        [&](VideoWireEnd) {
            ++ends;
            // Drops the test's only reference while the wire is still inside this callback, so the
            // wire has to cope with losing its owner there.
            wire.reset();
        },
        [] {});
    pair.second.reset();
    ASSERT_TRUE(queue.runUntilIdle());
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(wire, nullptr);
}

TEST(SocketPair, MakesNonBlockingConnectedEnds) {
    auto pair = SocketPair::make();
    ASSERT_TRUE(pair);
    Bytes buffer(4);
    // No MSG_DONTWAIT here: the descriptor itself must be non-blocking, or this call would hang on
    // the empty socket.
    EXPECT_EQ(::recv(pair->first.get(), buffer.data(), buffer.size(), 0), -1);
    EXPECT_EQ(errno, EAGAIN);
    const Bytes sent{1, 2, 3};
    EXPECT_EQ(::send(pair->second.get(), sent.data(), sent.size(), MSG_NOSIGNAL), 3);
    EXPECT_EQ(::recv(pair->first.get(), buffer.data(), buffer.size(), 0), 3);
    int size = 0;
    socklen_t length = sizeof(size);
    ASSERT_EQ(::getsockopt(pair->first.get(), SOL_SOCKET, SO_SNDBUF, &size, &length), 0);
    // Linux doubles the asked size for its bookkeeping.
    EXPECT_GE(size, SocketPair::sendBufferBytes);
}

}  // namespace
}  // namespace vadoruv_eze
