#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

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

// Every limit of the receiver core; times in monotonic nanoseconds.
struct SpikeReceiverLimits {
    std::uint64_t quietReleaseNanos = 350'000'000;
    std::uint64_t takeoverQuietNanos = 1'000'000'000;
    std::uint64_t idleEvictNanos = 5'000'000'000;
    std::int64_t maxEndpoints = 4;
    std::uint64_t launchMinIntervalNanos = 500'000'000;
    std::uint64_t launchWindowNanos = 60'000'000'000;
    std::int64_t launchMaxPerWindow = 10;
    std::uint64_t catalogMinIntervalNanos = 2'000'000'000;
    std::uint64_t catalogWindowNanos = 60'000'000'000;
    std::int64_t catalogMaxPerWindow = 10;
    std::uint64_t mappingReplyMinIntervalNanos = 250'000'000;
    std::uint64_t mappingReplyWindowNanos = 60'000'000'000;
    std::int64_t mappingReplyMaxPerWindow = 60;
    std::uint64_t keyActionMinIntervalNanos = 30'000'000;
    std::uint64_t keyActionWindowNanos = 1'000'000'000;
    std::int64_t keyActionMaxPerWindow = 20;
    std::uint64_t appKeyEditMinIntervalNanos = 150'000'000;
    std::uint64_t appKeyEditWindowNanos = 60'000'000'000;
    std::int64_t appKeyEditMaxPerWindow = 60;
    std::uint64_t appListMinIntervalNanos = 1'000'000'000;
    std::uint64_t appListWindowNanos = 60'000'000'000;
    std::int64_t appListMaxPerWindow = 10;
    std::uint64_t appIconMinIntervalNanos = 0;
    std::uint64_t appIconWindowNanos = 10'000'000'000;
    std::int64_t appIconMaxPerWindow = 120;
    TextTyperLimits typing;
    std::uint64_t frontAppReplyMinIntervalNanos = 250'000'000;
    std::uint64_t frontAppReplyWindowNanos = 60'000'000'000;
    std::int64_t frontAppReplyMaxPerWindow = 30;
    ScrollOutputLimits scroll;

    bool operator==(const SpikeReceiverLimits&) const = default;
};

// A sliding-window rate limiter: a least spacing and a most-per-window count.
class SpikeLaunchLimiter {
public:
    // A maximum below 1 becomes 1.
    SpikeLaunchLimiter(std::uint64_t minIntervalNanos, std::uint64_t windowNanos, std::int64_t maxPerWindow);

    // Records now when it allows.
    bool allow(std::uint64_t now);
    // The same decision, with nothing pruned or recorded.
    bool wouldAllow(std::uint64_t now) const;

    std::uint64_t minIntervalNanos() const { return minIntervalNanos_; }
    std::uint64_t windowNanos() const { return windowNanos_; }
    std::int64_t maxPerWindow() const { return maxPerWindow_; }
    // Allowed times still inside the window, oldest first.
    const std::vector<std::uint64_t>& recent() const { return recent_; }

    bool operator==(const SpikeLaunchLimiter&) const = default;

private:
    std::uint64_t minIntervalNanos_;
    std::uint64_t windowNanos_;
    std::int64_t maxPerWindow_;
    std::vector<std::uint64_t> recent_;
};

// The link an endpoint reached the Mac over; ordered wifi before usb.
enum class SpikeLinkRoute : std::uint8_t { wifi = 0, usb = 1 };
inline constexpr std::array<SpikeLinkRoute, 2> allSpikeLinkRoutes{SpikeLinkRoute::wifi, SpikeLinkRoute::usb};
std::optional<SpikeLinkRoute> spikeLinkRouteFromRaw(std::uint8_t raw);
// "Wi-Fi" or "USB".
std::string_view describe(SpikeLinkRoute route);

}  // namespace duroro_daved_core
