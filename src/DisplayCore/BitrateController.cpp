/*
 * Classifies a statistics window and moves one target bitrate by multiplication, down at once on
 * congestion and up only after a run of clean windows. Configuration::make clamps the limits that
 * the rest relies on, verdict judges a window without changing anything, and step calls verdict
 * and then updates the target and both runs. Because verdict also reads the pause run, the same
 * window can be judged differently after a step. DisplayRoutePreset supplies the fixed tuning and
 * a start that depends on the route.
 */
#include "DisplayCore/BitrateController.h"

#include <algorithm>

#include "DisplayCore/DisplayArithmetic.h"

namespace display_core {

BitrateController::Configuration BitrateController::Configuration::make(
    std::int64_t ceiling, std::optional<std::int64_t> floor, double decrease, double increase,
    std::int64_t cleanWindowsToIncrease, base::Duration maxSendQueueNanos, std::int64_t toleratedSendSkips,
    base::Duration maxPauseNanos, std::int64_t pauseWindowsToCongestion) {
    Configuration result;
    result.ceiling = std::max<std::int64_t>(ceiling, 1);
    const std::int64_t given =
        floor.value_or(ceiling >= eighthFloorFromCeiling ? result.ceiling / 8 : lowestDefaultFloor);
    // The floor is clamped after the ceiling is settled, so floor <= ceiling holds even for the
    // default: a ceiling of 1,000,000 turns the default 1,500,000 into 1,000,000.
    result.floor = std::min(std::max<std::int64_t>(given, 1), result.ceiling);
    // std::max and std::min hand back their first argument when a comparison
    // with NaN fails, so a NaN multiplier passes both clamps unchanged.
    result.decrease = std::min(std::max(decrease, 0.1), 0.95);
    result.increase = std::min(std::max(increase, 1.01), 2.0);
    result.cleanWindowsToIncrease = std::max<std::int64_t>(cleanWindowsToIncrease, 1);
    result.maxSendQueueNanos = maxSendQueueNanos;
    result.toleratedSendSkips = std::max<std::int64_t>(toleratedSendSkips, 0);
    result.maxPauseNanos = maxPauseNanos;
    result.pauseWindowsToCongestion = std::max<std::int64_t>(pauseWindowsToCongestion, 1);
    return result;
}

BitrateController::BitrateController(Configuration configuration, std::optional<std::int64_t> start)
    : configuration_(configuration),
      target_(std::min(configuration.ceiling,
                       std::max(configuration.floor, start.value_or(configuration.ceiling)))) {}

// Tests run from the strongest sign to the weakest: any lost frame, then a send queue over one
// frame interval, then skipped sends. Idle is reached only when none of these shows trouble and
// nothing was sent.
BitrateController::Verdict BitrateController::verdict(const Window& window) const {
    if (window.framesDropped >= 1 || window.receiverIncomplete >= 1 || window.receiverDiscarded >= 1) {
        return Verdict::congested;
    }
    const base::Duration limit = window.frameIntervalNanos
                                     ? std::max(*window.frameIntervalNanos, base::Duration::nanoseconds(1))
                                     : configuration_.maxSendQueueNanos;
    if (window.sendQueueP95 && *window.sendQueueP95 > limit) {
        return Verdict::congested;
    }
    if (window.sendSkips <= configuration_.toleratedSendSkips) {
        return window.framesSent < 1 ? Verdict::idle : Verdict::clean;
    }
    // The estimate saturates: a pause too long to count is certainly too long.
    const auto skips = static_cast<std::uint64_t>(std::min<std::int64_t>(window.sendSkips, 1000));
    // Estimates the pause as one interval per skip. With the preset's 16,666,667 ns and 150 ms, 3
    // to 8 skips stay under the limit, while 9 give 150,000,003 ns and count as congestion at
    // once.
    const base::Duration pause = limit * skips;
    if (pause > configuration_.maxPauseNanos) {
        return Verdict::congested;
    }
    // The +1 counts the window being judged, which step has not yet added. With a limit of 3, two
    // pause windows pass and the third is congested.
    return pauseRun_ + 1 < configuration_.pauseWindowsToCongestion ? Verdict::pause : Verdict::congested;
}

std::optional<std::int64_t> BitrateController::step(const Window& window) {
    using namespace arithmetic;
    const std::int64_t old = target_;
    switch (verdict(window)) {
        // A pause leaves the clean run alone, and an idle window changes nothing, so neither
        // delays an increase already being earned.
        case Verdict::pause:
            pauseRun_ = add(pauseRun_, 1, "pause run");
            break;
        case Verdict::idle:
            break;
        case Verdict::clean:
            pauseRun_ = 0;
            cleanRun_ = add(cleanRun_, 1, "clean run");
            if (cleanRun_ >= configuration_.cleanWindowsToIncrease) {
                cleanRun_ = 0;
                const std::int64_t raised =
                    rounded(static_cast<double>(target_) * configuration_.increase, "bitrate increase");
                // Adding at least 1 keeps a tiny target rising when the product rounds back to the
                // same number. At the ceiling the target stays put and step returns nothing.
                target_ =
                    std::min(std::max(raised, add(target_, 1, "bitrate increase")), configuration_.ceiling);
            }
            break;
        // A target of 10,000,000 drops to 7,000,000 with the preset. Both runs restart, so the
        // next increase needs a full clean run again.
        case Verdict::congested:
            cleanRun_ = 0;
            pauseRun_ = 0;
            target_ =
                std::max(rounded(static_cast<double>(target_) * configuration_.decrease, "bitrate decrease"),
                         configuration_.floor);
            break;
    }
    return target_ != old ? std::optional(target_) : std::nullopt;
}

// The clamp also prevents division by zero: 0 fps is treated as 1, giving one second, and 240 as
// 120.
base::Duration BitrateController::frameInterval(std::int64_t framesPerSecond) {
    return base::Duration::seconds(1) /
           static_cast<std::uint64_t>(std::clamp<std::int64_t>(framesPerSecond, 1, 120));
}

// tierController in AdaptiveQuality.cpp repeats these numbers for tiers entered later. Changing
// them only here would make the first tier adapt differently from the tiers after a switch.
BitrateController::Configuration DisplayRoutePreset::configuration(std::int64_t ceiling) {
    return BitrateController::Configuration::make(ceiling, std::nullopt, 0.7, 1.1, 3,
                                                  base::Duration::nanoseconds(16'666'667), 2,
                                                  base::Duration::milliseconds(150), 3);
}

BitrateController DisplayRoutePreset::controller(Route route, std::int64_t ceiling) {
    const auto config = configuration(ceiling);
    if (route == Route::usb) {
        return BitrateController(config, config.ceiling);
    }
    // The constructor still applies the floor: a ceiling of 20,000,000 starts at 12,000,000, but
    // 2,000,000 gives 1,200,000 and is raised to 1,500,000.
    return BitrateController(config, arithmetic::mul(ceiling, 6, "start bitrate") / 10);
}

}  // namespace display_core
