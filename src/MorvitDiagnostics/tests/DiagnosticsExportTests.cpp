/*
 * Checks the path from a diagnostics report to the JSON text that may be shared. Encoding writes
 * the report, tests the size, and then audits the written text against lists of allowed names and
 * texts; a finding at either check means that no text is returned. Audit issues give the place and
 * whether a name or a text was refused, but do not repeat the refused content. Most tests take one
 * full report, change a single thing in a copy, and compare the exact issues. Writer failures are
 * a separate error, apart from the two refusals.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "MorvitDiagnostics/DiagnosticsExport.h"
#include "testing/CommaLocale/CommaLocale.h"

namespace morvit_diagnostics {
namespace {

using namespace base::literals;
using namespace std::chrono;
using diagnostics_json::Json;
using Failure = DiagnosticsExport::Failure;

// Builds a UTC time, because sys_days counts from the system clock's epoch without a time zone.
WallTime date(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
    return WallTime(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s));
}

// A collector whose report carries every optional member.
DiagnosticsCollector fullCollector() {
    DiagnosticsCollector collector;
    // The session must be started before the ticks, or the report would have no recorded minutes.
    collector.startSession();
    LatencyHistogram histogram;
    for (std::uint64_t i = 0; i < 5; ++i) {
        // The histogram keeps growing across ticks, as the collector expects running totals.
        histogram.record(2_ms);
        // The five ticks run usb, usb, direct, direct and no route. That yields a route mark and a
        // disconnect, which the audit cases below index as routeMarks[0] and events[0]. Reconnects
        // rise from 0 to 4, with as many durations in each tick.
        collector.ingest(DiagnosticsTick::make(
            base::Instant() + base::Duration::seconds(i + 1),
            i == 4 ? std::nullopt : std::optional(i < 2 ? DiagRoute::usb : DiagRoute::direct),
            DelaySummary(1_ms, 2_ms, 9), i, 3, {i, 0, 0, 0}, DiagErrorCode::appOpenFailed, histogram,
            static_cast<std::int64_t>(i), std::vector<std::uint32_t>(i, 1500),
            ProcessSample{base::Duration::milliseconds(i * 200), 1 << 20, ThermalLevel::critical},
            FrameRateReading::cleaned(30.0, 60, 120, 29.5)));
    }
    return collector;
}

DiagnosticsReport fullReport() {
    return DiagnosticsReport::make(fullCollector(), "3.1", "412", "6.1.0", date(2026, 3, 5, 7, 4));
}

std::vector<std::string> issuesOf(const Failure& failure) {
    const auto* unsafe = failure.as<Failure::Unsafe>();
    // The placeholder makes a wrong kind of failure show up as a readable mismatch instead of an
    // empty list that looks like success.
    return unsafe ? unsafe->issues : std::vector<std::string>{"(not unsafe)"};
}

// Empty for a result that was made, so a test can compare every outcome as a list of texts.
std::vector<std::string> refusal(const std::expected<std::string, DiagnosticsExport::Error>& result) {
    if (result) {
        return {};
    }
    const auto* failure = std::get_if<Failure>(&result.error());
    return failure ? issuesOf(*failure) : std::vector<std::string>{"(encoder error)"};
}

TEST(DiagnosticsSanitizer, TheAllowListsAreExactlyTheFormats) {
    // Copied into an ordered set so that the comparison does not depend on how the list stores its
    // names, and a mismatch prints in order.
    const std::set<std::string> keys(DiagnosticsSanitizer::allowedKeys().begin(),
                                     DiagnosticsSanitizer::allowedKeys().end());
    const std::set<std::string> expected{
        "app",           "build",          "captureFps",     "captureTarget",  "code",          "count",
        "counters",      "cpu",            "cpuMaxPercent",  "cpuMeanPercent", "created",       "delay",
        "delayMs",       "delayTypicalMs", "delayWorstMs",   "direct",         "displayHz",     "drawingSeconds",
        "events",        "format",         "formatVersion",  "frameRates",     "from",          "history",
        "kind",          "lastError",      "lost",           "macOS",          "malformed",     "maxMs",
        "measures",      "memory",         "memoryMB",       "millis",         "minute",        "minutes",
        "ms",            "none",           "p50Ms",          "p95Ms",          "postFailures",  "posted",
        "presentFps",    "rates",          "receiveToPost",  "reconnect",      "reconnects",    "recording",
        "releaseFailures", "roundTrip",    "roundTripMs",    "route",          "routeChanges",  "routeMarks",
        "routes",        "seconds",        "session",        "stoppedAtCap",   "t",             "thermal",
        "to",            "usb",            "versions",       "wifi",           "worstMs"};
    // Equality works both ways: a name added to the list without being added here fails, and so
    // does one taken away.
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(keys.size(), 65u);

    const auto& values = DiagnosticsSanitizer::allowedValues();
    // The values are checked by count and by samples, so a new allowed text has to change this
    // number.
    EXPECT_EQ(values.size(), 27u);
    for (const char* text : {"zazovev-diagnostics", "direct", "output.release_failed", "login_item.failed",
                             "critical", "routeChanged", "unknown", "Vesk XT physical footprint, MB"}) {
        EXPECT_TRUE(values.contains(std::string_view(text))) << text;
    }
    EXPECT_FALSE(values.contains(std::string_view("USB")));
}

TEST(DiagnosticsExport, EveryReportOfTheFormatPasses) {
    // With no ticks, no app version and a build that is not a number, a report built by make must
    // still pass.
    const auto empty = DiagnosticsReport::make(DiagnosticsCollector(), std::nullopt, "x", "15", date(2026, 1, 1));
    ASSERT_TRUE(DiagnosticsExport::encode(empty));
    const auto report = fullReport();
    // Every optional member is present.
    ASSERT_TRUE(report.lastError && report.session && report.frameRates && report.session->receiveToPost);
    const auto bytes = DiagnosticsExport::encode(report);
    ASSERT_TRUE(bytes) << testing::PrintToString(refusal(bytes));
    EXPECT_TRUE(DiagnosticsSanitizer::audit(*bytes).empty());
    // The audit only decides; the bytes are the plain indented form of the report, with nothing
    // removed or replaced.
    EXPECT_EQ(*bytes, report.toJson().dump(2));
    const auto decoded = DiagnosticsReport::fromJson(Json::parse(*bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, report);
}

TEST(DiagnosticsExport, AuditIssuesNameThePlaceNeverTheText) {
    const Json base = fullReport().toJson();
    // A path begins at $ and adds .name or [index]. A refused name is written as ?, so it does not
    // appear in the issue, and the walk still goes on into its value: an added text gives a key
    // issue and a text issue, an added number just the first. Names are allowed regardless of
    // place, so usb passes under counters, whereas versions and stamps pass by form and place.
    const struct {
        const char* name;
        void (*change)(Json&);
        std::vector<std::string> issues;
    } cases[] = {
        {"an added member with a text", [](Json& j) { j["hello"] = "hello"; }, {"$: key", "$.?: text"}},
        {"a nested unknown member",
         [](Json& j) { j["session"]["minutes"][0]["note"] = 3; },
         {"$.session.minutes[0]: key"}},
        {"unknown as the app version", [](Json& j) { j["versions"]["app"] = "unknown"; }, {}},
        {"a four-part version", [](Json& j) { j["versions"]["app"] = "1.2.3.4"; }, {"$.versions.app: text"}},
        {"a name as the system version",
         [](Json& j) { j["versions"]["macOS"] = "Ann's Mac"; },
         {"$.versions.macOS: text"}},
        {"the epoch stamp", [](Json& j) { j["created"] = "1970-01-01T00:00Z"; }, {}},
        {"a stamp with seconds", [](Json& j) { j["created"] = "1970-01-01T00:00:00Z"; }, {"$.created: text"}},
        {"a version in place of the stamp", [](Json& j) { j["created"] = "15.3"; }, {"$.created: text"}},
        {"an unknown event kind",
         [](Json& j) { j["events"][0]["kind"] = "connected"; },
         {"$.events[0].kind: text"}},
        {"a measure off by one character",
         [](Json& j) { j["measures"]["cpu"] = "Vesk XT process, percent of one CPU core."; },
         {"$.measures.cpu: text"}},
        {"a route text in the wrong case",
         [](Json& j) { j["history"][1]["route"] = "USB"; },
         {"$.history[1].route: text"}},
        {"a known name anywhere", [](Json& j) { j["counters"]["usb"] = 1; }, {}},
        {"numbers, Booleans and null",
         [](Json& j) {
             // The braced list becomes a JSON array. Values that are not text are not checked,
             // whatever their size or sign.
             j["reconnects"]["millis"] = {-1, 1e300, true, nullptr};
         },
         {}},
        {"a free text beside a route",
         [](Json& j) { j["routeMarks"][0]["to"] = "Home Wi-Fi"; },
         {"$.routeMarks[0].to: text"}},
        {"a version under a refused name",
         [](Json& j) { j["versions"]["kernel"] = "6.1"; },
         {"$.versions: key"}},
    };
    for (const auto& c : cases) {
        // Each case changes its own copy, so no issue carries over into the next.
        Json changed = base;
        c.change(changed);
        EXPECT_EQ(DiagnosticsSanitizer::audit(changed.dump(2)), c.issues) << c.name;
        // Through the export nothing is made when anything is found.
        std::vector<std::string> issues;
        // The walk extends this one string in place and must take back what it added; the check
        // for $ afterwards shows that it did.
        std::string path = "$";
        DiagnosticsSanitizer::audit(changed, path, DiagnosticsSanitizer::allowedKeys(),
                                    DiagnosticsSanitizer::allowedValues(), issues);
        EXPECT_EQ(issues, c.issues) << c.name;
        EXPECT_EQ(path, "$");
    }
}

TEST(DiagnosticsExport, AFreeTextInTheReportIsRefusedAndNothingIsMade) {
    auto report = fullReport();
    // Set directly on the finished report, which goes around whatever make does with its input and
    // leaves the audit as the last barrier.
    report.measures.delay = "pen delay as measured at Ann's desk";
    report.versions.build = "1.0-beta";
    const auto refused = DiagnosticsExport::encode(report);
    ASSERT_FALSE(refused);
    const auto* failure = std::get_if<Failure>(&refused.error());
    ASSERT_NE(failure, nullptr);
    // Both issues are reported, not just the first, in the name order of the written JSON.
    EXPECT_EQ(*failure, Failure::unsafe({"$.measures.delay: text", "$.versions.build: text"}));
    EXPECT_EQ(failure->describe(), R"(unsafe(["$.measures.delay: text", "$.versions.build: text"]))");
    EXPECT_EQ(DiagnosticsExport::refusalText, "The file could not be made safely, so nothing was shared.");

    auto outside = fullReport();
    // The year 10000 takes five digits, so the stamp no longer has the allowed form.
    outside.created = DiagnosticsReport::stamp(date(10000, 1, 1));
    EXPECT_EQ(refusal(DiagnosticsExport::encode(outside)), (std::vector<std::string>{"$.created: text"}));
}

TEST(DiagnosticsExport, TheIssueWalkStopsAtThirtyTwo) {
    Json texts = Json::object();
    texts["events"] = Json::array();
    for (int i = 0; i < 40; ++i) {
        texts["events"].push_back("note " + std::to_string(i));
    }
    const auto found = DiagnosticsSanitizer::audit(texts.dump());
    // Forty texts are refused, each in a walk of its own, and the walks after the thirty-second
    // return at once. The last recorded index is therefore 31.
    ASSERT_EQ(found.size(), DiagnosticsSanitizer::maxIssues);
    EXPECT_EQ(found.front(), "$.events[0]: text");
    EXPECT_EQ(found.back(), "$.events[31]: text");

    // The count is tested on entry to a walk only: every refused name of one object is recorded.
    Json names = Json::object();
    for (int i = 0; i < 40; ++i) {
        names["name" + std::to_string(i)] = i;
    }
    // The list can thus be longer than maxIssues, and code that uses it must not rely on that
    // number as a bound.
    EXPECT_EQ(DiagnosticsSanitizer::audit(names.dump()), std::vector<std::string>(40, "$: key"));
}

TEST(DiagnosticsExport, OnlyAnObjectOrArrayIsReadBack) {
    // Some of these are valid JSON, such as 12 or null, but a bare value is refused like broken
    // text, even when that text is on the allowed list.
    for (const char* text : {"", "hello", "12", "\"zazovev-diagnostics\"", "true", "null", "{", "[1,]", "{\"a\":}"}) {
        EXPECT_EQ(DiagnosticsSanitizer::audit(text), std::vector<std::string>{"not JSON"}) << text;
    }
    EXPECT_TRUE(DiagnosticsSanitizer::audit("[]").empty());
    EXPECT_TRUE(DiagnosticsSanitizer::audit("{}").empty());
    EXPECT_TRUE(DiagnosticsSanitizer::audit("[1, \"usb\", {\"t\": null}]").empty());
    // Nesting deeper than 512 levels is not read.
    EXPECT_TRUE(DiagnosticsSanitizer::audit(std::string(512, '[') + std::string(512, ']')).empty());
    EXPECT_EQ(DiagnosticsSanitizer::audit(std::string(513, '[') + std::string(513, ']')),
              std::vector<std::string>{"not JSON"});
    // The depth limit must also stop a very long run of brackets, with an ordinary result and not
    // by exhausting the stack.
    EXPECT_EQ(DiagnosticsSanitizer::audit(std::string(100'000, '[')), std::vector<std::string>{"not JSON"});
}

// A report whose encoded form is exactly the given size, padded through its
// reconnect durations.
DiagnosticsReport reportOfSize(std::size_t bytes, DiagnosticsReport report = fullReport()) {
    // One more duration of 0 costs 9 bytes: a line break, six spaces of indent, the digit and a
    // comma. The literal has four spaces, and the 2 adds the rest.
    const std::size_t perDuration = std::string("\n    0,").size() + 2;
    const std::size_t start = report.toJson().dump(2).size();
    // Dividing rounds down, and the durations already in the report were part of start but are
    // replaced here, so the size lands at or below the target.
    report.reconnects.millis.assign((bytes - start) / perDuration, 0);
    std::size_t size = report.toJson().dump(2).size();
    for (std::size_t i = 0; size < bytes; ++i) {
        const std::size_t extra = std::min<std::size_t>(9, bytes - size);
        // The 0 becomes a power of ten that is longer by extra digits: with 5 bytes to go, 100000
        // has six digits instead of one. Nine is the most that fits, since 10 to the 9th is still
        // within 32 bits and the next power is not.
        report.reconnects.millis.at(i) = static_cast<std::uint32_t>(std::pow(10, extra));
        size += extra;
    }
    return report;
}

TEST(DiagnosticsExport, TheSizeCap) {
    const auto exact = reportOfSize(DiagnosticsExport::maxBytes);
    const auto passed = DiagnosticsExport::encode(exact);
    ASSERT_TRUE(passed) << testing::PrintToString(refusal(passed));
    // The limit itself is allowed; refusal begins one byte above it.
    EXPECT_EQ(passed->size(), 2'000'000u);

    // One byte more is refused before the audit: the bad version is not reported.
    auto bad = fullReport();
    bad.versions.app = "1.0-beta";
    const auto over = reportOfSize(DiagnosticsExport::maxBytes + 1, bad);
    const auto refused = DiagnosticsExport::encode(over);
    ASSERT_FALSE(refused);
    // The failure carries the size that was reached, 2,000,000 + 1.
    EXPECT_EQ(std::get<Failure>(refused.error()), Failure::tooLarge(2'000'001));
    EXPECT_EQ(std::get<Failure>(refused.error()).describe(), "tooLarge(2000001)");
}

TEST(DiagnosticsExport, WhatTheWriterCannotWriteIsAnEncoderError) {
    auto notFinite = fullReport();
    // JSON has no way to write NaN, and the export must report that rather than put something else
    // in its place.
    notFinite.history[0].delayMs = std::nan("");
    const auto refused = DiagnosticsExport::encode(notFinite);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(std::holds_alternative<DiagnosticsExport::EncoderError>(refused.error()));

    auto badText = fullReport();
    // The byte FF does not occur in valid UTF-8, so the writer fails before the audit could judge
    // the text.
    badText.versions.app = "\xFF";
    const auto broken = DiagnosticsExport::encode(badText);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(std::holds_alternative<DiagnosticsExport::EncoderError>(broken.error()));
}

TEST(DiagnosticsExport, TheWrittenTextLeavesSlashesAndNumbersPlain) {
    // Passing its own lists lets this test use a text with a slash, which is about how text is
    // written and not about the report.
    const TextSet keys{"path", "delay"};
    const TextSet values{"a/b"};
    const Json document{{"path", "a/b"}, {"delay", {0.0, 0.1, 3.0, 12.5, 1000000.0}}};
    const auto bytes = DiagnosticsExport::encodeAudited(document, keys, values);
    ASSERT_TRUE(bytes);
    // Whole numbers keep their .0, large ones are not written with an exponent, and the slash has
    // no backslash before it.
    EXPECT_EQ(*bytes, "{\n  \"delay\": [\n    0.0,\n    0.1,\n    3.0,\n    12.5,\n    1000000.0\n  ],\n"
                      "  \"path\": \"a/b\"\n}");
}

TEST(DiagnosticsExport, FileNames) {
    // Seconds are cut off, not rounded: 23:59:30 stays 2359, and 07:04:59.9 below stays 0704.
    EXPECT_EQ(DiagnosticsExport::fileName(date(2026, 12, 31, 23, 59, 30)), "VediRU-diagnostics-2026-12-31-2359.json");
    EXPECT_EQ(DiagnosticsExport::fileName(date(2026, 3, 5, 7, 4, 59) + milliseconds(900)),
              "VediRU-diagnostics-2026-03-05-0704.json");
}

TEST(DiagnosticsExport, NumbersAreWrittenAndReadTheSameUnderADecimalCommaLocale) {
    const testing_fixtures::CommaLocale comma;
    if (comma.failure()) {
        GTEST_SKIP() << *comma.failure();
    }
    const bool active = std::setlocale(LC_ALL, comma.name) != nullptr;
    char printed[16];
    // Printing 12.5 through the C library proves that the comma is really in force; without that
    // the test could pass under a locale that changes nothing.
    std::snprintf(printed, sizeof printed, "%.1f", 12.5);
    auto report = fullReport();
    report.history[0].delayMs = 12.5;
    const auto bytes = DiagnosticsExport::encode(report);
    std::optional<DiagnosticsReport> decoded;
    if (bytes) {
        // Reading back also happens before the locale is reset, so both directions are tested
        // under the comma.
        if (auto read = DiagnosticsReport::fromJson(Json::parse(*bytes))) {
            decoded = *read;
        }
    }
    // The reset comes before the first ASSERT, because a failed ASSERT leaves the function at once
    // and the tests after it would run with the comma locale.
    std::setlocale(LC_ALL, "C");

    ASSERT_TRUE(active);
    ASSERT_STREQ(printed, "12,5");
    ASSERT_TRUE(bytes);
    EXPECT_NE(bytes->find("\"delayMs\": 12.5"), std::string::npos);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, report);
}

}  // namespace
}  // namespace morvit_diagnostics
