#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/Time.h"

#include "Base/EnumCases.h"

namespace duroro_daved_core {

// The limits of the text typer.
struct TextTyperLimits {
    base::Duration minInterval = base::Duration::milliseconds(200);
    base::Duration window = base::Duration::seconds(10);
    std::int64_t maxPerWindow = 20;
    // Values below 1 act as 1.
    std::int64_t maxQueued = 4;
    std::int64_t strokesPerStep = 4;
    base::Duration stepInterval = base::Duration::milliseconds(16);
    std::int64_t charactersPerStroke = 1;
    bool operator==(const TextTyperLimits&) const = default;
};

// The limits of the scroll output.
struct ScrollOutputLimits {
    double maxUnitDelta = 0.25;
    double maxUnitVelocity = 16.0;
    double maxPointsPerEvent = 2000.0;
    base::Duration minEventInterval = base::Duration::milliseconds(4);
    std::int64_t maxBeginsPerWindow = 8;
    base::Duration beginWindow = base::Duration::seconds(1);
    base::Duration quietEnd = base::Duration::milliseconds(250);
    // A 120th of a second, truncated.
    base::Duration momentumStep = base::Duration::nanoseconds(8'333'333);
    double momentumKeptPerSecond = 0.135;
    double momentumMinStartSpeed = 120.0;
    double momentumStopSpeed = 12.0;
    base::Duration momentumMax = base::Duration::seconds(4);
    bool operator==(const ScrollOutputLimits&) const = default;
};

// One rate limit: a least spacing between allowed events and a most-per-window count.
struct SpikeRateLimit {
    base::Duration minInterval;
    base::Duration window;
    // A maximum below 1 acts as 1.
    std::int64_t maxPerWindow = 1;
    bool operator==(const SpikeRateLimit&) const = default;
};

// Every limit of the receiver core.
struct SpikeReceiverLimits {
    base::Duration quietRelease = base::Duration::milliseconds(350);
    base::Duration takeoverQuiet = base::Duration::seconds(1);
    base::Duration idleEvict = base::Duration::seconds(5);
    std::int64_t maxEndpoints = 4;
    SpikeRateLimit launch{base::Duration::milliseconds(500), base::Duration::seconds(60), 10};
    SpikeRateLimit catalog{base::Duration::seconds(2), base::Duration::seconds(60), 10};
    SpikeRateLimit mappingReply{base::Duration::milliseconds(250), base::Duration::seconds(60), 60};
    SpikeRateLimit keyAction{base::Duration::milliseconds(30), base::Duration::seconds(1), 20};
    SpikeRateLimit appKeyEdit{base::Duration::milliseconds(150), base::Duration::seconds(60), 60};
    SpikeRateLimit appList{base::Duration::seconds(1), base::Duration::seconds(60), 10};
    SpikeRateLimit appIcon{base::Duration::zero(), base::Duration::seconds(10), 120};
    TextTyperLimits typing;
    SpikeRateLimit frontAppReply{base::Duration::milliseconds(250), base::Duration::seconds(60), 30};
    ScrollOutputLimits scroll;

    bool operator==(const SpikeReceiverLimits&) const = default;
};

// A sliding-window rate limiter: a least spacing and a most-per-window count.
class SpikeLaunchLimiter {
public:
    explicit SpikeLaunchLimiter(const SpikeRateLimit& limit);

    // Records now when it allows.
    bool allow(base::Instant now);
    // The same decision, with nothing pruned or recorded.
    bool wouldAllow(base::Instant now) const;

    const SpikeRateLimit& limit() const { return limit_; }
    // Allowed times still inside the window, oldest first.
    const std::vector<base::Instant>& recent() const { return recent_; }

    bool operator==(const SpikeLaunchLimiter&) const = default;

private:
    SpikeRateLimit limit_;
    std::vector<base::Instant> recent_;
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
