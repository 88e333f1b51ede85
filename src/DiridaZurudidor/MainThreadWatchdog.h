#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "Base/Clock.h"
#include "MorvitDeepRecording/SpikeDetector.h"
#include "Platform/Executor/Executor.h"

namespace dirida_zurudidor {

// Notices when the main thread stops answering: every 50 ms its own queue
// posts one ping to the main executor while none is outstanding, and a ping
// answered more than 100 ms after it was sent is reported as a freeze of that
// length, on the main thread, once the main thread runs again.
class MainThreadWatchdog : public std::enable_shared_from_this<MainThreadWatchdog> {
public:
    using FreezeHandler = std::function<void(std::uint64_t nanos)>;

    // The queue runs the timer; main is the main executor; clock is the
    // monotonic clock both share.
    static std::shared_ptr<MainThreadWatchdog> make(std::shared_ptr<platform::executor::Executor> queue,
                                                    platform::executor::Executor& main,
                                                    std::shared_ptr<const base::Clock> clock,
                                                    FreezeHandler onFreeze);

    void start();
    // Cancels the timer and forgets the ping in flight; a ping already posted reports nothing.
    void stop();

private:
    MainThreadWatchdog(std::shared_ptr<platform::executor::Executor> queue, platform::executor::Executor& main,
                       std::shared_ptr<const base::Clock> clock, FreezeHandler onFreeze);

    void fire();
    void answer(std::uint64_t sentAt);

    std::shared_ptr<platform::executor::Executor> queue_;
    platform::executor::Executor& main_;
    std::shared_ptr<const base::Clock> clock_;
    FreezeHandler onFreeze_;
    std::mutex detectorMutex_;
    morvit_deep_recording::StallDetector detector_;
    std::mutex timerMutex_;
    platform::executor::TaskHandle timer_;
};

}  // namespace dirida_zurudidor
