#include <gtest/gtest.h>

#include <string>

#include "DisplayCore/DisplayHostCore.h"

namespace display_core {
namespace {

using Core = DisplayHostCore<std::string>;
using Permission = Core::Permission;

DisplayRequest startRequest(std::uint32_t session) {
    VideoProofs proofs;
    proofs.mac.bytes.fill(1);
    proofs.iPad.bytes.fill(2);
    return *DisplayRequest::makeStart(session, {2732, 2048}, proofs, VideoCodecKind::hevc,
                                      DisplaySource::display(1), DisplayCrop::full(), DisplayQuality::drawing,
                                      false);
}

DisplayReply::State replyState(const Core::Effects& effects) {
    EXPECT_FALSE(effects.empty());
    const auto* reply = effects.empty() ? nullptr : std::get_if<Core::Reply>(&effects.back());
    EXPECT_NE(reply, nullptr);
    return reply != nullptr ? reply->reply.state() : DisplayReply::State::stopped;
}

// A start that could not be made (the source has no usable size) is not a
// start: the same iPad asking again at once is not held off by the guard.
TEST(DisplayHostCoreGuardTests, aStartRefusedForItsSizeIsNotRemembered) {
    Core core;
    const auto refused =
        core.handle(startRequest(1), "A", true, Permission::granted, Core::Available{0, 982, 2},
                    base::Instant::fromNanoseconds(1'000'000'000));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(std::get<Core::Reply>(refused[0]).reply.reason(), DisplayStopReason::captureFailed);
    EXPECT_TRUE(core.lastStart().empty());

    const auto again =
        core.handle(startRequest(2), "A", true, Permission::granted, Core::Available{1512, 982, 2},
                    base::Instant::fromNanoseconds(1'100'000'000));
    EXPECT_EQ(replyState(again), DisplayReply::State::starting);
    EXPECT_TRUE(core.isActive());
    EXPECT_EQ(core.lastStart().count("A"), 1u);
}

// Streaming is reported between the stream's start and the session's end only.
TEST(DisplayHostCoreGuardTests, streamingLastsWhileTheSessionRuns) {
    Core core;
    EXPECT_FALSE(core.streaming());
    core.handle(startRequest(1), "A", true, Permission::granted, Core::Available{1512, 982, 2},
                base::Instant::fromNanoseconds(1'000'000'000));
    EXPECT_FALSE(core.streaming());
    ASSERT_FALSE(core.streamStarted(1, {3024, 1964}, 1512, 982).empty());
    EXPECT_TRUE(core.streaming());
    ASSERT_FALSE(core.fail(1, DisplayStopReason::encoderFailed).empty());
    EXPECT_FALSE(core.streaming());
}

}  // namespace
}  // namespace display_core
