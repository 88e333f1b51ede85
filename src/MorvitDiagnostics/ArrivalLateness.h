#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "Base/Time.h"
#include "MorvitDiagnostics/DiagVocabulary.h"

namespace morvit_diagnostics {

// The cable half of the per-second pen delay: how much later than the pen's
// steady rhythm one second's USB pen samples arrived.
namespace ArrivalLateness {

// Only the newest arrivals count.
inline constexpr std::size_t windowStamps = 4096;
// A longer gap is a pause in drawing, not lateness.
inline constexpr base::Duration maxIntervalNanos = base::Duration::milliseconds(50);
// Fewer usable gaps say nothing.
inline constexpr std::size_t minimumIntervals = 8;

// The typical (nearest-rank median) and worst lateness of the gaps against
// their mean, over arrivals oldest first; none with fewer than eight gaps.
std::optional<DelaySummary> summary(std::span<const base::Instant> arrivals);

}  // namespace ArrivalLateness

}  // namespace morvit_diagnostics
