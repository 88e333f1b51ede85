// The streamer's link: connection attempts, the hello, sealing, the receive
// path's refusals, time-outs and reconnection, as event orders and texts.
#include <gtest/gtest.h>

#include "DisplayCore/VideoChannelDeframer.h"
#include "VadoruvEze/tests/StreamerHarness.h"

namespace vadoruv_eze::testing {
namespace {

using display_core::VideoHello;
using display_core::VideoMessage;
using display_core::VideoPeer;
using display_core::VideoProof;

// The tests compare whole event texts for equality, so this must match the streamer's wording to
// the letter, including the single ellipsis character at the end.
const std::string looking = "status: Looking for the iPad\u2026";
const std::string connected = "connected: iPad on test";

// Builds an unsealed hello. The role is a parameter so that a case can claim to be the Mac, and
// the decode capabilities are fixed because no case here varies them.
Bytes helloBytes(VideoPeer role, std::uint8_t minVersion, std::uint8_t maxVersion, const VideoProof& proof) {
    return display_core::VideoChannelCodec::encode(
        VideoHello(role, minVersion, maxVersion, proof, display_core::VideoDecodeCapabilities::hevc444));
}

// Puts several messages into one buffer, so that a case can hand them to the streamer in a single
// write with no settling between them.
Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Plays the iPad by writing straight to the first connection's raw end, then lets the streamer
// work through the bytes. MSG_NOSIGNAL turns a write to a closed socket into an error the
// assertion reports, where a SIGPIPE would kill the test program. A failed ASSERT leaves only this
// helper, and the calling test runs on.
void sendRaw(StreamerHarness& h, const Bytes& bytes) {
    ASSERT_FALSE(h.rawEnds.empty());
    ASSERT_EQ(::send(h.rawEnds[0].get(), bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
    h.settle();
}

// The three events, in order, of a connected stream that fails with reconnection off. The text
// appears twice, in the first and the last event, and the code only in the middle one. With
// reconnection on, only the "disconnected" event is expected.
std::vector<std::string> failure(const std::string& code, const std::string& text) {
    return {"disconnected: " + text, "ended: " + code, "fatal: " + text};
}

// Takes the head by value, so the caller's list stays as it was and the tail is added to a copy.
std::vector<std::string> plus(std::vector<std::string> head, const std::vector<std::string>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The text the Mac's deframer gives for these bytes.
std::string deframerFailure(const Bytes& bytes) {
    // A separate deframer with the Mac's role supplies the expected wording, so the case follows
    // changes to the deframer's texts. Bytes it accepts would give an empty string.
    display_core::VideoChannelDeframer deframer(VideoPeer::mac);
    deframer.append(bytes);
    return deframer.failure() ? deframer.failure()->describe() : "";
}

// One row of the table below: how the stream is set up, what is written to it and which events
// must follow. The bytes come from a function because sealing needs the harness, and a new harness
// is made for each row.
struct RawCase {
    std::string name;
    bool sealed = true;
    bool shared = false;
    // What the iPad writes, given the harness (for sealing) and the iPad proof.
    std::function<Bytes(StreamerHarness&, const VideoProof&)> bytes;
    // Compared as a whole list, so a missing, extra or reordered event fails the case.
    std::vector<std::string> expected;
};

// A version range is accepted when it contains 2: 2-3 and 1-2 connect, while 1-1 and 3-4 are
// refused. The role counts too, since a Mac's hello with 2-3 is refused with the same kind of
// text. A wrong proof ends a cable stream, but on the shared stream it brings no event at all.
TEST(DisplayStreamerLink, WhatTheIPadSendsEndsOrKeepsTheStream) {
    const VideoProof wrong = [] {
        VideoProof proof;
        proof.bytes.fill(0x5A);
        return proof;
    }();
    // The hello that gets a case past the handshake, so that what follows it is what gets tested.
    // The rows capture this lambda by value.
    const auto good = [](StreamerHarness&, const VideoProof& proof) {
        return helloBytes(VideoPeer::iPad, 2, 3, proof);
    };
    const Bytes garbage{0x00, 0x00, 0x02, 0x04, 0x00, 0x00, 0x00, 0x0C};
    const std::vector<RawCase> cases{
        {"versions 1-1", true, false,
         [](StreamerHarness&, const VideoProof& p) { return helloBytes(VideoPeer::iPad, 1, 1, p); },
         plus({looking}, failure("incompatible_version", "the iPad speaks video channel 1-1"))},
        {"versions 3-4", true, false,
         [](StreamerHarness&, const VideoProof& p) { return helloBytes(VideoPeer::iPad, 3, 4, p); },
         plus({looking}, failure("incompatible_version", "the iPad speaks video channel 3-4"))},
        {"a Mac's hello", true, false,
         [](StreamerHarness&, const VideoProof& p) { return helloBytes(VideoPeer::mac, 2, 3, p); },
         plus({looking}, failure("incompatible_version", "the iPad speaks video channel 2-3"))},
        {"versions 2-3", true, false, good, {looking, connected}},
        {"versions 1-2", true, false,
         [](StreamerHarness&, const VideoProof& p) { return helloBytes(VideoPeer::iPad, 1, 2, p); },
         {looking, connected}},
        {"a second hello", true, false,
         [good](StreamerHarness& h, const VideoProof& p) { return joined({good(h, p), good(h, p)}); },
         {looking, connected}},
        {"wrong proof on the cable", true, false,
         [wrong](StreamerHarness&, const VideoProof&) { return helloBytes(VideoPeer::iPad, 2, 3, wrong); },
         plus({looking}, failure("bad_proof", "the video stream did not prove it belongs to this session"))},
        {"wrong proof on the shared Wi-Fi stream", false, true,
         [wrong](StreamerHarness&, const VideoProof&) { return helloBytes(VideoPeer::iPad, 2, 3, wrong); },
         {looking}},
        {"sealed before the hello", true, false,
         [](StreamerHarness& h, const VideoProof&) {
             // The seal itself is right here. The message is refused only because no hello came
             // before it.
             return h.sealedByIPad(VideoMessage(display_core::ClockPing{1, 5}));
         },
         plus({looking}, failure("protocol_error", "video before the iPad's hello"))},
        {"unsealed after the hello", true, false,
         [good](StreamerHarness& h, const VideoProof& p) {
             // The ping is encoded but not sealed. Only the hello may travel in the clear on a
             // sealed stream.
             return joined({good(h, p), display_core::VideoChannelCodec::encode(display_core::ClockPing{1, 5})});
         },
         plus({looking, connected}, failure("protocol_error", "an unsealed video message on a sealed stream"))},
        {"badly sealed", true, false,
         [good](StreamerHarness& h, const VideoProof& p) {
             Bytes sealed = h.sealedByIPad(VideoMessage(display_core::ClockPing{1, 5}));
             // Flips one bit after sealing, so the message no longer matches its seal. The
             // expected code is "bad_seal", which keeps this apart from a malformed message.
             sealed[20] ^= 0x01;
             return joined({good(h, p), sealed});
         },
         plus({looking, connected}, failure("bad_seal", "a sealed video message did not verify"))},
        {"sealed garbage", true, false,
         [good](StreamerHarness& h, const VideoProof& p) {
             // The harness helper seals only a VideoMessage, so a cipher of the iPad's role is
             // made here to seal raw bytes. The seal verifies, and the failure comes from the
             // content found inside it.
             auto cipher = display_core::VideoCipher::make(sealedSecurity(), VideoPeer::iPad);
             const Bytes inner{0x51, 0x56, 0x02, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00};
             (void)h;
             return joined({good(h, p), cipher->seal(inner)});
         },
         plus({looking, connected}, failure("protocol_error", "sealed video message malformed"))},
        {"sealed on an unsealed stream", false, false,
         [good](StreamerHarness& h, const VideoProof& p) {
             // The stream runs with plain security while this cipher uses the sealed one. The
             // message is refused for being sealed at all, with its own text.
             auto cipher = display_core::VideoCipher::make(sealedSecurity(), VideoPeer::iPad);
             return joined({good(h, p), cipher->seal(display_core::VideoChannelCodec::encode(
                                            display_core::ClockPing{1, 5}))});
         },
         plus({looking, connected}, failure("protocol_error", "a sealed video message on a TLS stream"))},
        {"control lane full", true, false,
         [good](StreamerHarness& h, const VideoProof& p) {
             Bytes out = good(h, p);
             // All 65 pings follow the hello in the same write, so they pile up in the control
             // lane. The stream must end with "control_lane_full" and not drop the surplus
             // quietly.
             for (std::uint32_t i = 0; i < 65; ++i) {
                 const Bytes ping = h.sealedByIPad(VideoMessage(display_core::ClockPing{i, 5}));
                 out.insert(out.end(), ping.begin(), ping.end());
             }
             return out;
         },
         plus({looking, connected}, failure("control_lane_full", "control lane full"))},
        {"garbage after a valid message", true, false,
         [good, garbage](StreamerHarness& h, const VideoProof& p) {
             // A valid report goes ahead of the garbage to show that messages before the bad bytes
             // are still delivered: "report" is expected between "connected" and the failure.
             display_core::ReceiverReport report;
             report.windowNanos = 1'000'000'000;
             report.framesPresented = 60;
             return joined({good(h, p), h.sealedByIPad(VideoMessage(report)), garbage});
         },
         plus({looking, connected, "report"},
              failure("protocol_error", "video stream protocol error: " + deframerFailure(garbage)))},
    };
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.name);
        StreamerHarness::Setup setup;
        setup.security = c.sealed ? sealedSecurity() : plainSecurity();
        setup.sharedStream = c.shared;
        StreamerHarness h(setup);
        // Must be set before the start, so that the test and not the simulated iPad answers on the
        // raw end.
        h.simulateIPad = false;
        h.start();
        // Passes the iPad proof of the same security the harness was given, so a hello built from
        // it is accepted.
        sendRaw(h, c.bytes(h, setup.security.hello().iPad));
        EXPECT_EQ(h.linkEvents(true), c.expected);
        // Holds for the failing rows as well: without reconnection a failure leads to no second
        // attempt.
        EXPECT_EQ(h.attempts(), 1);
    }
}

// In these cases no hello is exchanged, so no "disconnected" event appears. They differ in how far
// the streamer gets: a failed attempt, a connection closed at once, and no attempt at all.
TEST(DisplayStreamerLink, FailedAttemptsAndRefusedRoutes) {
    {
        SCOPED_TRACE("no iPad on the cable");
        StreamerHarness::Setup setup;
        setup.connectError = [] { return VideoConnectError::noDevice(); };
        StreamerHarness h(setup);
        h.start();
        EXPECT_EQ(h.events, (std::vector<std::string>{looking, "status: Waiting for the iPad: no iPad on the cable",
                                                      "ended: no_device", "fatal: no iPad on the cable"}));
    }
    {
        SCOPED_TRACE("a screen source on the simulator route");
        StreamerHarness::Setup setup;
        setup.screenSource = true;
        setup.route = VideoRoute::simulator;
        // Permission is granted so that the route alone can be the reason for the refusal.
        setup.permission = [] { return true; };
        StreamerHarness h(setup);
        h.simulateIPad = false;
        h.start();
        EXPECT_EQ(h.events, (std::vector<std::string>{looking, "ended: route_refused",
                                                      "fatal: screen capture is sent only to a paired iPad"}));
        // The socket was closed without a byte written.
        std::array<std::uint8_t, 16> buffer{};
        // A read of 0 means end of stream with nothing left to read. Had the streamer sent even
        // one byte before closing, the read would return a positive count.
        EXPECT_EQ(::read(h.rawEnds.at(0).get(), buffer.data(), buffer.size()), 0);
        EXPECT_FALSE(h.streamer->gate().isSharing());
    }
    {
        SCOPED_TRACE("permission missing");
        StreamerHarness::Setup setup;
        setup.permission = [] { return false; };
        StreamerHarness h(setup);
        h.start();
        // Gives a delayed attempt time to show itself before the count of attempts is checked.
        h.advance(base::Duration::seconds(1));
        EXPECT_EQ(h.events, (std::vector<std::string>{"fatal: Screen Recording permission is not granted"}));
        EXPECT_EQ(h.attempts(), 0);
        EXPECT_FALSE(h.streamer->isCapturing());
        EXPECT_FALSE(h.streamer->isRunning());
    }
}

TEST(DisplayStreamerLink, HelloTimeoutAndSilence) {
    {
        SCOPED_TRACE("no hello");
        StreamerHarness h({});
        h.simulateIPad = false;
        h.start();
        h.advance(base::Duration::seconds(2));
        EXPECT_EQ(h.events, (std::vector<std::string>{looking}));
        // Brackets the time-out: nothing has happened at 2 s, and by 2.25 s the stream has failed.
        h.advance(base::Duration::milliseconds(250));
        EXPECT_EQ(h.events, plus({looking}, failure("hello_timeout", "no hello from the iPad")));
    }
    {
        SCOPED_TRACE("iPad silent for 3 s");
        StreamerHarness h({});
        h.startReady();
        h.waitForEncoder();
        // Passing false keeps the iPad quiet while time runs. The limit is bracketed as above,
        // with the stream still up at 3 s and ended by 3.25 s.
        h.advance(base::Duration::seconds(3), false);
        EXPECT_EQ(h.linkEvents(), (std::vector<std::string>{looking, connected}));
        h.advance(base::Duration::milliseconds(250), false);
        EXPECT_EQ(h.linkEvents(), plus({looking, connected}, failure("silence", "the iPad went silent")));
        EXPECT_FALSE(h.streamer->isCapturing());
    }
    {
        SCOPED_TRACE("an iPad that pings is not silent");
        StreamerHarness h({});
        h.startReady();
        // Well past the 3 s limit, but with the iPad pinging, so the stream must still be up.
        h.advance(base::Duration::seconds(5));
        EXPECT_EQ(h.linkEvents(), (std::vector<std::string>{looking, connected}));
        EXPECT_TRUE(h.ipad().core().clock().current().has_value());
    }
}

TEST(DisplayStreamerLink, WireClosedMidFrame) {
    StreamerHarness h({});
    h.simulateIPad = false;
    h.start();
    sendRaw(h, helloBytes(VideoPeer::iPad, 2, 3, sealedSecurity().hello().iPad));
    const Bytes ping = h.sealedByIPad(VideoMessage(display_core::ClockPing{1, 5}));
    // Only the first 5 bytes of a sealed ping are sent, which leaves the streamer holding an
    // incomplete message. The close that follows must be reported as "ipad_closed" and not as a
    // protocol error.
    sendRaw(h, Bytes(ping.begin(), ping.begin() + 5));
    // The iPad reads what the Mac sent, then closes in the middle of its frame.
    std::array<std::uint8_t, 4096> buffer{};
    // On Linux, closing a socket that still holds unread bytes can reset the connection, and the
    // Mac would then see an error instead of a plain end of stream. The raw end must be
    // non-blocking, or this loop would wait forever once the bytes run out.
    while (::read(h.rawEnds[0].get(), buffer.data(), buffer.size()) > 0) {
    }
    h.rawEnds[0].reset();
    h.settle();
    EXPECT_EQ(h.linkEvents(),
              plus({looking, connected}, failure("ipad_closed", "the iPad closed the video stream")));
}

TEST(DisplayStreamerLink, ReconnectsOneSecondAfterAFailure) {
    StreamerHarness::Setup setup;
    setup.reconnect = true;
    StreamerHarness h(setup);
    h.startReady();
    h.ipad().close();
    h.settle();
    // The second "Looking" is reported together with the failure, a second before the new attempt
    // is made.
    EXPECT_EQ(h.linkEvents(), (std::vector<std::string>{looking, connected,
                                                        "disconnected: the iPad closed the video stream", looking}));
    // 950 ms after the failure there is still one attempt, and the next 50 ms complete the second
    // and bring the next one.
    h.advance(base::Duration::milliseconds(950));
    EXPECT_EQ(h.attempts(), 1);
    h.advance(base::Duration::milliseconds(50));
    EXPECT_EQ(h.attempts(), 2);
    h.waitFor([&] { return std::count(h.events.begin(), h.events.end(), connected) == 2; });
    for (const auto& e : h.events) {
        EXPECT_FALSE(e.starts_with("ended") || e.starts_with("fatal")) << e;
    }
    // The new stream's capture runs again.
    h.waitFor([&] { return h.sourceCount() == 2 && h.sourceState(1)->running; });
}

TEST(DisplayStreamerLink, RepeatedConnectFailuresRetryWithoutEnding) {
    StreamerHarness::Setup setup;
    setup.reconnect = true;
    setup.connectError = [] { return VideoConnectError::usbmuxd("cannot reach /run/usbmuxd (errno 2)"); };
    StreamerHarness h(setup);
    h.start();
    h.advance(base::Duration::milliseconds(2100));
    EXPECT_EQ(h.attempts(), 3);
    const std::string waiting = "status: Waiting for the iPad: usbmuxd: cannot reach /run/usbmuxd (errno 2)";
    // Attempts fall at 0, 1 and 2 s, so 2.1 s holds three. Each failure adds a "Waiting" and then
    // a new "Looking" at once, which makes three of the first and four of the second.
    EXPECT_EQ(h.events, (std::vector<std::string>{looking, waiting, looking, waiting, looking, waiting, looking}));
}

TEST(DisplayStreamerLink, EncoderDeadlineEndsCaptureButKeepsTheStream) {
    StreamerHarness::Setup setup;
    // Far shorter than the 300 ms the factory sleeps, so the deadline passes before an encoder
    // exists.
    setup.encoderDeadline = base::Duration::milliseconds(20);
    setup.encoderFactory = [](const EncoderSettings& settings, VideoEncoder::Sink sink) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return VideoEncoder::make(settings, false, std::move(sink), HardwarePolicy::softwareOnly, fakeOpener());
    };
    StreamerHarness h(setup);
    h.startReady();
    h.waitFor([&] { return h.contains("ended: encoder_start"); });
    // No "disconnected" event is among the four: the capture has ended, but the link has not.
    EXPECT_EQ(h.linkEvents(), (std::vector<std::string>{looking, connected, "ended: encoder_start",
                                                  "fatal: the video encoder could not start: timedOut"}));
    EXPECT_FALSE(h.streamer->gate().isSharing());
    // The stream stays up and answers pings.
    h.advance(base::Duration::seconds(4));
    // The 4 s just passed exceed the 3 s silence limit, so a link that no longer took in pings
    // would have added failure events by now.
    EXPECT_EQ(h.linkEvents().size(), 4U);
}

TEST(DisplayStreamerLink, CaptureStartFailureEndsCaptureButKeepsTheStream) {
    StreamerHarness::Setup setup;
    // The error's text must reach both the "fatal" event and the gate's last stop reason, word for
    // word.
    setup.sourceStartError = CaptureError::targetGone("Window 7");
    StreamerHarness h(setup);
    h.startReady();
    h.settle();
    EXPECT_EQ(h.linkEvents(), (std::vector<std::string>{looking, connected, "ended: target_gone",
                                                  "fatal: Window 7 is no longer available"}));
    EXPECT_EQ(h.streamer->gate().lastStopReason(), "Window 7 is no longer available");
    EXPECT_FALSE(h.streamer->isCapturing());
    // Again longer than the silence limit, so an unchanged event count shows that the link
    // outlives the failed capture.
    h.advance(base::Duration::seconds(4));
    EXPECT_EQ(h.linkEvents().size(), 4U);
}

}  // namespace
}  // namespace vadoruv_eze::testing
