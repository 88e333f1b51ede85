#include <gtest/gtest.h>

#include <sched.h>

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
#include "Platform/Video/tests/CappedOpenings.h"
#include "testing/ScreenActivity/ScreenActivity.h"

namespace platform::video {
namespace video_encoder_session_tests {
namespace {

constexpr std::int64_t second = 1'000'000'000;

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
// with the streamer's cap, and without one, where the average alone holds
// them; and with a cap of three times the average, whose buffer fills faster
// than the average (libx264 then reads its average only when it opens).
TEST(VideoEncoderSession, BytesPerSecondHoldAtEveryPictureRate) {
    constexpr std::int64_t bitRate = 600'000;
    struct Case {
        Codec codec;
        int framesPerSecond;
        bool told;
        int capHalves = 3;  // the cap, in halves of the average: 0 none, 3 the streamer's
    };
    std::vector<Case> cases;
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        for (const int fps : {60, 30, 15}) {
            for (const bool told : {true, false}) {
                cases.push_back({codec, fps, told});
            }
        }
        cases.push_back({codec, 60, true, 0});
        cases.push_back({codec, 15, true, 0});
    }
    cases.push_back({Codec::h264, 15, false, 6});
    for (const auto& c : cases) {
        const std::string name =
            std::string(nameOf(c.codec)) + " at " + std::to_string(c.framesPerSecond) +
            (c.told ? " fps told" : " fps seen") +
            (c.capHalves == 0   ? ", no cap"
             : c.capHalves == 3 ? ""
                                : ", a cap of " + std::to_string(c.capHalves) + " halves");
        auto config = configFor(c.codec, bitRate);
        config.capBytesPerWindow = bitRate * c.capHalves / 16;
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
// rate in force followed the change none falls below 60 % of it; and one
// keyframe interval after that the windows hold the setting again within
// 15 % on average. libx264 budgets each picture for the time since the one
// before, so it follows any change at once; the rate in force of libx265
// follows a change told, or a rise seen, at once, and a steady fall seen a
// second on (PictureRate): until then the session spends less, never more.
// libx265 at 15 pictures a second runs 15-30 % over the setting with or
// without a change (its own rate control with a keyframe every four seconds;
// told 15 from the start it gives the same), so there it is held to 30 %.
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
                    change +
                    (told || to > from || codec == Codec::h264 ? 0 : PictureRate::windowNanos + second / to);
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

// Pictures no encoder can shrink fill any budget: 640x360 noise, in turn,
// each picture new throughout against the one before.
constexpr int noiseWidth = 640;
constexpr int noiseHeight = 360;

const std::vector<Picture>& noisePool() {
    static const std::vector<Picture> pool = [] {
        std::vector<Picture> made;
        for (std::uint32_t seed = 1; seed <= 16; ++seed) {
            made.push_back(testing_screen_activity::noise(noiseWidth, noiseHeight, seed));
        }
        return made;
    }();
    return pool;
}

// Pictures no encoder can shrink fill any budget: 640x360 noise at 2 Mbit/s.
// From the first picture after the session opens, across a change of picture
// rate told (the capture rate) or only seen in the presentation times, and
// across the new start that either may bring, no second carries more than the
// cap, one and a half times the setting; the keyframe of each opening
// included. From one keyframe interval after the change on, every whole
// second holds the setting within 15 %: libx264 budgets each picture for the
// time since the one before, and the rate in force of libx265 follows a rise
// at once and a steady fall a second on. libx265 is held to 25 % after a rise:
// it opens again then with the buffer the stream has left, and spends below
// the setting for some seconds after starting with a buffer nearly empty. In
// the last rows the picture stands still until the noise starts 300 ms before
// a new start: the rate buffer spent just before it must not be granted again
// after it.
TEST(VideoEncoderSession, NoiseKeepsEverySecondWithinTheCapAndNearTheSetting) {
    constexpr std::int64_t bitRate = 2'000'000;
    constexpr double setting = bitRate / 8.0;  // bytes a second
    constexpr std::int64_t change = 2 * second;
    constexpr int keyFrameInterval = 60;  // as configFor opens it
    const std::vector<Picture>& pool = noisePool();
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
            const std::string name = std::string(nameOf(codec)) + " " + std::to_string(from) + " to " +
                                     std::to_string(to) + (told ? " fps told" : " fps seen") +
                                     (stillUntil > 0 ? ", still before" : "");
            auto config = configFor(codec, bitRate);
            config.width = noiseWidth;
            config.height = noiseHeight;
            int opens = 0;
            auto session = openCheckedEncoderSession(config, HardwarePolicy::softwareOnly,
                                                     {.open = [&] { return ++opens, 0; }, .endRunning = {}});
            ASSERT_TRUE(session) << name;
            if (told) {
                ASSERT_EQ((*session)->setFrameRate(from), 0) << name;
            }
            // One keyframe interval at the new rate in whole seconds, then two seconds judged.
            const std::int64_t settled = change + (keyFrameInterval + to - 1) / to * second;
            const std::int64_t end = settled + 2 * second;
            std::vector<std::pair<std::int64_t, std::size_t>> packets;
            std::map<std::int64_t, double> seconds;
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
                    seconds[packet.presentationTime.value_or(0) / second] +=
                        static_cast<double>(packet.annexB.size());
                }
            }
            const auto [at, bytes] = busiestSecond(packets);
            EXPECT_LE(bytes, 1.5 * setting)
                << name << ": " << bytes / setting << " times the setting in the second from "
                << static_cast<double>(at) / second << " s, " << opens << " opens";
            const double tolerance = codec == Codec::hevc && to > from ? 0.25 : 0.15;
            for (std::int64_t window = settled / second; window < end / second; ++window) {
                EXPECT_NEAR(seconds[window] / setting, 1.0, tolerance)
                    << name << ", the second from " << window << " s";
            }
        }
    }
}

// Noise pictures at the times a person at work changes the screen, in every
// rhythm of work (typing fast or slow, with a blinking cursor or none,
// scrolling, held keys, pointer moves), for three seeds with libx264 and one of
// them a rhythm with libx265, each judged on its own: for libx264 the first
// 23 s of a minute, the first held key included; for libx265 the whole minute,
// since it opens again for a new picture rate in force, each time with a
// keyframe, and the moves back down come 10 s after a held key. Seldom: libx264
// never opens again (it takes its rates between pictures); libx265 opens again
// exactly when the rate in force moves as an encoder under the streamer's cap
// keeps it (CappedOpenings.h), for nothing else: at most 3 times a minute while
// typing fast or after a scroll, once while typing slowly (down from the
// display's rate), 7 times with two held keys, 8 with keys held every few
// seconds and 13 with pointer moves, the most of any of 50 seeds, which
// PictureRate's test holds them to. Never more: no second of presentation time,
// from any packet on, carries more than the cap, one and a half times the
// setting. What the setting gives: each picture is given the setting for the
// time since the picture before it, at most the cap's rate buffer (what a pause
// banks); a second is judged once it holds three pictures or more and was given
// a quarter of the setting. libx264 budgets each picture so: the median second
// spends at least half of what it was given, and none less than a seventh (the
// library evens out its pictures' sizes and adds a picture's share to its
// buffer only after it, so a picture after a quick one spends less). libx265
// budgets for a picture rate in force that follows the pictures' fastest rate
// of the last 10 s, so its seconds spend less while they come slower: after a
// scroll at the display's rate each key's picture gets a sixtieth of a second's
// bits for those 10 s. Still its median second spends at least a tenth, sparse
// pictures as well (over the minute the lowest seed's median is about a
// quarter, with held keys; libx265's threads make its figures vary by a few
// hundredths from run to run).
TEST(VideoEncoderSession, EveryRhythmOfWorkKeepsToTheCapAndSpendsWhatTheSettingGives) {
    namespace activity = testing_screen_activity;
    constexpr std::int64_t bitRate = 2'000'000;
    constexpr double setting = bitRate / 8.0;  // bytes a second
    constexpr double buffer = 1.5 * setting / 4.0;
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        const std::int64_t stretch = codec == Codec::h264 ? 23 * second : 60 * second;
        const auto& rhythms = activity::rhythms();
        for (std::size_t which = 0; which < rhythms.size(); ++which) {
            const auto& rhythm = rhythms[which];
            // A noise minute costs libx265 tens of seconds of processor time: it takes one
            // seed a rhythm, the three in turn, while libx264 takes all three for each.
            std::vector<std::uint32_t> seeds{11u, 12u, 13u};
            if (codec == Codec::hevc) {
                seeds = {seeds[which % seeds.size()]};
            }
            for (const std::uint32_t seed : seeds) {
                const std::string name =
                    std::string(nameOf(codec)) + ", " + rhythm.name + ", seed " + std::to_string(seed);
                auto config = configFor(codec, bitRate);
                config.width = noiseWidth;
                config.height = noiseHeight;
                int opens = 0;
                auto session =
                    openCheckedEncoderSession(config, HardwarePolicy::softwareOnly,
                                              {.open = [&] { return ++opens, 0; }, .endRunning = {}});
                ASSERT_TRUE(session) << name;
                auto times = rhythm.minute(seed);
                std::erase_if(times, [&](std::int64_t time) { return time >= stretch; });
                int moves = 0;
                capped_openings::EncodersRate rateInForce(config.framesPerSecond);
                for (const std::int64_t time : times) {
                    moves += rateInForce.add(time) ? 1 : 0;
                }
                std::vector<std::pair<std::int64_t, std::size_t>> packets;
                struct Second {
                    double given = 0;
                    double spent = 0;
                    int pictures = 0;
                };
                std::map<std::int64_t, Second> seconds;
                for (std::size_t i = 0; i < times.size(); ++i) {
                    const auto encoded =
                        (*session)->encode(noisePool()[i % noisePool().size()], times[i], i == 0);
                    ASSERT_TRUE(encoded) << name;
                    const double since = i == 0 ? 1.0 : static_cast<double>(times[i] - times[i - 1]) / second;
                    Second& in = seconds[times[i] / second];
                    in.given += std::min(setting * since, buffer);
                    ++in.pictures;
                    for (const auto& packet : *encoded) {
                        packets.emplace_back(packet.presentationTime.value_or(0), packet.annexB.size());
                        seconds[packet.presentationTime.value_or(0) / second].spent +=
                            static_cast<double>(packet.annexB.size());
                    }
                }
                const auto [at, bytes] = busiestSecond(packets);
                EXPECT_LE(bytes, 1.5 * setting)
                    << name << ": " << bytes / setting << " times the setting in the second from "
                    << static_cast<double>(at) / second << " s";
                EXPECT_EQ(opens - 1, codec == Codec::h264 ? 0 : moves) << name << ": opened again";
                std::vector<double> shares;
                for (const auto& [window, in] : seconds) {
                    if (in.pictures < 3 || in.given < setting / 4.0) {
                        continue;
                    }
                    shares.push_back(in.spent / in.given);
                    if (codec == Codec::h264) {
                        EXPECT_GE(shares.back(), 1.0 / 7.0)
                            << name << ": the second from " << window << " s spent " << shares.back()
                            << " of what it was given";
                    }
                }
                ASSERT_GE(shares.size(), 5u) << name;
                std::nth_element(shares.begin(), shares.begin() + shares.size() / 2, shares.end());
                EXPECT_GE(shares[shares.size() / 2], codec == Codec::h264 ? 0.5 : 0.1)
                    << name << ": the median second spent " << shares[shares.size() / 2]
                    << " of what it was given";
            }
        }
    }
}

// A pointer that rests, then moves a little twice, 600 ms apart, then moves
// for a second at the display's rate, and rests again. After each pause a
// picture may spend what the pause banked, and libx264, which adds a
// picture's share to its buffer only after that picture, would grant the
// pause once more to the pictures after it. The buffer a picture may spend
// is never more than the stream has left: no second carries more than the
// stream's buffer and a second of the setting, give or take a twentieth of
// the setting that the library sends beyond its own count (the cap leaves
// room for that).
TEST(VideoEncoderSession, APauseThatIsOverIsNotSpentAgain) {
    constexpr std::int64_t bitRate = 2'000'000;
    constexpr double setting = bitRate / 8.0;  // bytes a second
    for (const Codec codec : {Codec::h264, Codec::hevc}) {
        auto config = configFor(codec, bitRate);
        config.width = noiseWidth;
        config.height = noiseHeight;
        auto session = openEncoderSession(config, HardwarePolicy::softwareOnly);
        ASSERT_TRUE(session) << nameOf(codec);
        std::vector<std::pair<std::int64_t, std::size_t>> packets;
        std::size_t picture = 0;
        for (std::int64_t run = second; run < 12 * second; run += 14 * second / 5) {
            std::vector<std::int64_t> times{run, run + 3 * second / 5};
            for (std::int64_t time = run + 6 * second / 5; time < run + 11 * second / 5;
                 time += second / 60) {
                times.push_back(time);
            }
            for (const std::int64_t time : times) {
                const auto encoded =
                    (*session)->encode(noisePool()[picture % noisePool().size()], time, picture == 0);
                ++picture;
                ASSERT_TRUE(encoded) << nameOf(codec);
                for (const auto& packet : *encoded) {
                    packets.emplace_back(packet.presentationTime.value_or(0), packet.annexB.size());
                }
            }
        }
        const auto [at, bytes] = busiestSecond(packets);
        EXPECT_LE(bytes, (1.5 / 4 + 1 + 0.05) * setting)
            << nameOf(codec) << ": " << bytes / setting << " times the setting in the second from "
            << static_cast<double>(at) / second << " s";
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

// libx264 writes its settings into the stream's first picture as text; the
// number given for one of them (" threads=4"), none where the text is missing.
std::optional<int> settingWritten(const std::vector<EncodedPacket>& packets, const std::string& name) {
    for (const auto& packet : packets) {
        const std::string text(packet.annexB.begin(), packet.annexB.end());
        if (const auto at = text.find(" " + name + "="); at != std::string::npos) {
            return std::atoi(text.c_str() + at + name.size() + 2);
        }
    }
    return std::nullopt;
}

// A slice a thread, and no more threads than the processors this process may
// run on: narrowed to one or two of them (as taskset or a cpuset narrows it), a
// 1280x720 picture, room for five slices of eight rows, is cut into as many. On
// a machine of two processors, one of them tells the processors this process may
// use from all the machine has.
TEST(VideoEncoderSession, NoMoreSlicesThanTheProcessorsThisProcessMayUse) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    if (CPU_COUNT(&allowed) < 2) {
        GTEST_SKIP() << "needs two processors to tell one of them from all";
    }
    auto config = configFor(Codec::h264, 8'000'000);
    config.width = 1280;
    config.height = 720;
    const auto picture = Picture::make(PixelFormat::yuv420, config.width, config.height);
    ASSERT_TRUE(picture);
    for (const int processors : {1, 2}) {
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        for (int cpu = 0; cpu < CPU_SETSIZE && CPU_COUNT(&narrowed) < processors; ++cpu) {
            if (CPU_ISSET(cpu, &allowed)) {
                CPU_SET(cpu, &narrowed);
            }
        }
        ASSERT_EQ(sched_setaffinity(0, sizeof narrowed, &narrowed), 0);
        auto session = openEncoderSession(config, HardwarePolicy::softwareOnly);
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        ASSERT_TRUE(session);
        const auto packets = (*session)->encode(*picture, second, true);
        ASSERT_TRUE(packets);
        // A thread a slice: one thread encodes the whole picture as one slice.
        EXPECT_EQ(settingWritten(*packets, "threads"), processors) << processors << " processors";
        if (processors > 1) {
            EXPECT_EQ(settingWritten(*packets, "slices"), processors);
        }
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
