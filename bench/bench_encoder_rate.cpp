// links: PlatformVideo testing_screen_activity
// Whether the software encoders keep to the streamer's cap (one and a half
// times the setting in any second) and spend what the setting gives where it
// is hardest: 640x360 noise at 2 Mbit/s, which fills any budget. Across
// changes of picture rate told or seen, with the keyframe of every opening;
// through every rhythm of a person at work (testing/ScreenActivity), many
// seeds, judged per seed and per second; and how often the rate in force of
// the encoders that open again for it moves (each move opens the encoder
// again with a keyframe).
//
// Counters of the changes of picture rate: busiest_x (the busiest 1 s window
// of presentation time over the setting; goal <= 1.5), first_second_x (the
// first second after the session opened, over the setting; goal <= 1.5),
// opens (the session's openings, the first included), settled_low_x and
// settled_high_x (the least and the most whole second from one keyframe
// interval after the change on, over the setting; goal within 15 %).
// The rhythms' counters are described at their benchmark; moves_per_minute
// and most_moves (the rate in force, mean and most over the seeds).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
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

// Opened at the display's rate, with a keyframe every 60 pictures and the cap the streamer gives.
EncoderConfig streamerConfig(Codec codec) {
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
    return config;
}

// The most any second of presentation time carries: each window [t, t + 1 s)
// that starts at a packet, of packets given as (time, bytes) in time order.
double busiestSecond(const std::vector<std::pair<std::int64_t, double>>& packets) {
    std::size_t last = 0;
    double inWindow = 0;
    double busiest = 0;
    for (std::size_t first = 0; first < packets.size(); ++first) {
        while (last < packets.size() && packets[last].first < packets[first].first + second) {
            inWindow += packets[last++].second;
        }
        busiest = std::max(busiest, inWindow);
        inWindow -= packets[first].second;
    }
    return busiest;
}

// The value a share of `values` lies at or below (0.5: the median); 0 for none.
double rank(std::vector<double> values, double share) {
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

// Arguments: codec (0 libx264, 1 libx265), rate before, rate after, told (1) or seen (0).
void BM_NoiseAcrossAChangeOfPictureRate(benchmark::State& state) {
    const Codec codec = state.range(0) == 0 ? Codec::h264 : Codec::hevc;
    const auto from = static_cast<int>(state.range(1));
    const auto to = static_cast<int>(state.range(2));
    const bool told = state.range(3) != 0;
    double busiest = 0;
    double firstSecond = 0;
    double settledLow = 0;
    double settledHigh = 0;
    int opens = 0;
    for (auto _ : state) {
        const EncoderConfig config = streamerConfig(codec);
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
        // Each whole second from one keyframe interval at the new rate after the change.
        const std::int64_t settledFrom = change + (config.keyFrameInterval + to - 1) / to * second;
        std::map<std::int64_t, double> seconds;
        for (std::int64_t at = settledFrom; at < end; at += second) {
            seconds[at / second] = 0;
        }
        for (const auto& [at, bytes] : packets) {
            if (at >= settledFrom) {
                seconds[at / second] += bytes;
            }
        }
        settledLow = 1e300;
        settledHigh = 0;
        for (const auto& [window, bytes] : seconds) {
            settledLow = std::min(settledLow, bytes);
            settledHigh = std::max(settledHigh, bytes);
        }
        busiest = busiestSecond(packets);
        firstSecond = 0;
        for (const auto& [at, bytes] : packets) {
            if (at < packets.front().first + second) {
                firstSecond += bytes;
            }
        }
    }
    const double setting = static_cast<double>(bitRate) / 8.0;
    state.counters["busiest_x"] = busiest / setting;
    state.counters["first_second_x"] = firstSecond / setting;
    state.counters["opens"] = opens;
    state.counters["settled_low_x"] = settledLow / setting;
    state.counters["settled_high_x"] = settledHigh / setting;
}
BENCHMARK(BM_NoiseAcrossAChangeOfPictureRate)
    ->ArgsProduct({{0, 1}, {60}, {15}, {0, 1}})
    ->ArgsProduct({{0, 1}, {15}, {60}, {0, 1}})
    ->ArgsProduct({{0, 1}, {30}, {60}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Every rhythm of a person at work (testing/ScreenActivity) through the encoder,
// noise pictures at each changed picture's time, a minute a seed, judged per
// seed and per second. Arguments: codec (0 libx264, 1 libx265), rhythm (its
// index in rhythms()).
//
// Counters: worst_x (the busiest sliding second of any seed over the setting;
// goal <= 1.4, a margin under the cap of 1.5 for the library's threads, which
// move it by a few hundredths from run to run), seeds_over (seeds whose busiest
// second is over 1.4 times the setting), given_low and given_median (the 5th percentile and the median, over
// every seed's fixed seconds in which pictures were given a quarter of the
// setting or more, of the bytes spent over the bytes given: each picture is
// given the setting for the time since the picture before, at most the cap's
// rate buffer, a quarter of the cap; goal near 1), spend_median (the median
// second's bytes over the setting, the same seconds), reopens_per_minute and
// most_reopens (the session's openings after its first, each a keyframe: mean
// and most over the seeds).
void BM_EveryRhythmThroughTheEncoder(benchmark::State& state) {
    const Codec codec = state.range(0) == 0 ? Codec::h264 : Codec::hevc;
    const auto& rhythm = testing_screen_activity::rhythms()[static_cast<std::size_t>(state.range(1))];
    constexpr int seeds = 20;
    const double setting = static_cast<double>(bitRate) / 8.0;
    const double buffer = 1.5 * setting / 4.0;
    double worst = 0;
    int over = 0;
    std::vector<double> given;
    std::vector<double> spent;
    int reopens = 0;
    int mostReopens = 0;
    for (auto _ : state) {
        worst = 0;
        over = 0;
        given.clear();
        spent.clear();
        reopens = mostReopens = 0;
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            int opens = 0;
            auto session = openCheckedEncoderSession(streamerConfig(codec), HardwarePolicy::softwareOnly,
                                                     {.open = [&] { return ++opens, 0; }, .endRunning = {}});
            if (!session) {
                state.SkipWithError("the session does not open");
                return;
            }
            const auto times = rhythm.minute(seed);
            std::vector<std::pair<std::int64_t, double>> packets;
            std::map<std::int64_t, std::pair<double, double>> seconds;  // given, spent
            for (std::size_t i = 0; i < times.size(); ++i) {
                auto encoded = (*session)->encode(pool()[i % pool().size()], times[i], i == 0);
                if (!encoded) {
                    state.SkipWithError("a picture does not encode");
                    return;
                }
                const double spacing = i == 0 ? 1.0 : static_cast<double>(times[i] - times[i - 1]) / second;
                seconds[times[i] / second].first += std::min(setting * spacing, buffer);
                for (const auto& packet : *encoded) {
                    const std::int64_t at = packet.presentationTime.value_or(0);
                    packets.emplace_back(at, static_cast<double>(packet.annexB.size()));
                    seconds[at / second].second += static_cast<double>(packet.annexB.size());
                }
            }
            reopens += opens - 1;
            mostReopens = std::max(mostReopens, opens - 1);
            const double busiest = busiestSecond(packets);
            worst = std::max(worst, busiest / setting);
            over += busiest > 1.4 * setting ? 1 : 0;
            for (const auto& [window, amounts] : seconds) {
                if (amounts.first >= setting / 4.0) {
                    given.push_back(amounts.second / amounts.first);
                    spent.push_back(amounts.second / setting);
                }
            }
        }
    }
    state.SetLabel(rhythm.name);
    state.counters["worst_x"] = worst;
    state.counters["seeds_over"] = over;
    state.counters["given_low"] = rank(given, 0.05);
    state.counters["given_median"] = rank(given, 0.5);
    state.counters["spend_median"] = rank(spent, 0.5);
    state.counters["reopens_per_minute"] = static_cast<double>(reopens) / seeds;
    state.counters["most_reopens"] = mostReopens;
}
BENCHMARK(BM_EveryRhythmThroughTheEncoder)
    ->ArgsProduct({{0, 1}, benchmark::CreateDenseRange(0, 7, 1)})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Argument: the rhythm (its index in rhythms()); 200 seeds each. Beside the
// moves, budget_low and budget_median (the 5th percentile and the median, over
// every seed's fixed seconds given a quarter of the setting or more, of what a
// budget for the rate in force grants each second, 1 / rate a picture, over
// what the setting gives it, the time since the picture before, both at most
// the cap's rate buffer): what an encoder that budgets for the rate in force
// (libx265) can spend at most, whatever the pictures.
void BM_PictureRateMovesAtWork(benchmark::State& state) {
    const auto& rhythm = testing_screen_activity::rhythms()[static_cast<std::size_t>(state.range(0))];
    int moves = 0;
    int most = 0;
    std::vector<double> budgets;
    constexpr int seeds = 200;
    constexpr double longest = 0.375;  // the cap's rate buffer, in seconds of the setting
    for (auto _ : state) {
        moves = most = 0;
        budgets.clear();
        for (std::uint32_t seed = 1; seed <= seeds; ++seed) {
            PictureRate rate(60);
            int movesNow = 0;
            std::map<std::int64_t, std::pair<double, double>> seconds;  // given, budgeted
            std::optional<std::int64_t> last;
            for (const std::int64_t time : rhythm.minute(seed)) {
                movesNow += rate.add(time) ? 1 : 0;
                const double spacing = last ? static_cast<double>(time - *last) / second : 1.0;
                last = time;
                auto& [given, budgeted] = seconds[time / second];
                given += std::min(spacing, longest);
                budgeted += std::min(1.0 / rate.rate(), longest);
            }
            for (const auto& [window, amounts] : seconds) {
                const auto& [given, budgeted] = amounts;
                if (given >= 0.25) {
                    budgets.push_back(budgeted / given);
                }
            }
            moves += movesNow;
            most = std::max(most, movesNow);
        }
    }
    state.SetLabel(rhythm.name);
    state.counters["moves_per_minute"] = static_cast<double>(moves) / seeds;
    state.counters["most_moves"] = most;
    state.counters["budget_low"] = rank(budgets, 0.05);
    state.counters["budget_median"] = rank(budgets, 0.5);
}
BENCHMARK(BM_PictureRateMovesAtWork)->DenseRange(0, 7)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
