/*
 * Exercises the path of a send-queue measurement from SendQueueRecorder through SendQueueReport to
 * SendQueueExport. The recorder takes events with explicit times, so no test waits on a clock, and
 * it sorts them by route and into minutes counted from its origin. The report is a snapshot of a
 * recorder, running or stopped. The export turns it into JSON, audits such JSON against lists of
 * known keys and values, and names the file.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "MorvitDiagnostics/SendQueueReport.h"

namespace morvit_diagnostics {
namespace send_queue_tests {
namespace {

using namespace base::literals;
using namespace std::chrono;
using Route = SendQueueRecorder::Route;
using diagnostics_json::Json;

// Lies 50 s after the zero Instant, so that tests can form times before the recording began, such
// as origin - 1_s.
const base::Instant origin = base::Instant() + 50_s;

base::Instant at(base::Duration since) {
    return origin + since;
}

// A send's age runs from its second argument to its third: 2 ms and 0 for the USB sends here. A
// failed send counts as an event and under failed, but its age stays out of the histogram.
TEST(SendQueueRecorder, SendsAreAgedPerRouteAndImpossibleTimesRefused) {
    SendQueueRecorder recorder(origin);
    recorder.recordSend(Route::usb, at(1_s), at(1_s + 2_ms), false);
    recorder.recordSend(Route::usb, at(2_s), at(2_s), false);
    recorder.recordSend(Route::wifi, at(3_s), at(3_s + 40_ms), true);
    EXPECT_EQ(recorder.usb().age.total(), 2u);
    EXPECT_EQ(recorder.usb().age.counts()[0], 1u);
    // 2 ms lands in bin 20, which fits bins 0.1 ms wide at this end of the histogram.
    EXPECT_EQ(recorder.usb().age.counts()[20], 1u);
    EXPECT_EQ(recorder.wifi().failed, 1u);
    EXPECT_EQ(recorder.wifi().age.total(), 0u);
    // The per-minute arrays use index 0 for USB and 1 for Wi-Fi.
    EXPECT_EQ(recorder.current().failed[1], 1u);
    EXPECT_EQ(recorder.current().events, 3);

    // The copy shows that refused events leave the open minute, the latest time and the USB totals
    // as they were. Four calls follow, but refused() rises only to 3, so one of them is turned
    // away without being counted.
    const SendQueueRecorder before = recorder;
    recorder.recordSend(Route::usb, origin - 1_ns, at(5_s), false);
    recorder.recordSend(Route::usb, at(6_s), at(5_s), false);
    recorder.recordSuperseded(Route::wifi, origin - 1_s);
    recorder.noteProcess({}, origin - 1_s);
    EXPECT_EQ(recorder.refused(), 3u);
    EXPECT_EQ(recorder.current(), before.current());
    EXPECT_EQ(recorder.latest(), before.latest());
    EXPECT_EQ(recorder.usb(), before.usb());

    recorder.recordSuperseded(Route::wifi, at(4_s));
    recorder.recordDropped(Route::usb, at(4_s));
    recorder.recordDropped(Route::usb, at(4_s));
    EXPECT_EQ(recorder.wifi().superseded, 1u);
    EXPECT_EQ(recorder.usb().dropped, 2u);
    EXPECT_EQ(recorder.current().dropped[0], 2u);
    // Whole seconds from the origin to the latest event, here the ones at 4 s.
    EXPECT_EQ(recorder.seconds(), 4u);
}

TEST(SendQueueRecorder, MinutesCloseSkipAndTakeLateEvents) {
    SendQueueRecorder recorder(origin);
    recorder.recordSend(Route::usb, at(29_s), at(30_s), false);
    recorder.recordSend(Route::usb, at(89_s), at(90_s), false);
    // minutes() holds closed minutes only, while allMinutes() adds the open one. The size is
    // checked again below because asking for all minutes must not close the open one.
    EXPECT_EQ(recorder.minutes().size(), 1u);
    ASSERT_EQ(recorder.allMinutes().size(), 2u);
    EXPECT_EQ(recorder.allMinutes()[1].minute, 2);
    EXPECT_EQ(recorder.minutes().size(), 1u);

    // Out of order: an event at 70 s after one at 130 s counts in the open minute 3.
    recorder.recordDropped(Route::wifi, at(130_s));
    // 70 s would belong to index 1, but that time has passed once 130 s has opened index 2, and
    // the recorder never steps back.
    recorder.recordDropped(Route::wifi, at(70_s));
    EXPECT_EQ(recorder.currentIndex(), 2);
    EXPECT_EQ(recorder.current().dropped[1], 2u);

    SendQueueRecorder sparse(origin);
    sparse.recordSuperseded(Route::usb, at(10_s));
    // 200 / 60 gives index 3, so this opens minute 4. Minutes 2 and 3 had no events and get no
    // entry, which is why a minute's number can't be taken from its position.
    sparse.recordSuperseded(Route::usb, at(200_s));
    sparse.stop();
    ASSERT_EQ(sparse.minutes().size(), 2u);
    EXPECT_EQ(sparse.minutes()[0].minute, 1);
    EXPECT_EQ(sparse.minutes()[1].minute, 4);
    // After stop() events are dropped, so the superseded count stays at 2. hitCap() tells a manual
    // stop from one at the time limit.
    sparse.recordSuperseded(Route::usb, at(210_s));
    EXPECT_EQ(sparse.usb().superseded, 2u);
    EXPECT_TRUE(sparse.stopped());
    EXPECT_FALSE(sparse.hitCap());
}

TEST(SendQueueRecorder, TheRecordingEndsAtFourHours) {
    SendQueueRecorder recorder(origin);
    recorder.recordSend(Route::wifi, at(1_s), at(2_s), false);
    recorder.recordSend(Route::wifi, at(base::Duration::seconds(14'399)),
                        at(SendQueueRecorder::maxDuration - 1_ns), false);
    EXPECT_EQ(recorder.currentIndex(), 239);
    // The end time decides: a send that ends exactly at maxDuration stops the recording and is
    // itself left out, so the age total stays at 2. One nanosecond earlier still counted, in
    // minute 240.
    recorder.recordSend(Route::wifi, at(base::Duration::seconds(14'399)), at(SendQueueRecorder::maxDuration), false);
    EXPECT_TRUE(recorder.stopped());
    EXPECT_TRUE(recorder.hitCap());
    EXPECT_EQ(recorder.wifi().age.total(), 2u);
    ASSERT_EQ(recorder.minutes().size(), 2u);
    EXPECT_EQ(recorder.minutes().back().minute, 240);
    EXPECT_EQ(recorder.latest(), at(SendQueueRecorder::maxDuration - 1_ns));
    // The latest event is 1 ns short of 14,400 s, and the fraction is cut off.
    EXPECT_EQ(recorder.seconds(), 14'399u);
}

TEST(SendQueueRecorder, ProcessReadings) {
    SendQueueRecorder recorder(origin);
    // The fields are CPU time used so far, memory in bytes and thermal level. 157,286,400 /
    // 1,048,576 = 150 MB. CPU load needs two readings, so the first one gives none.
    recorder.noteProcess({5_s, 157'286'400, ThermalLevel::fair}, at(1_s));
    auto minute = recorder.allMinutes().at(0);
    EXPECT_EQ(minute.memoryMB, 150.0);
    EXPECT_EQ(minute.thermal, ThermalLevel::fair);
    EXPECT_EQ(minute.cpuMeanPercent, std::nullopt);
    EXPECT_EQ(minute.cpuMaxPercent, std::nullopt);

    // 250 ms of CPU time over 1 s of clock time is 25 %. The lower memory and cooler level don't
    // replace the earlier ones, since a minute keeps its peaks.
    recorder.noteProcess({5_s + 250_ms, 1'000, ThermalLevel::nominal}, at(2_s));
    minute = recorder.allMinutes().at(0);
    EXPECT_EQ(minute.cpuMeanPercent, 25.0);
    EXPECT_EQ(minute.cpuMaxPercent, 25.0);
    EXPECT_EQ(minute.memoryMB, 150.0);
    EXPECT_EQ(minute.thermal, ThermalLevel::fair);

    // A count that went back only moves the baseline; the next interval is measured from it.
    recorder.noteProcess({1_s, 1'000, ThermalLevel::critical}, at(3_s));
    // 1 s of CPU time in 1 s is 100 %, and the mean of 25 and 100 is 62.5. The backward step adds
    // no CPU figure, though its thermal level and its event still count.
    recorder.noteProcess({1_s + 1_s, 1'000, ThermalLevel::nominal}, at(4_s));
    minute = recorder.allMinutes().at(0);
    EXPECT_EQ(minute.cpuMaxPercent, 100.0);
    EXPECT_EQ(minute.cpuMeanPercent, 62.5);
    EXPECT_EQ(minute.thermal, ThermalLevel::critical);
    EXPECT_EQ(recorder.current().events, 4);
}

WallTime date(int y, unsigned m, unsigned d, int h = 0, int min = 0, int s = 0) {
    return WallTime(sys_days(year(y) / month(m) / day(d)) + hours(h) + minutes(min) + seconds(s));
}

// Two hundred sends 500 ms apart, the last taken at 99.5 s, so the data spans one full minute and
// part of a second. Ages grow from 0.3 ms to 18.21 ms to fill many bins. The tests below rely on
// these numbers, so changing a divisor changes their expected counts.
SendQueueRecorder busyRecorder() {
    SendQueueRecorder recorder(origin);
    for (std::uint64_t i = 0; i < 200; ++i) {
        const base::Instant taken = at(base::Duration::milliseconds(i * 500));
        recorder.recordSend(i % 3 == 0 ? Route::wifi : Route::usb, taken,
                            taken + base::Duration::microseconds(300 + 90 * i), i % 17 == 0);
        if (i % 9 == 0) {
            recorder.recordSuperseded(Route::usb, taken);
        }
        if (i % 10 == 0) {
            // CPU time grows by 400 ms every 5 s, a steady 8 %.
            recorder.noteProcess({base::Duration::milliseconds(i * 40), 80'000'000 + i, ThermalLevel::nominal},
                                 taken);
        }
    }
    return recorder;
}

TEST(SendQueueReport, ReportOfARunningAndAStoppedRecording) {
    SendQueueRecorder recorder = busyRecorder();
    // Version texts are trimmed, and one that isn't well formed, such as 17..5, becomes "unknown".
    // The creation stamp drops the seconds.
    const auto report = SendQueueReport::make(recorder, " 17.5 ", "17.5.1", "17..5", date(2025, 3, 7, 14, 25, 30));
    EXPECT_EQ(report.versions, (SendQueueReport::Versions{"17.5", "17.5.1", "unknown"}));
    EXPECT_EQ(report.created, "2025-03-07T14:25Z");
    EXPECT_TRUE(report.session.recording);
    EXPECT_EQ(report.session.seconds, 99);
    ASSERT_EQ(report.session.minutes.size(), 2u);
    EXPECT_EQ(report.transports.usb.histogram.size(), 191u);
    EXPECT_EQ(report.transports.usb.sendQueueAge, LatencyStats::make(recorder.usb().age));
    // Multiples of 9 from 0 to 198 make 23.
    EXPECT_EQ(report.transports.usb.superseded, 23u);

    recorder.stop();
    const auto stopped = SendQueueReport::make(recorder, " 17.5 ", "17.5.1", "17..5", date(2025, 3, 7, 14, 25, 30));
    EXPECT_FALSE(stopped.session.recording);
    // The open minute was already in the running report, so closing it must not alter any figure.
    EXPECT_EQ(stopped.session.minutes, report.session.minutes);

    const auto bytes = SendQueueExport::encode(stopped);
    ASSERT_TRUE(bytes);
    const Json json = Json::parse(*bytes);
    std::vector<std::string> top;
    for (const auto& [key, value] : json.items()) {
        top.push_back(key);
    }
    EXPECT_EQ(top, (std::vector<std::string>{"created", "format", "formatVersion", "measures", "refused", "session",
                                             "transports", "versions"}));
    // The full round trip through text must give back an equal report, so a field missing from
    // either direction shows up here.
    const auto decoded = SendQueueReport::fromJson(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, stopped);
}

// With no sends the age statistics are left out instead of being written as zeros, but the
// histogram keeps its full 191 bins, and the result must still pass encoding.
TEST(SendQueueReport, ARouteWithoutSendsKeepsItsHistogram) {
    const auto report = SendQueueReport::make(SendQueueRecorder(origin), std::nullopt, std::nullopt, std::nullopt,
                                              date(2025, 1, 1));
    const Json usb = report.toJson()["transports"]["usb"];
    EXPECT_FALSE(usb.contains("sendQueueAge"));
    EXPECT_EQ(usb["histogram"], Json(std::vector<int>(191, 0)));
    EXPECT_TRUE(SendQueueExport::encode(report));
}

// The key set is compared exactly, so a key added to the export has to be added here too.
TEST(SendQueueExport, AllowListsAndAudit) {
    const std::set<std::string> keys(SendQueueExport::keyAllowlist().begin(), SendQueueExport::keyAllowlist().end());
    EXPECT_EQ(keys, (std::set<std::string>{
                        "app",          "build",          "count",          "cpu",           "cpuMaxPercent",
                        "cpuMeanPercent", "created",      "dropped",        "failed",        "format",
                        "formatVersion", "histogram",     "iPadOS",         "maxMs",         "measures",
                        "memory",       "memoryMB",       "minute",         "minutes",       "p50Ms",
                        "p95Ms",        "recording",      "refused",        "seconds",       "sendQueueAge",
                        "session",      "stoppedAtCap",   "superseded",     "thermal",       "transports",
                        "usb",          "usbDropped",     "usbFailed",      "usbSuperseded", "versions",
                        "wifi",         "wifiDropped",    "wifiFailed",     "wifiSuperseded"}));
    EXPECT_EQ(SendQueueExport::valueAllowlist().size(), 13u);

    const Json base = SendQueueReport::make(busyRecorder(), "1", "2", "3", date(2025, 3, 7, 14, 25)).toJson();
    // Each case alters a good report and lists the expected issues. An unknown key appears as "?"
    // in the path, so neither its name nor its text is repeated. Keys are checked by name and not
    // by place, which is why "cpu" passes inside a minute.
    const struct {
        const char* name;
        void (*change)(Json&);
        std::vector<std::string> issues;
    } cases[] = {
        {"nothing", [](Json&) {}, {}},
        {"an extra top-level member", [](Json& j) { j["device"] = {{"name", "Ann's iPad"}}; },
         {"$: key", "$.?: key", "$.?.?: text"}},
        {"a known name in a minute", [](Json& j) { j["session"]["minutes"][0]["cpu"] = 1; }, {}},
        {"an unknown thermal level", [](Json& j) { j["session"]["minutes"][0]["thermal"] = "hot"; },
         {"$.session.minutes[0].thermal: text"}},
        {"a measure off by one character", [](Json& j) { j["measures"]["cpu"] = "ZazoVev for iPad process"; },
         {"$.measures.cpu: text"}},
        {"a stamp with seconds", [](Json& j) { j["created"] = "2025-03-07T14:25:00Z"; }, {"$.created: text"}},
        {"the computer's format name", [](Json& j) { j["format"] = "zazovev-diagnostics"; }, {"$.format: text"}},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case keeps the changes from adding up.
        Json changed = base;
        c.change(changed);
        EXPECT_EQ(SendQueueExport::audit(changed.dump(2)), c.issues) << c.name;
    }
    EXPECT_EQ(SendQueueExport::audit("17"), std::vector<std::string>{"not JSON"});
}

TEST(SendQueueExport, FileNamesCarrySeconds) {
    EXPECT_EQ(SendQueueExport::fileName(date(2025, 3, 7, 14, 25, 30)), "ZazoVev-ipad-send-2025-03-07-142530.json");
    // Milliseconds are cut off, not rounded: 59:05.999 stays at 05 and can't roll over into the
    // next year.
    EXPECT_EQ(SendQueueExport::fileName(date(2026, 12, 31, 23, 59, 5) + milliseconds(999)),
              "ZazoVev-ipad-send-2026-12-31-235905.json");
}

}  // namespace
}  // namespace send_queue_tests
}  // namespace morvit_diagnostics
