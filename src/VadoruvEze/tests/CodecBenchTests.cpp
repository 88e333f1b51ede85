#include <gtest/gtest.h>

#include "DisplayCore/ParameterSetInspector.h"
#include "VadoruvEze/CodecBench.h"
#include "VadoruvEze/TestCard.h"

namespace vadoruv_eze {
namespace {

using CodecBench::Phase;

TEST(CodecBench, PhasesCutToTheLimit) {
    using K = Phase::Kind;
    EXPECT_EQ(CodecBench::phasesWithin(CodecBench::defaultPhases(), 20),
              (std::vector<Phase>{{K::typing, 15}, {K::still, 5}}));
    EXPECT_TRUE(CodecBench::phasesWithin(CodecBench::defaultPhases(), 0).empty());
    EXPECT_TRUE(CodecBench::phasesWithin(CodecBench::defaultPhases(), -3).empty());
    EXPECT_EQ(CodecBench::phasesWithin(CodecBench::defaultPhases(), std::nullopt),
              CodecBench::defaultPhases());
    std::int64_t total = 0;
    for (const auto& phase : CodecBench::defaultPhases()) {
        total += phase.seconds;
    }
    EXPECT_EQ(total, 60);
}

TEST(CodecBench, NoTimeGivesAnEmptyResult) {
    const auto result = CodecBench::run(CodecBench::Mode::h264ChangedOnly(), 64, 36, 0,
                                        {HardwarePolicy::softwareOnly, HardwarePolicy::softwareOnly});
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(result->framesEncoded, 0);
    EXPECT_EQ(result->encodeMillisP50, 0);
    EXPECT_EQ(result->encodeMillisP95, 0);
    EXPECT_EQ(result->seconds, 0);
    EXPECT_EQ(result->still, CodecBench::Quality{});
    EXPECT_EQ(result->moving, CodecBench::Quality{});
    EXPECT_EQ(result->stillSamples, 0);
    EXPECT_EQ(result->movingSamples, 0);
    EXPECT_TRUE(result->streamLabel.empty());
    EXPECT_EQ(CodecBench::run(CodecBench::Mode::h264ChangedOnly(), 70000, 36, 0).error().describe(),
              "setup: size 70000x36");
}

TEST(CodecBench, ChangedOnlyAndEveryFrameModes) {
    const CodecBench::Options software{HardwarePolicy::softwareOnly, HardwarePolicy::softwareOnly};
    // 15 s of typing (150 changes) and 1 s still.
    const auto changed = CodecBench::run(CodecBench::Mode::h264ChangedOnly(), 128, 72, 16, software);
    ASSERT_TRUE(changed) << changed.error().describe();
    EXPECT_EQ(changed->framesEncoded, 150);
    EXPECT_EQ(changed->seconds, 16);
    EXPECT_GE(changed->keyframes, 1);
    EXPECT_GT(changed->bytes, 0);
    EXPECT_EQ(changed->streamLabel.rfind("H.264", 0), 0u) << changed->streamLabel;
    // Each encode is timed from submission to its output, which comes within the 2 s waited for.
    EXPECT_GT(changed->encodeMillisP50, 0);
    EXPECT_LE(changed->encodeMillisP50, changed->encodeMillisP95);
    EXPECT_LT(changed->encodeMillisP95, 2000);
    EXPECT_GT(changed->moving.lumaPSNR, 25);
    EXPECT_GT(changed->moving.lumaSSIM, 0.8);
    EXPECT_GT(changed->still.lumaPSNR, 25);
    // A picture every half second of typing, and the still one at the end of the still phase.
    EXPECT_EQ(changed->movingSamples, 30);
    EXPECT_EQ(changed->stillSamples, 1);
    EXPECT_NEAR(changed->megabytesPerMinute(), static_cast<double>(changed->bytes) / 1e6 * 60 / 16, 1e-9);
    EXPECT_NE(changed->encoder.find("software (libx264)"), std::string::npos);

    const CodecBench::Mode everyFrame{VideoFormatChoice::h264(), false};
    const auto every = CodecBench::run(everyFrame, 128, 72, 16, software);
    ASSERT_TRUE(every) << every.error().describe();
    EXPECT_EQ(every->framesEncoded, 960);
    // One keyframe a second of 60 frames.
    EXPECT_GE(every->keyframes, 16);
}

// A 4:4:4 mode streams 4:4:4 (in software where hardware would not open it), or
// gives no result: never HEVC 4:2:0 under its name.
TEST(CodecBench, FourFourFourModesStreamFourFourFour) {
    for (const auto& mode : {CodecBench::Mode::all()[2], CodecBench::Mode::all()[4]}) {
        const auto preferred =
            CodecBench::run(mode, 128, 72, 1, {HardwarePolicy::preferHardware, HardwarePolicy::softwareOnly});
        ASSERT_TRUE(preferred) << preferred.error().describe();
        EXPECT_EQ(preferred->streamLabel.rfind("HEVC 4:4:4", 0), 0u) << preferred->streamLabel;
        EXPECT_GT(preferred->framesEncoded, 0);
        // The full-range 4:4:4 pictures reach the 4:4:4 encoder as they are: close to the card.
        EXPECT_GT(preferred->moving.lumaPSNR, 35);
        const auto hardware = CodecBench::run(
            mode, 128, 72, 1, {HardwarePolicy::requireHardware, HardwarePolicy::softwareOnly});
        if (hardware) {
            EXPECT_EQ(hardware->streamLabel.rfind("HEVC 4:4:4", 0), 0u) << hardware->streamLabel;
        } else {
            EXPECT_TRUE(std::holds_alternative<CodecBench::BenchError::Encoder>(hardware.error().value()));
        }
    }
}

// At the same rate 4:4:4 keeps the luma at least as well as 4:2:0 on the card:
// every decoded picture is judged, the keyframe and those that refer to it.
TEST(CodecBench, FourFourFourKeepsTheLumaOfFourTwoZero) {
    const CodecBench::Options software{HardwarePolicy::softwareOnly, HardwarePolicy::softwareOnly};
    const auto narrow = CodecBench::run({VideoFormatChoice::hevc(), false}, 128, 72, 2, software);
    const auto wide = CodecBench::run(CodecBench::Mode::all()[4], 128, 72, 2, software);
    ASSERT_TRUE(narrow) << narrow.error().describe();
    ASSERT_TRUE(wide) << wide.error().describe();
    ASSERT_EQ(wide->movingSamples, 4);
    EXPECT_GT(wide->moving.lumaPSNR, narrow->moving.lumaPSNR - 3)
        << "4:4:4 " << wide->moving.lumaPSNR << " dB, 4:2:0 " << narrow->moving.lumaPSNR << " dB";
}

TEST(CodecBench, SampleKeyframeIsHevc444) {
    // HEVC 4:4:4 runs in software wherever hardware does not take it (see above).
    const auto sample = CodecBench::sampleKeyframe(128, 72);
    ASSERT_TRUE(sample);
    const auto info =
        display_core::ParameterSetInspector::inspect(VideoCodecKind::hevc, sample->parameterSets);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->chroma, ChromaFormat::yuv444);
    EXPECT_FALSE(sample->data.empty());
}

TEST(CodecBench, ErrorTexts) {
    EXPECT_EQ(CodecBench::BenchError::encoder("encode status -22").describe(), "encoder: encode status -22");
    EXPECT_EQ(CodecBench::BenchError::decoder("decode failed (1)").describe(), "decoder: decode failed (1)");
    EXPECT_EQ(CodecBench::BenchError::setup("render or convert").describe(), "setup: render or convert");
}

TEST(TestCard, TypingKeepsTheLastCharacters) {
    TestCard card({320, 180});
    for (int i = 0; i < 130; ++i) {
        card.typeNext();
    }
    EXPECT_EQ(card.typed().size(), TestCard::maxTyped);
    EXPECT_EQ(card.typingIndex(), 130);
    // Characters 11 to 130 of the looping sentence (95 long).
    std::string expected;
    for (std::size_t i = 10; i < 130; ++i) {
        expected.push_back(TestCard::typingCharacters[i % TestCard::typingCharacters.size()]);
    }
    EXPECT_EQ(card.typed(), expected);
    EXPECT_EQ(TestCard::sidebarItems(800), 36);
    EXPECT_LE(TestCard::contentRows(800, 0), 46);
    EXPECT_EQ(TestCard::contentRows(800, 0), 39);
    const auto picture = card.render();
    ASSERT_TRUE(picture);
    // White page, dark sidebar.
    EXPECT_EQ(picture->bgraAt(300, 5), (std::array<std::uint8_t, 4>{255, 255, 255, 255}));
    EXPECT_EQ(picture->bgraAt(2, 2), (std::array<std::uint8_t, 4>{43, 36, 33, 255}));
}

}  // namespace
}  // namespace vadoruv_eze
