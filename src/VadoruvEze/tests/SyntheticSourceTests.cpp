/*
 * Checks the test pattern's pixels against positions worked out by hand, then its timing, and
 * lastly the order and texts of the codec benchmark modes. The drawing tests need no source
 * object: they ask for a picture by frame number. The timing test drives a ManualExecutor, so a
 * second of frames passes without any real waiting, and it walks one source through start, resize
 * and stop in that order.
 */
#include <gtest/gtest.h>

#include "Platform/Executor/ManualExecutor.h"
#include "VadoruvEze/CodecBenchMode.h"
#include "VadoruvEze/SyntheticSource.h"

namespace vadoruv_eze {
namespace {

constexpr std::array<std::uint8_t, 4> background = {36, 23, 20, 255};
constexpr std::array<std::uint8_t, 4> vertical = {255, 150, 140, 255};
constexpr std::array<std::uint8_t, 4> horizontal = {77, 204, 255, 255};
constexpr std::array<std::uint8_t, 4> white = {255, 255, 255, 255};
constexpr std::array<std::uint8_t, 4> dim = {64, 64, 64, 255};

TEST(SyntheticSource, BarsMoveWithTheFrameNumber) {
    const PixelSize size{1200, 720};
    // Frame 1: the vertical bar at x = w/120 (20 px wide), the horizontal one at
    // y = h/180 from the bottom (12 px high).
    const auto first = SyntheticSource::draw(size, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->bgraAt(10, 300), vertical);
    EXPECT_EQ(first->bgraAt(29, 300), vertical);
    EXPECT_EQ(first->bgraAt(9, 300), background);
    EXPECT_EQ(first->bgraAt(30, 300), background);
    EXPECT_EQ(first->bgraAt(600, 720 - 4 - 1), horizontal);
    EXPECT_EQ(first->bgraAt(600, 720 - 4 - 12), horizontal);
    EXPECT_EQ(first->bgraAt(600, 720 - 4 - 13), background);
    EXPECT_EQ(first->bgraAt(600, 719), background);
    // Frame 120: the vertical bar back at x 0; frame 180: the horizontal one at the bottom.
    EXPECT_EQ(SyntheticSource::draw(size, 120)->bgraAt(0, 300), vertical);
    EXPECT_EQ(SyntheticSource::draw(size, 180)->bgraAt(600, 719), horizontal);
}

TEST(SyntheticSource, SquaresShowTheFrameInBinary) {
    const PixelSize size{1200, 720};
    // Squares of side 48 at x = 60 (i + 2), 30 px above the bottom; frame 5 is 101.
    const auto picture = SyntheticSource::draw(size, 5);
    // The middle of a square: 30 px up to its lower edge and half of its 48 px side give row 666.
    // Across, bit 0 is read at x = 144 and bit 15 at x = 1044.
    const int y = 720 - 30 - 24;
    for (int bit = 0; bit < 16; ++bit) {
        const int x = 60 * (bit + 2) + 24;
        EXPECT_EQ(picture->bgraAt(x, y), (bit == 0 || bit == 2) ? white : dim) << bit;
    }
}

TEST(SyntheticSource, RunsAtSixtyFramesASecondUntilStopped) {
    platform::executor::ManualExecutor queue;
    SyntheticSource source({64, 36});
    std::vector<Frame> frames;
    ASSERT_TRUE(source.start(queue, [&](Frame frame) { frames.push_back(std::move(frame)); }, nullptr));
    // A second start while running adds no timer.
    ASSERT_TRUE(source.start(queue, [&](Frame frame) { frames.push_back(std::move(frame)); }, nullptr));
    // The frame at 0 ns is followed by 59 more; the next falls due at 60 x 16,666,667 =
    // 1,000,000,020 ns, just past the second. A second timer would have doubled the count.
    queue.advanceBy(base::Duration::seconds(1));
    // The first frame at once, then one every 16,666,667 ns.
    EXPECT_EQ(frames.size(), 60u);
    EXPECT_TRUE(frames.back().changed);
    EXPECT_EQ(frames.back().image->width, 64);

    EXPECT_FALSE(source.resize(1, 1000));
    EXPECT_TRUE(source.resize(32, 18));
    EXPECT_EQ(source.outputSize(), (PixelSize{32, 18}));
    // The new size shows from the next frame on, so one interval has to pass before the picture is
    // looked at.
    queue.advanceBy(SyntheticSource::interval);
    EXPECT_EQ(frames.back().image->width, 32);
    EXPECT_FALSE(source.setFrameRate(30));
    EXPECT_EQ(source.displayRefreshRate(), 60);

    source.stop();
    // After the stop no frame comes and resizing is refused, which leaves the last accepted size
    // in place.
    const auto count = frames.size();
    queue.advanceBy(base::Duration::seconds(1));
    EXPECT_EQ(frames.size(), count);
    EXPECT_FALSE(source.resize(64, 36));
    EXPECT_EQ(source.outputSize(), (PixelSize{32, 18}));
}

TEST(CodecBenchMode, DescriptionsAndOrder) {
    const auto modes = CodecBenchMode::all();
    std::vector<std::string> texts;
    for (const auto& mode : modes) {
        texts.push_back(mode.description());
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"H.264 4:2:0, changed frames only", "HEVC 4:2:0, changed frames only",
                                               "HEVC 4:4:4, changed frames only", "H.264 4:2:0, every frame",
                                               "HEVC 4:4:4, every frame"}));
    EXPECT_EQ(CodecBenchMode::h264ChangedOnly(), modes[0]);
}

}  // namespace
}  // namespace vadoruv_eze
