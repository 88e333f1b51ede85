/*
 * Gets a virtual display from the manager and then polls it on the executor in two stages: until
 * isActive_ reports it, then until modes_ reports the wanted mode. A shared Wait carries the state
 * of one wait from step to step. Each step either calls done or queues one successor, so done runs
 * at most once. A true result means the display is active; whether its mode was reached is told by
 * modeInForce_.
 */
#include "MVVirtualDisplay/ExtendController.h"

#include <string>

namespace mv_virtual_display {

using display_core::DisplayStopReason;

// sleeps counts the first stage and rounds the second. spec is filled in once the display is
// active, and chosen records whether a mode request has been accepted.
struct ExtendController::Wait {
    std::uint32_t display = 0;
    std::function<void(bool)> done;
    int sleeps = 0;
    int rounds = 0;
    VirtualDisplaySpec spec;
    bool chosen = false;
};

std::string describe(const ExtendController::Preparation& preparation) {
    if (const auto* ready = std::get_if<ExtendController::Ready>(&preparation)) {
        return "ready(" + std::to_string(ready->display) + ")";
    }
    if (const auto* end = std::get_if<ExtendController::End>(&preparation)) {
        return "end(" + std::string(display_core::caseName(end->reason)) + ")";
    }
    return "notExtend";
}

ExtendController::ExtendController(std::shared_ptr<VirtualDisplayManager> manager, IsActive isActive,
                                   std::shared_ptr<VirtualDisplayModes> modes,
                                   platform::executor::Executor& executor)
    : manager_(std::move(manager)), isActive_(std::move(isActive)), modes_(std::move(modes)), executor_(executor) {}

// Queued steps hold a raw this; clearing the flag makes them do nothing. It is a plain bool, so
// destruction belongs on the thread that runs the steps.
ExtendController::~ExtendController() { *alive_ = false; }

ExtendController::Preparation ExtendController::prepare(const display_core::DisplaySource& source,
                                                        std::int64_t width, std::int64_t height, bool hiDPI) {
    if (source != display_core::DisplaySource::virtualDisplay()) {
        return NotExtend{};
    }
    const auto spec = display_core::extend_lifecycle::spec(width, height, hiDPI);
    if (!spec) {
        return End{DisplayStopReason::extendUnavailable};
    }
    const auto made = manager_->ensure(static_cast<std::uint32_t>(spec->points.width),
                                       static_cast<std::uint32_t>(spec->points.height), spec->hiDPI);
    if (made) {
        return Ready{*made};
    }
    // Only tooSoon is reported as displayChanged; other failures of ensure end as
    // extendUnavailable.
    return End{made.error() == VirtualDisplayManager::Failure::tooSoon ? DisplayStopReason::displayChanged
                                                                         : DisplayStopReason::extendUnavailable};
}

void ExtendController::later(std::function<void()> step) {
    // Drops finished handles first, so the list does not grow with each poll.
    std::erase_if(pending_, [](const auto& handle) { return !handle.isActive(); });
    std::weak_ptr<bool> alive = alive_;
    pending_.push_back(executor_.postAt(executor_.now() + pollInterval, [alive, step = std::move(step)] {
        if (auto live = alive.lock(); live && *live) {
            step();
        }
    }));
}

void ExtendController::waitUntilActive(std::uint32_t display, std::function<void(bool)> done) {
    auto wait = std::make_shared<Wait>();
    wait->display = display;
    wait->done = std::move(done);
    // The first poll runs at once, so done(true) may be called before this function returns.
    pollActive(wait);
}

void ExtendController::pollActive(const std::shared_ptr<Wait>& wait) {
    if (!isActive_(wait->display)) {
        // With 30 sleeps of 50 ms there are 31 checks, the last after about 1500 ms.
        if (wait->sleeps >= activeSleeps) {
            wait->done(false);
            return;
        }
        ++wait->sleeps;
        later([this, wait] { pollActive(wait); });
        return;
    }
    // Clears the verdict of an earlier wait. It stays true when there is no mode to check, as when
    // modes_ is null or the manager now holds another display.
    modeInForce_ = true;
    const auto current = manager_->currentDisplayID();
    const auto& spec = manager_->currentSpec();
    if (!modes_ || !current || *current != wait->display || !spec) {
        wait->done(true);
        return;
    }
    // Copied so that later rounds compare with the mode wanted now, even if the manager's spec
    // changes meanwhile.
    wait->spec = *spec;
    if (inMode(*wait)) {
        wait->done(true);
        return;
    }
    wait->chosen = modes_->apply(wait->display, spec->points.width, spec->points.height, spec->hiDPI);
    later([this, wait] { pollMode(wait); });
}

void ExtendController::pollMode(const std::shared_ptr<Wait>& wait) {
    ++wait->rounds;
    // Tested before the limit, so a match in round 60 still counts.
    if (inMode(*wait)) {
        modeInForce_ = true;
        wait->done(true);
        return;
    }
    if (wait->rounds >= modeRounds) {
        modeInForce_ = false;
        wait->done(true);
        return;
    }
    // A refused request is repeated each round; once one is accepted, the remaining rounds only
    // wait for it to take effect.
    if (!wait->chosen) {
        wait->chosen =
            modes_->apply(wait->display, wait->spec.points.width, wait->spec.points.height, wait->spec.hiDPI);
    }
    later([this, wait] { pollMode(wait); });
}

// Needs a non-null modes_, which pollActive checks before either stage gets here. An unknown
// current mode counts as no match.
bool ExtendController::inMode(const Wait& wait) {
    const auto mode = modes_->current(wait.display);
    return mode && display_core::extend_lifecycle::modeMatches(*mode, wait.spec);
}

}  // namespace mv_virtual_display
