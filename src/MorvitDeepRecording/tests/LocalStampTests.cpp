/*
 * Checks how LocalStamp writes an instant as text, as a day and as separate parts, and how
 * TimeZone looks zones up by name. The instants are fixed epoch seconds, so the expected stamps do
 * not depend on the machine's clock. Both suites get their zones by name through one helper.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "MorvitDeepRecording/LocalStamp.h"

namespace morvit_deep_recording {
namespace {

using namespace std::chrono;

// 2025-03-31 12:05:09 UTC plus the given milliseconds.
WallTime instant(std::int64_t extraMicros = 0) {
    return WallTime(seconds(1743422709)) + microseconds(extraMicros);
}

TimeZone zone(std::string_view name) {
    auto found = TimeZone::named(name);
    // EXPECT_TRUE records a failure but does not stop the test, so value_or supplies UTC to keep
    // the caller running when the name is not found.
    EXPECT_TRUE(found) << name;
    return found.value_or(TimeZone::utc());
}

TEST(LocalStamp, OffsetsFromTheZoneDatabase) {
    const char* tzBefore = std::getenv("TZ");
    const struct {
        const char* zone;
        WallTime at;
        const char* text;
    } cases[] = {
        {"Europe/Berlin", instant(123'000), "2025-03-31T14:05:09.123+02:00"},
        {"Etc/UTC", instant(123'000), "2025-03-31T12:05:09.123+00:00"},
        // Newfoundland in winter: 3 h 30 min behind.
        {"America/St_Johns", WallTime(seconds(1736000000)), "2025-01-04T10:43:20.000-03:30"},
        {"Asia/Kathmandu", instant(6'000), "2025-03-31T17:50:09.006+05:45"},
        {"Etc/UTC", WallTime(seconds(1736046245)) + milliseconds(6), "2025-01-05T03:04:05.006+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocalStamp::text(c.at, zone(c.zone)), c.text) << c.zone;
    }
    // The process's own zone setting is never touched.
    EXPECT_EQ(std::getenv("TZ"), tzBefore);
}

TEST(LocalStamp, RoundingCarriesIntoTheNextDay) {
    // 2025-03-31 23:59:59.9996 in UTC.
    const WallTime late = WallTime(seconds(1743465599)) + microseconds(999'600);
    const TimeZone utc = zone("Etc/UTC");
    // 999.6 ms rounds to 1000 ms, and the carry runs through second, minute and hour into the
    // date.
    EXPECT_EQ(LocalStamp::text(late, utc), "2025-04-01T00:00:00.000+00:00");
    EXPECT_EQ(LocalStamp::day(late, utc), "2025-04-01");
    // Without the 600 microseconds the instant is exactly 23:59:59.999, so nothing carries.
    EXPECT_EQ(LocalStamp::day(late - microseconds(600), utc), "2025-03-31");
    // One millisecond earlier is 998.6 ms, which rounds up to 999 and stays within the day.
    const auto parts = LocalStamp::parts(late - milliseconds(1), utc);
    EXPECT_EQ(parts, (LocalStamp::Parts{"2025-03-31", 23, 59, 59, 999}));
}

TEST(TimeZone, UnknownNamesAndCurrent) {
    EXPECT_FALSE(TimeZone::named("Nowhere/Atlantis"));
    EXPECT_FALSE(TimeZone::named(""));
    EXPECT_FALSE(TimeZone::current().identifier().empty());
    EXPECT_EQ(zone("Asia/Kathmandu").identifier(), "Asia/Kathmandu");
}

}  // namespace
}  // namespace morvit_deep_recording
