#pragma once

#include "Base/Clock.h"
#include "Base/Time.h"

namespace platform::executor {

// CLOCK_MONOTONIC: the clock every `now` in the program reads. Stateless, so
// any number may exist; `read` serves code that holds no clock.
class MonotonicClock final : public base::Clock {
public:
    base::Instant now() const override { return read(); }
    static base::Instant read();
};

}  // namespace platform::executor
