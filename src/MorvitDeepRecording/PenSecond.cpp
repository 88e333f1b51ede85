/*
 * Works out delay statistics for one second of pen samples. build first derives gap, lateness and
 * stall per sample, then takes totals over the whole second and calls PenGroup::make once for the
 * draw samples and once for the others. The three last-seen marks survive between calls, so one
 * builder must get the seconds in order. Wi-Fi lateness comes with the sample, while USB lateness
 * is known only after the second's spacings are averaged.
 */
#include "MorvitDeepRecording/PenSecond.h"

#include <algorithm>
#include <utility>

namespace morvit_deep_recording {
namespace {

std::optional<double> largestInMs(const std::optional<std::uint64_t>& largest) {
    if (!largest) {
        return std::nullopt;
    }
    return millisecondsFromNanos(*largest);
}

void keepLarger(std::optional<std::uint64_t>& largest, const std::optional<std::uint64_t>& value) {
    if (value && (!largest || *value > *largest)) {
        largest = value;
    }
}

}  // namespace

// derived must run parallel to samples, with entry i describing sample i.
std::optional<PenGroup> PenGroup::make(std::span<const RawPenSample> samples,
                                       std::span<const PenSampleDerived> derived, bool draw) {
    std::vector<std::uint64_t> late;
    std::vector<std::uint64_t> hold;
    std::vector<std::uint64_t> post;
    std::vector<std::uint64_t> mac;
    std::vector<std::uint64_t> total;
    std::optional<std::uint64_t> gapMax;
    std::optional<std::uint64_t> stallMax;
    std::int64_t stalls = 0;
    std::int64_t n = 0;
    bool hasWifi = false;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const RawPenSample& sample = samples[i];
        if (sample.isDraw() != draw) {
            continue;
        }
        ++n;
        const PenSampleDerived& d = derived[i];
        // These unsigned differences need receivedAt <= postStart <= postEnd, or they wrap to huge
        // values.
        post.push_back(sample.postEnd - sample.postStart);
        const std::uint64_t macNanos = sample.postEnd - sample.receivedAt;
        mac.push_back(macNanos);
        if (sample.transport == RawPenSample::Transport::wifi) {
            hold.push_back(sample.postStart - sample.receivedAt);
            hasWifi = true;
        }
        if (d.late) {
            late.push_back(*d.late);
            // Lateness is added to the time from arrival to the end of posting. A sample without a
            // lateness gets no total, instead of one that looks too small.
            total.push_back(macNanos + *d.late);
        }
        keepLarger(gapMax, d.gap);
        keepLarger(stallMax, d.stall);
        if (d.stall && *d.stall > PenSecondBuilder::stallCountNanos) {
            ++stalls;
        }
    }
    if (n == 0) {
        return std::nullopt;
    }
    PenGroup group;
    group.n = n;
    group.late = HopStats::from(std::move(late));
    group.hold = HopStats::from(std::move(hold));
    group.post = HopStats::from(std::move(post));
    group.mac = HopStats::from(std::move(mac));
    group.total = HopStats::from(std::move(total));
    group.gapMax = largestInMs(gapMax);
    group.stallMax = largestInMs(stallMax);
    // Without Wi-Fi samples the count stays unset, since 0 would read as a measured result.
    if (hasWifi) {
        group.stalls = stalls;
    }
    return group;
}

PenSecond PenSecondBuilder::build(std::span<const RawPenSample> samples) {
    std::vector<PenSampleDerived> derived(samples.size());
    std::vector<std::pair<std::size_t, std::uint64_t>> spacings;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const RawPenSample& sample = samples[i];
        PenSampleDerived& d = derived[i];
        if (lastArrival && sample.receivedAt >= *lastArrival &&
            sample.receivedAt - *lastArrival <= spacingLimitNanos) {
            d.gap = sample.receivedAt - *lastArrival;
        }
        // Taking the larger value keeps the mark from moving back if a sample is out of order.
        lastArrival = lastArrival ? std::max(*lastArrival, sample.receivedAt) : sample.receivedAt;

        if (sample.transport == RawPenSample::Transport::wifi) {
            d.late = sample.excessNanos;
            if (sample.sentAt) {
                const std::uint64_t sent = *sample.sentAt;
                if (lastWifi && sent >= lastWifi->sentAt && sample.receivedAt >= lastWifi->received &&
                    sent - lastWifi->sentAt <= spacingLimitNanos) {
                    const std::uint64_t arrivalSpacing = sample.receivedAt - lastWifi->received;
                    const std::uint64_t sendSpacing = sent - lastWifi->sentAt;
                    // Time added on the way: sent 8 ms apart but received 30 ms apart is a stall
                    // of 22 ms. Send and receive times are compared through differences alone, so
                    // their clocks need no common zero.
                    d.stall = arrivalSpacing > sendSpacing ? arrivalSpacing - sendSpacing : 0;
                }
                lastWifi = WifiMark{.sentAt = sent, .received = sample.receivedAt};
            }
            // A change of transport drops the other side's mark, so no stall or USB spacing spans
            // the switch.
            lastUSB.reset();
        } else {
            if (lastUSB && sample.receivedAt >= *lastUSB && sample.receivedAt - *lastUSB <= usbSpacingLimitNanos) {
                spacings.emplace_back(i, sample.receivedAt - *lastUSB);
            }
            lastUSB = sample.receivedAt;
            lastWifi.reset();
        }
    }

    // Fewer spacings leave USB lateness unset. With seven of 4 ms and one of 12 ms the mean is 5
    // ms, so the long one is 7 ms late and the others 0.
    if (spacings.size() >= minUSBSpacings) {
        std::uint64_t sum = 0;
        for (const auto& [index, spacing] : spacings) {
            sum += spacing;
        }
        const std::uint64_t mean = sum / spacings.size();
        for (const auto& [index, spacing] : spacings) {
            derived[index].late = spacing > mean ? spacing - mean : 0;
        }
    }

    PenSecond second;
    std::vector<std::uint64_t> totals;
    std::optional<std::uint64_t> stallMax;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (derived[i].late) {
            totals.push_back((samples[i].postEnd - samples[i].receivedAt) + *derived[i].late);
        }
        keepLarger(stallMax, derived[i].stall);
    }
    // Can be smaller than second.samples, which also counts samples without a lateness.
    second.totalSamples = static_cast<std::int64_t>(totals.size());
    second.total = HopStats::from(std::move(totals));
    second.stallMaxMs = largestInMs(stallMax);
    second.draw = PenGroup::make(samples, derived, true);
    second.hover = PenGroup::make(samples, derived, false);
    second.samples = static_cast<std::int64_t>(samples.size());
    return second;
}

}  // namespace morvit_deep_recording
