/*
 * Turns link readings and pen arrival times into what the user sees: chip text, colours, ticks,
 * redraw times and notices. The drawing and timing functions are pure and take the current time or
 * range as arguments, so equal input gives equal output. PulseSynth produces sorted stamps of the
 * kind PulseStrip::frame consumes. State that lasts between calls exists only in
 * PulseCadence::Dates, which counts the dates handed out, and in PulseNoticeTracker, which
 * remembers the last route and grade and a held-back reading.
 */
#include "DiridaZurudidorCore/LinkPulse.h"

#include <algorithm>
#include <cmath>

namespace dirida_zurudidor_core {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (const std::string& part : parts) {
        if (!text.empty()) {
            text += separator;
        }
        text += part;
    }
    return text;
}

}  // namespace

std::string routeWord(LinkQualityRoute route) {
    switch (route) {
        case LinkQualityRoute::usb:
            return "USB";
        case LinkQualityRoute::wifi:
            return "Wi-Fi";
        case LinkQualityRoute::direct:
            return "Direct";
    }
    return "USB";
}

std::string gradeWord(LinkGrade grade) { return morvit_link::title(grade); }

PulseChip PulseChip::make(const LinkQualityReading& reading) {
    PulseChip chip;
    chip.route = routeWord(reading.route);
    // Over USB both delay fields stay empty, and the two text methods then leave the delay out.
    if (reading.route != LinkQualityRoute::usb) {
        chip.milliseconds = reading.displayMs;
        chip.ms = reading.delayText();
    }
    chip.word = gradeWord(reading.grade);
    chip.grade = reading.grade;
    return chip;
}

std::string PulseChip::text() const {
    std::vector<std::string> parts{route};
    if (ms) {
        parts.push_back(*ms);
    }
    parts.push_back(word);
    return joined(parts, " · ");
}

std::string PulseChip::accessibilityText() const {
    std::vector<std::string> parts{route};
    if (milliseconds) {
        parts.push_back(std::to_string(*milliseconds) + " millisecond round trip");
    }
    parts.push_back(word);
    return joined(parts, ", ");
}

std::uint32_t PulseStyle::color(LinkGrade grade) {
    switch (grade) {
        case LinkGrade::excellent:
            return 0xF3F3F5;
        case LinkGrade::good:
            return 0x4FD18B;
        case LinkGrade::fair:
            return 0xFFB547;
        case LinkGrade::poor:
            return 0xFF6B4F;
    }
    return idleTick;
}

std::optional<std::uint32_t> PulseStyle::warningColor(LinkGrade grade) {
    if (grade == LinkGrade::fair || grade == LinkGrade::poor) {
        return color(grade);
    }
    return std::nullopt;
}

std::array<double, 3> PulseStyle::components(std::uint32_t rgb) {
    // The shift binds tighter than the mask, so each byte is isolated before dividing: 0xFF6B4F
    // gives about 1.0, 0.42 and 0.31.
    return {static_cast<double>(rgb >> 16 & 0xFF) / 255.0, static_cast<double>(rgb >> 8 & 0xFF) / 255.0,
            static_cast<double>(rgb & 0xFF) / 255.0};
}

// Rates the pause between two stamps. Up to 20 ms is normal and gives 0; from there it rises over
// 60 ms, so 50 ms gives 0.5 and 80 ms or more gives 1. From 250 ms on it is 0 again, so a long
// pause is not shown as a stall.
double PulseStrip::lift(std::uint64_t gap) {
    if (gap <= liftFrom || gap >= liftUntil) {
        return 0;
    }
    return std::min(static_cast<double>(gap - liftFrom) / static_cast<double>(liftSpan), 1.0);
}

std::uint64_t PulseStrip::window(double roundTripMs) {
    constexpr std::uint64_t shortest = 380'000'000;
    if (!std::isfinite(roundTripMs) || roundTripMs <= 0) {
        return shortest;
    }
    // The window spans 18 round trips: 50 ms gives 900 ms. Trips above 400 ms count as 400, which
    // limits it to 7.2 s, and those below about 21 ms fall to the 380 ms floor.
    const double nanos = std::min(roundTripMs, 400.0) * 18'000'000.0;
    return std::max(static_cast<std::uint64_t>(nanos), shortest);
}

// Expects stamps in ascending order. A stamp yields a tick when it opens a new bucket or follows a
// pause with a lift; with 40 ms buckets, stamps at 100, 110 and 125 ms give ticks for 100 and 125.
PulseFrame PulseStrip::frame(std::span<const std::uint64_t> stamps, std::uint64_t now, std::uint64_t window,
                             std::uint64_t bucket) {
    bucket = std::max(bucket, minBucket);
    const std::uint64_t oldest = now > window ? now - window : 0;
    PulseFrame frame;
    std::optional<std::uint64_t> previous;
    std::optional<std::uint64_t> last;
    double gathered = 0;
    for (const std::uint64_t stamp : stamps) {
        // Stopping here also keeps now - stamp from wrapping around below zero.
        if (stamp > now) {
            break;
        }
        if (previous && stamp < *previous) {
            continue;
        }
        const double ownLift = previous ? lift(stamp - *previous) : 0;
        gathered = std::max(gathered, ownLift);
        const bool newBucket = !previous || stamp / bucket != *previous / bucket;
        if (newBucket || ownLift > 0) {
            // Stamps before the window draw nothing but still update previous, so the first
            // visible tick gets its true gap.
            if (stamp >= oldest) {
                frame.ticks.push_back({now - stamp, gathered});
            }
            gathered = 0;
        }
        previous = stamp;
        last = stamp;
    }
    // Ticks run from oldest to newest, so erasing at the front keeps the newest 96.
    if (frame.ticks.size() > maxTicks) {
        frame.ticks.erase(frame.ticks.begin(), frame.ticks.end() - static_cast<std::ptrdiff_t>(maxTicks));
    }
    // The flash fades linearly from 1 at the moment of arrival to 0 after 140 ms; 35 ms after the
    // last stamp it is 0.75.
    if (last && now - *last < flashNanos) {
        frame.flash = 1.0 - static_cast<double>(now - *last) / static_cast<double>(flashNanos);
    }
    return frame;
}

std::vector<PulseTick> PulseWide::ticks(std::optional<LinkGrade> grade, std::uint64_t span) {
    if (!grade) {
        return {};
    }
    std::vector<std::pair<int, double>> marked;
    if (*grade == LinkGrade::fair) {
        marked = {{7, 0.6}};
    } else if (*grade == LinkGrade::poor) {
        marked = {{3, 1.0}, {9, 1.0}};
    }
    std::vector<PulseTick> ticks;
    for (int i = 0; i < 12; ++i) {
        const auto mark = std::ranges::find(marked, i, &std::pair<int, double>::first);
        const bool beforeMark =
            std::ranges::find(marked, i + 1, &std::pair<int, double>::first) != marked.end();
        // The slot before a marked tick stays empty, so the lifted tick follows a visible gap:
        // slot 6 for fair, slots 2 and 8 for poor.
        if (beforeMark) {
            continue;
        }
        // Places the tick in the middle of its slot, oldest first: a span of 1200 gives ages 1150,
        // 1050 and so on down to 50.
        const std::uint64_t age = span - span / 12 * static_cast<std::uint64_t>(i) - span / 24;
        ticks.push_back({age, mark == marked.end() ? 0.0 : mark->second});
    }
    return ticks;
}

std::uint64_t PulseCadence::interval(double rate) {
    constexpr std::uint64_t shortest = 40'000'000;
    if (!std::isfinite(rate) || rate <= 0) {
        return shortest;
    }
    // A higher rate shortens the interval: 60 gives 450 ms, 6 or less gives the 4.5 s ceiling, and
    // 675 or more gives the 40 ms floor.
    const double nanos = std::clamp(27'000'000'000.0 / rate, static_cast<double>(shortest), 4'500'000'000.0);
    return static_cast<std::uint64_t>(nanos);
}

// A level above 0 adds 55 to 100 percent of the time left up to total. With base 3, scale 1, total
// 5 and level 0.5 the result is 3 + 0.775 * 2 = 4.55. A total below the base time shortens
// nothing.
double PulseCadence::duration(double level, double base, double scale, double total) {
    double d = std::max(base * scale, 2.4);
    if (std::isfinite(level) && level > 0) {
        d += (0.55 + 0.45 * std::min(level, 1.0)) * std::max(total - d, 0.0);
    }
    return d;
}

PulseCadence::Dates PulseCadence::Dates::make(double start, bool single, double rate) {
    // An unusable rate counts as 30 per second, which is also the upper limit.
    const double perSecond = std::isfinite(rate) && rate > 0 ? std::min(rate, 30.0) : 30.0;
    return {start, 1.0 / perSecond, single, 0};
}

std::optional<double> PulseCadence::Dates::next() {
    if (single && index > 0) {
        return std::nullopt;
    }
    // Multiplying from start, instead of adding to the previous date, keeps rounding errors from
    // piling up.
    const double date = start + interval * static_cast<double>(index);
    ++index;
    return date;
}

PulseSynth::Rhythm PulseSynth::rhythm(const LinkQualityReading& reading) {
    if (reading.route == LinkQualityRoute::usb) {
        return {};
    }
    constexpr std::uint64_t ms = 1'000'000;
    for (const morvit_link::LinkCause& cause : reading.causes) {
        if (const auto* stalls = cause.as<morvit_link::LinkCause::PeriodicStalls>()) {
            // Both values must be positive before the casts to unsigned, and a stall as long as
            // its interval would leave no time for normal stamps. The first cause that passes
            // overrides the grade's rhythm.
            if (stalls->intervalMs >= 1 && stalls->stallMs >= 1 && stalls->stallMs < stalls->intervalMs) {
                return {static_cast<std::uint64_t>(stalls->intervalMs) * ms,
                        static_cast<std::uint64_t>(stalls->stallMs) * ms, 3 * ms};
            }
        }
    }
    // The cap of 200 ms keeps a stall shorter than the 300 and 600 ms intervals below.
    const std::uint64_t p95 = reading.delayP95Ms && *reading.delayP95Ms >= 1
                                  ? static_cast<std::uint64_t>(std::min(*reading.delayP95Ms, 200))
                                  : 0;
    switch (reading.grade) {
        case LinkGrade::excellent:
            return {0, 0, 1 * ms};
        case LinkGrade::good:
            return {0, 0, 3 * ms};
        case LinkGrade::fair:
            return {600 * ms, std::max(p95, std::uint64_t{45}) * ms, 4 * ms};
        case LinkGrade::poor:
            return {300 * ms, std::max(p95, std::uint64_t{90}) * ms, 6 * ms};
    }
    return {};
}

// Each stamp depends only on its step number and the rhythm, so overlapping ranges agree on the
// stamps they share. Both ends are inclusive, and only the last 6 s before to are filled.
std::vector<std::uint64_t> PulseSynth::stamps(const Rhythm& rhythm, std::uint64_t from, std::uint64_t to) {
    constexpr std::uint64_t step = 8'000'000;
    constexpr std::uint64_t span = 6'000'000'000;
    if (from >= to) {
        return {};
    }
    const std::uint64_t lower = to > span && to - span > from ? to - span : from;
    // A held stamp can land this much after its base time, so the loop starts that far before
    // lower to catch it.
    const std::uint64_t reach = rhythm.stallNanos + rhythm.jitterNanos;
    std::vector<std::uint64_t> stamps;
    for (std::uint64_t k = lower > reach ? (lower - reach) / step : 0; k * step <= to; ++k) {
        const std::uint64_t base = k * step;
        const std::uint64_t r = rhythm.jitterNanos == 0 ? 0 : (k * 20'737'779) % rhythm.jitterNanos;
        std::uint64_t stamp = base + r;
        // Base times inside a stall are moved to its end, as a burst: with a 300 ms interval and a
        // 90 ms stall, those from 0 to 88 ms all land just after 90 ms.
        if (rhythm.intervalNanos != 0 && base % rhythm.intervalNanos < rhythm.stallNanos) {
            stamp = base - base % rhythm.intervalNanos + rhythm.stallNanos + r / 4;
        }
        if (stamp >= lower && stamp <= to) {
            stamps.push_back(stamp);
        }
    }
    // The small offsets within a burst are not in order, and PulseStrip::frame skips stamps that
    // run backwards.
    std::sort(stamps.begin(), stamps.end());
    return stamps;
}

std::optional<std::string> PulseNoticeTracker::observe(const std::optional<LinkQualityReading>& reading,
                                                       bool hold) {
    if (!reading) {
        shown.reset();
        pending.reset();
        return std::nullopt;
    }
    const Key key{reading->route, reading->grade};
    if (!shown) {
        shown = key;
        return std::nullopt;
    }
    const bool wasUSB = shown->route == LinkQualityRoute::usb;
    const bool isUSB = key.route == LinkQualityRoute::usb;
    // Moving between USB and a wireless route updates the state silently; notices come only from
    // changes within the wireless side or in grade.
    if (wasUSB != isUSB) {
        shown = key;
        return std::nullopt;
    }
    if (key == *shown) {
        pending.reset();
        return std::nullopt;
    }
    // shown is left alone while holding, so a later reading equal to it cancels the notice, and a
    // different one replaces the pending reading.
    if (hold) {
        pending = reading;
        return std::nullopt;
    }
    const bool switched = key.route != shown->route;
    shown = key;
    pending.reset();
    return notice(*reading, switched);
}

std::optional<std::string> PulseNoticeTracker::flush() {
    if (!pending) {
        return std::nullopt;
    }
    // Copied because pending is cleared before observe runs, which then judges the reading by the
    // usual rules against the current state.
    const LinkQualityReading reading = *pending;
    pending.reset();
    return observe(reading, false);
}

std::string PulseNoticeTracker::notice(const LinkQualityReading& reading, bool switched) {
    const std::string route = routeWord(reading.route);
    std::vector<std::string> parts;
    // After a switch the grade is left out, as in "Switched to Direct · 12 ms"; otherwise the
    // route and new grade come first.
    if (switched) {
        parts.push_back("Switched to " + route);
    } else {
        parts.push_back(route);
        parts.push_back(gradeWord(reading.grade));
    }
    if (reading.route != LinkQualityRoute::usb) {
        if (auto delay = reading.delayText()) {
            parts.push_back(*delay);
        }
    }
    return joined(parts, " · ");
}

}  // namespace dirida_zurudidor_core
