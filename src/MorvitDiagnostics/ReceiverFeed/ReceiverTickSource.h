#pragma once

#include <optional>
#include <span>

#include "Base/Time.h"
#include "MorvitDiagnostics/DiagVocabulary.h"
#include "MorvitDiagnostics/DiagnosticsCollector.h"
#include "MorvitDiagnostics/PenArrivalLog.h"
#include "MorvitReceiver/ReceiverStatus.h"

namespace morvit_diagnostics {

// The collector's once-a-second tick from what the receiver publishes: its
// status with the pen timing records, and the arrival times of its pen packets.
namespace ReceiverFeed {

// The route of the pen link: none without a controller; a Wi-Fi controller
// whose link quality reads peer-to-peer is direct.
std::optional<DiagRoute> route(const morvit_receiver::ReceiverStatus& status);

// The pen delay of one second on a route: over the cable the lateness of the
// arrivals; over Wi-Fi the link's own delay window, only while it is current
// and holds both figures.
std::optional<DelaySummary> delay(const morvit_receiver::ReceiverStatus& status, std::optional<DiagRoute> route,
                                  std::span<const base::Instant> usbArrivals);

// The tick of one second. The receiver's error text becomes its code; the
// application's own code stands in when the receiver has none.
DiagnosticsTick tick(const morvit_receiver::ReceiverStatus& status, base::Instant at,
                     std::span<const base::Instant> usbArrivals, std::optional<DiagErrorCode> errorCode,
                     std::optional<ProcessSample> process, std::optional<FrameRateReading> frameRates);

}  // namespace ReceiverFeed

// Makes successive ticks, each taking the pen arrivals the receiver logged
// since the previous one.
class ReceiverTickSource {
public:
    DiagnosticsTick next(const morvit_receiver::ReceiverStatus& status, const PenArrivalLog& arrivals,
                         base::Instant at, std::optional<DiagErrorCode> errorCode = std::nullopt,
                         std::optional<ProcessSample> process = std::nullopt,
                         std::optional<FrameRateReading> frameRates = std::nullopt);

    std::optional<base::Instant> previous() const { return previous_; }

private:
    std::optional<base::Instant> previous_;
};

}  // namespace morvit_diagnostics
