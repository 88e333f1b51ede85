#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "Base/Time.h"
#include "MorvitLink/DatagramFreshness.h"
#include "MorvitLink/LinkQuality.h"

namespace morvit_link {

// Collects the posted Wi-Fi pen samples and the datagram counters and turns
// the last 5 s into a pen window for grading.
class LinkQualitySampler {
public:
    struct Sample {
        std::uint64_t sentAt = 0;
        base::Instant receivedAt;
        base::Duration excess;
        bool operator==(const Sample&) const = default;
    };

    static constexpr std::size_t capacity = 2048;
    static constexpr std::size_t snapshotCapacity = 8;
    static constexpr base::Duration span = base::Duration::seconds(5);
    static constexpr base::Duration longestSendGap = base::Duration::milliseconds(50);
    static constexpr base::Duration stallThreshold = base::Duration::milliseconds(15);

    void record(std::uint64_t sentAt, base::Duration excess, base::Instant receivedAt);
    // Takes a counter snapshot every time; none when no sample lies in the window.
    std::optional<PenWindow> window(base::Instant now, const DatagramFreshness::Counters& counters);
    void reset();

    std::size_t sampleCount() const { return samples_.size(); }
    std::size_t snapshotCount() const { return snapshots_.size(); }

private:
    struct Snapshot {
        base::Instant at;
        DatagramFreshness::Counters counters;
    };
    std::deque<Sample> samples_;
    std::deque<Snapshot> snapshots_;
};

// Keeps the shown grade from flickering: a worse grade must be seen twice, a
// better one three times; the causes of the last bad reading stay while the
// shown grade stays bad.
class LinkQualityTracker {
public:
    std::optional<LinkQualityReading> update(const LinkQualityInput& input);
    void reset() { *this = LinkQualityTracker{}; }
    const std::optional<LinkQualityReading>& reading() const { return reading_; }

private:
    std::optional<LinkQualityReading> reading_;
    std::vector<LinkGrade> worse_;
    std::vector<LinkGrade> better_;
    std::vector<LinkCause> lastBadCauses_;
};

}  // namespace morvit_link
