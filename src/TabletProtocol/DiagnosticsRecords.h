#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

#include "TabletProtocol/ClockDomain.h"
#include "TabletProtocol/EnumRawCheck.h"
#include "TabletProtocol/MessageType.h"
#include "TabletProtocol/QueueMetrics.h"
#include "TabletProtocol/WireError.h"
#include "TabletProtocol/WireReader.h"
#include "TabletProtocol/WireScalars.h"
#include "TabletProtocol/WireWriter.h"

namespace tablet_protocol {

// The delays a diagnostics report summarises; the raw value is the wire byte.
enum class DiagnosticMetric : std::uint8_t {
    inputSendQueueAge = 1,
    inputReceiveToPost = 2,
    captureToSend = 3,
    roundTrip = 4,
    videoSendQueueAge = 5,
    videoDecodeToPresent = 6,
};

}  // namespace tablet_protocol

template <>
struct base::EnumCases<tablet_protocol::DiagnosticMetric> {
    static constexpr std::array all{tablet_protocol::DiagnosticMetric::inputSendQueueAge,
                                    tablet_protocol::DiagnosticMetric::inputReceiveToPost,
                                    tablet_protocol::DiagnosticMetric::captureToSend,
                                    tablet_protocol::DiagnosticMetric::roundTrip,
                                    tablet_protocol::DiagnosticMetric::videoSendQueueAge,
                                    tablet_protocol::DiagnosticMetric::videoDecodeToPresent};
};

namespace tablet_protocol {

constexpr bool isRoundTrip(DiagnosticMetric metric) {
    return metric == DiagnosticMetric::roundTrip;
}

// What a receiver did with the messages it got; counters wrap.
struct ReceiveCounters {
    std::uint32_t accepted = 0;
    std::uint32_t rejectedMalformed = 0;
    std::uint32_t rejectedStale = 0;
    std::uint32_t rejectedWrongSession = 0;
    std::uint32_t rejectedOversize = 0;
    std::uint32_t droppedExpired = 0;

    bool operator==(const ReceiveCounters&) const = default;
};

// A summary of one window of time as the framed protocol carries it.
class DiagnosticsReport {
public:
    static constexpr MessageType messageType = MessageType::diagnosticsReport;
    // One entry per metric at most.
    static constexpr std::size_t maxMetrics = 6;

    // An ordered map, so entries go out by ascending metric byte.
    using Metrics = std::map<DiagnosticMetric, LatencySummary>;

    // windowEnd before windowStart: inconsistent("window ends before it starts");
    // then more than 6 metrics: countOutOfRange("metrics", count, 0...6); then a key
    // that is no metric: unknownEnumValue("metric", raw).
    static WireResult<DiagnosticsReport> make(ClockDomain clock, MonotonicInstant windowStart,
                                              MonotonicInstant windowEnd, ReceiveCounters counters,
                                              Metrics metrics);

    ClockDomain clock() const { return clock_; }
    MonotonicInstant windowStart() const { return windowStart_; }
    MonotonicInstant windowEnd() const { return windowEnd_; }
    const ReceiveCounters& counters() const { return counters_; }
    const Metrics& metrics() const { return metrics_; }

    // 42 + 29 per metric, 42 to 216 bytes.
    WireResult<void> encode(WireWriter& into) const;
    // The window rule is tested only after every entry was read.
    static WireResult<DiagnosticsReport> decode(WireReader& from);

    bool operator==(const DiagnosticsReport&) const = default;

private:
    DiagnosticsReport(ClockDomain clock, MonotonicInstant windowStart, MonotonicInstant windowEnd,
                      ReceiveCounters counters, Metrics metrics)
        : clock_(clock),
          windowStart_(windowStart),
          windowEnd_(windowEnd),
          counters_(counters),
          metrics_(std::move(metrics)) {}

    ClockDomain clock_;
    MonotonicInstant windowStart_;
    MonotonicInstant windowEnd_;
    ReceiveCounters counters_;
    Metrics metrics_;
};

}  // namespace tablet_protocol
