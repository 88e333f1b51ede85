/*
 * Drives the iPad's receiving end of the video channel with bytes and a hand-set clock, then
 * checks the actions it hands back. Tests build a core and a SimulatedMac from the same security,
 * usually pass the hello through greet, then feed frames to receive or move time with tick. The
 * returned actions are unsealed by the simulated Mac, searched for a Decode, or checked for a
 * Close at the end; counters are read from the window, clock and session. The hello has to come
 * first, because video before it closes the stream. Time is an argument, so limits can be checked
 * to the nanosecond.
 */
#include <gtest/gtest.h>

#include "DisplayCore/VideoReceiverCore.h"
#include "DisplayCore/tests/VideoPeerSimulator.h"
#include "DisplayCore/tests/VideoTestBytes.h"

namespace display_core {
namespace video_receiver_core_tests {
namespace {

using base::Instant;
using testing::closeReason;
using testing::concat;
using testing::SimulatedMac;
using testing::slice;
using Core = VideoReceiverCore;

Instant ms(std::uint64_t value) {
    return Instant::fromNanoseconds(value * 1'000'000);
}

// Holds proofs but no sealing keys, so the simulated Mac makes no cipher and its frames go out
// plain. The Mac's proof is proofOf(1), which is why a hello carrying proofOf(2) is refused
// further down.
VideoSecurity wifiSecurity() {
    return VideoSecurity(VideoProofs{testing::proofOf(1), testing::proofOf(50)});
}

// Derived from a link key, so there is a sealing key for each direction. The inputs are fixed, so
// a cipher made from a second call has the same keys as the simulated Mac's own.
VideoSecurity cableSecurity() {
    platform::crypto::Digest raw;
    raw.fill(3);
    return VideoSecurity::derive(platform::crypto::SymmetricKey(raw), 9, Bytes(16, 1), Bytes(16, 2));
}

StreamFormat format() {
    return *StreamFormat::make(VideoCodecKind::hevc, 64, 32, 60, {Bytes{0x42, 1, 2}});
}

// Gives the first decode, or null when there is none. The pointer leads into the caller's vector,
// which has to outlive it; a temporary vector will do only within one expression.
const Core::Decode* decodeIn(const std::vector<Core::Action>& actions) {
    for (const auto& action : actions) {
        if (const auto* decode = std::get_if<Core::Decode>(&action)) {
            return decode;
        }
    }
    return nullptr;
}

// Accepts the Mac's hello and returns what the core answered.
std::vector<VideoMessage> greet(Core& core, SimulatedMac& mac, Instant now = ms(0)) {
    const auto actions = core.receive(mac.hello(), now);
    EXPECT_FALSE(closeReason(actions));
    // On a sealed stream, reading the answers also moves the simulated Mac's receiving counter.
    // Leaving them unread would make the next sealed reply look like a skipped message.
    return mac.read(actions);
}

TEST(VideoReceiverCore, HelloReplyAndStreamStartRequest) {
    for (const VideoSecurity& security : {wifiSecurity(), cableSecurity()}) {
        Core core(ms(0), security, VideoDecodeCapabilities::hevc444);
        SimulatedMac mac(security);
        const auto answered = greet(core, mac);
        // Both kinds of stream must give the same two messages in the same order, since read
        // strips the sealing where there is any.
        ASSERT_EQ(answered.size(), 2u);
        const auto* reply = answered[0].as<VideoHello>();
        ASSERT_NE(reply, nullptr);
        EXPECT_EQ(reply->role(), VideoPeer::iPad);
        EXPECT_EQ(reply->maxVersion(), 3);
        EXPECT_TRUE(reply->decodes444());
        // The iPad answers with its own proof, not with an echo of the Mac's.
        EXPECT_EQ(reply->proof(), security.hello().iPad);
        EXPECT_EQ(answered[1], VideoMessage(KeyframeRequest{KeyframeRequest::Reason::streamStart, 0}));
        EXPECT_TRUE(core.peerReady());
        EXPECT_EQ(core.window().report().keyframeRequests, 1u);
    }
}

TEST(VideoReceiverCore, HelloVersionsRoleAndProof) {
    struct Case {
        VideoHello hello;
        std::optional<std::string> close;
        // Checked only when the hello is accepted; the closing cases just carry 0.
        std::uint8_t replyMax;
    };
    const VideoProof proof = wifiSecurity().hello().mac;
    VideoProof lastByteChanged = proof;
    // One flipped bit in the last byte must be enough to refuse, so a comparison that stops short
    // of the full proof would fail here.
    lastByteChanged.bytes.back() ^= 1;
    // The Mac's range has to contain 2: 1-1 ends below it and 3-5 starts above it, so both close.
    // The iPad role closes with the version text even though its range of 2-3 would fit. Accepted
    // hellos are answered with the lower of the Mac's maximum and 3, so 2-7 gives 3 and 1-2 gives
    // 2.
    const std::vector<Case> cases{
        {VideoHello(VideoPeer::mac, 1, 1, proof, {}), "Mac speaks video channel 1-1; this iPad speaks 2", 0},
        {VideoHello(VideoPeer::mac, 3, 5, proof, {}), "Mac speaks video channel 3-5; this iPad speaks 2", 0},
        {VideoHello(VideoPeer::iPad, 2, 3, proof, {}), "Mac speaks video channel 2-3; this iPad speaks 2", 0},
        {VideoHello(VideoPeer::mac, 2, 3, testing::proofOf(2), {}), "wrong proof", 0},
        {VideoHello(VideoPeer::mac, 2, 3, lastByteChanged, {}), "wrong proof", 0},
        {VideoHello(VideoPeer::mac, 2, 7, proof, {}), std::nullopt, 3},
        {VideoHello(VideoPeer::mac, 1, 2, proof, {}), std::nullopt, 2},
    };
    for (const Case& c : cases) {
        // A close is final for a core, so each case needs a new one.
        Core core(ms(0), wifiSecurity(), VideoDecodeCapabilities::hevc444);
        SimulatedMac mac(wifiSecurity());
        const auto actions = core.receive(VideoChannelCodec::encode(c.hello), ms(0));
        EXPECT_EQ(closeReason(actions), c.close);
        if (!c.close) {
            const auto reply = mac.read(actions).at(0);
            EXPECT_EQ(reply.as<VideoHello>()->maxVersion(), c.replyMax);
            // The core can decode 4:4:4 in each case, but says so only in a version 3 reply; with
            // a Mac that stops at 2 the flag stays off.
            EXPECT_EQ(reply.as<VideoHello>()->decodes444(), c.replyMax == 3);
        }
    }
}

TEST(VideoReceiverCore, SecondHelloInOneChunkClosesAfterTheAnswers) {
    Core core(ms(0), wifiSecurity(), {});
    SimulatedMac mac(wifiSecurity());
    const auto actions = core.receive(concat({mac.hello(), mac.hello(), mac.frame(format())}), ms(0));
    // The first hello is still answered in full and the close comes last, which is where
    // closeReason looks for it.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(closeReason(actions), "second hello");
    EXPECT_FALSE(core.format());  // bytes after the close were never handled
    EXPECT_TRUE(core.receive(mac.frame(format()), ms(1)).empty());
    // Ten seconds is far beyond the silence limit, yet a closed core stays quiet and does not
    // report a second close.
    EXPECT_TRUE(core.tick(ms(10'000)).empty());
}

TEST(VideoReceiverCore, SealingRules) {
    const VideoSecurity cable = cableSecurity();
    struct Case {
        const char* name;
        VideoSecurity security;
        bool greetFirst;
        // Run after the optional greeting with that case's own Mac, so the bytes are sealed with
        // the counter the Mac has reached by then.
        std::function<Bytes(SimulatedMac&)> bytes;
        std::string close;
    };
    const std::vector<Case> cases{
        {"plain format after hello", cable, true,
         [](SimulatedMac&) { return VideoChannelCodec::encode(format()); }, "unsealed message"},
        {"plain pong before hello", cable, false,
         [](SimulatedMac&) { return VideoChannelCodec::encode(ClockPong{}); }, "video before hello"},
        {"sealed before hello", cable, false, [](SimulatedMac& mac) { return mac.frame(format()); },
         "video before hello"},
        {"sealed pong before hello", cable, false, [](SimulatedMac& mac) { return mac.frame(ClockPong{}); },
         "video before hello"},
        {"sealed hello", cable, true,
         [](SimulatedMac& mac) {
             // A new cipher starts at counter 0, which is what the core expects after the
             // greeting, as the Mac's hello was plain. The message therefore opens, and it is the
             // hello inside that gets refused.
             VideoCipher cipher = *VideoCipher::make(cableSecurity(), VideoPeer::mac);
             return cipher.seal(mac.hello());
         },
         "sealed message malformed"},
        {"sealed ping (only the iPad sends it)", cable, true,
         [](SimulatedMac&) {
             // Sealed correctly at counter 0 as well, so the refusal comes from the kind of
             // message and not from the sealing.
             VideoCipher cipher = *VideoCipher::make(cableSecurity(), VideoPeer::mac);
             return cipher.seal(VideoChannelCodec::encode(ClockPing{}));
         },
         "sealed message malformed"},
        {"skipped counter", cable, true,
         [](SimulatedMac& mac) {
             // The first frame is thrown away but uses up counter 0, so the one delivered carries
             // 1 while the core still expects 0.
             mac.frame(format());
             return mac.frame(format());
         },
         "sealed message refused: counter(expected: 0, got: 1)"},
        {"tampered", cable, true,
         [](SimulatedMac& mac) {
             Bytes sealed = mac.frame(format());
             // This byte lies past the 8-byte frame header, and changing it leaves the counter
             // readable as 0, so it is authentication that fails and not the counter check.
             sealed[20] ^= 1;
             return sealed;
         },
         "sealed message refused: authentication"},
        {"plain format before hello on Wi-Fi", wifiSecurity(), false,
         [](SimulatedMac&) { return VideoChannelCodec::encode(format()); }, "video before hello"},
        {"plain slice before hello on Wi-Fi", wifiSecurity(), false,
         [](SimulatedMac&) {
             return VideoChannelCodec::encode(testing::slice(1, true, 0, 1, 2, Bytes{1, 2}));
         },
         "video before hello"},
        {"sealed on Wi-Fi", wifiSecurity(), true,
         [](SimulatedMac&) {
             // The Wi-Fi Mac has no cipher, so one is borrowed from the cable keys. The core has
             // no keys here either and closes because a sealed message arrived at all.
             VideoCipher cipher = *VideoCipher::make(cableSecurity(), VideoPeer::mac);
             return cipher.seal(VideoChannelCodec::encode(format()));
         },
         "sealed message on a TLS stream"},
        {"broken stream", wifiSecurity(), true,
         [](SimulatedMac&) { return Bytes{'Q', 'X', 2, 1, 0, 0, 0, 0}; }, "video stream error: badMagic"},
    };
    for (const Case& c : cases) {
        Core core(ms(0), c.security, {});
        SimulatedMac mac(c.security);
        if (c.greetFirst) {
            greet(core, mac);
        }
        const auto actions = core.receive(c.bytes(mac), ms(1));
        EXPECT_EQ(closeReason(actions), c.close) << c.name;
        EXPECT_TRUE(core.closed()) << c.name;
    }

    // A refused message leaves the counter, so the right one still opens.
    Core core(ms(0), cable, {});
    SimulatedMac mac(cable);
    greet(core, mac);
    EXPECT_TRUE(core.receive(mac.frame(format()), ms(1)).empty());
    EXPECT_EQ(core.format(), format());
    // One frame opened, so the count went from 0 to 1; the greeting did not add to it because the
    // Mac's hello is not sealed.
    EXPECT_EQ(core.cipher()->received(), 1u);
}

// Times are spread out on purpose: keyframe requests are held to one per 500 ms, so those expected
// at 600 and 1300 ms must each lie at least that far from the one before (0 and 600 ms).
TEST(VideoReceiverCore, FramesGoToTheDecoderWhileTheChainHolds) {
    Core core(ms(0), wifiSecurity(), {});
    SimulatedMac mac(wifiSecurity());
    greet(core, mac);
    // A frame before any stream format is discarded and asks for a keyframe (decoderError).
    auto early = core.receive(mac.frame(slice(1, true, 0, 1, 2, {1, 2})), ms(600));
    EXPECT_EQ(mac.read(early),
              (std::vector<VideoMessage>{KeyframeRequest{KeyframeRequest::Reason::decoderError, 0}}));
    EXPECT_EQ(core.window().report().framesDiscardedAwaitingKeyframe, 1u);

    core.receive(mac.frame(format()), ms(601));
    // The fourth and fifth slice arguments are the slice count and the size of the whole frame:
    // two slices of 2 and 1 bytes make up 3. Nothing is decoded until both are there.
    const auto key = core.receive(
        concat({mac.frame(slice(2, true, 0, 2, 3, {1, 2})), mac.frame(slice(2, true, 1, 2, 3, {3}))}),
        ms(602));
    const auto* decode = decodeIn(key);
    ASSERT_NE(decode, nullptr);
    EXPECT_EQ(decode->frame.data, (Bytes{1, 2, 3}));
    EXPECT_EQ(decode->format, format());
    // Not a keyframe, but it directly follows frame 2, so the chain holds and it is passed on.
    EXPECT_TRUE(decodeIn(core.receive(mac.frame(slice(3, false, 0, 1, 1, {4})), ms(603))));
    // Frame 5 after 3: discarded, with a frameLost request carrying 3.
    const auto gap = core.receive(mac.frame(slice(5, false, 0, 1, 1, {5})), ms(1300));
    EXPECT_FALSE(decodeIn(gap));
    EXPECT_EQ(mac.read(gap),
              (std::vector<VideoMessage>{KeyframeRequest{KeyframeRequest::Reason::frameLost, 3}}));
    // Frame 6 follows 5 but the gate is closed; a keyframe reopens it.
    EXPECT_FALSE(decodeIn(core.receive(mac.frame(slice(6, false, 0, 1, 1, {6})), ms(1301))));
    EXPECT_TRUE(decodeIn(core.receive(mac.frame(slice(7, true, 0, 1, 1, {7})), ms(1302))));
    // Frames 1, 2 and 7 are keyframes. Frame 1 counts as received although it was discarded for
    // want of a format.
    EXPECT_EQ(core.window().report().keyframesReceived, 3u);
    // Frames 1, 5 and 6.
    EXPECT_EQ(core.window().report().framesDiscardedAwaitingKeyframe, 3u);
}

TEST(VideoReceiverCore, IncompleteFramesAreCounted) {
    Core core(ms(0), wifiSecurity(), {});
    SimulatedMac mac(wifiSecurity());
    greet(core, mac);
    core.receive(mac.frame(format()), ms(0));
    // The second of five slices lost: the third does not fit, the fourth and fifth find nothing.
    for (const std::uint16_t index : std::initializer_list<std::uint16_t>{0, 2, 3, 4}) {
        core.receive(mac.frame(slice(1, true, index, 5, 5, {1})), ms(1));
    }
    // Slices 2, 3 and 4 each add one, so a single broken frame can count several times.
    EXPECT_EQ(core.window().report().framesIncomplete, 3u);
    // Last slices lost, replaced by the next frame's slice 0: one abandoned.
    core.receive(mac.frame(slice(2, true, 0, 3, 3, {1})), ms(2));
    core.receive(mac.frame(slice(3, true, 0, 1, 1, {1})), ms(3));
    EXPECT_EQ(core.window().report().framesIncomplete, 4u);
    // A second abandoned frame adds one more, not the running total.
    core.receive(mac.frame(slice(4, true, 0, 2, 2, {1})), ms(4));
    core.receive(mac.frame(slice(5, true, 0, 1, 1, {1})), ms(5));
    // 4 + 1. Adding the running total of two abandoned frames instead would have given 6.
    EXPECT_EQ(core.window().report().framesIncomplete, 5u);
}

TEST(VideoReceiverCore, TimeoutsPingsAndReports) {
    {
        Core core(ms(0), wifiSecurity(), {});
        core.start(ms(0));
        EXPECT_TRUE(core.tick(ms(3000)).empty());  // the window rolls, but nothing is sent before the hello
        EXPECT_TRUE(core.lastReport());
        // The hello limit is 3 s from start and is passed only beyond it: the tick at exactly 3000
        // ms was quiet, and one nanosecond later it closes.
        EXPECT_EQ(closeReason(core.tick(Instant::fromNanoseconds(3'000'000'001))), "no hello from the Mac");
    }
    {
        // Before the hello, silence counts from the last receive too; an empty chunk refreshes it.
        Core core(ms(0), wifiSecurity(), {});
        // Starting at 2000 ms puts the hello limit at 5000 ms, so at 3001 ms it is the silence
        // limit, counted from the chunk at 0, that closes the stream.
        core.start(ms(2000));
        core.receive({}, ms(0));
        EXPECT_EQ(closeReason(core.tick(ms(3001))), "the Mac went silent");
    }
    Core core(ms(0), wifiSecurity(), {});
    SimulatedMac mac(wifiSecurity());
    greet(core, mac);
    std::vector<std::uint32_t> pings;
    int reports = 0;
    // The 50 ms step divides both the 250 ms ping interval and the 1 s report window, so each
    // falls exactly on a tick and the counts below are exact.
    for (std::uint64_t t = 0; t <= 3000; t += 50) {
        for (const VideoMessage& message : mac.read(core.tick(ms(t)))) {
            if (const auto* ping = message.as<ClockPing>()) {
                pings.push_back(ping->id);
                EXPECT_EQ(ping->sentAt, ms(t).nanoseconds());
            } else if (message.as<ReceiverReport>() != nullptr) {
                ++reports;
            }
        }
        if (t == 2000) {
            // Moves the last receive from 0 to 2000 ms, which puts the silence limit at 5000 ms
            // for the checks after the loop.
            core.receive({}, ms(t));
        }
    }
    EXPECT_EQ(pings.size(), 13u);  // 0, 250, ..., 3000 ms
    EXPECT_EQ(pings.front(), 1u);
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(core.lastReport()->windowNanos, 1'000'000'000u);
    // Exactly 3 s after the last receive is not yet silence; 1 ns more is.
    EXPECT_FALSE(closeReason(core.tick(ms(5000))));
    EXPECT_EQ(closeReason(core.tick(Instant::fromNanoseconds(5'000'000'001))), "the Mac went silent");
}

TEST(VideoReceiverCore, PongsOfRecentPingsFeedTheClock) {
    Core core(ms(0), wifiSecurity(), {});
    SimulatedMac mac(wifiSecurity());
    greet(core, mac);
    // The 69 ticks send pings 1 to 69, the last at 250 * 68 = 17'000 ms.
    for (int i = 0; i < 69; ++i) {
        core.tick(ms(static_cast<std::uint64_t>(250 * i)));
        // The empty chunk keeps the silence limit from closing the core during these 17 s.
        core.receive({}, ms(static_cast<std::uint64_t>(250 * i)));
    }
    // nextPingID is 70: id 5 is 65 behind and ignored, id 6 is used.
    const std::uint64_t now = 17'000'000'000;
    core.receive(mac.frame(ClockPong{5, now - 1000, now + 10, now + 20}), Instant::fromNanoseconds(now));
    EXPECT_TRUE(core.clock().estimates().empty());
    core.receive(mac.frame(ClockPong{6, now - 1000, now + 10, now + 20}), Instant::fromNanoseconds(now));
    EXPECT_EQ(core.clock().estimates().size(), 1u);
    // Id 70 was never sent (0 behind); id 69 is the last ping sent.
    core.receive(mac.frame(ClockPong{70, now - 1000, now + 10, now + 20}), Instant::fromNanoseconds(now));
    EXPECT_EQ(core.clock().estimates().size(), 1u);
    core.receive(mac.frame(ClockPong{69, now - 1000, now + 10, now + 20}), Instant::fromNanoseconds(now));
    EXPECT_EQ(core.clock().estimates().size(), 2u);
    // A pong whose instants run backwards only counts as rejected.
    core.receive(mac.frame(ClockPong{7, now, now + 20, now + 10}), Instant::fromNanoseconds(now));
    // Id 7 is 63 behind and so recent enough to reach the clock, which refuses it. The ignored ids
    // 5 and 70 never got that far, so the count is 1 and not 3.
    EXPECT_EQ(core.clock().rejected(), 1);
}

TEST(VideoReceiverCore, UnmeasuredMeansNoCaptureToGlassTime) {
    Core core(ms(0), wifiSecurity(), {});
    SimulatedMac mac(wifiSecurity());
    greet(core, mac);
    // Without this tick no ping has been sent, and the pong with id 1 would be ignored as unknown.
    core.tick(ms(0));  // ping 1
    // The Mac's clock 4 s ahead, measured over a 1 ms round trip.
    core.receive(mac.frame(ClockPong{1, 1'000'000'000, 5'000'000'000, 5'000'000'000}),
                 Instant::fromNanoseconds(1'001'000'000));
    ASSERT_TRUE(core.clock().current());
    // Received and decoded but not presented: transport is measured, capture to glass is not.
    FrameTimeline timeline = FrameTimeline::fromSlice(slice(1, true, 0, 1, 1, {1}, 4'000'000'000));
    // With the offset taken at the middle of the round trip, 3.9995 s, the slice's 4 s on the
    // Mac's clock is 0.5 ms on the iPad's, ahead of this mark at 2 ms.
    timeline.mark(tablet_protocol::TimestampPoint::videoReceive, 2'000'000);
    core.framePresented(timeline);
    EXPECT_EQ(core.session().at(FrameStage::transport).totalRecorded(), 1u);
    EXPECT_EQ(core.sessionUnmeasured(), 1);
    EXPECT_EQ(core.window().report().framesUnmeasured, 1u);
}

TEST(VideoReceiverCore, OwnerCallsCountIntoTheReport) {
    Core core(ms(0), wifiSecurity(), {});
    SimulatedMac mac(wifiSecurity());
    EXPECT_TRUE(core.requestRecoveryKeyframe(ms(0)).empty());  // not ready
    greet(core, mac, ms(0));
    // Requests are paced 500 ms from the stream-start request.
    EXPECT_TRUE(core.requestKeyframe(ms(100)).empty());
    // Exactly 500 ms after the stream-start request is late enough. The refused call at 100 ms did
    // not restart the interval, or this one would be held back too.
    EXPECT_EQ(mac.read(core.frameDiscarded(ms(500))),
              (std::vector<VideoMessage>{KeyframeRequest{KeyframeRequest::Reason::decoderError, 0}}));
    EXPECT_EQ(mac.read(core.requestRecoveryKeyframe(ms(1000))),
              (std::vector<VideoMessage>{KeyframeRequest{KeyframeRequest::Reason::frameLost, 0}}));
    core.presenterSkipped();
    FrameTimeline timeline = FrameTimeline::fromSlice(slice(1, true, 0, 1, 1, {1}));
    timeline.mark(tablet_protocol::TimestampPoint::videoReceive, 2000);
    timeline.mark(tablet_protocol::TimestampPoint::decodeEnd, 2500);
    timeline.mark(tablet_protocol::TimestampPoint::present, 3000);
    core.framePresented(timeline);
    const ReceiverReport& report = core.window().report();
    EXPECT_EQ(report.decodeErrors, 1u);
    EXPECT_EQ(report.framesDiscardedAwaitingKeyframe, 1u);
    EXPECT_EQ(report.framesSkippedByPresenter, 1u);
    // The requests sent at 0, 500 and 1000 ms; calls that returned nothing are not counted.
    EXPECT_EQ(report.keyframeRequests, 3u);
    EXPECT_EQ(report.framesPresented, 1u);
    EXPECT_EQ(report.framesUnmeasured, 1u);
    EXPECT_EQ(core.sessionPresented(), 1);
    EXPECT_EQ(core.sessionUnmeasured(), 1);
    // Decoding lies between two marks on the iPad's own clock, so it is recorded. Transport spans
    // both clocks, and with no pong received there is no offset to compare them by, which also
    // makes the frame unmeasured.
    EXPECT_EQ(core.session().at(FrameStage::decode).totalRecorded(), 1u);
    EXPECT_EQ(core.session().at(FrameStage::transport).totalRecorded(), 0u);
}

}  // namespace
}  // namespace video_receiver_core_tests
}  // namespace display_core
