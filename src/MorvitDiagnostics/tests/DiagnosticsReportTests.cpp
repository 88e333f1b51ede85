/*
 * Checks how a DiagnosticsReport is built from a DiagnosticsCollector, written as JSON and read
 * back. The tests pin the exact text of an empty report and the rules for stamps and version
 * texts, then feed ticks into a collector and compare the report with numbers that follow from
 * those ticks. busyCollector supplies the filled state for both the round trip and the decoding
 * failures, so a change to its loop moves the numbers expected there. Wherever a session is read,
 * startSession runs before the first tick is ingested.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include "MorvitDiagnostics/DiagnosticsReport.h"

namespace morvit_diagnostics {
namespace diagnostics_report_tests {
namespace {

using namespace base::literals;
using namespace std::chrono;

// Builds a UTC time from calendar fields: sys_days counts from the Unix epoch with no time zone
// involved, and the clock fields are added as durations. Leaving them out gives midnight.
WallTime date(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0, int ms = 0) {
    return WallTime(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s) + milliseconds(ms));
}

TEST(DiagnosticsReport, AnEmptyCollectorGivesThisDocument) {
    // The missing versions come out as "unknown" rather than being dropped, while the error,
    // session and frame rates of an empty collector leave no member at all in the text.
    const auto report = DiagnosticsReport::make(DiagnosticsCollector(), std::nullopt, std::nullopt, std::nullopt,
                                                date(1970, 1, 1));
    // Keys stand in byte order at each level, so capitals sort before small letters:
    // "postFailures" comes before "posted".
    const std::string expected = R"({
  "counters": {
    "malformed": 0,
    "postFailures": 0,
    "posted": 0,
    "releaseFailures": 0
  },
  "created": "1970-01-01T00:00Z",
  "events": [],
  "format": "zazovev-diagnostics",
  "formatVersion": 1,
  "history": [],
  "measures": {
    "cpu": "Vesk XT process, percent of one CPU core",
    "delay": "pen extra arrival delay at the computer, ms, one point a second: Wi-Fi the median and worst of the last 5 s against the quickest recent sample, USB that second's arrivals against the pen's steady rhythm; not one-way latency",
    "frameRates": "Display mode frame rates, the latest second with a stream: captureFps frames this computer's capture delivered (a still screen delivers fewer), captureTarget the rate asked of it, displayHz the captured display's own refresh rate capped at 120, presentFps frames the iPad presented; t the second read",
    "memory": "Vesk XT physical footprint, MB",
    "receiveToPost": "computer receive-to-post, ms, one clock (the computer's): from the receiver's queue taking a pen sample to its post returning; excludes the USB and socket hand-off before the queue and the Wi-Fi smoothing hold",
    "reconnect": "reconnect, ms, on the receiver's clock: from the computer seeing the controlling iPad's link close to the first pen sample it accepts from the next session; includes the time the route stayed out, excludes how long the computer took to notice the loss",
    "roundTrip": "control ping round trip, ms; a round trip, not one-way latency"
  },
  "reconnects": {
    "count": 0,
    "millis": []
  },
  "routeMarks": [],
  "seconds": 0,
  "versions": {
    "app": "unknown",
    "build": "unknown",
    "macOS": "unknown"
  }
})";
    // The whole text is compared, so any change to a member, to the wording of a measure or to the
    // two-space indent fails here.
    EXPECT_EQ(report.toJson().dump(2), expected);
}

TEST(DiagnosticsReport, StampsAreUtcToTheMinute) {
    // Seconds and milliseconds are cut, not rounded: 07:04:59.900 stays 07:04. Before 1970 the cut
    // must still go down to the earlier minute. One millisecond before the epoch is
    // 1969-12-31T23:59Z, where cutting toward zero would give 1970-01-01T00:00Z.
    const struct {
        WallTime date;
        const char* stamp;
        bool valid;
    } cases[] = {
        {date(2026, 3, 5, 7, 4, 59, 900), "2026-03-05T07:04Z", true},
        {date(1970, 1, 1), "1970-01-01T00:00Z", true},
        {date(2026, 12, 31, 23, 59, 30), "2026-12-31T23:59Z", true},
        {date(1000, 1, 1), "1000-01-01T00:00Z", true},
        {date(9999, 12, 31, 23, 59, 59, 999), "9999-12-31T23:59Z", true},
        {date(1969, 12, 31, 23, 59, 59, 999), "1969-12-31T23:59Z", true},
        {date(999, 12, 31, 10, 0), "999-12-31T10:00Z", false},
        {date(10000, 1, 1), "10000-01-01T00:00Z", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticsReport::stamp(c.date), c.stamp);
        // Stamps can be written for years outside 1000 to 9999, but they fail the check because
        // the year no longer has four digits: 999 gives three and 10000 gives five.
        EXPECT_EQ(DiagnosticsReport::isStamp(DiagnosticsReport::stamp(c.date)), c.valid) << c.stamp;
    }
    // The local time zone plays no part.
    const char* before = std::getenv("TZ");
    // The old value is copied because the text that getenv points to may change once setenv runs.
    // Afterwards the pointer only tells whether the variable was set at all.
    const std::string saved = before ? before : "";
    ::setenv("TZ", "Asia/Kathmandu", 1);
    ::tzset();
    // Kathmandu is 5 h 45 min ahead of UTC, so a stamp made from local time would read 12:49 here
    // instead of 07:04.
    EXPECT_EQ(DiagnosticsReport::stamp(date(2026, 3, 5, 7, 4, 59, 900)), "2026-03-05T07:04Z");
    // An unset variable is unset again rather than set to empty, and tzset makes the C library
    // reread it, so that later tests in the same process run in the zone they started with.
    if (before) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();

    // Pads to at least two digits. A missing number counts as zero, and a longer one such as 123
    // is kept whole rather than cut.
    EXPECT_EQ(DiagnosticsReport::twoDigits(std::nullopt), "00");
    EXPECT_EQ(DiagnosticsReport::twoDigits(9), "09");
    EXPECT_EQ(DiagnosticsReport::twoDigits(10), "10");
    EXPECT_EQ(DiagnosticsReport::twoDigits(123), "123");
}

TEST(DiagnosticsReport, StampRule) {
    // Only the shape is checked: digits and separators in fixed places, ending in a capital Z.
    // Month 13 and hour 99 therefore pass, while added seconds, a small z or a letter in a digit's
    // place fail.
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"2026-03-05T07:04Z", true},  {"2026-13-99T99:99Z", true},   {"2026-03-05T07:04:00Z", false},
        {"2026-03-05 07:04Z", false}, {"2026-03-05T07:04z", false},  {"2026/03/05T07:04Z", false},
        {"2026-03-05T0a:04Z", false}, {"", false},                   {"2026-03-05T07:04", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticsReport::isStamp(c.text), c.valid) << c.text;
    }
}

TEST(DiagnosticsReport, VersionTexts) {
    // A version is one to three runs of ASCII digits joined by single dots. Six digits in the
    // first run pass and seven do not. Spaces, tabs and the two multi-byte sequences around 15.3
    // are trimmed from the ends, but a line break is not, so it spoils the text. The literal of
    // that case is split in two because the hex escape would otherwise take in the digits 1 and 5
    // that follow it.
    const struct {
        std::optional<std::string> given;
        const char* normalized;
    } cases[] = {
        {std::nullopt, "unknown"},
        {"15", "15"},
        {"15.3", "15.3"},
        {"15.3.1", "15.3.1"},
        {"123456.0.1", "123456.0.1"},
        {" \t15.3 \t", "15.3"},
        {"\xC2\xA0" "15.3\xE3\x80\x80", "15.3"},
        {"15.3\n", "unknown"},
        {"\n15.3", "unknown"},
        {"1.2.3.4", "unknown"},
        {"1234567", "unknown"},
        {"1.2b", "unknown"},
        {"v1.2", "unknown"},
        {"", "unknown"},
        {"   ", "unknown"},
        {"1.", "unknown"},
        {".1", "unknown"},
        {"1..2", "unknown"},
        {"\xD9\xA1\xD9\xA2", "unknown"},
        {"1 .2", "unknown"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DiagnosticsReport::normalizedVersion(c.given), c.normalized) << c.given.value_or("(none)");
    }
}

// Feeds 130 ticks, one a second from 1 s to 130 s, into a running session. Most values are
// computed from i, so the expected totals can be worked out from the last tick, where i is 129.
DiagnosticsCollector busyCollector() {
    DiagnosticsCollector collector;
    collector.startSession();
    LatencyHistogram histogram;
    for (std::uint64_t i = 0; i < 130; ++i) {
        // The histogram lives outside the loop and keeps growing, so each tick carries all samples
        // so far, not just its own. The samples run from 0.5 ms to 5.273 ms.
        histogram.record(base::Duration::microseconds(500 + 37 * i));
        // Ticks 0 to 59 are on USB, 60 to 99 on Wi-Fi and the rest direct.
        const auto route = i < 60 ? DiagRoute::usb : (i < 100 ? DiagRoute::wifi : DiagRoute::direct);
        // The route is missing at i = 39, 79 and 119, which puts gaps inside the route runs. One
        // tick, i = 70, carries an error, and frame rates come only with i = 121 and later.
        collector.ingest(DiagnosticsTick::make(
            base::Instant() + base::Duration::seconds(i + 1), i % 40 == 39 ? std::nullopt : std::optional(route),
            DelaySummary(base::Duration::microseconds(1000 + 10 * i), base::Duration::microseconds(3000 + 10 * i), 9),
            i, static_cast<std::int64_t>(i % 7), {i * 10, i / 50, 0, 1}, i == 70 ? std::optional(DiagErrorCode::other)
                                                                                : std::nullopt,
            histogram, static_cast<std::int64_t>(i / 30), std::vector<std::uint32_t>(i / 30, 700),
            ProcessSample{base::Duration::milliseconds(i * 100), 100'000'000 + i, ThermalLevel::fair},
            i > 120 ? std::optional(FrameRateReading::cleaned(59.9, 60, 60, 57.5)) : std::nullopt));
    }
    return collector;
}

TEST(DiagnosticsReport, MadeFromACollectorAndReadBack) {
    const DiagnosticsCollector collector = busyCollector();
    // The spaces around 2401 show that the version rule is applied while the report is made, since
    // the stored text has none.
    const auto report = DiagnosticsReport::make(collector, "2.4.1", " 2401 ", "6.1.0", date(2026, 3, 5, 7, 4, 59));
    EXPECT_EQ(report.created, "2026-03-05T07:04Z");
    EXPECT_EQ(report.versions, (DiagnosticsReport::Versions{"2.4.1", "2401", "6.1.0"}));
    // Seconds count from the first tick, not from zero on the clock: 130 s minus 1 s is 129.
    EXPECT_EQ(report.seconds, 129u);
    EXPECT_EQ(report.history, collector.history().points());
    EXPECT_EQ(report.routeMarks, collector.history().marks());
    EXPECT_EQ(report.events, collector.events());
    // These are the last tick's running totals, not sums over the ticks: 129 * 10 = 1290 and 129 /
    // 50 = 2.
    EXPECT_EQ(report.counters, (DiagnosticsReport::Counters{1290, 2, 0, 1}));
    // The error carried by the tick at i = 70 is no longer reported after later ticks without one.
    EXPECT_EQ(report.lastError, std::nullopt);
    // The count is 129 / 30 = 4, with one time of 700 ms for each reconnect.
    EXPECT_EQ(report.reconnects, (DiagnosticsReport::Reconnects{4, {700, 700, 700, 700}}));
    // Stops the test here if there is no session, because the lines below dereference it.
    ASSERT_TRUE(report.session);
    EXPECT_TRUE(report.session->recording);
    EXPECT_FALSE(report.session->stoppedAtCap);
    EXPECT_EQ(report.session->seconds, 129);
    EXPECT_EQ(report.session->minutes, collector.session()->minuteSummaries());
    // 129 seconds fill two minutes and start a third. Minutes are numbered from 1, so the last one
    // is 3, and it is included though it is not full.
    ASSERT_EQ(report.session->minutes.size(), 3u);
    EXPECT_EQ(report.session->minutes.back().minute, 3);
    EXPECT_EQ(report.session->receiveToPost, LatencyStats::make(collector.session()->receiveToPost()));
    ASSERT_TRUE(report.frameRates);
    EXPECT_EQ(report.frameRates->t, 129u);
    EXPECT_EQ(report.frameRates->rates, FrameRateReading::cleaned(59.9, 60, 60, 57.5));

    // Going through text, not just the JSON object, also shows that numbers such as 59.9 and 57.5
    // survive printing and parsing.
    const auto decoded = DiagnosticsReport::fromJson(nlohmann::json::parse(report.toJson().dump(2)));
    ASSERT_TRUE(decoded) << decoded.error().describe();
    EXPECT_EQ(*decoded, report);
}

TEST(DiagnosticsReport, SessionStates) {
    DiagnosticsCollector collector;
    collector.startSession();
    auto report = DiagnosticsReport::make(collector, "1", "1", "1", date(2026, 1, 1));
    // A session that has started but had no tick is recording at 0 seconds, with no latency
    // figures and no minutes.
    EXPECT_EQ(report.session, (DiagnosticsReport::Session{0, true, false, std::nullopt, {}}));
    // Missing latency figures are left out of the JSON, not written as null.
    EXPECT_FALSE(report.toJson()["session"].contains("receiveToPost"));

    collector.ingest(DiagnosticsTick::make(base::Instant() + 1_s, DiagRoute::usb, std::nullopt, 0, std::nullopt, {},
                                           std::nullopt, {}, 0, {}, std::nullopt, std::nullopt));
    // Two ticks are needed to get a length above zero, as the first one only marks the start.
    collector.ingest(DiagnosticsTick::make(base::Instant() + 2_s, DiagRoute::usb, std::nullopt, 0, std::nullopt, {},
                                           std::nullopt, {}, 0, {}, std::nullopt, std::nullopt));
    collector.stopSession();
    report = DiagnosticsReport::make(collector, "1", "1", "1", date(2026, 1, 1));
    // Stopping by hand ends the recording without setting the flag for the cap, and the session
    // stays readable in the report.
    EXPECT_FALSE(report.session->recording);
    EXPECT_FALSE(report.session->stoppedAtCap);
    // From 1 s to 2 s is one second, and that part of a minute already gives one summary.
    EXPECT_EQ(report.session->seconds, 1);
    EXPECT_EQ(report.session->minutes.size(), 1u);
}

TEST(DiagnosticsReport, DecodingNeedsEveryRequiredMember) {
    const auto json = DiagnosticsReport::make(busyCollector(), "1", "1", "1", date(2026, 1, 1)).toJson();
    // Each row damages one place in a good report and names the reason expected for it. A negative
    // number or 4294967296, which is 2^32, is a number out of range and gives dataCorrupted, while
    // 1.5 or a text where a boolean belongs gives typeMismatch. Unknown route and event names are
    // dataCorrupted too.
    const struct {
        const char* pointer;
        nlohmann::json replacement;
        tablet_protocol::JsonDecodingError::Reason reason;
    } cases[] = {
        {"/seconds", nullptr, tablet_protocol::JsonDecodingError::Reason::keyNotFound},
        {"/seconds", -1, tablet_protocol::JsonDecodingError::Reason::dataCorrupted},
        {"/seconds", 4294967296ULL, tablet_protocol::JsonDecodingError::Reason::dataCorrupted},
        {"/seconds", 1.5, tablet_protocol::JsonDecodingError::Reason::typeMismatch},
        {"/history/0/route", "USB", tablet_protocol::JsonDecodingError::Reason::dataCorrupted},
        {"/events/0/kind", "connected", tablet_protocol::JsonDecodingError::Reason::dataCorrupted},
        {"/session/minutes/0/routes", nlohmann::json::object(), tablet_protocol::JsonDecodingError::Reason::keyNotFound},
        {"/session/recording", "yes", tablet_protocol::JsonDecodingError::Reason::typeMismatch},
        {"/versions", nlohmann::json::array(), tablet_protocol::JsonDecodingError::Reason::notAnObject},
    };
    for (const auto& c : cases) {
        nlohmann::json changed = json;
        // A null replacement stands for removing the member, not for writing null into it.
        if (c.replacement.is_null()) {
            // Dropping the leading slash turns the pointer into a plain key, so removal works for
            // top-level members only. A nested pointer would match no key and leave the document
            // unchanged.
            changed.erase(std::string(c.pointer).substr(1));
        } else {
            // The pointer walks into objects and arrays, so "/history/0/route" changes the route
            // of the first history point.
            changed[nlohmann::json::json_pointer(c.pointer)] = c.replacement;
        }
        const auto decoded = DiagnosticsReport::fromJson(changed);
        // Must stop on success, since reading error() from a result that holds a report is
        // undefined.
        ASSERT_FALSE(decoded) << c.pointer;
        EXPECT_EQ(decoded.error().reason, c.reason) << c.pointer;
    }
    // Optional members may be missing or null.
    nlohmann::json trimmed = json;
    // One optional member is removed and the other set to null, so both ways of being absent are
    // covered.
    trimmed.erase("session");
    trimmed["frameRates"] = nullptr;
    const auto decoded = DiagnosticsReport::fromJson(trimmed);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->session, std::nullopt);
    EXPECT_EQ(decoded->frameRates, std::nullopt);
}

}  // namespace
}  // namespace diagnostics_report_tests
}  // namespace morvit_diagnostics
