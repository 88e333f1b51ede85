#include <gtest/gtest.h>

#include "DisplayCore/PictureLiveness.h"

namespace display_core {
namespace picture_liveness_tests {
namespace {

using base::Duration;
using base::Instant;
using namespace base::literals;

Instant ms(std::uint64_t value) {
    return Instant::fromNanoseconds(value * 1'000'000);
}

TEST(FrameRepair, FiresOncePerOwedPeriodWhenAllowed) {
    FrameRepair repair;
    EXPECT_FALSE(repair.update(true, true, ms(0)));
    EXPECT_FALSE(repair.update(true, true, ms(100)));
    EXPECT_TRUE(repair.update(true, true, ms(200)));
    EXPECT_FALSE(repair.update(true, true, ms(250)));  // a new period starts
    EXPECT_EQ(repair.owedSince(), ms(250));

    FrameRepair blocked;
    blocked.update(true, true, ms(0));
    EXPECT_FALSE(blocked.update(true, false, ms(300)));
    EXPECT_FALSE(blocked.update(true, false, ms(400)));
    EXPECT_TRUE(blocked.update(true, true, ms(450)));

    FrameRepair cleared;
    cleared.update(true, true, ms(0));
    EXPECT_FALSE(cleared.update(false, true, ms(300)));
    EXPECT_FALSE(cleared.owedSince());
    // A clock that went back never fires.
    cleared.update(true, true, ms(500));
    EXPECT_FALSE(cleared.update(true, true, ms(100)));
}

TEST(DecoderEpoch, GenerationsKeyframesAndSessions) {
    DecoderEpoch epoch;
    using Decision = DecoderEpoch::Decision;
    epoch.begin(5);
    EXPECT_EQ(epoch.decide(5, false), Decision(DecoderEpoch::AwaitingKeyframe{}));
    EXPECT_EQ(epoch.decide(5, true), Decision(DecoderEpoch::Decode{true}));
    EXPECT_EQ(epoch.decide(5, false), Decision(DecoderEpoch::Decode{false}));
    EXPECT_EQ(epoch.decide(4, true), Decision(DecoderEpoch::Stale{}));
    epoch.invalidate();
    EXPECT_EQ(epoch.decide(5, false), Decision(DecoderEpoch::AwaitingKeyframe{}));
    EXPECT_EQ(epoch.decide(5, true), Decision(DecoderEpoch::Decode{true}));
}

TEST(DecodeBacklog, RefusesAtEachLimit) {
    EXPECT_EQ(DecodeBacklog::staleLimitNanos(0), Duration::nanoseconds(33'333'333));
    EXPECT_EQ(DecodeBacklog::staleLimitNanos(-5), Duration::nanoseconds(33'333'333));
    EXPECT_EQ(DecodeBacklog::staleLimitNanos(1000), Duration::nanoseconds(8'333'333));
    using Admission = DecodeBacklog::Admission;
    const Admission decode = DecodeBacklog::Decode{};

    // Frames: 24 in the decoder without any service estimate.
    DecodeBacklog frames;
    for (int i = 0; i < 24; ++i) {
        EXPECT_EQ(frames.admit(10, 60, ms(0)), decode);
    }
    EXPECT_EQ(frames.admit(10, 60, ms(0)), Admission(DecodeBacklog::Behind{DecodeBacklog::Frames{}}));
    EXPECT_EQ(frames.refused(), 1);

    // Bytes: one huge frame into an empty decoder, then a frame that would pass 16 MiB.
    DecodeBacklog bytes;
    EXPECT_EQ(bytes.admit(20'000'000, 60, ms(0)), decode);
    bytes.reset();
    EXPECT_EQ(bytes.admit(16'000'000, 60, ms(0)), decode);
    EXPECT_EQ(bytes.admit(1'000'000, 60, ms(0)), Admission(DecodeBacklog::Behind{DecodeBacklog::Bytes{}}));
    EXPECT_EQ(bytes.admit(777'216, 60, ms(0)), decode);  // exactly 16 MiB in all
    EXPECT_EQ(bytes.admit(-5, 60, ms(0)), decode);       // a negative size counts as 0
    EXPECT_EQ(bytes.bytes(), 16'777'216);

    // Stale: the oldest frame older than two frame intervals.
    DecodeBacklog stale;
    stale.admit(1, 60, ms(0));
    EXPECT_EQ(stale.admit(1, 60, Instant::fromNanoseconds(33'333'333)), decode);
    EXPECT_EQ(stale.admit(1, 60, Instant::fromNanoseconds(33'333'334)),
              Admission(DecodeBacklog::Behind{DecodeBacklog::Stale{Duration::nanoseconds(33'333'334)}}));

    // Slow: four frames in the decoder at a 10 ms median service time project 40 ms > 33.3 ms.
    DecodeBacklog slow;
    for (int i = 0; i < 3; ++i) {
        slow.admit(1, 60, ms(static_cast<std::uint64_t>(10 * i)));
        slow.finished(ms(static_cast<std::uint64_t>(10 * i + 10)));
    }
    EXPECT_EQ(slow.serviceEstimate(), 10_ms);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(slow.admit(1, 60, ms(100)), decode);
    }
    EXPECT_EQ(slow.admit(1, 60, ms(100)), decode);  // three in the decoder project 30 ms
    EXPECT_EQ(slow.admit(1, 60, ms(110)), Admission(DecodeBacklog::Behind{DecodeBacklog::Slow{40_ms}}));
    // A projection equal to the budget is not behind: at 50 per second the budget is 40 ms.
    DecodeBacklog even;
    for (int i = 0; i < 3; ++i) {
        even.admit(1, 50, ms(static_cast<std::uint64_t>(10 * i)));
        even.finished(ms(static_cast<std::uint64_t>(10 * i + 10)));
    }
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(even.admit(1, 50, ms(100)), decode) << "frame " << i;
    }
    EXPECT_EQ(even.admit(1, 50, ms(100)), Admission(DecodeBacklog::Behind{DecodeBacklog::Slow{50_ms}}));
    // With an estimate, an empty decoder admits at once.
    slow.reset();
    EXPECT_EQ(slow.refused(), 1);
    EXPECT_EQ(slow.admit(100'000'000, 60, ms(200)), decode);
}

TEST(DecodeBacklog, KeepsTheLastEightServiceTimes) {
    DecodeBacklog backlog;
    // Service times 1 ... 9 ms; the first drops out, so the upper median of 2 ... 9 ms is 6 ms.
    for (std::uint64_t i = 0; i < 9; ++i) {
        backlog.admit(1, 60, ms(100 * i));
        backlog.finished(ms(100 * i + i + 1));
    }
    EXPECT_EQ(backlog.serviceEstimate(), 6_ms);
}

TEST(DecodeBacklog, ServiceTimesAndAges) {
    DecodeBacklog backlog;
    backlog.finished(ms(5));
    EXPECT_EQ(backlog, DecodeBacklog{});
    backlog.admit(1, 60, ms(0));
    backlog.admit(1, 60, ms(5));
    EXPECT_EQ(backlog.oldestAge(ms(7)), 7_ms);
    EXPECT_EQ(backlog.oldestAge(ms(0)), 0_ns);
    backlog.finished(ms(20));
    backlog.finished(ms(30));
    EXPECT_FALSE(backlog.oldestAge(ms(30)));
    EXPECT_EQ(backlog.serviceEstimate(), 20_ms);  // samples 20 ms and 10 ms: the upper median
    // Only the last 8 samples count: ten frames of 1 ms each push the old ones out.
    for (std::uint64_t i = 0; i < 10; ++i) {
        backlog.admit(1, 60, ms(100 + 2 * i));
        backlog.finished(ms(101 + 2 * i));
    }
    EXPECT_EQ(backlog.serviceEstimate(), 1_ms);
}

TEST(PictureLiveness, StatesFollowOpenDataAndPresents) {
    using L = PictureLiveness;
    PictureLiveness liveness;
    EXPECT_EQ(liveness.state(ms(0)), L::State(L::Waiting{}));
    const std::uint64_t generation = liveness.opened(ms(0));
    EXPECT_EQ(liveness.state(ms(10)), L::State(L::Connecting{}));
    liveness.presented(generation - 1, 1);  // an old generation does nothing
    EXPECT_EQ(liveness.state(ms(10)), L::State(L::Connecting{}));
    liveness.presented(generation, 10);
    EXPECT_EQ(liveness.state(ms(10)), L::State(L::Live{}));
    EXPECT_EQ(liveness.state(ms(1000)), L::State(L::Live{}));
    EXPECT_EQ(liveness.state(ms(1500)), L::State(L::Stalled{}));
    // Data at 1.5 s starts a recovery that ends with a frame newer than 10.
    liveness.received(ms(1500));
    EXPECT_TRUE(liveness.isRecovering());
    EXPECT_EQ(liveness.state(ms(1600)), L::State(L::Recovering{}));
    EXPECT_EQ(liveness.tick(L::Live{}, ms(1600)), (L::TickEffects{L::Recovering{}, false, true}));
    // Data exactly 1 s ago still asks for a keyframe; 1 ns later the picture is stalled and nothing is asked.
    EXPECT_EQ(liveness.tick(L::Live{}, ms(2500)), (L::TickEffects{L::Recovering{}, false, true}));
    EXPECT_EQ(liveness.tick(L::Live{}, ms(2500) + base::Duration::nanoseconds(1)),
              (L::TickEffects{L::Stalled{}, false, false}));
    liveness.presented(generation, 10);
    EXPECT_TRUE(liveness.isRecovering());
    liveness.received(ms(3400));
    EXPECT_EQ(liveness.state(ms(3500)), L::State(L::Recovering{}));
    liveness.received(ms(3501));
    EXPECT_EQ(liveness.state(ms(3501)), L::State(L::Stalled{}));  // more than 2 s since the data returned
    liveness.presented(generation, 11);
    EXPECT_EQ(liveness.state(ms(3501)), L::State(L::Live{}));

    // A recovery that began before any frame was shown ends with any presented frame, even frame 0.
    PictureLiveness fresh;
    const std::uint64_t first = fresh.opened(ms(0));
    fresh.received(ms(1500));
    EXPECT_TRUE(fresh.isRecovering());
    fresh.presented(first, 0);
    EXPECT_FALSE(fresh.isRecovering());

    liveness.closed("the Mac went silent");
    EXPECT_EQ(liveness.state(ms(4000)), L::State(L::Disconnected{"the Mac went silent"}));
    EXPECT_EQ(liveness.tick(L::Live{}, ms(4000)).clearPicture, true);
    EXPECT_EQ(liveness.tick(L::Waiting{}, ms(4000)).clearPicture, false);
    liveness.presented(generation, 12);
    liveness.closed(std::nullopt);
    EXPECT_EQ(liveness.state(ms(4000)), L::State(L::Waiting{}));
    EXPECT_TRUE(L::clearsPicture(L::Live{}, L::Waiting{}));
    EXPECT_TRUE(L::isLive(L::Live{}));
    EXPECT_FALSE(L::isLive(L::Recovering{}));
}

TEST(PictureLiveness, FrameIdsWrap) {
    EXPECT_TRUE(PictureLiveness::isNewer(5, 4294967290u));
    EXPECT_FALSE(PictureLiveness::isNewer(4294967290u, 5));
    EXPECT_FALSE(PictureLiveness::isNewer(7, 7));
}

}  // namespace
}  // namespace picture_liveness_tests
}  // namespace display_core
