#pragma once

#include "Platform/Executor/Executor.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

namespace platform::executor {

// What a handle shares with the executor that scheduled its task: whether the
// task may still run, and how a cancel reaches the executor.
struct TaskHandle::State {
    State() = default;
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Installed by the executor before the handle is handed out; runs at most
    // once, on the cancelling thread, and never after the task finished.
    void setCanceller(std::function<void()> canceller);

    // Stops further runs. Returns false when already cancelled or finished.
    bool cancel();

    // Marks a one-shot task as started; false when it was cancelled first.
    bool finish();

    bool isActive() const;

private:
    enum Phase : std::uint8_t { kActive, kCancelled, kFinished };

    bool leaveActive(Phase to);

    std::atomic<std::uint8_t> phase_{kActive};
    std::mutex mutex_;
    std::function<void()> canceller_;
};

}  // namespace platform::executor
