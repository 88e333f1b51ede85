#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Base/EnumCases.h"
#include "Base/Time.h"
#include "DisplayCore/BitrateController.h"
#include "DisplayCore/DisplaySource.h"
#include "DisplayCore/PixelSize.h"

namespace display_core {

// The outer loop of rate adaptation: once per statistics window it turns the
// window, the link health and the thermal level into a new bitrate and
// sometimes a step between picture-size tiers.
class AdaptiveQuality {
public:
    enum class Reason : std::uint8_t { congestion, headroom, link, thermal };

    struct Inputs {
        BitrateController::Window window;
        std::optional<LinkHealth> health;
        ThermalLevel thermal = ThermalLevel::nominal;
    };

    struct Decision {
        std::optional<std::int64_t> bitrate;
        std::optional<PixelSize> size;
        Reason reason;
        bool operator==(const Decision&) const = default;
    };

    static constexpr int lowWindowsBeforeStepDown = 3;
    static constexpr int cleanWindowsBeforeStepUp = 8;
    static constexpr int initialGap = 10;
    static constexpr int probation = 20;
    static constexpr int largestGap = 320;
    static constexpr double lowTargetRatio = 0.5;
    static constexpr double stepUpTargetRatio = 0.95;

    AdaptiveQuality(DisplayQuality quality, DisplayRoutePreset::Route route, std::int64_t sourceWidth,
                    std::int64_t sourceHeight, std::optional<PixelSize> largest, std::int64_t framesPerSecond,
                    std::optional<PixelSize> extraFirstTier = std::nullopt);

    std::optional<Decision> update(const Inputs& inputs);
    Decision selectTier(std::size_t index, std::int64_t start, bool startLow, Reason reason);
    // The target capped by the health and thermal factor, never below the floor.
    std::int64_t allowedBitrate(std::int64_t bitrate) const;

    const std::vector<PixelSize>& tiers() const { return tiers_; }
    DisplayRoutePreset::Route route() const { return route_; }
    std::int64_t framesPerSecond() const { return framesPerSecond_; }
    std::size_t tier() const { return tier_; }
    const BitrateController& controller() const { return controller_; }
    std::int64_t bitrate() const { return bitrate_; }
    bool isHeldDown() const { return isHeldDown_; }
    int lowRun() const { return lowRun_; }
    int cleanRun() const { return cleanRun_; }
    int windowsSinceChange() const { return windowsSinceChange_; }
    int upGap() const { return upGap_; }
    int probeLeft() const { return probeLeft_; }
    std::optional<LinkHealth> health() const { return health_; }
    ThermalLevel thermal() const { return thermal_; }

    bool operator==(const AdaptiveQuality&) const = default;

private:
    std::int64_t tierCeiling(std::size_t index) const;

    std::vector<PixelSize> tiers_;
    DisplayRoutePreset::Route route_;
    std::int64_t framesPerSecond_;
    std::size_t tier_ = 0;
    BitrateController controller_;
    std::int64_t bitrate_ = 0;
    bool isHeldDown_ = false;
    int lowRun_ = 0;
    int cleanRun_ = 0;
    int windowsSinceChange_ = 0;
    int upGap_ = initialGap;
    int probeLeft_ = 0;
    std::optional<LinkHealth> health_;
    ThermalLevel thermal_ = ThermalLevel::nominal;
};

constexpr std::string_view rawValue(AdaptiveQuality::Reason reason) {
    switch (reason) {
        case AdaptiveQuality::Reason::congestion:
            return "congestion";
        case AdaptiveQuality::Reason::headroom:
            return "headroom";
        case AdaptiveQuality::Reason::link:
            return "link";
        case AdaptiveQuality::Reason::thermal:
            return "thermal";
    }
    return {};
}

// A token bucket that spaces the streamer's socket writes on Wi-Fi so a large
// keyframe does not leave as one burst.
class VideoPacer {
public:
    enum class Smoothing : std::uint8_t { lowestDelay, automatic, smoothest };

    static constexpr std::int64_t lowestPacedRate = 4'000'000;
    static constexpr std::int64_t burst = 65'664;

    // A full bucket.
    VideoPacer(std::int64_t bytesPerSecond, std::int64_t burstBytes);
    static VideoPacer unpaced();
    // Unpaced on the cable and for the smoothest playout; else four (lowest
    // delay) or six times the bitrate in bytes, at least 4,000,000 bytes/s.
    static VideoPacer make(bool isWifi, std::optional<Smoothing> smoothing, std::int64_t bitrate);

    bool isPacing() const { return bytesPerSecond_ > 0; }
    // How long to wait before writing n bytes; a write larger than the burst
    // waits only for a full bucket.
    base::Duration delay(std::int64_t bytes, base::Instant now);
    void spend(std::int64_t bytes, base::Instant now);

    std::int64_t bytesPerSecond() const { return bytesPerSecond_; }
    std::int64_t burstBytes() const { return burstBytes_; }
    double tokens() const { return tokens_; }
    std::optional<base::Instant> refilledAt() const { return refilledAt_; }

    bool operator==(const VideoPacer&) const = default;

private:
    void refill(base::Instant now);

    std::int64_t bytesPerSecond_;
    std::int64_t burstBytes_;
    double tokens_;
    std::optional<base::Instant> refilledAt_;
};

}  // namespace display_core

template <>
struct base::EnumCases<display_core::AdaptiveQuality::Reason> {
    using R = display_core::AdaptiveQuality::Reason;
    static constexpr std::array all{R::congestion, R::headroom, R::link, R::thermal};
};

template <>
struct base::EnumCases<display_core::VideoPacer::Smoothing> {
    using S = display_core::VideoPacer::Smoothing;
    static constexpr std::array all{S::lowestDelay, S::automatic, S::smoothest};
};
