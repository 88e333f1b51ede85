#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvit_deep_recording {

// A wall-clock instant (CLOCK_REALTIME).
using WallTime = std::chrono::system_clock::time_point;

// A zone of the system's time-zone database (/usr/share/zoneinfo), found by name.
class TimeZone {
public:
    // None for a name the database does not hold.
    static std::optional<TimeZone> named(std::string_view identifier);
    // The zone of $TZ when it names one, else of /etc/localtime, else UTC.
    static TimeZone current();
    static TimeZone utc();

    const std::string& identifier() const { return identifier_; }
    // Seconds east of UTC at the instant.
    std::int64_t offsetSeconds(std::chrono::sys_seconds at) const;

    bool operator==(const TimeZone& other) const { return identifier_ == other.identifier_; }

private:
    TimeZone(const void* zone, std::string identifier) : zone_(zone), identifier_(std::move(identifier)) {}

    // A date::time_zone, which lives as long as the process.
    const void* zone_;
    std::string identifier_;
};

// The local time text "ts" of every recording line and the day text that names
// the day files.
struct LocalStamp {
    LocalStamp() = delete;

    struct Parts {
        std::string day;
        int hour = 0;
        int minute = 0;
        int second = 0;
        int millisecond = 0;
        bool operator==(const Parts&) const = default;
    };

    // The instant rounded to whole milliseconds (halves away from zero); the
    // calendar fields come from the rounded second, so 23:59:59.9996 is the next day.
    static Parts parts(WallTime date, const TimeZone& zone);
    // 2025-03-31T14:05:09.123+02:00; the offset is the zone's at the unrounded instant.
    static std::string text(WallTime date, const TimeZone& zone);
    static std::string day(WallTime date, const TimeZone& zone);
};

}  // namespace morvit_deep_recording
