/*
 * Drives a DeepRecorder through hand-made seconds and checks the JSON lines it hands back, along
 * with its sample ring and pending dumps. A test starts a recorder, then feeds it ticks, marks or
 * freezes with wall and monotonic times of its own choosing. The recorder remembers the last
 * second, the last machine reading, the ring and the dumps still to be written, so the order and
 * spacing of the calls are part of what is tested. No test waits, since time is just an argument.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "MorvitDeepRecording/DeepRecorder.h"

namespace morvit_deep_recording {
namespace deep_recorder_tests {
namespace {

using morvit_diagnostics::DiagErrorCode;
using morvit_diagnostics::DiagRoute;
using nlohmann::json;
using namespace std::chrono;

// Monotonic times are nanosecond counts, so 10 * second means ten seconds after the clock's zero.
constexpr std::uint64_t second = 1'000'000'000;
// 2025-03-31 12:00:00 UTC.
const WallTime noon = WallTime(seconds(1743422400));

// The zone is fixed to UTC so that day names and timestamps do not depend on the machine's own
// zone. It has to be found on the machine, since the lookup result is dereferenced here.
DeepRecorder recorder() {
    return DeepRecorder({"1.0", "7", "6.1.0", "Box"}, *TimeZone::named("Etc/UTC"));
}

// Builds a quiet second: both clocks move together from noon, both listeners are ready and the
// counters keep their defaults. A route of nullopt means no connection, which is how a disconnect
// is produced.
DeepSecond at(std::uint64_t mono, std::optional<DiagRoute> route = DiagRoute::usb) {
    DeepSecond s;
    s.wall = noon + nanoseconds(mono);
    s.mono = mono;
    s.route = route;
    s.wifiListener = "ready";
    s.usbListener = "ready";
    return s;
}

// json::parse throws on text that is not valid JSON, so a broken line fails the test before its
// fields are compared.
std::vector<json> parsed(const std::vector<DeepLine>& lines) {
    std::vector<json> out;
    for (const auto& line : lines) {
        out.push_back(json::parse(line.text));
    }
    return out;
}

// Reduces the lines to labels so that their order can be compared in one go: an event becomes
// "event:" plus its kind, other lines give just their type.
std::vector<std::string> kinds(const std::vector<DeepLine>& lines) {
    std::vector<std::string> out;
    for (const json& j : parsed(lines)) {
        out.push_back(j["type"] == "event" ? "event:" + j["kind"].get<std::string>() : j["type"].get<std::string>());
    }
    return out;
}

TEST(DeepRecorder, FirstTickWritesStateEventsThenTheSecond) {
    auto r = recorder();
    EXPECT_TRUE(r.tick(at(second), std::nullopt, {}, 0, {}).empty());  // not running yet
    EXPECT_EQ(kinds(r.start("launch", noon, 0)), std::vector<std::string>{"start"});
    auto s = at(10 * second);
    // Totals from before the first running second only set the baseline: 50 reconnects give no
    // reconnected event, and 100 posted and 4 lost give no such fields below.
    s.reconnectTotal = 50;
    s.reconnectMillis = {1, 2, 3};
    s.counters.posted = 100;
    s.lostTotal = 4;
    const auto mac =
        MacState::make(1, 1, "normal", 0, 0, 0, "nominal", PowerState{"ac", std::nullopt, std::nullopt, false}, {});
    const auto lines = r.tick(s, mac, {}, 0, {2, 1});
    // The order matters to callers: connection, wifi listener, usb listener, machine state, and
    // the sec line after its events. The tests use back() to reach that line.
    EXPECT_EQ(kinds(lines), (std::vector<std::string>{"event:connected", "event:transport", "event:transport",
                                                      "event:power", "event:thermal", "event:memory", "sec"}));
    const auto j = parsed(lines);
    EXPECT_EQ(j[0]["route"], "usb");
    EXPECT_EQ(j[1]["route"], "wifi");
    EXPECT_EQ(j[2]["route"], "usb");
    const json& sec = j.back();
    for (const char* absent : {"lost", "filled", "posted", "postFailures", "releaseFailures", "malformed", "n",
                               "input", "freezes", "typical"}) {
        EXPECT_FALSE(sec.contains(absent)) << absent;
    }
    // Unlike the totals above, the {2, 1} given to tick needs no baseline and shows up in the very
    // first second.
    EXPECT_EQ(sec["writeDropped"], 2);
    EXPECT_EQ(sec["writeErrors"], 1);
    EXPECT_EQ(lines.back().day, "2025-03-31");
}

TEST(DeepRecorder, ChangesBetweenSeconds) {
    auto r = recorder();
    r.start("switchedOn", noon, 0);
    auto first = at(1 * second);
    first.reconnectTotal = 5;
    first.counters = {.posted = 10, .postFailures = 0, .releaseFailures = 0, .malformed = 3};
    r.tick(first, std::nullopt, {}, 0, {});

    // Six seconds after the first tick instead of one, hence the gap event of 6000 ms.
    auto next = at(7 * second, DiagRoute::wifi);
    next.reconnectTotal = 7;
    // The total rises from 5 to 7, so two reconnects are new. Only the last two durations, 120 and
    // 340, become events; the 5 belongs to an earlier reconnect.
    next.reconnectMillis = {5, 120, 340};
    next.counters = {.posted = 15, .postFailures = 0, .releaseFailures = 0, .malformed = 1};
    next.errorCode = DiagErrorCode::postFailed;
    next.errorText = "Posting mouse failed";
    next.inputEnabled = false;
    next.usbListener = "off";
    const auto lines = r.tick(next, std::nullopt, {}, 9, {});
    EXPECT_EQ(kinds(lines), (std::vector<std::string>{"event:gap", "event:route", "event:reconnected",
                                                      "event:reconnected", "event:error", "event:transport", "sec"}));
    const auto j = parsed(lines);
    EXPECT_EQ(j[0]["ms"], 6000);
    EXPECT_EQ(j[1]["route"], "wifi");
    EXPECT_EQ(j[2]["ms"], 120);
    EXPECT_EQ(j[3]["ms"], 340);
    EXPECT_EQ(j[3]["route"], "wifi");
    EXPECT_EQ(j[4]["code"], "output.post_failed");
    EXPECT_EQ(j[5]["value"], "off");
    const json& sec = j.back();
    // Counters are written as their growth since the last second: 15 - 10 = 5.
    EXPECT_EQ(sec["posted"], 5);
    EXPECT_EQ(sec["malformed"], 1);  // fell: the new total
    EXPECT_EQ(sec["input"], false);
    EXPECT_EQ(sec["rawDropped"], 9);
    EXPECT_FALSE(sec.contains("lost"));

    // A second whose time does not advance is dropped and counted.
    auto stale = at(7 * second, DiagRoute::wifi);
    EXPECT_TRUE(r.tick(stale, std::nullopt, {RawPenSample{}, RawPenSample{}}, 3, {}).empty());
    const auto after = parsed(r.tick(at(8 * second, DiagRoute::wifi), std::nullopt, {}, 0, {}));
    // The two samples handed to the refused tick and the 3 it reported as dropped are carried over
    // to the next accepted second: 2 + 3 = 5.
    EXPECT_EQ(after.back()["rawSkipped"], 5);
    // The refused second already had this listener ready, yet the change is reported only now, so
    // a refused tick leaves the remembered state alone.
    EXPECT_EQ(after.front()["kind"], "transport");  // usb listener back to ready
}

TEST(DeepRecorder, StateEventsOnlyOnChange) {
    auto r = recorder();
    r.start("launch", noon, 0);
    // The charge is a parameter because going from 50 to 49 alone must not write a power event,
    // while a change of charging must.
    const auto power = [](std::optional<bool> charging, std::int64_t battery) {
        return PowerState{"battery", battery, charging, false};
    };
    const auto mac = [](PowerState p, std::string mem) {
        return MacState::make({}, {}, std::move(mem), {}, {}, {}, "nominal", std::move(p), {});
    };
    auto first = at(1 * second);
    first.reconnectTotal = 2;
    first.reconnectMillis = {10, 20};
    first.errorCode = DiagErrorCode::other;
    first.errorText = "boom";
    r.tick(first, mac(power(false, 50), "normal"), {}, 0, {});

    // Each step lists the events expected ahead of its sec line. A machine of nullopt is a second
    // without a reading; the last reading is still the one compared with, so the charging step
    // that follows such a second reports power and nothing else.
    const struct {
        const char* what;
        std::function<void(DeepSecond&)> change;
        std::optional<MacState> machine;
        std::vector<std::string> events;
    } steps[] = {
        {"nothing changed", [](DeepSecond&) {}, mac(power(false, 49), "normal"), {}},
        {"wifi listener", [](DeepSecond& s) { s.wifiListener = "failed"; }, std::nullopt, {"event:transport"}},
        {"charging", [](DeepSecond&) {}, mac(power(true, 49), "normal"), {"event:power"}},
        {"memory", [](DeepSecond&) {}, mac(power(true, 49), "warning"), {"event:memory"}},
        {"error text", [](DeepSecond& s) { s.errorText = "bang"; }, std::nullopt, {"event:error"}},
        {"error gone", [](DeepSecond& s) { s.errorCode.reset(); s.errorText.reset(); }, std::nullopt, {}},
        {"one reconnect", [](DeepSecond& s) { s.reconnectTotal = 3; s.reconnectMillis = {10, 20, 30}; },
         std::nullopt, {"event:reconnected"}},
    };
    // One second is carried through all steps, so a change stays in force and must not be reported
    // again by the steps after it.
    DeepSecond s = first;
    std::uint64_t mono = 1 * second;
    for (const auto& step : steps) {
        // Steps are one second apart, which keeps gap events out of the expected lists.
        mono += second;
        const auto wall = noon + nanoseconds(mono);
        step.change(s);
        s.mono = mono;
        s.wall = wall;
        auto expected = step.events;
        expected.push_back("sec");
        EXPECT_EQ(kinds(r.tick(s, step.machine, {}, 0, {})), expected) << step.what;
    }
}

TEST(DeepRecorder, RingKeepsAtMost8192Samples) {
    auto r = recorder();
    r.start("launch", noon, 0);
    std::vector<RawPenSample> raw;
    // Receive times one nanosecond apart let a sample be recognised by its time.
    for (std::uint64_t i = 0; i < 9000; ++i) {
        raw.push_back(RawPenSample::make(RawPenSample::Transport::usb, 0, 20 * second + i, 20 * second + i,
                                         20 * second + i));
    }
    r.tick(at(21 * second), std::nullopt, raw, 0, {});
    EXPECT_EQ(r.ring().size(), DeepRecorder::ringCapacity);
    // 9000 - 8192 = 808 of the oldest samples were pushed out, so the front is the one with i =
    // 808.
    EXPECT_EQ(r.ring().front().receivedAt, 20 * second + 808);
    // Samples older than 15 s go at the next tick.
    r.tick(at(35 * second), std::nullopt, {}, 0, {});
    // At 35 s the oldest sample is still 808 ns short of 15 s old, so all stay. At 36 s even the
    // newest is past 15 s and the ring empties.
    EXPECT_EQ(r.ring().size(), 8192u);
    r.tick(at(36 * second), std::nullopt, {}, 0, {});
    EXPECT_TRUE(r.ring().empty());
}

TEST(DeepRecorder, DisconnectAndMarkDumps) {
    auto r = recorder();
    r.start("launch", noon, 0);
    std::vector<RawPenSample> raw;
    // The odd nanoseconds, such as the 1'999 below, show that the dump cuts times to whole
    // microseconds.
    for (std::uint64_t t : {8 * second + 500'000, 9 * second, 10 * second - 1'500'000}) {
        raw.push_back(RawPenSample::make(RawPenSample::Transport::usb, 1, t, t + 1'999, t + 5'000));
    }
    raw.push_back(RawPenSample::make(RawPenSample::Transport::wifi, 0, 10 * second, 10 * second + 2'000'000,
                                     10 * second + 2'500'000, 77'000'000, 1'234'567));
    raw.push_back(RawPenSample::make(RawPenSample::Transport::wifi, 3, 10 * second + 1, 10 * second + 1,
                                     10 * second + 1, 76'000'500, std::nullopt));
    raw.push_back(RawPenSample::make(RawPenSample::Transport::usb, 0, 11 * second + 1'500'999, 11 * second + 1'500'999,
                                     11 * second + 1'500'999));
    r.tick(at(10 * second), std::nullopt, raw, 0, {});
    // Losing the route opens a dump centred on 11 s. The mark at 13 s joins it rather than opening
    // another, and the centre stays where it was.
    auto lines = r.tick(at(11 * second, std::nullopt), std::nullopt, {}, 0, {});
    EXPECT_EQ(kinds(lines), (std::vector<std::string>{"event:disconnected", "sec"}));
    EXPECT_EQ(parsed(lines)[0]["route"], "usb");
    EXPECT_EQ(kinds(r.mark("hotkey", noon + seconds(13), 13 * second)), std::vector<std::string>{"mark"});
    // One second before the dump is due. The four seconds since the last tick write no gap event,
    // whereas the six in ChangesBetweenSeconds do.
    EXPECT_EQ(kinds(r.tick(at(15 * second, std::nullopt), std::nullopt, {}, 0, {})), std::vector<std::string>{"sec"});
    // Five seconds after the centre the dump is due, and it follows the sec line of that tick.
    lines = r.tick(at(16 * second, std::nullopt), std::nullopt, {}, 0, {});
    ASSERT_EQ(kinds(lines), (std::vector<std::string>{"sec", "raw"}));
    const json dump = parsed(lines)[1];
    EXPECT_EQ(dump["reasons"], json::array({"disconnect", "mark"}));
    EXPECT_EQ(dump["marks"], json::array({1}));
    EXPECT_EQ(dump["mono"], 11000);
    ASSERT_EQ(dump["rows"].size(), 6u);
    // Offsets are microseconds from the centre, positive after it: 1'500'999 ns is cut to 1500.
    EXPECT_EQ(dump["rows"][5][0], 1500);
    // USB rows have no late and no send time; the send time counts from the window's first one.
    EXPECT_EQ(dump["rows"][2], json::parse("[-1001500,0,1,null,1,3,null]"));
    // The columns are offset, transport (0 usb, 1 wifi), kind, lateness, wait before posting,
    // posting time and send time. Here 1'234'567 ns late becomes 1234, and posting from 2'000'000
    // to 2'500'000 ns after arrival gives 2000 and 500.
    EXPECT_EQ(dump["rows"][3], json::parse("[-1000000,1,0,1234,2000,500,0]"));
    // Sent 999'500 ns before the first send time, which is cut toward zero to -999. Without an
    // excess value the lateness is null.
    EXPECT_EQ(dump["rows"][4], json::parse("[-999999,1,3,null,0,0,-999]"));
    EXPECT_EQ(dump["rows"][0][0], -2999500);
}

TEST(DeepRecorder, MarksJoinWithinFiveSeconds) {
    auto r = recorder();
    r.start("launch", noon, 0);
    r.mark("menu", noon, 20 * second);
    // Three seconds after the first mark, so both share a dump. The next mark, at 29 s, is more
    // than five seconds from either and gets its own.
    r.mark("hotkey", noon, 23 * second);
    // A blank source still makes a mark, and it takes number 3.
    r.mark("  ", noon, 29 * second);
    // No tick has run since the marks, so both dumps are still pending; stop writes them ahead of
    // its own line.
    auto lines = r.stop("quit", noon + seconds(30), 30 * second);
    ASSERT_EQ(kinds(lines), (std::vector<std::string>{"raw", "raw", "stop"}));
    const auto j = parsed(lines);
    EXPECT_EQ(j[0]["marks"], json::array({1, 2}));
    EXPECT_EQ(j[0]["reasons"], json::array({"mark"}));
    EXPECT_EQ(j[1]["marks"], json::array({3}));
    EXPECT_EQ(j[2]["reason"], "quit");
    EXPECT_FALSE(r.running());
    EXPECT_TRUE(r.pending().empty());
    EXPECT_TRUE(r.mark("menu", noon, 31 * second).empty());
}

TEST(DeepRecorder, SpikeDumpLimits) {
    auto r = recorder();
    r.start("launch", noon, 0);
    // Twenty contact samples 10 ms apart, each 40 ms from arrival to post: p95 total over 30 ms.
    const auto spikeSecond = [&](std::uint64_t mono) {
        std::vector<RawPenSample> raw;
        for (std::uint64_t i = 0; i < 21; ++i) {
            // The first sample arrives 0.9 s before the tick, so the whole run lies within the
            // second being closed.
            const std::uint64_t t = mono - second + 100'000'000 + i * 10'000'000;
            raw.push_back(RawPenSample::make(RawPenSample::Transport::wifi, 1, t, t, t + 40'000'000, t, 0));
        }
        const auto lines = r.tick(at(mono, DiagRoute::wifi), std::nullopt, raw, 0, {});
        return parsed(lines);
    };
    auto j = spikeSecond(100 * second);
    ASSERT_TRUE(j.back().contains("spike"));
    EXPECT_EQ(j.back()["spike"]["reason"], "p95");
    EXPECT_EQ(r.pending().size(), 1u);
    spikeSecond(103 * second);  // joins the pending dump
    ASSERT_EQ(r.pending().size(), 1u);
    // The joining spike has the same reason, and a reason is listed once per dump.
    EXPECT_EQ(r.pending()[0].reasons, std::vector<std::string>{"p95"});
    // The dump centred on 100 s is due at 105 s. This tick's own spike opens no new one.
    spikeSecond(106 * second);  // writes the dump
    EXPECT_TRUE(r.pending().empty());
    spikeSecond(110 * second);  // 10 s after the accepted spike, nothing pending: refused
    EXPECT_TRUE(r.pending().empty());
    spikeSecond(130 * second);  // 30 s after: accepted
    EXPECT_EQ(r.pending().size(), 1u);
}

TEST(DeepRecorder, FreezesAndMidnight) {
    auto r = recorder();
    const WallTime beforeMidnight = WallTime(seconds(1743465598));  // 2025-03-31 23:59:58 UTC
    r.start("launch", beforeMidnight, 0);
    auto freeze = parsed(r.freeze(150'000'000, beforeMidnight, 500'000'000));
    EXPECT_EQ(freeze[0]["kind"], "freeze");
    EXPECT_EQ(freeze[0]["ms"], 150);
    DeepSecond s = at(1 * second);
    // at() counts from noon, so the wall time is set by hand to sit just before midnight while the
    // monotonic time stays small.
    s.wall = beforeMidnight + seconds(1);
    auto sec = parsed(r.tick(s, std::nullopt, {}, 0, {})).back();
    EXPECT_EQ(sec["freezes"], 1);
    EXPECT_EQ(sec["freezeMaxMs"], 150);

    s = at(3 * second);
    s.wall = beforeMidnight + seconds(3);
    const auto lines = r.tick(s, std::nullopt, {}, 0, {});
    // No connected or transport events follow this start, unlike after the first one: the
    // remembered state outlives the change of day.
    ASSERT_EQ(kinds(lines), (std::vector<std::string>{"stop", "start", "sec"}));
    // The stop line carries the day it closes, although its timestamp is already one second into
    // the next.
    EXPECT_EQ(lines[0].day, "2025-03-31");
    EXPECT_EQ(lines[1].day, "2025-04-01");
    EXPECT_EQ(lines[2].day, "2025-04-01");
    const auto j = parsed(lines);
    EXPECT_EQ(j[0]["reason"], "newDay");
    EXPECT_EQ(j[0]["ts"], "2025-04-01T00:00:01.000+00:00");
    EXPECT_EQ(j[1]["reason"], "newDay");
    // The freeze was reported by the second before and is not counted again.
    EXPECT_FALSE(j[2].contains("freezes"));
}

}  // namespace
}  // namespace deep_recorder_tests
}  // namespace morvit_deep_recording
