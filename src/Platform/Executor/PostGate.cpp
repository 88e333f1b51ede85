/*
 * Forwards tasks to an executor until the gate is closed.
 */
#include "Platform/Executor/PostGate.h"

namespace platform::executor {

std::shared_ptr<PostGate> PostGate::make(Executor& executor) {
    return std::make_shared<PostGate>(executor);
}

bool PostGate::post(Task task) {
    std::lock_guard lock(mutex_);
    if (executor_ == nullptr) {
        return false;
    }
    // Still under the lock, so close() cannot return while this call uses the executor.
    executor_->post(std::move(task));
    return true;
}

void PostGate::close() {
    std::lock_guard lock(mutex_);
    executor_ = nullptr;
}

}  // namespace platform::executor
