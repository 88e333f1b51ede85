#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "Base/Time.h"
#include "Platform/Executor/SerialQueue.h"

namespace vadoruv_eze {

// Hands one result to a waiting completion, at most once: the first of several
// racing work items (a creation and its deadline) decides, the rest find nothing.
template <class Result>
class Once {
public:
    explicit Once(std::function<void(Result)> completion) : completion_(std::move(completion)) {}

    // True when this call delivered the result.
    bool resume(Result result) {
        std::function<void(Result)> completion;
        {
            std::lock_guard lock(mutex_);
            if (!completion_) {
                return false;
            }
            completion = std::move(*completion_);
            completion_.reset();
        }
        completion(std::move(result));
        return true;
    }

    bool decided() const {
        std::lock_guard lock(mutex_);
        return !completion_.has_value();
    }

private:
    mutable std::mutex mutex_;
    std::optional<std::function<void(Result)>> completion_;
};

// The queue that runs the deadlines of encoder creations and capability probes;
// created on first use and kept for the life of the process, so a hung creation
// never holds up its own deadline.
platform::executor::SerialQueue& deadlineQueue();

// A deadline as an instant of the queue's clock, at most the largest signed 64-bit span away.
base::Instant deadlineAfter(base::Duration budget);

}  // namespace vadoruv_eze
