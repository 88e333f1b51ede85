#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/EnumCases.h"

namespace duroro_daved_core {

// The limits of the text typer.
struct TextTyperLimits {
    std::uint64_t minIntervalNanos = 200'000'000;
    std::uint64_t windowNanos = 10'000'000'000;
    std::int64_t maxPerWindow = 20;
    // Values below 1 act as 1.
    std::int64_t maxQueued = 4;
    std::int64_t strokesPerStep = 4;
    std::uint64_t stepIntervalNanos = 16'000'000;
    std::int64_t charactersPerStroke = 1;
    bool operator==(const TextTyperLimits&) const = default;
};

// The limits of the scroll output.
struct ScrollOutputLimits {
    double maxUnitDelta = 0.25;
    double maxUnitVelocity = 16.0;
    double maxPointsPerEvent = 2000.0;
    std::uint64_t minEventIntervalNanos = 4'000'000;
    std::int64_t maxBeginsPerWindow = 8;
    std::uint64_t beginWindowNanos = 1'000'000'000;
    std::uint64_t quietEndNanos = 250'000'000;
    // A 120th of a second, truncated.
    std::uint64_t momentumStepNanos = 8'333'333;
    double momentumKeptPerSecond = 0.135;
    double momentumMinStartSpeed = 120.0;
    double momentumStopSpeed = 12.0;
    std::uint64_t momentumMaxNanos = 4'000'000'000;
    bool operator==(const ScrollOutputLimits&) const = default;
};

// One rate limit: a least spacing between allowed events and a most-per-window count.
struct SpikeRateLimit {
    std::uint64_t minIntervalNanos = 0;
    std::uint64_t windowNanos = 0;
    // A maximum below 1 acts as 1.
    std::int64_t maxPerWindow = 1;
    bool operator==(const SpikeRateLimit&) const = default;
};

// Every limit of the receiver core; times in monotonic nanoseconds.
struct SpikeReceiverLimits {
    std::uint64_t quietReleaseNanos = 350'000'000;
    std::uint64_t takeoverQuietNanos = 1'000'000'000;
    std::uint64_t idleEvictNanos = 5'000'000'000;
    std::int64_t maxEndpoints = 4;
    SpikeRateLimit launch{500'000'000, 60'000'000'000, 10};
    SpikeRateLimit catalog{2'000'000'000, 60'000'000'000, 10};
    SpikeRateLimit mappingReply{250'000'000, 60'000'000'000, 60};
    SpikeRateLimit keyAction{30'000'000, 1'000'000'000, 20};
    SpikeRateLimit appKeyEdit{150'000'000, 60'000'000'000, 60};
    SpikeRateLimit appList{1'000'000'000, 60'000'000'000, 10};
    SpikeRateLimit appIcon{0, 10'000'000'000, 120};
    TextTyperLimits typing;
    SpikeRateLimit frontAppReply{250'000'000, 60'000'000'000, 30};
    ScrollOutputLimits scroll;

    bool operator==(const SpikeReceiverLimits&) const = default;
};

// A sliding-window rate limiter: a least spacing and a most-per-window count.
class SpikeLaunchLimiter {
public:
    explicit SpikeLaunchLimiter(const SpikeRateLimit& limit);

    // Records now when it allows.
    bool allow(std::uint64_t now);
    // The same decision, with nothing pruned or recorded.
    bool wouldAllow(std::uint64_t now) const;

    const SpikeRateLimit& limit() const { return limit_; }
    // Allowed times still inside the window, oldest first.
    const std::vector<std::uint64_t>& recent() const { return recent_; }

    bool operator==(const SpikeLaunchLimiter&) const = default;

private:
    SpikeRateLimit limit_;
    std::vector<std::uint64_t> recent_;
};

// The link an endpoint reached the Mac over; ordered wifi before usb.
enum class SpikeLinkRoute : std::uint8_t { wifi = 0, usb = 1 };
// "Wi-Fi" or "USB".
std::string_view describe(SpikeLinkRoute route);

}  // namespace duroro_daved_core

template <>
struct base::EnumCases<duroro_daved_core::SpikeLinkRoute> {
    static constexpr std::array all{duroro_daved_core::SpikeLinkRoute::wifi,
                                    duroro_daved_core::SpikeLinkRoute::usb};
};
