/*
 * Grades a link and explains a bad grade. A cable gets a fixed reading; any other route is graded
 * from its pen window when that holds enough data, else from the ping round trip, and without
 * either there is no reading. The finished grade, basis and loss then decide which causes are
 * looked for, among them stalls that recur at a steady period. The remaining functions give the
 * names and texts that show these results. Nothing is kept between calls.
 */
#include "MorvitLink/LinkQuality.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Base/CaseText.h"
#include "Base/Overloaded.h"

namespace morvit_link {

const char* title(LinkGrade grade) {
    switch (grade) {
        case LinkGrade::excellent:
            return "Excellent";
        case LinkGrade::good:
            return "Good";
        case LinkGrade::fair:
            return "Fair";
        case LinkGrade::poor:
            return "Poor";
    }
    return "";
}

const char* caseName(LinkQualityRoute route) {
    switch (route) {
        case LinkQualityRoute::usb:
            return "usb";
        case LinkQualityRoute::wifi:
            return "wifi";
        case LinkQualityRoute::direct:
            return "direct";
    }
    return "";
}

const char* caseName(RadioBand band) {
    switch (band) {
        case RadioBand::unknown:
            return "unknown";
        case RadioBand::ghz2_4:
            return "ghz2_4";
        case RadioBand::ghz5:
            return "ghz5";
        case RadioBand::ghz6:
            return "ghz6";
    }
    return "";
}

// A signal strength outside -127 to -1 dBm is dropped rather than clamped, so a reported 0 leaves
// the strength empty while the band is kept.
RadioReading::RadioReading(RadioBand band, std::optional<int> rssiDBm) : band_(band) {
    if (rssiDBm && *rssiDBm >= -127 && *rssiDBm <= -1) {
        rssiDBm_ = rssiDBm;
    }
}

// There is no catch-all handler, so a new alternative in the variant fails to compile until it
// gets a kind here.
LinkCause::Kind LinkCause::kind() const {
    return std::visit(base::Overloaded{
                          [](const PeriodicStalls&) { return Kind::periodicStalls; },
                          [](const HighLoss&) { return Kind::highLoss; },
                          [](const HighDelay&) { return Kind::highDelay; },
                          [](const WeakLink&) { return Kind::weakLink; },
                          [](const NoSharedNetwork&) { return Kind::noSharedNetwork; },
                      },
                      value_);
}

// Each kind has its own bit, so several fit in one byte: high loss with a weak link is 2 + 8 = 10.
std::uint8_t LinkCause::flag(Kind kind) {
    switch (kind) {
        case Kind::periodicStalls:
            return 1;
        case Kind::highLoss:
            return 2;
        case Kind::highDelay:
            return 4;
        case Kind::weakLink:
            return 8;
        case Kind::noSharedNetwork:
            return 16;
    }
    return 0;
}

std::string LinkCause::describe() const {
    return std::visit(
        base::Overloaded{
            [](const PeriodicStalls& c) {
                return base::CaseText("periodicStalls")
                    .field("intervalMs", c.intervalMs)
                    .field("stallMs", c.stallMs)
                    .field("count", c.count)
                    .str();
            },
            [](const HighLoss& c) { return base::CaseText("highLoss").field("perMille", c.perMille).str(); },
            [](const HighDelay& c) { return base::CaseText("highDelay").field("p95Ms", c.p95Ms).str(); },
            [](const WeakLink& c) {
                base::CaseText text("weakLink");
                text.printedField("band", caseName(c.band));
                // A missing strength is still written, as nil, so the text has the same fields
                // either way.
                if (c.rssiDBm) {
                    text.field("rssiDBm", *c.rssiDBm);
                } else {
                    text.printedField("rssiDBm", "nil");
                }
                return text.str();
            },
            [](const NoSharedNetwork&) { return std::string("noSharedNetwork"); },
        },
        value_);
}

LinkQualityReading LinkQualityReading::cable() {
    LinkQualityReading reading;
    reading.route = LinkQualityRoute::usb;
    reading.grade = LinkGrade::excellent;
    reading.basis = Basis::cable;
    return reading;
}

std::optional<std::string> LinkQualityReading::delayText() const {
    if (!displayMs) {
        return std::nullopt;
    }
    return std::to_string(*displayMs) + " ms";
}

namespace LinkQuality {

namespace {

// The limits are inclusive and must ascend, since the first one that holds the value wins. With
// limits 10, 20 and 30, a value of 20 is good, 21 is fair and 31 is poor.
template <class T>
LinkGrade gradeBy(T value, const std::array<T, 3>& limits) {
    if (value <= limits[0]) {
        return LinkGrade::excellent;
    }
    if (value <= limits[1]) {
        return LinkGrade::good;
    }
    if (value <= limits[2]) {
        return LinkGrade::fair;
    }
    return LinkGrade::poor;
}

// Both the sample count and the active time must reach their minimum; the stall rate is later
// divided by that active time.
bool usable(const std::optional<PenWindow>& pen) {
    return pen && pen->samples >= Thresholds::minimumPenSamples &&
           pen->activeNanos >= Thresholds::minimumActiveNanos;
}

// Drops the fraction, and applies the limit before narrowing so that a huge duration can't
// overflow the int.
int wholeMilliseconds(base::Duration duration, std::uint64_t limit) {
    return static_cast<int>(std::min<std::uint64_t>(duration.count() / 1'000'000, limit));
}

// floor(lost * 1000 / (lost + samples)) without overflowing the product.
int lossPerMille(std::uint64_t lost, int samples) {
    // A negative sample count is taken as 0, and the loss is capped so that the sum below can't
    // wrap.
    const auto s = static_cast<std::uint64_t>(std::max(samples, 0));
    const std::uint64_t l = std::min(lost, std::numeric_limits<std::uint64_t>::max() - s);
    const std::uint64_t total = l + s;
    if (total == 0) {
        return 0;
    }
    // Works from the samples that arrived, which fit an int, so the product by 1000 fits 64 bits.
    // Rounding that share up rounds the loss down: 1 lost and 2 received give 2000 / 3, rounded up
    // to 667, so 333 per mille.
    const std::uint64_t kept = s * 1000 / total + (s * 1000 % total != 0 ? 1 : 0);  // ceil(1000 s / total)
    return static_cast<int>(1000 - kept);
}

}  // namespace

std::optional<LinkQualityReading> read(const LinkQualityInput& input) {
    if (input.route == LinkQualityRoute::usb) {
        return LinkQualityReading::cable();
    }
    LinkQualityReading reading;
    reading.route = input.route;
    if (input.rttNanos) {
        // Adding half a millisecond rounds to the nearest, and saturating keeps a huge round trip
        // from wrapping to a small one. 1,499,999 ns shows 1 ms and 1,500,000 ns shows 2 ms.
        // Anything shorter, even 0, also shows 1, and the top is 9999.
        const std::uint64_t m = base::saturatingAdd(input.rttNanos->count(), 500'000);
        reading.displayMs =
            m < 2'000'000 ? 1 : static_cast<int>(std::min<std::uint64_t>(m / 1'000'000, 9999));
    }
    if (usable(input.pen)) {
        const PenWindow& pen = *input.pen;
        const LinkGrade delay = gradeBy(pen.delayP95Nanos, Thresholds::delayP95Limits);
        const double rate = static_cast<double>(pen.stalls.size()) / pen.activeNanos.inSeconds();
        const LinkGrade stalls = gradeBy(rate, Thresholds::stallRateLimits);
        const int loss = lossPerMille(pen.lost, pen.samples);
        const LinkGrade lossGrade = gradeBy(loss, Thresholds::lossLimits);
        // Takes the largest enumerator as the worst grade, so one bad measure is enough. This
        // relies on LinkGrade being declared from excellent to poor.
        reading.grade = std::max({delay, stalls, lossGrade});
        reading.lossPerMille = loss;
        reading.delayP95Ms = wholeMilliseconds(pen.delayP95Nanos, 9999);
        reading.basis = LinkQualityReading::Basis::pen;
    } else if (!input.rttNanos) {
        // With neither a usable pen window nor a ping there is nothing to grade.
        return std::nullopt;
    } else {
        reading.grade = gradeBy(*input.rttNanos, Thresholds::pingLimits);
        reading.basis = LinkQualityReading::Basis::ping;
    }
    // Has to come last, because the causes are chosen from the grade, basis and loss set above.
    reading.causes = causes(input, reading);
    return reading;
}

// Excellent and good links get no causes. For fair and poor ones each check stands alone, so
// several causes can be returned, or none.
std::vector<LinkCause> causes(const LinkQualityInput& input, const LinkQualityReading& reading) {
    std::vector<LinkCause> result;
    if (reading.grade == LinkGrade::excellent || reading.grade == LinkGrade::good) {
        return result;
    }
    // A pen window too thin to grade by must not supply causes either, so the basis is checked as
    // well as the window's presence.
    const bool penBasis = reading.basis == LinkQualityReading::Basis::pen && input.pen;
    if (input.route == LinkQualityRoute::direct && !input.peerToPeerChosen) {
        result.push_back(LinkCause::noSharedNetwork());
    }
    if (penBasis) {
        if (auto stalls = periodicStalls(input.pen->stalls)) {
            result.push_back(*stalls);
        }
    }
    if (input.radio) {
        const auto rssi = input.radio->rssiDBm();
        // The 2.4 GHz band counts as a weak link at any strength; other bands need a known
        // strength below the threshold.
        if (input.radio->band() == RadioBand::ghz2_4 || (rssi && *rssi < Thresholds::weakSignalDBm)) {
            result.push_back(LinkCause::weakLink(input.radio->band(), rssi));
        }
    }
    // The loss is filled in only for a pen-based reading, so a ping-based one can't report it.
    if (reading.lossPerMille && *reading.lossPerMille > Thresholds::highLossPerMille) {
        result.push_back(LinkCause::highLoss(*reading.lossPerMille));
    }
    if (penBasis && input.pen->delayP95Nanos > Thresholds::highDelay) {
        result.push_back(LinkCause::highDelay(wholeMilliseconds(input.pen->delayP95Nanos, 9999)));
    }
    // Each kind appears at most once, so a plain sort keeps the order the checks gave.
    std::sort(result.begin(), result.end(),
              [](const LinkCause& a, const LinkCause& b) { return a.kind() < b.kind(); });
    return result;
}

// Looks for one period that explains most gaps between stalls, where a gap may span several
// periods because a stall went unseen. Expects the stalls in time order. Returns nullopt when
// there are too few stalls or gaps, or when no candidate period fits.
std::optional<LinkCause> periodicStalls(std::span<const PenWindow::Stall> stalls) {
    if (stalls.size() < Periodicity::minimumStalls) {
        return std::nullopt;
    }
    std::vector<double> intervals;
    for (std::size_t i = 1; i < stalls.size(); ++i) {
        // Stalls with equal or backward times give no interval, which also keeps the subtraction
        // from going below zero.
        if (stalls[i].at > stalls[i - 1].at) {
            intervals.push_back(static_cast<double>((stalls[i].at - stalls[i - 1].at).count()) / 1e6);
        }
    }
    if (intervals.size() < Periodicity::minimumIntervals) {
        return std::nullopt;
    }
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];

    std::optional<double> period;
    // Unseen stalls can make the median gap a multiple of the true period, so its fractions are
    // tried too: a median of 200 ms gives 200, then 100, as far as maximumDivisor allows. The
    // first fit ends the search, which favours the longest period.
    for (int divisor = 1; divisor <= Periodicity::maximumDivisor && !period; ++divisor) {
        const double candidate = median / divisor;
        if (candidate < Periodicity::minimumPeriodMs || candidate > Periodicity::maximumPeriodMs) {
            // Goes on rather than stops, because a candidate that is too long may come into range
            // with a larger divisor.
            continue;
        }
        int considered = 0;
        std::vector<double> kept;
        for (const double interval : intervals) {
            const double multiple = std::round(interval / candidate);
            // A very long gap is more likely a pause than a run of unseen stalls, so it counts
            // neither for nor against the candidate.
            if (multiple > Periodicity::maximumMultiple) {
                continue;
            }
            ++considered;
            // Requiring a multiple of at least 1 also prevents a division by zero below. For a
            // candidate of 100 ms, a gap of 310 ms has multiple 3 and is 10 ms off; if the
            // tolerance allows that, it contributes 310 / 3 = 103.3 ms.
            if (multiple >= 1 &&
                std::abs(interval - candidate * multiple) <= Periodicity::tolerance * candidate) {
                kept.push_back(interval / multiple);
            }
        }
        // Needs at least three gaps considered, so that one or two matching by chance don't make a
        // period.
        if (considered > 2 && static_cast<double>(kept.size()) >= Periodicity::minimumFitShare * considered) {
            double sum = 0;
            for (const double value : kept) {
                sum += value;
            }
            // The average of the kept gaps can land slightly outside the range the candidate
            // passed, so it is clamped back.
            period = std::clamp(sum / static_cast<double>(kept.size()), Periodicity::minimumPeriodMs,
                                Periodicity::maximumPeriodMs);
        }
    }
    if (!period) {
        return std::nullopt;
    }
    std::vector<base::Duration> durations;
    for (const PenWindow::Stall& stall : stalls) {
        durations.push_back(stall.durationNanos);
    }
    std::sort(durations.begin(), durations.end());
    // Reports the median stall, which one extreme stall hardly moves, rounded to the nearest
    // millisecond and at least 1.
    const std::uint64_t stall = base::saturatingAdd(durations[durations.size() / 2].count(), 500'000);
    const int stallMs =
        stall < 2'000'000
            ? 1
            : static_cast<int>(std::min<std::uint64_t>(stall / 1'000'000, Periodicity::largestReported));
    // Counts every stall given, including those whose gaps did not fit the period, and caps the
    // number before narrowing it.
    const int count = static_cast<int>(
        std::min<std::size_t>(stalls.size(), static_cast<std::size_t>(Periodicity::largestReported)));
    return LinkCause::periodicStalls(static_cast<int>(std::round(*period)), stallMs, count);
}

}  // namespace LinkQuality

}  // namespace morvit_link
