/*
 * Pins the exact text of recording lines, so a change in key order, number form or omitted members
 * shows up here. The first test checks the JSON helpers alone; the later ones fill line structs
 * and compare what encodeLine returns. Expected strings list keys in jsonKeyLess order, not in the
 * order the fields are set, so a new member belongs at its sorted place in the expected text.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "MorvitDeepRecording/DeepLines.h"
#include "MorvitDeepRecording/JsonLine.h"

namespace morvit_deep_recording {
namespace {

constexpr const char* ts = "2025-03-31T14:05:09.123+02:00";

TEST(JsonLine, KeyOrderNumbersAndStrings) {
    // Plain byte order would put captureRate first, as R is below d; without regard to case, d
    // comes before r.
    EXPECT_TRUE(jsonKeyLess("captured", "captureRate"));
    EXPECT_TRUE(jsonKeyLess("encoded", "encodeErrors"));
    EXPECT_TRUE(jsonKeyLess("posted", "postFailures"));
    EXPECT_TRUE(jsonKeyLess("p50", "p95"));
    // Nine is less than ten, though as text a10 would sort first. The reverse call guards against
    // an order that says less both ways.
    EXPECT_TRUE(jsonKeyLess("a9", "a10"));
    EXPECT_FALSE(jsonKeyLess("a10", "a9"));
    EXPECT_TRUE(jsonKeyLess("macOS", "model"));
    // 1e12 must come out without an exponent, and negative zero without its sign.
    const std::pair<double, const char*> numbers[] = {
        {12.0, "12"}, {0.1, "0.1"}, {0.5, "0.5"}, {1e12, "1000000000000"}, {1234.56, "1234.56"}, {-0.0, "0"}};
    for (const auto& [value, text] : numbers) {
        EXPECT_EQ(jsonNumber(value), text);
    }
    EXPECT_EQ(jsonNumber(std::nan("")), std::nullopt);
    // The slash and the é stay as they are; quote, backslash, newline and the control character
    // are escaped.
    EXPECT_EQ(jsonString("a/b\"c\\d\n\x01é"), "\"a/b\\\"c\\\\d\\n\\u0001é\"");
}

TEST(DeepLines, GoldenRecorderLines) {
    // Nanoseconds become whole milliseconds by truncation: 12,345,678,901 gives 12345, where
    // rounding would give 12346.
    EXPECT_EQ(encodeLine(StopLine{ts, 12'345'678'901, "quit"}),
              R"({"mono":12345,"reason":"quit","ts":"2025-03-31T14:05:09.123+02:00","type":"stop"})");
    EXPECT_EQ(encodeLine(MarkLine{ts, 5'000'000, 3, "hotkey"}),
              R"({"id":3,"mono":5,"source":"hotkey","ts":"2025-03-31T14:05:09.123+02:00","type":"mark"})");

    const auto power = PowerState{"battery", 81, false, true};
    EXPECT_EQ(encodeLine(EventLine{ts, 1'000'000, DeepEvent::make(DeepEventKind::power, {.power = power})}),
              R"({"kind":"power","mono":1,"power":{"battery":81,"charging":false,"lowPower":true,"source":"battery"},)"
              R"("ts":"2025-03-31T14:05:09.123+02:00","type":"event"})");
    // The first display's 59.95 Hz is expected as 60; the second has no rate, so its hz key is
    // left out.
    const auto displays = std::vector{DisplayInfo::make(2560, 1440, 59.95, true, false),
                                      DisplayInfo::make(1920, 1080, std::nullopt, false, true)};
    EXPECT_EQ(encodeLine(EventLine{ts, 0, DeepEvent::make(DeepEventKind::displays, {.displays = displays})}),
              R"({"displays":[{"builtin":false,"height":1440,"hz":60,"main":true,"width":2560},)"
              R"({"builtin":true,"height":1080,"main":false,"width":1920}],"kind":"displays","mono":0,)"
              R"("ts":"2025-03-31T14:05:09.123+02:00","type":"event"})");
    EXPECT_EQ(encodeLine(EventLine{ts, 0,
                                   DeepEvent::make(DeepEventKind::error, {.route = "usb", .ms = 12.0,
                                                                          .code = "output.post_failed",
                                                                          .text = "a/b \"q\"", .id = "org.kde.krita",
                                                                          .name = "Krita", .value = "v"})}),
              R"({"code":"output.post_failed","id":"org.kde.krita","kind":"error","mono":0,"ms":12,"name":"Krita",)"
              R"("route":"usb","text":"a/b \"q\"","ts":"2025-03-31T14:05:09.123+02:00","type":"event","value":"v"})");

    RawLine raw{ts, 7'000'000'000, {"mark", "p95"}, {1, 2}, {}, true};
    // An unset cell is written as null to keep the later columns in place, where an unset object
    // member would be left out.
    raw.rows.push_back({-1500, 1, 0, 250, 2000, 30, std::nullopt});
    raw.rows.push_back({0, 0, 1, std::nullopt, 0, 5, 12});
    EXPECT_EQ(encodeLine(raw),
              R"({"fromMs":-5000,"marks":[1,2],"mono":7000,"reasons":["mark","p95"],)"
              R"("rows":[[-1500,1,0,250,2000,30,null],[0,0,1,null,0,5,12]],"toMs":5000,"truncated":true,)"
              R"("ts":"2025-03-31T14:05:09.123+02:00","type":"raw"})");
    // Empty marks and a false truncated leave no key, but empty rows are still written as [].
    RawLine plain{ts, 0, {"disconnect"}, {}, {}, false};
    EXPECT_EQ(encodeLine(plain),
              R"({"fromMs":-5000,"mono":0,"reasons":["disconnect"],"rows":[],"toMs":5000,)"
              R"("ts":"2025-03-31T14:05:09.123+02:00","type":"raw"})");
}

TEST(DeepLines, GoldenSecondLines) {
    // The keys a second line has with nothing measured: the two write counters appear even at 0.
    SecondLine bare;
    bare.ts = ts;
    EXPECT_EQ(encodeLine(bare),
              R"({"mono":0,"ts":"2025-03-31T14:05:09.123+02:00","type":"sec","writeDropped":0,"writeErrors":0})");

    SecondLine full;
    full.ts = ts;
    full.mono = 2'000'000'000;
    full.app = "Krita";
    DisplaySecond display;
    display.captured = 60;
    display.captureRate = 60;
    display.encoded = 59;
    display.encodeErrors = 1;
    display.sendQueue = HopStats{0.5, 1, 2};
    display.presentFps = 59.5;
    full.display = display;
    PenGroup draw;
    // The group's other statistics stay unset and must not appear. stalls at 0 is written, as a
    // set zero differs from an unset value.
    draw.n = 3;
    draw.post = HopStats{0.1, 0.2, 0.3};
    draw.stalls = 0;
    draw.gapMax = 8.5;
    full.draw = draw;
    full.filled = 2;
    full.freezes = 1;
    full.freezeMaxMs = 150;
    full.grade = "good";
    full.input = false;
    full.lost = 4;
    // A cpu of 12.34 is expected as 12.3; the unset value before 150 and the unset power values
    // leave no key.
    full.mac = MacState::make(12.34, 3.0, "normal", 0, std::nullopt, 150, "nominal",
                              PowerState{"ac", std::nullopt, std::nullopt, false},
                              WifiState::make(true, -55, 0, 866.7, 36, "5", 80));
    full.malformed = 1;
    full.n = 3;
    full.pen = "touching";
    full.posted = 9;
    full.postFailures = 1;
    full.rawDropped = 5;
    full.rawSkipped = 6;
    full.releaseFailures = 2;
    full.route = "wifi";
    full.rtt = 7;
    full.smoothing = "automatic";
    // The numbers fit the detector's rule: a typical 8 gives max(16, 12) = 16, and 40 is above it.
    // stallMs is unset and leaves no key.
    full.spike = SpikeDetector::Verdict{.reason = "p95", .p95 = 40, .typical = 8, .threshold = 16};
    full.total = HopStats{1, 2, 3};
    full.typical = 8;
    full.writeDropped = 3;
    full.writeErrors = 1;
    EXPECT_EQ(encodeLine(full),
              R"({"app":"Krita","display":{"captured":60,"captureRate":60,"encoded":59,"encodeErrors":1,)"
              R"("presentFps":59.5,"sendQueue":{"max":2,"p50":0.5,"p95":1}},)"
              R"("draw":{"gapMax":8.5,"n":3,"post":{"max":0.3,"p50":0.1,"p95":0.2},"stalls":0},)"
              R"("filled":2,"freezeMaxMs":150,"freezes":1,"grade":"good","input":false,"lost":4,)"
              R"("mac":{"appMB":150,"cpu":12.3,"cpuApp":3,"mem":"normal","power":{"lowPower":false,"source":"ac"},)"
              R"("swapMB":0,"thermal":"nominal","wifi":{"band":"5","channel":36,"on":true,"rssi":-55,"txMbps":866.7,)"
              R"("widthMHz":80}},"malformed":1,"mono":2000,"n":3,"pen":"touching","posted":9,"postFailures":1,)"
              R"("rawDropped":5,"rawSkipped":6,"releaseFailures":2,"route":"wifi","rtt":7,"smoothing":"automatic",)"
              R"("spike":{"p95":40,"reason":"p95","threshold":16,"typical":8},"total":{"max":3,"p50":1,"p95":2},)"
              R"("ts":"2025-03-31T14:05:09.123+02:00","type":"sec","typical":8,"writeDropped":3,"writeErrors":1})");

    // One non-finite number replaces the whole line, time and all, with the error line.
    SecondLine broken = bare;
    broken.typical = std::nan("");
    EXPECT_EQ(encodeLine(broken), R"({"type":"encodeError"})");
    // Cleared so that the infinity nested inside total is the sole cause of the second failure.
    broken.typical.reset();
    broken.total = HopStats{1, std::numeric_limits<double>::infinity(), 1};
    EXPECT_EQ(encodeLine(broken), R"({"type":"encodeError"})");
}

TEST(DeepLines, StartLineExplainsItself) {
    const StartLine start{ts, 1'500'000'000, "launch", {"1.2", "34", "6.1.0", "ThinkPad"}, "Europe/Berlin"};
    const std::string text = encodeLine(start);
    // Covers the start of the line up to the legend's draw key; the text between head and tail is
    // not compared in full.
    const std::string head =
        R"({"format":"vediru-deep-recording","legend":{"cpu":"busy share of all cores, percent; cpuApp: Vesk XT, )"
        R"(percent of one core","draw":)";
    EXPECT_EQ(text.substr(0, head.size()), head);
    // The numbers in spikeRule equal SpikeDetector's constants, so a change to one of them needs
    // this text checked too.
    const std::string tail =
        R"("mono":1500,"reason":"launch","session":{"app":"1.2","build":"34","macOS":"6.1.0","model":"ThinkPad"},)"
        R"("spikeRule":"a second's p95 total over at least 20 samples above max(2.0 x typical, typical + 4.0 ms), )"
        R"(typical the median of the last 600 such seconds on that route kind once there are 30 (30.0 ms before); )"
        R"(or a Wi-Fi stall of 100.0 ms or more","timeZone":"Europe/Berlin","ts":"2025-03-31T14:05:09.123+02:00",)"
        R"("type":"start","version":1})";
    // Stops the test before the subtraction below could wrap around and make substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    // A legend entry added or removed has to change this count.
    EXPECT_EQ(deepLegend().size(), 18u);
    // The legend's keys in written order: rawDropped before rawSkipped before rtt.
    EXPECT_LT(text.find(R"("raw":)"), text.find(R"("rawDropped":)"));
    EXPECT_LT(text.find(R"("rawSkipped":)"), text.find(R"("rtt":)"));
    EXPECT_LT(text.find(R"("writeDropped":)"), text.find(R"("writeErrors":)"));
}

}  // namespace
}  // namespace morvit_deep_recording
