#include <gtest/gtest.h>

#include <algorithm>

#include "DisplayCore/DisplayModeCore.h"

namespace display_core {
namespace display_mode_core_edge_tests {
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

DisplayReply replyFor(std::uint32_t session, State state, R reason = R::none,
                      PixelSize native = {3024, 1964}) {
    if (state == State::starting || state == State::streaming) {
        return *DisplayReply::make(state, reason, session, 1512, 982, {0, 0}, DisplaySource::display(1),
                                   native);
    }
    return *DisplayReply::make(state, reason, session, 0, 0, {0, 0}, DisplaySource::mainDisplay(), {0, 0});
}

bool stopsVideo(const Core::Effects& effects) {
    return std::any_of(effects.begin(), effects.end(), [](const Core::Effect& effect) {
        return std::holds_alternative<Core::StopVideo>(effect);
    });
}

// The request asks for HiDPI only for the virtual display, and only when it was chosen.
TEST(DisplayModeCoreEdgeTests, hiDPIOnlyForTheVirtualDisplay) {
    struct Row {
        DisplaySource source;
        bool chosen;
        bool requested;
    };
    const Row rows[] = {{DisplaySource::virtualDisplay(), true, true},
                        {DisplaySource::virtualDisplay(), false, false},
                        {DisplaySource::display(1), true, false}};
    for (const Row& row : rows) {
        Core core = makeCore();
        core.setRoute(DisplayRoute::wifi, false, at(0));
        core.setSource(row.source, DisplayCrop::full(), DisplayQuality::drawing, row.chosen, at(0));
        const Core::Effects effects = core.setWantsDisplay(true, at(0));
        ASSERT_EQ(effects.size(), 2u);
        const auto* send = std::get_if<Core::Send>(&effects[1]);
        ASSERT_NE(send, nullptr);
        EXPECT_EQ(send->request.hiDPI(), row.requested) << row.chosen;
    }
}

// The native size of a reply counts when both sides are at least 1; switching
// off forgets it.
TEST(DisplayModeCoreEdgeTests, nativeSizeOfTheReply) {
    const std::pair<PixelSize, std::optional<PixelSize>> rows[] = {
        {{1, 1}, PixelSize{1, 1}}, {{0, 1964}, std::nullopt}, {{3024, 0}, std::nullopt}};
    for (const auto& [native, shown] : rows) {
        Core core = makeCore();
        core.setRoute(DisplayRoute::wifi, false, at(0));
        core.setWantsDisplay(true, at(0));
        core.handleReply(replyFor(1, State::starting, R::none, native), at(100));
        EXPECT_EQ(core.native(), shown) << native.width << "x" << native.height;
        core.setWantsDisplay(false, at(200));
        EXPECT_EQ(core.native(), std::nullopt);
    }
}

// An accepting reply shows "syncing" unless the picture is already live.
TEST(DisplayModeCoreEdgeTests, acceptingRepliesKeepALivePicture) {
    Core live = makeCore();
    live.setRoute(DisplayRoute::wifi, false, at(0));
    live.setWantsDisplay(true, at(0));
    live.handleReply(replyFor(1, State::starting), at(100));
    live.pictureChanged(true, at(200));
    live.handleReply(replyFor(1, State::streaming), at(300));
    EXPECT_EQ(live.scene(), DisplayScene(DisplayScene::Live{}));

    Core refused = makeCore();
    refused.setRoute(DisplayRoute::wifi, false, at(0));
    refused.setWantsDisplay(true, at(0));
    refused.handleReply(replyFor(1, State::stopped, R::busy), at(100));
    refused.tick(at(3100));  // asks again; the refusal stays shown until an answer
    EXPECT_EQ(refused.scene(), DisplayScene(DisplayScene::Refused{R::busy}));
    refused.handleReply(replyFor(2, State::starting), at(3200));
    EXPECT_EQ(refused.scene(), DisplayScene(DisplayScene::Syncing{}));
}

// A new source choice starts a new session: its live time starts again, so
// the old session's picture does not clear the failure count.
TEST(DisplayModeCoreEdgeTests, aNewSourceStartsTheLiveTimeAgain) {
    Core core = makeCore();
    core.setRoute(DisplayRoute::wifi, false, at(0));
    core.setWantsDisplay(true, at(0));
    core.handleReply(replyFor(1, State::starting), at(100));
    core.handleReply(replyFor(1, State::stopped, R::captureFailed), at(1000));
    core.tick(at(2000));
    core.handleReply(replyFor(2, State::starting), at(2100));
    core.pictureChanged(true, at(2200));
    ASSERT_EQ(core.failures(), 1);
    core.setSource(DisplaySource::display(2), DisplayCrop::full(), DisplayQuality::drawing, false, at(3000));
    core.handleReply(replyFor(3, State::starting), at(3100));
    core.tick(at(12200));
    EXPECT_EQ(core.failures(), 1);
}

// The 10 s wait for a picture runs from the first acceptance; the Mac's later
// "streaming" reply for the same session does not start it again.
TEST(DisplayModeCoreEdgeTests, aStreamingReplyDoesNotRestartThePictureWait) {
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
TEST(DisplayModeCoreEdgeTests, failuresSurviveAFlappingMove) {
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
}  // namespace display_mode_core_edge_tests
}  // namespace display_core
