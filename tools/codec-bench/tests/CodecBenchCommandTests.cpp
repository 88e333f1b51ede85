/*
 * Checks the command's parsing and wording without running the benchmark. The table tests fill in
 * a result by hand and look for the formatted figures in the line made from it, so they depend on
 * the column order and rounding in table. The encoder test asks the real machine and so takes a
 * different branch from one machine to another.
 */
#include <gtest/gtest.h>

#include "CodecBenchCommand.h"

namespace codec_bench_tool {
namespace {

using vadoruv_eze::CodecBench::Mode;

TEST(CodecBenchCommand, Arguments) {
    const std::vector<std::string> none;
    const auto defaults = parse(none);
    ASSERT_TRUE(defaults);
    // An empty command line still yields one mode, so run has something to measure.
    EXPECT_EQ(defaults->modes, (std::vector<Mode>{Mode::h264ChangedOnly()}));
    EXPECT_EQ(defaults->width, 1920);
    EXPECT_FALSE(defaults->seconds);

    const std::vector<std::string> some = {"--mode",    "5",  "--mode", "2",
                                           "--seconds", "10", "--size", "1280x720"};
    const auto parsed = parse(some);
    ASSERT_TRUE(parsed);
    // The modes keep the order they were given in, 5 before 2, and each number is one above its
    // index.
    EXPECT_EQ(parsed->modes, (std::vector<Mode>{Mode::all()[4], Mode::all()[1]}));
    EXPECT_EQ(parsed->seconds, 10);
    EXPECT_EQ(parsed->height, 720);

    const std::vector<std::string> all = {"--mode", "all"};
    EXPECT_EQ(parse(all)->modes.size(), 5u);

    // Mostly values just past a limit: 0 and 6 around modes 1 to 5, 61 above 60 seconds, an odd
    // width of 1281. "1280" has no x. The unknown option is given a value so that it gets past the
    // missing-value check and reaches the unknown-option branch.
    const std::vector<std::vector<std::string>> bad = {
        {"--mode", "0"},    {"--mode", "6"},        {"--mode"},         {"--seconds", "61"},
        {"--seconds", "x"}, {"--size", "1281x720"}, {"--size", "1280"}, {"--frobnicate", "1"}};
    for (const auto& arguments : bad) {
        EXPECT_FALSE(parse(arguments)) << arguments[0];
    }
}

TEST(CodecBenchCommand, FirstLineSaysWhichEncoderRuns) {
    const std::string line = encoderLine();
    // The expected branch is chosen from the same support record that encoderLine reads, so the
    // test doesn't need a particular graphics driver.
    const auto& vaapi = platform::video::vaapiEncodeSupport();
    if (vaapi.status == platform::video::VaapiEncodeSupport::Status::answered && (vaapi.h264 || vaapi.hevc)) {
        // rfind with position 0 can match at the start alone, so this is a "starts with" check.
        EXPECT_EQ(line.rfind("Hardware encoder: VAAPI on ", 0), 0u);
    } else {
        EXPECT_EQ(line, "No hardware encoder (" + vaapi.reason +
                            "): running the software encoders (libx264, libx265).");
    }
}

TEST(CodecBenchCommand, TableHasALinePerResult) {
    vadoruv_eze::CodecBench::Result result;
    result.mode = Mode::all()[3];
    result.streamLabel = "H.264 4:2:0 1280x720";
    result.seconds = 60;
    result.framesEncoded = 3600;
    // Over the 60 seconds set above, 12,500,000 bytes are 12.5 million a minute, hence the "12.50"
    // looked for below.
    result.bytes = 12'500'000;
    result.encodeMillisP50 = 3.25;
    // Luma, red and blue PSNR, then luma SSIM. 41.04 is shown with one decimal as 41.0, and 0.9876
    // with three as 0.988.
    result.moving = {41.04, 40.0, 39.5, 0.9876};
    result.movingSamples = 12;
    const auto lines = table(std::vector{result});
    // The header and the one result. Being an ASSERT, it ends the test before lines[1] is read out
    // of range.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("H.264 4:2:0, every frame", 0), 0u);
    EXPECT_NE(lines[1].find("12.50"), std::string::npos);
    EXPECT_NE(lines[1].find("41.0/40.0/39.5 0.988"), std::string::npos);
}

// A run too short to close a still phase measured no still picture: its
// column shows the dash, not a quality of zero.
TEST(CodecBenchCommand, AQualityOfNoPictureIsADash) {
    vadoruv_eze::CodecBench::Result result;
    result.mode = Mode::all()[0];
    result.seconds = 10;
    result.moving = {44.0, 38.0, 36.0, 0.99};
    // Samples are set for the moving figure alone, so the still column is the one expected to hold
    // the dash.
    result.movingSamples = 20;
    auto lines = table(std::vector{result});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("\u2014"), std::string::npos) << lines[1];
    // This is what zeroed figures would look like if they were formatted in spite of having no
    // samples.
    EXPECT_EQ(lines[1].find("0.0/0.0/0.0"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find("44.0/38.0/36.0 0.990"), std::string::npos) << lines[1];
    // Neither figure: two dashes.
    result.movingSamples = 0;
    lines = table(std::vector{result});
    const auto first = lines[1].find("\u2014");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(lines[1].find("\u2014", first + 1), std::string::npos) << lines[1];
}

TEST(CodecBenchCommand, ATextWiderThanItsColumnStaysApartFromTheNext) {
    vadoruv_eze::CodecBench::Result result;
    result.mode = Mode::all()[4];
    result.streamLabel = "HEVC 4:4:4 10-bit 1920x1080";  // one wider than the stream column
    result.seconds = 1;
    result.framesEncoded = 20;
    const auto lines = table(std::vector{result});
    ASSERT_EQ(lines.size(), 2u);
    // One blank parts the 27-character label from the frame count, and the blank after 20 is that
    // column's own padding.
    EXPECT_NE(lines[1].find("HEVC 4:4:4 10-bit 1920x1080 20 "), std::string::npos) << lines[1];
}

}  // namespace
}  // namespace codec_bench_tool
