#pragma once

#include <cstdint>
#include <optional>

#include "DisplayCore/VideoMessages.h"
#include "MorvitDeepRecording/DeepRecords.h"
#include "TabletProtocol/QueueMetrics.h"

namespace dirida_zurudidor {

// Builds the Display mode part of each recorded second from the display
// controller's state, recording each of the iPad's reports in one second only.
class DisplaySecondBuilder {
public:
    // The streamer's sender counters the recording reads.
    struct Sender {
        std::int64_t captured = 0;
        double capturedPerSecond = 0;
        std::int64_t skippedBusy = 0;
        std::int64_t skippedSendBusy = 0;
        std::int64_t bitRate = 0;
        std::int64_t captureRate = 0;
        std::int64_t displayRate = 0;
        std::int64_t encoded = 0;
        std::int64_t encoderDropped = 0;
        std::int64_t encodeErrors = 0;
        std::int64_t bytesSent = 0;
        std::int64_t skippedUnchanged = 0;
        tablet_protocol::LatencySummary captureToEncoded = tablet_protocol::LatencySummary::empty;
        tablet_protocol::LatencySummary sendQueue = tablet_protocol::LatencySummary::empty;
    };

    struct Input {
        bool hasStreamer = false;
        std::optional<Sender> stats;
        std::optional<display_core::ReceiverReport> report;
        // When the report arrived, monotonic ns.
        std::optional<std::uint64_t> reportAt;
    };

    // None without a streamer, without sender counters, or while the capture rate is below 1.
    std::optional<morvit_deep_recording::DisplaySecond> second(const Input& input, std::uint64_t now);

    static std::optional<morvit_deep_recording::HopStats> hops(const tablet_protocol::LatencySummary& summary);

private:
    std::optional<display_core::ReceiverReport> lastReport_;
};

}  // namespace dirida_zurudidor
