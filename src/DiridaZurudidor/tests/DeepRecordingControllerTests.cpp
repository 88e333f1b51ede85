/*
 * Drives a DeepRecordingController through its switch, hot key, menu marks, freezes, deletion and
 * failures, and checks the values it publishes and the lines it writes. ControllerRig supplies the
 * environment: manual executors in place of threads, in-memory preferences, fixed clocks and a
 * temporary folder. A test writes the preference, calls followSwitch, runs the queued work through
 * settle and then reads the day file back as JSON. Nothing queued runs until a test runs its
 * executor, so the order of those calls is part of each test.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "DiridaZurudidor/DeepRecordingController.h"
#include "Platform/Executor/ManualExecutor.h"
#include "Platform/Preferences/MemoryPreferences.h"
#include "testing/OrdinaryUser/OrdinaryUser.h"

namespace dirida_zurudidor {
namespace {

namespace fs = std::filesystem;
using platform::executor::ManualExecutor;
using platform::preferences::Value;

// A chord that registers with a fixed status and can be pressed.
class FakeHotKey final : public platform::hot_key::GlobalHotKey {
public:
    FakeHotKey(std::int32_t status, std::function<void()>* pressed) : status_(status), pressed_(pressed) {}
    std::int32_t registerKey(std::function<void()> onPress) override {
        // A refused registration leaves the shared callback untouched, so a test can tell from an
        // empty press that no chord is held.
        if (status_ == 0) {
            *pressed_ = std::move(onPress);
        }
        return status_;
    }
    // Clearing the rig's callback makes the release visible: press tests false once the controller
    // has let go of the key.
    void unregister() override { *pressed_ = nullptr; }

private:
    std::int32_t status_;
    std::function<void()>* pressed_;
};

// Builds a controller around state the test can reach. The environment's lambdas capture this and
// raw pointers to members, so the rig must stay where it was built and outlive the controller's
// use of them.
struct ControllerRig {
    // folder: where the recordings go, under the rig's own temporary folder.
    explicit ControllerRig(const fs::path& folder = "recordings") {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a string literal.
        char pattern[] = "/tmp/deep-controller-XXXXXX";
        base = ::mkdtemp(pattern);
        DeepRecordingController::Environment env;
        env.main = &main;
        env.preferences = &preferences;
        env.folder = base / folder;
        env.log = [this](const std::string& line) { logged.push_back(line); };
        env.hostRuntime = [this] {
            DeepRecordingHost::Runtime runtime;
            // One executor is both the host's work queue and its monotonic clock, so advancing it
            // moves the two together.
            runtime.queue = queue;
            runtime.monotonic = queue;
            // This is 2025-03-31 12:00 UTC. With the UTC zone set below it fixes the day file's
            // name, deep-2025-03-31.jsonl, which lines() opens; noon leaves hours to spare before
            // the day changes.
            runtime.wallClock = [] { return WallTime(std::chrono::seconds(1743422400)); };
            runtime.sampler = {.root = base / "root", .station = [] { return std::nullopt; },
                               .powerSaver = [] { return std::optional<bool>(); }};
            return runtime;
        };
        // The status is read when the factory runs, not when the rig is built, so a test may set
        // hotKeyStatus any time before it switches recording on.
        env.hotKey = [this] { return std::make_unique<FakeHotKey>(hotKeyStatus, &press); };
        // The watchdog keeps time on its own executor, so a test can let its clock run on while
        // main stays idle, which is what a frozen main thread looks like.
        env.watchdog = [this](MainThreadWatchdog::FreezeHandler onFreeze) {
            return MainThreadWatchdog::make(watchdogQueue, main, watchdogQueue, std::move(onFreeze));
        };
        env.displays = [] { return std::vector{DisplayInfo::make(1920, 1080, std::nullopt, true, false)}; };
        env.frontApp = [] { return DeepRecordingController::FrontApp{"org.kde.krita", "Krita"}; };
        env.hardwareModel = [] { return std::optional<std::string>(); };
        env.osVersion = [] { return std::string("6.1.0"); };
        env.timeZone = [] { return *morvit_deep_recording::TimeZone::named("Etc/UTC"); };
        controller = DeepRecordingController::make(std::move(env));
        controller->onChange = [this] { ++changes; };
        controller->onMark = [this] { ++marks; };
    }
    // Owner permissions are given back first because a test may leave a folder without write
    // permission, and nothing inside such a folder could be removed.
    ~ControllerRig() {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(base, ignored)) {
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
        fs::remove_all(base);
    }

    // Runs the queued work and hands the store's buffer to the file (through a
    // synchronous event), so the day file can be read.
    void settle() {
        // The order matters: queued work first, then the synchronous event that pushes the buffer
        // out, and main last so that results posted back to it are delivered. Work that main
        // itself queues in this step needs another settle.
        queue->runUntilIdle();
        if (controller->host()) {
            controller->host()->event(
                DeepEvent::make(morvit_deep_recording::DeepEventKind::receiver, {.text = "sync", .value = "info"}),
                true);
        }
        main.runUntilIdle();
    }
    // Reads the whole file afresh on each call. A missing file gives an empty list, and a line
    // that is not valid JSON throws and fails the test.
    std::vector<nlohmann::json> lines() {
        std::vector<nlohmann::json> out;
        std::ifstream in(base / "recordings" / "deep-2025-03-31.jsonl");
        for (std::string line; std::getline(in, line);) {
            out.push_back(nlohmann::json::parse(line));
        }
        return out;
    }
    // Matches lines of type "event" alone; start, stop and mark lines have types of their own and
    // must be looked up through lines().
    std::vector<nlohmann::json> events(const std::string& kind) {
        std::vector<nlohmann::json> out;
        for (const auto& j : lines()) {
            if (j["type"] == "event" && j["kind"] == kind) {
                out.push_back(j);
            }
        }
        return out;
    }

    fs::path base;
    ManualExecutor main;
    std::shared_ptr<ManualExecutor> queue = std::make_shared<ManualExecutor>();
    std::shared_ptr<ManualExecutor> watchdogQueue = std::make_shared<ManualExecutor>();
    platform::preferences::MemoryPreferences preferences;
    std::int32_t hotKeyStatus = 0;
    std::function<void()> press;
    int changes = 0;
    int marks = 0;
    std::vector<std::string> logged;
    // Declared last so that the rig's reference is dropped first, while the executors and
    // preferences the environment points to still exist.
    std::shared_ptr<DeepRecordingController> controller;
};

TEST(DeepRecordingController, FollowsTheSwitch) {
    ControllerRig rig;
    // Off at launch: the folder is measured once.
    fs::create_directories(rig.base / "recordings");
    // Ten bytes under the previous day's name, so they count towards the folder's size but stay
    // out of lines(). The temporary stream closes at the end of the statement, before the folder
    // is measured.
    std::ofstream(rig.base / "recordings" / "deep-2025-03-30.jsonl") << "0123456789";
    rig.controller->followSwitch(nullptr);
    EXPECT_EQ(rig.controller->published().bytes, 10);
    EXPECT_FALSE(rig.controller->published().isOn);
    const int changesAfterFirst = rig.changes;
    rig.controller->followSwitch(nullptr);
    // Following an unchanged switch again must not notify.
    EXPECT_EQ(rig.changes, changesAfterFirst);

    // A value that is not a Boolean counts as off.
    rig.preferences.writeFromOutside("deepRecording", Value::text("true"));
    rig.controller->followSwitch(nullptr);
    EXPECT_FALSE(rig.controller->host());

    rig.preferences.writeFromOutside("deepRecording", Value::boolean(true));
    rig.controller->followSwitch(nullptr);
    ASSERT_TRUE(rig.controller->host());
    EXPECT_TRUE(rig.controller->published().isOn);
    EXPECT_TRUE(rig.controller->published().shortcutWorks);
    rig.settle();
    const auto start = rig.lines();
    ASSERT_GE(start.size(), 2u);
    EXPECT_EQ(start[1]["type"], "start");
    // The reason is "switchedOn" because earlier calls saw the switch off; when the first call
    // already finds it on, the reason is "launch".
    EXPECT_EQ(start[1]["reason"], "switchedOn");
    // The start line names this build as About does: the project's version and the commit.
    EXPECT_EQ(start[1]["session"]["app"], VESK_TEST_PROJECT_VERSION);
    EXPECT_EQ(start[1]["session"]["build"], dirida_zurudidor_core::thisBuild().buildNumber);
    EXPECT_NE(start[1]["session"]["build"], "unknown");
    EXPECT_EQ(rig.events("displays").size(), 1u);
    ASSERT_EQ(rig.events("hotkey").size(), 1u);
    EXPECT_EQ(rig.events("hotkey")[0]["code"], "0");
    EXPECT_EQ(rig.events("hotkey")[0]["value"], "registered");

    // Front applications: one event per change of identifier.
    rig.controller->noteFrontApp("org.kde.krita", "Krita 5");
    rig.controller->noteFrontApp("org.gimp.GIMP", "GIMP");
    rig.controller->noteFrontApp("org.kde.krita", "Krita");
    rig.settle();
    const auto apps = rig.events("app");
    // Krita from frontApp at the start, then GIMP, then Krita again make three. The "Krita 5" call
    // adds none, as only the name differs.
    ASSERT_EQ(apps.size(), 3u);
    EXPECT_EQ(apps[0]["id"], "org.kde.krita");
    EXPECT_EQ(apps[1]["id"], "org.gimp.GIMP");

    // The hot key marks; so does the menu.
    ASSERT_TRUE(rig.press);
    rig.press();
    rig.controller->markFromMenu();
    rig.settle();
    EXPECT_EQ(rig.marks, 2);

    // A freeze on the main thread becomes a freeze event.
    rig.watchdogQueue->advanceBy(base::Duration::milliseconds(50));
    // The watchdog's clock now stands at 350 ms and main has not run since before the 50 ms step,
    // so the freeze is reported as 350 - 50 = 300 ms.
    rig.watchdogQueue->advanceBy(base::Duration::milliseconds(300));
    rig.settle();  // the main thread answers late and reports the freeze to the host
    // The first settle runs main after the queue, so what main hands to the host is picked up by
    // this second one.
    rig.settle();
    ASSERT_EQ(rig.events("freeze").size(), 1u);
    EXPECT_EQ(rig.events("freeze")[0]["ms"], 300);

    // Switched off outside: stopped, counters cleared, folder measured again.
    rig.preferences.writeFromOutside("deepRecording", Value::boolean(false));
    rig.controller->followSwitch(nullptr);
    EXPECT_FALSE(rig.controller->host());
    EXPECT_FALSE(rig.controller->published().isOn);
    EXPECT_FALSE(rig.controller->published().shortcutWorks);
    EXPECT_FALSE(rig.press);
    // Read without a settle: the stop line must already be in the file when followSwitch returns.
    const auto all = rig.lines();
    EXPECT_EQ(all.back()["type"], "stop");
    EXPECT_EQ(all.back()["reason"], "switchedOff");
    EXPECT_GT(rig.controller->published().bytes, 10);
    std::vector<std::string> marks;
    for (const auto& j : all) {
        if (j["type"] == "mark") {
            marks.push_back(j["source"]);
        }
    }
    EXPECT_EQ(marks, (std::vector<std::string>{"hotkey", "menu"}));

    // Marks while off do nothing.
    rig.controller->markFromMenu();
    EXPECT_EQ(rig.marks, 2);
}

TEST(DeepRecordingController, LaunchTakenHotKeyTurnOffAndDelete) {
    ControllerRig rig;
    // Any status other than 0 is a refusal. Recording still starts, but the shortcut is published
    // as not working and the code is logged as text.
    rig.hotKeyStatus = 10;
    rig.preferences.writeFromOutside("deepRecording", Value::boolean(true));
    rig.controller->followSwitch(nullptr);
    ASSERT_TRUE(rig.controller->host());
    EXPECT_FALSE(rig.controller->published().shortcutWorks);
    rig.settle();
    EXPECT_EQ(rig.lines()[1]["reason"], "launch");
    ASSERT_EQ(rig.events("hotkey").size(), 1u);
    EXPECT_EQ(rig.events("hotkey")[0]["code"], "10");
    EXPECT_EQ(rig.events("hotkey")[0]["value"], "unavailable");

    // The host's statuses reach the published values on the main thread.
    DeepSecond s;
    // Five seconds in nanoseconds, matching the wall time five seconds after the rig's start.
    s.mono = 5'000'000'000;
    s.wall = WallTime(std::chrono::seconds(1743422405));
    rig.controller->host()->tick(s, std::nullopt, std::nullopt);
    rig.settle();
    EXPECT_GT(rig.controller->published().bytes, 0);

    // Deleting while recording leaves the host running, so the later turnOff still finds a file to
    // end with its stop line.
    rig.controller->deleteAll();
    rig.settle();
    EXPECT_EQ(rig.controller->published().bytes, 0);

    rig.controller->turnOff();
    EXPECT_EQ(rig.preferences.boolean("deepRecording"), false);
    EXPECT_FALSE(rig.controller->published().isOn);
    EXPECT_EQ(rig.lines().back()["reason"], "switchedOff");

    // With recording off the folder itself goes, and at once, without a settle.
    rig.controller->deleteAll();
    EXPECT_FALSE(fs::exists(rig.base / "recordings"));
    EXPECT_EQ(rig.controller->published().bytes, 0);
    // Quitting while off writes nothing.
    rig.controller->stop("quit");
    EXPECT_FALSE(fs::exists(rig.base / "recordings"));
}

TEST(DeepRecordingController, AStateFolderItCannotWriteIsLoggedOnceAndShown) {
    // Permission bits do not hold back root, so the refusal below can be seen only as an ordinary
    // user.
    if (testing_support::ranAsOrdinaryUser()) {
        return;
    }
    ControllerRig rig("state/vesk-xt/recordings");
    fs::create_directories(rig.base / "state");
    // Without write permission on the parent, creating vesk-xt fails, which is why the expected
    // message names that folder and not recordings.
    fs::permissions(rig.base / "state", fs::perms::owner_read | fs::perms::owner_exec);
    rig.preferences.writeFromOutside("deepRecording", Value::boolean(true));
    rig.controller->followSwitch(nullptr);
    ASSERT_TRUE(rig.controller->host());
    for (int second = 1; second <= 12; ++second) {
        DeepSecond s;
        // The cast comes before the multiplication because 3 * 1'000'000'000 already overflows a
        // 32-bit int.
        s.mono = static_cast<std::uint64_t>(second) * 1'000'000'000;
        s.wall = WallTime(std::chrono::seconds(1743422400 + second));
        rig.queue->advanceBy(base::Duration::seconds(1));
        rig.controller->host()->tick(s, std::nullopt, std::nullopt);
        rig.queue->runUntilIdle();
        rig.main.runUntilIdle();
    }
    const auto& published = rig.controller->published();
    EXPECT_TRUE(published.isOn);
    EXPECT_GT(published.writeErrors, 1U) << "it keeps trying";
    const std::string cause = "cannot create " + (rig.base / "state" / "vesk-xt").string() + ": Permission denied";
    EXPECT_EQ(published.problem, cause);
    // Repeated failures with the same cause raise writeErrors but add no second log line.
    EXPECT_EQ(rig.logged, std::vector<std::string>{"deep recording: " + cause});

    rig.controller->stop("quit");
    EXPECT_EQ(rig.controller->published().problem, std::nullopt);
}

TEST(DeepRecordingController, ATurnOffThatIsNotKeptIsTold) {
    ControllerRig rig;
    rig.preferences.writeFromOutside("deepRecording", Value::boolean(true));
    rig.controller->followSwitch(nullptr);
    // Writes start failing only after recording is on, so turnOff stops the host but cannot store
    // the change; the problem is both published and logged.
    rig.preferences.failWrites(true);
    rig.controller->turnOff();
    EXPECT_FALSE(rig.controller->published().isOn);
    ASSERT_TRUE(rig.controller->published().problem.has_value());
    EXPECT_NE(rig.controller->published().problem->find("turning off was not saved"), std::string::npos);
    ASSERT_EQ(rig.logged.size(), 1U);
    EXPECT_EQ(rig.logged[0], "deep recording: " + *rig.controller->published().problem);
}

TEST(DeepRecordingController, RecordingsFolderFromTheEnvironment) {
    // Stands in for getenv: XDG_STATE_HOME gets the first argument and every other name the
    // second, with nullptr meaning unset.
    const auto folder = [](const char* state, const char* home) {
        return DeepRecordingController::recordingsFolder([&](const char* name) {
            return std::string_view(name) == "XDG_STATE_HOME" ? state : home;
        });
    };
    EXPECT_EQ(folder("/s", "/h"), fs::path("/s/vesk-xt/recordings"));
    // A relative XDG_STATE_HOME is passed over in favour of the home folder's .local/state; with
    // neither value there is no folder at all.
    EXPECT_EQ(folder("relative", "/h"), fs::path("/h/.local/state/vesk-xt/recordings"));
    EXPECT_EQ(folder(nullptr, nullptr), std::nullopt);
    EXPECT_FALSE(DeepRecordingController::kernelVersion().empty());
}

}  // namespace
}  // namespace dirida_zurudidor
