// The streamer's adaptation of the capture size: a new encoder is made for the
// size the link allows, installed with the first picture of that size, and
// older pictures are skipped from then on.
#include <gtest/gtest.h>

#include <fstream>

#include "VadoruvEze/tests/StreamerHarness.h"

namespace vadoruv_eze::testing {
namespace {

std::vector<std::string> adaptationLines(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (line.find(R"("event":"resize)") != std::string::npos ||
            line.find(R"("event":"bitrate")") != std::string::npos) {
            lines.push_back(line.substr(line.find("\"event\"")));
        }
    }
    return lines;
}

struct TempFile {
    TempFile() {
        std::string pattern = (std::filesystem::temp_directory_path() / "display-adapt-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~TempFile() { std::filesystem::remove_all(folder); }
    std::filesystem::path folder;
};

StreamerHarness::Setup hotSetup(const std::filesystem::path& log) {
    StreamerHarness::Setup setup;
    setup.sourceSize = {1920, 1080};
    setup.adaptive = display_core::DisplayRoutePreset::Route::usb;
    setup.thermal = ThermalLevel::serious;
    setup.logPath = log;
    return setup;
}

TEST(DisplayStreamerAdapt, ThermalStepDownResizesCaptureAndEncoder) {
    TempFile temp;
    StreamerHarness h(hotSetup(temp.folder / "display.jsonl"));
    h.startReady();
    h.waitForEncoder();
    h.source().push(h.queue->now().nanoseconds());
    h.waitFor([&] { return h.ipad().decoded.size() == 1; });
    EXPECT_EQ(h.ipad().decoded[0].format.width(), 1920);
    h.advance(base::Duration::seconds(1));
    h.waitFor([&] { return !h.sourceState()->sizes.empty(); });
    const PixelSize smaller = h.sourceState()->sizes.at(0);
    EXPECT_LT(smaller.width, 1920);
    // The next picture has the new size and goes out through the new encoder as a keyframe.
    h.source().push(h.queue->now().nanoseconds());
    h.waitFor([&] { return h.ipad().decoded.size() == 2; });
    EXPECT_TRUE(h.ipad().decoded[1].frame.isKeyframe);
    EXPECT_TRUE(std::any_of(h.events.begin(), h.events.end(), [&](const std::string& e) {
        return e.starts_with("encoder: H.264 4:2:0 " + smaller.description() + " ");
    }));
    // A picture of the old size after the switch is skipped.
    h.source().resize(1920, 1080);
    h.source().push(h.queue->now().nanoseconds());
    h.advance(base::Duration::seconds(1));
    SenderStats sum;
    for (const auto& event : h.all) {
        if (const auto* stats = event.as<StreamerEvent::Stats>()) {
            sum.resizes += stats->stats.resizes;
            sum.skippedResize += stats->stats.skippedResize;
        }
    }
    EXPECT_EQ(sum.resizes, 1);
    EXPECT_EQ(sum.skippedResize, 1);
    EXPECT_EQ(h.ipad().decoded.size(), 2U);
    const auto lines = adaptationLines(temp.folder / "display.jsonl");
    ASSERT_GE(lines.size(), 1U);
    // The step down also sets the tier's bit rate.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.starts_with(R"("event":"bitrate","bps":)") && l.ends_with(R"("reason":"thermal"})");
    }));
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        R"("event":"resize","width":)" + std::to_string(smaller.width) + R"(,"height":)" +
                            std::to_string(smaller.height) + R"(,"reason":"thermal"})"),
              lines.end());
}

TEST(DisplayStreamerAdapt, WithoutAdaptiveResolutionTheSizeIsOnlyLogged) {
    TempFile temp;
    auto setup = hotSetup(temp.folder / "display.jsonl");
    setup.adaptiveResolution = false;
    StreamerHarness h(setup);
    h.startReady();
    h.waitForEncoder();
    h.advance(base::Duration::seconds(2));
    EXPECT_TRUE(h.sourceState()->sizes.empty());
    const auto lines = adaptationLines(temp.folder / "display.jsonl");
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.starts_with(R"("event":"resize",)"); }));
}

}  // namespace
}  // namespace vadoruv_eze::testing
