/*
 * Turns each statistics window into a bitrate and sometimes a new picture size, and separately
 * spaces out socket writes. The constructor builds the list of sizes; update steps the inner
 * BitrateController, caps its target by link health and heat, then tries a heat move, a congestion
 * step down and a step up, in that order. Size changes go through selectTier, which installs a new
 * controller and clears the run counters. VideoPacer shares no state with this: its caller asks
 * delay before a write and reports the write with spend.
 */
#include "DisplayCore/AdaptiveQuality.h"

#include <algorithm>
#include <cmath>

#include "DisplayCore/DisplayArithmetic.h"
#include "DisplayCore/EncoderSettings.h"

namespace display_core {

namespace {

std::int64_t averageBitRate(PixelSize size, std::int64_t framesPerSecond) {
    return EncoderSettings::standard(VideoCodecKind::hevc, size.width, size.height, framesPerSecond)
        .averageBitRate;
}

// The factor scales the tier's ceiling, not the current target, so it only bites once the target
// has climbed above it. Absent health sets no limit.
double healthFactor(std::optional<LinkHealth> health) {
    if (!health) {
        return 1.0;
    }
    switch (*health) {
        case LinkHealth::excellent:
        case LinkHealth::good:
            return 1.0;
        case LinkHealth::fair:
            return 0.7;
        case LinkHealth::poor:
            return 0.45;
    }
    return 1.0;
}

// Uses the same tuning as DisplayRoutePreset but takes the start from the caller; the
// BitrateController constructor clamps it into floor...ceiling. A bitrate of 20,000,000 gives a
// floor of 2,500,000, 8,000,000 gives 1,500,000, and 1,000,000 gives 1,000,000.
BitrateController tierController(std::int64_t bitrate, std::int64_t start) {
    const std::int64_t ceiling = std::max<std::int64_t>(bitrate, 1);
    const std::int64_t floor = bitrate >= BitrateController::eighthFloorFromCeiling
                                   ? ceiling / 8
                                   : std::min(ceiling, BitrateController::lowestDefaultFloor);
    auto config = BitrateController::Configuration::make(ceiling, floor, 0.7, 1.1, 3,
                                                         base::Duration::nanoseconds(16'666'667), 2,
                                                         base::Duration::milliseconds(150), 3);
    return BitrateController(config, start);
}

}  // namespace

// The controller made in the initializer list is a placeholder: the real one needs the first
// tier's ceiling, which is known only after tiers_ is filled.
AdaptiveQuality::AdaptiveQuality(DisplayQuality quality, DisplayRoutePreset::Route route,
                                 std::int64_t sourceWidth, std::int64_t sourceHeight,
                                 std::optional<PixelSize> largest, std::int64_t framesPerSecond,
                                 std::optional<PixelSize> extraFirstTier)
    : route_(route),
      framesPerSecond_(std::max<std::int64_t>(framesPerSecond, 1)),
      controller_(BitrateController::Configuration{}) {
    std::vector<PixelSize> candidates;
    if (extraFirstTier) {
        candidates.push_back(*extraFirstTier);
    }
    for (const auto& tier : qualityTiers(quality)) {
        candidates.push_back(tier);
    }
    for (const auto& candidate : candidates) {
        PixelSize size = PixelSize::fitted(candidate.width, candidate.height, sourceWidth, sourceHeight);
        if (largest) {
            size = PixelSize::fitted(largest->width, largest->height, size.width, size.height);
        }
        // A small source can come out at the same size for neighbouring tiers. Dropping such
        // repeats makes each step between neighbours a real size change.
        if (tiers_.empty() || tiers_.back() != size) {
            tiers_.push_back(size);
        }
    }
    controller_ = DisplayRoutePreset::controller(route, tierCeiling(0));
    bitrate_ = controller_.target();
}

std::int64_t AdaptiveQuality::tierCeiling(std::size_t index) const {
    return averageBitRate(tiers_[index], framesPerSecond_);
}

// The strictest factor wins; they are not multiplied. With a ceiling of 10,000,000, poor health
// and critical heat give min(0.45, 0.5), a limit of 4,500,000. The floor is applied last, so it
// beats the limit on small ceilings.
std::int64_t AdaptiveQuality::allowedBitrate(std::int64_t bitrate) const {
    double factor = healthFactor(health_);
    if (thermal_ == ThermalLevel::serious) {
        factor = std::min(factor, 0.7);
    } else if (thermal_ == ThermalLevel::critical) {
        factor = std::min(factor, 0.5);
    }
    const auto& config = controller_.configuration();
    const std::int64_t limit =
        arithmetic::truncated(factor * static_cast<double>(config.ceiling), "allowed bitrate");
    return std::max(std::min(bitrate, limit), config.floor);
}

// Health and thermal level survive the switch, so the new controller's target is capped at once
// and bitrate_ can start below it. upGap_ and probeLeft_ are left alone; update sets them before
// calling, as their meaning depends on why the tier changes.
AdaptiveQuality::Decision AdaptiveQuality::selectTier(std::size_t index, std::int64_t start, bool startLow,
                                                      Reason reason) {
    tier_ = index;
    cleanRun_ = windowsSinceChange_ = lowRun_ = 0;
    const std::int64_t bitrate = tierCeiling(index);
    // A low start replaces the passed value with 60% of the new ceiling: 10,000,000 starts at
    // 6,000,000, which critical heat then cuts to 5,000,000.
    if (startLow) {
        start = arithmetic::mul(bitrate, 6, "start bitrate") / 10;
    }
    controller_ = tierController(bitrate, start);
    bitrate_ = allowedBitrate(controller_.target());
    return Decision{bitrate_, tiers_[index], reason};
}

std::optional<AdaptiveQuality::Decision> AdaptiveQuality::update(const Inputs& inputs) {
    using Verdict = BitrateController::Verdict;
    arithmetic::increment(windowsSinceChange_, "windows since change");
    const auto previousHealth = health_;
    const auto previousThermal = thermal_;
    health_ = inputs.health;
    thermal_ = inputs.thermal;

    // The verdict must be read before step, which changes the pause run that verdict depends on;
    // asked afterwards, the same window could be classified differently.
    const Verdict verdict = controller_.verdict(inputs.window);
    controller_.step(inputs.window);
    const std::int64_t u = controller_.target();
    const auto t = static_cast<double>(controller_.configuration().ceiling);
    const std::int64_t a = allowedBitrate(u);

    // Without congestion or idleness, the stream counts as held down only while the health or
    // thermal cap cuts the controller's target.
    switch (verdict) {
        case Verdict::congested:
            isHeldDown_ = true;
            break;
        case Verdict::idle:
            isHeldDown_ = false;
            break;
        case Verdict::clean:
        case Verdict::pause:
            isHeldDown_ = a < u;
            break;
    }

    // Counts down the trial that follows a step up. A congestion step down in the next 19 updates
    // still finds it running; the 20th ends it and restores the short gap.
    if (probeLeft_ > 0) {
        --probeLeft_;
        if (probeLeft_ == 0) {
            upGap_ = initialGap;
        }
    }

    const std::size_t last = tiers_.size() - 1;
    // Serious heat only leaves the top tier, while critical heat goes straight to the smallest.
    // Both end a running trial without doubling upGap_, since heat says nothing about whether the
    // link could carry the larger size.
    if (thermal_ == ThermalLevel::serious && tiers_.size() >= 2) {
        if (tier_ == 0) {
            probeLeft_ = 0;
            return selectTier(1, 0, true, Reason::thermal);
        }
    } else if (thermal_ == ThermalLevel::critical || thermal_ == ThermalLevel::serious) {
        if (tier_ != last) {
            probeLeft_ = 0;
            return selectTier(last, 0, true, Reason::thermal);
        }
    }

    bool stepDown = false;
    // Pause and idle windows leave both runs as they are, so the clean windows needed for a step
    // up may have such windows between them, but no congested one.
    switch (verdict) {
        case Verdict::clean:
            arithmetic::increment(cleanRun_, "clean run");
            lowRun_ = 0;
            break;
        case Verdict::congested:
            cleanRun_ = 0;
            // From a target at a 20,000,000 ceiling, congested windows give 14,000,000, 9,800,000,
            // 6,860,000 and 4,802,000. The last three are at or below half, so the fourth window
            // asks for a step down.
            if (static_cast<double>(u) <= lowTargetRatio * t) {
                arithmetic::increment(lowRun_, "low run");
                stepDown = lowRun_ >= lowWindowsBeforeStepDown;
            } else {
                lowRun_ = 0;
            }
            break;
        case Verdict::pause:
        case Verdict::idle:
            stepDown = lowRun_ >= lowWindowsBeforeStepDown;
            break;
    }

    if (stepDown && tier_ < last) {
        // Congestion during the trial means the larger size did not hold, so the wait before the
        // next attempt doubles: 10, 20, 40 and so on up to 320 windows.
        if (probeLeft_ > 0) {
            upGap_ = std::min(2 * upGap_, largestGap);
            probeLeft_ = 0;
        }
        return selectTier(tier_ + 1, arithmetic::truncated(1.2 * static_cast<double>(a), "step-down bitrate"),
                          false, Reason::congestion);
    }

    // The ratio test uses the controller's own target u, not the capped a, so a health cap alone
    // does not block the climb.
    if ((thermal_ == ThermalLevel::nominal || thermal_ == ThermalLevel::fair) && tier_ > 0 &&
        cleanRun_ >= cleanWindowsBeforeStepUp && windowsSinceChange_ >= upGap_ &&
        static_cast<double>(u) >= stepUpTargetRatio * t) {
        const std::int64_t c2 = tierCeiling(tier_ - 1);
        probeLeft_ = probation;
        // Starts at 60% of the larger tier's ceiling unless the present bitrate is already higher:
        // for 20,000,000 that is 12,000,000, or 14,000,000 if a is that high.
        return selectTier(tier_ - 1, std::max(arithmetic::mul(c2, 6, "step-up bitrate") / 10, a), false,
                          Reason::headroom);
    }

    if (a == bitrate_) {
        return std::nullopt;
    }
    bitrate_ = a;
    // Here only the bitrate changed, so the size stays empty. The first matching cause wins: a new
    // serious or critical level, then a health change whose cap bites, then congestion; anything
    // else counts as headroom.
    Reason reason = Reason::headroom;
    if ((thermal_ == ThermalLevel::serious || thermal_ == ThermalLevel::critical) &&
        thermal_ != previousThermal) {
        reason = Reason::thermal;
    } else if (health_ != previousHealth && a < u) {
        reason = Reason::link;
    } else if (verdict == Verdict::congested) {
        reason = Reason::congestion;
    }
    return Decision{a, std::nullopt, reason};
}

// tokens_ is filled from the already clamped burstBytes_, which relies on burstBytes_ being
// declared before it.
VideoPacer::VideoPacer(std::int64_t bytesPerSecond, std::int64_t burstBytes)
    : bytesPerSecond_(bytesPerSecond),
      burstBytes_(std::max<std::int64_t>(burstBytes, 1)),
      tokens_(static_cast<double>(burstBytes_)) {}

VideoPacer VideoPacer::unpaced() {
    return VideoPacer(0, 1);
}

// The bitrate is in bits and the rate in bytes, hence the division by 8. At 20,000,000 the rate is
// 15,000,000, or 10,000,000 for lowest delay; at 4,000,000 the automatic 3,000,000 is raised to
// the minimum. Absent smoothing acts as automatic.
VideoPacer VideoPacer::make(bool isWifi, std::optional<Smoothing> smoothing, std::int64_t bitrate) {
    if (!isWifi || smoothing == Smoothing::smoothest) {
        return unpaced();
    }
    const std::int64_t factor = smoothing == Smoothing::lowestDelay ? 4 : 6;
    const std::int64_t rate = std::max(
        lowestPacedRate, arithmetic::mul(std::max<std::int64_t>(bitrate, 0) / 8, factor, "pacer rate"));
    return VideoPacer(rate, burst);
}

// The first call only records the time. An earlier now earns nothing and does not move refilledAt_
// back, so no interval is credited twice.
void VideoPacer::refill(base::Instant now) {
    if (refilledAt_ && *refilledAt_ < now) {
        const double gained =
            static_cast<double>(bytesPerSecond_) * static_cast<double>((now - *refilledAt_).count()) / 1e9;
        tokens_ = std::min(tokens_ + gained, static_cast<double>(burstBytes_));
    }
    refilledAt_ = refilledAt_ ? std::max(*refilledAt_, now) : now;
}

base::Duration VideoPacer::delay(std::int64_t bytes, base::Instant now) {
    if (bytesPerSecond_ <= 0) {
        return base::Duration::zero();
    }
    refill(now);
    // Without the cap at the burst, a larger write would wait for a level the bucket can't reach.
    const auto need = static_cast<double>(std::min(std::max<std::int64_t>(bytes, 1), burstBytes_));
    // The small tolerance absorbs floating-point error, so a caller that has waited the given time
    // isn't sent back for a sliver of a byte.
    if (tokens_ + 0.001 >= need) {
        return base::Duration::zero();
    }
    // With 20,000 tokens, a 60,000-byte write at 4,000,000 bytes/s waits 10 ms. The range is
    // checked before the cast because converting an out-of-range double to an integer is
    // undefined.
    const double nanos = std::ceil((need - tokens_) / static_cast<double>(bytesPerSecond_) * 1e9);
    if (!std::isfinite(nanos) || nanos < 0 || nanos >= 18446744073709551616.0) {
        arithmetic::fault("pacer delay");
    }
    return base::Duration::nanoseconds(static_cast<std::uint64_t>(nanos));
}

// Refilling first applies the cap to time already passed, so idle time can't repay this write.
// Tokens may go negative: 100,000 bytes from a full 65,664 leave -34,336, which later writes wait
// out.
void VideoPacer::spend(std::int64_t bytes, base::Instant now) {
    if (bytesPerSecond_ < 1) {
        return;
    }
    refill(now);
    tokens_ -= static_cast<double>(std::max<std::int64_t>(bytes, 0));
}

}  // namespace display_core
