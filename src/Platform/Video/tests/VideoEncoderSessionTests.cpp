#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Platform/Video/PictureRate.h"
#include "Platform/Video/VideoEncoderSession.h"

namespace platform::video {
namespace {

constexpr std::int64_t second = 1'000'000'000;

TEST(PictureRate, FollowsThePresentationTimes) {
    struct Case {
        const char* name;
        int nominal;
        std::vector<std::int64_t> spacings;  // between consecutive pictures
        double expected;
    };
    const auto steady = [](std::int64_t spacing, int count) {
        return std::vector<std::int64_t>(count, spacing);
    };
    auto slowedDown = steady(second / 60, 90);
    const auto slow = steady(second / 15, 16);
    slowedDown.insert(slowedDown.end(), slow.begin(), slow.end());
    auto paused = steady(second / 30, 10);
    paused.push_back(second * 3 / 10);
    const auto resumed = steady(second / 30, 10);
    paused.insert(paused.end(), resumed.begin(), resumed.end());
    const std::vector<Case> cases = {
        {"no spacing yet", 60, {}, 60.0},
        {"at the nominal rate", 60, steady(second / 60, 30), 60.0},
        {"slower than nominal", 60, steady(second / 15, 30), 15.0},
        {"the mean of unequal spacings", 60, {second / 60, second / 20}, 30.0},
        {"never above nominal", 30, steady(second / 60, 30), 30.0},
        {"a second after slowing down", 60, slowedDown, 15.0},
        {"a pause is left out", 60, paused, 30.0},
        {"only a pause", 60, {second * 3 / 10}, 60.0},
        {"pictures a pause apart", 60, steady(second * 3 / 10, 3), 60.0},
        {"the spacing just short of a pause", 60, steady(PictureRate::pauseNanos, 4), 5.0},
        // 100 ms, then six of 150 ms: the first picture is exactly a window old and still counts.
        {"a picture a whole window old",
         60,
         {second / 10, 150'000'000, 150'000'000, 150'000'000, 150'000'000, 150'000'000, 150'000'000},
         7.0},
        {"a repeated time is no spacing", 60, {second / 15, 0, second / 15}, 15.0},
    };
    for (const auto& c : cases) {
        PictureRate rate(c.nominal);
        std::int64_t time = 5 * second;
        rate.add(time);
        for (const std::int64_t spacing : c.spacings) {
            time += spacing;
            rate.add(time);
        }
        EXPECT_NEAR(rate.rate(), c.expected, 0.01) << c.name;
    }
}

TEST(PictureRate, NominalRateIsAtLeastOne) {
    PictureRate rate(0);
    EXPECT_EQ(rate.nominal(), 1);
    rate.setNominal(24);
    EXPECT_EQ(rate.nominal(), 24);
    rate.setNominal(-3);
    EXPECT_EQ(rate.nominal(), 1);
    EXPECT_DOUBLE_EQ(rate.rate(), 1.0);
}

TEST(PictureRate, DiffersBeyondATenth) {
    EXPECT_FALSE(PictureRate::differs(60, 60));
    EXPECT_FALSE(PictureRate::differs(60, 54));
    EXPECT_FALSE(PictureRate::differs(60, 66));
    EXPECT_TRUE(PictureRate::differs(60, 53.9));
    EXPECT_TRUE(PictureRate::differs(60, 66.1));
    EXPECT_TRUE(PictureRate::differs(15, 30));
}

constexpr int width = 320;
constexpr int height = 240;

// A textured picture twice the size in each direction, drawn once.
const Picture& canvas() {
    static const Picture drawn = [] {
        auto picture = Picture::make(PixelFormat::yuv420, 2 * width, 2 * height);
        EXPECT_TRUE(picture);
        for (int plane = 0; plane < 3; ++plane) {
            const int shift = plane == 0 ? 0 : 1;
            for (int y = 0; y < (2 * height) >> shift; ++y) {
                for (int x = 0; x < (2 * width) >> shift; ++x) {
                    const double wave = std::sin(x / 6.0) * std::cos(y / 5.0);
                    const int checker = ((x / 16 + y / 16) % 2) * 40;
                    const int grain =
                        static_cast<int>((static_cast<unsigned>(x * 7919 + y * 104729) * 2654435761u) >> 30) -
                        2;
                    const auto at = static_cast<std::size_t>(y * picture->strides[plane] + x);
                    picture->planes[static_cast<std::size_t>(plane)][at] = static_cast<std::uint8_t>(
                        plane == 0 ? 100.0 + 50.0 * wave + checker + grain : 128.0 + 20.0 * wave);
                }
            }
        }
        return std::move(*picture);
    }();
    return drawn;
}

// The part of the canvas that picture `index` shows: it moves a little each time.
Picture moving(int index) {
    const Picture& from = canvas();
    auto picture = Picture::make(PixelFormat::yuv420, width, height);
    EXPECT_TRUE(picture);
    const int left = (index * 6) % width;
    const int top = (index * 4) % height;
    for (int plane = 0; plane < 3; ++plane) {
        const int shift = plane == 0 ? 0 : 1;
        const auto p = static_cast<std::size_t>(plane);
        for (int y = 0; y < height >> shift; ++y) {
            std::memcpy(picture->planes[p].data() + y * picture->strides[plane],
                        from.planes[p].data() + ((top >> shift) + y) * from.strides[plane] + (left >> shift),
                        static_cast<std::size_t>(width >> shift));
        }
    }
    return std::move(*picture);
}

EncoderConfig configFor(Codec codec, std::int64_t bitRate) {
    EncoderConfig config;
    config.codec = codec;
    config.width = width;
    config.height = height;
    // Opened at the display's rate, with the cap the streamer gives.
    config.framesPerSecond = 60;
    config.keyFrameInterval = 60;
    config.averageBitRate = bitRate;
    config.capBytesPerWindow = bitRate * 3 / 16;
    config.capWindowSeconds = 1.0;
    config.lowLatency = true;
    return config;
}

const char* nameOf(Codec codec) {
    return codec == Codec::h264 ? "libx264" : "libx265";
}

// Bytes per second of presentation time hold the setting whatever rate the
// pictures come at: told as the capture rate, or only seen in their times.
TEST(VideoEncoderSession, BytesPerSecondHoldAtEveryPictureRate) {
    constexpr std::int64_t bitRate = 600'000;
    struct Case {
        Codec codec;
        int framesPerSecond;
        bool told;
    };
    std::vector<Case> cases;
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        for (const int fps : {60, 30, 15}) {
            for (const bool told : {true, false}) {
                cases.push_back({codec, fps, told});
            }
        }
    }
    for (const auto& c : cases) {
        const std::string name = std::string(nameOf(c.codec)) + " at " + std::to_string(c.framesPerSecond) +
                                 (c.told ? " fps told" : " fps seen");
        auto session = openEncoderSession(configFor(c.codec, bitRate), HardwarePolicy::softwareOnly);
        ASSERT_TRUE(session) << name;
        if (c.told) {
            ASSERT_EQ((*session)->setFrameRate(c.framesPerSecond), 0);
        }
        // Twenty seconds of stream; the last ten are counted, once the rate took hold.
        const std::int64_t spacing = second / c.framesPerSecond;
        std::size_t counted = 0;
        for (int i = 0; i < 20 * c.framesPerSecond; ++i) {
            const std::int64_t time = second + i * spacing;
            auto packets = (*session)->encode(moving(i), time, i == 0);
            ASSERT_TRUE(packets) << name << " picture " << i;
            for (const auto& packet : *packets) {
                if (packet.presentationTime.value_or(0) >= 11 * second) {
                    counted += packet.annexB.size();
                }
            }
        }
        const double bytesPerSecond = static_cast<double>(counted) / 10.0;
        EXPECT_NEAR(bytesPerSecond, static_cast<double>(bitRate) / 8.0,
                    static_cast<double>(bitRate) / 8.0 * 0.15)
            << name;
    }
}

TEST(VideoEncoderSession, FrameRateBelowOneIsRefused) {
    auto session = openEncoderSession(configFor(Codec::h264, 600'000), HardwarePolicy::softwareOnly);
    ASSERT_TRUE(session);
    EXPECT_LT((*session)->setFrameRate(0), 0);
    EXPECT_EQ((*session)->setFrameRate(1), 0);
}

// Encoders that read their rates only when they open: libx265, and libx264
// without a cap. Rates equal to those in force open nothing again; new ones
// open again at the next keyframe; an open that fails there leaves the running
// context encoding, and the keyframe after tries again.
TEST(VideoEncoderSession, OpensAgainOnlyForNewRatesAndSurvivesAFailedOpen) {
    struct Case {
        Codec codec;
        bool capped;
    };
    for (const Case c : {Case{Codec::hevc, true}, Case{Codec::h264, false}}) {
        const std::string name = std::string(nameOf(c.codec)) + (c.capped ? " capped" : " uncapped");
        auto config = configFor(c.codec, 600'000);
        if (!c.capped) {
            config.capBytesPerWindow = 0;
        }
        config.keyFrameInterval = 10;
        int opens = 0;
        int refuseFrom = 0;  // refuse this open and later ones; 0 refuses none
        auto session = openCheckedEncoderSession(config, HardwarePolicy::softwareOnly, [&] {
            ++opens;
            return refuseFrom != 0 && opens >= refuseFrom ? -12 : 0;
        });
        ASSERT_TRUE(session) << name;
        int picture = 0;
        const auto encodeNext = [&](bool force) {
            auto packets = (*session)->encode(moving(picture), second + picture * (second / 60), force);
            ++picture;
            return packets;
        };
        // The rates it opened with, given again, open nothing again.
        ASSERT_EQ(
            (*session)->setBitRate(config.averageBitRate, config.capBytesPerWindow, config.capWindowSeconds),
            0);
        ASSERT_EQ((*session)->setFrameRate(60), 0);
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(encodeNext(i == 0)) << name;
        }
        EXPECT_EQ(opens, 1) << name;

        // The open for new rates fails: every picture still encodes.
        refuseFrom = 2;
        ASSERT_EQ((*session)->setBitRate(300'000, c.capped ? 300'000 * 3 / 16 : 0, 1.0), 0);
        std::size_t bytes = 0;
        for (int i = 0; i < 25; ++i) {
            auto packets = encodeNext(i == 0);
            ASSERT_TRUE(packets) << name << " picture " << picture;
            for (const auto& packet : *packets) {
                bytes += packet.annexB.size();
            }
        }
        EXPECT_GT(bytes, 0u) << name;
        // Tried at the forced keyframe and at each one the library made after it.
        EXPECT_GE(opens, 3) << name;

        // Once opening works again, the next keyframe opens with the new rates.
        refuseFrom = 0;
        const int before = opens;
        for (int i = 0; i < 12; ++i) {
            ASSERT_TRUE(encodeNext(i == 0)) << name;
        }
        EXPECT_EQ(opens, before + 1) << name;
        auto rest = (*session)->flush();
        ASSERT_TRUE(rest) << name;
    }
}

}  // namespace
}  // namespace platform::video
