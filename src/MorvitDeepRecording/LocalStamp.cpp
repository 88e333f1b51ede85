/*
 * Turns a wall-clock instant and a time zone into local timestamp and day text. A TimeZone wraps
 * an entry of the date library's database, or a null pointer that stands for plain UTC when no
 * entry can be had. Lookup and offset queries catch the library's exceptions, so a failure becomes
 * an empty result or a zero offset. parts does the calendar arithmetic, and text and day both take
 * their day from it, so the two agree.
 */
#include "MorvitDeepRecording/LocalStamp.h"

#include <date/date.h>
#include <date/tz.h>

#include <cstdlib>
#include <exception>

namespace morvit_deep_recording {
namespace {

using std::chrono::duration_cast;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::sys_seconds;

const date::time_zone* locate(std::string_view identifier) {
    if (identifier.empty()) {
        return nullptr;
    }
    try {
        return date::locate_zone(identifier);
    } catch (const std::exception&) {
        return nullptr;
    }
}

// The minus sign is not counted in the width: -5 at width 4 gives -0005.
void appendPadded(std::string& out, long long value, int width) {
    std::string digits = std::to_string(value < 0 ? -value : value);
    if (value < 0) {
        out.push_back('-');
    }
    for (int i = static_cast<int>(digits.size()); i < width; ++i) {
        out.push_back('0');
    }
    out += digits;
}

// Floor division of whole seconds, for instants before 1970 too.
long long floorDiv(long long a, long long b) {
    // C++ division truncates toward zero, so a remainder with operands of unlike sign needs one
    // step down: -1 / 1000 gives 0, corrected to -1.
    const long long q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

std::optional<TimeZone> TimeZone::named(std::string_view identifier) {
    const date::time_zone* zone = locate(identifier);
    if (zone == nullptr) {
        return std::nullopt;
    }
    return TimeZone(zone, std::string(zone->name()));
}

TimeZone TimeZone::current() {
    if (const char* tz = std::getenv("TZ"); tz != nullptr) {
        std::string_view name(tz);
        // POSIX allows a leading colon in TZ, as in :Europe/Berlin, which is not part of the
        // zone's name.
        if (!name.empty() && name.front() == ':') {
            name.remove_prefix(1);
        }
        if (auto zone = named(name)) {
            return *zone;
        }
    }
    try {
        const date::time_zone* zone = date::current_zone();
        if (zone != nullptr) {
            return TimeZone(zone, std::string(zone->name()));
        }
    } catch (const std::exception&) {
    }
    return utc();
}

TimeZone TimeZone::utc() {
    if (auto zone = named("Etc/UTC")) {
        return *zone;
    }
    if (auto zone = named("UTC")) {
        return *zone;
    }
    // offsetSeconds reads the null zone as offset 0, so this works without a database.
    return TimeZone(nullptr, "UTC");
}

std::int64_t TimeZone::offsetSeconds(sys_seconds at) const {
    if (zone_ == nullptr) {
        return 0;
    }
    try {
        return static_cast<const date::time_zone*>(zone_)->get_info(at).offset.count();
    } catch (const std::exception&) {
        return 0;
    }
}

LocalStamp::Parts LocalStamp::parts(WallTime date, const TimeZone& zone) {
    const long long nanos = duration_cast<nanoseconds>(date.time_since_epoch()).count();
    // Half a millisecond is added to the magnitude before truncating: 1,500,000 ns gives 2 ms and
    // -1,500,000 ns gives -2 ms.
    const long long totalMs = nanos >= 0 ? (nanos + 500'000) / 1'000'000 : -((-nanos + 500'000) / 1'000'000);
    // Flooring keeps the fraction within 0 to 999: -1 ms splits into second -1 and 999 ms.
    const long long whole = floorDiv(totalMs, 1000);
    const long long frac = totalMs - whole * 1000;
    const sys_seconds wholeInstant{seconds(whole)};
    const long long local = whole + zone.offsetSeconds(wholeInstant);
    const long long days = floorDiv(local, 86'400);
    const long long secondOfDay = local - days * 86'400;
    const date::year_month_day ymd{date::sys_days{date::days(days)}};

    Parts parts;
    appendPadded(parts.day, static_cast<int>(ymd.year()), 4);
    parts.day.push_back('-');
    appendPadded(parts.day, static_cast<unsigned>(ymd.month()), 2);
    parts.day.push_back('-');
    appendPadded(parts.day, static_cast<unsigned>(ymd.day()), 2);
    // Second 50709 of the day gives 14:05:09.
    parts.hour = static_cast<int>(secondOfDay / 3600);
    parts.minute = static_cast<int>(secondOfDay / 60 % 60);
    parts.second = static_cast<int>(secondOfDay % 60);
    parts.millisecond = static_cast<int>(frac < 0 ? 0 : (frac > 999 ? 999 : frac));
    return parts;
}

std::string LocalStamp::text(WallTime date, const TimeZone& zone) {
    const Parts p = parts(date, zone);
    std::int64_t offset = zone.offsetSeconds(std::chrono::floor<seconds>(date));
    const char sign = offset >= 0 ? '+' : '-';
    // The sign is already kept, so the split works on the magnitude: -12600 gives 3 hours and 210
    // - 180 = 30 minutes, written -03:30.
    if (offset < 0) {
        offset = -offset;
    }
    const std::int64_t hours = offset / 3600;
    const std::int64_t minutes = offset / 60 - hours * 60;
    std::string out = p.day;
    out.push_back('T');
    appendPadded(out, p.hour, 2);
    out.push_back(':');
    appendPadded(out, p.minute, 2);
    out.push_back(':');
    appendPadded(out, p.second, 2);
    out.push_back('.');
    appendPadded(out, p.millisecond, 3);
    out.push_back(sign);
    appendPadded(out, hours, 2);
    out.push_back(':');
    appendPadded(out, minutes, 2);
    return out;
}

std::string LocalStamp::day(WallTime date, const TimeZone& zone) {
    return parts(date, zone).day;
}

}  // namespace morvit_deep_recording
