#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "Base/EnumCases.h"
#include "Base/Time.h"

namespace display_core {

// The inner loop of video rate adaptation: classifies each statistics window
// and moves the target bitrate down on congestion and up after clean runs,
// always between its floor and its ceiling.
class BitrateController {
public:
    static constexpr std::int64_t lowestDefaultFloor = 1'500'000;
    static constexpr std::int64_t eighthFloorFromCeiling = 12'000'000;

    struct Configuration {
        std::int64_t ceiling = 1;
        std::int64_t floor = 1;
        double decrease = 0.7;
        double increase = 1.1;
        std::int64_t cleanWindowsToIncrease = 3;
        base::Duration maxSendQueueNanos = base::Duration::nanoseconds(16'666'667);
        std::int64_t toleratedSendSkips = 2;
        base::Duration maxPauseNanos = base::Duration::milliseconds(150);
        std::int64_t pauseWindowsToCongestion = 3;

        // Clamps every argument: the ceiling to at least 1, the floor (by default
        // an eighth of a ceiling from 12 Mbit/s up, else 1.5 Mbit/s) into
        // 1...ceiling, decrease into 0.1...0.95, increase into 1.01...2.0 (NaN
        // passes), the window counts to at least 1 and the skips to at least 0.
        static Configuration make(std::int64_t ceiling, std::optional<std::int64_t> floor, double decrease,
                                  double increase, std::int64_t cleanWindowsToIncrease,
                                  base::Duration maxSendQueueNanos, std::int64_t toleratedSendSkips,
                                  base::Duration maxPauseNanos, std::int64_t pauseWindowsToCongestion);

        bool operator==(const Configuration&) const = default;
    };

    // One statistics window of sender and receiver counters.
    struct Window {
        std::int64_t framesSent = 0;
        std::int64_t sendSkips = 0;
        std::int64_t framesDropped = 0;
        std::optional<base::Duration> sendQueueP95;
        std::int64_t receiverIncomplete = 0;
        std::int64_t receiverDiscarded = 0;
        std::optional<base::Duration> frameIntervalNanos;

        bool operator==(const Window&) const = default;
    };

    enum class Verdict : std::uint8_t { congested, clean, pause, idle };

    // The target starts at start (the ceiling when absent), kept inside floor...ceiling.
    explicit BitrateController(Configuration configuration, std::optional<std::int64_t> start = std::nullopt);

    Verdict verdict(const Window& window) const;
    // Classifies the window, moves the counters and the target; the new target
    // when it changed.
    std::optional<std::int64_t> step(const Window& window);

    // 1,000,000,000 / fps with fps kept in 1...120.
    static base::Duration frameInterval(std::int64_t framesPerSecond);

    const Configuration& configuration() const { return configuration_; }
    std::int64_t target() const { return target_; }
    std::int64_t cleanRun() const { return cleanRun_; }
    std::int64_t pauseRun() const { return pauseRun_; }

    bool operator==(const BitrateController&) const = default;

private:
    Configuration configuration_;
    std::int64_t target_;
    std::int64_t cleanRun_ = 0;
    std::int64_t pauseRun_ = 0;
};

// The preset every controller of a Display mode session is built from.
struct DisplayRoutePreset {
    enum class Route : std::uint8_t { usb, wifi };

    // Floor as the configuration's default, decrease 0.7, increase 1.1, three
    // clean windows, one 60 Hz frame of send queue, two tolerated skips, 150 ms
    // of pause, three pause windows; starting at the ceiling on the cable and at
    // 60% of it on Wi-Fi.
    static BitrateController controller(Route route, std::int64_t ceiling);
    static BitrateController::Configuration configuration(std::int64_t ceiling);
};

}  // namespace display_core

template <>
struct base::EnumCases<display_core::BitrateController::Verdict> {
    using V = display_core::BitrateController::Verdict;
    static constexpr std::array all{V::congested, V::clean, V::pause, V::idle};
};

template <>
struct base::EnumCases<display_core::DisplayRoutePreset::Route> {
    using R = display_core::DisplayRoutePreset::Route;
    static constexpr std::array all{R::usb, R::wifi};
};
