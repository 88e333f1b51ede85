#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "MorvitDeepRecording/DeepRecords.h"

namespace morvit_deep_recording {

// What one build works out per sample; dropped after the build.
struct PenSampleDerived {
    std::optional<std::uint64_t> late;
    std::optional<std::uint64_t> gap;
    std::optional<std::uint64_t> stall;
};

// The statistics of one group of a second's samples (draw or hover).
struct PenGroup {
    std::int64_t n = 0;
    std::optional<HopStats> late;
    std::optional<HopStats> hold;
    std::optional<HopStats> post;
    std::optional<HopStats> mac;
    std::optional<HopStats> total;
    std::optional<double> gapMax;
    std::optional<std::int64_t> stalls;
    std::optional<double> stallMax;

    // None for a group without samples. `draw` picks the draw samples, else the others.
    static std::optional<PenGroup> make(std::span<const RawPenSample> samples,
                                        std::span<const PenSampleDerived> derived, bool draw);

    bool operator==(const PenGroup&) const = default;
};

struct PenSecond {
    std::optional<PenGroup> draw;
    std::optional<PenGroup> hover;
    std::optional<HopStats> total;
    std::int64_t samples = 0;
    std::int64_t totalSamples = 0;
    std::optional<double> stallMaxMs;

    bool operator==(const PenSecond&) const = default;
};

// Turns one second's pen samples into a PenSecond, measuring the first sample
// of a second against the last one of the second before.
class PenSecondBuilder {
public:
    static constexpr std::uint64_t usbSpacingLimitNanos = 50'000'000;
    static constexpr std::size_t minUSBSpacings = 8;
    static constexpr std::uint64_t spacingLimitNanos = 1'000'000'000;
    static constexpr std::uint64_t stallCountNanos = 15'000'000;

    struct WifiMark {
        std::uint64_t sentAt = 0;
        std::uint64_t received = 0;
        bool operator==(const WifiMark&) const = default;
    };

    // The samples in ascending order of receivedAt.
    PenSecond build(std::span<const RawPenSample> samples);

    std::optional<std::uint64_t> lastUSB;
    std::optional<WifiMark> lastWifi;
    std::optional<std::uint64_t> lastArrival;
};

}  // namespace morvit_deep_recording
