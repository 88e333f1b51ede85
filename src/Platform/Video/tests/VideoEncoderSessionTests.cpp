#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Video/PictureRate.h"
#include "Platform/Video/VideoEncoderSession.h"
#include "testing/ScreenActivity/ScreenActivity.h"

namespace platform::video {
namespace video_encoder_session_tests {
namespace {

constexpr std::int64_t second = 1'000'000'000;

TEST(PictureRate, MeasuresTheLastSecondWithoutPauses) {
    struct Case {
        const char* name;
        int nominal;
        std::vector<std::int64_t> spacings;  // between consecutive pictures
        std::optional<double> expected;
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
        {"no spacing yet", 60, {}, std::nullopt},
        {"at the nominal rate", 60, steady(second / 60, 30), 60.0},
        {"slower than nominal", 60, steady(second / 15, 30), 15.0},
        {"the mean of unequal spacings", 60, {second / 60, second / 20}, 30.0},
        {"never above nominal", 30, steady(second / 60, 30), 30.0},
        {"a second after slowing down", 60, slowedDown, 15.0},
        {"a pause is left out", 60, paused, 30.0},
        {"only a pause", 60, {second * 3 / 10}, std::nullopt},
        {"pictures a pause apart", 60, steady(second * 3 / 10, 3), std::nullopt},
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
        ASSERT_EQ(rate.measured().has_value(), c.expected.has_value()) << c.name;
        if (c.expected) {
            EXPECT_NEAR(*rate.measured(), *c.expected, 0.01) << c.name;
        }
    }
}

TEST(PictureRate, NominalRateIsAtLeastOne) {
    PictureRate rate(0);
    EXPECT_EQ(rate.nominal(), 1);
    EXPECT_DOUBLE_EQ(rate.rate(), 1.0);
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

// When the rate in force moves, and to what, for pictures whose times alone
// tell their rate: the first step settles it at `start`, the others follow.
TEST(PictureRate, RisesAtOnceAndComesDownOnlyToItsBursts) {
    struct Step {
        std::int64_t spacing;
        int count;
    };
    struct Case {
        const char* name;
        int start;
        std::vector<Step> steps;
        double expected;
        // The picture after the first step at which the rate last moved; 0 for none.
        int movedAt;
    };
    std::vector<Step> wobbling;
    for (int i = 0; i < 40; ++i) {
        // 150 ms and 250 ms in turn: every other spacing is a pause, so no burst.
        wobbling.push_back({i % 2 == 0 ? 150'000'000 : 250'000'000, 1});
    }
    std::vector<Step> pausing{{second / 60, 60}};
    pausing.insert(pausing.end(), wobbling.begin(), wobbling.end());
    const std::vector<Case> cases = {
        {"steady at the rate in force", 60, {{second / 60, 60}, {second / 60, 240}}, 60.0, 0},
        // Three spacings that each show half as fast again are enough.
        {"a sudden rise", 15, {{second / 15, 120}, {second / 60, 3}}, 60.0, 3},
        {"two fast spacings are not", 15, {{second / 15, 120}, {second / 60, 2}}, 15.0, 0},
        {"nor three with a slow one among them",
         15,
         {{second / 15, 120}, {second / 60, 2}, {second / 15, 1}, {second / 60, 1}},
         15.0,
         0},
        {"a rise by less than half waits a second", 40, {{second / 40, 240}, {second / 55, 50}}, 40.0, 0},
        // The mean passes 44 at the 16th picture and stays: a second later, at the 71st.
        {"and then follows", 40, {{second / 40, 240}, {second / 55, 120}}, 55.0, 71},
        // 60 to 15: the last burst at 60 ends with the last picture at 60; the
        // 75th picture at 15 comes exactly 5 s after it, the 76th is the first
        // for which it has left the look back.
        {"a fall waits until no faster burst is left", 60, {{second / 60, 120}, {second / 15, 76}}, 15.0, 76},
        {"a fall is not followed sooner", 60, {{second / 60, 120}, {second / 15, 75}}, 60.0, 0},
        // 60 to 45: bursts at 45 are more than two thirds of 60.
        {"a small fall is no fall", 60, {{second / 60, 120}, {second / 45, 600}}, 60.0, 0},
        {"pauses in a slow rate keep it where it is", 60, pausing, 60.0, 0},
        // Spacings of exactly a pause's length still make bursts: 5 a second,
        // down from 60 once the last burst at 60 is more than 5 s old.
        {"spacings a pause long are no pause",
         60,
         {{second / 60, 60}, {PictureRate::pauseNanos, 30}},
         5.0,
         26},
        // Bursts at 20 after a second at 60: the fall waits for the 60 to leave.
        {"down to a third", 60, {{second / 60, 60}, {second / 20, 110}}, 20.0, 101},
        // Down to 20 first; then, after a pause longer than the window, 25 a
        // second (more than a tenth above, less than half): the wait starts
        // with the first spacing after the pause, at the second picture, and
        // ends 25 spacings later to the nanosecond.
        {"a slow rise waits a second from the first spacing",
         20,
         {{second / 20, 120}, {2 * second, 1}, {second / 25, 26}},
         25.0,
         27},
        {"and not a nanosecond less", 20, {{second / 20, 120}, {2 * second, 1}, {second / 25, 25}}, 20.0, 0},
        // After a pause longer than the window only the pictures since count:
        // three fast spacings are still enough.
        {"a rise just after a long pause",
         15,
         {{second / 15, 120}, {2 * second, 1}, {second / 60, 3}},
         60.0,
         4},
        {"repeated times are no rise", 15, {{second / 15, 120}, {0, 3}}, 15.0, 0},
    };
    for (const auto& c : cases) {
        PictureRate rate(60);
        std::int64_t time = 5 * second;
        rate.add(time);
        int picture = 0;
        int movedAt = 0;
        for (std::size_t s = 0; s < c.steps.size(); ++s) {
            for (int i = 0; i < c.steps[s].count; ++i) {
                time += c.steps[s].spacing;
                ++picture;
                if (rate.add(time) && s > 0) {
                    movedAt = picture;
                }
            }
            if (s == 0) {
                ASSERT_NEAR(rate.rate(), c.start, 0.01) << c.name << ": the start";
                picture = 0;
            }
        }
        EXPECT_NEAR(rate.rate(), c.expected, 0.01) << c.name;
        EXPECT_EQ(movedAt, c.movedAt) << c.name;
    }
}

// Pictures of a person at work, a minute each, over many seeds: the rate in
// force moves about once a minute (from the display's rate to the typing's),
// comes back down after a scroll or a held key, and gives each picture about
// what the setting gives it: no second spends over one and a half times the
// setting (each picture spends the setting over the rate in force), and while
// typing the seconds spend a fair share of it.
TEST(PictureRate, PeopleAtWorkSeldomMoveTheRateAndSpendNearTheSetting) {
    namespace activity = testing_screen_activity;
    struct Case {
        const char* name;
        std::vector<std::int64_t> (*minute)(std::uint32_t);
        double meanMoves;  // at most, over the seeds
        int mostMoves;     // at most, in any one minute
    };
    const std::vector<Case> cases = {
        {"typing", activity::typingMinute, 1.3, 3},
        // Down from the scroll's 60 once.
        {"scrolling, then typing", activity::scrollThenTypeMinute, 1.3, 3},
        // Each held key goes up and comes back down: five at most.
        {"typing with two held keys", activity::keyRepeatMinute, 5.0, 8},
    };
    for (const auto& c : cases) {
        int moves = 0;
        int seeds = 0;
        double typingSpend = 0;
        int typingSeconds = 0;
        for (std::uint32_t seed = 1; seed <= 50; ++seed, ++seeds) {
            const auto times = c.minute(seed);
            PictureRate rate(60);
            int movesNow = 0;
            // Each picture spends the setting over the rate in force: the share of the setting, by second.
            std::map<std::int64_t, double> spent;
            for (const std::int64_t time : times) {
                movesNow += rate.add(time) ? 1 : 0;
                spent[time / second] += 1.0 / rate.rate();
            }
            EXPECT_LE(movesNow, c.mostMoves) << c.name << ", seed " << seed;
            moves += movesNow;
            for (const auto& [window, share] : spent) {
                EXPECT_LE(share, 1.5)
                    << c.name << ", seed " << seed << ", the second from " << window << " s";
                // The seconds of typing alone, once the rate in force had time to follow.
                const bool typingAlone = window >= 12 && (window < 20 || window >= 30) && window < 40;
                if (typingAlone) {
                    typingSpend += share;
                    ++typingSeconds;
                }
            }
        }
        EXPECT_LE(static_cast<double>(moves) / seeds, c.meanMoves) << c.name;
        // Typing keeps a fair share of the setting: a rate in force stuck at the
        // display's rate after a scroll or a held key would spend a tenth of it.
        EXPECT_GE(typingSpend / typingSeconds, 0.3) << c.name;
    }
}

// Told a new capture rate, the rate in force is that rate at once, and the
// pictures before it no longer count.
TEST(PictureRate, AToldRateHoldsAtOnce) {
    PictureRate rate(60);
    std::int64_t time = second;
    for (int i = 0; i < 40; ++i) {
        rate.add(time += second / 15);
    }
    ASSERT_NEAR(rate.rate(), 15.0, 0.01);
    rate.setNominal(30);
    EXPECT_DOUBLE_EQ(rate.rate(), 30.0);
    EXPECT_FALSE(rate.measured());
    // Pictures at the told rate change nothing.
    for (int i = 0; i < 60; ++i) {
        EXPECT_FALSE(rate.add(time += second / 30));
    }
    // Told 60 while pictures come at 20: the bursts before the telling are
    // forgotten, so the rate comes down as soon as there are twenty at 20,
    // one each picture from the fourth.
    rate.setNominal(60);
    int movedAt = 0;
    for (int picture = 1; picture <= 30; ++picture) {
        if (rate.add(time += second / 20)) {
            movedAt = picture;
        }
    }
    EXPECT_EQ(movedAt, 23);
    EXPECT_NEAR(rate.rate(), 20.0, 0.01);
    rate.setNominal(30);
    rate.setNominal(120);
    EXPECT_DOUBLE_EQ(rate.rate(), 120.0);
    // Telling the capture rate in force again forgets nothing and moves nothing.
    rate.add(time += second / 120);
    rate.add(time += second / 120);
    rate.setNominal(120);
    EXPECT_TRUE(rate.measured());
    EXPECT_DOUBLE_EQ(rate.rate(), 120.0);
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

// The part of the canvas whose top-left corner is at (left, top), wrapped.
Picture slid(int left, int top) {
    const Picture& from = canvas();
    auto picture = Picture::make(PixelFormat::yuv420, width, height);
    EXPECT_TRUE(picture);
    left = (left % width) & ~1;
    top = (top % height) & ~1;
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

// The part of the canvas that picture `index` shows: it moves a little each time.
Picture moving(int index) {
    return slid(index * 6, index * 4);
}

// What shows at a presentation time when the canvas slides at a steady speed
// (120 pixels a second across, 80 down), whatever the picture rate.
Picture slidingAt(std::int64_t time) {
    const auto millis = static_cast<int>(time / 1'000'000);
    return slid(millis * 120 / 1000, millis * 80 / 1000);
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

// A session that opens again for a new picture rate: libx264 with a cap
// follows one between pictures (it changes its rates live), so it is taken
// without a cap here, where it has no rate buffer to change and opens again
// like libx265.
EncoderConfig reopeningConfigFor(Codec codec, std::int64_t bitRate) {
    auto config = configFor(codec, bitRate);
    if (codec == Codec::h264) {
        config.capBytesPerWindow = 0;
    }
    return config;
}

const char* nameOf(Codec codec) {
    return codec == Codec::h264 ? "libx264" : "libx265";
}

// Bytes per second of presentation time hold the setting whatever rate the
// pictures come at: told as the capture rate, or only seen in their times;
// with the streamer's cap, and without one, where the average alone holds them.
TEST(VideoEncoderSession, BytesPerSecondHoldAtEveryPictureRate) {
    constexpr std::int64_t bitRate = 600'000;
    struct Case {
        Codec codec;
        int framesPerSecond;
        bool told;
        bool capped = true;
    };
    std::vector<Case> cases;
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        for (const int fps : {60, 30, 15}) {
            for (const bool told : {true, false}) {
                cases.push_back({codec, fps, told});
            }
        }
        cases.push_back({codec, 60, true, false});
        cases.push_back({codec, 15, true, false});
    }
    for (const auto& c : cases) {
        const std::string name = std::string(nameOf(c.codec)) + " at " + std::to_string(c.framesPerSecond) +
                                 (c.told ? " fps told" : " fps seen") + (c.capped ? "" : ", no cap");
        auto config = configFor(c.codec, bitRate);
        if (!c.capped) {
            config.capBytesPerWindow = 0;
        }
        auto session = openEncoderSession(config, HardwarePolicy::softwareOnly);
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
        // libx265 runs 4-16 % over this pattern at 15-60 pictures a second,
        // told or seen; where its context opened again (a second into the
        // stream for a rate seen, at the first picture for one told) moves it
        // by a few percent more, so it is held to a fifth.
        const double tolerance = c.codec == Codec::hevc ? 0.2 : 0.15;
        EXPECT_NEAR(bytesPerSecond, static_cast<double>(bitRate) / 8.0,
                    static_cast<double>(bitRate) / 8.0 * tolerance)
            << name;
    }
}

// Bytes per 1 s window of presentation time, by window, of pictures sliding at
// a steady speed: `from` pictures a second until `change`, `to` after it, the
// new rate told to the session at the change when `told` (and `from` before the
// first picture); otherwise the session sees it in the pictures' times only.
std::map<std::int64_t, double> bytesPerWindow(Codec codec, std::int64_t bitRate, int from, int to, bool told,
                                              std::int64_t change, std::int64_t end) {
    std::map<std::int64_t, double> windows;
    // Opened at the display's rate with a keyframe every 60 pictures.
    auto session = openEncoderSession(configFor(codec, bitRate), HardwarePolicy::softwareOnly);
    EXPECT_TRUE(session);
    if (!session || (told && (*session)->setFrameRate(from) != 0)) {
        return windows;
    }
    bool changed = false;
    for (std::int64_t time = second; time < end;) {
        if (!changed && time >= change) {
            changed = true;
            if (told && (*session)->setFrameRate(to) != 0) {
                return {};
            }
        }
        auto packets = (*session)->encode(slidingAt(time), time, time == second);
        EXPECT_TRUE(packets);
        if (!packets) {
            return {};
        }
        for (const auto& packet : *packets) {
            windows[packet.presentationTime.value_or(0) / second] +=
                static_cast<double>(packet.annexB.size());
        }
        time += second / (changed ? to : from);
    }
    return windows;
}

// Across a change of picture rate, told (the capture rate) or only seen in the
// presentation times, by 1 s windows of presentation time: none carries more
// than the cap (one and a half times the setting); from two seconds after the
// rate in force followed the change none falls below 60 % of it (a picture
// rate that fell is made up within about a second, not at the next
// keyframe); and one keyframe interval after that the windows hold the
// setting again within 15 %. The rate in force follows a change told, or a
// rise seen, at once, and a fall seen once no faster burst is left in its look
// back (PictureRate): until then the session spends less, never more. libx265 at
// 15 pictures a second runs 15-30 % over the setting with or without a change
// (its own rate control with a keyframe every four seconds; told 15 from the
// start it gives the same), so there it is held to 30 %.
TEST(VideoEncoderSession, BytesPerSecondStayBoundedAcrossAChangeOfPictureRate) {
    constexpr std::int64_t bitRate = 600'000;
    constexpr double budget = bitRate / 8.0;  // bytes a second
    constexpr std::int64_t change = 5 * second;
    constexpr int keyFrameInterval = 60;  // as configFor opens it
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        for (const auto& [from, to] : {std::pair{60, 15}, std::pair{15, 60}, std::pair{30, 60}}) {
            // One keyframe interval at the new rate, in whole seconds; then whole
            // keyframe intervals, three seconds at least, are averaged.
            const std::int64_t interval = (keyFrameInterval + to - 1) / to * second;
            const std::int64_t averaged = std::max(interval, 3 * second);
            const double tolerance = codec == Codec::hevc && to == 15 ? 0.3 : 0.15;
            for (const bool told : {true, false}) {
                const std::int64_t followed =
                    change + (told || to > from ? 0 : PictureRate::fallLookbackNanos + second / to);
                const std::int64_t end = followed + interval + averaged;
                const std::string name = std::string(nameOf(codec)) + " " + std::to_string(from) + " to " +
                                         std::to_string(to) + (told ? " fps told" : " fps seen");
                auto windows = bytesPerWindow(codec, bitRate, from, to, told, change, end);
                double settled = 0;
                for (std::int64_t window = change / second; window < end / second; ++window) {
                    const double bytes = windows[window];
                    EXPECT_LE(bytes, 1.5 * budget) << name << ", the second from " << window << " s";
                    if (window >= followed / second + 2) {
                        EXPECT_GE(bytes, 0.6 * budget) << name << ", the second from " << window << " s";
                    }
                    if (window >= (followed + interval) / second) {
                        settled += bytes / static_cast<double>(averaged / second);
                    }
                }
                EXPECT_NEAR(settled, budget, tolerance * budget)
                    << name << ": a second on average " << interval / second << " s after the change";
            }
        }
    }
}

// The most any second of presentation time carries, in bytes: each window
// [t, t + 1 s) that starts at a packet, of packets given as (time, bytes).
std::pair<std::int64_t, double> busiestSecond(
    const std::vector<std::pair<std::int64_t, std::size_t>>& packets) {
    std::pair<std::int64_t, double> busiest{0, 0.0};
    std::size_t end = 0;
    double inWindow = 0;
    for (std::size_t start = 0; start < packets.size(); ++start) {
        while (end < packets.size() && packets[end].first < packets[start].first + second) {
            inWindow += static_cast<double>(packets[end].second);
            ++end;
        }
        if (inWindow > busiest.second) {
            busiest = {packets[start].first, inWindow};
        }
        inWindow -= static_cast<double>(packets[start].second);
    }
    return busiest;
}

// Pictures no encoder can shrink fill any budget: 640x360 noise at 2 Mbit/s.
// From the first picture after the session opens, across a change of picture
// rate told (the capture rate) or only seen in the presentation times, and
// across the new start that either may bring, no second carries more than the
// cap, one and a half times the setting; the keyframe of each opening
// included. A fall seen in the times is followed some seconds later, so those
// rows run until the rate in force has followed it. In the last rows the
// picture stands still until the noise starts 300 ms before a new start: the
// rate buffer spent just before it must not be granted again after it.
TEST(VideoEncoderSession, NoiseKeepsEverySecondWithinTheCap) {
    constexpr int noiseWidth = 640;
    constexpr int noiseHeight = 360;
    constexpr std::int64_t bitRate = 2'000'000;
    constexpr double cap = 1.5 * bitRate / 8.0;  // bytes a second
    constexpr std::int64_t change = 2 * second;
    // Noise pictures in turn: each differs from the one before throughout.
    std::vector<Picture> pool;
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
        pool.push_back(testing_screen_activity::noise(noiseWidth, noiseHeight, seed));
    }
    struct Row {
        int from;
        int to;
        bool told;
        std::int64_t stillUntil;  // the first picture shows until then
    };
    std::vector<Row> rows;
    for (const auto& [from, to] : {std::pair{60, 15}, std::pair{15, 60}, std::pair{30, 60}}) {
        rows.push_back({from, to, true, 0});
        rows.push_back({from, to, false, 0});
    }
    rows.push_back({60, 15, true, change - 300 * testing_screen_activity::millisecond});
    rows.push_back({15, 60, true, change - 300 * testing_screen_activity::millisecond});
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        for (const auto& [from, to, told, stillUntil] : rows) {
            {
                const std::string name = std::string(nameOf(codec)) + " " + std::to_string(from) + " to " +
                                         std::to_string(to) + (told ? " fps told" : " fps seen") +
                                         (stillUntil > 0 ? ", still before" : "");
                auto config = configFor(codec, bitRate);
                config.width = noiseWidth;
                config.height = noiseHeight;
                int opens = 0;
                auto session =
                    openCheckedEncoderSession(config, HardwarePolicy::softwareOnly,
                                              {.open = [&] { return ++opens, 0; }, .endRunning = {}});
                ASSERT_TRUE(session) << name;
                if (told) {
                    ASSERT_EQ((*session)->setFrameRate(from), 0) << name;
                }
                const std::int64_t end = change + (!told && to < from ? 7 : 2) * second;
                std::vector<std::pair<std::int64_t, std::size_t>> packets;
                bool changed = false;
                std::size_t picture = 0;
                for (std::int64_t time = second; time < end; time += second / (changed ? to : from)) {
                    if (!changed && time >= change) {
                        changed = true;
                        if (told) {
                            ASSERT_EQ((*session)->setFrameRate(to), 0) << name;
                        }
                    }
                    const Picture& shown = time < stillUntil ? pool[0] : pool[picture++ % pool.size()];
                    auto encoded = (*session)->encode(shown, time, time == second);
                    ASSERT_TRUE(encoded) << name;
                    for (const auto& packet : *encoded) {
                        packets.emplace_back(packet.presentationTime.value_or(0), packet.annexB.size());
                    }
                }
                const auto [at, bytes] = busiestSecond(packets);
                EXPECT_LE(bytes, cap)
                    << name << ": " << bytes / cap * 1.5 << " times the setting in the second from "
                    << static_cast<double>(at) / second << " s, " << opens << " opens";
            }
        }
    }
}

// A desktop where only typing and a blinking cursor change the picture: the
// changed pictures' rate wobbles (keys 80-220 ms apart within a word, pauses
// between words and sentences, a blink every 530 ms), and the encoder opens
// again seldom. Sixty seconds of such pictures, on the 60 Hz capture clock.
// libx264 follows the picture rate without opening again at all; libx265
// opens again once, from the display's rate to the typing's.
TEST(VideoEncoderSession, TypingAndABlinkingCursorSeldomOpenTheEncoderAgain) {
    const auto times = testing_screen_activity::typingMinute(12345);
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        int opens = 0;
        auto session = openCheckedEncoderSession(configFor(codec, 600'000), HardwarePolicy::softwareOnly,
                                                 {.open = [&] { return ++opens, 0; }, .endRunning = {}});
        ASSERT_TRUE(session);
        for (std::size_t i = 0; i < times.size(); ++i) {
            ASSERT_TRUE((*session)->encode(moving(static_cast<int>(i)), times[i], i == 0));
        }
        // Each open again costs a keyframe and, where the rate differs, a new stream format.
        EXPECT_EQ(opens - 1, codec == Codec::h264 ? 0 : 1)
            << nameOf(codec) << ", " << times.size() << " pictures in a minute";
    }
}

// Opening again ends the running context; when that ends with an error, the
// pictures it held are lost: the picture at hand fails with that status
// instead of the loss passing unseen, and the next one goes on in the new
// context, as a keyframe.
TEST(VideoEncoderSession, AFailedEndOfTheRunningContextFailsThePictureAtHand) {
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        SCOPED_TRACE(nameOf(codec));
        int opens = 0;
        int endStatus = 0;
        auto session = openCheckedEncoderSession(
            reopeningConfigFor(codec, 600'000), HardwarePolicy::softwareOnly,
            {.open = [&] { return ++opens, 0; }, .endRunning = [&] { return endStatus; }});
        ASSERT_TRUE(session);
        std::int64_t time = second;
        for (int i = 0; i < 5; ++i) {
            ASSERT_TRUE((*session)->encode(moving(i), time += second / 60, i == 0));
        }
        // Told a new capture rate: the next picture opens a new context.
        endStatus = -5;
        ASSERT_EQ((*session)->setFrameRate(30), 0);
        const auto failed = (*session)->encode(moving(5), time += second / 30, false);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), -5);
        EXPECT_EQ(opens, 2);
        endStatus = 0;
        const auto next = (*session)->encode(moving(6), time += second / 30, false);
        ASSERT_TRUE(next);
        ASSERT_FALSE(next->empty());
        EXPECT_TRUE(next->back().keyframe);
        EXPECT_EQ(opens, 2);
        // A clean end passes the pictures on.
        ASSERT_EQ((*session)->setFrameRate(60), 0);
        EXPECT_TRUE((*session)->encode(moving(7), time += second / 60, false));
        EXPECT_EQ(opens, 3);
    }
}

// An open for a new picture rate that the library refuses is tried again at
// the keyframes the running context makes, not at every picture; once one
// succeeds, the next new rate opens again at once.
TEST(VideoEncoderSession, ARefusedOpenForANewPictureRateIsTriedAtKeyframes) {
    auto config = reopeningConfigFor(Codec::h264, 600'000);
    config.keyFrameInterval = 10;
    int opens = 0;
    bool refuse = false;
    auto session =
        openCheckedEncoderSession(config, HardwarePolicy::softwareOnly,
                                  {.open = [&] { return ++opens, refuse ? -12 : 0; }, .endRunning = {}});
    ASSERT_TRUE(session);
    std::int64_t time = second;
    const auto encodeUpTo = [&](int& picture, int last) {
        for (; picture <= last; ++picture) {
            ASSERT_TRUE((*session)->encode(moving(picture), time += second / 30, picture == 0));
        }
    };
    int picture = 0;
    encodeUpTo(picture, 2);
    refuse = true;
    ASSERT_EQ((*session)->setFrameRate(30), 0);
    encodeUpTo(picture, 25);  // tried at pictures 3, 10 and 20
    EXPECT_EQ(opens, 4);
    refuse = false;
    encodeUpTo(picture, 30);  // opens at 30
    EXPECT_EQ(opens, 5);
    ASSERT_EQ((*session)->setFrameRate(60), 0);
    encodeUpTo(picture, 33);  // at once, at 31
    EXPECT_EQ(opens, 6);
}

// A new bit rate opens the session again on the keyframe the library makes
// anyway, also after a new picture rate opened it at another picture: the
// keyframes stay one every interval from the last opening, with none extra.
TEST(VideoEncoderSession, ANewBitRateOpensAgainOnTheLibrarysOwnKeyframe) {
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        SCOPED_TRACE(nameOf(codec));
        auto config = reopeningConfigFor(codec, 600'000);
        config.keyFrameInterval = 10;
        int opens = 0;
        auto session = openCheckedEncoderSession(config, HardwarePolicy::softwareOnly,
                                                 {.open = [&] { return ++opens, 0; }, .endRunning = {}});
        ASSERT_TRUE(session);
        std::vector<int> keyframes;
        std::int64_t time = second;
        for (int picture = 0; picture < 30; ++picture) {
            if (picture == 5) {
                ASSERT_EQ((*session)->setFrameRate(30), 0);  // opens again at this picture
            }
            if (picture == 7) {
                ASSERT_EQ((*session)->setBitRate(300'000, 300'000 * 3 / 16, 1.0), 0);  // waits for picture 15
            }
            auto packets = (*session)->encode(moving(picture), time, picture == 0);
            time += second / (picture < 5 ? 60 : 30);
            ASSERT_TRUE(packets);
            for (const auto& packet : *packets) {
                if (packet.keyframe) {
                    keyframes.push_back(picture);
                }
            }
        }
        EXPECT_EQ(keyframes, (std::vector<int>{0, 5, 15, 25}));
        EXPECT_EQ(opens, 3);
    }
}

// libx264 with a cap takes a new picture rate between two pictures: no new
// start and no keyframe, told or seen.
TEST(VideoEncoderSession, LibX264FollowsANewPictureRateWithoutOpeningAgain) {
    int opens = 0;
    auto session = openCheckedEncoderSession(configFor(Codec::h264, 600'000), HardwarePolicy::softwareOnly,
                                             {.open = [&] { return ++opens, 0; }, .endRunning = {}});
    ASSERT_TRUE(session);
    std::vector<int> keyframes;
    std::int64_t time = second;
    for (int picture = 0; picture < 50; ++picture) {
        if (picture == 10) {
            ASSERT_EQ((*session)->setFrameRate(30), 0);
        }
        // Told 30 at picture 10; from picture 40 on they come at 60 a second again, seen only.
        const auto packets = (*session)->encode(moving(picture), time, picture == 0);
        time += picture < 10 ? second / 60 : picture < 40 ? second / 30 : second / 60;
        ASSERT_TRUE(packets);
        for (const auto& packet : *packets) {
            if (packet.keyframe) {
                keyframes.push_back(picture);
            }
        }
    }
    EXPECT_EQ(keyframes, std::vector<int>{0});
    EXPECT_EQ(opens, 1);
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
        auto session =
            openCheckedEncoderSession(config, HardwarePolicy::softwareOnly,
                                      {.open =
                                           [&] {
                                               ++opens;
                                               return refuseFrom != 0 && opens >= refuseFrom ? -12 : 0;
                                           },
                                       .endRunning = {}});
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
}  // namespace video_encoder_session_tests
}  // namespace platform::video
