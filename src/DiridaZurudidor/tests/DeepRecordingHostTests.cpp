/*
 * Drives a recording host through start, tick, event, mark, freeze, stop and deleteAll, then reads
 * back the JSON lines it leaves on disk. The first two tests use a hand-driven queue, so queued
 * work runs only when the test says so; the third uses a real serial queue to measure how long a
 * stop waits. Status reports arrive through a callback and are counted to see when the folder was
 * measured. In the rig the wall clock is derived from the queue's clock, so stamps and the file
 * name are fixed by the test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "DiridaZurudidor/DeepRecordingHost.h"
#include "DiridaZurudidor/LeftRunning.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Executor/MonotonicClock.h"
#include "Platform/Executor/SerialQueue.h"

namespace dirida_zurudidor {
namespace deep_recording_host_tests {
namespace {

namespace fs = std::filesystem;
using base::Duration;
using platform::executor::ManualExecutor;

// Monotonic stamps are plain nanosecond counts, so 7 * second is the moment seven seconds in.
constexpr std::uint64_t second = 1'000'000'000;
// 2025-03-31 12:00:00 UTC.
const WallTime noon = WallTime(std::chrono::seconds(1743422400));

// Holds one host with all it depends on. The callbacks capture this rig, so it has to stay where
// it was built and outlive the host; host is declared last and is therefore released first.
struct HostRig {
    HostRig() {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable array
        // rather than a literal.
        char pattern[] = "/tmp/deep-host-XXXXXX";
        base = ::mkdtemp(pattern);
        folder = base / "recordings";
        runtime.queue = queue;
        runtime.monotonic = queue;
        // With the queue at 7 s this reads noon plus 7 s, the same pair that at() builds, so ticks
        // and the host's own clock readings agree.
        runtime.wallClock = [this] { return noon + std::chrono::nanoseconds(queue->now().nanoseconds()); };
        runtime.sampler = {.root = base / "root", .station = [] { return std::nullopt; },
                           .powerSaver = [] { return std::optional<bool>(); }};
        // UTC keeps the day of the recording equal to the date of noon; lines() relies on that for
        // the file name it opens.
        host = DeepRecordingHost::make({"1.0", "1", "6.1.0", "Box"}, *morvit_deep_recording::TimeZone::named("Etc/UTC"),
                                       folder, timings, [this](const auto& s) { statuses.push_back(s); }, runtime);
    }
    ~HostRig() { fs::remove_all(base); }

    // Gives both stamps the same moment. The host spaces its folder measurements by these stamps
    // and not by the queue's clock, so a test can tick at 16 s while the queue stands at 10 s.
    DeepSecond at(std::uint64_t mono) {
        DeepSecond s;
        s.wall = noon + std::chrono::nanoseconds(mono);
        s.mono = mono;
        s.route = morvit_diagnostics::DiagRoute::usb;
        s.wifiListener = "off";
        s.usbListener = "ready";
        return s;
    }
    // Reads the disk anew each time, so lines the store still holds back are not seen. A missing
    // file gives an empty list; a line that is not complete JSON makes parse throw, which fails
    // the test.
    std::vector<nlohmann::json> lines() {
        std::ifstream in(folder / "deep-2025-03-31.jsonl");
        std::vector<nlohmann::json> out;
        for (std::string line; std::getline(in, line);) {
            out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }
    std::vector<std::string> types() {
        std::vector<std::string> out;
        for (const auto& j : lines()) {
            out.push_back(j["type"].get<std::string>());
        }
        return out;
    }

    fs::path base;
    fs::path folder;
    std::shared_ptr<ManualExecutor> queue =
        std::make_shared<ManualExecutor>(base::Instant::fromNanoseconds(1 * second));
    std::shared_ptr<morvit_diagnostics::PenTimingLog> timings = std::make_shared<morvit_diagnostics::PenTimingLog>();
    DeepRecordingHost::Runtime runtime;
    std::vector<DeepRecordingHost::Status> statuses;
    std::shared_ptr<DeepRecordingHost> host;
};

TEST(DeepRecordingHost, RecordsSecondsWithPenTimingsAndStops) {
    HostRig rig;
    EXPECT_TRUE(rig.timings->isEnabled());
    rig.host->start("launch");
    EXPECT_FALSE(fs::exists(rig.folder));  // nothing runs until the queue does
    // Five timings received at 2, 3, 4, 5 and 6 s, before the tick at 7 s, whose line therefore
    // has n = 5.
    for (std::uint64_t t = 0; t < 5; ++t) {
        const auto at = base::Instant::fromNanoseconds((2 + t) * second);
        rig.timings->record({.receivedAt = at, .postStart = at, .postEnd = at + Duration::microseconds(300),
                             .sentAt = std::nullopt, .excessNanos = std::nullopt, .kind = 1, .wifi = false});
    }
    rig.host->tick(rig.at(7 * second), 5 * second, 100 * 1'048'576);
    rig.queue->advanceTo(base::Instant::fromNanoseconds(7 * second));
    ASSERT_EQ(rig.statuses.size(), 1u);  // the first tick measures the folder
    EXPECT_GT(rig.statuses[0].bytes, 0);

    rig.host->event(DeepEvent::make(morvit_deep_recording::DeepEventKind::system,
                                    {.text = "screen locked", .value = "screenLocked"}),
                    true);
    // A synchronous event is on disk when the call returns.
    const auto afterEvent = rig.lines();
    ASSERT_FALSE(afterEvent.empty());
    EXPECT_EQ(afterEvent.back()["kind"], "system");
    // The event is the last line, so the second recorded just ahead of it is the one before.
    const auto sec = afterEvent[afterEvent.size() - 2];
    EXPECT_EQ(sec["type"], "sec");
    EXPECT_EQ(sec["n"], 5);
    EXPECT_EQ(sec["mac"]["appMB"], 100);

    // Ticks within 10 s report nothing while the counters stay.
    rig.host->tick(rig.at(8 * second), std::nullopt, std::nullopt);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.statuses.size(), 1u);
    // Exactly 10 s of second time after the first measurement: measured again, and grown.
    rig.queue->advanceBy(Duration::seconds(3));  // lets the store flush what it holds
    // 16 s is 9 s after the measurement at 7 s and reports nothing; 17 s is exactly 10 s after it
    // and measures, which makes two reports in all.
    rig.host->tick(rig.at(16 * second), std::nullopt, std::nullopt);
    rig.host->tick(rig.at(17 * second), std::nullopt, std::nullopt);
    rig.queue->runUntilIdle();
    ASSERT_EQ(rig.statuses.size(), 2u);
    EXPECT_GT(rig.statuses[1].bytes, rig.statuses[0].bytes);
    // A second earlier than the last measurement measures again.
    rig.host->tick(rig.at(16 * second + 1), std::nullopt, std::nullopt);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.statuses.size(), 3u);

    rig.host->mark("hotkey");
    // The queue is not run after this, so the stop has written its lines and switched the timings
    // off by the time it returns.
    rig.host->stop("quit");
    EXPECT_FALSE(rig.timings->isEnabled());
    const auto types = rig.types();
    EXPECT_EQ(types.front(), "file");
    EXPECT_EQ(types[1], "start");
    EXPECT_EQ(types.back(), "stop");
    EXPECT_EQ(rig.lines().back()["reason"], "quit");
    EXPECT_EQ(std::count(types.begin(), types.end(), "raw"), 1);  // the mark's dump, written at the stop

    // After the stop nothing is appended.
    const std::size_t count = types.size();
    // The calls that write while recording are made once more; the line count must not move even
    // after the queue has run.
    rig.host->tick(rig.at(30 * second), std::nullopt, std::nullopt);
    rig.host->freeze(500'000'000);
    rig.host->mark("menu");
    rig.host->event(DeepEvent::make(morvit_deep_recording::DeepEventKind::app, {.id = "x"}), true);
    rig.queue->runUntilIdle();
    EXPECT_EQ(rig.types().size(), count);
}

TEST(DeepRecordingHost, DeleteAllWhileRecording) {
    HostRig rig;
    rig.host->start("switchedOn");
    rig.host->tick(rig.at(2 * second), std::nullopt, std::nullopt);
    rig.queue->runUntilIdle();
    ASSERT_TRUE(fs::exists(rig.folder / "deep-2025-03-31.jsonl"));
    const std::size_t before = rig.statuses.size();
    // The file is gone and zero bytes are reported before the call returns, without a run of the
    // queue.
    rig.host->deleteAll();
    EXPECT_FALSE(fs::exists(rig.folder / "deep-2025-03-31.jsonl"));
    ASSERT_EQ(rig.statuses.size(), before + 1);
    EXPECT_EQ(rig.statuses.back().bytes, 0);
    // The next line opens today's file again (on disk at the store's next flush); the next tick measures again.
    rig.queue->advanceBy(Duration::seconds(3));
    // Only 1 s after the tick at 2 s, normally too soon to measure; the extra report shows that
    // deleting also forgets the last measurement. Recording goes on without a new start.
    rig.host->tick(rig.at(3 * second), std::nullopt, std::nullopt);
    rig.queue->runUntilIdle();
    ASSERT_FALSE(rig.types().empty());
    EXPECT_EQ(rig.types().front(), "file");
    EXPECT_EQ(rig.statuses.size(), before + 2);
    rig.host->stop("switchedOff");
}

// The stop at quit waits for the recording's queue at most its bound: a free
// queue has written the stop line when the call returns; a busy one (a disk
// that does not answer) is given up on, noted as left running for the
// program's end, and the stop lands once it is free.
TEST(DeepRecordingHost, AStopWithABoundGivesUpOnABusyQueueAndStillLandsLater) {
    for (const bool busy : {false, true}) {
        HostRig rig;
        auto queue = std::make_shared<platform::executor::SerialQueue>("deep-test");
        // The copy keeps the rig's sampler but gets a real queue and clocks of its own. The fixed
        // noon keeps the file name that lines() opens.
        auto runtime = rig.runtime;
        runtime.queue = queue;
        runtime.monotonic = std::make_shared<platform::executor::MonotonicClock>();
        runtime.wallClock = [] { return noon; };
        auto host = DeepRecordingHost::make({"1.0", "1", "6.1.0", "Box"},
                                            *morvit_deep_recording::TimeZone::named("Etc/UTC"), rig.folder,
                                            rig.timings, nullptr, runtime);
        std::promise<void> release;
        if (busy) {
            // Blocks the queue's thread until release is set, so the start and the stop line up
            // behind it.
            queue->post([held = release.get_future().share()] { held.wait(); });
        }
        host->start("launch");
        // Entries from earlier tests may already be listed, so only the growth since before is
        // compared.
        const auto noted = [] {
            const auto listed = leftRunning();
            return std::count(listed.begin(), listed.end(), "the deep recording");
        };
        const long before = noted();
        // A 60 s bound with a 30 s limit below tells a stop that finished from one that used up
        // its bound.
        const auto bound = busy ? Duration::milliseconds(200) : Duration::seconds(60);
        const auto asked = std::chrono::steady_clock::now();
        const bool inTime = host->stop("quit", bound);
        const auto waited = std::chrono::steady_clock::now() - asked;
        EXPECT_EQ(inTime, !busy);
        EXPECT_EQ(noted(), before + (busy ? 1 : 0)) << busy;
        EXPECT_FALSE(rig.timings->isEnabled()) << "pen timings are no longer kept";
        if (!busy) {
            EXPECT_LT(waited, std::chrono::seconds(30)) << "the stop was waited for past its end";
        } else {
            EXPECT_GE(waited, std::chrono::milliseconds(200));
            EXPECT_TRUE(rig.types().empty()) << "nothing was written while the queue was busy";
            release.set_value();
            // The empty task waits its turn behind the start and the stop, so both have run when
            // this returns.
            queue->invokeSync([] {});
        }
        ASSERT_FALSE(rig.types().empty()) << busy;
        EXPECT_EQ(rig.types().back(), "stop") << busy;
        EXPECT_EQ(rig.lines().back()["reason"], "quit") << busy;
        queue->shutdown();
    }
}

}  // namespace
}  // namespace deep_recording_host_tests
}  // namespace dirida_zurudidor
