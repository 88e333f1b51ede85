/*
 * Checks the tool at its three entry points: parse, summaryLines and run. The parsing and summary
 * tests work on plain values and compare exact text, so rewording a message or an output line
 * breaks them. The run tests go through the whole tool and read what it prints. One of them really
 * streams the test pattern for two seconds; the other ends at the arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoopbackCommand.h"

namespace display_loopback_tool {
namespace {

TEST(DisplayLoopbackArguments, ParsesAndRefuses) {
    const auto defaults = parse(std::vector<std::string>{});
    ASSERT_TRUE(defaults);
    EXPECT_EQ(defaults->source, Arguments::Source::testPattern);
    EXPECT_EQ(defaults->seconds, 5);
    EXPECT_EQ(defaults->width, 1920);
    EXPECT_EQ(defaults->height, 1080);

    // 600 is maxSeconds itself, so this also shows that the upper limit is accepted.
    const std::vector<std::string> all{"--screen", "--size", "640x360", "--seconds", "600", "--h264"};
    const auto parsed = parse(all);
    // The streamed text is evaluated only when the assertion fails, which is the one case where
    // error() may be read.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->source, Arguments::Source::screen);
    EXPECT_EQ(parsed->width, 640);
    EXPECT_EQ(parsed->height, 360);
    EXPECT_EQ(parsed->seconds, 600);
    EXPECT_TRUE(parsed->h264);

    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    // The numbers lie just past the limits: 0 and 601 for the seconds, 15 and 8193 for a side.
    // "2s" shows that a number with trailing text is refused, not read as 2, and "640" is a size
    // without its second side.
    const std::vector<Case> cases{
        {{"--seconds"}, "--seconds needs a value"},
        {{"--seconds", "0"}, "--seconds takes a whole number from 1 to 600"},
        {{"--seconds", "601"}, "--seconds takes a whole number from 1 to 600"},
        {{"--seconds", "2s"}, "--seconds takes a whole number from 1 to 600"},
        {{"--size", "640"}, "--size takes WIDTHxHEIGHT, each from 16 to 8192"},
        {{"--size", "15x100"}, "--size takes WIDTHxHEIGHT, each from 16 to 8192"},
        {{"--size", "100x8193"}, "--size takes WIDTHxHEIGHT, each from 16 to 8192"},
        {{"--loud"}, "unknown argument: --loud"},
    };
    for (const auto& item : cases) {
        const auto outcome = parse(item.arguments);
        ASSERT_FALSE(outcome) << item.arguments.front();
        EXPECT_EQ(outcome.error(), item.error);
    }
    // Both side limits are inclusive: 16 and 8192 are accepted together.
    EXPECT_TRUE(parse(std::vector<std::string>{"--size", "16x8192"}));
}

TEST(DisplayLoopbackSummary, LinesInMilliseconds) {
    vadoruv_eze::LoopbackReceiver::Summary summary;
    // An empty summary still gives four lines: a missing format or clock offset is said in words,
    // and a stage without measurements gets no line.
    EXPECT_EQ(summaryLines(summary),
              (std::vector<std::string>{"frames presented: 0 (without a complete timing: 0)", "decode errors: 0",
                                        "format: none accepted", "clock offset: no estimate"}));

    summary.presented = 12;
    summary.unmeasured = 1;
    summary.decodeErrors = 2;
    summary.format = *display_core::StreamFormat::make(display_core::VideoCodecKind::hevc, 320, 240, 60,
                                                       {{0x40, 0x01}, {0x42, 0x01}, {0x44, 0x01}});
    // The times are nanoseconds and are printed as milliseconds rounded to two decimals: 1'250'000
    // becomes 1.25 and 3'456'789 becomes 3.46.
    summary.stages.emplace(display_core::FrameStage::decode,
                           *tablet_protocol::LatencySummary::make(11, 1'250'000, 2'000'000, 3'456'789));
    summary.offsetUncertainty = 500'000;
    const auto lines = summaryLines(summary);
    // Four fixed lines plus one for the single stage; the assertion ends the test before a short
    // vector is indexed.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "frames presented: 12 (without a complete timing: 1)");
    EXPECT_EQ(lines[1], "decode errors: 2");
    EXPECT_EQ(lines[2], "format: HEVC 320x240 at 60 fps");
    EXPECT_EQ(lines[3], std::string(display_core::label(display_core::FrameStage::decode)) +
                            ": p50 1.25 ms, p95 2.00 ms, max 3.46 ms (11 frames)");
    EXPECT_EQ(lines[4], "clock offset uncertainty: 0.50 ms");
}

TEST(DisplayLoopbackRun, TheTestPatternReachesTheReceiver) {
    testing::internal::CaptureStdout();
    const int status = run(std::vector<std::string>{"--size", "320x240", "--seconds", "2"});
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0) << printed;
    EXPECT_TRUE(printed.starts_with("frames presented: ")) << printed;
    // The space after the 0 ends the number, so only a count of zero fails here.
    EXPECT_EQ(printed.find("frames presented: 0 "), std::string::npos) << printed;
    EXPECT_NE(printed.find("decode errors: 0\n"), std::string::npos) << printed;
    // The codec is whichever the streamer settled on here.
    EXPECT_NE(printed.find(" 320x240 at "), std::string::npos) << printed;
}

TEST(DisplayLoopbackRun, HelpAndBadArguments) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(run(std::vector<std::string>{"--help"}), 0);
    EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("usage: vesk-display-loopback"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(run(std::vector<std::string>{"--seconds", "x"}), 2);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("--seconds takes"), std::string::npos);
}

}  // namespace
}  // namespace display_loopback_tool
