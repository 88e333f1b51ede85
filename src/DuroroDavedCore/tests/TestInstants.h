#pragma once

#include <cstdint>

#include "Base/Time.h"

namespace duroro_daved_core {

// The instant a span (or a count of nanoseconds) after the clock's zero, for tests
// that count their times from zero.
constexpr base::Instant sinceZero(base::Duration span) {
    return base::Instant() + span;
}
constexpr base::Instant sinceZero(std::uint64_t nanoseconds) {
    return base::Instant::fromNanoseconds(nanoseconds);
}

}  // namespace duroro_daved_core
