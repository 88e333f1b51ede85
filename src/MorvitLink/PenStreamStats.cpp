/*
 * Gathers posted pen samples into a window and condenses them into one report. record opens the
 * window with its first sample and stores the rest. report yields nothing until the window is 5 s
 * old, then computes the figures and empties the window. The last sample and the last counters
 * outlive it, so that the next report can compare across the boundary.
 */
#include "MorvitLink/PenStreamStats.h"

#include <algorithm>
#include <cmath>

#include "MorvitLink/LinkMetrics.h"

namespace morvit_link {

namespace {

// Nearest-rank percentile, or 0 for no values. It sorts the caller's vector in place, and report
// relies on that order afterwards. With 10 values and q 0.95, the rank is ceil(9.5) = 10, so
// values[9] is returned; with 4 values and q 0.5 it is values[1], the lower of the middle two.
base::Duration percentile(std::vector<base::Duration>& values, double q) {
    if (values.empty()) {
        return {};
    }
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double rank = std::ceil(q * static_cast<double>(n));
    const std::size_t position = std::clamp<std::size_t>(rank < 1 ? 1 : static_cast<std::size_t>(rank), 1, n);
    return values[position - 1];
}

// Subtracts the smaller from the larger, so early and late count alike and the difference never
// drops below zero.
base::Duration absoluteDifference(base::Duration a, base::Duration b) {
    return a > b ? a - b : b - a;
}

// Whether a session's counters went backwards: they only grow within one
// session, so smaller counters come from a session that replaced it.
bool wentBackwards(const DatagramFreshness::Counters& now, const DatagramFreshness::Counters& before) {
    return now.received < before.received || now.lost < before.lost || now.late < before.late ||
           now.recoveredLate < before.recoveredLate || now.recovered < before.recovered;
}

}  // namespace

void PenStreamStats::record(std::uint64_t sentAt, base::Duration excess, base::Instant receivedAt,
                            base::Instant postedAt) {
    // The window starts at the first sample's arrival, not at the previous report, so idle time
    // between strokes does not use it up.
    if (!windowStart_) {
        windowStart_ = receivedAt;
    }
    // A full window ignores further samples until report empties it, so above about 819 samples a
    // second the figures cover only its first 4096.
    if (samples_.size() >= capacity) {
        return;
    }
    if (samples_.capacity() == 0) {
        // Room for a whole window at once, kept across windows: growing step
        // by step would copy the samples on the pen's path.
        samples_.reserve(capacity);
    }
    samples_.push_back({sentAt, receivedAt, postedAt, excess});
}

std::optional<PenStreamStats::Report> PenStreamStats::report(base::Instant now,
                                                             const DatagramFreshness::Counters& counters,
                                                             bool playoutOn,
                                                             base::Duration playoutTargetNanos) {
    // The order matters: a clock that went back is caught before the subtraction. An early return
    // leaves samples and counters untouched, so they go into a later report.
    if (!windowStart_ || now < *windowStart_ || now - *windowStart_ < window) {
        return std::nullopt;
    }
    Report report;
    // If lost was 7 at the last report and is 2 now, the base is all zeros and 2 are reported.
    const DatagramFreshness::Counters base =
        wentBackwards(counters, lastCounters_) ? DatagramFreshness::Counters{} : lastCounters_;
    report.lost = base::saturatingSub(counters.lost, base.lost);
    // Samples recovered too late count as late: going from 3 late and 1 recovered late to 5 and 2
    // gives 7 - 4 = 3.
    report.late = base::saturatingSub(base::saturatingAdd(counters.late, counters.recoveredLate),
                                      base::saturatingAdd(base.late, base.recoveredLate));
    report.filled = base::saturatingSub(counters.recovered, base.recovered);
    lastCounters_ = counters;

    std::vector<base::Duration> excesses;
    excesses.reserve(samples_.size());
    for (const Sample& sample : samples_) {
        excesses.push_back(sample.excess);
    }
    report.delayMedianNanos = percentile(excesses, 0.5);
    report.delayP95Nanos = percentile(excesses, 0.95);
    // The percentile calls above left excesses sorted, so the last element is the largest.
    report.delayWorstNanos = excesses.empty() ? base::Duration{} : excesses.back();

    std::vector<base::Duration> arrivalJitters;
    std::vector<base::Duration> outputJitters;
    base::Duration holdSum;
    // Starting from the previous window's last sample also measures the gap across the boundary.
    const Sample* partner = previous_ ? &*previous_ : nullptr;
    for (const Sample& sample : samples_) {
        const base::Duration hold = sample.postedAt - sample.receivedAt;
        holdSum += hold;
        report.heldWorstNanos = std::max(report.heldWorstNanos, hold);
        // The order test must come before the subtraction, because the send times are unsigned and
        // would wrap. Pairs sent more than 50 ms apart are not compared, so a pause in sending
        // does not count as jitter.
        if (partner && sample.sentAt >= partner->sentAt &&
            sample.sentAt - partner->sentAt <= longestComparedSendGap.count()) {
            const auto sendGap = base::Duration::nanoseconds(sample.sentAt - partner->sentAt);
            const base::Duration arrivalGap = sample.receivedAt - partner->receivedAt;
            const base::Duration postGap = sample.postedAt - partner->postedAt;
            // Each gap is a difference on one clock, so the offset between the iPad's clock and
            // ours cancels out.
            arrivalJitters.push_back(absoluteDifference(arrivalGap, sendGap));
            outputJitters.push_back(absoluteDifference(postGap, sendGap));
            // Only lateness makes a gap. Sent 4 ms apart and received 22 ms apart, a pair has 18
            // ms of jitter and counts as an 18 ms gap; received 1 ms apart, it has 3 ms of jitter
            // and no gap.
            if (arrivalGap > sendGap && arrivalGap - sendGap > gapThresholdNanos) {
                ++report.arrivalGaps;
                report.longestArrivalGapNanos = std::max(report.longestArrivalGapNanos, arrivalGap - sendGap);
            }
            if (postGap > sendGap && postGap - sendGap > gapThresholdNanos) {
                ++report.outputGaps;
                report.longestOutputGapNanos = std::max(report.longestOutputGapNanos, postGap - sendGap);
            }
        }
        // Skipped pairs move the partner on too, so each sample is compared with its direct
        // predecessor.
        partner = &sample;
    }
    if (!samples_.empty()) {
        // Must be copied before samples_ is cleared below.
        previous_ = samples_.back();
        report.heldMeanNanos = holdSum / samples_.size();
    }
    report.arrivalJitterP50Nanos = percentile(arrivalJitters, 0.5);
    report.arrivalJitterP95Nanos = percentile(arrivalJitters, 0.95);
    report.outputJitterP50Nanos = percentile(outputJitters, 0.5);
    report.outputJitterP95Nanos = percentile(outputJitters, 0.95);
    report.samples = static_cast<int>(samples_.size());
    report.playoutOn = playoutOn;
    report.playoutTargetNanos = playoutTargetNanos;

    // clear keeps the reserved room for the next window, which opens when record finds
    // windowStart_ empty.
    samples_.clear();
    windowStart_.reset();
    // path and smoothing still have their defaults here, unset and automatic.
    return report;
}

std::string PenStreamStats::Report::logLine() const {
    const auto d = [](base::Duration duration) { return LinkMetrics::formatMs(duration); };
    const auto n = [](auto value) { return std::to_string(value); };
    const char* pathText =
        !path ? "unknown" : (*path == WifiPathChooser::Path::infrastructure ? "shared" : "direct");
    return "wifi pen 5 s: " + n(samples) + " samples; delay median " + d(delayMedianNanos) + " p95 " +
           d(delayP95Nanos) + " worst " + d(delayWorstNanos) + "; arrival gaps " + n(arrivalGaps) +
           " (longest " + d(longestArrivalGapNanos) + ") jitter p50 " + d(arrivalJitterP50Nanos) + " p95 " +
           d(arrivalJitterP95Nanos) + "; output gaps " + n(outputGaps) + " (longest " +
           d(longestOutputGapNanos) + ") jitter p50 " + d(outputJitterP50Nanos) + " p95 " +
           d(outputJitterP95Nanos) + "; playout " + (playoutOn ? "on" : "off") + " target " +
           d(playoutTargetNanos) + " held mean " + d(heldMeanNanos) + " worst " + d(heldWorstNanos) +
           "; lost " + n(lost) + " late " + n(late) + " filled " + n(filled) + "; path " + pathText +
           " smoothing " + label(smoothing);
}

}  // namespace morvit_link
