// links: MorvitDiagnostics
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "MorvitDiagnostics/LatencyStats.h"

// Recordings store delay summaries as JSON; reading one back must give a
// summary or a typed error, and a summary must survive another round trip.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using morvit_diagnostics::LatencyStats;
    const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
    if (json.is_discarded()) {
        return 0;
    }
    const auto stats = LatencyStats::fromJson(json);
    if (!stats) {
        return 0;
    }
    const auto again = LatencyStats::fromJson(nlohmann::ordered_json::parse(stats->toJson().dump()));
    if (!again || !(*again == *stats)) {
        __builtin_trap();
    }
    return 0;
}
