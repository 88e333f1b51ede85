#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/DatagramFreshness.h"

namespace morvit_link {

// The timing of one delivered Wi-Fi pen sample: its send time on the iPad's
// clock and its excess delay from the freshness check.
struct PenSampleTiming {
    std::uint64_t sentAt = 0;
    base::Duration excessNanos;
    bool operator==(const PenSampleTiming&) const = default;
};

// Smooths ping round trips with gains 1/8 (round trip) and 1/4 (deviation),
// integer arithmetic throughout.
struct RoundTripEstimator {
    std::uint64_t samples = 0;
    std::optional<base::Duration> latest;
    std::optional<base::Duration> minimum;
    std::optional<base::Duration> smoothed;
    std::optional<base::Duration> variation;

    base::Duration add(base::Duration rtt);
    bool operator==(const RoundTripEstimator&) const = default;
};

// The excess delays of recent pen datagrams, in a ring of 2048, summarised
// over the last 5 s.
class PenDelayWindow {
public:
    struct Sample {
        base::Instant at;
        base::Duration excess;
        bool operator==(const Sample&) const = default;
    };
    struct Summary {
        int samples = 0;
        base::Duration medianNanos;
        base::Duration worstNanos;
        bool operator==(const Summary&) const = default;
    };

    static constexpr std::size_t capacity = 2048;
    static constexpr base::Duration span = base::Duration::seconds(5);

    void record(base::Duration excess, base::Instant at);
    std::optional<Summary> summary(base::Instant now) const;

    const std::vector<Sample>& ring() const { return ring_; }
    std::size_t head() const { return head_; }
    bool operator==(const PenDelayWindow&) const = default;

private:
    std::vector<Sample> ring_;
    std::size_t head_ = 0;
};

// What the sending side of a link did. On this machine, which receives the
// pen, the pen and transition counts stay 0.
struct SenderCounters {
    std::uint64_t penSent = 0;
    std::uint64_t penRepeated = 0;
    std::uint64_t penRefused = 0;
    std::uint64_t penSendErrors = 0;
    std::uint64_t penSuperseded = 0;
    std::uint64_t penHeld = 0;
    std::uint64_t transitionsSent = 0;
    std::uint64_t transitionsDropped = 0;
    std::uint64_t controlSent = 0;
    std::uint64_t controlSendErrors = 0;
    bool operator==(const SenderCounters&) const = default;
};

// What the QUIC transport reports about its path.
struct TransportPathSample {
    base::Duration smoothedRTTNanos;
    base::Duration minimumRTTNanos;
    base::Duration rttVarianceNanos;
    std::uint64_t sentBytes = 0;
    std::uint64_t retransmittedBytes = 0;
    bool operator==(const TransportPathSample&) const = default;
};

// The counters of one link connection, and their label/value rows for logs.
struct LinkMetrics {
    struct Row {
        std::string label;
        std::string value;
        bool operator==(const Row&) const = default;
    };

    DatagramFreshness::Counters datagrams;
    std::uint64_t malformedDatagrams = 0;
    SenderCounters sender;
    RoundTripEstimator rtt;
    std::uint64_t controlReceived = 0;
    std::uint64_t unmatchedPongs = 0;
    std::optional<TransportPathSample> path;
    std::optional<int> negotiatedDatagramPayload;
    std::uint64_t pathChanges = 0;
    std::uint64_t pathProbesAnswered = 0;

    std::vector<Row> rows() const;
    // One decimal, rounded half up: 1,250,000 ns -> "1.3 ms", 1,249,999 ns -> "1.2 ms".
    static std::string formatMs(base::Duration duration);
    bool operator==(const LinkMetrics&) const = default;
};

}  // namespace morvit_link
