#include "Platform/Executor/TaskHandleState.h"

#include <utility>

namespace platform::executor {

void TaskHandle::State::setCanceller(std::function<void()> canceller) {
    {
        std::lock_guard lock(mutex_);
        if (phase_.load(std::memory_order_acquire) == kActive) {
            canceller_ = std::move(canceller);
            return;
        }
    }
    // Cancelled before the executor finished wiring it up: tell it now.
    if (phase_.load(std::memory_order_acquire) == kCancelled && canceller) {
        canceller();
    }
}

bool TaskHandle::State::leaveActive(Phase to) {
    std::uint8_t expected = kActive;
    if (!phase_.compare_exchange_strong(expected, to, std::memory_order_acq_rel)) {
        return false;
    }
    std::function<void()> canceller;
    {
        std::lock_guard lock(mutex_);
        canceller = std::exchange(canceller_, nullptr);
    }
    // Called outside the lock: the executor may destroy tasks that own other
    // handles, whose cancels land here again.
    if (to == kCancelled && canceller) {
        canceller();
    }
    return true;
}

bool TaskHandle::State::cancel() {
    return leaveActive(kCancelled);
}

bool TaskHandle::State::finish() {
    return leaveActive(kFinished);
}

bool TaskHandle::State::isActive() const {
    return phase_.load(std::memory_order_acquire) == kActive;
}

TaskHandle::TaskHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

TaskHandle& TaskHandle::operator=(TaskHandle&& other) noexcept {
    if (this != &other) {
        cancel();
        state_ = std::move(other.state_);
    }
    return *this;
}

TaskHandle::~TaskHandle() {
    cancel();
}

void TaskHandle::cancel() {
    // Taken out first so a cancel that re-enters this handle finds it empty.
    if (auto state = std::move(state_)) {
        state->cancel();
    }
}

bool TaskHandle::isActive() const {
    return state_ && state_->isActive();
}

}  // namespace platform::executor
