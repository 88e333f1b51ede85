#pragma once

#include <memory>
#include <mutex>

#include "Platform/Executor/Executor.h"

namespace platform::executor {

// Posts to an executor from other threads on behalf of an owner that lives on
// it. The owner closes the gate when it goes; tasks posted after that are
// dropped instead of reaching an executor that may be gone by then. Shared by
// the callbacks that other threads hold.
class PostGate {
public:
    static std::shared_ptr<PostGate> make(Executor& executor);
    explicit PostGate(Executor& executor) : executor_(&executor) {}

    // Posts the task unless the gate is closed; false when it was dropped.
    bool post(Task task);
    // Once this returns no post is under way and none will reach the executor.
    void close();

private:
    std::mutex mutex_;
    Executor* executor_;
};

}  // namespace platform::executor
