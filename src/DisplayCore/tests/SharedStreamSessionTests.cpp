/*
 * Feeds the bytes of a simulated Mac into one SharedStreamSession and checks which actions come
 * back. The byte stream outlives the sessions on it: start puts a new core on the same stream, and
 * a close removes the core but keeps the session id. Frames that arrive without a core, or before
 * the hello that matches the session, are counted as skipped. A stream that can no longer be split
 * into frames stays failed for later sessions too. CableSessionGate, tested last, hands out a
 * session id once.
 */
#include <gtest/gtest.h>

#include "DisplayCore/SharedStreamSession.h"
#include "DisplayCore/tests/VideoPeerSimulator.h"
#include "DisplayCore/tests/VideoTestBytes.h"

namespace display_core {
namespace {

using base::Instant;
using testing::closeReason;
using testing::concat;
using testing::SimulatedMac;

Instant ms(std::uint64_t value) {
    return Instant::fromNanoseconds(value * 1'000'000);
}

// Builds both proofs from one seed, 100 apart, so that different small seeds stand for different
// sessions. A Mac made with another seed sends a hello that does not match.
VideoSecurity securityOf(std::uint8_t seed) {
    return VideoSecurity(
        VideoProofs{testing::proofOf(seed), testing::proofOf(static_cast<std::uint8_t>(seed + 100))});
}

StreamFormat format() {
    return *StreamFormat::make(VideoCodecKind::h264, 64, 32, 30, {Bytes{0x67, 1}});
}

TEST(SharedStreamSession, WithoutACoreFramesAreSkipped) {
    SharedStreamSession session;
    SimulatedMac mac(securityOf(1));
    const Bytes stream = concat({mac.hello(), mac.frame(format())});
    // Two bytes are held back, so only the hello is complete and the count is 1, not 2.
    EXPECT_TRUE(session.receive(std::span(stream).first(stream.size() - 2), ms(0)).empty());
    EXPECT_EQ(session.skipped(), 1);
    EXPECT_TRUE(session.tick(ms(0)).empty());
    EXPECT_FALSE(session.withCore([](VideoReceiverCore& core) { return core.peerReady(); }));
    // The unfinished frame stays in the splitter and completes with the next bytes.
    session.receive(std::span(stream).last(2), ms(0));
    EXPECT_EQ(session.skipped(), 2);
}

TEST(SharedStreamSession, FramesBeforeTheSessionsHelloAreDropped) {
    SharedStreamSession session;
    session.start(7, securityOf(2), ms(0), {});
    EXPECT_EQ(session.session(), 7u);
    SimulatedMac stale(securityOf(1));
    SimulatedMac mac(securityOf(2));
    // Both handmade frames are complete: the length 0x14 is 20 bytes, met here by 4 + 16 and in
    // the last one by 1 + 19. They are skipped for their content, not held back as unfinished.
    const Bytes shortProof = concat({testing::hex("5156 02 01 14000000 02 02 03 00"), Bytes(16, 9)});
    const Bytes before =
        concat({stale.frame(format()), stale.frame(testing::slice(1, true, 0, 1, 1, {1})),
                VideoChannelCodec::encode(VideoHello(VideoPeer::iPad, 2, 3, securityOf(2).hello().mac, {})),
                stale.hello(), shortProof, testing::hex("5156 02 01 14000000 09"), Bytes(19, 0)});
    EXPECT_TRUE(session.receive(before, ms(1)).empty());
    // Two frames from the stale Mac, a hello in the iPad's role, the stale hello and the two
    // handmade frames make six. None of them closes the session.
    EXPECT_EQ(session.skipped(), 6);
    // The right hello reaches the core, and every frame after it does too.
    const auto answered = session.receive(concat({mac.hello(), mac.frame(format())}), ms(2));
    EXPECT_EQ(mac.read(answered).size(), 2u);
    EXPECT_EQ(session.withCore([](VideoReceiverCore& core) { return core.format().has_value(); }), true);
    // The same stale hello was skipped earlier. Once the right hello is in, frames are no longer
    // held back from the core, and it closes on any second hello.
    const auto closed = session.receive(stale.hello(), ms(3));
    EXPECT_EQ(closeReason(closed), "second hello");
    EXPECT_FALSE(session.core());
    EXPECT_EQ(session.session(), 7u);
}

TEST(SharedStreamSession, CloseMidRunDropsTheRest) {
    SharedStreamSession session;
    session.start(1, securityOf(3), ms(0), {});
    SimulatedMac mac(securityOf(3));
    // The proof is the right one, so this hello gets through to the core, which then closes over
    // the version range.
    const Bytes wrongVersion =
        VideoChannelCodec::encode(VideoHello(VideoPeer::mac, 3, 4, securityOf(3).hello().mac, {}));
    const auto actions = session.receive(concat({wrongVersion, mac.hello()}), ms(0));
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(closeReason(actions), "Mac speaks video channel 3-4; this iPad speaks 2");
    EXPECT_FALSE(session.core());
    // The valid hello behind the close is dropped without being counted as skipped.
    EXPECT_EQ(session.skipped(), 0);

    // A new start over the same stream runs a new core.
    session.start(2, securityOf(3), ms(10), {});
    EXPECT_EQ(mac.read(session.receive(mac.hello(), ms(10))).size(), 2u);
    // A tick that closes leaves no core.
    EXPECT_EQ(closeReason(session.tick(ms(4000))), "the Mac went silent");
    EXPECT_FALSE(session.core());
}

TEST(SharedStreamSession, BrokenStreamEndsEverything) {
    SharedStreamSession session;
    session.start(1, securityOf(4), ms(0), {});
    SimulatedMac mac(securityOf(4));
    const auto actions = session.receive(concat({mac.hello(), testing::hex("5156 09 01 00000000")}), ms(0));
    // Two actions answer the hello and the third is the close, so replies made before the break
    // are not lost.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(closeReason(actions), "video stream error: unsupportedVersion(9)");
    EXPECT_EQ(session.streamFailure(), VideoChannelError::unsupportedVersion(9));
    EXPECT_FALSE(session.core());
    session.start(2, securityOf(4), ms(1), {});
    // The failure belongs to the stream, not to the session: even a matching hello gets no answer
    // after a new start.
    EXPECT_TRUE(session.receive(mac.hello(), ms(1)).empty());
    session.stop();
    EXPECT_FALSE(session.session());
}

TEST(CableSessionGate, HandsTheIdOutOnce) {
    CableSessionGate gate(41);
    EXPECT_EQ(gate.take(), 41u);
    EXPECT_EQ(gate.take(), std::nullopt);
    EXPECT_TRUE(gate.used());
    CableSessionGate empty(std::nullopt);
    // An empty result has two possible causes: the id was already taken, or the gate never had
    // one.
    EXPECT_EQ(empty.take(), std::nullopt);
}

}  // namespace
}  // namespace display_core
