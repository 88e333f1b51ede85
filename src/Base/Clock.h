#pragma once

#include "Base/Time.h"

namespace base {

// Where the owner of a state machine reads the time. The real monotonic clock
// lives in Platform/Executor; tests hand in a manual one.
class Clock {
public:
    virtual ~Clock() = default;
    virtual Instant now() const = 0;
};

}  // namespace base
