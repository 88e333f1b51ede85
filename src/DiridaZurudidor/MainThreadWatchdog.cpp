/*
 * Measures how long the main executor takes to run a posted task. A repeating timer on the queue
 * calls fire(), which asks the detector whether to send a ping and posts it with its send time.
 * The main executor then runs answer(), which gives that time and the present one to the detector
 * and passes on a freeze if it reports one. The detector is shared by both sides under its own
 * mutex.
 */
#include "DiridaZurudidor/MainThreadWatchdog.h"

namespace dirida_zurudidor {

using morvit_deep_recording::StallDetector;

std::shared_ptr<MainThreadWatchdog> MainThreadWatchdog::make(std::shared_ptr<platform::executor::Executor> queue,
                                                             platform::executor::Executor& main,
                                                             std::shared_ptr<const base::Clock> clock,
                                                             FreezeHandler onFreeze) {
    // The constructor is private, which std::make_shared could not reach.
    return std::shared_ptr<MainThreadWatchdog>(
        new MainThreadWatchdog(std::move(queue), main, std::move(clock), std::move(onFreeze)));
}

MainThreadWatchdog::MainThreadWatchdog(std::shared_ptr<platform::executor::Executor> queue,
                                       platform::executor::Executor& main, std::shared_ptr<const base::Clock> clock,
                                       FreezeHandler onFreeze)
    : queue_(std::move(queue)), main_(main), clock_(std::move(clock)), onFreeze_(std::move(onFreeze)) {}

void MainThreadWatchdog::start() {
    // The timer belongs to this object, so a strong reference in its task could keep the watchdog
    // alive through itself.
    std::weak_ptr<MainThreadWatchdog> weak = weak_from_this();
    auto timer = queue_->every(base::Duration::nanoseconds(StallDetector::pingEveryNanos), [weak] {
        if (auto self = weak.lock()) {
            self->fire();
        }
    });
    std::lock_guard lock(timerMutex_);
    timer_ = std::move(timer);
}

void MainThreadWatchdog::stop() {
    {
        std::lock_guard lock(timerMutex_);
        timer_.cancel();
    }
    std::lock_guard lock(detectorMutex_);
    detector_.reset();
}

void MainThreadWatchdog::fire() {
    std::optional<std::uint64_t> sentAt;
    {
        std::lock_guard lock(detectorMutex_);
        sentAt = detector_.begin(clock_->now().nanoseconds());
    }
    if (!sentAt) {
        return;
    }
    std::weak_ptr<MainThreadWatchdog> weak = weak_from_this();
    main_.post([weak, sent = *sentAt] {
        if (auto self = weak.lock()) {
            self->answer(sent);
        }
    });
}

void MainThreadWatchdog::answer(std::uint64_t sentAt) {
    // Read before taking the lock, so that waiting for the mutex does not lengthen the measured
    // freeze.
    const std::uint64_t now = clock_->now().nanoseconds();
    std::optional<std::uint64_t> freeze;
    {
        std::lock_guard lock(detectorMutex_);
        freeze = detector_.end(sentAt, now);
    }
    // Called with the mutex released: a handler that calls stop() would otherwise lock it twice.
    if (freeze && onFreeze_) {
        onFreeze_(*freeze);
    }
}

}  // namespace dirida_zurudidor
