#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "Base/Time.h"
#include "MorvitDiagnostics/LatencyHistogram.h"

namespace morvit_diagnostics {

// The receiver's pen timing as its status carries it: how long each posted pen
// packet waited between arriving and being posted, and how long the pen stayed
// without a controller each time the controlling iPad was lost.
struct ReceiverTiming {
    static constexpr std::size_t reconnectHistory = 256;

    LatencyHistogram receiveToPost;
    std::int64_t reconnects = 0;
    // The last 256 reconnect durations in whole milliseconds, oldest first.
    std::vector<std::uint32_t> reconnectMillis;
    // When the controlling iPad was lost while no iPad has controlled the pen since.
    std::optional<base::Instant> lostAt;
    bool hadController = false;

    // Records the wait, zero when postedAt is earlier than receivedAt.
    void noteReceiveToPost(base::Instant receivedAt, base::Instant postedAt);
    // Marks the loss of the controlling iPad; ignored before any controller and
    // while a loss is pending.
    void noteLoss(base::Instant at);
    // Marks that an iPad controls the pen (again), closing a pending loss.
    void noteSample(base::Instant at);
    void clearLoss() { lostAt.reset(); }

    bool operator==(const ReceiverTiming&) const = default;
};

}  // namespace morvit_diagnostics
