/*
 * Condenses recent pen samples and datagram counters into a window, and steadies the grades shown
 * over time. The sampler works on arrival times: each window call drops what is older than the
 * span, then derives delays, stalls and counter growth from the rest. The tracker holds the shown
 * reading and the votes for a change, and takes fresh numbers at once while the grade waits for
 * confirmation. Both depend on being called repeatedly, since each call leaves state for the next.
 */
#include "MorvitLink/LinkQualityTracker.h"

#include <algorithm>
#include <cmath>

namespace morvit_link {

namespace {

std::uint64_t missedSum(const DatagramFreshness::Counters& counters) {
    return counters.late + counters.lost + counters.recoveredLate;
}

base::Duration nearestRank(const std::vector<base::Duration>& sorted, double q) {
    const std::size_t n = sorted.size();
    const double rank = std::ceil(q * static_cast<double>(n));
    const std::size_t position = std::clamp<std::size_t>(rank < 1 ? 1 : static_cast<std::size_t>(rank), 1, n);
    return sorted[position - 1];
}

}  // namespace

void LinkQualitySampler::record(std::uint64_t sentAt, base::Duration excess, base::Instant receivedAt) {
    while (samples_.size() >= capacity) {
        samples_.pop_front();
    }
    samples_.push_back({sentAt, receivedAt, excess});
}

std::optional<PenWindow> LinkQualitySampler::window(base::Instant now,
                                                    const DatagramFreshness::Counters& counters) {
    const base::Instant start = now - span;
    // Stops at the first sample that is recent enough, so it counts on samples being recorded in
    // order of receipt.
    while (!samples_.empty() && samples_.front().receivedAt < start) {
        samples_.pop_front();
    }
    std::erase_if(snapshots_, [&](const Snapshot& snapshot) { return snapshot.at < start; });
    // The oldest snapshot left is the starting point for the loss figures. On a first call the
    // current counters serve as their own baseline and the growth is 0. With calls every 500 ms
    // the eight snapshots reach back 4 s, not the full 5 s.
    const DatagramFreshness::Counters baseline = snapshots_.empty() ? counters : snapshots_.front().counters;
    snapshots_.push_back({now, counters});
    while (snapshots_.size() > snapshotCapacity) {
        snapshots_.pop_front();
    }
    if (samples_.empty()) {
        return std::nullopt;
    }

    PenWindow window;
    std::vector<base::Duration> excesses;
    excesses.reserve(samples_.size());
    for (const Sample& sample : samples_) {
        excesses.push_back(sample.excess);
    }
    std::sort(excesses.begin(), excesses.end());
    window.delayMedianNanos = nearestRank(excesses, 0.5);
    window.delayP95Nanos = nearestRank(excesses, 0.95);
    window.delayWorstNanos = excesses.back();

    for (std::size_t i = 1; i < samples_.size(); ++i) {
        const Sample& earlier = samples_[i - 1];
        const Sample& later = samples_[i];
        // Send times are unsigned, so subtracting them for a reordered pair would wrap to a huge
        // gap.
        if (later.sentAt < earlier.sentAt) {
            continue;
        }
        const auto sendGap = base::Duration::nanoseconds(later.sentAt - earlier.sentAt);
        // A longer send gap is a pause on the sending side and says nothing about the link.
        if (sendGap > longestSendGap) {
            continue;
        }
        window.activeNanos += sendGap;
        if (later.receivedAt < earlier.receivedAt) {
            continue;
        }
        const base::Duration arrivalGap = later.receivedAt - earlier.receivedAt;
        // The first comparison keeps the difference positive. Sent 10 ms apart and received 40 ms
        // apart leaves 30 ms, above the 15 ms threshold, so it is a stall.
        if (arrivalGap > sendGap && arrivalGap - sendGap > stallThreshold) {
            window.stalls.push_back({earlier.receivedAt, arrivalGap - sendGap});
        }
    }
    // Saturating, so counters that have dropped below the baseline give 0 and not a wrapped
    // number.
    window.lost = base::saturatingSub(missedSum(counters), missedSum(baseline));
    window.filled = base::saturatingSub(counters.recovered, baseline.recovered);
    window.samples = static_cast<int>(samples_.size());
    return window;
}

void LinkQualitySampler::reset() {
    samples_.clear();
    snapshots_.clear();
}

std::optional<LinkQualityReading> LinkQualityTracker::update(const LinkQualityInput& input) {
    // Votes and causes gathered on one route say nothing about another, so the first reading on
    // the new route is shown straight away.
    if (reading_ && reading_->route != input.route) {
        reset();
    }
    auto fresh = LinkQuality::read(input);
    // Without a fresh grade the shown reading stays, and so do the votes collected so far.
    if (!fresh) {
        return reading_;
    }
    LinkGrade grade = fresh->grade;
    if (reading_) {
        const LinkGrade shown = reading_->grade;
        grade = shown;
        if (fresh->grade > shown) {
            better_.clear();
            worse_.push_back(fresh->grade);
            // Takes the milder of the two votes: with good shown, poor followed by fair moves to
            // fair. An equal or better reading in between clears them.
            if (worse_.size() >= 2) {
                grade = *std::min_element(worse_.begin(), worse_.end());
                worse_.clear();
            }
        } else if (fresh->grade < shown) {
            worse_.clear();
            better_.push_back(fresh->grade);
            // Takes the worst of the three votes: with poor shown, excellent, fair and good move
            // to fair.
            if (better_.size() >= 3) {
                grade = *std::max_element(better_.begin(), better_.end());
                better_.clear();
            }
        } else {
            worse_.clear();
            better_.clear();
        }
    }
    if (!fresh->causes.empty()) {
        lastBadCauses_ = fresh->causes;
    }
    // Goes by the shown grade, not the fresh one. A single poor reading while good is shown loses
    // its causes, and a good reading while poor is shown borrows the last known ones.
    if (grade == LinkGrade::excellent || grade == LinkGrade::good) {
        lastBadCauses_.clear();
        fresh->causes.clear();
    } else if (fresh->causes.empty()) {
        fresh->causes = lastBadCauses_;
    }
    // Only the grade is held back; delay and loss figures are always those of the latest reading.
    fresh->grade = grade;
    reading_ = fresh;
    return reading_;
}

}  // namespace morvit_link
