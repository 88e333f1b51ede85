#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/DatagramFreshness.h"
#include "MorvitLink/LinkPreferences.h"
#include "MorvitLink/NetworkPath.h"

namespace morvit_link {

// One diagnostic line every 5 s about the Wi-Fi pen stream: how late samples
// arrived, how regular arrival and posting were against the iPad's sending
// rhythm, how long the playout held them, and what was lost.
class PenStreamStats {
public:
    struct Sample {
        std::uint64_t sentAt = 0;
        base::Instant receivedAt;
        base::Instant postedAt;
        base::Duration excess;
        bool operator==(const Sample&) const = default;
    };

    struct Report {
        int samples = 0;
        base::Duration delayMedianNanos;
        base::Duration delayP95Nanos;
        base::Duration delayWorstNanos;
        int arrivalGaps = 0;
        base::Duration longestArrivalGapNanos;
        int outputGaps = 0;
        base::Duration longestOutputGapNanos;
        base::Duration arrivalJitterP50Nanos;
        base::Duration arrivalJitterP95Nanos;
        base::Duration outputJitterP50Nanos;
        base::Duration outputJitterP95Nanos;
        base::Duration heldMeanNanos;
        base::Duration heldWorstNanos;
        base::Duration playoutTargetNanos;
        bool playoutOn = false;
        std::uint64_t lost = 0;
        std::uint64_t late = 0;
        std::uint64_t filled = 0;
        std::optional<WifiPathChooser::Path> path;
        PenSmoothing smoothing = PenSmoothing::automatic;

        // "wifi pen 5 s: 812 samples; delay median 1.2 ms ..."
        std::string logLine() const;
        bool operator==(const Report&) const = default;
    };

    static constexpr base::Duration window = base::Duration::seconds(5);
    static constexpr std::size_t capacity = 4096;
    static constexpr base::Duration gapThresholdNanos = base::Duration::milliseconds(15);
    static constexpr base::Duration longestComparedSendGap = base::Duration::milliseconds(50);

    void record(std::uint64_t sentAt, base::Duration excess, base::Instant receivedAt,
                base::Instant postedAt);
    // The report once the window has run 5 s; it starts the next window. The
    // counter differences are taken against the last report's counters;
    // counters that went backwards belong to a new session and count from 0.
    std::optional<Report> report(base::Instant now, const DatagramFreshness::Counters& counters,
                                 bool playoutOn, base::Duration playoutTargetNanos);

    std::size_t recordCount() const { return samples_.size(); }

private:
    std::vector<Sample> samples_;
    std::optional<Sample> previous_;
    std::optional<base::Instant> windowStart_;
    DatagramFreshness::Counters lastCounters_;
};

}  // namespace morvit_link
