#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "Base/Time.h"
#include "MorvitDiagnostics/LatencyHistogram.h"
#include "TabletProtocol/PencilSample.h"

namespace morvit_diagnostics {

// A duration as people see it: milliseconds rounded half up to 0.1 ms
// (1,249,999 ns is 1.2 ms, 1,250,000 ns is 1.3 ms).
double roundedMilliseconds(base::Duration duration);

// "1.3 ms": the rounded milliseconds with exactly one decimal.
std::string millisecondsText(base::Duration duration);

// The compact summary of a delay histogram that the diagnostics report shows
// and recordings store as JSON.
struct LatencyStats {
    std::uint64_t count = 0;
    double p50Ms = 0;
    double p95Ms = 0;
    double maxMs = 0;

    // None for an empty histogram.
    static std::optional<LatencyStats> make(const LatencyHistogram& histogram);

    // Keys "count", "p50Ms", "p95Ms" and "maxMs" in that order; reading needs all four.
    nlohmann::ordered_json toJson() const;
    static tablet_protocol::JsonResult<LatencyStats> fromJson(const nlohmann::ordered_json& json);

    bool operator==(const LatencyStats&) const = default;
};

}  // namespace morvit_diagnostics
