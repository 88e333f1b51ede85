#include <gtest/gtest.h>

#include "DisplayCore/FrameReassembler.h"
#include "DisplayCore/tests/VideoTestBytes.h"

namespace display_core {
namespace frame_reassembler_tests {
namespace {

using base::Instant;
using testing::slice;
using Outcome = FrameReassembler::Outcome;

Instant ms(std::uint64_t value) {
    return Instant::fromNanoseconds(value * 1'000'000);
}

TEST(FrameReassembler, JoinsSlicesInOrder) {
    FrameReassembler reassembler;
    EXPECT_EQ(reassembler.add(slice(7, true, 0, 3, 6, {1, 2}), ms(1)),
              Outcome(FrameReassembler::Incomplete{}));
    EXPECT_EQ(reassembler.bufferedBytes(), 2);
    EXPECT_EQ(reassembler.add(slice(7, true, 1, 3, 6, {3, 4}), ms(2)),
              Outcome(FrameReassembler::Incomplete{}));
    const auto last = reassembler.add(slice(7, true, 2, 3, 6, {5, 6}), ms(3));
    const auto* complete = std::get_if<FrameReassembler::Complete>(&last);
    ASSERT_NE(complete, nullptr);
    EXPECT_EQ(complete->frame.data, (Bytes{1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(complete->frame.isKeyframe);
    EXPECT_EQ(
        complete->frame.timeline.trace.instant(tablet_protocol::TimestampPoint::videoReceive)->nanoseconds,
        3'000'000u);
    EXPECT_EQ(
        complete->frame.timeline.trace.instant(tablet_protocol::TimestampPoint::screenCapture)->nanoseconds,
        1000u);
    EXPECT_EQ(reassembler.bufferedBytes(), 0);
    // A one-slice frame completes on its only slice.
    EXPECT_TRUE(std::holds_alternative<FrameReassembler::Complete>(
        reassembler.add(slice(8, false, 0, 1, 1, {9}), ms(4))));
}

TEST(FrameReassembler, DropsFramesWhoseSlicesDoNotFit) {
    FrameReassembler reassembler;
    // Frame 7 partial, frame 8's first slice abandons it.
    reassembler.add(slice(7, false, 0, 2, 4, {1, 2}), ms(0));
    EXPECT_EQ(reassembler.add(slice(8, false, 0, 2, 4, {1, 2}), ms(0)),
              Outcome(FrameReassembler::Incomplete{}));
    EXPECT_EQ(reassembler.abandoned(), 1);
    // Slice 2 after slice 0: the partial is dropped, later slices find nothing.
    FrameReassembler gap;
    gap.add(slice(5, false, 0, 4, 8, {1, 2}), ms(0));
    EXPECT_EQ(gap.add(slice(5, false, 2, 4, 8, {1, 2}), ms(0)), Outcome(FrameReassembler::Dropped{5}));
    EXPECT_EQ(gap.malformed(), 1);
    EXPECT_EQ(gap.add(slice(5, false, 3, 4, 8, {1, 2}), ms(0)), Outcome(FrameReassembler::Dropped{5}));
    EXPECT_EQ(gap.malformed(), 1);
    // Mismatched count, size or id, an overrun, and a last slice that leaves the frame short.
    for (const VideoSlice& second : {slice(1, false, 1, 3, 4, {3, 4}), slice(1, false, 1, 2, 5, {3, 4}),
                                     slice(2, false, 1, 2, 4, {3, 4}), slice(1, false, 1, 2, 4, {3, 4, 5}),
                                     slice(1, false, 1, 2, 4, {3})}) {
        FrameReassembler one;
        one.add(slice(1, false, 0, 2, 4, {1, 2}), ms(0));
        EXPECT_EQ(one.add(second, ms(0)), Outcome(FrameReassembler::Dropped{1}));
        EXPECT_EQ(one.malformed(), 1);
    }
    // A slice that would overrun the frame is dropped at once, also before the last slice.
    FrameReassembler overrun;
    overrun.add(slice(1, false, 0, 3, 4, {1, 2}), ms(0));
    EXPECT_EQ(overrun.add(slice(1, false, 1, 3, 4, {3, 4, 5}), ms(0)), Outcome(FrameReassembler::Dropped{1}));
    EXPECT_EQ(overrun.malformed(), 1);
    EXPECT_EQ(overrun.bufferedBytes(), 0);
}

TEST(DecodeChain, GateAndPacedRequests) {
    DecodeChain chain;
    using Decision = DecodeChain::Decision;
    EXPECT_EQ(chain.decide(10, true, ms(0)), Decision(DecodeChain::Decode{}));
    EXPECT_EQ(chain.decide(11, false, ms(1)), Decision(DecodeChain::Decode{}));
    EXPECT_EQ(chain.decide(13, false, ms(2)),
              Decision(DecodeChain::Discard{KeyframeRequest{KeyframeRequest::Reason::frameLost, 11}}));
    // 14 follows 13 but the gate is closed; no second request within 500 ms.
    EXPECT_EQ(chain.decide(14, false, ms(400)), Decision(DecodeChain::Discard{std::nullopt}));
    EXPECT_EQ(chain.decide(15, false, ms(502)),
              Decision(DecodeChain::Discard{KeyframeRequest{KeyframeRequest::Reason::frameLost, 11}}));
    EXPECT_EQ(chain.discarded(), 3);
    EXPECT_EQ(chain.decide(16, true, ms(503)), Decision(DecodeChain::Decode{}));
    EXPECT_FALSE(chain.awaitingKeyframe());

    // Frame 0 follows 4294967295.
    DecodeChain wrapping;
    wrapping.decide(4294967295u, true, ms(0));
    EXPECT_EQ(wrapping.decide(0, false, ms(0)), Decision(DecodeChain::Decode{}));

    // A fresh chain discards non-keyframes.
    DecodeChain fresh;
    EXPECT_TRUE(std::holds_alternative<DecodeChain::Discard>(fresh.decide(1, false, ms(0))));

    // streamStarted always asks; decoderFailed within 500 ms does not, but closes the gate.
    DecodeChain started;
    started.decide(1, true, ms(0));
    started.requestKeyframe(ms(0));
    EXPECT_EQ(started.streamStarted(ms(1)), (KeyframeRequest{KeyframeRequest::Reason::streamStart, 0}));
    EXPECT_FALSE(started.lastDecoded());
    started.decide(2, true, ms(2));
    EXPECT_EQ(started.decoderFailed(ms(3)), std::nullopt);
    EXPECT_TRUE(started.awaitingKeyframe());
    EXPECT_EQ(started.decoderFailed(ms(501)), (KeyframeRequest{KeyframeRequest::Reason::decoderError, 2}));
    // A clock that went back does not hold a request.
    EXPECT_TRUE(started.decoderFailed(ms(100)));
    EXPECT_EQ(started.requestsSent(), 4);
}

TEST(PresentGate, OnePresentAtATimeNewestWaits) {
    PresentGate<int> gate;
    using Action = PresentGate<int>::Action;
    EXPECT_EQ(gate.offer(1, false), Action(PresentGate<int>::Render{1}));
    EXPECT_EQ(gate.offer(2, false), Action(PresentGate<int>::Held{}));
    EXPECT_EQ(gate.offer(3, false), Action(PresentGate<int>::Held{}));
    EXPECT_EQ(gate.skipped(), 1);
    EXPECT_EQ(gate.presented(), 3);
    EXPECT_TRUE(gate.inFlight());
    EXPECT_EQ(gate.presented(), std::nullopt);
    EXPECT_FALSE(gate.inFlight());
    // Paused: held until resumed; an unpaused offer drops the waiting frame.
    EXPECT_EQ(gate.offer(4, true), Action(PresentGate<int>::Held{}));
    EXPECT_EQ(gate.resume(), 4);
    EXPECT_EQ(gate.resume(), std::nullopt);
    EXPECT_EQ(gate.presented(), std::nullopt);
    gate.offer(5, true);
    EXPECT_EQ(gate.offer(6, false), Action(PresentGate<int>::Render{6}));
    EXPECT_EQ(gate.skipped(), 2);
}

}  // namespace
}  // namespace frame_reassembler_tests
}  // namespace display_core
