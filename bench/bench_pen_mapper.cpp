/*
 * Times PenMapper::map in screen and mouse mode against a bare scale onto the same display. All
 * three benchmarks walk the same synthetic path of 480 samples, built before the timing starts,
 * one sample per iteration and round again at the end. The mapper lives for the whole run and
 * carries state from sample to sample, so the samples must go in path order and the anchor is
 * dropped at each wrap, where the timestamps jump back.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#include "Base/Time.h"
#include "TabletMapping/PenMapper.h"

// links: TabletMapping

namespace {

using tablet_mapping::CursorSeed;
using tablet_mapping::MapArea;
using tablet_mapping::MappingMode;
using tablet_mapping::MappingSettings;
using tablet_mapping::MapPoint;
using tablet_mapping::MapRect;
using tablet_mapping::MapSize;
using tablet_mapping::PenMapper;
using tablet_mapping::unitRegion;

// One pen report: a position as fractions of the surface, whether the tip is down, and a time that
// only rises within a lap.
struct PathSample {
    MapPoint unit;
    bool touching;
    base::Instant at;
};

// Two seconds of a pen at 240 Hz: looping strokes of varying speed, lifted to hover
// between strokes, with an occasional pause and jump that re-anchors in mouse mode.
std::vector<PathSample> penPath() {
    constexpr std::size_t kSamples = 480;
    constexpr base::Duration kStep = base::Duration::nanoseconds(4'166'667);
    constexpr base::Duration kPause = base::Duration::milliseconds(80);
    std::vector<PathSample> path;
    path.reserve(kSamples);
    base::Instant at = base::Instant::fromNanoseconds(1'000'000'000);
    for (std::size_t i = 0; i < kSamples; ++i) {
        const double t = static_cast<double>(i) / static_cast<double>(kSamples);
        const double angle = t * 6 * std::numbers::pi;
        // The radius stays between 0.2 and 0.4, which keeps both coordinates within 0.1 to 0.9 and
        // so inside the unit square.
        const double radius = 0.3 + 0.1 * std::sin(t * 17);
        const MapPoint unit{0.5 + radius * std::cos(angle), 0.5 + radius * std::sin(angle * 1.3)};
        // Blocks of 60 samples alternate: 0 to 59 touch, 60 to 119 hover, and so on, giving four
        // strokes a lap.
        const bool touching = (i / 60) % 2 == 0;
        // Samples 119, 239, 359 and 479, the last of each hover, come 80 ms after the one before
        // instead of about 4.17 ms.
        at += (i % 120 == 119) ? kPause : kStep;
        path.push_back(PathSample{unit, touching, at});
    }
    return path;
}

const MapRect kDisplay{0, 0, 2560, 1440};

void runMapper(benchmark::State& state, const MappingSettings& settings) {
    const std::vector<PathSample> path = penPath();
    PenMapper mapper(kDisplay, settings);
    // A fixed cursor at the centre of the display stands in for asking the system, so no such
    // query enters the timing.
    const CursorSeed seed = [] { return std::optional<MapPoint>(MapPoint{1280, 720}); };
    std::size_t index = 0;
    for (auto _ : state) {
        const PathSample& sample = path[index];
        MapPoint mapped = mapper.map(sample.unit, sample.touching, sample.at, seed);
        benchmark::DoNotOptimize(mapped);
        if (++index == path.size()) {
            index = 0;
            // Restart the clock-driven state so every lap sees the same path.
            mapper.dropAnchor();
        }
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_ScreenMode(benchmark::State& state) {
    // These settings differ from the mouse benchmark's in the mode, the second value and the
    // region, so the gap between the two figures is not the cost of the mode alone.
    MappingSettings settings{MappingMode::screen,
                             1.0,
                             MapSize{1210, 834},
                             unitRegion(MapArea::centreHalf),
                             std::nullopt,
                             true,
                             true};
    runMapper(state, settings);
}

void BM_MouseMode(benchmark::State& state) {
    MappingSettings settings{MappingMode::mouse,
                             1.5,
                             MapSize{1210, 834},
                             tablet_mapping::UnitRegion::whole,
                             std::nullopt,
                             true,
                             true};
    runMapper(state, settings);
}

// The cheapest possible mapping, a plain scale onto the display, as the yardstick.
void BM_PlainScaleBaseline(benchmark::State& state) {
    const std::vector<PathSample> path = penPath();
    std::size_t index = 0;
    for (auto _ : state) {
        const MapPoint unit = path[index].unit;
        // The first sample, at (0.8, 0.5), lands on (2048, 720). Touch and time play no part.
        MapPoint mapped{kDisplay.x + unit.x * kDisplay.width, kDisplay.y + unit.y * kDisplay.height};
        benchmark::DoNotOptimize(mapped);
        if (++index == path.size()) {
            index = 0;
        }
    }
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ScreenMode);
BENCHMARK(BM_MouseMode);
BENCHMARK(BM_PlainScaleBaseline);
