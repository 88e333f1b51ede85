#include <gtest/gtest.h>

#include <algorithm>

#include "DisplayCore/DisplayModeCore.h"

namespace display_core {
namespace {

using Core = DisplayModeCore;
using State = DisplayReply::State;
using R = DisplayStopReason;

base::Instant at(std::uint64_t ms) {
    return base::Instant::fromNanoseconds(ms * 1'000'000);
}

Core makeCore() {
    return Core(2732, 2048, VideoCodecKind::hevc, [](base::Instant) { return VideoProofs::zero(); });
}

DisplayReply replyFor(std::uint32_t session, State state, R reason = R::none) {
    if (state == State::starting || state == State::streaming) {
        return *DisplayReply::make(state, reason, session, 1512, 982, {0, 0}, DisplaySource::display(1),
                                   {3024, 1964});
    }
    return *DisplayReply::make(state, reason, session, 0, 0, {0, 0}, DisplaySource::mainDisplay(), {0, 0});
}

bool stopsVideo(const Core::Effects& effects) {
    return std::any_of(effects.begin(), effects.end(), [](const Core::Effect& effect) {
        return std::holds_alternative<Core::StopVideo>(effect);
    });
}

// The 10 s wait for a picture runs from the first acceptance; the Mac's later
// "streaming" reply for the same session does not start it again.
TEST(DisplayModeCoreTimeoutTests, aStreamingReplyDoesNotRestartThePictureWait) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, at(0));
    core.setWantsDisplay(true, at(0));
    ASSERT_TRUE(core.handleReply(replyFor(1, State::starting), at(100)).empty());
    ASSERT_TRUE(core.handleReply(replyFor(1, State::streaming), at(6000)).empty());
    EXPECT_TRUE(core.tick(at(10099)).empty());
    EXPECT_TRUE(stopsVideo(core.tick(at(10100))));
    EXPECT_EQ(core.failures(), 1);
}

// A counted failure survives a route move while the route flaps (three moves
// within 60 s); a move that is not flapping clears it.
TEST(DisplayModeCoreTimeoutTests, failuresSurviveAFlappingMove) {
    const auto failuresAfterThirdMove = [](std::uint64_t thirdMoveMs) {
        Core core = makeCore();
        core.setWantsDisplay(true, at(0));
        core.setRoute(DisplayRoute::wifi, false, at(0));
        core.setRoute(DisplayRoute::usb, true, at(100'000));
        core.setRoute(DisplayRoute::wifi, true, at(101'000));
        core.handleReply(replyFor(core.session(), State::starting), at(106'900));
        core.handleReply(replyFor(core.session(), State::stopped, R::captureFailed), at(107'000));
        EXPECT_EQ(core.failures(), 1) << "6 s after the move: counted";
        core.setRoute(DisplayRoute::usb, true, at(thirdMoveMs));
        return core.failures();
    };
    EXPECT_EQ(failuresAfterThirdMove(108'000), 1);
    EXPECT_EQ(failuresAfterThirdMove(159'999), 1);
    EXPECT_EQ(failuresAfterThirdMove(160'000), 0) << "the oldest move is 60 s old";
}

}  // namespace
}  // namespace display_core
