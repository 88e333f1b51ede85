/*
 * Runs SharedVideoStream over real QUIC connections on loopback, between a listener playing the
 * Mac and a client playing the iPad. The constructor sets up both ends, and pump drives the
 * handshake and all later traffic by stepping three manual executors together. The Mac opens the
 * stream, wraps it and attaches to it, while the iPad's side uses the raw stream and collects its
 * bytes in iPadReceived_. Nothing moves between pumps, so each check on received data waits for
 * its condition through pump.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Quic/NgtcpTransport.h"
#include "VadoruvEze/SharedVideoStream.h"
#include "testing/QuicPeers/QuicTestIdentity.h"

namespace vadoruv_eze {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace quic = platform::quic;

// A raw video-slice frame (the kind that may be this long): header, then payload.
Bytes rawFrame(std::uint8_t fill, std::uint16_t length) {
    // The length goes low byte first: 700 is 0x02BC and is stored as 0xBC, 0x02. The payload
    // follows the eight header bytes.
    Bytes frame{0x51, 0x56, 0x02, 0x03, static_cast<std::uint8_t>(length & 0xFF), static_cast<std::uint8_t>(length >> 8),
                0, 0};
    frame.insert(frame.end(), length, fill);
    return frame;
}

// The Mac's listener and an iPad's client on loopback in virtual time. The
// Mac opens the video stream and wraps it; the iPad reads it and writes back.
class SharedVideoStreamOverQuic : public ::testing::Test {
protected:
    SharedVideoStreamOverQuic() {
        quic::QuicOptions options;
        options.alpn = {"morvit/1"};
        quic::ListenerConfig listen;
        listen.quic = options;
        listen.tls.identity = macIdentity_;
        // Each side accepts exactly the other's certificate. A peer that presents none compares
        // unequal and is refused.
        listen.tls.verify = [this](const std::optional<Bytes>& leaf) { return leaf == iPadIdentity_.certificateDer; };
        listen.bindAddress = "127.0.0.1";
        listener_ = *quic::makeListener(mac_, listen);
        // The handler keeps the accepted group for the test, which opens its stream on it;
        // macGroup_ stays null until a client has connected.
        listener_->setNewGroupHandler([this](std::shared_ptr<quic::ConnectionGroup> group) {
            macGroup_ = group;
            group->start();
        });
        listener_->start();

        quic::ClientConfig dial;
        dial.quic = options;
        dial.tls.identity = iPadIdentity_;
        dial.tls.verify = [this](const std::optional<Bytes>& leaf) { return leaf == macIdentity_.certificateDer; };
        dial.host = "127.0.0.1";
        // The port is known only from the listener, so the listener has to be made and started
        // before the client is configured.
        dial.port = *listener_->port();
        iPad_ = *quic::makeClient(ipadQueue_, dial);
        iPad_->setStateHandler([this](quic::ConnectionState state, std::optional<quic::QuicError>) {
            // Follows the latest state, so it turns false again if the connection leaves ready.
            ready_ = state == quic::ConnectionState::ready;
        });
        iPad_->setNewStreamHandler([this](std::shared_ptr<quic::Stream> stream) {
            iPadStream_ = stream;
            readOnIPad();
        });
        iPad_->start();
    }

    // Both ends closed and drained, so nothing of the transport outlives the test.
    void TearDown() override {
        // The pump after the cancels never reports done, so it runs its full 20 steps, 20 ms of
        // virtual time, to let both ends finish closing.
        iPad_->cancel();
        if (macGroup_) {
            macGroup_->cancel();
        }
        listener_->cancel();
        pump([] { return false; }, 20);
    }

    void readOnIPad() {
        // One receive is outstanding at a time. The callback posts the next one until the stream
        // completes or fails, so bytes are appended in stream order.
        iPadStream_->receive(1, 65'536, [this](std::optional<Bytes> content, bool complete, std::optional<quic::QuicError> error) {
            if (content) {
                iPadReceived_.insert(iPadReceived_.end(), content->begin(), content->end());
            }
            if (!complete && !error) {
                readOnIPad();
            }
        });
    }

    // Returns as soon as `done` holds, or false after `steps` rounds of one millisecond; the
    // default is three virtual seconds. The condition is tested before the clocks move, so one
    // that already holds costs no time.
    bool pump(const std::function<bool()>& done, int steps = 3'000) {
        for (int i = 0; i < steps; ++i) {
            ipadQueue_.runUntilIdle();
            mac_.runUntilIdle();
            streamer_.runUntilIdle();
            // The iPad's queue runs a second time so that work the Mac's side has just caused can
            // be handled before the condition is tested.
            ipadQueue_.runUntilIdle();
            if (done()) {
                return true;
            }
            const auto step = base::Duration::milliseconds(1);
            ipadQueue_.advanceBy(step);
            mac_.advanceBy(step);
            streamer_.advanceBy(step);
        }
        return done();
    }

    // All three clocks start at the same instant and advance by the same step, so timers on the
    // two ends agree.
    platform::executor::ManualExecutor mac_{base::Instant::fromNanoseconds(1'000'000'000)};
    platform::executor::ManualExecutor ipadQueue_{base::Instant::fromNanoseconds(1'000'000'000)};
    platform::executor::ManualExecutor streamer_{base::Instant::fromNanoseconds(1'000'000'000)};
    quic::TlsIdentity macIdentity_ = quic_peers::makeTestIdentity();
    quic::TlsIdentity iPadIdentity_ = quic_peers::makeTestIdentity();
    std::shared_ptr<quic::Listener> listener_;
    std::shared_ptr<quic::ConnectionGroup> macGroup_;
    std::shared_ptr<quic::ConnectionGroup> iPad_;
    std::shared_ptr<quic::Stream> iPadStream_;
    Bytes iPadReceived_;
    bool ready_ = false;
};

TEST_F(SharedVideoStreamOverQuic, CarriesBothWaysWithBackPressure) {
    ASSERT_TRUE(pump([this] { return ready_ && macGroup_ != nullptr; }));
    // The stream works on the Mac's executor, while the attachment's callbacks go to the
    // streamer's.
    auto stream = SharedVideoStream::make(macGroup_->openStream(), mac_);

    std::vector<Bytes> frames;
    std::vector<VideoWireEnd> ends;
    int writable = 0;
    auto attachment = SharedVideoStream::Attachment::make(stream);
    attachment->start(
        streamer_, [&](std::span<const std::uint8_t> bytes) { frames.emplace_back(bytes.begin(), bytes.end()); },
        [&](VideoWireEnd end) { ends.push_back(end); }, [&] { ++writable; });

    // The Mac speaks first, which makes the stream known to the iPad.
    const Bytes hello = rawFrame(0x11, 20);
    ASSERT_EQ(attachment->write(hello), std::optional<std::size_t>{hello.size()});
    // Waits for inFlight to reach zero as well as for the bytes to arrive, because the large write
    // below goes whole only when nothing is in flight.
    ASSERT_TRUE(pump([&] { return iPadReceived_.size() == hello.size() && stream->inFlight() == 0; }));
    EXPECT_EQ(iPadReceived_, hello);
    // With nothing in flight a large write goes whole; the next waits for it.
    const Bytes big(100'000, 0x22);
    ASSERT_EQ(attachment->write(big), std::optional<std::size_t>{big.size()});
    // Zero means try again later, unlike nullopt, and the ten bytes are not queued. The iPad
    // therefore gets 28 + 100,000 bytes, and the write is repeated once writable has fired.
    EXPECT_EQ(attachment->write(Bytes(10, 0x33)), std::optional<std::size_t>{0});
    ASSERT_TRUE(pump([&] { return writable > 0 && iPadReceived_.size() == hello.size() + big.size(); }));
    EXPECT_EQ(writable, 1);
    EXPECT_EQ(attachment->write(Bytes(10, 0x33)), std::optional<std::size_t>{10});

    // The iPad's frames arrive whole, whatever the packets.
    ASSERT_TRUE(iPadStream_);
    Bytes back;
    // Three frames of 708, 709 and 710 bytes go out as one send of 2,127 bytes, so the frame
    // borders have to be found from the headers.
    for (std::uint8_t i = 0; i < 3; ++i) {
        const Bytes frame = rawFrame(i, static_cast<std::uint16_t>(700 + i));
        back.insert(back.end(), frame.begin(), frame.end());
    }
    iPadStream_->send(back, quic::ContentContext{}, false, nullptr);
    ASSERT_TRUE(pump([&] { return frames.size() == 3; }));
    EXPECT_EQ(frames[1], rawFrame(1, 701));

    // The iPad ends the stream: the attachment hears it and the stream is done.
    iPadStream_->send(Bytes{}, quic::ContentContext{}, true, nullptr);
    ASSERT_TRUE(pump([&] { return !ends.empty(); }));
    EXPECT_EQ(ends, std::vector{VideoWireEnd::closedByPeer()});
    EXPECT_FALSE(stream->isOpen());
}

}  // namespace
}  // namespace vadoruv_eze
