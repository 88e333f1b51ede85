// The display link log: exact line texts and a session's file.
#include <gtest/gtest.h>

#include <clocale>
#include <fstream>
#include <set>

#include "VadoruvEze/DisplayLinkLog.h"
#include "VadoruvEze/tests/StreamerHarness.h"
#include "testing/CommaLocale/CommaLocale.h"

namespace vadoruv_eze::testing {
namespace {

using tablet_protocol::LatencySummary;

// The result of make is dereferenced unchecked, so pass only values it accepts; the calls here
// keep p50, p95 and max in rising order.
LatencySummary summaryOf(std::uint32_t n, std::uint64_t p50, std::uint64_t p95, std::uint64_t max) {
    return *LatencySummary::make(n, p50, p95, max);
}

// A file that does not exist gives an empty list rather than an error, so tests that need lines
// check the count before indexing.
std::vector<std::string> linesOf(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// A fresh folder for one test, removed with its contents at the end of the scope. Declare it
// before the harness that logs into it, so that it is destroyed after it.
class TempFolder {
public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so it needs this writable string and not
        // a literal.
        std::string pattern = (std::filesystem::temp_directory_path() / "display-log-XXXXXX").string();
        path = ::mkdtemp(pattern.data());
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::filesystem::path path;
};

TEST(DisplayLinkLog, LatencyObjects) {
    // A summary without samples still prints all its fields, as zeros, so readers of the log find
    // the same keys in each latency object.
    EXPECT_EQ(display_log::latencyJSON(LatencySummary::empty), R"({"n":0,"p50_ms":0.00,"p95_ms":0.00,"max_ms":0.00})");
    // Nanoseconds become milliseconds with two rounded decimals: 12.504999 goes down to 12.50 and
    // 99.995 goes up to 100.00.
    EXPECT_EQ(display_log::latencyJSON(summaryOf(3, 12'500'000, 12'504'999, 99'995'000)),
              R"({"n":3,"p50_ms":12.50,"p95_ms":12.50,"max_ms":100.00})");
}

TEST(DisplayLinkLog, NumbersIgnoreTheUserLocale) {
    // A locale with a decimal comma.
    const testing_fixtures::CommaLocale comma;
    // The fixture reports a text when it cannot provide the locale; the test is then skipped,
    // since it could prove nothing.
    if (comma.failure()) {
        GTEST_SKIP() << *comma.failure();
    }
    // setlocale acts on the whole process, so only the formatting happens between this switch and
    // the return to "C".
    const char* set = std::setlocale(LC_ALL, comma.name);
    const std::string line = display_log::latencyJSON(summaryOf(1, 1'250'000, 1'250'000, 1'250'000));
    std::setlocale(LC_ALL, "C");
    // Checked only after the locale is restored, because a failed ASSERT leaves the test at once
    // and later tests would inherit the comma. A null here means the switch did not happen and the
    // text below proves nothing.
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(line, R"({"n":1,"p50_ms":1.25,"p95_ms":1.25,"max_ms":1.25})");
}

TEST(DisplayLinkLog, LinkAndAdaptationLines) {
    EXPECT_EQ(display_log::linkLine(LinkLogState::streamOpen, LinkLogCode::usb),
              R"({"event":"link","state":"stream_open","detail":"usb"})");
    EXPECT_EQ(display_log::linkLine(LinkLogState::fatal, LinkLogCode::permissionRevoked),
              R"({"event":"link","state":"fatal","detail":"permission_revoked"})");
    // A link line without a code has to match the ready-made constant, so the two ways of writing
    // this event cannot drift apart.
    EXPECT_EQ(display_log::linkLine(LinkLogState::captureStopped, std::nullopt), display_log::captureStoppedLine);
    EXPECT_EQ(display_log::bitrateLine(8'000'000, "congestion"), R"({"event":"bitrate","bps":8000000,"reason":"congestion"})");
    EXPECT_EQ(display_log::resizeLine({1280, 720}, "thermal"),
              R"({"event":"resize","width":1280,"height":720,"reason":"thermal"})");
    EXPECT_EQ(display_log::frameRateFixedLine(60, 3), R"({"event":"frame_rate_fixed","fps":60,"failures":3})");
    EXPECT_EQ(display_log::captureChromaLine(ChromaFormat::yuv420), R"({"event":"capture_chroma","chroma":"4:2:0"})");
    // The format asked for and the encoder obtained are separate fields and may differ, as when
    // 4:4:4 was asked for and H.264 4:2:0 came out.
    EXPECT_EQ(display_log::encoderLine("HEVC 4:4:4", "H.264 4:2:0"),
              R"({"event":"encoder","asked":"HEVC 4:4:4","description":"H.264 4:2:0"})");
    // Texts from encoders and errors are escaped, so each line stays one JSON object.
    EXPECT_EQ(display_log::resizeFailedLine("bad \"size\"\n\\"),
              R"({"event":"resize_failed","detail":"bad \"size\"\n\\"})");
    // Every code has its own raw value.
    std::set<std::string_view> raws;
    // The set merges equal texts, so two codes sharing a raw value would lower the count below.
    // The count also has to be raised when a code is added.
    for (const LinkLogCode code : base::allCases<LinkLogCode>) {
        raws.insert(rawValue(code));
    }
    EXPECT_EQ(raws.size(), 27U);
    EXPECT_EQ(rawValue(LinkLogCode::ipadClosed), "ipad_closed");
    EXPECT_EQ(rawValue(LinkLogCode::userStopped), "user_stopped");
}

// Each counter gets its own number, so a field printed under the wrong key or left out changes the
// expected line. The order of keys is part of the check, as the whole text is compared.
TEST(DisplayLinkLog, SenderLine) {
    SenderStats s;
    s.captured = 1;
    s.skippedBusy = 2;
    s.encoded = 3;
    s.keyframes = 4;
    s.encoderDropped = 5;
    s.encodeErrors = 6;
    s.bytesSent = 7;
    s.scheduler.framesCompleted = 8;
    s.scheduler.framesReplaced = 9;
    s.scheduler.framesAbandoned = 10;
    s.scheduler.framesExpired = 11;
    s.scheduler.framesRefused = 12;
    // This counter has no key in the line: 999 must not show up in the expected text.
    s.scheduler.slicesWritten = 999;
    s.keyframeRequestsReceived = 13;
    s.repairs = 14;
    s.discardedAfterStop = 15;
    s.skippedSendBusy = 16;
    s.bitRate = 17;
    s.resizes = 18;
    s.skippedResize = 19;
    s.captureRate = 20;
    s.displayRate = 21;
    s.skippedUnchanged = 22;
    // Only this summary is filled in; capture_to_encoded keeps its default and prints as zeros.
    s.sendQueue = summaryOf(2, 1'000'000, 2'000'000, 3'000'000);
    EXPECT_EQ(display_log::senderLine(s),
              R"({"event":"sender","captured":1,"skipped_busy":2,"encoded":3,"keyframes":4,"encoder_dropped":5,)"
              R"("encode_errors":6,"bytes_sent":7,"frames_completed":8,"frames_replaced":9,"frames_abandoned":10,)"
              R"("frames_expired":11,"frames_refused":12,"keyframe_requests":13,"repairs":14,)"
              R"("discarded_after_stop":15,"skipped_send_busy":16,"bit_rate":17,"resizes":18,"skipped_resize":19,)"
              R"("capture_rate":20,"display_rate":21,"skipped_unchanged":22,)"
              R"("capture_to_encoded":{"n":0,"p50_ms":0.00,"p95_ms":0.00,"max_ms":0.00},)"
              R"("send_queue":{"n":2,"p50_ms":1.00,"p95_ms":2.00,"max_ms":3.00}})");
}

TEST(DisplayLinkLog, ReceiverLine) {
    display_core::ReceiverReport r;
    // A window of no length must give a rate of 0.0, not a division by zero. With no stages
    // measured, the object is present but empty.
    r.windowNanos = 0;
    EXPECT_EQ(display_log::receiverLine(r),
              R"({"event":"receiver","fps":0.0,"presented":0,"incomplete":0,"discarded_awaiting_keyframe":0,)"
              R"("skipped_by_presenter":0,"decode_errors":0,"keyframes":0,"keyframe_requests":0,"unmeasured":0,)"
              R"("offset_uncertainty_ms":0.00,"stages":{}})");
    // 119 frames over 2 seconds give the 59.5 expected below, with one decimal.
    r.windowNanos = 2'000'000'000;
    r.framesPresented = 119;
    r.framesIncomplete = 1;
    r.framesDiscardedAwaitingKeyframe = 2;
    r.framesSkippedByPresenter = 3;
    r.decodeErrors = 4;
    r.keyframesReceived = 5;
    r.keyframeRequests = 6;
    r.framesUnmeasured = 7;
    // 1,234,567 ns is printed as 1.23 ms.
    r.offsetUncertainty = 1'234'567;
    // The later stage is inserted first, yet sendQueue comes first in the line, so the output does
    // not follow the order of insertion. Stages without a summary are left out.
    r.stages.emplace(display_core::FrameStage::captureToGlass, summaryOf(1, 30'000'000, 30'000'000, 30'000'000));
    r.stages.emplace(display_core::FrameStage::sendQueue, summaryOf(1, 500'000, 500'000, 500'000));
    EXPECT_EQ(display_log::receiverLine(r),
              R"({"event":"receiver","fps":59.5,"presented":119,"incomplete":1,"discarded_awaiting_keyframe":2,)"
              R"("skipped_by_presenter":3,"decode_errors":4,"keyframes":5,"keyframe_requests":6,"unmeasured":7,)"
              R"("offset_uncertainty_ms":1.23,"stages":{"sendQueue":{"n":1,"p50_ms":0.50,"p95_ms":0.50,"max_ms":0.50},)"
              R"("captureToGlass":{"n":1,"p50_ms":30.00,"p95_ms":30.00,"max_ms":30.00}}})");
}

TEST(DisplayLinkLog, StampedLinesAndThePath) {
    const auto time = std::chrono::system_clock::time_point(std::chrono::seconds(1'798'761'599));  // 2026-12-31 23:59:59
    // The time goes in as the first key of an existing object and a newline is added, so the input
    // must be one complete JSON object without its own line end.
    EXPECT_EQ(display_log::stamped(R"({"event":"format","stream":"H.264 64x48"})", time),
              "{\"time\":\"2026-12-31T23:59:59Z\",\"event\":\"format\",\"stream\":\"H.264 64x48\"}\n");
    const auto env = [](const char* name) -> const char* {
        return std::string_view(name) == "XDG_STATE_HOME" ? "/state" : "/home/artist";
    };
    // The file name carries the same time with hyphens in place of the colons.
    EXPECT_EQ(display_log::defaultPath(env, time), "/state/vesk-xt/display-2026-12-31T23-59-59Z.jsonl");
    // A relative XDG_STATE_HOME is ignored, and the path falls back to .local/state under the home
    // folder.
    const auto relative = [](const char* name) -> const char* {
        return std::string_view(name) == "XDG_STATE_HOME" ? "state" : "/home/artist";
    };
    EXPECT_EQ(display_log::defaultPath(relative, time), "/home/artist/.local/state/vesk-xt/display-2026-12-31T23-59-59Z.jsonl");
    // With neither variable set there is no place for a log, and the result is empty instead of a
    // guessed path.
    EXPECT_EQ(display_log::defaultPath([](const char*) -> const char* { return nullptr; }, time), std::nullopt);
}

// Runs a full session and then a failing one on the same path, to show the order of the steps and
// that the second session adds to the file without emptying it.
TEST(DisplayLinkLog, ASessionWritesItsStepsAndASecondSessionAppends) {
    TempFolder folder;
    // The logs folder does not exist yet, so the session has to create it.
    const auto path = folder.path / "logs" / "display.jsonl";
    // The start that each line of both sessions must have. It includes the opening brace and the
    // comma after the time.
    const std::string stamp = R"({"time":"2027-01-15T08:00:00Z",)";
    {
        StreamerHarness::Setup setup;
        setup.logPath = path;
        StreamerHarness h(setup);
        h.startReady();
        h.waitForEncoder();
        bool done = false;
        // Stopping finishes through a callback, so the test waits for it; otherwise the last lines
        // could be missing when the harness goes away.
        h.streamer->stop([&] { done = true; });
        h.waitFor([&] { return done; });
    }
    auto lines = linesOf(path);
    // Four lines are checked from the front and two from the back. More may lie between them, so
    // the test fixes only a minimum, which also keeps the indexing in range.
    ASSERT_GE(lines.size(), 6U);
    for (auto& line : lines) {
        ASSERT_TRUE(line.starts_with(stamp)) << line;
        // Cutting the stamp and putting the brace back restores the line as it was before
        // stamping, ready to compare with the plain texts.
        line = "{" + line.substr(stamp.size());
    }
    EXPECT_EQ(lines[0], R"({"event":"link","state":"stream_open","detail":"usb"})");
    EXPECT_EQ(lines[1], R"({"event":"link","state":"ipad_hello","detail":"usb"})");
    EXPECT_EQ(lines[2], display_log::captureStartedLine);
    // Only the beginning is compared, because the description goes on after the picture size.
    EXPECT_TRUE(lines[3].starts_with(R"({"event":"encoder","asked":"H.264 4:2:0","description":"H.264 4:2:0 64x48)"))
        << lines[3];
    // The link is reported as disconnected before the capture is reported as stopped.
    EXPECT_EQ(lines[lines.size() - 2], R"({"event":"link","state":"disconnected","detail":"stopped"})");
    EXPECT_EQ(lines.back(), display_log::captureStoppedLine);
    // The mask keeps all permission bits, so any access for group or others on the new folder
    // fails the comparison.
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    {
        StreamerHarness::Setup setup;
        setup.logPath = path;
        // Without reconnecting, one refused attempt ends the session: connect_failed is followed
        // at once by fatal. Both lines carry the code "refused" and not the text given here.
        setup.connectError = [] { return VideoConnectError::refused("127.0.0.1:47282 errno 111"); };
        StreamerHarness h(setup);
        h.start();
    }
    const auto appended = linesOf(path);
    // The old lines must still be there, with exactly two more after them.
    ASSERT_EQ(appended.size(), lines.size() + 2);
    EXPECT_EQ(appended[lines.size()], stamp + R"("event":"link","state":"connect_failed","detail":"refused"})");
    EXPECT_EQ(appended[lines.size() + 1], stamp + R"("event":"link","state":"fatal","detail":"refused"})");
}

TEST(DisplayLinkLog, RepeatedConnectFailuresAreLoggedOncePerCode) {
    TempFolder folder;
    const auto path = folder.path / "display.jsonl";
    // The counter is shared through a pointer, so copies of the callback go on counting together.
    auto count = std::make_shared<int>(0);
    StreamerHarness::Setup setup;
    setup.logPath = path;
    setup.reconnect = true;
    setup.connectError = [count]() -> std::optional<VideoConnectError> {
        ++*count;
        // The first two attempts fail with one code and the third with another. The second failure
        // repeats the first and adds no line.
        return *count <= 2 ? VideoConnectError::noDevice() : VideoConnectError::usbmuxd("no answer to Connect");
    };
    {
        StreamerHarness h(setup);
        h.start();
        // Within 2.1 seconds the attempt made at the start is followed by two more.
        h.advance(base::Duration::milliseconds(2100));
        EXPECT_EQ(h.attempts(), 3);
    }
    std::vector<std::string> details;
    for (const auto& line : linesOf(path)) {
        if (line.find(R"("event":"link")") != std::string::npos) {
            // Cutting from the state key drops the time and the event name, leaving just what the
            // test compares.
            details.push_back(line.substr(line.find("\"state\"")));
        }
    }
    // Three failures leave two lines, and no fatal line appears because reconnecting is on.
    EXPECT_EQ(details, (std::vector<std::string>{R"("state":"connect_failed","detail":"no_device"})",
                                                 R"("state":"connect_failed","detail":"usbmuxd"})"}));
}

// Runs the same overheated session twice, with a source that takes the lower rate and with one
// that refuses it. The source starts at 120 and is asked for 60.
TEST(DisplayLinkLog, FrameRateChangesTheirRefusalsAndTheFreeze) {
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "the source takes the rate" : "the source refuses the rate");
        TempFolder folder;
        StreamerHarness::Setup setup;
        setup.logPath = folder.path / "display.jsonl";
        setup.adaptive = display_core::DisplayRoutePreset::Route::usb;
        setup.sourceRefreshRate = 120;
        setup.sourceAcceptsRate = accepts;
        // The critical level is what makes the streamer want a lower rate, hence the reason
        // "thermal" in the accepted case.
        setup.thermal = ThermalLevel::critical;
        const auto rateLinesSoFar = [&] {
            std::vector<std::string> lines;
            for (const auto& line : linesOf(setup.logPath.value())) {
                // The open-ended search text matches frame_rate, frame_rate_failed and
                // frame_rate_fixed alike.
                if (line.find("\"frame_rate") != std::string::npos) {
                    lines.push_back(line.substr(line.find("\"event\"")));
                }
            }
            return lines;
        };
        // Held outside the inner scope so the rates asked for can still be read after the harness
        // is gone.
        std::shared_ptr<HandSourceState> source;
        // What the source was asked and the log said once the first rate change was tried.
        std::optional<std::vector<std::int64_t>> firstRates;
        std::vector<std::string> firstLines;
        {
            StreamerHarness h(setup);
            h.startReady();
            h.waitForEncoder();
            // 85 steps of 50 ms cover 4.25 seconds, long enough for all three tries. The steps are
            // short so that the loop sees the state after the first try and before the second.
            for (int step = 0; step < 85; ++step) {
                h.advance(base::Duration::milliseconds(50));
                if (!firstRates && !h.sourceState()->rates.empty()) {
                    firstRates = h.sourceState()->rates;
                    // The log is read while the session is still running, so this also requires
                    // each line to reach the file when it is written and not at the end.
                    firstLines = rateLinesSoFar();
                }
            }
            source = h.sourceState();
        }
        const std::vector<std::string> rateLines = rateLinesSoFar();
        ASSERT_TRUE(firstRates.has_value());
        if (accepts) {
            // A single request: once the source has taken 60, it is not asked again in the
            // remaining steps.
            EXPECT_EQ(source->rates, (std::vector<std::int64_t>{60}));
            EXPECT_EQ(rateLines, (std::vector<std::string>{R"("event":"frame_rate","fps":60,"reason":"thermal"})"}));
        } else {
            // A refusal is logged at once and the rate stays as it was until the next
            // change is wanted, so the three tries are spread over later ticks.
            EXPECT_EQ(*firstRates, (std::vector<std::int64_t>{60}));
            EXPECT_EQ(firstLines, (std::vector<std::string>{R"("event":"frame_rate_failed","fps":60})"}));
            // Refused three times, then frozen at the rate the source runs at.
            EXPECT_EQ(source->rates, (std::vector<std::int64_t>{60, 60, 60}));
            // Three refusals give two lines: the first is logged as failed, the second adds
            // nothing, and the third is reported as the freeze at 120 with its count of failures.
            EXPECT_EQ(rateLines, (std::vector<std::string>{R"("event":"frame_rate_failed","fps":60})",
                                                           R"("event":"frame_rate_fixed","fps":120,"failures":3})"}));
        }
    }
}

// A session refused for lack of permission must leave no trace on disk, not even an empty log.
TEST(DisplayLinkLog, NoPermissionOpensNoFile) {
    TempFolder folder;
    StreamerHarness::Setup setup;
    setup.logPath = folder.path / "display.jsonl";
    setup.permission = [] { return false; };
    {
        StreamerHarness h(setup);
        h.start();
    }
    // Checked after the harness is destroyed, so a file created during shutdown would be noticed
    // too.
    EXPECT_FALSE(std::filesystem::exists(folder.path / "display.jsonl"));
}

}  // namespace
}  // namespace vadoruv_eze::testing
