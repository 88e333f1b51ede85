// links: PlatformVideo testing_screen_activity
// Whether the software encoders keep to the streamer's cap (one and a half
// times the setting in any second) where it is hardest: 640x360 noise at
// 2 Mbit/s, which fills any budget, across changes of picture rate told or
// seen, with the keyframe of every opening. And how often the rate in force
// moves (each move may open the encoder again with a keyframe) for people at
// work, over many seeds of the typing model.
//
// Counters: busiest_x (the busiest 1 s window of presentation time over the
// setting; goal <= 1.5), first_second_x (the first second after the session
// opened, over the setting; goal <= 1.5), opens (the session's openings, the
// first included); moves_per_minute and most_moves (the rate in force, mean
// and most over the seeds), share (of the setting spent in the seconds of
// typing alone, each picture spending the setting over the rate in force).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "Platform/Video/PictureRate.h"
#include "Platform/Video/VideoEncoderSession.h"
#include "testing/ScreenActivity/ScreenActivity.h"

namespace {

using namespace platform::video;
using testing_screen_activity::second;

constexpr int width = 640;
constexpr int height = 360;
constexpr std::int64_t bitRate = 2'000'000;

const std::vector<Picture>& pool() {
    static const std::vector<Picture> pictures = [] {
        std::vector<Picture> made;
        for (std::uint32_t seed = 1; seed <= 16; ++seed) {
            made.push_back(testing_screen_activity::noise(width, height, seed));
        }
        return made;
    }();
    return pictures;
}

// Arguments: codec (0 libx264, 1 libx265), rate before, rate after, told (1) or seen (0).
void BM_NoiseAcrossAChangeOfPictureRate(benchmark::State& state) {
    const Codec codec = state.range(0) == 0 ? Codec::h264 : Codec::hevc;
    const auto from = static_cast<int>(state.range(1));
    const auto to = static_cast<int>(state.range(2));
    const bool told = state.range(3) != 0;
    double busiest = 0;
    double firstSecond = 0;
    int opens = 0;
    for (auto _ : state) {
        EncoderConfig config;
        config.codec = codec;
        config.width = width;
        config.height = height;
        config.framesPerSecond = 60;
        config.keyFrameInterval = 60;
        config.averageBitRate = bitRate;
        config.capBytesPerWindow = bitRate * 3 / 16;
        config.capWindowSeconds = 1.0;
        config.lowLatency = true;
        opens = 0;
        auto session = openCheckedEncoderSession(config, HardwarePolicy::softwareOnly,
                                                 {.open = [&] { return ++opens, 0; }, .endRunning = {}});
        if (!session || (told && (*session)->setFrameRate(from) != 0)) {
            state.SkipWithError("the session does not open");
            return;
        }
        constexpr std::int64_t change = 4 * second;
        constexpr std::int64_t end = change + 10 * second;
        std::vector<std::pair<std::int64_t, double>> packets;
        bool changed = false;
        std::size_t picture = 0;
        for (std::int64_t time = second; time < end; time += second / (changed ? to : from)) {
            if (!changed && time >= change) {
                changed = true;
                if (told && (*session)->setFrameRate(to) != 0) {
                    state.SkipWithError("the new rate is refused");
                    return;
                }
            }
            auto encoded = (*session)->encode(pool()[picture++ % pool().size()], time, time == second);
            if (!encoded) {
                state.SkipWithError("a picture does not encode");
                return;
            }
            for (const auto& packet : *encoded) {
                packets.emplace_back(packet.presentationTime.value_or(0),
                                     static_cast<double>(packet.annexB.size()));
            }
        }
        busiest = 0;
        firstSecond = 0;
        std::size_t last = 0;
        double inWindow = 0;
        for (std::size_t first = 0; first < packets.size(); ++first) {
            while (last < packets.size() && packets[last].first < packets[first].first + second) {
                inWindow += packets[last++].second;
            }
            busiest = std::max(busiest, inWindow);
            if (first == 0) {
                firstSecond = inWindow;
            }
            inWindow -= packets[first].second;
        }
    }
    const double setting = static_cast<double>(bitRate) / 8.0;
    state.counters["busiest_x"] = busiest / setting;
    state.counters["first_second_x"] = firstSecond / setting;
    state.counters["opens"] = opens;
}
BENCHMARK(BM_NoiseAcrossAChangeOfPictureRate)
    ->ArgsProduct({{0, 1}, {60}, {15}, {0, 1}})
    ->ArgsProduct({{0, 1}, {15}, {60}, {0, 1}})
    ->ArgsProduct({{0, 1}, {30}, {60}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Argument: 0 typing, 1 scrolling then typing, 2 typing with two held keys; 200 seeds each.
void BM_PictureRateMovesAtWork(benchmark::State& state) {
    using Minute = std::vector<std::int64_t> (*)(std::uint32_t);
    const Minute minutes[] = {testing_screen_activity::typingMinute,
                              testing_screen_activity::scrollThenTypeMinute,
                              testing_screen_activity::keyRepeatMinute};
    const Minute minute = minutes[state.range(0)];
    int moves = 0;
    int most = 0;
    double share = 0;
    int typingSeconds = 0;
    constexpr int seeds = 200;
    for (auto _ : state) {
        moves = most = typingSeconds = 0;
        share = 0;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            PictureRate rate(60);
            int movesNow = 0;
            std::map<std::int64_t, double> spent;
            for (const std::int64_t time : minute(seed)) {
                movesNow += rate.add(time) ? 1 : 0;
                spent[time / second] += 1.0 / rate.rate();
            }
            moves += movesNow;
            most = std::max(most, movesNow);
            for (const auto& [window, inWindow] : spent) {
                if (window >= 12 && (window < 20 || window >= 30) && window < 40) {
                    share += inWindow;
                    ++typingSeconds;
                }
            }
        }
    }
    state.counters["moves_per_minute"] = static_cast<double>(moves) / seeds;
    state.counters["most_moves"] = most;
    state.counters["share"] = share / std::max(typingSeconds, 1);
}
BENCHMARK(BM_PictureRateMovesAtWork)->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
